#include "platform/simframe/SimFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/simframe/ReportScramble.h"

namespace simframe {
namespace simframe_sim_frame_test {
namespace {

Scene MustParse(const std::string& text) {
  Scene s;
  std::string error;
  EXPECT_TRUE(ParseScene(text, &s, &error)) << error;
  return s;
}

std::vector<uint8_t> ReadPacket(SimFrame& frame, SimHandle& h, int* result = nullptr) {
  std::vector<uint8_t> buf(0x10000);
  size_t n = 0;
  const int r = frame.BulkRead(h, buf, &n);
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  buf.resize(n);
  return buf;
}

uint32_t Kind(const std::vector<uint8_t>& p) {
  return p.size() < 4 ? 0 : p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Beams blocked in a model A frame (samples below half the clear level).
int BlockedBeams(const std::vector<uint8_t>& frame) {
  int n = 0;
  for (size_t k = 0; k < kSampleBytes; ++k) {
    const uint8_t v = frame[kSampleOffset + k];
    if (v != 0 && v < 100) ++n;
  }
  return n;
}

SimFrameOptions Stepped(platform::FakeClock* clock) {
  SimFrameOptions o;
  o.pacing = Pacing::kStepped;
  o.clock = clock;
  return o;
}

TEST(SimFrameTest, ModelAAnswersTheDescriptionFirstThenPlaysTheSceneAndUnplugs) {
  platform::FakeClock clock(5000);
  SimFrame frame(MustParse("warmup 2\n0 down 0 300 200\n20 up 0\n30 end\n"), Stepped(&clock));
  int error = -1;
  EXPECT_EQ(frame.Open(SimHandle::Kind::kHid, &error), nullptr);  // no HID side
  EXPECT_EQ(error, kNotFound);
  auto h = frame.Open(SimHandle::Kind::kBulk, &error);
  ASSERT_NE(h, nullptr);

  const uint8_t request[11] = {0x10, 0x02, 0x05, 0xFF};
  const uint8_t ack[11] = {0x10, 0x09, 0x05, 0xFF};
  EXPECT_EQ(frame.BulkWrite(*h, ack), 0);  // ignored: no answer
  EXPECT_EQ(frame.BulkWrite(*h, request), 0);
  const auto description = ReadPacket(frame, *h);
  const auto expected = EncodeDescriptionPacket();
  EXPECT_EQ(description, std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(frame.FramesMade(), 0u);

  // Two warm-up frames, then scene time 0 and 10 touched, 20 clear again.
  const int expected_blocked[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    const auto f = ReadPacket(frame, *h);
    ASSERT_EQ(f.size(), kMeasurementFrameSize);
    EXPECT_EQ(Kind(f), kKindMeasurement);
    EXPECT_EQ(BlockedBeams(f) > 0, expected_blocked[i] == 1) << i;
    EXPECT_EQ(clock.NowMs(), 5000u + 10 * (i + 1));
  }
  // The end at 30 ms and 500 ms of tail: frames up to scene time 520 still come.
  for (int i = 5; i < 2 + 53; ++i) ReadPacket(frame, *h);
  EXPECT_FALSE(frame.IsFinished());
  int r = 0;
  ReadPacket(frame, *h, &r);
  EXPECT_EQ(r, kGone);
  EXPECT_TRUE(frame.WaitFinished(0));
  EXPECT_FALSE(frame.IsPlugged());
  EXPECT_EQ(frame.Open(SimHandle::Kind::kBulk, &error), nullptr);
  EXPECT_EQ(error, kNotFound);
  frame.Close(*h);
}

// Model A's frame events: the description carries the scene's firmware and the board
// sizes; power sets the header word; dark LEDs read their receivers' ambient; an
// ambient level fills references and beams; clear undoes both; readfail fails reads
// with the frame still plugged.
TEST(SimFrameTest, ModelAFrameEventsShapeFramesAndReads) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("warmup 0\nfirmware 11.05.1005\n0 power 2\n10 dark x 10 5\n"
                           "20 ambient 240\n30 clear\n40 readfail 3\n100 end\n"),
                 Stepped(&clock));
  auto h = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(h, nullptr);
  const uint8_t request[11] = {0x10, 0x02, 0x05, 0xFF};
  ASSERT_EQ(frame.BulkWrite(*h, request), 0);
  const auto d = ReadPacket(frame, *h);
  const auto expected = EncodeDescriptionPacket(11, 5, 1005);
  ASSERT_EQ(d, std::vector<uint8_t>(expected.begin(), expected.end()));
  const uint8_t* b = &d[8];
  EXPECT_EQ(b[436] | b[437] << 8, 11);
  EXPECT_EQ(b[401], 5);
  EXPECT_EQ(b[438] | b[439] << 8, 1005);
  EXPECT_EQ(b[15] + b[16] + b[17] + b[18], kLedsX);
  EXPECT_EQ(b[75] + b[76], kLedsY);

  FrameSynth synth(1, false);
  const auto header = [](const std::vector<uint8_t>& f) { return f[4] | f[5] << 8; };
  const auto f0 = ReadPacket(frame, *h);  // scene time 0: power 2, all clear
  EXPECT_EQ(header(f0), 2);
  EXPECT_EQ(BlockedBeams(f0), 0);
  const auto f1 = ReadPacket(frame, *h);  // 10: X LEDs 10..14 dark
  int dark = 0;
  for (int j = 0; j < kLedsX; ++j)
    for (int i = 0; i < kAxesX; ++i) {
      if (!BeamExists(Side::kX, j, AxisOffset(i))) continue;
      const uint8_t v = f1[kSampleOffset + SampleIndex(Side::kX, j, i)];
      if (j >= 10 && j < 15) {
        EXPECT_EQ(v, synth.Ambient(Side::kX, j + AxisOffset(i))) << j << " " << i;
        ++dark;
      } else {
        EXPECT_EQ(v, synth.ClearSample(Side::kX, j, i));
      }
    }
  EXPECT_EQ(dark, 5 * kAxesX);
  EXPECT_EQ(f1[6 + 10], synth.Ambient(Side::kX, 10));  // references untouched
  const auto f2 = ReadPacket(frame, *h);  // 20: ambient 240 everywhere
  EXPECT_TRUE(std::all_of(f2.begin() + 6, f2.begin() + 6 + kReferenceBytes,
                          [](uint8_t v) { return v == 240; }));
  for (size_t k = 0; k < kSampleBytes; ++k) {
    const uint8_t v = f2[kSampleOffset + k];
    EXPECT_TRUE(v == 0 || v == 240) << k;
  }
  const auto f3 = ReadPacket(frame, *h);  // 30: clear
  std::vector<uint8_t> clear(kMeasurementFrameSize);
  synth.Build({}, clear.data());
  EXPECT_TRUE(std::equal(f3.begin() + 6, f3.end(), clear.begin() + 6));
  EXPECT_EQ(header(f3), 2);  // the power word stays

  // 40: three reads fail with 31; the frame stays plugged and the next read succeeds.
  for (int i = 0; i < 3; ++i) {
    int r = 0;
    EXPECT_TRUE(ReadPacket(frame, *h, &r).empty());
    EXPECT_EQ(r, kReadFault) << i;
    EXPECT_TRUE(frame.IsPlugged());
  }
  EXPECT_EQ(ReadPacket(frame, *h).size(), kMeasurementFrameSize);
  frame.Close(*h);
}

// Held: a read waits instead of making a frame, answers still come, and the scene
// starts with the first frame after the release (nothing of it is lost before).
TEST(SimFrameTest, HeldFrameMakesNoFrameUntilReleased) {
  platform::FakeClock clock;
  SimFrameOptions options = Stepped(&clock);
  options.held = true;
  SimFrame frame(MustParse("warmup 0\n0 down 0 300 200\n20 up 0\n30 end\n"), options);
  auto h = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(h, nullptr);
  const uint8_t request[11] = {0x10, 0x02, 0x05, 0xFF};
  ASSERT_EQ(frame.BulkWrite(*h, request), 0);
  const auto description = EncodeDescriptionPacket();
  EXPECT_EQ(ReadPacket(frame, *h), std::vector<uint8_t>(description.begin(), description.end()));

  std::promise<std::vector<uint8_t>> read;
  std::thread reader([&] { read.set_value(ReadPacket(frame, *h)); });
  auto first = read.get_future();
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(frame.FramesMade(), 0u);
  frame.Release();
  const std::vector<uint8_t> packet = first.get();
  reader.join();
  EXPECT_GT(BlockedBeams(packet), 0);  // scene time 0: the touch is down
  EXPECT_EQ(frame.FramesMade(), 1u);

  // Held again: the same, until the next release.
  frame.Hold();
  std::promise<std::vector<uint8_t>> read2;
  std::thread reader2([&] { read2.set_value(ReadPacket(frame, *h)); });
  auto second = read2.get_future();
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  frame.Release();
  EXPECT_GT(BlockedBeams(second.get()), 0);  // scene time 10: still down
  reader2.join();
  frame.Close(*h);
}

TEST(SimFrameTest, ReaderThatFallsBehindKeepsTheNewestFourFrames) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("model hid\nwarmup 0\n1000 end\n"), Stepped(&clock));
  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(hid && bulk);
  const uint8_t start[9] = {0x11, 0xBC, 0x01};
  ASSERT_EQ(frame.HidWrite(*hid, start), 0);
  frame.AdvanceFrames(10);
  // The tail's time stamp counts hundredths of a millisecond: 10 ms per frame.
  for (uint16_t stamp : {6000, 7000, 8000, 9000, 10000}) {
    const auto p = ReadPacket(frame, *bulk);
    ASSERT_EQ(p.size(), 12u);  // tail only: no touch
    EXPECT_EQ(p[8] | p[9] << 8, stamp);
    EXPECT_EQ(p[10] | p[11] << 8, 200);
  }
  frame.Close(*bulk);
  frame.Close(*hid);
}

TEST(SimFrameTest, ModelBDescribesItselfAndStreamsPointsOnlyWhenStarted) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("model hid\nwarmup 1\n0 down 4 100 100\n20 move 4 300 100\n30 up 4\n"
                           "100 end\n"),
                 Stepped(&clock));
  std::wstring text;
  EXPECT_TRUE(frame.HidString(4, &text));
  // The version fields, then the work mode in unit 14 (K: working).
  EXPECT_EQ(text, std::wstring(L"22.20.07") + std::wstring(6, L'\0') + L"K");
  EXPECT_TRUE(frame.HidString(159, &text));
  EXPECT_EQ(text, L"01000000000000000000000000000000");
  EXPECT_TRUE(frame.HidString(3, &text));
  EXPECT_EQ(text, L"KSIMH0000001");
  EXPECT_FALSE(frame.HidString(5, &text));

  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(hid && bulk);
  const uint8_t describe[9] = {0x11, 0xED, 5, 5, 5, 5, 5, 5, 5};
  ASSERT_EQ(frame.HidWrite(*hid, describe), 0);
  uint8_t report[64];
  ASSERT_EQ(frame.HidRead(*hid, report, sizeof report, nullptr), 64);
  const auto expected = EncodeHidDescriptionReport();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), report));
  EXPECT_EQ(frame.FramesMade(), 0u);  // nothing streams before 11 BC 01

  const uint8_t start[9] = {0x11, 0xBC, 0x01};
  ASSERT_EQ(frame.HidWrite(*hid, start), 0);
  ReadPacket(frame, *bulk);  // warm-up
  struct Row {
    size_t size;
    uint8_t touch_bit;
    uint16_t x;
  };
  // t = 0, 10, 20: touching at 100, 200, 300 mm; t = 30: lifted where it was; then none.
  const Row rows[] = {{30, 1, 3280}, {30, 1, 6560}, {30, 1, 9840}, {30, 0, 9840}, {12, 0, 0}};
  for (const Row& row : rows) {
    const auto p = ReadPacket(frame, *bulk);
    ASSERT_EQ(p.size(), row.size);
    EXPECT_EQ(Kind(p), kKindDevicePoints);
    if (row.size == 12) continue;
    EXPECT_EQ(p[8], 1);  // one point
    EXPECT_EQ(p[10], row.touch_bit);
    EXPECT_EQ(p[11], 4);  // id
    EXPECT_EQ(p[12] | p[13] << 8, row.x);
    EXPECT_EQ(p[14] | p[15] << 8, 5835);  // round(32767 x 100 / 561.6)
  }
  frame.Close(*bulk);
  frame.Close(*hid);
}

// The sawtooth moves every touch back and forth by the same distance each frame (frame
// parity counts from the stream's first frame); a touch at the edge stays inside.
TEST(SimFrameTest, SawtoothShiftsTouchesBackAndForthEveryFrame) {
  platform::FakeClock clock;
  SimFrameOptions o = Stepped(&clock);
  o.sawtooth_mm = 0.5;
  SimFrame frame(MustParse("model hid\nwarmup 1\n0 down 4 100 100\n0 down 5 0 0\n40 end\n"), o);
  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(hid && bulk);
  const uint8_t start[9] = {0x11, 0xBC, 0x01};
  ASSERT_EQ(frame.HidWrite(*hid, start), 0);
  ReadPacket(frame, *bulk);  // warm-up: frame 0
  // Frames 1..4 (odd first): 99.5, 100.5, 99.5, 100.5 mm; the touch at 0 shows 0 or 0.5.
  const uint16_t xs[] = {3264, 3296, 3264, 3296};  // round(32767 x x_mm / 999)
  const uint16_t ys[] = {5805, 5864, 5805, 5864};  // round(32767 x y_mm / 561.6)
  const uint16_t edge_x[] = {0, 16, 0, 16};
  for (int i = 0; i < 4; ++i) {
    const auto p = ReadPacket(frame, *bulk);
    ASSERT_EQ(p[8], 2);
    EXPECT_EQ(p[12] | p[13] << 8, xs[i]) << i;
    EXPECT_EQ(p[14] | p[15] << 8, ys[i]) << i;
    EXPECT_EQ(p[12 + 16] | p[13 + 16] << 8, edge_x[i]) << i;
  }
  frame.Close(*bulk);
  frame.Close(*hid);
}

std::array<uint8_t, 16> ReadCommand(uint8_t n, uint32_t address) {
  std::array<uint8_t, 16> c{0x10, 0x02, 0x02, n};
  PutLe32(&c[4], address);
  return c;
}

TEST(SimFrameTest, StoredDataDownloadAndUpload) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("model hid\n100 end\n"), Stepped(&clock));
  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  ASSERT_NE(hid, nullptr);
  const auto block = DefaultStoredBlock();
  uint8_t report[64];

  // Length word, then 60 and 40 bytes, each at the address after the previous.
  std::vector<uint8_t> got;
  uint32_t address = kStoredDataAddress;
  for (uint8_t n : {4, 60, 40}) {
    ASSERT_EQ(frame.HidWrite(*hid, ReadCommand(n, address)), 0);
    ASSERT_EQ(frame.HidRead(*hid, report, 64, nullptr), 64);
    EXPECT_EQ(report[0], 0x02);
    EXPECT_EQ(report[1], 0x00);
    EXPECT_EQ(report[2], 0x01);
    EXPECT_EQ(report[3], n);
    got.insert(got.end(), report + 4, report + 4 + n);
    address += n;
  }
  EXPECT_EQ(got, block);
  // A read past the block is refused (02 00 02).
  ASSERT_EQ(frame.HidWrite(*hid, ReadCommand(8, kStoredDataAddress + 100)), 0);
  ASSERT_EQ(frame.HidRead(*hid, report, 64, nullptr), 64);
  EXPECT_EQ(report[2], 0x02);

  // Upload of a 52-byte block (L = 48): start, two chunks, end.
  std::vector<uint8_t> fresh(52, 0xAB);
  PutLe32(fresh.data(), 48);
  const auto send = [&](std::array<uint8_t, 64> c) {
    EXPECT_EQ(frame.HidWrite(*hid, c), 0);
    EXPECT_EQ(frame.HidRead(*hid, report, 64, nullptr), 64);
    return report[1];
  };
  std::array<uint8_t, 64> begin{0x10, 0x04};
  EXPECT_EQ(send(begin), 0x03);
  for (size_t done = 0; done < fresh.size(); done += 48) {
    std::array<uint8_t, 64> chunk{0x10, 0x03};
    PutLe32(&chunk[4], kStoredDataAddress + static_cast<uint32_t>(done));
    PutLe32(&chunk[8], 48);
    std::copy_n(fresh.begin() + done, std::min<size_t>(48, fresh.size() - done), chunk.begin() + 16);
    PutLe32(&chunk[12], ChunkCrc(&chunk[16]));
    EXPECT_EQ(send(chunk), 0x03);
  }
  std::array<uint8_t, 64> end{0x10, 0x07};
  EXPECT_EQ(send(end), 0x05);
  EXPECT_EQ(frame.StoredBlock(), fresh);

  // A chunk with a wrong check value fails the upload and keeps the old block.
  EXPECT_EQ(send(begin), 0x03);
  std::array<uint8_t, 64> bad{0x10, 0x03};
  PutLe32(&bad[4], kStoredDataAddress);
  PutLe32(&bad[12], 0x12345678);
  EXPECT_EQ(send(bad), 0x04);
  EXPECT_EQ(frame.StoredBlock(), fresh);
  frame.Close(*hid);
}

TEST(SimFrameTest, SceneUnplugAndPlugFailHandlesAndTellListeners) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("warmup 0\n20 unplug\n50 plug\n100 end\n"), Stepped(&clock));
  std::vector<bool> events;
  frame.AddPlugListener([&](bool plugged) { events.push_back(plugged); });
  auto h = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(h, nullptr);
  ReadPacket(frame, *h);  // t = 0
  ReadPacket(frame, *h);  // t = 10
  int r = 0;
  ReadPacket(frame, *h, &r);  // t = 20: gone
  EXPECT_EQ(r, kGone);
  EXPECT_EQ(events, std::vector<bool>{false});
  // Each failed open moves time on by one frame until the plug at 50 ms.
  int error = 0;
  int failed = 0;
  std::shared_ptr<SimHandle> again;
  while (!(again = frame.Open(SimHandle::Kind::kBulk, &error)) && failed < 100) {
    EXPECT_EQ(error, kNotFound);
    ++failed;
  }
  EXPECT_EQ(failed, 3);  // t = 30, 40, 50
  EXPECT_EQ(events, (std::vector<bool>{false, true}));
  ASSERT_NE(again, nullptr);
  ReadPacket(frame, *h, &r);  // the old handle stays gone
  EXPECT_EQ(r, kGone);
  EXPECT_EQ(ReadPacket(frame, *again).size(), kMeasurementFrameSize);
  frame.Close(*h);
  frame.Close(*again);
}

// Handles let go of while the frame is away (as a screen closes its two on the
// removal) do not count against the handles opened after the plug: the stream goes on.
TEST(SimFrameTest, HandlesClosedWhileUnpluggedLeaveTheNextOnesStreaming) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("warmup 0\n20 unplug\n50 plug\n100 end\n"), Stepped(&clock));
  auto h = frame.Open(SimHandle::Kind::kBulk, nullptr);
  auto second = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(second, nullptr);
  int r = 0;
  while (r != kGone) ReadPacket(frame, *h, &r);
  frame.Close(*h);
  frame.Close(*second);
  std::shared_ptr<SimHandle> again;
  for (int i = 0; i < 100 && !again; ++i) again = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(again, nullptr);
  auto again_second = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(again_second, nullptr);
  // Each read makes the next frame at once; should one wait instead, closing the
  // handle ends it after the time limit and the test fails rather than hangs.
  std::promise<size_t> got;
  std::thread reader([&] {
    size_t smallest = kMeasurementFrameSize;
    for (int i = 0; i < 5; ++i) smallest = std::min(smallest, ReadPacket(frame, *again, &r).size());
    got.set_value(smallest);
  });
  std::future<size_t> size = got.get_future();
  const bool streamed = size.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!streamed) frame.Close(*again);
  reader.join();
  EXPECT_TRUE(streamed);
  EXPECT_EQ(size.get(), streamed ? kMeasurementFrameSize : 0u);
  frame.Close(*again);
  frame.Close(*again_second);
}

TEST(SimFrameTest, LoopPlaysTheSceneAgainInsteadOfUnplugging) {
  platform::FakeClock clock;
  SimFrameOptions o = Stepped(&clock);
  o.loop = true;
  SimFrame frame(MustParse("warmup 0\n0 down 0 500 300\n10 up 0\n20 end\n"), o);
  auto h = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(BlockedBeams(ReadPacket(frame, *h)), 0);
  for (int i = 0; i < 52; ++i) EXPECT_EQ(BlockedBeams(ReadPacket(frame, *h)), 0);  // t = 10..520
  EXPECT_TRUE(frame.IsFinished());
  EXPECT_TRUE(frame.IsPlugged());
  EXPECT_GT(BlockedBeams(ReadPacket(frame, *h)), 0);  // the second pass starts at 0
  frame.Close(*h);
}

TEST(SimFrameTest, CloseEndsABlockedRead) {
  platform::FakeClock clock;
  SimFrame frame(MustParse("model hid\n100 end\n"), Stepped(&clock));
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_NE(bulk, nullptr);
  int result = -1;
  std::thread reader([&] { ReadPacket(frame, *bulk, &result); });  // nothing streams
  frame.Close(*bulk);
  reader.join();
  EXPECT_EQ(result, kAborted);
}

// Paced: the frame's own thread makes the frames; reads wait for them.
TEST(SimFrameTest, PacedFramesArriveInOrderFromTheFramesThread) {
  SimFrame frame(MustParse("model hid\nrate 1000\nwarmup 0\n0 down 1 10 10\n60000 end\n"));
  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(hid && bulk);
  const uint8_t start[9] = {0x11, 0xBC, 0x01};
  ASSERT_EQ(frame.HidWrite(*hid, start), 0);
  int previous = -1;
  for (int i = 0; i < 5; ++i) {
    const auto p = ReadPacket(frame, *bulk);
    ASSERT_EQ(p.size(), 30u);
    const int counter = p[26] | p[27] << 8;
    EXPECT_GT(counter, previous);
    previous = counter;
  }
  frame.Stop();
  frame.Close(*bulk);
  frame.Close(*hid);
}

// Paced and lossless: a reader that sleeps finds every frame from the first on, one
// period apart.
TEST(SimFrameTest, LosslessPacedFrameWaitsForASlowReader) {
  SimFrameOptions options;
  options.lossless = true;
  SimFrame frame(MustParse("model hid\nrate 1000\nwarmup 0\n60000 end\n"), options);
  auto hid = frame.Open(SimHandle::Kind::kHid, nullptr);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(hid && bulk);
  const uint8_t start[9] = {0x11, 0xBC, 0x01};
  ASSERT_EQ(frame.HidWrite(*hid, start), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // 50 periods unread
  int previous = -1;
  for (int i = 0; i < 12; ++i) {
    const auto p = ReadPacket(frame, *bulk);
    ASSERT_EQ(p.size(), 12u);  // tail only: no touch
    const int stamp = p[8] | p[9] << 8;  // hundredths of a millisecond
    if (previous >= 0) {
      EXPECT_EQ(stamp - previous, 100) << "read " << i;
    } else {
      EXPECT_LT(stamp, 100 * kMaxWaitingFrames);  // the first frames, not the newest
    }
    previous = stamp;
  }
  frame.Stop();
  frame.Close(*bulk);
  frame.Close(*hid);
}

// A lossless frame whose last bulk handle closes while frames wait unread goes on with
// its scene: a program that opened the frame to learn what it is and closed it again
// does not stop the scene until someone reads it.
TEST(SimFrameTest, LosslessFrameGoesOnAfterItsLastReaderCloses) {
  SimFrameOptions options;
  options.lossless = true;
  SimFrame frame(MustParse("rate 1000\nwarmup 50\n60000 end\n"), options);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(bulk);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (frame.FramesMade() < static_cast<uint64_t>(kMaxWaitingFrames) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(frame.FramesMade(), static_cast<uint64_t>(kMaxWaitingFrames));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the frame holds for its reader
  frame.Close(*bulk);
  while (frame.SceneTimeMs() < 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(frame.SceneTimeMs(), 0);
  frame.Stop();
}

// Paced and held: nothing is made until Release; then frames come at the scene's rate
// however fast the reader reads (20 frames at 100 per second take at least 190 ms,
// also in a fast build), and the given clock moves one period per frame made.
TEST(SimFrameTest, HeldPacedFrameStartsOnReleaseAndKeepsItsRate) {
  platform::FakeClock clock(5000);
  SimFrameOptions options;
  options.held = true;
  options.clock = &clock;
  SimFrame frame(MustParse("rate 100\nwarmup 0\n600000 end\n"), options);
  auto bulk = frame.Open(SimHandle::Kind::kBulk, nullptr);
  ASSERT_TRUE(bulk);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // five periods
  EXPECT_EQ(frame.FramesMade(), 0u);
  EXPECT_EQ(clock.NowMs(), 5000u);
  const auto released = std::chrono::steady_clock::now();
  frame.Release();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ReadPacket(frame, *bulk).size(), kMeasurementFrameSize);
  EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(190));
  frame.Stop();
  const uint64_t made = frame.FramesMade();
  EXPECT_GE(made, 20u);
  EXPECT_EQ(clock.NowMs(), 5000u + 10 * made);
  EXPECT_FALSE(frame.IsFinished());
  frame.Close(*bulk);
}

}  // namespace
}  // namespace simframe_sim_frame_test
}  // namespace simframe
