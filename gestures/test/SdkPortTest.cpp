// The SDK port of the running server object: a client on 127.0.0.1 talks to the window
// server's own TCP port, its user-interface commands reach the engine's callback, and
// replies and notifications come back as "reply_to_ui"; a client that leaves takes its
// registrations with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ServerObjectTest.h"
#include "ServerTestSupport.h"
#include "device/test/ScopedEnv.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/server/KVServerImpl.h"
#include "tuio/test/LoopbackPeers.h"

namespace gestures_sdk_port_test {
namespace {

using namespace JY_KV_Service;
using namespace servertest;

struct UiCall {
  int socket;
  int32_t command;
  size_t arguments;
};

class SdkPortTest : public ServerObjectTest {
 protected:
  void SetUp() override {
    ServerObjectTest::SetUp();
    MapDisplays("1920x1080+0+0", false);
    processes_.processes[200] = {"App.exe", "/opt/app/App.exe", "", ""};
    MakeServer();
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    ServerObjectTest::TearDown();
  }
  // Starts the server object with its SDK port on a free loopback port.
  void StartOnFreePort() {
    for (int attempt = 0; attempt < 5 && !server_->WindowServer().IsListening(); ++attempt) {
      port_ = looptest::FreePort();
      const std::string service = Write("service.xml", "<s><server socket_port='" + std::to_string(port_) +
                                                           "'><translator name='default'/></server></s>");
      const std::string mine = Write("s.xml", "<c><server socket_port='" + std::to_string(port_) + "'/></c>");
      ASSERT_EQ(0, server_->InitKVServer(service, mine));
    }
    ASSERT_TRUE(server_->WindowServer().IsListening());
    EXPECT_EQ("127.0.0.1", server_->WindowServer().BindAddress());
  }
  // A connected client past its "version" and "resolution" greeting.
  int Connect() {
    const int fd = looptest::ConnectTo(port_);
    EXPECT_GE(fd, 0);
    if (fd < 0) return fd;
    clients_.push_back(fd);
    const auto greeting = looptest::ReadMessages(fd, 2);
    EXPECT_EQ(2u, greeting.size());
    if (greeting.size() == 2) {
      EXPECT_NE(std::string::npos, greeting[0].find("name='version'"));
      EXPECT_NE(std::string::npos, greeting[1].find("name='resolution'"));
    }
    return fd;
  }
  static void Send(int fd, const std::string& text) { ASSERT_TRUE(looptest::SendAll(fd, text + '\0')); }

  int port_ = 0;
  std::vector<int> clients_;
};

constexpr char kUiCommand6[] =
    "<invoke name=\"ui_command\" returntype=\"xml\"><arguments><number>6</number></arguments></invoke>";

// What the engine's handler does: records the command and answers on the same socket
// from the socket thread.
struct Engine {
  IKVServer* server = nullptr;
  looptest::Recorder<UiCall> calls;
  static void OnUiCommand(int socket, int32_t command, const std::vector<ExternalValue>& args, void* context) {
    auto* engine = static_cast<Engine*>(context);
    engine->calls.Add({socket, command, args.size()});
    engine->server->ReplyToUi(socket, command, {ExternalValue(int32_t{0}), ExternalValue("done")});
  }
};

TEST_F(SdkPortTest, UiCommandReachesTheEngineAndItsReplyComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartOnFreePort());
  Engine engine;
  engine.server = server_.get();
  server_->SetUiCommandCallback(&Engine::OnUiCommand, &engine);

  const int ui = Connect();
  const int quiet = Connect();
  ASSERT_GE(ui, 0);
  ASSERT_GE(quiet, 0);
  Send(ui, kUiCommand6);
  ASSERT_TRUE(engine.calls.WaitForCount(1));
  const UiCall call = engine.calls.Items()[0];
  EXPECT_EQ(6, call.command);
  EXPECT_EQ(0u, call.arguments);
  EXPECT_TRUE(server_->WindowServer().HasClient(call.socket));

  // The reply of the handler, as a version-0x100 client reads it.
  auto reply = looptest::ReadMessages(ui, 1);
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ(
      "<invoke name='reply_to_ui' returntype=\"xml\"><arguments><number>6</number><array>"
      "<property id=\"0\"><number>0</number></property><property id=\"1\"><string>done</string></property>"
      "</array></arguments></invoke>",
      reply[0]);
  // A reply straight to the socket, and a notification: only the client that sent a
  // user-interface command hears it.
  server_->ReplyToUi(call.socket, 9, {});
  server_->NotifyUi(3, {ExternalValue(int32_t{1})});
  reply = looptest::ReadMessages(ui, 2);
  ASSERT_EQ(2u, reply.size());
  EXPECT_NE(std::string::npos, reply[0].find("<number>9</number><array></array>")) << reply[0];
  EXPECT_NE(std::string::npos, reply[1].find("<number>3</number><array><property id=\"0\"><number>1</number>"))
      << reply[1];
  EXPECT_TRUE(looptest::ReadMessages(quiet, 1, 200).empty());

  // Without a handler the command is not taken.
  server_->SetUiCommandCallback(nullptr, nullptr);
  Send(quiet, kUiCommand6);
  server_->NotifyUi(4, {});
  EXPECT_EQ(1u, looptest::ReadMessages(ui, 1).size());
  EXPECT_TRUE(looptest::ReadMessages(quiet, 1, 200).empty());
  EXPECT_EQ(1u, engine.calls.Count());

  // Once the port is closed nothing is sent.
  server_->WindowServer().Shutdown();
  server_->NotifyUi(5, {});
  EXPECT_TRUE(looptest::PeerClosedWithin(ui));
}

TEST_F(SdkPortTest, ClientThatLeavesTakesItsApplicationAndProcessAlong) {
  ASSERT_NO_FATAL_FAILURE(StartOnFreePort());
  GestureWindowServer& windows = server_->WindowServer();
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  // Gestures of App.exe (process 200) go to the client.
  Send(fd, "4,App.exe,200,,,");
  ASSERT_TRUE(looptest::Eventually([&] { return windows.Applications().size() == 1; }));
  EXPECT_EQ("app.exe", windows.Applications()[0].name);
  const auto client = windows.FindTranslatorByName("default") != windows.TranslatorForPid(200);
  EXPECT_TRUE(client);
  EXPECT_EQ(windows.Applications()[0].translator, windows.TranslatorForPid(200));

  close(fd);
  clients_.clear();
  ASSERT_TRUE(looptest::Eventually([&] { return windows.Applications().empty(); }));
  ASSERT_TRUE(looptest::Eventually([&] { return windows.ProcessCacheSize() == 0; }));
  EXPECT_EQ(windows.DefaultTranslator(), windows.TranslatorForPid(200));
}

// A client's configuration load that moves the port runs on the port's own thread: the
// port is moved by the server's port changer (the port's thread cannot stop itself),
// the old connection ends and the port answers at its new number. Only a file that
// names a port moves it.
TEST_F(SdkPortTest, ConfigurationLoadOfAClientMovesThePortWithoutStoppingItsOwnThread) {
  const device_test::ScopedEnv data_env("KAVREL_DATA_DIR", folder_.path());
  ASSERT_NO_FATAL_FAILURE(StartOnFreePort());
  GestureWindowServer& windows = server_->WindowServer();
  const int first_port = port_;
  int moved = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    moved = looptest::FreePort();
    if (moved != first_port) break;
  }
  Write("moved.xml", "<s><server socket_port='" + std::to_string(moved) +
                         "'><translator name='default'/><translator name='viewer'/></server></s>");
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  Send(fd, "32,,,moved.xml,,");
  EXPECT_TRUE(looptest::PeerClosedWithin(fd));
  ASSERT_TRUE(looptest::Eventually([&] { return windows.IsListening() && windows.Port() == moved; }));
  EXPECT_EQ(moved, windows.SdkPort());
  EXPECT_NE(nullptr, windows.FindTranslatorByName("viewer"));
  port_ = moved;
  const int again = Connect();
  EXPECT_GE(again, 0);

  // A file that is missing, empty or names no port is no reason to close the port:
  // the request fails (or loads) and every client stays, and another still gets in.
  Write("empty.xml", "");
  Write("portless.xml", "<s><server><translator name='default'/></server></s>");
  for (const char* request : {"32,app,1,nosuchfile,", "32,,,empty.xml,,", "32,,,portless.xml,,"}) {
    SCOPED_TRACE(request);
    Send(again, request);
    EXPECT_FALSE(looptest::PeerClosedWithin(again, 300));
    const int other = Connect();
    ASSERT_GE(other, 0);
    EXPECT_TRUE(windows.IsListening());
    EXPECT_EQ(moved, windows.SdkPort());
  }

  // A load that names port 0, from the port's own thread, closes it.
  Write("closed.xml", "<s><server socket_port='0'><translator name='default'/></server></s>");
  Send(again, "32,,,closed.xml,,");
  EXPECT_TRUE(looptest::PeerClosedWithin(again));
  EXPECT_TRUE(looptest::Eventually([&] { return !windows.IsListening(); }));
  server_.reset();  // the changer is joined with the server
}

}  // namespace
}  // namespace gestures_sdk_port_test
