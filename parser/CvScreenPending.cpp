// Minimal bodies of screen operations whose full versions are still being built.
// Each block below is replaced by the file that builds the operation for real; the
// blocks are independent of each other.
#include <cstring>

#include "parser/CvScreen.h"

// ---- single-point optimisation ----
std::vector<touchlib::CBlob> CCvScreen::FindSinglePoints(std::vector<ImageAxisData>&,
                                                         std::vector<ImageAxisData>&,
                                                         std::vector<touchlib::XYBeam>&,
                                                         int32_t) {
  return {};
}

void CCvScreen::ReleaseCoveredRuns(std::vector<ImageAxisData>&, std::vector<ImageAxisData>&,
                                   std::vector<touchlib::XYBeam>&) {}

void CCvScreen::SplitAxesAtBlobs(const std::vector<touchlib::CBlob>&,
                                 const std::vector<ImageAxisData>& x_axes,
                                 const std::vector<ImageAxisData>& y_axes, double,
                                 std::vector<ImageAxisData>& out_x,
                                 std::vector<ImageAxisData>& out_y) {
  out_x = x_axes;
  out_y = y_axes;
}
// ---- end single-point optimisation ----

// ---- touch output ----
namespace {
FramePoint PointFromRecord(const touchlib::FingerEventRecord& record) {
  FramePoint p;
  static_assert(sizeof(record) <= sizeof(p));
  std::memcpy(static_cast<void*>(&p), &record, sizeof(record));
  return p;
}
}  // namespace

void CCvScreen::OnFingerDown(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchDown);
}

void CCvScreen::OnFingerUpdate(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchMove);
}

void CCvScreen::OnFingerUp(touchlib::FingerEventRecord record) {
  FramePoint p = PointFromRecord(record);
  p.time = running_time_stamp_;
  if (point_sink_) point_sink_(p, kTouchUp);
}

void CCvScreen::ResetPointSink() {
  point_sink_ = [this](const FramePoint& point, int kind) { PointSink(point, kind); };
}

void CCvScreen::PointSink(const FramePoint& point, int kind) { OutputPoints(point, kind); }

void CCvScreen::OutputPoints(const FramePoint&, int kind) {
  if (kind != kFrameEnd) points_output_ = true;
}

void CCvScreen::FlushTracker() {}

void CCvScreen::LogText(const std::string&) {}

void CCvScreen::RunFrameIdleHook() {}
// ---- end touch output ----

// ---- device-computed points ----
void CCvScreen::StoreFingerMap() {}

std::vector<touchlib::CFinger> CCvScreen::FingersFromStoredMap() const { return {}; }

void CCvScreen::RaisePendingTimes(int32_t) {}
// ---- end device-computed points ----
