// Extra-axis beams: the device's quadrilaterals (second-section records of blocks of
// kind 4 to 7) as XYBeams in image pixels, the reference beams of the extra axes, and
// the device beam slots the screen leaves empty.
#include <algorithm>
#include <cmath>

#include "parser/BeamPolygon.h"
#include "parser/CvScreen.h"
#include "tracking/TrackerGeometry.h"

using parser::TouchImage;

void CCvScreen::MapLedPoint(const cvimage::PixelPoint& led, cvimage::PixelPoint* pixel) const {
  const ParserGeometry& g = geometry_;
  if (led.x < 0) {
    pixel->x = 0;
  } else if (led.x > g.led_count_x) {
    pixel->x = g.width - 1;
  } else {
    pixel->x = led.x * g.pitch_x + g.x0;
  }
  if (led.y < 0) {
    pixel->y = 0;
  } else if (led.y > g.led_count_y) {
    pixel->y = g.height - 1;
  } else {
    pixel->y = led.y * g.pitch_y + g.y0;
  }
}

void CCvScreen::MakeBeamFromCorners(const int16_t segment_a[4], const int16_t segment_b[4],
                                    touchlib::XYBeam* beam) const {
  cvimage::PixelPoint p[4];
  MapLedPoint({segment_a[0], segment_a[1]}, &p[0]);
  MapLedPoint({segment_a[2], segment_a[3]}, &p[1]);
  MapLedPoint({segment_b[0], segment_b[1]}, &p[2]);
  MapLedPoint({segment_b[2], segment_b[3]}, &p[3]);
  int32_t* a = beam->edge_a;
  int32_t* b = beam->edge_b;
  a[0] = p[0].x;
  a[1] = p[0].y;
  a[2] = p[1].x;
  a[3] = p[1].y;
  b[0] = p[2].x;
  b[1] = p[2].y;
  b[2] = p[3].x;
  b[3] = p[3].y;
  // The band covers the pixels between the edges without the far edge's own column
  // or row: the larger coordinate of each pair moves one pixel in.
  for (int i = 0; i < 4; ++i) {
    if (a[i] > b[i]) {
      --a[i];
    } else if (b[i] > a[i]) {
      --b[i];
    }
  }
  if (a[0] > b[0] || (a[0] == b[0] && a[2] > b[2])) {
    for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
  }
  beam->state = 0;
}

void CCvScreen::BuildExtraAxisBeams(const AxisScanBlock& block,
                                    std::vector<touchlib::XYBeam>& beams) {
  const auto found = extra_spans_.find({block.kind, block.slope});
  const std::vector<touchlib::LineSpan>* table =
      found == extra_spans_.end() ? nullptr : &found->second;
  // Where the edge's first point lies against the reference edge of the axis:
  // (c - lo, c - hi); false when its row is outside the table or not reached.
  auto place = [table](const int32_t* edge, int32_t* a, int32_t* b) {
    if (table == nullptr) return false;
    const int32_t r = edge[1];
    if (r < 0 || static_cast<size_t>(r) >= table->size()) return false;
    const touchlib::LineSpan& span = (*table)[static_cast<size_t>(r)];
    if (span.high < span.low) return false;
    *a = edge[0] - span.low;
    *b = edge[0] - span.high;
    return true;
  };
  const int count = std::min<int>(block.second_count, kAxisScanMaxSecondRecords);
  for (int i = 0; i < count; ++i) {
    const AxisSecondRecord& record = block.second[i];
    touchlib::XYBeam beam;
    MakeBeamFromCorners(record.segments[0], record.segments[1], &beam);
    beam.axis = block.kind;
    beam.slope = block.slope;
    beam.flag = record.flag;
    int32_t a1 = 0;
    int32_t b1 = 0;
    int32_t a2 = 0;
    int32_t b2 = 0;
    if (place(beam.edge_a, &a1, &b1) && place(beam.edge_b, &a2, &b2)) {
      beam.start = static_cast<int16_t>(std::min(a1, a2));
      beam.end = static_cast<int16_t>(std::max(b1, b2));
    }
    beams.push_back(std::move(beam));
  }
}

bool CCvScreen::HasExtraAxes() const {
  if (settings_.axis_ignorer.xy_all) return false;
  return HardwareType() == 0x35 || IsType29Class() != 0 || IsHwType24() != 0 ||
         IsHwType28() != 0 || IsHwType31() != 0;
}

void CCvScreen::BuildExtraAxisReference() {
  extra_spans_.clear();
  if (!HasExtraAxes() || reference_image_.Empty()) return;
  const auto& groups = LayoutGroups();
  const auto& offsets = LedOffsets();
  for (int group = 2; group <= 5; ++group) {
    const int kind = AxisOrderIndex(group, false);
    const int start = GroupAxisStart(group);
    for (int k = 0; k < groups[static_cast<size_t>(group)].axis_count; ++k) {
      if (start + k >= kMaxAxes) break;
      int first = 0;
      int end = 0;
      if (!GetAxisRange(group, k, &first, &end) || end <= first) continue;
      const int offset = offsets[static_cast<size_t>(start + k)];
      AxisSecondRecord record;
      GetLedSpan(first, end, group, offset, &record);
      touchlib::XYBeam beam;
      MakeBeamFromCorners(record.segments[0], record.segments[1], &beam);
      parser::FillBeamPolygon(reference_image_, beam, parser::BeamPixelOp::kIncrement, 128);
      // The span table of the longer edge (edge B when both are equally long).
      const auto length = [](const int32_t* e) {
        return std::hypot(static_cast<double>(e[2] - e[0]), static_cast<double>(e[3] - e[1]));
      };
      const int32_t* edge = length(beam.edge_a) > length(beam.edge_b) ? beam.edge_a : beam.edge_b;
      std::vector<touchlib::LineSpan> spans;
      touchlib::SampleImageAlongLine(0, reference_image_.View(), {edge[0], edge[1]},
                                     {edge[2], edge[3]}, spans);
      extra_spans_[{kind, offset}] = std::move(spans);
    }
  }
}

int CCvScreen::ProcessPointBlock(const uint8_t*, int) { return 0; }

int CCvScreen::ForwardPointBlock(const uint8_t* records, int count) {
  return ProcessPointBlock(records, count);
}

void CCvScreen::ProcessPointRange(int, int, int) {}

void CCvScreen::ProcessTouchRecord(const uint8_t*) {}
