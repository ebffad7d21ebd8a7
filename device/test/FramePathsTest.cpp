// Frame data paths of the screen that only some frames take: scan frames and the
// screen's own auto scaler, raw-axis reports, wrapped frames, the averaging work copy,
// the reset pulse of frames whose maximum-light answer is overdue, and the data
// thread's reopen of a device file that has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/base/RuntimeTimings.h"
#include "device/protocol/DeviceCommands.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/BulkDescriptionBlock.h"
#include "device/test/FakeDeviceSet.h"
#include "device/test/ScriptedScreenSupport.h"
#include "platform/BulkChannelScripted.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"

namespace device_frame_paths_test {
namespace {

using Bytes = std::vector<uint8_t>;
using screen_test::Eventually;

constexpr wchar_t kBulkOnlyPath[] = L"usb#vid_7a3c&pid_0011#5-1#bulk";

// A screen that records what reaches the slots these paths end in. OnBulkFrame can be
// held, which keeps one frame on the processing thread and lets the ring fill.
class PathScreen : public CUsbKVScreen {
 public:
  ~PathScreen() override {
    Hold(false);
    Close();
  }

  void OnScanFrameData(const uint8_t* data, int length) override {
    Note([&] { scan_data.emplace_back(data, data + length); });
  }
  void RecordRawData(const uint8_t* frame, int length) override {
    Note([&] { raw.emplace_back(frame, frame + length); });
  }
  void OnLightLevels(const uint8_t* levels, int length) override {
    Note([&] { light_levels.emplace_back(levels, levels + length); });
  }
  void OnValueWords(const uint32_t* words, int byte_count) override {
    Note([&] { value_words.emplace_back(words, words + byte_count / 4); });
  }
  void OnExtraData(const uint8_t* data, int count) override {
    Note([&] { extra.emplace_back(data, data + count); });
  }
  int ProcessPointBlock(const uint8_t* records, int count) override {
    Note([&] { point_blocks.emplace_back(records, records + 8 * count); });
    return 0;
  }
  void OnBulkFrame(const uint8_t* frame, int length) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      holding_frame = hold;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      holding_frame = false;
    }
    CUsbKVScreen::OnBulkFrame(frame, length);
  }

  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    hold = on;
    changed.notify_all();
  }
  // Waits (real time, at most 5 s) until `done` holds under the record lock.
  template <typename F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), done);
  }
  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool holding_frame = false;
  std::vector<Bytes> scan_data, raw, light_levels, extra, point_blocks;
  std::vector<std::vector<uint32_t>> value_words;

 private:
  template <typename F>
  void Note(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
    changed.notify_all();
  }
};

// Records the commands a screen sends from any of its threads.
class LockedCommandSender : public device::ICommandSender {
 public:
  bool IsHidOpen() const override { return true; }
  bool IsBulkOpen() const override { return true; }
  int Deliver(const UsbCommandReport& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(command);
    return 0;
  }
  int Count(const UsbCommandReport& command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const UsbCommandReport& c : sent_) {
      n += std::ranges::equal(c.Bytes(), command.Bytes()) ? 1 : 0;
    }
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<UsbCommandReport> sent_;
};

// A 540-byte bulk description: hardware type `type_digits` (the two decimal digits
// that become the type's BCD byte: 33 gives 0x33), build 0100, LED and axis counts.
Bytes DescriptionBlock(int type_digits, int lx, int ly, int x_axes, int y_axes) {
  Bytes b = descriptiontest::BulkDescriptionBlock(lx, ly, x_axes, y_axes, type_digits, 100);
  b[401] = 1;
  std::memcpy(&b[440], "PATHS0000001", 12);
  return b;
}

Bytes Packet(uint32_t kind, const Bytes& body = {}) {
  Bytes p(4);
  device::PutLe32(p.data(), kind);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

Bytes DescriptionPacket(int type_digits, int lx, int ly) {
  Bytes p = Packet(0x434F4E46, {0x02, 0x01, 0x01, 0x00});
  const Bytes block = DescriptionBlock(type_digits, lx, ly, 1, 1);
  p.insert(p.end(), block.begin(), block.end());
  return p;
}

// A bulk-only screen that has taken its description.
void Describe(CUsbKVScreen& s, int type_digits, int lx, int ly, int x_axes, int y_axes) {
  s.SetBulkOnly(true);
  const Bytes block = DescriptionBlock(type_digits, lx, ly, x_axes, y_axes);
  ASSERT_TRUE(s.ApplyBulkDescription(block.data(), block.size()));
  ASSERT_TRUE(s.PropertiesValid());
}

void Dispatch(CUsbKVScreen& s, Bytes packet) {
  s.Channel().DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
}

// A 0x11223344 measurement frame of a frame with one axis a side: the reference block
// at `ambient`, every beam at `beam`.
Bytes MeasurementFrame(int lx, int ly, uint8_t ambient, uint8_t beam) {
  const size_t header = static_cast<size_t>(lx + ly) + 12;
  Bytes f(header + static_cast<size_t>(lx + ly), beam);
  device::PutLe32(f.data(), 0x11223344);
  device::PutLe16(&f[4], 0);
  std::fill(f.begin() + 6, f.begin() + 6 + lx + ly, ambient);
  std::fill(f.begin() + 6 + lx + ly, f.begin() + static_cast<long>(header), 0);
  return f;
}

class FramePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(
        screen_test::ScriptedBulkBackends(script_));
  }
  void TearDown() override { backends_.reset(); }

  // Opens `s` on the bulk-only path and feeds it a description of type `type_digits`.
  void OpenWithDescription(PathScreen& s, int type_digits) {
    ASSERT_EQ(s.Open(kBulkOnlyPath), 0);
    script_->PushPacket(DescriptionPacket(type_digits, 16, 12));
    ASSERT_TRUE(Eventually([&] { return s.PropertiesValid(); }));
  }

  device::ScopedRuntimeTimings timings_{{20, 20, 20, 40}};
  screen_test::ScopedTestHome home_{"framepaths"};
  std::shared_ptr<platform::BulkScript> script_ = std::make_shared<platform::BulkScript>();
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
};

// ---- Scan frames ----

Bytes ScanPacket(int x_from, int x_to, int y_from, int y_to, const Bytes& levels) {
  Bytes body(8);
  device::PutLe16(&body[0], static_cast<uint16_t>(x_from));
  device::PutLe16(&body[2], static_cast<uint16_t>(x_to));
  device::PutLe16(&body[4], static_cast<uint16_t>(y_from));
  device::PutLe16(&body[6], static_cast<uint16_t>(y_to));
  body.insert(body.end(), levels.begin(), levels.end());
  return Packet(0x778899AA, body);
}

// A type 0x33 frame (two-stage scaling) of 4 x 3 LEDs with two axes a side. Its level
// line is spread into a frame whose header is H = 4 + 3 + 12 = 19 bytes: X LED i at
// 19 + 2i + 1, Y LED i at 19 + 4 x 2 + 2i + 1; every other byte stays 0. The scaler
// reads the 14 samples after the header, so it sees 0 X0 0 X1 0 X2 0 X3 0 Y0 0 Y1 0 Y2.
// Its first (quick) run ends with the 16th complete line: nothing goes to the parser
// before it, and from then on every line does, as the 14 samples; the quick run raised
// each table entry below its average to the average.
TEST_F(FramePathsTest, ScanFramesFeedTheScreensAutoScalerThenTheParser) {
  PathScreen s;
  Describe(s, 33, 4, 3, 2, 2);
  ASSERT_EQ(s.HardwareType(), 0x33);
  ASSERT_TRUE(s.IsFirmwareLevel1());  // two-stage: a quick run of 16 lines comes first
  const Bytes x_line = {100, 110, 120, 130}, y_line = {140, 150, 160};
  const Bytes x_part = ScanPacket(0, 4, 0, 0, x_line);
  const Bytes y_part = ScanPacket(0, 0, 0, 3, y_line);  // completes the line
  for (int line = 0; line < 15; ++line) {
    Dispatch(s, x_part);
    Dispatch(s, y_part);
  }
  Dispatch(s, x_part);
  EXPECT_TRUE(s.scan_data.empty());
  Dispatch(s, y_part);
  const Bytes spread = {0, 100, 0, 110, 0, 120, 0, 130, 0, 140, 0, 150, 0, 160};
  ASSERT_EQ(s.scan_data.size(), 1u);
  EXPECT_EQ(s.scan_data[0], spread);
  const std::vector<uint8_t>& table = s.Lights().AutoScaleResult();
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 14), spread);

  // Ranges beyond the LEDs or beyond the data are dropped; the line stays as it was.
  Dispatch(s, ScanPacket(0, 5, 0, 0, Bytes(5, 1)));
  Dispatch(s, ScanPacket(3, 1, 0, 0, {}));
  Dispatch(s, ScanPacket(0, 4, 0, 3, Bytes(6, 1)));
  EXPECT_EQ(s.scan_data.size(), 1u);
  Dispatch(s, ScanPacket(1, 2, 0, 3, {111, 141, 151, 161}));
  ASSERT_EQ(s.scan_data.size(), 2u);
  EXPECT_EQ(s.scan_data[1], (Bytes{0, 100, 0, 111, 0, 120, 0, 130, 0, 141, 0, 151, 0, 161}));
}

// ---- Raw-axis reports ----

Bytes RawAxisReport(uint8_t which, int p, uint8_t first, uint8_t second) {
  Bytes r(64, 0);
  r[0] = 0x06;
  r[1] = which;
  device::PutLe16(&r[2], static_cast<uint16_t>(p));
  for (int k = 0; k < 20; ++k) {
    r[5 + 3 * k] = static_cast<uint8_t>(first + k);
    r[6 + 3 * k] = static_cast<uint8_t>(second + k);
    if (7 + 3 * k < 64) r[7 + 3 * k] = 0xEE;  // not used (the 20th has none)
  }
  return r;
}

// 16 x 12 LEDs, one axis a side: L = 28 LEDs and T = 2 x 16 + 2 x 12 = 56 bytes. Triple
// k of a report at p puts its second byte at p + k (while below L) and its first at
// L + p + k; the triple whose L + p + k reaches T ends the buffer. So the report at 0
// fills 0..19 and 28..47, the one at 20 fills 20..27 and 48..55 with its first eight
// triples, and its ninth (28 + 28 = 56) hands the 56 bytes on.
TEST(RawAxisReports, TwoReportsFillTheBufferAndHandItOn) {
  screen_test::ScopedTestHome home("rawaxis");
  FakeDeviceSet devices;
  auto frame = devices.AddFrame(0x0200, L"01.20.00", L"SN0001");
  PathScreen s;
  ASSERT_EQ(s.Open(frame->Info().path), 0);
  ASSERT_EQ(s.FirmwareWord(), 0x0120);
  DeviceProperties& p = s.MutableProperties();
  p.x_led_count = p.x_resolution = 16;
  p.y_led_count = p.y_resolution = 12;
  p.x_axis_count = p.y_axis_count = 1;

  frame->ClearWritten();
  ASSERT_TRUE(s.StartRawAxisData());
  const auto written = frame->Written();
  ASSERT_EQ(written.size(), 1u);
  ASSERT_GE(written[0].size(), 6u);
  EXPECT_EQ(Bytes(written[0].begin(), written[0].begin() + 6),
            (Bytes{0x11, 0xCB, 0x00, 0xAA, 0xAA, 0x02}));

  frame->PushInputReport(RawAxisReport(0x01, 0, 0x10, 0x40));
  frame->PushInputReport(RawAxisReport(0x02, 20, 0x30, 0x60));
  ASSERT_TRUE(s.WaitFor([&] { return !s.raw.empty(); }));
  Bytes want(56);
  for (int k = 0; k < 20; ++k) want[k] = static_cast<uint8_t>(0x40 + k);
  for (int k = 0; k < 8; ++k) want[20 + k] = static_cast<uint8_t>(0x60 + k);
  for (int k = 0; k < 20; ++k) want[28 + k] = static_cast<uint8_t>(0x10 + k);
  for (int k = 0; k < 8; ++k) want[48 + k] = static_cast<uint8_t>(0x30 + k);
  s.Read([&] {
    ASSERT_EQ(s.raw.size(), 1u);
    EXPECT_EQ(s.raw[0], want);
  });
  s.Close();
}

// ---- Wrapped frames ----

// A wrapped packet carries a ring frame as it is: for types 0x12 and 0x17 a word count,
// two spare bytes and the value words; for type 0x16 a byte count, two spare bytes and
// the extra data.
TEST_F(FramePathsTest, WrappedFramesReachTheSlotOfTheirHardwareType) {
  const uint32_t kWrapped = 0x425A0001;
  {
    PathScreen s;
    OpenWithDescription(s, 17);
    ASSERT_EQ(s.HardwareType(), 0x17);
    Bytes words = {2, 0, 0, 0};
    for (uint32_t w : {0x00A01401u, 0x00503C02u}) {
      words.resize(words.size() + 4);
      device::PutLe32(&words[words.size() - 4], w);
    }
    Bytes last = {1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
    script_->PushPacket(Packet(kWrapped, words));
    script_->PushPacket(Packet(kWrapped, {0, 0, 0, 0}));  // release after words
    script_->PushPacket(Packet(kWrapped, {0, 0, 0, 0}));  // nothing to release
    script_->PushPacket(Packet(kWrapped, last));
    ASSERT_TRUE(s.WaitFor([&] { return s.value_words.size() >= 3; }));
    s.Read([&] {
      ASSERT_EQ(s.value_words.size(), 3u);
      EXPECT_EQ(s.value_words[0], (std::vector<uint32_t>{0x00A01401u, 0x00503C02u}));
      EXPECT_EQ(s.value_words[1], (std::vector<uint32_t>{0xFFFFFFFFu}));
      EXPECT_EQ(s.value_words[2], (std::vector<uint32_t>{0x11223344u}));
    });
    s.Close();
  }
  {
    PathScreen s;
    OpenWithDescription(s, 16);
    ASSERT_EQ(s.HardwareType(), 0x16);
    script_->PushPacket(Packet(kWrapped, {3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));
    ASSERT_TRUE(s.WaitFor([&] { return !s.extra.empty(); }));
    s.Read([&] { EXPECT_EQ(s.extra[0], (Bytes{0xAA, 0xBB, 0xCC})); });
    s.Close();
  }
}

// ---- The averaging work copy ----

// A type 0x26 frame of 16 x 12 LEDs, one axis a side, runs the channel's auto scaler
// (one-stage: its first result comes with the 128th frame, the average of 128 frames,
// cut to a whole number). The first frame applies the scaler's table: every entry
// becomes the light error threshold, 8. Frames 1 to 127 have ambient 50 and beams 200,
// so their corrected beams read 150; frame 128 has ambient 90.
//   With the averaging flag the scaler works on a work copy corrected by the frame's
//   own ambient (200 - 90 = 110) and its target is the current table; the frame itself
//   is corrected by the averaged ambient (127 x 50 + 90) / 128 = 50 and goes on with
//   beams of 150. The scaler's average: (127 x 150 + 110) / 128 = 149.
//   Without it the scaler works on the frame itself (beams 110 behind ambient 90) and
//   its target is the saved table; its average is again 149.
// Frames before the first result go no further.
TEST_F(FramePathsTest, AveragingFeedsTheScalerAWorkCopyAndTheCurrentTable) {
  for (const bool averaging : {true, false}) {
    SCOPED_TRACE(averaging ? "averaging" : "not averaging");
    PathScreen s;
    Describe(s, 26, 16, 12, 1, 1);
    s.SetAveragingFlag(averaging);
    const Bytes frame = MeasurementFrame(16, 12, 50, 200);
    for (int i = 1; i < 128; ++i) Dispatch(s, frame);
    EXPECT_TRUE(s.raw.empty());
    EXPECT_TRUE(s.light_levels.empty());
    EXPECT_EQ(s.Channel().QueuedFrames(), 0);
    Dispatch(s, MeasurementFrame(16, 12, 90, 200));
    ASSERT_EQ(s.raw.size(), 1u);
    const Bytes passed_on =
        averaging ? MeasurementFrame(16, 12, 50, 150) : MeasurementFrame(16, 12, 90, 110);
    EXPECT_EQ(s.raw[0], passed_on);
    EXPECT_EQ(s.Channel().QueuedFrames(), 1);
    ASSERT_EQ(s.light_levels.size(), 1u);
    EXPECT_EQ(s.light_levels[0].size(), 0x20000u);
    const std::vector<uint8_t>& target = averaging ? s.Lights().Current() : s.Lights().Saved();
    const std::vector<uint8_t>& other = averaging ? s.Lights().Saved() : s.Lights().Current();
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 28), Bytes(28, 149));
    EXPECT_EQ(Bytes(s.light_levels[0].begin(), s.light_levels[0].begin() + 28), Bytes(28, 149));
    EXPECT_EQ(other[0], 8);
    EXPECT_EQ(other[27], 8);
  }
}

// ---- The reset pulse while a maximum-light answer is awaited ----

// A type 0x10 frame waits for three maximum-light answers before its frames go on. Meanwhile
// every frame is recorded and, at most once per more than 1000 ms, the frame gets the
// reset pulse 10 01 01 / 10 01 00 and a pipe reset, which makes the next 10 frames be
// skipped; the report line says so.
TEST_F(FramePathsTest, OverdueMaximumLightAnswerResetsTheFrameOncePerSecond) {
  platform::FakeClock clock(50000);
  platform::ScopedClockOverride clock_override(clock);
  LockedCommandSender sender;
  std::vector<std::string> lines;
  PathScreen s;
  s.SetCommandSender(&sender);
  s.SetReportSinks({}, [&](const std::string& text) { lines.push_back(text); });
  Describe(s, 10, 16, 12, 1, 1);
  ASSERT_EQ(s.HardwareType(), 0x10);
  ASSERT_EQ(s.Channel().MaxLightSkipCount(), 3);
  const Bytes frame = MeasurementFrame(16, 12, 0, 200);
  const UsbCommandReport on = device::MakeCommand10(true), off = device::MakeCommand10(false);
  Bytes want_on(16, 0), want_off(16, 0);  // 16 bytes each
  want_on[0] = want_off[0] = 0x10;
  want_on[1] = want_off[1] = 0x01;
  want_on[2] = 0x01;
  EXPECT_EQ(Bytes(on.Bytes().begin(), on.Bytes().end()), want_on);
  EXPECT_EQ(Bytes(off.Bytes().begin(), off.Bytes().end()), want_off);

  Dispatch(s, frame);  // 50 s since the clock's start: reset
  EXPECT_EQ(sender.Count(on), 1);
  EXPECT_EQ(sender.Count(off), 1);
  EXPECT_EQ(s.FrameSkipCount(), 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" reset HBY here\n"), std::string::npos);
  for (int i = 0; i < 10; ++i) Dispatch(s, frame);  // skipped
  EXPECT_EQ(s.FrameSkipCount(), 0);
  EXPECT_EQ(s.raw.size(), 1u);
  clock.Advance(1000);
  Dispatch(s, frame);  // exactly 1000 ms: recorded, no reset
  EXPECT_EQ(s.raw.size(), 2u);
  EXPECT_EQ(sender.Count(on), 1);
  clock.Advance(1);
  Dispatch(s, frame);
  EXPECT_EQ(s.raw.size(), 3u);
  EXPECT_EQ(sender.Count(on), 2);
  EXPECT_EQ(sender.Count(off), 2);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(s.Channel().QueuedFrames(), 0);  // nothing is filed while the answer is awaited
  s.SetCommandSender(nullptr);
}

// ---- The data thread's reopen ----

// The screen is opened again while its channel runs and its device file has gone for a
// moment: the open fails and closes the old file. The data thread, waiting for room in
// the ring, finds no device, opens it again on its 3rd of 10 tries, writes 11 BC 01 and
// reads on.
TEST_F(FramePathsTest, DataThreadReopensTheDeviceOnItsThirdTry) {
  LockedCommandSender sender;
  const std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<bool> refuse_test_thread{false};
  std::atomic<int> data_thread_opens{0};
  PathScreen s;
  s.SetCommandSender(&sender);
  s.Channel().SetOpenerForTesting(
      [&](const std::wstring& name, uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
        const bool on_test_thread = std::this_thread::get_id() == test_thread;
        if (on_test_thread && refuse_test_thread.load()) {
          if (error) *error = platform::kBulkErrorFileNotFound;
          return nullptr;
        }
        auto channel = platform::BulkFactory()(name, error);
        // Counted once the device saw the try, so the test may read its count then.
        if (!on_test_thread) data_thread_opens.fetch_add(1);
        return channel;
      });
  OpenWithDescription(s, 26);
  ASSERT_EQ(script_->OpenCount(), 1);

  // One frame held on the processing thread and four waiting fill the ring (6 slots,
  // reads only while more than 2 are free).
  s.Hold(true);
  for (uint8_t i = 1; i <= 5; ++i) script_->PushPacket(Packet(0x82828282, Bytes(12, i)));
  ASSERT_TRUE(s.WaitFor([&] { return s.holding_frame; }));
  ASSERT_TRUE(Eventually([&] { return s.Channel().QueuedFrames() == 4; }));

  refuse_test_thread.store(true);
  script_->FailNextOpens(2);
  EXPECT_EQ(sender.Count(device::MakeCommandBC()), 0);
  EXPECT_EQ(s.Open(kBulkOnlyPath), -1);
  ASSERT_TRUE(Eventually([&] { return data_thread_opens.load() == 3; }));
  EXPECT_EQ(script_->OpenCount(), 4);  // the first open, two failed tries and the reopen
  EXPECT_TRUE(s.Channel().IsDataThreadRunning());
  ASSERT_TRUE(Eventually([&] { return sender.Count(device::MakeCommandBC()) == 1; }));
  const UsbCommandReport bc = device::MakeCommandBC();
  EXPECT_EQ(Bytes(bc.Bytes().begin(), bc.Bytes().end()),
            (Bytes{0x11, 0xBC, 0x01, 0, 0, 0, 0, 0, 0}));  // 9 bytes

  // The frames already read go on; the reopened device is read again (the second open
  // cleared the properties, so the description comes once more first).
  s.Hold(false);
  ASSERT_TRUE(s.WaitFor([&] { return s.point_blocks.size() == 5; }));
  script_->PushPacket(DescriptionPacket(26, 16, 12));
  ASSERT_TRUE(Eventually([&] { return s.PropertiesValid(); }));
  script_->PushPacket(Packet(0x82828282, Bytes(12, 6)));
  ASSERT_TRUE(s.WaitFor([&] { return s.point_blocks.size() == 6; }));
  s.Read([&] {
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s.point_blocks[i][0], i + 1) << i;
  });
  s.SetCommandSender(nullptr);
}

}  // namespace
}  // namespace device_frame_paths_test
