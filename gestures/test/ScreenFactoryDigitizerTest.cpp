// The screen factory's digitizer half: physical digitizers of frames with their own
// digitizer interface (on the fake HID back end), virtual digitizers from the pool,
// attaching and releasing, the touch-data handler with raw-data recording, the older
// systems' refusals, and the physical digitizer's reopening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DigitizerTestSupport.h"
#include "device/test/ScopedEnv.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemServices.h"
#include "gestures/digitizer/PhysicalDigitizerDevice.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "platform/DeviceBackends.h"
#include "platform/Event.h"
#include "platform/FakeHid.h"
#include "platform/System.h"

namespace gestures_screen_factory_digitizer_test {
namespace {

using namespace digitizertest;
using JY_KV_Service::IOpenedScreen;
using JY_KV_Service::PhysicalDigitizerDevice;
using JY_KV_Service::ScreenFactory;
using JY_KV_Service::ScreenFacts;

// An opened screen held in memory. ReadFacts hands out whatever the test put in facts, and the
// setters only record what the factory passed. Attached and stored digitizers are kept apart
// because the factory treats them differently: a physical one is stored, a virtual one is
// attached.
class ScriptedScreen : public IOpenedScreen {
 public:
  void Close() override {}
  bool IsOpen() const override { return true; }
  bool ReadFacts(ScreenFacts& out) const override {
    out = facts;
    return true;
  }
  void SetPointCallback(JY_KV_Service::TouchPointFn fn, void* context) override {
    point_fn = fn;
    point_context = context;
  }
  void SetDigitizer(std::shared_ptr<IDigitizerDevice> device) override { attached = std::move(device); }
  void StoreDigitizer(std::shared_ptr<IDigitizerDevice> device) override { stored = std::move(device); }
  bool RawDataLoggingOn() const override { return logging; }
  void StartRawDataRecording(const std::string& base) override { recordings.push_back(base); }

  ScreenFacts facts;
  bool logging = false;
  JY_KV_Service::TouchPointFn point_fn = nullptr;
  void* point_context = nullptr;
  std::shared_ptr<IDigitizerDevice> attached;
  std::shared_ptr<IDigitizerDevice> stored;
  std::vector<std::string> recordings;
};

// Does nothing when called; the binding test only compares its address with the one the screen
// received.
void NoPoints(const TouchPointData&, void*) {}

// Notifications of the process's centre, kept while the object lives.
class NoticeLog {
 public:
  // The object's address goes to the centre as context, so the destructor must unregister the same
  // function and context pair before the members go away.
  NoticeLog() { NotificationCenter::Instance().Register(&NoticeLog::Note, this); }
  ~NoticeLog() { NotificationCenter::Instance().Unregister(&NoticeLog::Note, this); }
  std::vector<std::pair<int32_t, int32_t>> Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  platform::Event opened;  // category 2, code 0

 private:
  static void Note(const NotifyMessage& m, void* context) {
    auto* self = static_cast<NoticeLog*>(context);
    {
      // The notice is added before the event is set, so a test woken by opened already finds that
      // notice in the list. The lock is released first, so the woken thread does not have to wait
      // for it.
      std::lock_guard lock(self->mutex_);
      self->notices_.emplace_back(m.Category(), m.Code());
    }
    if (m.Category() == 2 && m.Code() == 0) self->opened.Set();
  }
  std::mutex mutex_;
  std::vector<std::pair<int32_t, int32_t>> notices_;
};

// Puts a fake HID back end in place for the life of each test and gives the factory a digitizer
// pool whose sinks are all built on one recording sink. Tests add HID interfaces for physical
// digitizers and watch sink_ and sink_opens_ for virtual ones.
class ScreenFactoryDigitizerTest : public ::testing::Test {
 protected:
  ScreenFactoryDigitizerTest() : backends_(platform::DeviceBackendSet{hid_, nullptr, nullptr, {}}) {
    factory_.UseOwnDigitizerPoolForTesting([this](int index, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      // Counted before the refusal for index 5, so failed openings count too; an unchanged count
      // means the opener was not called at all.
      ++sink_opens_;
      if (index == 5) {
        *error = 2;
        return nullptr;
      }
      return std::make_unique<SharedSink>(sink_);
    });
  }
  // Takes back the version set by UseOsVersion, which is process-wide and would otherwise carry
  // over into the next test.
  ~ScreenFactoryDigitizerTest() override {
    platform::SetOsVersionForTesting(std::nullopt);
    ResetOsVersionForTesting();
  }
  void UseOsVersion(const char* version) {
    platform::SetOsVersionForTesting(std::string(version));
    ResetOsVersionForTesting();
  }
  // A frame's digitizer interface with serial string `serial` on USB port `port`.
  std::shared_ptr<platform::FakeHidInterface> AddDigitizerInterface(const std::wstring& serial,
                                                                     const std::wstring& port) {
    auto iface = hid_->AddUsb(0x7A3C, 0x0001, 1, 0, 0xFF00, 1, port);
    iface->SetString(3, serial);
    return iface;
  }

  // Declared before backends_, whose initialiser reads it: members are built in the order of their
  // declaration.
  std::shared_ptr<platform::FakeHidEnumerator> hid_ = std::make_shared<platform::FakeHidEnumerator>();
  platform::ScopedDeviceBackends backends_;
  std::shared_ptr<platform::RecordingDigitizerSink> sink_ = std::make_shared<platform::RecordingDigitizerSink>();
  int sink_opens_ = 0;
  ScreenFactory factory_{{}, [](const std::wstring&) { return true; }};
};

TEST_F(ScreenFactoryDigitizerTest, PhysicalDigitizerCases) {
  struct Case {
    const char* name;
    const char* os;
    // The frame type is the high byte: 0x0401 is type 0x04. The 0x07FF case shows that the low
    // byte has no say in whether a digitizer is made.
    uint16_t firmware_word;
    bool screen;
    int expected;
  };
  const std::vector<Case> cases = {
      {"no screen", "10.0", 0x0401, false, 4},
      {"Windows XP refuses before touching any device", "5.1", 0x0401, true, 5},
      {"type 0x03 has no digitizer interface", "10.0", 0x0301, true, 5},
      {"type 0x08 has no digitizer interface", "10.0", 0x0801, true, 5},
      {"type 0x04", "10.0", 0x0401, true, 0},
      {"type 0x07", "10.0", 0x07FF, true, 0},
  };
  // Another frame's interface sorts first: this frame's digitizer is the second path.
  auto other = AddDigitizerInterface(L"OTHER-FRAME", L"1-1");
  // Differs from the screen's serial in case and carries three more characters at the end, yet
  // must match, since only the leading part is compared.
  auto mine = AddDigitizerInterface(L"sn-0042-abcdefghXYZ", L"1-2");
  for (const Case& c : cases) {
    UseOsVersion(c.os);
    ScriptedScreen screen;
    screen.facts.serial = "SN-0042-ABCDEFGH";  // 15 characters compared without case
    screen.facts.firmware_word = c.firmware_word;
    std::shared_ptr<IDigitizerDevice> out;
    // The interface is shared by all cases and keeps every report, so each case counts from where
    // the one before it left off.
    const size_t before = mine->Features().size();
    const int opens = mine->OpenCount();
    EXPECT_EQ(c.expected, factory_.CreatePhysicalDigitizer(c.screen ? &screen : nullptr, out)) << c.name;
    if (c.expected != 0) {
      EXPECT_EQ(nullptr, out) << c.name;
      EXPECT_EQ(nullptr, screen.stored) << c.name;
      // A refusal must come before the interface is opened, not after a failed try.
      EXPECT_EQ(opens, mine->OpenCount()) << c.name;
      continue;
    }
    ASSERT_NE(nullptr, out) << c.name;
    EXPECT_EQ(out, screen.stored) << c.name;  // stored as it is, not attached
    EXPECT_EQ(nullptr, screen.attached) << c.name;
    auto* device = dynamic_cast<PhysicalDigitizerDevice*>(out.get());
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(129, device->RelayId()) << c.name;
    const platform::DigitizerReport open = JY_KV_Service::MakeOpenReport();
    ASSERT_EQ(before + 1, mine->Features().size()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(open.begin(), open.end()), mine->Features().back()) << c.name;
    EXPECT_TRUE(other->Features().empty());
    // Its reports are feature reports of that interface.
    device->SendFrame(Event(kBegin));
    device->SendFrame(Event(kDown, 2, 100, 200, 5, 5));
    device->SendFrame(Event(kEnd));
    // Releasing empties the caller's pointer. The screen's stored copy still holds a reference
    // until this pass ends.
    EXPECT_EQ(0, factory_.ReleaseDigitizer(out));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(before + 2, mine->Features().size()) << c.name;
    EXPECT_EQ(0x03, mine->Features().back()[1]);
    EXPECT_EQ(3, mine->Features().back()[3]);  // id 2 + 1
  }
}

TEST_F(ScreenFactoryDigitizerTest, VirtualDigitizersAttachAndRelease) {
  ScriptedScreen screen;
  std::shared_ptr<IDigitizerDevice> out;
  // Index -1 and 16 lie outside the pool, while 5 is inside it but has an opener that fails. All
  // three give 5 and leave the pointer empty.
  EXPECT_EQ(5, factory_.GetVirtualDigitizer(-1, out));
  EXPECT_EQ(5, factory_.GetVirtualDigitizer(16, out));  // fails like a missing device
  EXPECT_EQ(5, factory_.GetVirtualDigitizer(5, out));   // its sink cannot be opened
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(0, factory_.GetVirtualDigitizer(0, out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0, factory_.AttachDigitizer(screen, out));
  EXPECT_EQ(out, screen.attached);
  std::shared_ptr<IDigitizerDevice> again;
  // A second request for index 0 opens the same device again, so it takes two releases to close
  // it: the sink is still open after the first and closed after the second.
  ASSERT_EQ(0, factory_.GetVirtualDigitizer(0, again));
  EXPECT_EQ(out, again);  // the pool's one device, opened twice
  EXPECT_EQ(0, factory_.ReleaseDigitizer(again));
  EXPECT_FALSE(sink_->Closed());
  EXPECT_EQ(0, factory_.ReleaseDigitizer(out));
  EXPECT_TRUE(sink_->Closed());
  EXPECT_EQ(0, factory_.ReleaseDigitizer(out));  // nothing held: nothing done

  const int opens = sink_opens_;
  // The factory was built before this change, so the checks below also show that it looks at the
  // version when called. The refusal comes before the pool's opener runs, hence the unchanged
  // count.
  UseOsVersion("5.1");
  EXPECT_FALSE(factory_.IsVistaOrLater());
  EXPECT_EQ(5, factory_.GetVirtualDigitizer(0, out));
  EXPECT_EQ(opens, sink_opens_);
}

TEST_F(ScreenFactoryDigitizerTest, VistaGetsTheSingleTouchVirtualDigitizer) {
  UseOsVersion("6.0");
  ScreenFactory factory;
  factory.UseOwnDigitizerPoolForTesting(RecordingOpener(sink_));
  std::shared_ptr<IDigitizerDevice> out;
  ASSERT_EQ(0, factory.GetVirtualDigitizer(3, out));
  EXPECT_NE(nullptr, dynamic_cast<JY_KV_Service::VirtualSingleTouchDigitizerDevice*>(out.get()));
  factory.ReleaseDigitizer(out);
}

// Binding succeeds and passes on the callback with its context in every case that has a screen;
// only the recording depends on the logging flag and the serial. The serial becomes the last part
// of a path under log, so one with "../" would lead out of that folder, and an empty one would
// name no file.
TEST_F(ScreenFactoryDigitizerTest, DataHandlerRecordsRawDataOnlyUnderASafeSerial) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "kavrel-factory-data";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // Held in an optional so that the variable can be put back before the folder it points to is
  // removed.
  std::optional<device_test::ScopedEnv> data_env;
  data_env.emplace("KAVREL_DATA_DIR", home.string());

  EXPECT_EQ(4, factory_.BindScreenDataHandler(nullptr, &NoPoints, this));
  struct Case {
    std::string serial;
    bool logging;
    std::string expected;  // "" nothing recorded
  };
  for (const Case& c : std::vector<Case>{{"SN-1_a", false, ""},
                                         {"SN-1_a", true, (home / "log" / "SN-1_a").string()},
                                         {"../escape", true, ""},
                                         {"", true, ""}}) {
    ScriptedScreen screen;
    screen.facts.serial = c.serial;
    screen.logging = c.logging;
    EXPECT_EQ(0, factory_.BindScreenDataHandler(&screen, &NoPoints, this));
    EXPECT_EQ(&NoPoints, screen.point_fn);
    EXPECT_EQ(this, screen.point_context);
    if (c.expected.empty()) {
      EXPECT_TRUE(screen.recordings.empty()) << c.serial;
    } else {
      EXPECT_EQ(std::vector<std::string>{c.expected}, screen.recordings);
      // The scripted screen only notes the path, so the log folder found here was made by the
      // binding call.
      EXPECT_TRUE(std::filesystem::is_directory(home / "log"));
    }
  }
  data_env.reset();
  std::filesystem::remove_all(home);
}

TEST_F(ScreenFactoryDigitizerTest, PhysicalDigitizerReopensUntilItsInterfaceArrives) {
  // Must exist before Open to catch the first notice. Being declared before the device, it is also
  // destroyed after it.
  NoticeLog notices;
  auto owned = std::make_unique<PhysicalDigitizerDevice>();  // on the heap: see DigitizerTestSupport.h
  PhysicalDigitizerDevice& device = *owned;
  int attempts = 0;
  std::shared_ptr<platform::FakeHidInterface> arrived;
  // Stands in for the pause between two tries. Returning true ends the reopening and false lets
  // the next try go ahead, so 62 pauses of 500 ms, 31 seconds in all, pass at once.
  device.SetReopenWaitForTesting([&](platform::Event& stop, uint32_t ms) {
    EXPECT_EQ(500u, ms);
    if (stop.IsSet()) return true;
    if (++attempts == 62) arrived = AddDigitizerInterface(L"SN-LATE", L"2-1");  // after the time-out notice
    return false;
  });
  EXPECT_TRUE(device.Open(L"SN-LATE"));  // not there yet: reopening
  // The limit is in real time: if the device never opens, the test fails after ten seconds instead
  // of hanging.
  ASSERT_TRUE(notices.opened.Wait(10000));
  device.Close();
  // Each notice comes once however many tries fail, and the list is read after Close, so closing
  // adds none.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{2, 2}, {2, 1}, {2, 0}};
  EXPECT_EQ(expected, notices.Notices());
  ASSERT_NE(nullptr, arrived);
  ASSERT_FALSE(arrived->Features().empty());
  EXPECT_EQ(0x07, arrived->Features()[0][0]);
  EXPECT_EQ(128, device.RelayId());
  EXPECT_FALSE(device.IsOpen());
}

// An empty serial is refused outright, while an unknown one makes Open return true because the
// device goes on trying. No replacement wait is set here, so Close has to interrupt the real one.
TEST_F(ScreenFactoryDigitizerTest, ClosingStopsReopeningAndAnEmptySerialFindsNothing) {
  auto owned = std::make_unique<PhysicalDigitizerDevice>();
  PhysicalDigitizerDevice& device = *owned;
  EXPECT_FALSE(device.OpenBySerial(L""));
  EXPECT_TRUE(device.Open(L"NOWHERE"));
  device.Close();  // the real 500 ms wait ends at once
  EXPECT_FALSE(device.IsOpen());
}

}  // namespace
}  // namespace gestures_screen_factory_digitizer_test
