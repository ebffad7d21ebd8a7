// The device commands and device information on an in-process console server with a
// scripted screen, a recording gesture server and recorded replies.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "RecordingGestureLayer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotifyValue.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/ConsoleServer.h"
#include "platform/Pipe.h"

namespace helper_device_commands_test {
namespace {

using helpertest::WithLog;
using helpertest::Bytes;
using helpertest::Cat;
using helpertest::Le;
using helpertest::Name;
using helpertest::Wide;
using JY_KV_Service::ExternalValue;
using JY_KV_Service::IOpenedScreen;
using JY_KV_Service::ScreenFacts;
using JY_KV_Service::ScreenFactory;

// The two version words are chosen so that their join shows in the descriptor: 0x0300 above 0x0102
// gives 0x03000102. The orientation, firmware_level1 and resolution_mode keep their defaults, and
// the descriptor test changes them one at a time.
ScreenFacts SampleFacts() {
  ScreenFacts f;
  f.serial = "SN1";
  f.width_mm = 1000;
  f.height_mm = 600;
  f.firmware_word = 0x0300;
  f.build_word = 0x0102;
  f.model_series = "Series-T";
  return f;
}

// A frame that opens when told to, reports its facts and emits points on demand.
struct ScreenScript {
  // open_ok and facts are read without the lock, so a test sets them before the call that opens
  // the screen. The counters and the point callback are written under the mutex.
  bool open_ok = true;
  ScreenFacts facts = SampleFacts();
  std::mutex mutex;
  int calibrations = 0;
  int property_requests = 0;
  JY_KV_Service::TouchPointFn point_fn = nullptr;
  void* point_context = nullptr;
};

// Keeps its counters and the callback in the ScreenScript rather than in itself, so a test can
// still read them after the screen's owner has dropped it. The script must outlive the screen.
class ScriptedScreen : public IOpenedScreen {
 public:
  explicit ScriptedScreen(ScreenScript& script) : script_(script) {}
  void Close() override { open_ = false; }
  bool OpenDevice(const std::wstring& path) override {
    // The path is kept even when the scripted open fails; only open_ tells whether the screen is
    // usable.
    path_ = path;
    open_ = script_.open_ok;
    return open_;
  }
  bool IsOpen() const override { return open_; }
  std::wstring Path() const override { return path_; }
  bool ReadFacts(ScreenFacts& out) const override {
    // The facts are filled in either way; the result alone says whether the screen was open.
    out = script_.facts;
    return open_;
  }
  void SetPointCallback(JY_KV_Service::TouchPointFn fn, void* context) override {
    std::lock_guard lock(script_.mutex);
    // Nothing here calls the function by itself: a test takes it from the script and plays the
    // frame's part by calling it with the stored context.
    script_.point_fn = fn;
    script_.point_context = context;
  }
  void SetCalibration(const double (&)[16]) override {
    std::lock_guard lock(script_.mutex);
    ++script_.calibrations;
  }
  void ReadProperties() override {
    std::lock_guard lock(script_.mutex);
    ++script_.property_requests;
  }

 private:
  ScreenScript& script_;
  bool open_ = false;
  std::wstring path_;
};

// The recording server with the user-interface notices and points kept.
class NoticeServer : public testfakes::RecordingKVServer {
 public:
  // Calls may come from the server's worker thread, so each override takes the mutex before it
  // touches the kept lists.
  NoticeServer(HelperSettings& settings, testfakes::CallLog& log) : RecordingKVServer(settings, log) {}
  void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) override {
    std::lock_guard lock(mutex);
    notices.emplace_back(code, values);
  }
  uint8_t OnPoint(const JY_KV_Service::PointItem& point) override {
    std::lock_guard lock(mutex);
    points.push_back(point);
    return true;
  }
  bool SavePhysicalScreen(const device::PhysicalScreenConfig&) override {
    std::lock_guard lock(mutex);
    ++saved_physical;
    // The count shows that a record got this far; the false result reports the save itself as
    // failed.
    return false;
  }
  // Takes the mutex itself, and the mutex is not recursive: a test must call this before it locks
  // the mutex to look into the notices.
  std::vector<int32_t> Codes() {
    std::lock_guard lock(mutex);
    std::vector<int32_t> codes;
    for (const auto& n : notices) codes.push_back(n.first);
    return codes;
  }
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::vector<ExternalValue>>> notices;
  std::vector<JY_KV_Service::PointItem> points;
  int saved_physical = 0;
};

// Runs a ConsoleServer with its three outer edges replaced: the gesture server is a NoticeServer,
// the screens come from the script, and outgoing messages land in `sent`. A test feeds a message
// through Dispatch and compares what was sent, in order.
class Harness {
 public:
  // `present` is the answer to each presence question about a device path, so false plays a
  // machine with no frame plugged in.
  explicit Harness(bool present = true)
      : owned_server_(std::make_unique<ConsoleServer>([this](HelperSettings& settings) {
          auto made = std::make_unique<NoticeServer>(settings, calls);
          // A plain pointer for the tests to look through; ownership goes to the server with the
          // return.
          kv = made.get();
          return made;
        })),
        server(*owned_server_) {
    // Each open makes a new ScriptedScreen over the same script, so the counters add up over all
    // opens of one harness.
    server.SetScreenFactoryForTesting(std::make_unique<ScreenFactory>(
        [this] { return std::make_unique<ScriptedScreen>(script); },
        [present](const std::wstring&) { return present; }));
    server.SetSendSinkForTesting([this](const uint8_t* bytes, size_t length) {
      std::lock_guard lock(mutex);
      sent.emplace_back(bytes, bytes + length);
      // Sampled while the message is being sent, so entry i tells whether the event was already
      // set when sent[i] left. Looking at the event after the dispatch could not show that order.
      answer_set_at_send.push_back(server.ConsoleAnswerEvent().IsSet());
    });
  }
  // The server is stopped while the script, the log and the lists it writes to still exist.
  ~Harness() { server.Stop(); }

  void Dispatch(const Bytes& message) {
    // The message lies at the start of a zeroed 4096-byte buffer, but the server is told its true
    // length. Bytes past the end are thus readable zeros, and a length check is judged by its
    // result, not by a crash. A message must not be longer than the buffer, as the copy does not
    // check.
    Bytes buffer(4096, 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    server.Dispatch(buffer.data(), message.size());
  }
  std::vector<Bytes> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The notice a failed virtual digitizer posts (category 3, code 1, index 0); the
  // engine forwards it as a status report.
  static Bytes VirtualDigitizerFailedNotice() {
    return NotifyMessage(3, 1, NotifyValue::MakeInt(0)).ToStatusReport();
  }

  ScreenScript script;
  testfakes::CallLog calls;
  // Declared before owned_server_, as are the script, the log and the lists: members are set up in
  // this order, so the null here cannot overwrite a pointer stored while the server is built, and
  // the server is destroyed before what it uses.
  NoticeServer* kv = nullptr;
  std::mutex mutex;
  std::vector<Bytes> sent;
  std::vector<bool> answer_set_at_send;
  // On the heap: each test's server and its locks are new to ThreadSanitizer, not a
  // reuse of the previous test's stack addresses.
  std::unique_ptr<ConsoleServer> owned_server_;
  // Bound to *owned_server_, so it must stay declared after it.
  ConsoleServer& server;
};

// The message expected for a frame's facts: the command name followed directly by the descriptor's
// bytes.
Bytes HardwarePropertyMessage(const ScreenFacts& facts) {
  const auto d = ScreenFactory::BuildScreenDescriptor(facts).ToBytes();
  return Cat({Name("GetHardwareProperty"), Bytes(d.begin(), d.end())});
}

TEST(DeviceCommandsTest, OpenUsbRepliesThenReportsTheFrameAndItsPointsReachTheGestures) {
  Harness h;
  // Neither file exists, and the start still returns 0, so the test runs on default settings.
  ASSERT_EQ(0, h.server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  const std::string log = WithLog([&] {
    h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(3)}));
  });
  auto sent = h.Sent();
  // No virtual digitizer here: its notice comes first.
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(Harness::VirtualDigitizerFailedNotice(), sent[0]);
  sent.erase(sent.begin());
  // The reply carries the serial, the result (0 for opened), the reason given in the request (3)
  // and the path, in another order than the request.
  EXPECT_EQ(Cat({Name("OpenUSB"), Wide("SN1"), Le(0), Le(3), Wide("/dev/frame")}), sent[0]);
  ASSERT_EQ(132u, sent[1].size());
  EXPECT_EQ(HardwarePropertyMessage(h.script.facts), sent[1]);
  EXPECT_EQ(std::vector<int32_t>{3}, h.kv->Codes());
  EXPECT_EQ("SN1", h.server.LastSingleSerial());
  // The skeleton's pool has no digitizer: both lines, and the points still go on.
  EXPECT_NE(std::string::npos, log.find("try to open virtual digitizer fail"));
  EXPECT_NE(std::string::npos, log.find("try to open physical digitizer fail"));
  EXPECT_NE(std::string::npos, log.find("GetDevInfo: X 1000mm Y 600mm SN: SN1"));

  h.Dispatch(Name("GetHardwareProperty"));
  sent = h.Sent();
  ASSERT_EQ(4u, sent.size());
  // Sent() gave a new copy with the digitizer notice back at the front: notice, open reply, the
  // report made on opening, the report asked for. The last two must be equal.
  EXPECT_EQ(sent[2], sent[3]);

  TouchPointData down;
  down.kind = 0;
  down.id = 4;
  down.x = 1000;
  down.y = 2000;
  {
    // The script's mutex is held during the call, so the callback must not come back into a screen
    // method that locks it.
    std::lock_guard lock(h.script.mutex);
    ASSERT_NE(nullptr, h.script.point_fn);
    h.script.point_fn(down, h.script.point_context);
  }
  // The point is handed on by another thread. The wait ends at the first point or after 2000
  // sleeps of 1 ms, about two seconds at the least, and the count below then fails.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(h.kv->mutex);
      if (!h.kv->points.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a bounded wait for the worker
  }
  std::lock_guard lock(h.kv->mutex);
  ASSERT_EQ(1u, h.kv->points.size());
  EXPECT_EQ(4, h.kv->points[0].id);
  EXPECT_EQ(0, h.kv->points[0].kind);
}

TEST(DeviceCommandsTest, ReasonSevenSignalsBeforeTheReplyAlsoOnFailure) {
  for (bool present : {true, false}) {
    Harness h(present);
    h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(7)}));
    const auto sent = h.Sent();
    // An opened frame first tried the virtual digitizer, which is not here.
    const size_t reply = present ? 1 : 0;
    ASSERT_GT(sent.size(), reply);
    if (present) {
      EXPECT_EQ(Harness::VirtualDigitizerFailedNotice(), sent[0]);
    }
    // With reason 7 the event must be set before the reply goes out, whether the open gave 0 or 1.
    EXPECT_TRUE(h.answer_set_at_send[reply]) << present;
    EXPECT_EQ(Cat({Name("OpenUSB"), Wide("SN1"), Le(present ? 0 : 1), Le(7), Wide("/dev/frame")}), sent[reply]);
  }
  Harness other;
  other.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(6)}));
  EXPECT_FALSE(other.answer_set_at_send.at(0));
}

TEST(DeviceCommandsTest, CloseUsbRepliesAndTellsTheSdkClients) {
  Harness h;
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  ASSERT_TRUE(h.server.HasSingleScreen());
  h.Dispatch(Cat({Name("CloseUSB"), Wide("SN1"), Le(9)}));
  EXPECT_FALSE(h.server.HasSingleScreen());
  // The reply has no path: serial, result 0, then the request's reason 9.
  EXPECT_EQ(Cat({Name("CloseUSB"), Wide("SN1"), Le(0), Le(9)}), h.Sent().back());
  // device information, then: the serial closed, the screen gone, the last serial closed.
  EXPECT_EQ((std::vector<int32_t>{3, 10, 3, 10}), h.kv->Codes());
  // Locked only now, since Codes() above takes the same mutex.
  std::lock_guard lock(h.kv->mutex);
  EXPECT_TRUE(ExternalValue{std::string("SN1")} == h.kv->notices[1].second.at(0));
  EXPECT_TRUE(ExternalValue{int32_t{1}} == h.kv->notices[2].second.at(0));
}

TEST(DeviceCommandsTest, ClosingWithNothingOpenTellsTheSdkClientsNothing) {
  Harness h;
  h.server.CloseSingleScreen();
  h.server.CloseCompositeMembers();
  EXPECT_TRUE(h.kv->Codes().empty());
  EXPECT_TRUE(h.Sent().empty());
}

TEST(DeviceCommandsTest, OpenCompositeForAnotherCompositesSerialFails) {
  helpertest::TempFolder folder;
  const std::string settings = folder / "kvsvrset.xml";
  helpertest::WriteText(settings,
                        "<c><composite_screen_manager is_display_duplicate='false'/>"
                        "<composite_screen group_id='3' total_row='1' total_col='2'>"
                        "<physical_screen serial_number='A1' row_in_matrix='0' col_in_matrix='0'/></composite_screen>"
                        "<composite_screen group_id='4' total_row='1' total_col='1'>"
                        "<physical_screen serial_number='B1' row_in_matrix='0' col_in_matrix='0'/></composite_screen>"
                        "</c>");
  Harness h;
  h.server.LoadSettingsAndOptions(settings, settings);
  ASSERT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", settings));
  // A1's composite is the current one once A1 is a member: B1 belongs to another.
  h.Dispatch(Cat({Name("OpenComposite"), Wide("/dev/a"), Wide("A1"), Le(7)}));
  h.Dispatch(Cat({Name("OpenComposite"), Wide("/dev/b"), Wide("B1"), Le(7)}));
  std::vector<Bytes> replies;
  std::vector<bool> answered;
  const auto sent = h.Sent();
  for (size_t i = 0; i < sent.size(); ++i) {
    const Bytes name = Name("OpenComposite");
    // Other messages may stand between the replies, so they are picked by their leading name, each
    // with the event's state from the same index.
    if (sent[i].size() >= name.size() && std::equal(name.begin(), name.end(), sent[i].begin())) {
      replies.push_back(sent[i]);
      answered.push_back(h.answer_set_at_send[i]);
    }
  }
  ASSERT_EQ(2u, replies.size());
  EXPECT_EQ(Cat({Name("OpenComposite"), Wide("A1"), Le(0), Le(7)}), replies[0]);
  EXPECT_EQ(Cat({Name("OpenComposite"), Wide("B1"), Le(1), Le(7)}), replies[1]);
  EXPECT_TRUE(answered[1]);
  // The serial is found in lower case too: a1 finds the member A1 (kind 2), while an unlisted
  // serial gives kind 0.
  EXPECT_EQ(2, h.server.LocateDevice(L"a1").kind);
  EXPECT_EQ(0, h.server.LocateDevice(L"C9").kind);
}

TEST(DeviceCommandsTest, AZeroCalibrationIsNotApplied) {
  Harness h;
  const std::string log = WithLog([&] {
    h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  });
  // The counter rises with each SetCalibration call whatever its values, so 0 means that the
  // screen was never given one.
  EXPECT_EQ(0, h.script.calibrations);
  EXPECT_EQ(std::string::npos, log.find("calibration for the digitizer service"));
}

TEST(DeviceCommandsTest, NoFrameAtAllLogsAndRunsOn) {
  Harness h(false);
  ASSERT_EQ(0, h.server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  // Starts as true so that the check below can pass only on the result of OpenDevices.
  bool opened = true;
  const std::string log = WithLog([&] { opened = h.server.OpenDevices(); });
  EXPECT_FALSE(opened);
  EXPECT_NE(std::string::npos, log.find(" no device is opened\n"));
  EXPECT_NE(std::string::npos, log.find("native touch support:"));
  // Commands are still served.
  h.Dispatch(Cat({Name("CloseUSB"), Wide("X"), Le(1)}));
  EXPECT_EQ(1u, h.Sent().size());
}

TEST(DeviceCommandsTest, PhysicalScreenRecordMustLieWithinTheMessage) {
  Harness h;
  h.Dispatch(Cat({Name("SetSingleScreenCfg"), Wide("A1"), Bytes(175, 0)}));  // one byte short
  EXPECT_EQ(0, h.kv->saved_physical);
  // 176 bytes after the serial are a whole record; the 175 above must be dropped before they reach
  // SavePhysicalScreen. Neither message gets a reply.
  h.Dispatch(Cat({Name("SetSingleScreenCfg"), Wide("A1"), Bytes(176, 0)}));
  EXPECT_EQ(1, h.kv->saved_physical);
  EXPECT_TRUE(h.Sent().empty());
}

TEST(DeviceCommandsTest, BulkRemovalIsToldToTheTrayProgram) {
  Harness h;
  h.server.OnBulkDeviceRemoved(L"usb#p");
  ASSERT_EQ(1u, h.Sent().size());
  EXPECT_EQ(Cat({Name("DevicePlugInOut"), Wide("usb#p"), Le(1)}), h.Sent()[0]);
}

// ---- the screen factory ----

// A bulk-only frame's open asks for its description itself; the factory asks only
// HID frames, so no description is requested twice.
TEST(ScreenFactoryTest, AsksForTheDescriptionOnlyWhereTheOpenDoesNot) {
  struct Case {
    const wchar_t* path;
    int requests;
  } cases[] = {{L"\\\\?\\hid#vid_7a3c&pid_0001&mi_00&col02#1", 1},
               {L"\\\\?\\usb#vid_7a3c&pid_0011#4-1#{59b36aba}", 0}};
  for (const Case& c : cases) {
    // New for each case, so the count belongs to one open alone.
    ScreenScript script;
    ScreenFactory factory([&script] { return std::make_unique<ScriptedScreen>(script); },
                          [](const std::wstring&) { return true; });
    std::unique_ptr<IOpenedScreen> out;
    ASSERT_EQ(0, factory.OpenScreenByPath(c.path, ScreenOptions{}, out));
    EXPECT_EQ(c.requests, script.property_requests) << c.requests;
  }
}

// Orientations 1 and 3 are the quarter turns: 1000 x 600 mm is described as 600 x 1000. For 0 and
// 2 the size stays as it is.
TEST(ScreenFactoryTest, DescriptorExchangesTheSizeForAQuarterTurn) {
  struct Case {
    int orientation;
    uint16_t width, height;
  } cases[] = {{0, 1000, 600}, {1, 600, 1000}, {2, 1000, 600}, {3, 600, 1000}};
  for (const Case& c : cases) {
    ScreenFacts facts = SampleFacts();
    facts.orientation = c.orientation;
    const ScreenDescriptor d = ScreenFactory::BuildScreenDescriptor(facts);
    EXPECT_EQ(c.width, d.width_mm) << c.orientation;
    EXPECT_EQ(c.height, d.height_mm) << c.orientation;
  }
  ScreenFacts facts = SampleFacts();
  EXPECT_EQ(0x03000102, ScreenFactory::BuildScreenDescriptor(facts).hardware_version);
  EXPECT_EQ(16, ScreenFactory::BuildScreenDescriptor(facts).resolution_mode);  // not level 1, unknown
  facts.firmware_level1 = true;
  EXPECT_EQ(0, ScreenFactory::BuildScreenDescriptor(facts).resolution_mode);
  // Once firmware_level1 is set, the mode comes from the facts instead of the fixed 16.
  facts.resolution_mode = 1;
  EXPECT_EQ(1, ScreenFactory::BuildScreenDescriptor(facts).resolution_mode);
}

// Goes through the results one condition at a time: 0 opened, 4 the slot already holds a screen, 8
// not present, 7 no screen was made, 5 the screen did not open.
TEST(ScreenFactoryTest, OpenResults) {
  ScreenScript script;
  bool present = true;
  bool make = true;
  ScreenFactory factory(
      [&]() -> std::unique_ptr<IOpenedScreen> {
        if (!make) return nullptr;
        return std::make_unique<ScriptedScreen>(script);
      },
      [&](const std::wstring&) { return present; });
  ScreenOptions options;
  std::unique_ptr<IOpenedScreen> slot;
  ASSERT_EQ(0, factory.OpenScreenByPath(L"/dev/f", options, slot));
  EXPECT_EQ(L"/dev/f", slot->Path());
  EXPECT_EQ(4, factory.OpenScreenByPath(L"/dev/f", options, slot));
  // Emptied first, or the filled slot would again decide the result.
  slot.reset();
  present = false;
  EXPECT_EQ(8, factory.OpenScreenByPath(L"/dev/f", options, slot));
  present = true;
  make = false;
  EXPECT_EQ(7, factory.OpenScreenByPath(L"/dev/f", options, slot));
  make = true;
  script.open_ok = false;
  EXPECT_EQ(5, factory.OpenScreenByPath(L"/dev/f", options, slot));
  EXPECT_EQ(nullptr, slot);
  // Configured sources always count as present; without a screen maker none is made.
  EXPECT_TRUE(ScreenFactory::IsDevicePresent(L"#CFG#/etc/x#src"));
  ScreenFactory unwired;
  EXPECT_EQ(7, unwired.OpenScreenByPath(L"#cfg#/etc/x#src", options, slot));
  std::wstring serial;
  // The serial of a configured source is the text after the # that follows its path, here src;
  // with no such # the read gives 5.
  EXPECT_EQ(0, unwired.ReadDeviceSerial(L"#cfg#/etc/x#src", serial));
  EXPECT_EQ(L"src", serial);
  EXPECT_EQ(5, unwired.ReadDeviceSerial(L"#cfg#nohash", serial));
}

}  // namespace
}  // namespace helper_device_commands_test

namespace helper_device_commands_test {
namespace {

TEST(DeviceCommandsTest, TheFramesCalibrationGoesToTheDigitizerService) {
  helpertest::TempFolder folder;
  helpertest::TempFolder system_runtime;
  ASSERT_EQ(0, chmod(system_runtime.path().c_str(), 0700));
  device_test::ScopedEnv system_env("KAVREL_SYSTEM_RUNTIME_DIR", system_runtime.path());
  // Created before the server starts, so that the claim sent during InitFromCfg finds a pipe to go
  // to.
  auto service = platform::CreatePipeServer("jykavrel", platform::PipeDirection::kInbound, nullptr,
                                            platform::PipeScope::kSystem);
  ASSERT_TRUE(service);
  std::string params;
  // Sixteen different values, param0='0.5' up to param15='15.5', so a lost or misplaced one can
  // show.
  for (int i = 0; i < 16; ++i) params += " param" + std::to_string(i) + "='" + std::to_string(i) + ".5'";
  const std::string settings = folder / "kvsvrset.xml";
  helpertest::WriteText(settings, "<c><server/><ui_config profile='0'><calibration" + params + "/></ui_config></c>");
  Harness h;
  h.server.LoadSettingsAndOptions(settings, settings);
  // The claim is delivered but never answered here: it waits out its second.
  ASSERT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", settings));
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  EXPECT_EQ(1, h.script.calibrations);

  ASSERT_TRUE(service->Connect(10000).ok());
  // Reads one message, waiting up to ten seconds; a failed read gives an empty string.
  auto next = [&] {
    std::vector<uint8_t> buffer(4096);
    const platform::PipeResult r = service->Read(buffer.data(), buffer.size(), 10000);
    buffer.resize(r.ok() ? r.bytes : 0);
    return std::string(buffer.begin(), buffer.end());
  };
  // The length 12 is given because the text holds a NUL: eleven letters and the NUL. The process
  // id follows as decimal text with its own closing NUL.
  EXPECT_EQ(next(), std::string("closedevice\0", 12) + std::to_string(getpid()) + std::string(1, '\0'));
  const std::string calibration = next();
  // The literal is split after \0 because a 0 directly behind it would be read as part of the
  // octal escape. The length is 12 bytes for the name and its NUL, plus twice 23 for a value with
  // twenty decimals and its comma: 58.
  const std::string head("calibration\0" "0.50000000000000000000,1.50000000000000000000,", 58);
  EXPECT_EQ(calibration.substr(0, head.size()), head);
  EXPECT_EQ(calibration.back(), '\0');
  EXPECT_NE(calibration.find("15.50000000000000000000"), std::string::npos);
}

}  // namespace
}  // namespace helper_device_commands_test
