// HID input reports: the report stream assembler, the oldest touch report, command
// replies, maximum-light chunks, and the stylus and non-USB point listeners.
#include <gtest/gtest.h>

#include "device/screen/BulkDataChannel.h"
#include "device/test/FrameDataTestSupport.h"

namespace device_hid_reports_test {
using frame_data_test::Bytes;
using frame_data_test::Describe;
using frame_data_test::RecordingScreen;
using frame_data_test::Report03;
}  // namespace device_hid_reports_test

namespace device_hid_reports_test {
namespace {

// A stream report: sequence s, then the payload.
Bytes StreamReport(uint8_t s, const Bytes& payload) {
  // The payload length goes in two bytes, low byte first, so an empty payload still makes a valid
  // three-byte report with length 0.
  Bytes decoded = {s, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
  decoded.insert(decoded.end(), payload.begin(), payload.end());
  return Report03(decoded);
}

// A run record of one axis with one entry.
Bytes RunRecord(uint8_t axis, uint8_t first_byte) {
  // Four head bytes (axis, entry count, then the slope 5 with its low byte first) are followed by
  // one four-byte run. The record is 8 bytes long, and the split test depends on that layout.
  return {axis, 1, 0x05, 0x00, first_byte, 0x11, 0x22, 0x33};
}

// The vector's real size is passed on, so a test can send a report shorter than 64 bytes by
// building a shorter vector.
void Send(CUsbKVScreen& s, const Bytes& report) {
  s.OnInputReport(report.data(), static_cast<int>(report.size()));
}

// Gives one number per frame call, in call order. A 0 stands for a call without blocks, so one
// comparison checks both how often the screen was called and where the empty calls fell.
std::vector<int> BlockCounts(const RecordingScreen& s) {
  std::vector<int> counts;
  for (const auto& f : s.frames) counts.push_back(static_cast<int>(f.size()));
  return counts;
}

// googletest builds a new fixture for each test, so the sequence position and half-collected
// records of one stream test cannot reach the next.
class ReportStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { Describe(screen, 0x2220, 0x0007, 1, 1, 100, 60); }
  RecordingScreen screen;
};

}  // namespace
}  // namespace device_hid_reports_test

namespace device_hid_reports_test {
TEST_F(ReportStreamTest, InOrderStreamDeliversOneFrameWithAxisZeroFirst) {
  Send(screen, StreamReport(0, RunRecord(1, 0xAA)));  // the Y axis arrives first
  Send(screen, StreamReport(1, RunRecord(0, 0xBB)));
  // An empty report still uses up a sequence number but adds no block.
  Send(screen, StreamReport(2, {}));
  EXPECT_TRUE(screen.frames.empty());
  // Sequence 0xFF ends the frame and is accepted after 2 without counting as a gap. Its payload is
  // empty, yet it releases the two records collected earlier.
  Send(screen, StreamReport(0xFF, {}));
  ASSERT_EQ(BlockCounts(screen), std::vector<int>{2});
  const auto& f = screen.frames[0];
  EXPECT_EQ(f[0].block_index, 0);
  EXPECT_EQ(f[0].kind, 0);
  EXPECT_EQ(f[0].slope, 5);
  EXPECT_EQ(f[0].run_count, 1);
  const uint8_t* run = reinterpret_cast<const uint8_t*>(f[0].runs);
  EXPECT_EQ(Bytes(run, run + 4), (Bytes{0xBB, 0x11, 0x22, 0x33}));
  EXPECT_EQ(f[1].block_index, 1);
  EXPECT_EQ(f[1].kind, 1);
}

TEST_F(ReportStreamTest, GapsAnswerWithEmptyFramesUntilTheStreamResynchronises) {
  // 0, 2, 3, FF, 0, FF: reports 2, 3 and the first FF each give a zero-block call.
  Send(screen, StreamReport(0, RunRecord(0, 1)));
  // Sequence 1 was due, so the run stored from report 0 is given up along with this one. The run
  // bytes 5 and 6 checked at the end show that nothing from before the gap leaks into the next
  // frame.
  Send(screen, StreamReport(2, RunRecord(1, 2)));
  Send(screen, StreamReport(3, RunRecord(1, 3)));
  // This end marker is itself answered with an empty call, but it closes the broken stream, so the
  // following 0 starts a new one.
  Send(screen, StreamReport(0xFF, RunRecord(1, 4)));
  Send(screen, StreamReport(0, RunRecord(0, 5)));
  Send(screen, StreamReport(0xFF, RunRecord(1, 6)));
  ASSERT_EQ(BlockCounts(screen), (std::vector<int>{0, 0, 0, 2}));
  const uint8_t* x = reinterpret_cast<const uint8_t*>(screen.frames[3][0].runs);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(screen.frames[3][1].runs);
  EXPECT_EQ(x[0], 5);
  EXPECT_EQ(y[0], 6);
}

TEST_F(ReportStreamTest, RecordsSplitAcrossReportsAreJoined) {
  const Bytes x = RunRecord(0, 0x42), y = RunRecord(1, 0x43);
  // The 8 bytes of x are cut 2 + 4 + 2. The first cut falls inside the head, before the slope, and
  // the second inside the run, so both parts must survive a report boundary. The last report then
  // holds the tail of x and the whole of y.
  Send(screen, StreamReport(0, Bytes(x.begin(), x.begin() + 2)));
  Send(screen, StreamReport(1, Bytes(x.begin() + 2, x.begin() + 6)));
  Bytes rest(x.begin() + 6, x.end());
  rest.insert(rest.end(), y.begin(), y.end());
  Send(screen, StreamReport(0xFF, rest));
  ASSERT_EQ(BlockCounts(screen), std::vector<int>{2});
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(screen.frames[0][0].runs)[0], 0x42);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(screen.frames[0][1].runs)[0], 0x43);
}

TEST_F(ReportStreamTest, MalformedReportsResynchroniseWithoutOverrunning) {
  struct Case {
    const char* what;
    Bytes decoded;
  };
  // Each case starts at the valid sequence 0, so the announced size alone causes the rejection.
  // For example, 64 entries of four bytes would need 256 bytes after the head, while the payload
  // has just the four head bytes.
  const Case cases[] = {
      {"count of 61 bytes", {0, 61, 0}},
      {"record head announcing 64 entries", {0, 4, 0, 0, 64, 0, 0}},
      {"description head announcing 253 bytes", {0, 4, 0, 0xFF, 0xFF, 253, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingScreen s;
    Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
    Send(s, Report03(c.decoded));
    // The bad report is answered at once with one empty call, without waiting for an end of frame.
    EXPECT_EQ(BlockCounts(s), std::vector<int>{0});
    // The next end of frame resynchronises; then a new stream delivers its frame.
    Send(s, StreamReport(0xFF, {}));
    Send(s, StreamReport(0, RunRecord(0, 7)));
    Send(s, StreamReport(0xFF, RunRecord(1, 8)));
    // The zeros belong to the malformed report and to the 0xFF that ends its stream; the 2 is the
    // first complete frame afterwards.
    EXPECT_EQ(BlockCounts(s), (std::vector<int>{0, 0, 2}));
  }
}

TEST(HidReports, OldestTouchReportTakesOnlyEntriesInsideTheReport) {
  RecordingScreen s;
  Describe(s, 0x0120, 0x0000, 1, 1, 100, 60);
  // The first byte is the X count and the second the Y count. The 60 bytes that follow hold 60 / 4
  // = 15 runs, all taken by X, which leaves 0 of the 3 claimed Y runs.
  Bytes decoded = {20, 3};  // 20 X runs claimed: only 15 fit after byte 3
  for (int i = 0; i < 60; ++i) decoded.push_back(static_cast<uint8_t>(i));
  Send(s, Report03(decoded));
  ASSERT_EQ(BlockCounts(s), std::vector<int>{2});
  EXPECT_EQ(s.frames[0][0].run_count, 15);
  EXPECT_EQ(s.frames[0][1].run_count, 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(s.frames[0][0].runs)[59], 59);

  // Counts are also capped by the maximum points of each side.
  s.MutableProperties().x_max_points = 2;
  s.MutableProperties().y_max_points = 1;
  // Both sides claim 5 runs, but the caps reduce them to 2 and 1, which the 12 data bytes exactly
  // cover.
  Send(s, Report03({5, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[1][0].run_count, 2);
  EXPECT_EQ(s.frames[1][1].run_count, 1);
  // Y starts right behind the capped X runs: 2 * 4 = 8 bytes are skipped, so its first byte is 9.
  // Skipping the claimed 5 runs would run past the data.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(s.frames[1][1].runs)[0], 9);
}

TEST(HidReports, CommandRepliesOfNewerFrames) {
  RecordingScreen s;
  Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
  Bytes reply(64, 0);
  reply[0] = 0x06;
  reply[1] = 0x3F;
  reply[2] = 0x03;
  reply[3] = 0x34;
  reply[4] = 0x12;
  Send(s, reply);  // array B all zero: nothing
  EXPECT_TRUE(s.replies.empty());
  reply[33] = 0x01;  // B[7] = 1
  Send(s, reply);
  ASSERT_EQ(s.replies.size(), 1u);
  EXPECT_EQ(s.replies[0].first[0], 0x1234);
  EXPECT_EQ(s.replies[0].second[7], 1);
  // These two replies are shorter than the 64-byte one above and raise the two counters checked
  // below by one apiece.
  Send(s, Bytes{0x06, 0x3F, 0x01});
  Send(s, Bytes{0x06, 0xD6});
  EXPECT_EQ(s.done, 1);
  EXPECT_EQ(s.acks, 1);
}

TEST(HidReports, MaximumLightChunksFillTheTableAtSixtyBytesEach) {
  RecordingScreen s;
  Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);  // T = 160 bytes
  // A chunk has two leading bytes, a 16-bit index with its low byte first, and 60 table bytes, 64
  // in all. Index i writes at o = 60 * i.
  const auto chunk = [&](uint16_t i, uint8_t fill) {
    Bytes r(64, fill);
    r[0] = 0x06;
    r[1] = 0x06;
    r[2] = static_cast<uint8_t>(i);
    r[3] = static_cast<uint8_t>(i >> 8);
    Send(s, r);
  };
  std::vector<uint8_t>& current = s.Lights().Current();
  // Index 200 lies beyond the 160 bytes in use. Its old value is kept to show that the clipped and
  // dropped chunks leave the rest of the buffer alone.
  const uint8_t before = current[200];
  chunk(0, 1);
  chunk(1, 2);
  EXPECT_EQ(s.Lights().Saved()[0], 0);  // not complete yet
  chunk(2, 3);                          // o = 120: the last 40 bytes, then the copy
  chunk(3, 4);                          // o = 180 past T: dropped
  // The largest index gives an offset far past the table. Read as a signed 16-bit number it would
  // be -1 and point 60 bytes before the start, so it must be treated as unsigned.
  chunk(0xFFFF, 5);
  EXPECT_EQ(current[0], 1);
  EXPECT_EQ(current[59], 1);
  EXPECT_EQ(current[60], 2);
  EXPECT_EQ(current[120], 3);
  EXPECT_EQ(current[159], 3);
  EXPECT_EQ(current[160], before);
  EXPECT_EQ(current[200], before);
  EXPECT_EQ(s.Lights().Saved()[159], 3);
  EXPECT_EQ(s.Channel().MaxLightSkipCount(), 0);
}

TEST(HidReports, StylusPressureReports) {
  RecordingScreen s;
  Bytes single = {0x03, 0x03, 0x08, 0x00, 0x04};  // v = 1024
  s.OnStylusData(single.data(), static_cast<int>(single.size()));
  // Two records of 21 bytes plus 5 spare bytes, which are too few for a third record and must not
  // yield another force.
  Bytes records(2 * 21 + 5, 0);
  const auto put = [&](int at, uint8_t stylus, uint16_t v) {
    records[at] = stylus;
    records[at + 1] = 1;
    records[at + 2] = 1;
    records[at + 6] = static_cast<uint8_t>(v);
    records[at + 7] = static_cast<uint8_t>(v >> 8);
  };
  put(0, 2, 0);
  put(21, 3, 3000);
  s.OnStylusData(records.data(), static_cast<int>(records.size()));
  ASSERT_EQ(s.forces.size(), 3u);
  // The value 1024 gives 0.5, 0 gives 1.0, and 3000 comes out negated as -3000. All three are
  // exact in a float, so comparing with equality works.
  EXPECT_EQ(s.forces[0], (std::pair<int, float>{0, 0.5f}));
  EXPECT_EQ(s.forces[1], (std::pair<int, float>{2, 1.0f}));
  EXPECT_EQ(s.forces[2], (std::pair<int, float>{3, -3000.0f}));
}

TEST(HidReports, HandleTouchPointsWritesTheLogRecordAndTheCounter) {
  RecordingScreen s;
  device::DevicePoint p;
  p.status = 1;
  p.id = 4;
  p.x = 0x1234;
  p.flags = 3;
  uint8_t points[device::kDevicePointBytes];
  device::WriteDevicePoints(&p, 1, points);
  uint8_t info[device::kDevicePointInfoBytes] = {};
  info[2] = 2;  // point mode
  info[3] = 1;  // bit-3 flag
  info[4] = 0;  // bit 0 was set
  // The log record needs two head bytes, 16 bytes per point and two counter bytes, hence 4 + 16
  // for one point.
  uint8_t scratch[4 + 16] = {};
  s.HandleTouchPoints(points, 1, info, scratch, 0xBEEF);
  EXPECT_EQ(scratch[0], 1);
  // The bit-3 flag gives 8 and the zero in info[4] gives 1, which leaves 4 for point mode 2.
  EXPECT_EQ(scratch[1], 8 + 1 + 4);
  // Status fills the low four bits and flags the high four: 1 + 3 * 16 = 0x31.
  EXPECT_EQ(scratch[2], 1 + 3 * 16);
  EXPECT_EQ(scratch[3], 4);
  EXPECT_EQ(scratch[4], 0x34);
  EXPECT_EQ(device::Le16(scratch + 18), 0xBEEF);
  ASSERT_EQ(s.touches.size(), 1u);
  EXPECT_EQ(s.touches[0].counter, 0xBEEF);
  EXPECT_EQ(s.touches[0].points[0].x, 0x1234);
}

TEST(HidReports, HandleTouchPointsLogsAtMost255PointsAndPassesAll) {
  RecordingScreen s;
  std::vector<device::DevicePoint> all(CUsbKVScreen::kDevicePointSlots);
  // Each x equals the point's index, so the x read back from the log tells which point was written
  // there.
  for (size_t i = 0; i < all.size(); ++i) all[i].x = static_cast<uint16_t>(i);
  std::vector<uint8_t> points(all.size() * device::kDevicePointBytes);
  device::WriteDevicePoints(all.data(), all.size(), points.data());
  const uint8_t info[device::kDevicePointInfoBytes] = {};
  // The buffer has room for all points, and the 0xCC fill makes a byte that was not written
  // recognisable behind the shortened record.
  std::vector<uint8_t> scratch(4 + 16 * all.size(), 0xCC);
  s.HandleTouchPoints(points.data(), static_cast<int>(all.size()), info, scratch.data(), 0x1234);
  EXPECT_EQ(scratch[0], 255);  // the one-byte count of the log record
  EXPECT_EQ(device::Le16(&scratch[2 + 16 * 254 + 2]), 254);  // x of the last point logged
  EXPECT_EQ(device::Le16(&scratch[2 + 16 * 255]), 0x1234);  // then the counter
  EXPECT_EQ(scratch[2 + 16 * 255 + 2], 0xCC);               // nothing after it
  ASSERT_EQ(s.touches.size(), 1u);
  EXPECT_EQ(s.touches[0].points.size(), all.size());
}
}  // namespace device_hid_reports_test
