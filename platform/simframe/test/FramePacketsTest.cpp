/*
 * Checks the frame geometry, the synthesised measurement frame and the packet encoders against
 * pinned numbers, an independent distance calculation and golden files. The synthesiser tests
 * build a frame into a buffer of kMeasurementFrameSize bytes, find each beam's sample through
 * SampleIndex past kSampleOffset, and compare it with the levels the same FrameSynth object
 * reports for that beam. Golden files are compared byte for byte, so a change to an encoder's
 * layout shows up there.
 */
#include "platform/simframe/FramePackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "platform/simframe/ReportScramble.h"

namespace simframe {
namespace simframe_frame_packets_test {
namespace {

std::vector<uint8_t> Golden(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name, std::ios::binary);
  // A file that cannot be opened is named here and then reads as empty, so the caller's comparison
  // fails as well.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

template <typename C>
std::vector<uint8_t> Bytes(const C& c) {
  return {c.begin(), c.end()};
}

TEST(FrameGeometryTest, PinnedPositionsOffsetsAndRanges) {
  EXPECT_DOUBLE_EQ(kWidthMm, 999.0);
  EXPECT_DOUBLE_EQ(kHeightMm, 561.6);
  const int offsets[] = {-8, -6, -4, -2, 0, 2, 4, 6, 8};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(AxisOffset(i), offsets[i]);
  // X LED 0 bottom left, its straight receiver straight above on the top edge.
  EXPECT_DOUBLE_EQ(LedPosition(Side::kX, 0).x, 2.7);
  EXPECT_DOUBLE_EQ(LedPosition(Side::kX, 0).y, 561.6);
  // LED 10 with offset 2 faces receiver 12, whose centre is half a pitch further: 12.5 * 5.4 =
  // 67.5 mm.
  EXPECT_DOUBLE_EQ(ReceiverPosition(Side::kX, 10, 2).x, 12.5 * 5.4);
  EXPECT_DOUBLE_EQ(ReceiverPosition(Side::kX, 10, 2).y, 0.0);
  // Y LEDs count from the bottom on the right edge; receivers on the left.
  EXPECT_DOUBLE_EQ(LedPosition(Side::kY, 0).x, 999.0);
  EXPECT_NEAR(LedPosition(Side::kY, 0).y, 561.6 - 2.7, 1e-9);
  // LED 103 is 103.5 * 5.4 = 558.9 mm up from the bottom edge, which leaves y = 2.7: y grows
  // downwards.
  EXPECT_NEAR(LedPosition(Side::kY, 103).y, 2.7, 1e-9);
  EXPECT_NEAR(ReceiverPosition(Side::kY, 5, -4).y, 561.6 - 1.5 * 5.4, 1e-9);
  // Beams exist for [first, end): offset 8 loses the last 8 LEDs, -8 the first 8.
  EXPECT_FALSE(BeamExists(Side::kX, 177, 8));
  // 176 + 8 = 184 is the last X receiver; 177 + 8 = 185 lies past it.
  EXPECT_TRUE(BeamExists(Side::kX, 176, 8));
  EXPECT_FALSE(BeamExists(Side::kY, 7, -8));
  EXPECT_TRUE(BeamExists(Side::kY, 8, -8));
}

// Independent check of which beams a disc blocks: distance of the centre from every
// beam segment, without the candidate search the synthesiser uses.
std::set<std::tuple<int, int, int>> BruteForceBlocked(double x, double y, double d) {
  std::set<std::tuple<int, int, int>> out;
  for (int side = 0; side < 2; ++side) {
    const int leds = side == 0 ? kLedsX : kLedsY;
    for (int j = 0; j < leds; ++j)
      for (int i = 0; i < 9; ++i) {
        // The nine offsets, -8 to 8, are worked out here instead of through AxisOffset, which
        // keeps this check independent of the code under test.
        const int r = j + (i - 4) * 2;
        if (r < 0 || r >= leds) continue;
        double ax, ay, bx, by;
        if (side == 0) {
          ax = (j + 0.5) * 5.4, ay = 561.6, bx = (r + 0.5) * 5.4, by = 0;
        } else {
          ax = 999.0, ay = 561.6 - (j + 0.5) * 5.4, bx = 0, by = 561.6 - (r + 0.5) * 5.4;
        }
        const double dx = bx - ax, dy = by - ay;
        // Projects the centre onto the beam: t is 0 at the LED and 1 at the receiver.
        double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
        // Without the clamp a disc beyond an edge would be measured against the beam's endless
        // line instead of its nearer end.
        t = std::fmin(1.0, std::fmax(0.0, t));
        // A beam exactly at the radius counts as blocked. For the disc at x = 2.7 with diameter
        // 10, the straight beam of X LED 0 is 0 mm away and blocked; that of LED 1, at x = 8.1, is
        // 5.4 mm away and clear.
        if (std::hypot(ax + t * dx - x, ay + t * dy - y) <= d / 2) out.insert({side, j, i});
      }
  }
  return out;
}

TEST(FrameSynthTest, BlocksExactlyTheBeamsWithinTheRadius) {
  struct Pos {
    double x, y, d;
  };
  const Pos positions[] = {
      {499.5, 280.8, 10},  // centre
      {2.7, 280.8, 10},    // over the first X LED
      {996.3, 280.8, 10},  // over the last X LED
      {499.5, 2.7, 10},    // top edge, over the last Y LED
      {499.5, 558.9, 10},  // bottom edge, over the first Y LED
      {0, 0, 10},          // corners
      {999.0, 561.6, 10},
      {0, 561.6, 30},
      {999.0, 0, 6},
      {123.4, 456.7, 70},  // a palm
  };
  // Without noise a sample equals its beam's blocked or clear level exactly, which the sorting
  // below depends on.
  FrameSynth synth(7, false);
  std::vector<uint8_t> frame(kMeasurementFrameSize);
  for (const Pos& p : positions) {
    const ActiveTouch touch{0, p.x, p.y, p.d};
    synth.Build({&touch, 1}, frame.data());
    const auto expected = BruteForceBlocked(p.x, p.y, p.d);
    // Guards the comparison: with nothing expected, a synthesiser that blocks nothing would pass.
    EXPECT_FALSE(expected.empty());
    std::set<std::tuple<int, int, int>> got;
    for (int side = 0; side < 2; ++side) {
      const Side s = side == 0 ? Side::kX : Side::kY;
      const int leds = side == 0 ? kLedsX : kLedsY;
      for (int j = 0; j < leds; ++j)
        for (int i = 0; i < 9; ++i) {
          const uint8_t v = frame[kSampleOffset + SampleIndex(s, j, i)];
          if (!BeamExists(s, j, AxisOffset(i))) {
            // A beam with no receiver still has its place in the frame, and that place holds zero.
            EXPECT_EQ(v, 0);
            continue;
          }
          if (v == synth.BlockedSample(s, j, i)) got.insert({side, j, i});
          else EXPECT_EQ(v, synth.ClearSample(s, j, i));
        }
    }
    EXPECT_EQ(got, expected) << p.x << "," << p.y;
  }
}

TEST(FrameSynthTest, LevelsAmbientAndNoiseStayInTheirBands) {
  FrameSynth synth(99, true);
  std::vector<uint8_t> frame(kMeasurementFrameSize);
  synth.Build({}, frame.data());
  for (int j = 0; j < kLedsX; ++j) {
    EXPECT_GE(synth.Ambient(Side::kX, j), 8);
    EXPECT_LE(synth.Ambient(Side::kX, j), 16);
    EXPECT_EQ(frame[6 + j], synth.Ambient(Side::kX, j));  // the reference block
    for (int i = 0; i < 9; ++i) {
      EXPECT_GE(synth.Level(Side::kX, j, i), 180);
      EXPECT_LE(synth.Level(Side::kX, j, i), 220);
      // The level band above holds for missing beams too; only the sample check needs a real beam.
      if (!BeamExists(Side::kX, j, AxisOffset(i))) continue;
      const int v = frame[kSampleOffset + SampleIndex(Side::kX, j, i)];
      EXPECT_LE(std::abs(v - synth.ClearSample(Side::kX, j, i)), 2);
    }
  }
}

TEST(FramePacketsTest, MatchGoldenFiles) {
  EXPECT_EQ(Bytes(EncodeDescriptionPacket()), Golden("description_a.bin"));

  // A fixed seed and no noise make the frame repeatable, as a byte-for-byte comparison needs.
  FrameSynth synth(1, false);
  std::vector<uint8_t> frame(kMeasurementFrameSize);
  const ActiveTouch finger{0, 300.0, 200.0, 10.0};
  synth.Build({&finger, 1}, frame.data());
  EXPECT_EQ(frame, Golden("frame_a_finger_300_200.bin"));

  EXPECT_EQ(Bytes(EncodeHidDescriptionReport()), Golden("hid_description_b.bin"));

  const DevicePoint two[] = {{0, true, 300.0, 200.0, 10.0}, {7, false, 999.0, 0.0, 12.5}};
  EXPECT_EQ(EncodePointPacket(two, 1234), Golden("points_b_two.bin"));
  EXPECT_EQ(EncodePointPacket({}, 65535), Golden("points_b_none.bin"));
  // The tail's time stamp: hundredths of a millisecond, wrapping.
  EXPECT_EQ(PointPacketTimeStamp(6, 10.0), 6000);
  // 66 frames of 10 ms are 66000 hundredths; 16 bits wrap that to 464.
  EXPECT_EQ(PointPacketTimeStamp(66, 10.0), 66000 - 65536);
  // Rounding each 16.67 ms period to 1667 before multiplying would give 5001, not 5000.
  EXPECT_EQ(PointPacketTimeStamp(3, 1000.0 / 60), 5000);
}

TEST(FramePacketsTest, DescriptionReportUnscramblesToTheRecord) {
  auto report = EncodeHidDescriptionReport();
  const auto& sub = SubstitutionTable();
  // Byte 0 travels unscrambled, so the loop starts at 1.
  for (size_t i = 1; i < report.size(); ++i) report[i] = sub[report[i]];
  const std::vector<uint8_t> head(report.begin(), report.begin() + 8);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x03, 0xFF, 0x2F, 0x00, 0xFF, 0xFF, 0x2B, 0x00}));
  const auto record = EncodeHidDescriptionRecord();
  EXPECT_TRUE(std::equal(record.begin(), record.end(), report.begin() + 4));
  EXPECT_TRUE(std::all_of(report.begin() + 51, report.end(), [](uint8_t b) { return b == 0; }));
}

TEST(FramePacketsTest, StoredBlockAnswersAndChunkCrc) {
  const auto block = DefaultStoredBlock();
  ASSERT_EQ(block.size(), 104u);
  EXPECT_EQ(block[0], 100);
  EXPECT_EQ(block[20], 2);   // one type-2 record
  EXPECT_EQ(block[21], 79);  // of 79 bytes, filling the block
  // Four bytes of the block are passed in: byte 3 of the answer holds that length and the data
  // follows from byte 4, starting with the block's 100.
  const auto answer = EncodeStoredDataAnswer({block.data(), 4});
  EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 9),
            (std::vector<uint8_t>{0x02, 0x00, 0x01, 0x04, 100, 0, 0, 0, 0}));
  uint8_t counting[48];
  // Differing bytes make a wrong byte order show, which the all-zero chunk cannot.
  for (int i = 0; i < 48; ++i) counting[i] = static_cast<uint8_t>(i);
  const uint8_t zeros[48] = {};
  EXPECT_EQ(ChunkCrc(counting), 0x8159E2BBu);
  EXPECT_EQ(ChunkCrc(zeros), 0x5632EEB0u);
}

}  // namespace
}  // namespace simframe_frame_packets_test
}  // namespace simframe
