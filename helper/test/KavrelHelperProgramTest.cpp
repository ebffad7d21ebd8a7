// The built KavrelHelper program, driven as the tray program drives it (through the
// tray end of the pipe link) and by hand (standard input and output).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "ChildProgram.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/CConsole.h"
#include "foundation/VersionBlock.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/Sanitizers.h"

namespace helper_kavrel_helper_program_test {
namespace {

using Bytes = std::vector<uint8_t>;
using helpertest::ChildProgram;
using device_test::ScopedEnv;
using helpertest::TempFolder;
using helpertest::WriteText;

const std::string kProgram = std::string(KAVREL_BIN_DIR) + "/KavrelHelper";
constexpr auto kPatience = std::chrono::seconds(20);

// Program, data and runtime folders of one run.
struct Folders {
  Folders()
      : home_env("KAVREL_HOME", home.path()),
        data_env("KAVREL_DATA_DIR", data.path()),
        runtime_env("KAVREL_RUNTIME_DIR", runtime.path()) {
    chmod(runtime.path().c_str(), 0700);
    // The program folder holds the shipped default configuration, as installed.
    std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", home / "service.jyx");
  }
  TempFolder home, data, runtime;
  ScopedEnv home_env, data_env, runtime_env;
};

Bytes Message(const std::string& name, const Bytes& payload = {}) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes ExpectedGetVersion() {
  Bytes b = Message("GetVersion");
  const auto version = VersionBlock::Current().ToBytes();
  b.insert(b.end(), version.begin(), version.end());
  b.resize(147, 0);
  return b;
}

class TrayEnd : public CConsole {
 public:
  using CConsole::CConsole;
  ~TrayEnd() override { Stop(); }
  void OnPipeData(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mutex_);
    received_.emplace_back(bytes, bytes + length);
    cv_.notify_all();
  }
  // The next message not taken yet, or empty after the patience runs out.
  Bytes Next(std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, patience, [&] { return received_.size() > taken_; })) return {};
    return received_[taken_++];
  }
  void Send(const Bytes& bytes) { CConsole::Send(bytes.data(), bytes.size()); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> received_;
  size_t taken_ = 0;
};

TEST(KavrelHelperProgramTest, HostedAnswersTheTrayEnd) {
  Folders folders;
  WriteText(folders.home / "kvsvrset.xml", "<c><server/><device_option fps='75'/></c>");
  TrayEnd tray;
  ASSERT_TRUE(tray.Start({kProgram}));

  // Messages sent before the engine has opened its end are lost, so the tray end
  // asks until it is answered, as the tray program does.
  Bytes first;
  for (int attempt = 0; attempt < 100 && first.empty(); ++attempt) {
    tray.Send(Message("GetVersion"));
    first = tray.Next(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(ExpectedGetVersion(), first);
  while (!tray.Next(std::chrono::milliseconds(300)).empty()) {
  }

  // Not answered, and the link goes on: an unknown name, the wrong letter case, an
  // empty message and a message longer than a command may be.
  tray.Send(Message("NoSuchCommand"));
  tray.Send(Message("getversion"));
  Bytes overlong = Message("GetVersion");
  overlong.resize(1025, 'x');
  tray.Send(overlong);
  tray.Send(Message("GetParam"));
  const Bytes param = tray.Next();
  ASSERT_EQ(145u, param.size());
  EXPECT_EQ(Message("GetParam"), Bytes(param.begin(), param.begin() + 9));
  EXPECT_EQ((Bytes{116, 0, 0, 0}), Bytes(param.begin() + 9, param.begin() + 13));
  EXPECT_EQ((Bytes{75, 0, 0, 0}), Bytes(param.begin() + 89, param.begin() + 93));  // fps

  tray.Send(Message("GetVersionX"));
  EXPECT_EQ(ExpectedGetVersion(), tray.Next());

  // A frame that cannot be opened: the failure reply, byte for byte, over the pipes.
  Bytes open = Message("OpenUSB");
  for (const char* text : {"/dev/none", "SN9"}) {
    for (const char* c = text; *c != 0; ++c) open.insert(open.end(), {static_cast<uint8_t>(*c), 0});
    open.insert(open.end(), {0, 0});
  }
  open.insert(open.end(), {7, 0, 0, 0});
  tray.Send(open);
  Bytes expected = Message("OpenUSB", {'S', 0, 'N', 0, '9', 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0});
  for (char c : std::string("/dev/none")) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(expected, tray.Next());

  tray.Send(Message("quit", {1, 2, 3}));
  platform::Process* helper = tray.HelperProcess();
  ASSERT_NE(nullptr, helper);
  ASSERT_TRUE(helper->Wait(20000));
  EXPECT_EQ(std::optional<int>(0), helper->ExitCode());
}

TEST(KavrelHelperProgramTest, ClaimsTheFrameFromAListeningServiceAtStart) {
  Folders folders;
  TempFolder system_runtime;
  chmod(system_runtime.path().c_str(), 0700);
  ScopedEnv system_env("KAVREL_SYSTEM_RUNTIME_DIR", system_runtime.path());
  auto service = platform::CreatePipeServer("jykavrel", platform::PipeDirection::kInbound, nullptr,
                                            platform::PipeScope::kSystem);
  ASSERT_TRUE(service);
  TrayEnd tray;
  ASSERT_TRUE(tray.Start({kProgram}));
  ASSERT_TRUE(service->Connect(20000).ok());
  Bytes buffer(4096);
  const platform::PipeResult r = service->Read(buffer.data(), buffer.size(), 20000);
  ASSERT_TRUE(r.ok());
  buffer.resize(r.bytes);
  ASSERT_NE(tray.HelperProcess(), nullptr);
  EXPECT_EQ(Message("closedevice", Message(std::to_string(tray.HelperProcess()->Id()))), buffer);
}

TEST(KavrelHelperProgramTest, ClosedTrayEndEndsTheProgram) {
  Folders folders;
  WriteText(folders.home / "kvsvrset.xml", "<c><server/><record_option log='true'/></c>");
  auto inbound = platform::CreatePipeServer("JYMultiServerPipeIn", platform::PipeDirection::kInbound);
  auto outbound = platform::CreatePipeServer("JYMultiServerPipeOut", platform::PipeDirection::kOutbound);
  ASSERT_TRUE(inbound && outbound);
  auto helper = platform::Process::Start({kProgram});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(outbound->Connect(20000).ok());
  ASSERT_TRUE(inbound->Connect(20000).ok());
  const Bytes get_version = Message("GetVersion");
  ASSERT_TRUE(outbound->Write(get_version.data(), get_version.size(), true).ok());
  Bytes reply(4096);
  const platform::PipeResult r = inbound->Read(reply.data(), reply.size(), 20000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(147u, r.bytes);

  outbound->Close();
  inbound->Close();
  ASSERT_TRUE(helper->Wait(20000));
  EXPECT_EQ(std::optional<int>(0), helper->ExitCode());

  // The log went to the data folder, not the program folder.
  EXPECT_FALSE(std::filesystem::exists(folders.home / "log"));
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folders.data / "log")) {
    log += helpertest::ReadText(entry.path().string());
  }
  EXPECT_NE(std::string::npos, log.find("platform version:\n\t 4.2104.1.13479, build time: ")) << log;
  EXPECT_NE(std::string::npos, log.find(" pipe broken\n")) << log;
}

TEST(KavrelHelperProgramTest, StandaloneReadsCommandsFromStandardInput) {
  Folders folders;
  ChildProgram helper({kProgram});
  ASSERT_TRUE(helper.Started());
  helper.Write("GetVersion\nquit\n");
  EXPECT_EQ(std::optional<int>(0), helper.Wait());
  const std::string& out = helper.Output();
  const std::string banner = " Ondrel KavrelHelper.\n version: 4.2104.1.13479\n build date: ";
  ASSERT_EQ(0u, out.find(banner)) << out;
  const size_t running = out.find(" running at: ");
  ASSERT_NE(std::string::npos, running);
  const size_t reply = out.find('\n', running) + 1;
  const Bytes expected = ExpectedGetVersion();
  EXPECT_EQ(std::string(expected.begin(), expected.end()), out.substr(reply));
  // The log option is off: nothing is written to "log".
  EXPECT_FALSE(std::filesystem::exists(folders.data / "log"));
}

// By hand the end of the input ends the engine as "quit" does; a typed command it
// does not know is said on standard error. An engine watching a frame
// (--print-events) stays after the end of its input until SIGTERM.
TEST(KavrelHelperProgramTest, StandaloneEndOfInputEndsItAndSigtermEndsInOrder) {
  Folders folders;
  {
    ChildProgram helper({kProgram}, true);
    ASSERT_TRUE(helper.Started());
    std::string line(1100, 'x');  // over-long: dropped whole
    helper.Write(line + "\nNoSuchCommand\nGetVersion\n");
    helper.CloseInput();
    EXPECT_EQ(std::optional<int>(0), helper.Wait());
    helper.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(200));
    const std::string& out = helper.Output();
    EXPECT_EQ(std::string::npos, out.find("xxx"));
    EXPECT_EQ(1u, [&] {
      size_t n = 0;
      for (size_t at = out.find("GetVersion"); at != std::string::npos; at = out.find("GetVersion", at + 1)) ++n;
      return n;
    }());
    EXPECT_NE(std::string::npos, helper.Errors().find("KavrelHelper: unknown command 'NoSuchCommand'"))
        << helper.Errors();
  }
  ChildProgram watching({kProgram, "--print-events"});
  ASSERT_TRUE(watching.Started());
  // The banner comes once the signals are taken.
  watching.ReadUntil([](const std::string& s) { return s.find(" running at: ") != std::string::npos; });
  watching.CloseInput();
  EXPECT_EQ(std::nullopt, watching.Wait(std::chrono::milliseconds(500)));  // still running
  watching.Signal(SIGTERM);
  EXPECT_EQ(std::optional<int>(0), watching.Wait());
}

// A simulated frame asked for with a scene that does not load: the engine does not
// start, and says why.
TEST(KavrelHelperProgramTest, ARefusedSceneEndsTheEngineWithAFailure) {
  Folders folders;
  WriteText(folders.data / "empty.scene", "");
  for (const std::string& scene :
       {std::string("no-such-scene"), folders.data / "empty.scene", std::string(folders.data.path())}) {
    SCOPED_TRACE(scene);
    ScopedEnv setting("KAVREL_SIMFRAME", scene);
    ChildProgram helper({kProgram, "--print-events", "--exit-on-removal"}, true);
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(std::optional<int>(1), helper.Wait());
    helper.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(200));
    EXPECT_NE(std::string::npos, helper.Errors().find("KavrelHelper: KAVREL_SIMFRAME: ")) << helper.Errors();
  }
}

TEST(KavrelHelperProgramTest, UnreadableSettingsStillStart) {
  Folders folders;
  WriteText(folders.data / "kvsvrset.xml", "<c><unclosed");
  ChildProgram helper({kProgram, "/client"});
  ASSERT_TRUE(helper.Started());
  helper.Write("GetParam\nquit\n");
  EXPECT_EQ(std::optional<int>(0), helper.Wait());
  EXPECT_NE(std::string::npos, helper.Output().find(std::string("GetParam\0t\0\0\0", 13)));
}

// A settings file the engine refuses starts it on the shipped default settings whole:
// the touches of the simulated drag come out, the refused file stays as it was, and
// standard error names the file and the reason.
TEST(KavrelHelperProgramTest, RefusedSettingsStartOnTheShippedDefaults) {
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<a>";
  const std::string utf16("\xff\xfe<\0c\0>\0<\0s\0e\0r\0v\0e\0r\0/\0>\0<\0/\0c\0>\0", 28);
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } rows[] = {
      {"cut short", "<?xml version='1.0' ?>\n<kvsvrset>\n  <server socket_port='0' />\n  <ui_con", "not used"},
      {"nested too deep", "<c><server/>" + deep + "</c>", "refused: elements nested deeper than 256"},
      {"not UTF-8", "<?xml version='1.0' ?>\n<c><server name='\xe9t\xe9'/></c>", "not used"},
      {"UTF-16", utf16, "not used"},
      {"no server", "<?xml version='1.0' ?>\n<c><device_option fps='90'/></c>", "no server element"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Folders folders;
    std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml", folders.home / "kvsvrset.xml");
    const std::string refused = folders.data / "kvsvrset.xml";
    WriteText(refused, row.text);
    // In a loop: the frames the engine reads while it sets itself up may hold a whole drag.
    ScopedEnv scene("KAVREL_SIMFRAME", "drag,loop,lossless");
    ChildProgram helper({kProgram, "--print-events"}, true);
    ASSERT_TRUE(helper.Started());
    helper.ReadUntil([](const std::string& text) { return text.find(" up id=") != std::string::npos; },
                     std::chrono::minutes(2));
    helper.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), helper.Wait(std::chrono::seconds(30)));
    helper.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100));
    EXPECT_NE(std::string::npos, helper.Output().find(" down id=")) << helper.Output();
    EXPECT_NE(std::string::npos, helper.Output().find(" up id=")) << helper.Output();
    const std::string said = "settings file " + refused + " not used, starting on the defaults: ";
    EXPECT_NE(std::string::npos, helper.Errors().find(said)) << helper.Errors();
    EXPECT_NE(std::string::npos, helper.Errors().find(row.reason)) << helper.Errors();
    EXPECT_EQ(row.text, helpertest::ReadText(refused));
  }
}

TEST(KavrelHelperProgramTest, TuioServerStartsFromTheSettings) {
  Folders folders;
  const int port = helpertest::FreeUdpPort();
  ChildProgram dump({"oscdump", "-L", std::to_string(port)});
  ASSERT_TRUE(dump.Started()) << "oscdump (Debian package liblo-tools) is needed";
  // oscdump is listening once a probe comes back through it.
  const std::string probe("/probe\0\0,\0\0\0", 12);
  bool ready = false;
  for (int attempt = 0; attempt < 200 && !ready; ++attempt) {
    helpertest::SendUdp(port, probe);
    auto got = dump.ReadLine(std::chrono::milliseconds(50));
    ready = got && got->find("/probe") != std::string::npos;
  }
  ASSERT_TRUE(ready) << "oscdump did not start";

  WriteText(folders.home / "kvsvrset.xml",
            "<c><server/><tuio tuio_support='true' profile='2dcur'><server type='udp' host='127.0.0.1' port='" +
                std::to_string(port) + "'/></tuio></c>");
  ChildProgram helper({kProgram});
  ASSERT_TRUE(helper.Started());
  bool tuio = false;
  for (int i = 0; i < 50 && !tuio; ++i) {
    auto got = dump.ReadLine(std::chrono::milliseconds(200));
    tuio = got && got->find("/tuio/2Dcur") != std::string::npos && got->find("alive") != std::string::npos;
  }
  EXPECT_TRUE(tuio) << dump.Output();
  helper.Write("quit\n");
  EXPECT_EQ(std::optional<int>(0), helper.Wait());
}

// Runs a program in its own network and mount namespaces (the loopback link only, so
// nothing reaches another machine) where /etc/resolv.conf names one name server,
// 127.0.0.1:53: a socket that takes queries and never answers (glibc's own wait is set
// to 30 s, two tries). The socket is held by a child of this wrapper, which writes
// "query" into `seen` when the first query comes and ends with the program. The
// wrapper prints "namespace ready" before it starts the program; without that line
// the namespaces could not be made.
constexpr char kSilentNameServer[] = R"PY(
import ctypes, fcntl, os, signal, socket, struct, sys
resolv, seen, program = sys.argv[1], sys.argv[2], sys.argv[3:]
libc = ctypes.CDLL(None, use_errno=True)
if libc.mount(resolv.encode(), b"/etc/resolv.conf", None, 4096, None) != 0:  # MS_BIND
    sys.exit("mount: " + os.strerror(ctypes.get_errno()))
up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(up, 0x8913, struct.pack("16sH14x", b"lo", 0))[:18])[1]
fcntl.ioctl(up, 0x8914, struct.pack("16sH14x", b"lo", flags | 1))  # SIOCSIFFLAGS: IFF_UP
silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
silent.bind(("127.0.0.1", 53))
parent = os.getpid()
if os.fork() == 0:
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: ends with the program
    if os.getppid() != parent:
        os._exit(0)
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    os.dup2(quiet, 2)
    silent.recvfrom(512)
    with open(seen, "w") as f:
        f.write("query")
    signal.pause()
    os._exit(0)
silent.close()
print("namespace ready", flush=True)
os.execv(program[0], program)
)PY";

// A TUIO target named by a host whose name server never answers: the touches still come
// out while the name is being looked up, and SIGTERM ends the engine within 5 s.
TEST(KavrelHelperProgramTest, SilentNameServerNeitherStallsTouchesNorHoldsSigterm) {
#if KAVREL_THREAD_SANITIZER
  GTEST_SKIP() << "the ThreadSanitizer build looks names up synchronously and cannot give a lookup up";
#endif
  Folders folders;
  WriteText(folders.data / "kvsvrset.xml",
            "<c><server/><tuio tuio_support='true' profile='2dcur'>"
            "<server type='udp' host='tuio-target.kavrel.test' port='3333'/></tuio></c>");
  const std::string resolv = folders.home / "resolv.conf";
  WriteText(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
  const std::string script = folders.home / "silent-name-server.py";
  WriteText(script, kSilentNameServer);
  const std::string seen = folders.home / "seen";
  ScopedEnv scene("KAVREL_SIMFRAME", "drag,loop,lossless");
  ScopedEnv tools("KAVREL_COMPANION_TOOLS", "");
  std::vector<std::string> argv = {"unshare", "--net", "--mount", "--propagation", "private"};
  if (geteuid() != 0) argv.push_back("--map-root-user");
  for (const std::string& a : {std::string("python3"), script, resolv, seen, kProgram, std::string("--print-events")}) {
    argv.push_back(a);
  }
  ChildProgram program(argv, true);
  ASSERT_TRUE(program.Started());
  const std::string ready = program.ReadUntil(
      [](const std::string& text) { return text.find("namespace ready") != std::string::npos; });
  if (ready.find("namespace ready") == std::string::npos) {
    program.Wait(std::chrono::seconds(5));
    GTEST_SKIP() << "no network and mount namespace could be made here: " << program.Errors();
  }
  const auto count_ups = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(" up id="); at != std::string::npos; at = text.find(" up id=", at + 1)) ++n;
    return n;
  };
  // Two whole drags of 1.3 s: far fewer than one lookup's 30 s.
  const std::string out =
      program.ReadUntil([&](const std::string& text) { return count_ups(text) >= 3; }, std::chrono::seconds(60));
  EXPECT_GE(count_ups(out), 3u) << out << program.Errors();
  EXPECT_EQ("query", helpertest::ReadText(seen)) << "the name was not looked up";
  const auto signalled = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);  // unshare and the wrapper became the engine
  const std::optional<int> status = program.Wait(std::chrono::seconds(5));
  EXPECT_EQ(std::optional<int>(0), status) << program.Errors();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
}

}  // namespace
}  // namespace helper_kavrel_helper_program_test

namespace helper_kavrel_helper_program_test {
namespace {

// Standalone on the simulated frame with the demo's switches: the engine looks for the
// frame at start and ends by itself, with 0, when the frame unplugs after its scene.
// Every line after the banner is a printed touch event or a played gesture, and the
// tap is played as a click. The engine reads the frame while it sets itself up, so a
// loaded machine may lose the scene's one tap: the click is looked for in a second run
// that taps in a loop (a round of 1.8 s, the taps too far apart for a double click)
// until it is printed, and ends on SIGTERM.
TEST(KavrelHelperProgramTest, StandaloneOnTheSimulatedFrameEndsWhenTheFrameGoesAway) {
  Folders folders;
  const std::regex touch(R"(\d+ (down|move|up) id=\d+ x=-?\d+ y=-?\d+ w=\d+ h=\d+)");
  const std::regex gesture(R"(\d+ gesture [a-z_]+( -?[0-9.e+-]+)*)");
  const auto expect_whole_lines = [&](const std::string& out) {
    const size_t banner_end = out.find(" running at: ");
    ASSERT_NE(std::string::npos, banner_end) << out;
    std::istringstream lines(out.substr(out.find('\n', banner_end) + 1));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, touch) || std::regex_match(line, gesture)) << line;
    }
  };
  {
    ScopedEnv scene("KAVREL_SIMFRAME", "tap,lossless");
    ChildProgram program({kProgram, "--print-events", "--exit-on-removal"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(std::optional<int>(0), program.Wait(std::chrono::minutes(2)));
    program.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100));
    expect_whole_lines(program.Output());
  }
  const std::string taps = folders.home / "taps.scene";
  WriteText(taps, "0 down 0 499.5 280.8\n100 up 0\n1300 end\n");
  ScopedEnv scene("KAVREL_SIMFRAME", taps + ",loop,lossless");
  ChildProgram program({kProgram, "--print-events"});
  ASSERT_TRUE(program.Started());
  const std::string clicked = program.ReadUntil(
      [](const std::string& text) { return text.find(" gesture click") != std::string::npos; },
      std::chrono::minutes(2));
  EXPECT_NE(std::string::npos, clicked.find(" gesture click")) << clicked;
  program.Signal(SIGTERM);
  EXPECT_EQ(std::optional<int>(0), program.Wait(std::chrono::minutes(1)));
  program.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100));
  expect_whole_lines(program.Output());
}

// A bulk-only frame unplugged under a finger and plugged back in: the engine opens it
// again by itself and the next touch comes out too. The scene loops on a lossless
// frame, since the engine may still be setting itself up during the first round: with
// three touches out (at most two of them from the first round) one came out after a
// replug of a frame the engine had open, and every touch that came down went up.
TEST(KavrelHelperProgramTest, StandaloneOpensABulkOnlyFrameThatComesBack) {
  Folders folders;
  const std::string scene = folders.home / "replug.scene";
  WriteText(scene,
            "model bulk\n0 down 0 200 200\n600 move 0 400 200\n600 unplug\n700 up 0\n1300 plug\n"
            "9000 down 1 300 300\n9400 move 1 500 300\n9600 up 1\n10000 end\n");
  ScopedEnv simframe("KAVREL_SIMFRAME", scene + ",loop,lossless");
  ChildProgram program({kProgram, "--print-events"});
  ASSERT_TRUE(program.Started());
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string out = program.ReadUntil(
      [&](const std::string& text) { return count(text, " up id=") >= 3; }, std::chrono::minutes(2));
  program.Signal(SIGINT);
  EXPECT_EQ(std::optional<int>(0), program.Wait());
  EXPECT_EQ(3u, count(out, " up id=")) << out;
  EXPECT_EQ(3u, count(out, " down id=")) << out;
}

// The calibration profile switch of the tray program, standalone: the reply is the
// last thing written, and the saved file (read by xmllint) holds the new profiles.
TEST(KavrelHelperProgramTest, StandaloneSetCalibrationProfileAddsIdentityProfiles) {
  Folders folders;
  std::string params;
  for (int i = 0; i < 16; ++i) params += " param" + std::to_string(i) + "='" + (i % 5 == 0 ? "1" : "0") + "'";
  const std::string settings = folders.data / "kvsvrset.xml";
  WriteText(settings, "<c><gesture_tolerance/><server/><ui_config profile='0'><calibration" + params +
                          "/></ui_config></c>");
  ChildProgram helper({kProgram});
  ASSERT_TRUE(helper.Started());
  helper.Write(std::string("SetCalibrationProfile\0\3\0\0\0\nquit\n", 32));
  EXPECT_EQ(std::optional<int>(0), helper.Wait());
  helper.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(2));
  const std::string& out = helper.Output();
  const std::string reply("SetCalibrationProfile\0\0\0\0\0", 26);
  ASSERT_GE(out.size(), reply.size());
  EXPECT_EQ(reply, out.substr(out.size() - reply.size()));
  auto xpath = [&](const std::string& expression) {
    ChildProgram xmllint({"xmllint", "--xpath", expression, settings});
    xmllint.Wait();
    xmllint.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(2));
    return xmllint.Output();
  };
  EXPECT_EQ("4\n", xpath("count(/c/ui_config/calibration)"));
  EXPECT_EQ("3\n", xpath("string(/c/ui_config/@profile)"));
  EXPECT_EQ("1.00000000000000000000\n", xpath("string(/c/ui_config/calibration[4]/@param15)"));
}

}  // namespace
}  // namespace helper_kavrel_helper_program_test
