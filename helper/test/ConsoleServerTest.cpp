/*
 * Drives a ConsoleServer inside the test process through its command dispatcher, its settings
 * loading and its start and stop. Most tests go through a Harness, which swaps in a recording
 * gesture server and collects the bytes sent, so that a message built from Name, Le and Wide can
 * be dispatched and its reply compared byte for byte. Tests that need settings write them to a
 * temporary folder first; where both calls are used, LoadSettingsAndOptions comes before
 * InitFromCfg, which starts the workers. Stop ends the server and may be called again.
 */
#include "helper/ConsoleServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "RecordingGestureLayer.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/VersionBlock.h"
#include "helper/TuioConfig.h"

namespace helper_console_server_test {
namespace {

using helpertest::WithLog;
using helpertest::Bytes;
using helpertest::Cat;
using helpertest::Le;
using helpertest::Name;
using helpertest::Wide;
using helpertest::TempFolder;
using helpertest::WriteText;

// A console server whose replies are recorded instead of sent.
class Harness {
 public:
  // The factory gives the server a recording gesture server that notes its calls in this harness;
  // init_result is how its initialization answers, and -1 makes InitFromCfg fail.
  explicit Harness(int init_result = 0)
      : owned_server_(std::make_unique<ConsoleServer>([this, init_result](HelperSettings& settings) {
          return std::make_unique<testfakes::RecordingKVServer>(settings, calls, init_result);
        })),
        server(*owned_server_) {
    // The sink is handed only a pointer and a length, so the bytes are copied out while it runs,
    // under the mutex that Sent also takes.
    server.SetSendSinkForTesting([this](const uint8_t* bytes, size_t length) {
      std::lock_guard lock(mutex);
      sent.emplace_back(bytes, bytes + length);
    });
  }
  // Stopping here ends notifications to the server while the whole harness still exists.
  ~Harness() { server.Stop(); }

  // Dispatches `message` from a zero-filled 4096-byte buffer, as the reader does.
  bool Dispatch(const Bytes& message) {
    // The message must fit in the 4096 bytes. Dispatch is told only the message's own length, yet
    // the zeros behind it stay readable, which is what lets a payload cut short read as zeros.
    Bytes buffer(4096, 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    return server.Dispatch(buffer.data(), message.size());
  }
  std::vector<Bytes> Sent() {
    // A copy is returned, so a test can go through the replies without holding the lock.
    std::lock_guard lock(mutex);
    return sent;
  }

  // The log, the mutex and the reply list are declared before the server: members are destroyed in
  // reverse order, so these outlive the server that writes to them.
  testfakes::CallLog calls;
  std::mutex mutex;
  std::vector<Bytes> sent;
  // On the heap: each test's server and its locks are new to ThreadSanitizer, not a
  // reuse of the previous test's stack addresses.
  std::unique_ptr<ConsoleServer> owned_server_;
  // Bound to the object owned above, so it must stay declared after it.
  ConsoleServer& server;
};

// The switch is the whole word "client" in any case after a slash or a backslash; a dash, a prefix
// or a longer word does not count. The same answer then decides which settings file the server
// names.
TEST(ConsoleServerTest, ClientSwitch) {
  struct Case {
    const char* arg;
    bool client;
  } cases[] = {{"/client", true}, {"\\CLIENT", true}, {"/Client", true}, {"client", false},
               {"/c", false},     {"/clientx", false}, {"/", false},     {"-client", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.client, ConsoleServer::IsClientSwitch(c.arg)) << c.arg;
    auto owned_server = std::make_unique<ConsoleServer>();  // on the heap: new to ThreadSanitizer
    ConsoleServer& server = *owned_server;
    // The switch is put second to show that it need not come first.
    server.ParseArguments({"other", c.arg});
    EXPECT_EQ(c.client, server.ClientMode()) << c.arg;
    EXPECT_EQ(c.client ? "kvclient.xml" : "kvsvrset.xml", server.SettingsFileName()) << c.arg;
  }
}

// The reply is 147 bytes: the name with its NUL (11), the version block (36) and 100 zeros.
TEST(ConsoleServerTest, GetVersionReplyIsExact) {
  Harness h;
  ASSERT_TRUE(h.Dispatch(Name("GetVersion")));
  ASSERT_TRUE(h.Dispatch(Name("GetVersionX")));  // a longer name is answered alike
  // Names match by case, and a name shorter than the command's is refused although a longer one is
  // accepted.
  EXPECT_FALSE(h.Dispatch(Name("getversion")));
  EXPECT_FALSE(h.Dispatch(Name("GetVersio")));
  const auto sent = h.Sent();
  ASSERT_EQ(2u, sent.size());
  for (const Bytes& reply : sent) {
    ASSERT_EQ(147u, reply.size());
    // The reply carries the command's own name, so "GetVersionX" is also answered as "GetVersion".
    EXPECT_EQ(Name("GetVersion"), Bytes(reply.begin(), reply.begin() + 11));
    const auto version = VersionBlock::Current().ToBytes();
    EXPECT_EQ(Bytes(version.begin(), version.end()), Bytes(reply.begin() + 11, reply.begin() + 47));
    EXPECT_EQ(Bytes(100, 0), Bytes(reply.begin() + 47, reply.end()));
  }
}

// The reply is 145 bytes: 9 for the name with its NUL, the 116-byte option block and 20 zeros. A
// field at offset n of the block is therefore at 9 + n in the reply, as fps at 80 is found at 89.
TEST(ConsoleServerTest, GetParamReplyCarriesTheOptionBlock) {
  TempFolder folder;
  WriteText(folder / "kvsvrset.xml", "<c><server/><record_option log='true'/><device_option fps='90'/></c>");
  Harness h;
  // The second file is not created here; the options still come from the first.
  h.server.LoadSettingsAndOptions(folder / "kvsvrset.xml", folder / "none.xml");
  ASSERT_TRUE(h.Dispatch(Name("GetParam")));
  const auto sent = h.Sent();
  ASSERT_EQ(1u, sent.size());
  const Bytes& reply = sent[0];
  ASSERT_EQ(145u, reply.size());
  EXPECT_EQ(Name("GetParam"), Bytes(reply.begin(), reply.begin() + 9));
  // The block opens with its own size, which puts the log option at offset 4 of the block, byte 13
  // of the reply.
  EXPECT_EQ(Le(116), Bytes(reply.begin() + 9, reply.begin() + 13));
  EXPECT_EQ(Le(1), Bytes(reply.begin() + 13, reply.begin() + 17));   // log
  EXPECT_EQ(Le(90), Bytes(reply.begin() + 89, reply.begin() + 93));  // fps at 80
  EXPECT_EQ(Bytes(20, 0), Bytes(reply.begin() + 125, reply.end()));
}

TEST(ConsoleServerTest, GetParamAnswersTheGlobalDigitizerOptions) {
  TempFolder folder;
  WriteText(folder / "kvsvrset.xml",
            "<c><gesture_tolerance/><server/><ui_config/><digitizer_options><global>"
            "<dbclick_optimize enable=\"true\"/></global></digitizer_options></c>");
  Harness h;
  h.server.LoadSettingsAndOptions(folder / "kvsvrset.xml", folder / "none.xml");
  ASSERT_TRUE(h.Dispatch(Name("GetParam")));
  const auto sent = h.Sent();
  ASSERT_EQ(1u, sent.size());
  ASSERT_EQ(145u, sent[0].size());
  // Offsets 68 and 72 count from the start of the option block, hence the added 9. Only the first
  // option is in the file, so the second word must stay zero.
  EXPECT_EQ(Le(1), Bytes(sent[0].begin() + 9 + 68, sent[0].begin() + 9 + 72));  // dbclick_optimize
  EXPECT_EQ(Le(0), Bytes(sent[0].begin() + 9 + 72, sent[0].begin() + 9 + 76));  // writing_optimize
}

TEST(ConsoleServerTest, UnknownAndEmptyMessagesAreNotAnswered) {
  Harness h;
  EXPECT_FALSE(h.Dispatch(Bytes{}));
  EXPECT_FALSE(h.Dispatch(Name("NoSuchCommand")));
  // A lone NUL byte is a different input from the empty message above: it has a length but an
  // empty name.
  EXPECT_FALSE(h.Dispatch(Name("")));
  EXPECT_TRUE(h.Sent().empty());
}

// Every command on a server without frames or settings answers in its own form (the
// stand-in gesture server refuses to store options).
TEST(ConsoleServerTest, EveryCommandAnswersInItsFormWithoutFramesOrSettings) {
  ASSERT_EQ(ConsoleServer::kCommandMapSize, ConsoleServer::CommandNames().size());
  struct Case {
    Bytes message;
    // The expected bytes of the last message sent.
    Bytes reply;  // empty: no reply
    Bytes first = {};  // a message sent before the reply
  } cases[] = {
      {Cat({Name("OpenUSB"), Wide("/dev/p"), Wide("SN1"), Le(7)}),
       Cat({Name("OpenUSB"), Wide("SN1"), Le(1), Le(7), Wide("/dev/p")})},
      {Cat({Name("CloseUSB"), Wide("SN1"), Le(3)}), Cat({Name("CloseUSB"), Wide("SN1"), Le(0), Le(3)})},
      {Cat({Name("OpenComposite"), Wide("/dev/p"), Wide("SN2"), Le(2)}),
       Cat({Name("OpenComposite"), Wide("SN2"), Le(1), Le(2)})},
      {Cat({Name("CloseComposite"), Wide("SN2"), Le(5)}), Cat({Name("CloseComposite"), Wide("SN2"), Le(0), Le(5)})},
      {Cat({Name("SetParam"), Le(116)}), Cat({Name("SetParam"), Le(1)}), Name("SetParam Fail")},
      {Cat({Name("SetParam"), Le(115)}), Cat({Name("SetParam"), Le(1)})},
      {Cat({Name("SetTrans"), Le(136)}), Cat({Name("SetTrans"), Le(1)})},
      {Cat({Name("SetCalibrationProfile"), Le(0)}), Cat({Name("SetCalibrationProfile"), Le(1)})},
      {Cat({Name("SetMultiDisplayScreenTrans"), Le(0)}), Cat({Name("SetMultiDisplayScreenTrans"), Le(1)})},
      {Cat({Name("Rescale"), Wide("SN3")}), Cat({Name("Rescale"), Wide("SN3"), Le(1)})},
      {Cat({Name("QueryDevScaled"), Wide("SN3")}), Cat({Name("QueryDevScaled"), Wide("SN3"), Le(1)})},
      {Cat({Name("QueryDevHeight"), Wide("Dev")}), Cat({Name("QueryDevHeight"), Wide("Dev"), Le(1), Le(0)})},
      // A payload cut short reads as zeros: an empty serial and reason 0.
      {Name("CloseUSB"), Cat({Name("CloseUSB"), Wide(""), Le(0), Le(0)})},
      {Name("GetHardwareProperty"), {}},
      {Cat({Name("SetSingleScreenCfg"), Wide("SN")}), {}},
      {Cat({Name("EnableCompositeDuplicate"), Bytes{1}}), {}},
      {Cat({Name("DisplayChanged"), Le(1)}), {}},
      {Cat({Name("QueryStatusHint"), Name("hint")}), {}},
      {Cat({Name("UpdateScaledDev"), Wide("SN")}), {}},
      {Cat({Name("SetDevHeight"), Wide("Dev"), Le(40)}), {}},
      {Cat({Name("ServiceToHandleDevice"), Bytes{1}}), {}},
  };
  // Each case gets a new server, so no command sees the state or the replies left by an earlier
  // one.
  for (const Case& c : cases) {
    Harness h;
    // Commands without a reply must return true as well; false is kept for messages that match no
    // command.
    EXPECT_TRUE(h.Dispatch(c.message));
    const auto sent = h.Sent();
    if (c.reply.empty()) {
      // A message starts with its NUL-ended name, so streaming its bytes prints just the command
      // on failure.
      EXPECT_TRUE(sent.empty()) << c.message.data();
    } else {
      // Two messages are expected only where a first one is listed: SetParam with the full size
      // 116 sends "SetParam Fail" and then its reply, while size 115 brings the reply alone.
      ASSERT_EQ(c.first.empty() ? 1u : 2u, sent.size()) << c.message.data();
      if (!c.first.empty()) {
        EXPECT_EQ(c.first, sent[0]) << c.message.data();
      }
      EXPECT_EQ(c.reply, sent.back()) << c.message.data();
    }
  }
}

// The duplicate switch changes the composite under the composite lock, as every other
// composite command does (a race for ThreadSanitizer otherwise).
TEST(ConsoleServerTest, CompositeDuplicateChangesUnderTheCompositeLock) {
  Harness h;
  std::thread command([&h] { h.Dispatch(Cat({Name("EnableCompositeDuplicate"), Bytes{1}})); });
  bool on = false;
  // Polls until the other thread's change is visible. The lock is released at the end of each
  // pass, which gives the command its chance to take it; the loop has no time limit.
  while (!on) {
    std::lock_guard lock(h.server.CompositeMutex());
    on = h.server.CompositeConfig()->IsDisplayDuplicate();
  }
  command.join();
}

TEST(ConsoleServerTest, WideTextRunningToTheBufferEndIsBounded) {
  Harness h;
  Bytes message = Name("QueryDevScaled");
  // The 15 bytes of the name with its NUL are kept and 1009 letters follow. That is an odd count,
  // so the last two-byte code unit lies half inside the message and half in the zeros after it.
  message.resize(1024, 'a');  // a longest command whose text has no NUL code unit
  ASSERT_TRUE(h.Dispatch(message));
  const auto sent = h.Sent();
  ASSERT_EQ(1u, sent.size());
  // The text ends at the zeros after the message: the 1009 payload bytes, a zero
  // byte completing the last code unit, the NUL unit and the failed word.
  EXPECT_EQ(15u + 1009u + 1u + 2u + 4u, sent[0].size());
}

TEST(ConsoleServerTest, NotificationsGoOutAsStatusReports) {
  Harness h;
  // A server that has only been constructed already receives notifications; InitFromCfg is not
  // needed for it.
  NotificationCenter::Instance().PostInt(3, 4, 5);
  const auto sent = h.Sent();
  ASSERT_EQ(1u, sent.size());
  // The single byte is not padded: 13 bytes of name and three 4-byte integers put it at offset 25,
  // so the value starts at 26 and the message is 30 bytes long.
  EXPECT_EQ(Cat({Name("StatusReport"), Le(3), Le(4), Le(1), Bytes{0}, Le(5)}), sent[0]);
  h.server.Stop();  // unregisters
  NotificationCenter::Instance().PostInt(3, 4, 6);
  // The count is still 1, so the second notification did not reach the stopped server.
  EXPECT_EQ(1u, h.Sent().size());
}

TEST(ConsoleServerTest, FillOpenOptionsCopiesTheOptionFields) {
  Harness h;
  // The defaults are checked first so that the copy below is seen to replace them: auto_scale goes
  // from 1 to 0, fps from -1 to 60 and pressure_ratio from 1 to 0.5.
  ScreenOptions defaults;
  EXPECT_EQ(56, defaults.size);
  EXPECT_EQ(1, defaults.auto_scale);
  EXPECT_EQ(-1, defaults.fps);
  EXPECT_EQ(255, defaults.open_kind);
  EXPECT_EQ(255, defaults.hf_table_mode);
  EXPECT_EQ(1.0f, defaults.pressure_ratio);

  OptionBlock block;
  block.data = 1;
  block.enable_auto_scale = 0;
  block.fps = 60;
  block.enable_passive_pen = 1;
  block.disable_border_touch = 1;
  block.pressure_ratio = 0.5f;
  block.is_hf_table_mode = 1;
  block.is_hc_mode = 0;
  ScreenOptions options;
  options.text = "kept";
  h.server.FillOpenOptions(block, 1, options);
  EXPECT_EQ(1, options.data);
  EXPECT_EQ(0, options.auto_scale);
  EXPECT_EQ(60, options.fps);
  EXPECT_EQ(1, options.open_kind);
  EXPECT_EQ(1, options.passive_pen);
  EXPECT_EQ(1, options.border_off);
  EXPECT_EQ(0.5f, options.pressure_ratio);
  EXPECT_EQ(1, options.hf_table_mode);
  EXPECT_EQ(0, options.hc_mode);
  // The lookup is a plain function with a separate context, and the caller must hand that context
  // back. The answer comes from the recording gesture server; the count of 1 shows that filling
  // the options did not already ask it.
  ASSERT_NE(nullptr, options.resolve_app);
  std::string app;
  EXPECT_TRUE(options.resolve_app(options.resolve_app_context, app, 10, 20));
  EXPECT_EQ("notepad", app);
  EXPECT_EQ(1, h.calls.Count("GetAppAtPoint"));
}

TEST(ConsoleServerTest, InitFromCfgDebugPortAndWorkers) {
  TempFolder folder;
  // A free port, found by binding port 0.
  JY_KV_Service::TcpSocketServer probe;
  ASSERT_EQ(0, probe.Start(0));
  const int port = probe.Port();
  // The probe has to let go of the port before a server under test can listen on it.
  probe.Stop();

  const std::string settings = folder / "kvsvrset.xml";
  WriteText(settings, "<c><server/><record_option data='false' debug_socket_port='" + std::to_string(port) + "'/></c>");
  {
    // Each harness lives in its own block, so its server is stopped before the next one starts.
    Harness h;
    h.server.LoadSettingsAndOptions(settings, settings);
    // No service.jyx is written to the folder, and the start succeeds all the same.
    ASSERT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", settings));
    EXPECT_EQ(port, h.server.DebugPort());
    EXPECT_FALSE(h.server.Debug()->IsListening());  // data off: created, never listening
    EXPECT_TRUE(h.server.WorkersRunning());
    EXPECT_EQ(1, h.calls.Count("SetApplicationCallback"));
    EXPECT_EQ(1, h.calls.Count("SetUiCommandCallback"));
  }
  // Only the data option changes from the first run, so it alone decides whether the debug socket
  // listens.
  WriteText(settings, "<c><server/><record_option data='true' debug_socket_port='" + std::to_string(port) + "'/></c>");
  {
    Harness h;
    h.server.LoadSettingsAndOptions(settings, settings);
    ASSERT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", settings));
    ASSERT_TRUE(h.server.Debug()->IsListening());
    EXPECT_EQ(port, h.server.Debug()->Port());
    // The debug socket is bound to the loopback address, out of reach of other machines.
    EXPECT_EQ("127.0.0.1", h.server.Debug()->BindAddress());
  }
  {
    Harness h;
    // With no settings loaded the port is the built-in default.
    EXPECT_EQ(ConsoleServer::kDefaultDebugPort, h.server.DebugPort());
  }
}

TEST(ConsoleServerTest, InitFromCfgFailsWhenTheGestureServerDoes) {
  // The gesture server's refusal becomes the result of InitFromCfg, and no workers are left
  // running.
  Harness h(-1);
  EXPECT_EQ(-1, h.server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  EXPECT_FALSE(h.server.WorkersRunning());
}

TEST(ConsoleServerTest, InitFromCfgEdgeSettingsAndExpectedPoints) {
  TempFolder folder;
  const std::string settings = folder / "kvsvrset.xml";
  // The upper-case 'TRUE' checks that boolean words are read without regard to case, and only
  // point 1 of the expected points is given.
  WriteText(settings,
            "<c><server/><taskbar_optimization use='TRUE' tolerance='9'/>"
            "<charmbar_optimization use='true' tolerance_move='12'/>"
            "<ui_config><calibration_expected_points point_1_x='1' point_1_y='2'/></ui_config></c>");
  Harness h;
  h.server.LoadSettingsAndOptions(settings, settings);
  ASSERT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", settings));
  ASSERT_NE(nullptr, h.server.EdgeSettings());
  EXPECT_TRUE(h.server.EdgeSettings()->taskbar_use);
  EXPECT_EQ(9, h.server.EdgeSettings()->taskbar_tolerance);
  EXPECT_TRUE(h.server.EdgeSettings()->charmbar_use);
  // 12 / 5 gives 2, and 2 squared is 4; division in floating point would give 5.76.
  EXPECT_EQ(4.0, h.server.EdgeSettings()->squared_move_distance);  // (12 / 5)^2 with integer division
  EXPECT_EQ(1, h.server.ExpectedPoints()[1].x);
  // A point the element leaves out keeps its default, so a partial element changes only the points
  // it names.
  EXPECT_EQ(8192, h.server.ExpectedPoints()[0].x);
}

// Used to build deeply nested XML; zero times gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A settings file that cannot be used starts the engine on the default options and
// says so in one line naming the file and the reason; a usable one says nothing.
TEST(ConsoleServerTest, UnusableSettingsFileIsNamedWithItsReason) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string text;  // empty: no file
    const char* reason;
  } rows[] = {
      {"missing.xml", "", "cannot be read: No such file or directory"},
      {"broken.xml", "<c>\n  <device_option fps='90'>\n</c>", "Error reading end tag. at line 3, column 1"},
      {"deep.xml", Repeat("<a>", 300), "refused: elements nested deeper than 256"},
      {"rootless.xml", "<?xml version='1.0' ?>\n<!-- nothing -->\n", "no root element"},
      {"serverless.xml", "<c><device_option fps='90'/></c>", "no server element"},
  };
  for (const auto& row : rows) {
    const std::string path = folder / row.name;
    // The row without text writes nothing, so its path leads to a file that does not exist.
    if (!row.text.empty()) WriteText(path, row.text);
    // A new server for each row starts from default options, so one row cannot hide the result of
    // another.
    Harness h;
    const std::string log = WithLog([&] { h.server.LoadSettingsAndOptions(path, path); });
    const std::string line = "[ERROR]:[1]:settings file " + path + " not used, starting on the defaults: " +
                             row.reason + "\n";
    EXPECT_NE(std::string::npos, log.find(line)) << row.name << "\n" << log;
    // The first and the last occurrence are the same position only if the text appears once; the
    // check above has already ruled out that it is absent.
    EXPECT_EQ(log.find("settings file "), log.rfind("settings file ")) << "one line: " << log;
    EXPECT_EQ(1, h.server.Options().enable_auto_scale) << row.name;  // the defaults
  }
  const std::string path = folder / "good.xml";
  // An empty server element is enough for the file to be used; the "serverless" row differs only
  // in lacking it.
  WriteText(path, "<c><server/><device_option fps='90'/></c>");
  Harness h;
  const std::string log = WithLog([&] { h.server.LoadSettingsAndOptions(path, path); });
  EXPECT_EQ(std::string::npos, log.find("settings file")) << log;
  EXPECT_EQ(90, h.server.Options().fps);
}

// A settings file nested far deeper than any the engine writes is refused by every
// reader of it (settings, TUIO, composite, display mode, multi-display) instead of
// overflowing the stack, and the engine starts on the defaults.
TEST(ConsoleServerTest, SettingsNestedSixtyThousandDeepAreRefused) {
  TempFolder folder;
  const std::string path = folder / "kvsvrset.xml";
  // The tuio_support attribute stands before the nesting, so a reader that kept what it had seen
  // before giving up would turn the option on. The check for 0 below shows that nothing of the
  // refused file is kept.
  WriteText(path, "<c><tuio tuio_support='true'>" + Repeat("<a>", 60000) + "</tuio></c>");
  Harness h;
  const std::string log = WithLog([&] {
    h.server.LoadSettingsAndOptions(path, path);
    // A refused file does not stop the start: InitFromCfg still returns 0 and the workers run.
    EXPECT_EQ(0, h.server.InitFromCfg(folder / "service.jyx", path));
  });
  EXPECT_NE(std::string::npos, log.find("refused: elements nested deeper than 256")) << log;
  EXPECT_EQ(0, h.server.Options().tuio_support);
  EXPECT_TRUE(h.server.WorkersRunning());

  // The settings and TUIO readers are also called directly, because each opens the file for itself
  // and must refuse it on its own.
  HelperSettings settings;
  std::string why;
  EXPECT_FALSE(settings.Load(path, path, &why));
  EXPECT_EQ("refused: elements nested deeper than 256", why);
  TuioConfig tuio;
  EXPECT_EQ(-1, tuio.Load(path));
}

TEST(ConsoleServerTest, StopTwiceReleasesOnce) {
  // Declared outside the block so that the log outlives the server and can be checked after its
  // destructor has run.
  testfakes::CallLog calls;
  {
    auto owned_server = std::make_unique<ConsoleServer>([&calls](HelperSettings& settings) {
      return std::make_unique<testfakes::RecordingKVServer>(settings, calls);
    });  // on the heap: new to ThreadSanitizer
    ConsoleServer& server = *owned_server;
    // Neither path exists, which does not keep the server from starting.
    ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
    server.Stop();
    // Stop gives up the debug and TUIO servers, so both accessors answer null from then on.
    EXPECT_EQ(nullptr, server.Debug());
    EXPECT_EQ(nullptr, server.Tuio());
    server.Stop();
    // The second Stop must not shut the gesture server down again.
    EXPECT_EQ(1, calls.Count("Shutdown"));
  }  // the destructor stops again
  EXPECT_EQ(1, calls.Count("Shutdown"));
}

// Checks the recording factory by itself, with no server: each request is refused with a nonzero
// code, leaves the caller's pointer null and is still counted in the log.
TEST(ConsoleServerTest, WithoutFramesOrDigitizersTheFactoryAnswersNotAvailable) {
  testfakes::CallLog calls;
  testfakes::RecordingScreenFactory factory(calls);
  std::unique_ptr<JY_KV_Service::IOpenedScreen> screen;
  std::shared_ptr<IDigitizerDevice> digitizer;
  ScreenOptions options;
  EXPECT_EQ(8, factory.OpenFirstScreen(options, screen));
  EXPECT_EQ(nullptr, screen);
  EXPECT_EQ(5, factory.GetVirtualDigitizer(0, digitizer));
  EXPECT_EQ(nullptr, digitizer);
  EXPECT_EQ(1, calls.Count("OpenFirstScreen"));
  EXPECT_EQ(1, calls.Count("GetVirtualDigitizer"));
}

}  // namespace
}  // namespace helper_console_server_test
