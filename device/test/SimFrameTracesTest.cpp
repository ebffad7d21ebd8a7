// Stored device data and the USB data log end to end: a screen opened on the
// simulated HID frame (model B) downloads the frame's stored block through the
// device layer, and the hardware-data log taken while the frame streams decodes,
// with gzip and Python, to the point packets the frame sent over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/screen/UsbKVScreen.h"
#include "device/test/ScriptedScreenSupport.h"
#include "foundation/test/OutsideTool.h"
#include "platform/DeviceBackends.h"
#include "platform/Text.h"
#include "platform/simframe/SimBackends.h"

namespace device_sim_frame_traces_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Records every bulk packet the frame delivers, as it came off the wire.
class WireTap {
 public:
  void Add(const uint8_t* data, size_t n) {
    std::lock_guard lock(mutex_);
    packets_.emplace_back(data, data + n);
  }
  std::vector<Bytes> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> packets_;
};

class TappedChannel : public platform::BulkChannel {
 public:
  TappedChannel(std::shared_ptr<platform::BulkChannel> inner, std::shared_ptr<WireTap> tap)
      : inner_(std::move(inner)), tap_(std::move(tap)) {}
  int Open(const std::wstring& path) override { return inner_->Open(path); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  int Read(std::span<uint8_t> buffer, size_t* transferred) override {
    const int result = inner_->Read(buffer, transferred);
    if (result == 0 && transferred != nullptr) tap_->Add(buffer.data(), *transferred);
    return result;
  }
  int Write(std::span<const uint8_t> data, size_t* written) override {
    return inner_->Write(data, written);
  }
  int ResetPipe() override { return inner_->ResetPipe(); }
  int GetSerial(std::wstring* serial) override { return inner_->GetSerial(serial); }
  int GetDriverVariant(uint32_t* variant) override { return inner_->GetDriverVariant(variant); }
  void CancelAll() override { inner_->CancelAll(); }

 private:
  std::shared_ptr<platform::BulkChannel> inner_;
  std::shared_ptr<WireTap> tap_;
};

platform::DeviceBackendSet TappedBackends(std::shared_ptr<simframe::SimFrame> frame,
                                          std::shared_ptr<WireTap> tap) {
  platform::DeviceBackendSet set = simframe::MakeSimBackends(std::move(frame));
  auto bulk = set.bulk;
  set.bulk = [bulk, tap](const std::wstring& path,
                         uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
    auto inner = bulk(path, error);
    if (!inner) return nullptr;
    return std::make_shared<TappedChannel>(inner, tap);
  };
  return set;
}

// Keeps the stored data answers the frame sent and the block the device applied.
class TraceScreen : public CUsbKVScreen {
 public:
  void OnInputReport(const uint8_t* report, int length) override {
    if (length >= 4 && report[0] == 0x02 && report[1] == 0x00 && report[2] == 0x01) {
      std::lock_guard lock(mutex_);
      chunks_.push_back(report[3]);
    }
    CUsbKVScreen::OnInputReport(report, length);
  }
  void OnDeviceRecord(const uint8_t* data, int value) override {
    std::lock_guard lock(mutex_);
    applied_.assign(data, data + std::max(value, 0));
  }
  // Starts the USB data log to `path` when the description is applied, before the
  // frame's first point packet (which waits for that), so that a stepped frame, which
  // plays as fast as it is read, cannot run ahead of the log.
  void LogFromDescription(const std::string& path) { log_path_ = path; }
  void OnHardwareProperties(const DeviceProperties& properties) override {
    CUsbKVScreen::OnHardwareProperties(properties);
    if (!log_path_.empty() && !log_started_.exchange(true)) {
      log_ok_ = StartUsbDataLog(platform::Utf8ToWide(log_path_));
    }
  }
  bool LogStarted() const { return log_started_.load() && log_ok_.load(); }
  std::vector<int> Chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  Bytes Applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> chunks_;
  Bytes applied_;
  std::string log_path_;
  std::atomic<bool> log_started_{false};
  std::atomic<bool> log_ok_{false};
};

class SimFrameTracesTest : public ::testing::Test {
 protected:
  // `loop`: the scene plays again and again, so the frame stays however long the
  // test's exchanges take (a scene that ends leaves, as an unplugged frame).
  std::shared_ptr<simframe::SimFrame> ModelBFrame(const std::string& scene_name, bool loop = false) {
    simframe::Scene scene;
    EXPECT_TRUE(simframe::LoadScene(scene_name, &scene, nullptr));
    scene.model = simframe::Model::kHid;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    options.loop = loop;
    return std::make_shared<simframe::SimFrame>(std::move(scene), options);
  }
  screen_test::ScopedTestHome home_{"simtraces"};
  platform::FakeClock clock_;
};

// The block of L = 100 comes in chunks of 4 (the length word), 60 and 40, and the
// device applies exactly the frame's bytes; no backup file is written by a download.
// The download's exchanges wait in real time while the bulk reader makes a stepped
// frame at every read: a drag that ended meanwhile (a starved machine) would take the
// frame away mid-download, so it loops.
TEST_F(SimFrameTracesTest, ModelBDescriptionDownloadsTheStoredBlock) {
  auto frame = ModelBFrame("drag", true);
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  auto owned_screen = std::make_unique<TraceScreen>();  // on the heap: new to ThreadSanitizer
  TraceScreen& screen = *owned_screen;
  ASSERT_EQ(screen.Open(frame->Identity().hid_command), 0);
  screen.ReadProperties();
  EXPECT_TRUE(screen_test::Eventually([&] { return screen.GetDeviceDataState() == 2; }));
  EXPECT_TRUE(screen_test::Eventually([&] { return !screen.Applied().empty(); }));
  screen.Close();
  EXPECT_EQ(screen.Chunks(), (std::vector<int>{4, 60, 40}));
  const Bytes block = frame->StoredBlock();
  ASSERT_EQ(block.size(), 104u);
  EXPECT_EQ(screen.Applied(), block);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Reserved" / "KSIMH0000001.ufd"));
}

// Prints the header's hex, then one line per kind 6 record: its data in hex.
constexpr const char* kPointRecordReader = R"(
import gzip, struct, sys
d = gzip.open(sys.argv[1]).read()
print(d[:75].hex())
p = 75
while p < len(d):
    t, k, n = struct.unpack_from('<III', d, p)
    p += 12
    assert p + n <= len(d), 'record runs past the stream'
    if k == 6:
        print(d[p:p + n].hex())
    p += n
)";

std::string Hex(const Bytes& b) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += k[c >> 4];
    s += k[c & 15];
  }
  return s;
}

// The hardware-data log taken while the drag plays: every kind 6 record is the body
// of a point packet the frame sent; those that carry points are, in order, every
// such packet sent from the log's start on (tail-only packets after the second in a
// row are not logged).
TEST_F(SimFrameTracesTest, ModelBHardwareDataLogDecodesToThePacketsSent) {
  auto frame = ModelBFrame("drag");
  auto tap = std::make_shared<WireTap>();
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(TappedBackends(frame, tap));
  auto owned_screen = std::make_unique<TraceScreen>();  // on the heap: new to ThreadSanitizer
  TraceScreen& screen = *owned_screen;
  const std::string path = (home_.path() / "hw.data.gz").string();
  screen.LogFromDescription(path);
  ASSERT_EQ(screen.Open(frame->Identity().hid_command), 0);
  screen.ReadProperties();
  ASSERT_TRUE(screen_test::Eventually([&] { return screen.PropertiesValid(); }));
  ASSERT_TRUE(screen_test::Eventually([&] { return screen.LogStarted(); }));
  ASSERT_TRUE(frame->WaitFinished(60000));
  screen.Close();  // joins the threads that write the log
  screen.StopUsbDataLog();

  const auto gzip = testtools::RunTool({"/usr/bin/gzip", "-t", path});
  ASSERT_EQ(0, gzip.status) << gzip.output;
  const auto read = testtools::RunPython(kPointRecordReader, {path});
  ASSERT_EQ(0, read.status) << read.output;
  std::istringstream lines(read.output);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header.substr(0, 18), "fcff" "2022" "0700" "0003" "00");
  std::vector<std::string> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(line);

  // The point packets as sent (kind 50 42 59 42, 4 zero bytes, then the body).
  std::vector<std::string> sent;
  for (const Bytes& packet : tap->Packets()) {
    if (packet.size() >= 8 && packet[0] == 0x42 && packet[1] == 0x59 && packet[2] == 0x42 &&
        packet[3] == 0x50) {
      sent.push_back(Hex(Bytes(packet.begin() + 8, packet.end())));
    }
  }
  // Packets that carry points (a count byte, then 16-byte records and the tail).
  const auto carries = [](const std::string& h) {
    return h.size() >= 40 && h.compare(0, 2, "00") != 0;
  };
  std::vector<std::string> sent_points, logged_points;
  std::copy_if(sent.begin(), sent.end(), std::back_inserter(sent_points), carries);
  std::copy_if(logged.begin(), logged.end(), std::back_inserter(logged_points), carries);
  ASSERT_GT(logged_points.size(), 50u);
  // Every touching packet from the log's start on is logged, in the order sent.
  const auto at = std::search(sent_points.begin(), sent_points.end(), logged_points.begin(),
                              logged_points.end());
  ASSERT_NE(at, sent_points.end()) << "the log's point records are not the packets sent";
  EXPECT_EQ(static_cast<size_t>(sent_points.end() - at), logged_points.size());
  // The empty packets logged were sent too, and at most two in a row are logged.
  int empty_run = 0;
  for (const std::string& h : logged) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), h), sent.end()) << h;
    empty_run = carries(h) ? 0 : empty_run + 1;
    EXPECT_LE(empty_run, 2);
  }
}

}  // namespace
}  // namespace device_sim_frame_traces_test
