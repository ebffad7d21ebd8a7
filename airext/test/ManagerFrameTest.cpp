// The extension's device manager on frames in the same process: the simulated frame
// played in real time (a replug and its connection ordinal; the HID frame's axis
// requests as the frame receives them).
#include <gtest/gtest.h>

#include <cctype>
#include <cwchar>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "airext/UsbDeviceManager.h"
#include "airext/test/AirExtRig.h"
#include "device/hid/DeviceEnumeration.h"
#include "medic/NativeTouchFacts.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/Alert.h"
#include "platform/DeviceBackends.h"
#include "platform/HidDevice.h"
#include "platform/HidEnumerator.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace airext_manager_frame_test {

using airext_test::EventRecorder;
using JY_ANE::UsbDeviceManager;

// Every report written to any HID interface, recorded before it reaches the frame, and
// the paths whose strings were read.
class WriteLog {
 public:
  void AddStringRead(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    string_reads_.push_back(path);
  }
  // How often strings were read from a path containing `piece`.
  int StringReads(const std::wstring& piece) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::wstring& path : string_reads_) n += path.find(piece) != std::wstring::npos;
    return n;
  }
  void Add(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(data, data + size);
  }
  std::vector<std::vector<uint8_t>> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> reports_;
  std::vector<std::wstring> string_reads_;
};

class RecordingHidDevice : public platform::HidDevice {
 public:
  RecordingHidDevice(std::unique_ptr<platform::HidDevice> inner, std::shared_ptr<WriteLog> log,
                     std::wstring path)
      : inner_(std::move(inner)), log_(std::move(log)), path_(std::move(path)) {}
  int Read(uint8_t* buffer, size_t size, uint32_t* error) override { return inner_->Read(buffer, size, error); }
  void CancelRead() override { inner_->CancelRead(); }
  uint32_t Write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
    log_->Add(data, size);
    return inner_->Write(data, size, timeout_ms);
  }
  uint32_t SetFeature(const uint8_t* data, size_t size) override { return inner_->SetFeature(data, size); }
  bool GetAttributes(platform::HidAttributes* attributes) override { return inner_->GetAttributes(attributes); }
  bool GetCaps(platform::HidCaps* caps) override { return inner_->GetCaps(caps); }
  bool GetIndexedString(uint32_t index, std::wstring* text) override {
    log_->AddStringRead(path_);
    return inner_->GetIndexedString(index, text);
  }

 private:
  std::unique_ptr<platform::HidDevice> inner_;
  std::shared_ptr<WriteLog> log_;
  const std::wstring path_;
};

// The frame's HID side, its writes recorded. With `shown_product` the frame's HID
// interfaces are listed (and opened) as if they carried that product id; the paths
// opened exclusively (a frame object's own handle) are recorded as listed.
class RecordingHidEnumerator : public platform::HidEnumerator {
 public:
  RecordingHidEnumerator(std::shared_ptr<platform::HidEnumerator> inner, std::shared_ptr<WriteLog> log,
                         uint16_t shown_product = 0)
      : inner_(std::move(inner)), log_(std::move(log)), shown_product_(shown_product) {}
  std::vector<platform::HidInterfaceInfo> Enumerate() override {
    auto list = inner_->Enumerate();
    if (shown_product_ == 0) return list;
    for (auto& info : list) {
      if (info.product_id != simframe::kProductModelB) continue;
      info.product_id = shown_product_;
      info.path = Swap(info.path, kFrameIds, ShownIds());
    }
    return list;
  }
  std::unique_ptr<platform::HidDevice> Open(const std::wstring& path, platform::HidAccess access,
                                            platform::HidShare share, uint32_t* error) override {
    if (share == platform::HidShare::kExclusive) {
      std::lock_guard lock(mutex_);
      opened_.push_back(path);
    }
    const std::wstring real = shown_product_ == 0 ? path : Swap(path, ShownIds(), kFrameIds);
    auto device = inner_->Open(real, access, share, error);
    if (!device) return device;
    return std::make_unique<RecordingHidDevice>(std::move(device), log_, path);
  }
  // How often a path containing `piece` was opened for a frame's own use (exclusively).
  int ExclusiveOpens(const std::wstring& piece) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::wstring& path : opened_) n += path.find(piece) != std::wstring::npos;
    return n;
  }

 private:
  static constexpr const wchar_t* kFrameIds = L"vid_7a3c&pid_0001";
  std::wstring ShownIds() const {
    wchar_t ids[32];
    std::swprintf(ids, 32, L"vid_7a3c&pid_%04x", shown_product_);
    return ids;
  }
  static std::wstring Swap(std::wstring path, const std::wstring& from, const std::wstring& to) {
    const size_t at = path.find(from);
    if (at != std::wstring::npos) path.replace(at, from.size(), to);
    return path;
  }

  std::shared_ptr<platform::HidEnumerator> inner_;
  std::shared_ptr<WriteLog> log_;
  const uint16_t shown_product_;
  std::mutex mutex_;
  std::vector<std::wstring> opened_;
};

bool Eventually(const std::function<bool()>& done, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// [serial, ordinal] of each listed frame.
std::vector<std::pair<std::string, int32_t>> Listed(UsbDeviceManager& manager) {
  std::vector<std::pair<std::string, int32_t>> listed;
  for (const auto& entry : manager.EnumerateDevices()) {
    const auto* values = entry.IfArray();
    if (values == nullptr || values->size() != 3) continue;
    listed.emplace_back(*(*values)[0].IfString(), *(*values)[2].IfInt());
  }
  return listed;
}

// The simulated frame (looping, played losslessly in real time) behind the device
// back ends, its HID writes recorded, and a manager over it whose helper libraries
// are missing (their alerts recorded).
struct FrameRig {
  medic_test::TempDataDir data;
  platform::RecordingAlertSink alerts;
  EventRecorder events;
  std::shared_ptr<WriteLog> writes = std::make_shared<WriteLog>();
  std::shared_ptr<simframe::SimFrame> frame;
  std::unique_ptr<platform::ScopedDeviceBackends> backends;
  std::unique_ptr<UsbDeviceManager> manager;

  std::shared_ptr<RecordingHidEnumerator> hid;

  explicit FrameRig(simframe::Model model, uint16_t shown_product = 0) {
    platform::SetAlertSink(&alerts);
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::LoadScene("tap", &scene, &error)) << error;
    scene.model = model;
    simframe::SimFrameOptions options;
    options.loop = true;
    options.lossless = true;
    frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    platform::DeviceBackendSet set = simframe::MakeSimBackends(frame);
    hid = std::make_shared<RecordingHidEnumerator>(set.hid, writes, shown_product);
    set.hid = hid;
    backends = std::make_unique<platform::ScopedDeviceBackends>(set);
    manager = std::make_unique<UsbDeviceManager>(std::make_unique<JY_ANE::FakeNativeTouchFacts>());
    manager->Init("");
  }
  ~FrameRig() {
    manager.reset();  // every frame object closed before the frame goes
    backends.reset();
    frame->Stop();
    platform::SetAlertSink(nullptr);
  }
};

// Unplugged and plugged back in, the frame is a new object that counts as its serial's
// second connection; the monitor drops the old one and files the new one by itself.
TEST(AirExtManagerFrames, ReplugGivesTheNextConnectionOrdinal) {
  using Listing = std::vector<std::pair<std::string, int32_t>>;
  for (const simframe::Model model : {simframe::Model::kBulk, simframe::Model::kHid}) {
    SCOPED_TRACE(model == simframe::Model::kHid ? "HID frame" : "bulk-only frame");
    FrameRig rig(model);
    rig.manager->RegisterEventTarget(&rig.events, &EventRecorder::Callback);
    std::string id = device::NarrowFromWide(rig.frame->Identity().serial);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(Eventually([&] { return !Listed(*rig.manager).empty(); }));
    EXPECT_EQ(Listed(*rig.manager), (Listing{{id, 1}}));

    rig.frame->Unplug();
    EXPECT_TRUE(Eventually([&] { return Listed(*rig.manager).empty(); })) << "the unplugged frame stays listed";
    rig.frame->Plug();
    EXPECT_TRUE(Eventually([&] { return !Listed(*rig.manager).empty(); })) << "the frame is not listed again";
    EXPECT_EQ(Listed(*rig.manager), (Listing{{id, 2}}));
    rig.manager->Shutdown();
  }
}

// The axis requests reach the HID frame as one 64-byte command report each: 11 E6
// (all axes) or 11 E7 (main axes), then 62 zero bytes.
TEST(AirExtManagerFrames, AxisRequestsReachTheHidFrameAsOneCommandReport) {
  FrameRig rig(simframe::Model::kHid);
  rig.manager->ScanDevices();
  const auto listed = Listed(*rig.manager);
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].first;
  struct Case {
    bool all_axes;
    uint8_t command;
  };
  for (const Case c : {Case{true, 0xE6}, Case{false, 0xE7}}) {
    rig.writes->Clear();
    EXPECT_TRUE(rig.manager->SampleAxis(id, c.all_axes));
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 0x11;
    expected[1] = c.command;
    int sent = 0;
    for (const auto& report : rig.writes->Reports()) sent += report == expected;
    EXPECT_EQ(sent, 1) << "command " << int{c.command};
  }
  EXPECT_FALSE(rig.manager->SampleAxis("no-such-frame", true));
  rig.manager->Shutdown();
}

// "StartLog" takes the frame counts sampling takes, 1 to 100000, and refuses the rest
// whatever the id (a count near INT32_MAX once overflowed the recording's end).
TEST(AirExtManagerFrames, StartLogTakesOneTo100000Frames) {
  FrameRig rig(simframe::Model::kBulk);
  rig.manager->ScanDevices();
  ASSERT_TRUE(Eventually([&] { return !Listed(*rig.manager).empty(); }));
  const std::string id = Listed(*rig.manager)[0].first;
  JY_ANE::DeviceProperties properties;
  ASSERT_TRUE(Eventually([&] { return rig.manager->GetDeviceProperty(id, &properties) == 0; }));
  const struct {
    int32_t frames;
    int result;
  } cases[] = {
      {INT32_MIN, -1}, {-1, -1}, {0, -1}, {1, 0}, {100000, 0}, {100001, -1}, {INT32_MAX - 29, -1}, {INT32_MAX, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.manager->StartLog(id, c.frames), c.result) << c.frames;
    EXPECT_EQ(rig.manager->StartLog("no-such-frame", c.frames), c.result == 0 ? 2 : -1) << c.frames;
    EXPECT_EQ(rig.manager->StopLog(id), 0);
  }
  rig.manager->Shutdown();
}

// Which HID frames are tried goes by product id: 0x0FE0 never, any other (0x1027
// here) always, whatever the driver-less switch says. The switch only adds the
// priming (the strings read) of 0x1027's touch collection.
TEST(AirExtManagerFrames, ProductIdDecidesWhatIsOpenedAndTheSwitchOnlyPrimes) {
  struct Case {
    uint16_t product;
    bool driver_less;
    bool opened;
    bool touch_collection_primed;
  };
  const Case cases[] = {
      {0x0FE0, false, false, false},
      {0x0FE0, true, false, false},
      {0x1027, false, true, false},
      {0x1027, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.product << (c.driver_less ? " switch on" : " switch off"));
    FrameRig rig(simframe::Model::kHid, c.product);
    rig.manager->SetDriverLessSwitch(c.driver_less);
    rig.manager->ScanDevices();
    EXPECT_EQ(rig.hid->ExclusiveOpens(L"&col02#") > 0, c.opened);
    EXPECT_EQ(rig.hid->ExclusiveOpens(L"&col01#"), 0);
    EXPECT_EQ(rig.writes->StringReads(L"&col01#") > 0, c.touch_collection_primed);
    if (!c.opened) {
      EXPECT_TRUE(Listed(*rig.manager).empty());
    }
    rig.manager->Shutdown();
  }
}

}  // namespace airext_manager_frame_test
