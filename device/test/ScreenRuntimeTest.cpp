// The screen at run time on a scripted bulk channel: the command ring, the frame
// ring, packet classification, frame decoding, the description request and the
// screen's threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/protocol/CommandPacketRing.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/BulkDescriptionBlock.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/BulkChannelScripted.h"
#include "platform/DeviceBackends.h"
#include "platform/Event.h"
#include "platform/Registry.h"

namespace device_screen_runtime_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr wchar_t kBulkOnlyPath[] = L"usb#vid_7a3c&pid_0011#3-1#bulk";
constexpr int kLx = 16, kLy = 12;  // LEDs of the test frame, one axis a side

// A screen that records what reaches its slots.
class TestScreen : public CUsbKVScreen {
 public:
  ~TestScreen() override { Close(); }

  void OnInputReport(const uint8_t* report, int length) override {
    Note([&] { reports.emplace_back(report, report + length); });
  }
  void OnValueWords(const uint32_t* words, int byte_count) override {
    Note([&] {
      value_counts.push_back(byte_count);
      // Ring frames pass axis blocks and a block count; only other frames are words.
      if (HardwareType() != 0x07) value_words.emplace_back(words, words + std::max(0, byte_count) / 4);
    });
  }
  int ProcessPointBlock(const uint8_t* records, int count) override {
    Note([&] { point_blocks.emplace_back(records, records + 8 * count); });
    return 0;
  }
  void OnBulkReadResult(bool ok, const uint8_t*, int, int error) override {
    Note([&] { read_results.push_back(ok ? 0 : error); });
  }
  void ReleaseAllTouches() override { Note([&] { ++releases; }); }
  void OnScanModeChange(const uint8_t* record) override {
    Note([&] { mode_records.emplace_back(record, record + kScanModeRecordBytes); });
  }
  void SetDeviceTransform(const double* c, int count) override {
    Note([&] { transform.assign(c, c + count); });
  }

  // Waits (real time, at most 5 s) until `done` holds under the record lock.
  template <typename F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), done);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> reports;
  std::vector<std::vector<uint32_t>> value_words;
  std::vector<int> value_counts;
  std::vector<Bytes> point_blocks;
  std::vector<int> read_results;
  std::vector<Bytes> mode_records;
  std::vector<double> transform;
  int releases = 0;

 private:
  template <typename F>
  void Note(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
    changed.notify_all();
  }
};

// The 540-byte description block of the test frame (type 0x26, build 0100).
Bytes DescriptionBlock(int hardware_type = 26) {
  Bytes b = descriptiontest::BulkDescriptionBlock(kLx, kLy, 1, 1, hardware_type, 100);
  b[401] = 1;
  std::memcpy(&b[440], "RUNTIME00001", 12);
  return b;
}

Bytes Packet(uint32_t kind, Bytes body = {}) {
  Bytes p(4);
  device::PutLe32(p.data(), kind);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

Bytes DescriptionPacket() {
  Bytes p = Packet(0x434F4E46, {0x02, 0x01, 0x01, 0x00});
  const Bytes block = DescriptionBlock();
  p.insert(p.end(), block.begin(), block.end());
  return p;
}

// A 0x11223344 measurement frame of the test frame: every beam at `level`, the
// listed X LEDs at `shadow`.
Bytes MeasurementFrame(uint8_t level, std::vector<int> shadowed = {}, uint8_t shadow = 10) {
  const size_t header = kLx + kLy + 12;
  Bytes f(header + kLx + kLy, level);
  device::PutLe32(f.data(), 0x11223344);
  device::PutLe16(&f[4], 0);
  std::fill(f.begin() + 6, f.begin() + header, 0);  // reference block and continuation
  for (int led : shadowed) f[header + led] = shadow;
  return f;
}

class ScreenRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = std::make_shared<platform::BulkScript>();
    auto script = script_;
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(screen_test::ScriptedBulkBackends(script));
  }
  void TearDown() override {
    backends_.reset();
  }

  // Opens `screen` on the bulk-only path and feeds it its description.
  void OpenWithDescription(TestScreen& screen) {
    ASSERT_EQ(screen.Open(kBulkOnlyPath), 0);
    script_->PushPacket(DescriptionPacket());
    ASSERT_TRUE(script_->WaitForReads(2, 5000));
    ASSERT_TRUE(screen.WaitFor([&] { return screen.read_results.size() >= 1; }));
    for (int i = 0; i < 500 && !screen.PropertiesValid(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(screen.PropertiesValid());
  }

  // Feeds packets and waits until the data thread has dispatched all of them.
  void Feed(const std::vector<Bytes>& packets) {
    const int before = script_->ReadCount();
    for (const Bytes& p : packets) script_->PushPacket(p);
    ASSERT_TRUE(script_->WaitForReads(before + static_cast<int>(packets.size()), 5000));
    for (int i = 0; i < 2500 && !(script_->QueueEmpty() && script_->WaitingReads() == 1); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string ReadFile(const std::string& name) {
    std::ifstream in(home_.path() / "log" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  device::ScopedRuntimeTimings timings_{{20, 20, 20, 40}};
  screen_test::ScopedTestHome home_{"runtime"};
  std::shared_ptr<platform::BulkScript> script_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
};

TEST(CommandPacketRingTest, CutsAt64AndKeepsOrder) {
  CommandPacketRing ring;
  EXPECT_EQ(ring.Peek(nullptr, 0), 0u);
  Bytes sixteen(16, 0x11), seventy(70);
  for (size_t i = 0; i < seventy.size(); ++i) seventy[i] = static_cast<uint8_t>(i);
  ring.Push(sixteen.data(), sixteen.size());
  ring.Push(seventy.data(), seventy.size());
  ring.Push(nullptr, 5);  // nothing
  uint8_t buffer[64] = {};
  EXPECT_EQ(ring.Peek(buffer, 4), 16u);  // copies only what fits
  EXPECT_EQ(ring.Peek(buffer, sizeof buffer), 16u);  // stays queued
  ring.Pop();
  EXPECT_EQ(ring.Peek(buffer, sizeof buffer), 64u);
  EXPECT_EQ(buffer[63], 63);
  ring.Pop();
  ring.Pop();  // empty: nothing
  EXPECT_EQ(ring.Size(), 0u);
}

TEST_F(ScreenRuntimeTest, RegistryValuesAreBounded) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine,
                                          "software\\ondrel", &key),
            platform::RegistryResult::kOk);
  key.WriteDword("max_buffer_queue_length", 2);
  key.WriteDword("max_buffer_length", 0x100);
  key.WriteDword("light_error_thredhold", 12);
  BulkChannelSettings s = BulkChannelSettings::FromRegistry();
  EXPECT_EQ(s.queue_length, 6u);
  EXPECT_EQ(s.max_buffer_length, 0x10000u);
  EXPECT_EQ(s.light_error_threshold, 12);
  key.WriteDword("max_buffer_queue_length", 3);
  EXPECT_EQ(BulkChannelSettings::FromRegistry().queue_length, 3u);
}

TEST_F(ScreenRuntimeTest, RingNeverFillsSoFewFramesWait) {
  struct Row {
    uint32_t slots;
    int frames;
    int free_after;
  } rows[] = {{3, 0, 3}, {3, 1, 2}, {6, 3, 3}, {6, 4, 2}};
  for (const Row& row : rows) {
    TestScreen screen;
    BulkChannelSettings settings;
    settings.queue_length = row.slots;
    BulkDataChannel channel(&screen, settings);
    const uint8_t body[4] = {1, 2, 3, 4};
    for (int i = 0; i < row.frames; ++i) channel.QueueFrame(4, body, 0x82828282);
    EXPECT_EQ(channel.FreeSlots(), row.free_after) << row.slots << " " << row.frames;
    EXPECT_EQ(channel.QueuedFrames(), row.frames);
  }
}

TEST_F(ScreenRuntimeTest, IdleIntervalFollowsTimerResolution) {
  TestScreen screen;
  BulkDataChannel& channel = screen.Channel();
  EXPECT_EQ(channel.IdleInterval(), 20u);
  channel.SetTimerResolutionForTesting(1.0);
  EXPECT_EQ(channel.IdleInterval(), 20u);
  channel.SetTimerResolutionForTesting(15.625);
  EXPECT_EQ(channel.IdleInterval(), 15u);
  screen.SetIdleFrameInterval(40);
  EXPECT_EQ(channel.IdleInterval(), 30u);
  screen.SetLightErrorThreshold(0);
  EXPECT_EQ(channel.LightErrorThreshold(), 8);
}

// ---- Frame decoding, called directly ----

TEST_F(ScreenRuntimeTest, OldestFramesBecome64ByteReportsZeroPadded) {
  TestScreen screen;
  screen.SetIdentity(0x100, 0x0100, 0);
  Bytes frame(150);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  screen.Channel().ProcessFrame(frame.data(), static_cast<int>(frame.size()));
  ASSERT_EQ(screen.reports.size(), 3u);
  EXPECT_EQ(screen.reports[0][0], 0);
  EXPECT_EQ(screen.reports[1][0], 64);
  EXPECT_EQ(screen.reports[2][0], 128);
  EXPECT_EQ(screen.reports[2][21], 149);
  EXPECT_EQ(screen.reports[2][22], 0);  // padding past the frame
}

TEST_F(ScreenRuntimeTest, ValueWordFramesReleaseOnce) {
  TestScreen screen;
  screen.SetIdentity(0x300, 0x1201, 0);
  Bytes three = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  Bytes empty = {0, 0, 0, 0};
  BulkDataChannel& c = screen.Channel();
  c.ProcessFrame(three.data(), 16);
  c.ProcessFrame(empty.data(), 4);
  c.ProcessFrame(empty.data(), 4);
  ASSERT_EQ(screen.value_words.size(), 2u);
  EXPECT_EQ(screen.value_words[0], (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(screen.value_words[1], (std::vector<uint32_t>{0xFFFFFFFFu}));
}

TEST_F(ScreenRuntimeTest, DeviceComputedKinds) {
  TestScreen screen;
  screen.SetIdentity(0x300, 0x2601, 0x0100);
  BulkDataChannel& c = screen.Channel();
  // Compact beam list: v = 0x0A47 gives LED 20, receiver 23, blocked.
  Bytes beams = Packet(0x85858585, {0, 0, 0, 0, 0x47, 0x0A, 0xB2, 0xB3});
  c.ProcessFrame(beams.data(), static_cast<int>(beams.size()));
  ASSERT_EQ(screen.point_blocks.size(), 1u);
  EXPECT_EQ(screen.point_blocks[0], (Bytes{20, 0, 23, 0, 1, 0xB2, 0xB3, 0}));
  // Scan-mode record: more than 128 entries announced keeps 128.
  Bytes mode_body(8 + 4 * 200, 0x5A);
  mode_body[5] = 7;                                  // frame byte 9: the mode
  device::PutLe16(&mode_body[6], 4 * 200);           // frame byte 10: entries x 4
  Bytes mode = Packet(0x9A9A9A9A, mode_body);
  c.ProcessFrame(mode.data(), static_cast<int>(mode.size()));
  ASSERT_EQ(screen.mode_records.size(), 1u);
  EXPECT_EQ(device::Le32(screen.mode_records[0].data()), 7u);
  EXPECT_EQ(device::Le16(screen.mode_records[0].data() + 4), 128u);
  // Device points: records from frame byte 8, (length - 8) / 8 of them.
  Bytes points = Packet(0x82828282, Bytes(4 + 16, 0x33));
  c.ProcessFrame(points.data(), static_cast<int>(points.size()));
  ASSERT_EQ(screen.point_blocks.size(), 2u);
  EXPECT_EQ(screen.point_blocks[1].size(), 16u);
}

TEST_F(ScreenRuntimeTest, MeasurementFrameShadowsThenOneRelease) {
  TestScreen screen;
  screen.SetBulkOnly(true);
  const Bytes block = DescriptionBlock();
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  std::fill(screen.Lights().Saved().begin(), screen.Lights().Saved().end(), 200);
  BulkDataChannel& c = screen.Channel();
  Bytes shadowed = MeasurementFrame(200, {5, 6, 7});
  Bytes clear = MeasurementFrame(200);
  c.ProcessFrame(shadowed.data(), static_cast<int>(shadowed.size()));
  ASSERT_EQ(screen.value_words.size(), 1u);
  ASSERT_FALSE(screen.value_words[0].empty());
  const uint32_t word = screen.value_words[0][0];
  EXPECT_EQ(word & 0x3F, 0u);            // X axis 0
  EXPECT_EQ((word >> 8) & 0xFFF, 5u);    // first LED
  EXPECT_EQ((word >> 20) & 0xFFF, 8u);   // end LED
  c.ProcessFrame(clear.data(), static_cast<int>(clear.size()));
  c.ProcessFrame(clear.data(), static_cast<int>(clear.size()));
  ASSERT_EQ(screen.value_words.size(), 2u);
  EXPECT_EQ(screen.value_words[1], (std::vector<uint32_t>{0xFFFFFFFFu}));
}

// The frame turn: while a processing thread serves the ring and has nothing to do, the
// data thread decodes a measurement frame itself. An untouched frame then queues
// nothing and leaves the processing thread asleep; a frame with shadows leaves only
// its segment words (or the release) for that thread. The parser gets exactly the
// calls, in the same order, that a screen whose every frame goes through the ring gets.
TEST_F(ScreenRuntimeTest, DataThreadTakesTheLightStepAndLeavesOnlySegmentOutput) {
  struct Step {
    Bytes frame;
    bool leaves_output;  // segment words or the release wait for the processing thread
  };
  const std::vector<Step> steps = {
      {MeasurementFrame(200), false},
      {MeasurementFrame(200), false},
      {MeasurementFrame(200, {5, 6, 7}), true},
      {MeasurementFrame(200, {6, 7, 8, 12}), true},
      {MeasurementFrame(200), true},  // the release
      {MeasurementFrame(200), false},
      {MeasurementFrame(200, {3}), true},
  };
  TestScreen queued, turned;
  for (TestScreen* screen : {&queued, &turned}) {
    screen->SetBulkOnly(true);
    const Bytes block = DescriptionBlock();
    ASSERT_TRUE(screen->ApplyBulkDescription(block.data(), block.size()));
    std::fill(screen->Lights().Saved().begin(), screen->Lights().Saved().end(), 200);
    std::fill(screen->Lights().Current().begin(), screen->Lights().Current().end(), 200);
    screen->Channel().ClearMaxLightSkipCount();
  }
  turned.Channel().ServeRingForTesting(true);
  // The auto scaler's first run holds the first frames back.
  for (int i = 0; i < 128; ++i) {
    for (TestScreen* screen : {&queued, &turned}) {
      Bytes packet = MeasurementFrame(200);
      screen->Channel().DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
      screen->Channel().ProcessQueuedFramesForTesting();
    }
  }
  ASSERT_TRUE(queued.value_words.empty());
  ASSERT_TRUE(turned.value_words.empty());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    for (TestScreen* screen : {&queued, &turned}) {
      Bytes packet = steps[i].frame;
      screen->Channel().DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    EXPECT_EQ(queued.Channel().QueuedFrames(), 1);
    EXPECT_EQ(turned.Channel().QueuedFrames(), 0);
    // The light step made no slot call: the parser has seen nothing of this frame yet.
    const size_t seen = turned.value_words.size();
    queued.Channel().ProcessQueuedFramesForTesting();
    turned.Channel().ProcessQueuedFramesForTesting();
    EXPECT_EQ(turned.value_words.size(), seen + (steps[i].leaves_output ? 1 : 0));
    ASSERT_EQ(turned.value_words, queued.value_words);
  }
  EXPECT_EQ(queued.value_words.size(), 4u);
  EXPECT_EQ(queued.value_words[2], (std::vector<uint32_t>{0xFFFFFFFFu}));
}

// A ring frame's shadows go out as axis blocks with their count; the release after
// them is an empty frame (no block), never a word read as a block.
TEST_F(ScreenRuntimeTest, RingFrameReleaseIsAnEmptyFrame) {
  TestScreen screen;
  screen.SetBulkOnly(true);
  const Bytes block = DescriptionBlock(7);
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  ASSERT_EQ(screen.HardwareType(), 0x07);
  std::fill(screen.Lights().Saved().begin(), screen.Lights().Saved().end(), 200);
  BulkDataChannel& c = screen.Channel();
  Bytes shadowed = MeasurementFrame(200, {5, 6, 7});
  Bytes clear = MeasurementFrame(200);
  c.ProcessFrame(shadowed.data(), static_cast<int>(shadowed.size()));
  c.ProcessFrame(clear.data(), static_cast<int>(clear.size()));
  c.ProcessFrame(clear.data(), static_cast<int>(clear.size()));
  ASSERT_EQ(screen.value_counts.size(), 2u);
  EXPECT_GT(screen.value_counts[0], 0);
  EXPECT_EQ(screen.value_counts[1], 0);
}

// ---- The data thread on a scripted channel ----

TEST_F(ScreenRuntimeTest, BulkOnlyOpenAsksForDescriptionUntilItComes) {
  TestScreen screen;
  ASSERT_EQ(screen.Open(kBulkOnlyPath), 0);
  EXPECT_TRUE(screen.IsBulkOnly());
  EXPECT_EQ(screen.BulkPath(), kBulkOnlyPath);
  ASSERT_EQ(script_->OpenedPaths().size(), 1u);
  EXPECT_EQ(script_->OpenedPaths()[0], std::wstring(kBulkOnlyPath) + L"\\Ondrel");
  // No description within the polls: the property thread repeats the request.
  ASSERT_TRUE(script_->WaitForWrites(3, 5000));
  const Bytes request = {0x10, 0x02, 0x05, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& w : script_->Writes()) EXPECT_EQ(w, request);
  script_->PushPacket(DescriptionPacket());
  ASSERT_TRUE(screen.WaitFor([&] { return !screen.read_results.empty(); }));
  for (int i = 0; i < 2500 && screen.IsPropertyThreadRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(screen.IsPropertyThreadRunning());
  // The description is marked received before its values are applied: wait for them.
  EXPECT_TRUE(screen.WaitFor([&] { return screen.PropertiesValid() != 0; }));
  EXPECT_EQ(screen.FirmwareWord(), 0x2601);
  EXPECT_EQ(screen.Properties().x_led_count, kLx);
  screen.Close();
  EXPECT_FALSE(screen.ChannelRunning());
  EXPECT_TRUE(screen.BulkPath().empty());
  screen.Close();  // twice is harmless
}

TEST_F(ScreenRuntimeTest, ConfigurationSegmentTableAndTransform) {
  TestScreen screen;
  OpenWithDescription(screen);
  const size_t writes_before = script_->Writes().size();
  // A second description is read as 09 01 09 only; this one is answered.
  Bytes release = Packet(0x434F4E46, {0x09, 0x01, 0x09, 0x00});
  // Segment table: first 3, second 2; record i carries i in its first byte.
  Bytes table_body = {0, 1, 0, 0, 3, 0, 2, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    Bytes record(12, 0);
    record[0] = static_cast<uint8_t>(i);
    table_body.insert(table_body.end(), record.begin(), record.end());
  }
  Bytes table = Packet(0x28282828, table_body);
  Bytes transform_body(68, 0);
  const double one = 1.5;
  std::memcpy(&transform_body[4], &one, 8);
  Bytes transform = Packet(0x768798A9, transform_body);
  Feed({DescriptionPacket(), release, table, transform});

  EXPECT_EQ(screen.releases, 1);
  auto writes = script_->Writes();
  ASSERT_EQ(writes.size(), writes_before + 1);
  EXPECT_EQ(writes.back(), (Bytes{0x10, 0x09, 0x05, 0xFF, 0, 0, 0, 0, 0, 0, 0}));
  CUsbKVScreen::SegmentTable& segments = screen.Segments();
  EXPECT_EQ(segments.count, 5);
  const int slot_of_record[5] = {2, 1, 0, 4, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(segments.records[slot_of_record[i]][0], i) << i;
  ASSERT_EQ(screen.transform.size(), 8u);
  EXPECT_EQ(screen.transform[0], 1.5);
}

TEST_F(ScreenRuntimeTest, BadPacketsAreDroppedAndTheStreamGoesOn) {
  TestScreen screen;
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  screen.SetReportSinks({}, [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    lines.push_back(text);
  });
  OpenWithDescription(screen);
  Bytes too_long = MeasurementFrame(200);
  too_long.push_back(0);  // accepted: type 0x26 is not 0x03 to 0x08
  Bytes short_frame = MeasurementFrame(200);
  short_frame.resize(short_frame.size() - 1);
  Feed({Bytes{1, 2}, Packet(0x11223344, {1, 2}), short_frame, too_long,
        Packet(0x82828282, Bytes(12, 0x44))});
  ASSERT_TRUE(screen.WaitFor([&] { return !screen.point_blocks.empty(); }));
  std::lock_guard<std::mutex> lock(lines_mutex);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "invalid usb data length 1:6\n");
  EXPECT_EQ(lines[1], "invalid usb data length 2:" + std::to_string(short_frame.size()) + "\n");
}

TEST_F(ScreenRuntimeTest, UnplugEndsTheDataThreadCleanly) {
  TestScreen screen;
  OpenWithDescription(screen);
  script_->Unplug();
  ASSERT_TRUE(screen.WaitFor([&] {
    return !screen.read_results.empty() && screen.read_results.back() == 1167;
  }));
  for (int i = 0; i < 2500 && screen.Channel().IsDataThreadRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(screen.Channel().IsDataThreadRunning());
  EXPECT_FALSE(screen.ChannelRunning());
  screen.Close();
  // Replugged: the screen opens again.
  script_->SetPresent(true);
  EXPECT_EQ(screen.Open(kBulkOnlyPath), 0);
}

TEST_F(ScreenRuntimeTest, RawDataAndHistoryLogsHoldThePacketsAsRead) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine,
                                          "software\\ondrel", &key),
            platform::RegistryResult::kOk);
  key.WriteDword("log_raw_data_flag", 1);
  std::string expected_raw, expected_history;
  {
    TestScreen screen;
    OpenWithDescription(screen);
    const Bytes description = DescriptionPacket();
    expected_raw.assign(description.begin(), description.end());
    std::vector<Bytes> frames = {MeasurementFrame(200, {1}), MeasurementFrame(201),
                                 Packet(0x82828282, Bytes(8, 1))};
    Feed(frames);
    for (const Bytes& f : frames) expected_raw.append(f.begin(), f.end());
    for (int i = 0; i < 2; ++i) expected_history.append(frames[i].begin(), frames[i].end());
    screen.Close();
  }
  EXPECT_EQ(ReadFile("rawdata.log"), expected_raw);
  EXPECT_EQ(ReadFile("lastpackets.bin"), expected_history);
}

TEST_F(ScreenRuntimeTest, MaxLightHandshakeTriesUntilAnswered) {
  TestScreen screen;
  RecordingCommandSender sender;
  screen.SetCommandSender(&sender);
  screen.MaxLightStartEvent().Set();
  for (int i = 0; i < 2500 && screen.MaxLightRequestsWritten() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  screen.MaxLightAnswerEvent().Set();
  ASSERT_TRUE(screen.MaxLightDoneEvent().Wait(5000));
  const int after_answer = screen.MaxLightRequestsWritten();
  EXPECT_GE(after_answer, 2);
  // Unanswered: 30 tries, then it waits for the next start.
  screen.MaxLightStartEvent().Set();
  for (int i = 0; i < 5000 && screen.MaxLightRequestsWritten() < after_answer + 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(screen.MaxLightRequestsWritten(), after_answer + 30);
  EXPECT_FALSE(screen.MaxLightDoneEvent().IsSet());
  const Bytes request = {0x11, 0xBE, 5, 5, 5, 5, 5, 5, 5};
  ASSERT_FALSE(sender.sent.empty());
  EXPECT_EQ(Bytes(sender.sent[0].Bytes().begin(), sender.sent[0].Bytes().end()), request);
  screen.SetCommandSender(nullptr);
}

}  // namespace
}  // namespace device_screen_runtime_test

namespace device_screen_runtime_test {
namespace {

TEST_F(ScreenRuntimeTest, FirstThreeMaxLightAnswersAreIgnored) {
  TestScreen screen;
  std::vector<std::string> lines;
  screen.SetReportSinks({}, [&](const std::string& text) { lines.push_back(text); });
  screen.SetBulkOnly(true);
  Bytes block = DescriptionBlock();
  device::PutLe16(&block[436], 14);  // an early frame: the answer is the table itself
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  BulkDataChannel& c = screen.Channel();
  for (uint8_t level = 71; level <= 74; ++level) {
    Bytes answer = Packet(0xAABBCCDD, Bytes(kLx + kLy, level));
    c.DispatchPacketForTesting(answer.data(), static_cast<uint32_t>(answer.size()));
    EXPECT_EQ(c.MaxLightSkipCount(), std::max(0, 73 - level)) << int(level);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" getMaxLightComplete\n"), std::string::npos);
  EXPECT_EQ(screen.Lights().Current()[0], 74);
  EXPECT_EQ(screen.Lights().Current()[kLx + kLy - 1], 74);
  EXPECT_EQ(screen.Lights().Current()[kLx + kLy], 254);  // past the answer: as it was
  EXPECT_EQ(screen.Lights().Saved()[kLx + kLy - 1], 74);
}

TEST_F(ScreenRuntimeTest, IdlePacingHoldsFramesUntilReleased) {
  TestScreen screen;
  screen.SetBulkOnly(true);
  const Bytes block = DescriptionBlock();
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  BulkDataChannel& c = screen.Channel();
  c.SetIdleFrameInterval(1000000);  // frames wait for the release, not the interval
  screen.SetIdle(true);
  EXPECT_TRUE(c.IsIdle());
  Bytes points = Packet(0x82828282, Bytes(12, 1));
  std::atomic<bool> filed{false};
  std::thread data([&] {
    c.DispatchPacketForTesting(points.data(), static_cast<uint32_t>(points.size()));
    filed.store(true);
  });
  // Held: the frame is not filed while pacing waits. A frame that were not held would
  // be filed within microseconds; 300 ms of watching is ample.
  bool held = true;
  for (int i = 0; i < 150 && held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    held = !filed.load() && c.QueuedFrames() == 0;
  }
  EXPECT_TRUE(held);
  screen.SetIdle(false);  // releases the waiting frame at once
  data.join();
  EXPECT_TRUE(filed.load());
  EXPECT_EQ(c.QueuedFrames(), 1);
}

}  // namespace
}  // namespace device_screen_runtime_test

namespace device_screen_runtime_test {
namespace {

TEST_F(ScreenRuntimeTest, AxisCountsFollowTheFrameWithinBounds) {
  TestScreen screen;
  screen.SetBulkOnly(true);
  const Bytes block = DescriptionBlock();
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  struct Row {
    uint8_t x, y;
    uint16_t want_x, want_y;
  } rows[] = {{0, 3, 1, 1}, {40, 30, 1, 1}, {2, 1, 2, 1}, {1, 1, 1, 1}};
  for (const Row& row : rows) {
    Bytes frame = Packet(0x46415354, Bytes(200, 0));
    frame[4] = row.x;
    frame[5] = row.y;
    screen.Channel().DispatchPacketForTesting(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(screen.Properties().x_axis_count, row.want_x) << int(row.x) << "," << int(row.y);
    EXPECT_EQ(screen.Properties().y_axis_count, row.want_y) << int(row.x) << "," << int(row.y);
  }
}

}  // namespace
}  // namespace device_screen_runtime_test
