// The calibration, option, display, scaling and service commands on an in-process
// console server with a scripted screen, a recording gesture server and recorded
// replies; the TUIO reload against real loopback receivers and the service hand-over
// against a listening service pipe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "RecordingGestureLayer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/CalibrationBlock.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/MultiDisplayTransformEntry.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/ConsoleServer.h"
#include "platform/Displays.h"
#include "platform/Pipe.h"
#include "tuio/TuioSourceRelay.h"

namespace helper_settings_commands_test {
namespace {

using helpertest::WithLog;
using helpertest::Bytes;
using helpertest::Cat;
using helpertest::Le;
using helpertest::Name;
using helpertest::Wide;
using JY_KV_Service::ExternalValue;
using JY_KV_Service::IOpenedScreen;
using JY_KV_Service::ScreenFactory;
using JY_KV_Service::ScreenFacts;

// A frame that opens, reports serial "SN1" and counts what the engine hands it.
struct ScreenScript {
  // Guards the counters and measure_ok inside the screen's methods.
  std::mutex mutex;
  // Opening a frame may set a calibration or options by itself, so the tests take the count after
  // the opening and then expect exactly one more.
  int calibrations = 0;
  int option_sets = 0;
  int measurements = 0;
  // Returned by MeasureMaxLight. False makes a rescale fail, while the measurement is still
  // counted.
  bool measure_ok = true;
};

// The screen keeps nothing but its open flag. The counts live in the script, which the test can
// still read when it has no access to the screen object made by the factory.
class ScriptedScreen : public IOpenedScreen {
 public:
  // Holds a reference, so the script must outlive the screens made from it.
  explicit ScriptedScreen(ScreenScript& script) : script_(script) {}
  void Close() override { open_ = false; }
  bool OpenDevice(const std::wstring&) override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  // The facts are filled in even on a closed screen; the return value alone says whether they
  // count.
  bool ReadFacts(ScreenFacts& out) const override {
    out.serial = "SN1";
    out.width_mm = 1000;
    out.height_mm = 600;
    return open_;
  }
  // The matrix itself is ignored. Tests that need its values look in the settings or in the saved
  // file.
  void SetCalibration(const double (&)[16]) override {
    std::lock_guard lock(script_.mutex);
    ++script_.calibrations;
  }
  void ApplyOpenOptions(const ScreenOptions&) override {
    std::lock_guard lock(script_.mutex);
    ++script_.option_sets;
  }
  bool MeasureMaxLight() override {
    std::lock_guard lock(script_.mutex);
    ++script_.measurements;
    return script_.measure_ok;
  }

 private:
  ScreenScript& script_;
  bool open_ = false;
};

// Reads the serial without a HID device and hands out no digitizers.
class ScriptedFactory : public ScreenFactory {
 public:
  // The base class gets one function that makes the scripted screens and one that accepts every
  // device path, so a path such as /dev/frame needs no real device behind it.
  explicit ScriptedFactory(ScreenScript& script)
      : ScreenFactory([&script] { return std::make_unique<ScriptedScreen>(script); },
                      [](const std::wstring&) { return true; }) {
    // Each request for a digitizer fails with error 2 and a null sink, so no test here depends on
    // a real digitizer.
    UseOwnDigitizerPoolForTesting([](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      *error = 2;
      return nullptr;
    });
  }
  // Answers SN1 for every path, the same serial that ReadFacts reports and that the multi-display
  // settings below are keyed by.
  int ReadDeviceSerial(const std::wstring&, std::wstring& serial) override {
    serial = L"SN1";
    return 0;
  }
};

// The gesture server with what the settings commands call recorded. Storing a block
// writes its TUIO part into the settings and saves, as the real server does.
class SettingsServer : public testfakes::FakeKVServer {
 public:
  // The same settings object goes to the base class and is kept here, so a stored block changes
  // the settings the console server works with.
  explicit SettingsServer(HelperSettings& settings) : FakeKVServer(settings), settings_(settings) {}
  bool SetOptionBlock(const OptionBlock& block) override {
    // The increment returns the new count, so a result of 2 means another thread is still between
    // this line and the decrement below. That marks the two stores as overlapping.
    const int inside = ++in_store;
    if (inside > 1) overlapped = true;
    bool ok = store_ok.load();
    if (ok) {
      settings_.WriteTuioSettings(block.tuio_support, block.flash_tuio_support, block.TuioHost(), block.udp_port,
                                  block.tcp_port);
      // A settings object without a save path counts as stored although nothing reached a file.
      // With a path, a failed save fails the whole store.
      ok = settings_.Save() || settings_.SavePath().empty();
    }
    // Failed attempts are counted too, so a count of 0 proves that the server never got as far as
    // storing.
    ++stores;
    --in_store;
    return ok;
  }
  void SetGlobalGestureEnabled(bool on) override { global_gesture = on; }
  bool MouseKeyEnabled() const override { return mouse_key; }
  void SetMouseKeyEnabled(bool on) override {
    // Catches a switch from on to off before any release has happened. The release count is never
    // reset, so this check has meaning for the first switch-off of a test only.
    if (!on && mouse_key && releases.load() == 0) released_before_off = false;
    mouse_key = on;
  }
  void ReleaseHeldInputs() override { ++releases; }
  bool IsDeviceScaled(const std::wstring& serial) override {
    std::lock_guard lock(mutex);
    return scaled.count(serial) != 0;
  }
  void SetDeviceScaled(const std::wstring& serial) override {
    std::lock_guard lock(mutex);
    scaled.insert(serial);
  }
  void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) override {
    std::lock_guard lock(mutex);
    notices.emplace_back(code, values);
  }

  // Set to false by a test to make the next stores fail without touching the settings.
  std::atomic<bool> store_ok{true};
  std::atomic<int> stores{0};
  // Number of threads inside SetOptionBlock at this moment; it is above 1 only when two calls
  // overlap.
  std::atomic<int> in_store{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> global_gesture{false};
  // Starts on, so that a block which turns the simulation off is a real change and has to release
  // the held inputs.
  std::atomic<bool> mouse_key{true};
  std::atomic<bool> released_before_off{true};
  std::atomic<int> releases{0};
  // Guards scaled and notices; the simple flags and counts are atomics and do without it.
  std::mutex mutex;
  std::set<std::wstring> scaled;
  std::vector<std::pair<int32_t, std::vector<ExternalValue>>> notices;

 private:
  HelperSettings& settings_;
};

// One console server with its fakes, temporary folder and recorded replies. A test normally calls
// Load, opens a frame with an OpenUSB message if it needs one, dispatches its command and then
// compares the replies, the fake's records and the saved file. Load may be left out when no
// settings file matters.
class Harness {
 public:
  Harness()
      : owned_server_(std::make_unique<ConsoleServer>([this](HelperSettings& settings) {
          // Ownership leaves with the return value, so kv is a plain pointer that is good for as
          // long as the server keeps its gesture server.
          auto made = std::make_unique<SettingsServer>(settings);
          kv = made.get();
          return made;
        })),
        server(*owned_server_) {
    // The fakes go in before any message is dispatched, so the first OpenUSB already finds the
    // scripted factory.
    server.SetScreenFactoryForTesting(std::make_unique<ScriptedFactory>(script));
    // Each call of the sink becomes one entry, which lets tests check the number and order of
    // replies as well as their bytes.
    server.SetSendSinkForTesting([this](const uint8_t* bytes, size_t length) {
      std::lock_guard lock(mutex);
      sent.emplace_back(bytes, bytes + length);
    });
  }
  // Stops the server while the script, the mutex and the reply list it reaches through the fakes
  // still exist.
  ~Harness() { server.Stop(); }

  // Loads a settings file written into the folder and initialises from it. The
  // sections every saved file needs are added after the root's start tag (ui_config
  // only when asked and missing).
  void Load(std::string xml, bool add_ui_config = true) {
    settings_path = folder / "kvsvrset.xml";
    std::string sections = "<gesture_tolerance/><server/>";
    // The search text has no closing bracket, so a section with attributes, such as one with a
    // profile, is also found and not added twice.
    if (add_ui_config && xml.find("<ui_config") == std::string::npos) sections += "<ui_config/>";
    // The first closing bracket must be the one of the root's start tag, so the text may not begin
    // with an XML declaration. For example <c><ui_config/></c> becomes
    // <c><gesture_tolerance/><server/><ui_config/></c>.
    xml.insert(xml.find('>') + 1, sections);
    helpertest::WriteText(settings_path, xml);
    server.LoadSettingsAndOptions(settings_path, settings_path);
    // The harness writes no service.jyx into the folder, and the call is still expected to return
    // 0. A failed assertion here leaves Load but not the calling test, which then goes on.
    ASSERT_EQ(0, server.InitFromCfg(folder / "service.jyx", settings_path));
  }
  // The message must fit in the 4096 bytes, as the copy does not check. The server is told the
  // true length; the bytes behind it are zero.
  void Dispatch(const Bytes& message) {
    Bytes buffer(4096, 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    server.Dispatch(buffer.data(), message.size());
  }
  // Returns a copy made under the lock, so later replies do not change what the test is looking
  // at.
  std::vector<Bytes> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // Empty when nothing was sent, so a missing reply shows up as a failed comparison.
  Bytes Last() {
    std::lock_guard lock(mutex);
    return sent.empty() ? Bytes{} : sent.back();
  }
  // Reads the file from disk, so it shows what was really saved and not what the settings hold in
  // memory.
  std::string File() const { return helpertest::ReadText(settings_path); }

  helpertest::TempFolder folder;
  std::string settings_path;
  ScreenScript script;
  // The server's constructor sets this through the factory function. It has to be declared before
  // owned_server_, or its null initialiser would run afterwards and wipe the pointer.
  SettingsServer* kv = nullptr;
  std::mutex mutex;
  std::vector<Bytes> sent;
  // On the heap: each test's server and its locks are new to ThreadSanitizer, not a
  // reuse of the previous test's stack addresses.
  std::unique_ptr<ConsoleServer> owned_server_;
  // Bound to the object owned_server_ points to, so it must be declared after it.
  ConsoleServer& server;
};

// Makes n calibration elements whose parameter i of profile k has the value k * 100 + i. Parameter
// 3 is thus 3 in profile 0 and 103 in profile 1, so a test can tell which profile was overwritten.
std::string Calibrations(int n) {
  std::string xml;
  for (int k = 0; k < n; ++k) {
    xml += "<calibration";
    for (int i = 0; i < 16; ++i) xml += " param" + std::to_string(i) + "='" + std::to_string(k * 100 + i) + "'";
    xml += "/>";
  }
  return xml;
}

Bytes Block(const OptionBlock& block) {
  const auto b = block.ToBytes();
  return Bytes(b.begin(), b.end());
}

// 136 is the size the server accepts; the refusal tests pass another one to get the message turned
// down.
Bytes TransMessage(const std::array<double, 16>& matrix, int32_t size = 136) {
  CalibrationBlock block;
  block.size = size;
  block.matrix = matrix;
  const auto b = block.ToBytes();
  return Cat({Name("SetTrans"), Bytes(b.begin(), b.end())});
}

// The identity with elements 3 and 7 changed. 0.25 and -0.5 are exact in binary, so their text
// with twenty decimals can be compared literally.
const std::array<double, 16> kShifted = {1, 0, 0, 0.25, 0, 1, 0, -0.5, 0, 0, 1, 0, 0, 0, 0, 1};

// ---- SetParam and the option block ----

TEST(SettingsCommandsTest, SetParamOfAnotherSizeOrRefusedValuesChangesNothing) {
  struct Case {
    const char* what;
    int32_t size;
    int32_t udp_port;
    int32_t tcp_port;
    float pressure;
  };
  // Each row breaks one rule and leaves the other values acceptable, so a refusal can be traced to
  // that value: 116 is the accepted size, and 65536 is one above the largest port number.
  const Case cases[] = {
      {"size 115", 115, 3333, 3000, 1.0f},
      {"size 117", 117, 3333, 3000, 1.0f},
      {"udp port 65536", 116, 65536, 3000, 1.0f},
      {"tcp port -1", 116, 3333, -1, 1.0f},
      {"pressure NaN", 116, 3333, 3000, std::numeric_limits<float>::quiet_NaN()},
      {"pressure infinite", 116, 3333, 3000, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so the counts start from zero and nothing carries over from the
    // case before.
    Harness h;
    OptionBlock block;
    block.size = c.size;
    block.udp_port = c.udp_port;
    block.tcp_port = c.tcp_port;
    block.pressure_ratio = c.pressure;
    // The fake starts with global gestures off, so a refused block that was applied in part would
    // show up in that flag.
    block.enable_global_gesture = 1;
    const OptionBlock before = h.server.Options();
    h.Dispatch(Cat({Name("SetParam"), Block(block)}));
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Cat({Name("SetParam"), Le(1)}), sent.back());
    // Eight letters, the terminating NUL and a four-byte result make 13.
    EXPECT_EQ(13u, sent.back().size());
    // The block is turned down before the gesture server is asked to store it.
    EXPECT_EQ(0, h.kv->stores.load());
    EXPECT_FALSE(h.kv->global_gesture.load());
    EXPECT_EQ(before.ToBytes(), h.server.Options().ToBytes());
    // A size error answers the reply alone; a refused value is a failed application.
    EXPECT_EQ(c.size == 116 ? 2u : 1u, sent.size());
    if (c.size == 116) {
      EXPECT_EQ(Bytes(Name("SetParam Fail")), sent[0]);
    }
  }
}

TEST(SettingsCommandsTest, SetParamWhoseStoreFailsSaysSoAndKeepsTheOptions) {
  Harness h;
  // The block itself is valid, so the failure can come from the store alone.
  h.kv->store_ok = false;
  OptionBlock block;
  block.enable_global_gesture = 1;
  block.enable_mouse_key_simulation = 0;
  h.Dispatch(Cat({Name("SetParam"), Block(block)}));
  const std::vector<Bytes> sent = h.Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(Bytes(Name("SetParam Fail")), sent[0]);
  // Thirteen characters and the NUL; this notice carries no result number, unlike the reply that
  // follows it.
  EXPECT_EQ(14u, sent[0].size());
  EXPECT_EQ(Cat({Name("SetParam"), Le(1)}), sent[1]);
  // Both switches in the block differ from the fake's state, so these checks show that the server
  // stores first and touches the switches only after that succeeded.
  EXPECT_FALSE(h.kv->global_gesture.load());
  EXPECT_TRUE(h.kv->mouse_key.load());
  EXPECT_EQ(0, h.kv->releases.load());
}

TEST(SettingsCommandsTest, SetParamAppliesTheSwitchesAndBecomesTheCurrentOptions) {
  Harness h;
  h.Load("<c><ui_config/></c>");
  // The fields are the device path, the serial and a number. Without an open frame there would be
  // no screen to receive the new options.
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  ASSERT_TRUE(h.server.HasSingleScreen());
  // The baseline is taken after the opening, which may already have applied options.
  const int option_sets = h.script.option_sets;
  OptionBlock block;
  block.enable_global_gesture = 1;
  block.enable_mouse_key_simulation = 0;
  block.fps = 90;
  h.Dispatch(Cat({Name("SetParam"), Block(block)}));
  EXPECT_EQ(Cat({Name("SetParam"), Le(0)}), h.Last());
  EXPECT_EQ(block.ToBytes(), h.server.Options().ToBytes());
  EXPECT_TRUE(h.kv->global_gesture.load());
  // Mouse-key simulation off: the held inputs are released first.
  EXPECT_FALSE(h.kv->mouse_key.load());
  EXPECT_EQ(1, h.kv->releases.load());
  EXPECT_TRUE(h.kv->released_before_off.load());
  EXPECT_EQ(option_sets + 1, h.script.option_sets);

  // On again: nothing to release.
  block.enable_mouse_key_simulation = 1;
  // Called directly this time, past the message parsing, to reach the same application step.
  EXPECT_TRUE(h.server.ApplyOptionBlock(block));
  EXPECT_TRUE(h.kv->mouse_key.load());
  EXPECT_EQ(1, h.kv->releases.load());
}

TEST(SettingsCommandsTest, TheSameBlockTwiceWritesNoSecondLogHeader) {
  Harness h;
  OptionBlock block;
  block.log = 1;
  // With logging already on in the current options, applying a block with log set is no change
  // from off to on.
  h.server.SetOptionsForTesting(block);  // the log already runs
  const std::string log = WithLog([&] {
    EXPECT_TRUE(h.server.ApplyOptionBlock(block));
    EXPECT_TRUE(h.server.ApplyOptionBlock(block));
  });
  // This text stands for the log header; it must not appear even though both blocks were stored.
  EXPECT_EQ(std::string::npos, log.find("platform version"));
  EXPECT_EQ(2, h.kv->stores.load());
}

TEST(SettingsCommandsTest, TwoThreadsApplyingBlocksDoNotInterleave) {
  Harness h;
  auto apply = [&h](int32_t fps) {
    OptionBlock block;
    block.fps = fps;
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(h.server.ApplyOptionBlock(block));
  };
  std::thread a(apply, 60);
  std::thread b(apply, 90);
  a.join();
  b.join();
  // The fake notices a second thread entering the store before the first has left, so the server
  // has to let the appliers in one at a time.
  EXPECT_FALSE(h.kv->overlapped.load());
  // Two threads with 25 blocks each; a lost call would make the count smaller.
  EXPECT_EQ(50, h.kv->stores.load());
  // Either thread may finish last, so both values are right; anything else would be a mixed or
  // missing update.
  const int32_t fps = h.server.Options().fps;
  EXPECT_TRUE(fps == 60 || fps == 90);
}

TEST(SettingsCommandsTest, SetTouchOutputSetsTheSwitches) {
  Harness h;
  OptionBlock current;
  current.enable_global_gesture = 1;
  h.server.SetOptionsForTesting(current);
  h.server.SetTouchOutput(false, false);
  EXPECT_FALSE(h.kv->TouchEnabled());
  EXPECT_FALSE(h.kv->mouse_key.load());
  EXPECT_EQ(1, h.kv->releases.load());
  // The fake starts with this off and neither argument concerns it, so the value comes from the
  // current options.
  EXPECT_TRUE(h.kv->global_gesture.load());
  h.server.SetTouchOutput(true, true);
  EXPECT_TRUE(h.kv->TouchEnabled());
  EXPECT_TRUE(h.kv->mouse_key.load());
  // Still one: turning the simulation on releases nothing.
  EXPECT_EQ(1, h.kv->releases.load());
}

// A loopback UDP receiver on a free port.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is zero, so the system picks a free one and getsockname reads it
    // back.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpReceiver() { close(fd_); }
  int Port() const { return port_; }
  // Datagrams that arrive within `wait_ms` of each other.
  int Count(int wait_ms) {
    int n = 0;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      // A longer datagram is cut to the buffer but still counts as one.
      char buffer[2048];
      if (recv(fd_, buffer, sizeof(buffer), 0) < 0) break;
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP port nothing listens on now.
int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket never listened or connected, so the port can be bound again at once. Nothing
  // reserves it between this call and its use.
  close(fd);
  return ntohs(address.sin_port);
}

// Returns a connected descriptor that the caller must close, or -1 when the connection fails.
int ConnectTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Polls the condition for up to ten seconds and returns false on timeout. The condition is tested
// before the clock, so one that already holds returns at once.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Pushes three records that belong together: kind 4, one point with id 1 at (1000, 2000), and kind
// 5. The first and last carry the frame number as their id, so the order matters.
void PushFrame(TuioSourceRelay& relay, int16_t frame) {
  JY_KV_Service::TouchPoint point;
  point.id = frame;
  point.kind = 4;
  relay.UdpServer().Push(point);
  point.id = 1;
  point.kind = 0;
  point.x = 1000;
  point.y = 2000;
  relay.UdpServer().Push(point);
  point.id = frame;
  point.kind = 5;
  relay.UdpServer().Push(point);
}

// Switches both outputs on and sends them to loopback, each with its own port.
std::string TuioSettings(int udp_port, int tcp_port) {
  return "<c><tuio tuio_support='true' flash_tuio_support='true'>"
         "<server type='udp' host='127.0.0.1' port='" + std::to_string(udp_port) + "'/>"
         "<server type='tcp' host='127.0.0.1' port='" + std::to_string(tcp_port) + "'/></tuio></c>";
}

TEST(SettingsCommandsTest, ANewUdpPortMovesTheBundlesAndLeavesTheFlashServer) {
  UdpReceiver old_target;
  UdpReceiver new_target;
  Harness h;
  const int flash_port = FreeTcpPort();
  h.Load(TuioSettings(old_target.Port(), flash_port));
  TuioSourceRelay& relay = *h.server.Tuio();
  ASSERT_EQ(flash_port, relay.XmlServer().Port());
  const int flash_client = ConnectTcp(flash_port);
  ASSERT_GE(flash_client, 0);
  // A connect can succeed before the server has accepted the client, so the test waits until the
  // server itself counts it.
  ASSERT_TRUE(WaitFor([&] { return relay.XmlServer().ClientCount() == 1; }));
  // Repeats what the loaded file says, so that the next block differs from the current options in
  // the UDP port alone.
  OptionBlock current;
  current.tuio_support = 1;
  current.SetTuioHost("127.0.0.1");
  current.udp_port = old_target.Port();
  current.flash_tuio_support = 1;
  current.tcp_port = flash_port;
  h.server.SetOptionsForTesting(current);
  PushFrame(relay, 1);
  // Shows that bundles reach the old port first; otherwise its later silence would prove nothing.
  ASSERT_GT(old_target.Count(2000), 0);

  OptionBlock block = current;
  block.udp_port = new_target.Port();
  ASSERT_TRUE(h.server.ApplyOptionBlock(block));
  old_target.Count(200);  // the closing bundles of the stopped server
  PushFrame(relay, 2);
  EXPECT_GT(new_target.Count(2000), 0);
  // The earlier count drained the old port, so anything arriving now would come from a server
  // still sending there.
  EXPECT_EQ(0, old_target.Count(300));
  // The Flash server was not restarted: its client is still there.
  EXPECT_EQ(1u, relay.XmlServer().ClientCount());

  // The same block again restarts nothing: no closing bundles.
  new_target.Count(100);
  ASSERT_TRUE(h.server.ApplyOptionBlock(block));
  // A restarted server would send its closing bundles here.
  EXPECT_EQ(0, new_target.Count(300));
  close(flash_client);
}

TEST(SettingsCommandsTest, TheHostIsComparedAsTheBoundedTextOfTheBlock) {
  UdpReceiver target;
  Harness h;
  h.Load(TuioSettings(target.Port(), FreeTcpPort()));
  OptionBlock current;
  current.tuio_support = 1;
  current.SetTuioHost(std::string(32, 'h'));  // all 32 bytes, no NUL
  current.udp_port = target.Port();
  h.server.SetOptionsForTesting(current);
  OptionBlock block = current;
  // The same 32 characters in the other letter case. To find them equal, the comparison must
  // ignore case and stop at the end of the field, as there is no NUL to stop it.
  block.SetTuioHost(std::string(32, 'H'));
  // Discards whatever the start of the server sent, so the count below sees only what applying the
  // block causes.
  target.Count(100);
  ASSERT_TRUE(h.server.ApplyOptionBlock(block));
  EXPECT_EQ(0, target.Count(300));  // equal hosts: the server was not stopped
}

// ---- SetTrans, SetCalibrationProfile and ApplyCalibration ----

TEST(SettingsCommandsTest, SetTransStoresTheMatrixAndAppliesItToTheSingleScreen) {
  Harness h;
  // Two stored profiles with the second one current, so a write to the wrong profile would show.
  h.Load("<c><ui_config profile='1'>" + Calibrations(2) + "</ui_config></c>");
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  const int before = h.script.calibrations;
  h.Dispatch(TransMessage(kShifted));
  EXPECT_EQ(Cat({Name("SetTrans"), Le(0)}), h.Last());
  EXPECT_EQ(before + 1, h.script.calibrations);
  const std::string file = h.File();
  // Profile 1 holds the matrix; profile 0 is untouched.
  EXPECT_NE(std::string::npos, file.find("param3=\"0.25000000000000000000\"")) << file;
  EXPECT_NE(std::string::npos, file.find("param7=\"-0.50000000000000000000\""));
  // Profile 0 still has its generated value 0 * 100 + 3; in profile 1 the same parameter was 103
  // before the command.
  EXPECT_NE(std::string::npos, file.find("param3=\"3\""));
  // The matrix in memory must follow the file, as the file checks alone would not show it.
  EXPECT_EQ(kShifted[3], h.server.Settings().Profiles().calibrations.at(1)[3]);
}

TEST(SettingsCommandsTest, SetTransRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    const char* settings;
    int32_t size;
    double value;
  };
  // The size and missing-section rows keep the value 1, which element 5 has anyway, so their
  // matrix is valid. The value -2e9 shows that the limit applies to the magnitude and not just to
  // large positive numbers.
  const Case cases[] = {
      {"size 135", "<c><ui_config>", 135, 1},
      {"NaN", "<c><ui_config>", 136, nan},
      {"infinite", "<c><ui_config>", 136, std::numeric_limits<double>::infinity()},
      {"beyond 1e9", "<c><ui_config>", 136, -2e9},
      {"no ui_config", "<c><other>", 136, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const bool has_ui = std::string(c.settings).find("ui_config") != std::string::npos;
    // The false keeps Load from adding a ui_config, which would undo the case that needs it
    // missing.
    h.Load(std::string(c.settings) + Calibrations(1) + (has_ui ? "</ui_config></c>" : "</other></c>"), false);
    // Read after loading, so changes made by the initialisation itself do not count as a stored
    // matrix.
    const std::string before = h.File();
    std::array<double, 16> matrix = kShifted;
    matrix[5] = c.value;
    h.Dispatch(TransMessage(matrix, c.size));
    EXPECT_EQ(Cat({Name("SetTrans"), Le(1)}), h.Last());
    EXPECT_EQ(before, h.File());
  }
}

TEST(SettingsCommandsTest, SetTransWithoutASingleScreenStoresAndLogs) {
  Harness h;
  h.Load("<c><ui_config>" + Calibrations(1) + "</ui_config></c>");
  // No OpenUSB was sent, so there is no screen to take the matrix. Storing still succeeds and the
  // reply is 0; the log alone tells of the missing screen.
  const std::string log = WithLog([&] { h.Dispatch(TransMessage(kShifted)); });
  EXPECT_EQ(Cat({Name("SetTrans"), Le(0)}), h.Last());
  EXPECT_NE(std::string::npos, log.find(" updatecalibraion fail\n"));
  EXPECT_NE(std::string::npos, h.File().find("0.25000000000000000000"));
}

TEST(SettingsCommandsTest, ACalibrationOfAMissingProfileElementIsNotStored) {
  Harness h;
  h.Load("<c><ui_config profile='2'>" + Calibrations(3) + "</ui_config></c>");
  // The elements go away behind the profiles' back.
  TiXmlElement* ui = h.server.Settings().Element(HelperSettings::kUiConfig);
  // Removes the element of profile 2 from the document while the profiles read earlier still count
  // three, so the two disagree when the matrix is to be stored.
  ui->RemoveChild(ui->LastChild("calibration"));
  std::string log = WithLog([&] { h.Dispatch(TransMessage(kShifted)); });
  EXPECT_EQ(Cat({Name("SetTrans"), Le(1)}), h.Last());
  EXPECT_NE(std::string::npos, log.find(" get calibration ele of profile [2] error\n")) << log;
  while (ui->FirstChild("calibration") != nullptr) ui->RemoveChild(ui->FirstChild("calibration"));
  // With no calibration element left at all, the message names profile 0 and no longer the current
  // profile 2.
  log = WithLog([&] { h.Dispatch(TransMessage(kShifted)); });
  EXPECT_NE(std::string::npos, log.find(" get calibration ele of profile [0] error\n")) << log;
}

TEST(SettingsCommandsTest, SetCalibrationProfileBeyondTheStoredOnesAddsIdentityProfiles) {
  Harness h;
  h.Load("<c><ui_config profile='0'>" + Calibrations(1) + "</ui_config></c>");
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  const int before = h.script.calibrations;
  h.Dispatch(Cat({Name("SetCalibrationProfile"), Le(3)}));
  EXPECT_EQ(Cat({Name("SetCalibrationProfile"), Le(0)}), h.Last());
  // Twenty-one letters, the NUL and the four-byte result make 26.
  EXPECT_EQ(26u, h.Last().size());
  EXPECT_EQ(before + 1, h.script.calibrations);
  const HelperSettings& settings = h.server.Settings();
  // Profile numbers start at zero, so selecting 3 needs four profiles: the stored one and three
  // added ones.
  ASSERT_EQ(4u, settings.Profiles().calibrations.size());
  EXPECT_EQ(3, settings.Profiles().profile);
  const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(identity, settings.Profiles().calibrations[3]);
  EXPECT_NE(std::string::npos, h.File().find("profile=\"3\""));
}

TEST(SettingsCommandsTest, SetCalibrationProfileWithoutUiConfigFails) {
  Harness h;
  // The false keeps the section out, so there is no element to hold the profile number.
  h.Load("<c><device_option/></c>", false);
  h.Dispatch(Cat({Name("SetCalibrationProfile"), Le(1)}));
  EXPECT_EQ(Cat({Name("SetCalibrationProfile"), Le(1)}), h.Last());
}

TEST(SettingsCommandsTest, TheMatrixGoesToTheDigitizerServiceOnlyWhenAccepted) {
  helpertest::TempFolder system_runtime;
  ASSERT_EQ(0, chmod(system_runtime.path().c_str(), 0700));
  // Must be set before the pipe server is created and before the harness starts, so that both
  // sides look for the system pipe in the temporary folder.
  device_test::ScopedEnv system_env("KAVREL_SYSTEM_RUNTIME_DIR", system_runtime.path());
  auto service = platform::CreatePipeServer("jykavrel", platform::PipeDirection::kInbound, nullptr,
                                            platform::PipeScope::kSystem);
  ASSERT_TRUE(service);
  Harness h;
  h.Load("<c><ui_config>" + Calibrations(1) + "</ui_config></c>");
  h.Dispatch(TransMessage(kShifted, 100));  // refused: nothing is sent
  std::array<double, 16> bad = kShifted;
  bad[0] = std::numeric_limits<double>::quiet_NaN();
  h.Dispatch(TransMessage(bad));  // refused
  h.Dispatch(TransMessage(kShifted));
  h.Dispatch(Cat({Name("ServiceToHandleDevice"), Bytes{2}}));
  h.Dispatch(Cat({Name("ServiceToHandleDevice"), Bytes{0}}));

  // The service accepts only now, after all the messages were dispatched, so what the console
  // server sent must have been kept in order until it is read.
  ASSERT_TRUE(service->Connect(10000).ok());
  // Reads one message and waits at most ten seconds. A failed read gives an empty string, so the
  // comparison fails and the test does not hang.
  auto next = [&] {
    std::vector<uint8_t> buffer(4096);
    const platform::PipeResult r = service->Read(buffer.data(), buffer.size(), 10000);
    buffer.resize(r.ok() ? r.bytes : 0);
    return std::string(buffer.begin(), buffer.end());
  };
  // The process id is sent as text with its own terminating NUL.
  const std::string pid = std::to_string(getpid()) + std::string(1, '\0');
  // The explicit lengths keep the NUL inside the literal: eleven letters and the NUL are 12. The
  // calibration comes right after this message, so neither refused matrix was sent.
  EXPECT_EQ(next(), std::string("closedevice\0", 12) + pid);
  const std::string calibration = next();
  const std::string expected = std::string("calibration\0", 12) +
                               "1.00000000000000000000,0.00000000000000000000,0.00000000000000000000,"
                               "0.25000000000000000000, \t\t\t\t0.00000000000000000000,";
  // Compares the first row and the start of the second, which is enough to fix the number format
  // and the separator between rows.
  EXPECT_EQ(expected, calibration.substr(0, expected.size()));
  EXPECT_EQ('\0', calibration.back());
  // The four rows have three separators between them, each with one space.
  EXPECT_EQ(3u, static_cast<size_t>(std::count(calibration.begin(), calibration.end(), ' ')));
  // Any non-zero byte gives the frame to the service; zero claims it again.
  EXPECT_EQ(next(), std::string("opendevice\0", 11) + pid);
  EXPECT_EQ(next(), std::string("closedevice\0", 12) + pid);
}

// ---- display, scaling and height commands ----

TEST(SettingsCommandsTest, RebuildSideMapFollowsTheDisplayRotation) {
  struct Case {
    int32_t bound;
    int orientation;
    std::array<int32_t, 4> map;
  };
  // The maps are turns of one another: applying the map of orientation 1 twice gives {3, 2, 1, 0},
  // the map of orientation 2, and orientation 3 undoes orientation 1. The last row is unbound, so
  // its rotation has no effect.
  const Case cases[] = {
      {1, 0, {0, 1, 2, 3}}, {1, 1, {2, 0, 3, 1}}, {1, 2, {3, 2, 1, 0}},
      {1, 3, {1, 3, 0, 2}}, {0, 2, {0, 1, 2, 3}},
  };
  Harness h;
  for (const Case& c : cases) {
    // Puts both inputs into one number: 12 is a bound display with orientation 2, and 2 is the
    // unbound one.
    SCOPED_TRACE(c.orientation + 10 * c.bound);
    platform::ConfiguredDisplays displays({{0, 0, 1920, 1080, c.orientation}});
    platform::ScopedDisplaysOverride use(displays);
    h.server.RebuildSideMap(2);  // something else first
    h.server.RebuildSideMap(c.bound);
    EXPECT_EQ(c.map, h.server.SideMap());
  }
  // With no display the orientation cannot be read, so the map falls back to the unturned order
  // and the failure is logged.
  platform::ConfiguredDisplays none({});
  platform::ScopedDisplaysOverride use(none);
  const std::string log = WithLog([&] { h.server.RebuildSideMap(1); });
  EXPECT_EQ((std::array<int32_t, 4>{0, 1, 2, 3}), h.server.SideMap());
  EXPECT_NE(std::string::npos, log.find("GetDisplayOrientation fail:"));
}

TEST(SettingsCommandsTest, DisplayChangedAndOptionsTurnTheDesktopMapping) {
  platform::ConfiguredDisplays turned({{0, 0, 1080, 1920, 2}});
  platform::ScopedDisplaysOverride use(turned);
  Harness h;
  // The mapping belongs to the process and not to the server, so it is reset here and again at the
  // end to keep the turn from reaching other tests.
  JY_KV_Service::ResetDesktopMappingForTesting();
  h.Dispatch(Cat({Name("DisplayChanged"), Le(1)}));
  EXPECT_EQ(2, JY_KV_Service::CurrentDesktopMapping().orientation);
  h.Dispatch(Cat({Name("DisplayChanged"), Le(0)}));
  EXPECT_EQ(0, JY_KV_Service::CurrentDesktopMapping().orientation);
  // DisplayChanged is not answered.
  EXPECT_TRUE(h.Sent().empty());
  OptionBlock block;
  // The same turn must also come from the option block, which in addition rebuilds the side map.
  block.bound_with_display = 1;
  ASSERT_TRUE(h.server.ApplyOptionBlock(block));
  EXPECT_EQ(2, JY_KV_Service::CurrentDesktopMapping().orientation);
  EXPECT_EQ((std::array<int32_t, 4>{3, 2, 1, 0}), h.server.SideMap());
  JY_KV_Service::ResetDesktopMappingForTesting();
}

TEST(SettingsCommandsTest, RescaleMeasuresTheOpenFrame) {
  Harness h;
  // No frame is open yet, so the command fails, and the serial comes back in the reply.
  h.Dispatch(Cat({Name("Rescale"), Wide("NOPE")}));
  EXPECT_EQ(Cat({Name("Rescale"), Wide("NOPE"), Le(1)}), h.Last());
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  // The serial is not compared with the single screen's.
  h.Dispatch(Cat({Name("Rescale"), Wide("OTHER")}));
  EXPECT_EQ(Cat({Name("Rescale"), Wide("OTHER"), Le(0)}), h.Last());
  h.script.measure_ok = false;
  EXPECT_FALSE(h.server.Rescale(L"SN1"));
  // Two measurements, for OTHER and SN1. The failed one counts, while NOPE never reached a screen.
  EXPECT_EQ(2, h.script.measurements);
}

TEST(SettingsCommandsTest, ScaledFramesAndHeights) {
  Harness h;
  h.Load("<c><device_option><only_x_side/></device_option></c>");
  h.Dispatch(Cat({Name("QueryDevScaled"), Wide("SN9")}));
  // The result is 1 for a frame not marked as scaled and 0 once UpdateScaledDev has marked it.
  EXPECT_EQ(Cat({Name("QueryDevScaled"), Wide("SN9"), Le(1)}), h.Last());
  h.Dispatch(Cat({Name("UpdateScaledDev"), Wide("SN9")}));
  h.Dispatch(Cat({Name("QueryDevScaled"), Wide("SN9")}));
  EXPECT_EQ(Cat({Name("QueryDevScaled"), Wide("SN9"), Le(0)}), h.Last());

  h.Dispatch(Cat({Name("QueryDevHeight"), Wide("AB12")}));
  // An unknown serial gives result 1 and height 0; after the height is set, the same query gives 0
  // and 55.
  EXPECT_EQ(Cat({Name("QueryDevHeight"), Wide("AB12"), Le(1), Le(0)}), h.Last());
  const size_t replies = h.Sent().size();
  h.Dispatch(Cat({Name("SetDevHeight"), Wide("AB12"), Le(55)}));
  // SetDevHeight sends no reply, so its effect is checked through the query and the file.
  EXPECT_EQ(replies, h.Sent().size());
  h.Dispatch(Cat({Name("QueryDevHeight"), Wide("AB12")}));
  EXPECT_EQ(Cat({Name("QueryDevHeight"), Wide("AB12"), Le(0), Le(55)}), h.Last());
  // The serial itself becomes the element name in the settings file.
  EXPECT_NE(std::string::npos, h.File().find("<AB12 height=\"55\""));
}

TEST(SettingsCommandsTest, QueryStatusHintGoesToTheSdkClients) {
  Harness h;
  h.Dispatch(Cat({Name("QueryStatusHint"), Name("calibrating")}));
  std::lock_guard lock(h.kv->mutex);
  ASSERT_EQ(1u, h.kv->notices.size());
  EXPECT_EQ(15, h.kv->notices[0].first);
  ASSERT_EQ(1u, h.kv->notices[0].second.size());
  // The text arrives as one string value without the NUL that ended it in the message.
  EXPECT_EQ(ExternalValue{std::string("calibrating")}, h.kv->notices[0].second[0]);
  EXPECT_TRUE(h.Sent().empty());
}

// A frame configured as a 1 x 2 multi-display screen.
const char kWall[] =
    "<c><multi_display_screen_manager>"
    "<mds_configure name='wall' total_row='1' total_col='2' display_monitor_mode='respective'>"
    "<sub_display_screen row_in_matrix='0' col_in_matrix='0'><calibration/></sub_display_screen>"
    "<sub_display_screen row_in_matrix='0' col_in_matrix='1'><calibration/></sub_display_screen>"
    "</mds_configure>"
    "<multi_display_screen serial_number='SN1' configure_name='wall'/>"
    "</multi_display_screen_manager></c>";

// The count is written as given and not taken from the list, so a test can send one that does not
// match the entries.
Bytes TransEntries(int32_t count, const std::vector<MultiDisplayTransformEntry>& entries) {
  Bytes b = Cat({Name("SetMultiDisplayScreenTrans"), Le(count)});
  for (const auto& e : entries) {
    const auto bytes = e.ToBytes();
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  return b;
}

// The shift is added to the x of the first two measured points only. Entry(1, 2) therefore has
// 24002 as the x of its second point, which tells the entries apart after storing.
MultiDisplayTransformEntry Entry(int32_t column, int32_t shift) {
  MultiDisplayTransformEntry e;
  e.column = column;
  e.measured = {{{8000 + shift, 8100}, {24000 + shift, 8200}, {8300, 24300}, {24400, 24500}}};
  return e;
}

TEST(SettingsCommandsTest, SetMultiDisplayScreenTransWithoutAFrameStoresNothing) {
  Harness h;
  h.Load(kWall);
  const std::string before = h.File();
  h.Dispatch(TransEntries(1, {Entry(0, 1)}));
  EXPECT_EQ(Cat({Name("SetMultiDisplayScreenTrans"), Le(1)}), h.Last());
  // Twenty-six letters, the NUL and the four-byte result make 31.
  EXPECT_EQ(31u, h.Last().size());
  EXPECT_EQ(before, h.File());
}

TEST(SettingsCommandsTest, SetMultiDisplayScreenTransStoresTheDisplaysOfTheOpenFrame) {
  Harness h;
  h.Load(kWall);
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/frame"), Wide("SN1"), Le(0)}));
  // The serial SN1 is listed in the settings, so the frame opens as a multi-display screen and not
  // as the single one.
  ASSERT_TRUE(h.server.MultiDisplay()->IsOpen());
  const std::string before = h.File();
  struct Case {
    const char* what;
    Bytes message;
  };
  // Fourteen complete entries, so the message is consistent and the count itself is the reason for
  // the refusal.
  std::vector<MultiDisplayTransformEntry> fourteen(14, Entry(0, 1));
  Bytes short_list = TransEntries(2, {Entry(0, 1), Entry(1, 2)});
  // One byte short: the second entry is incomplete, and the first must not be stored either.
  short_list.pop_back();
  const Case refused[] = {
      {"count 14", TransEntries(14, fourteen)},
      {"count -1", TransEntries(-1, {Entry(0, 1)})},
      {"entries beyond the message", short_list},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    h.Dispatch(c.message);
    EXPECT_EQ(Cat({Name("SetMultiDisplayScreenTrans"), Le(1)}), h.Last());
    // The three refusals share one server, so the file must stay the same through all of them.
    EXPECT_EQ(before, h.File());
  }
  MultiDisplayTransformEntry custom = Entry(1, 2);
  // This flag makes the expected points count. The other entry leaves it unset, and its display
  // must be stored without any.
  custom.custom_expected = 1;
  custom.expected = {{{100, 200}, {300, 400}, {500, 600}, {700, 800}}};
  h.Dispatch(TransEntries(2, {Entry(0, 1), custom}));
  EXPECT_EQ(Cat({Name("SetMultiDisplayScreenTrans"), Le(0)}), h.Last());
  device::MdsConfiguration stored;
  ASSERT_TRUE(h.server.Settings().MultiDisplayConfig().FindScreen(L"SN1", &stored));
  ASSERT_EQ(2u, stored.sub_screens.size());
  // The displays are keyed by row and column. The values follow from the shifts: 8000 + 1 for
  // column 0 and 24000 + 2 for column 1.
  EXPECT_EQ(8001, stored.sub_screens.at({0, 0}).calibration_points[0].x);
  EXPECT_EQ(24002, stored.sub_screens.at({0, 1}).calibration_points[1].x);
  EXPECT_FALSE(stored.sub_screens.at({0, 0}).has_expected_points);
  EXPECT_TRUE(stored.sub_screens.at({0, 1}).has_expected_points);
  EXPECT_EQ(800, stored.sub_screens.at({0, 1}).expected_points[3].y);
}

}  // namespace
}  // namespace helper_settings_commands_test
