// The requests of the SDK port against the recording host.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "gestures/sdk/BroadcastPoint.h"
#include "gestures/sdk/SdkSocketProtocol.h"
#include "gestures/sdk/SocketTranslator.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/SdkRecordingHost.h"

namespace gestures_sdk_socket_protocol_test {
namespace {

using namespace JY_KV_Service;

// Drives the protocol object directly, without a socket: a test passes in request texts and then
// reads what the host recorded. The helpers build request XML and parse the answers back, so
// expectations compare names and values instead of raw text.
class SdkProtocolTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
    // Sockets 5 and 6 are clients of the server; another number, such as 9, stands for a socket
    // that is not.
    host.connected = {5, 6};
  }

  std::shared_ptr<SocketTranslator> Client(int socket) {
    // Null when the socket has no client, so tests can also use it to check for absence.
    return std::dynamic_pointer_cast<SocketTranslator>(host.FindClient(socket));
  }
  // The invoke names sent to `socket` since the last Clear.
  std::vector<std::string> Names(int socket) {
    std::vector<std::string> names;
    for (const std::string& text : host.SentTo(socket)) {
      std::string name;
      std::vector<ExternalValue> args;
      // A text that does not parse is kept with a question mark in front, so it shows up in a
      // failed comparison instead of vanishing.
      names.push_back(ParseInvoke(text, name, args) ? name : "?" + text);
    }
    return names;
  }
  // The arguments of the last message sent to `socket`.
  std::vector<ExternalValue> LastArgs(int socket) {
    const std::vector<std::string> sent = host.SentTo(socket);
    std::string name;
    std::vector<ExternalValue> args;
    // When nothing was sent the list stays empty, which looks the same as a message without
    // arguments; tests that care check Names as well.
    if (!sent.empty()) ParseInvoke(sent.back(), name, args);
    return args;
  }
  static std::string Invoke(const std::string& name, const std::string& args) { return BuildInvoke(name, args); }
  static std::string Object(const std::string& members) { return "<object>" + members + "</object>"; }
  static std::string Member(const std::string& id, const std::string& value) {
    return "<property id=\"" + id + "\">" + value + "</property>";
  }
  static std::string Number(int v) { return "<number>" + std::to_string(v) + "</number>"; }
  static std::string String(const std::string& s) { return "<string>" + s + "</string>"; }

  void Connect(int socket) {
    protocol.OnConnect(socket);
    // Drops the greeting, so that later expectations see just the answers to the test's own
    // requests.
    host.ClearSent();
  }

  // Declared before protocol, which keeps using it: members are built in this order and destroyed
  // in reverse, so the host outlives the protocol.
  sdktest::SdkRecordingHost host;
  SdkSocketProtocol protocol{host, "/data/"};
};

TEST_F(SdkProtocolTest, ConnectionSendsVersionThenResolutionAndMakesAnAllPointsClient) {
  ScreenInfo screen;
  screen.event = 0;
  screen.serial = "SN1";
  host.screens["SN1"] = screen;
  // The point thread sends a client nothing before its resolution has gone out.
  int32_t flags_at_resolution = -1;
  // The hook looks at the client at the moment its resolution goes out. The starting value of -1
  // would survive if no resolution were sent, while 0 means that there was no client yet or that
  // its flags were still empty.
  host.on_send = [&](int socket, std::string_view text) {
    if (socket == 5 && text.find("name='resolution'") != std::string_view::npos) {
      flags_at_resolution = Client(5) ? Client(5)->Flags() : 0;
    }
  };
  protocol.OnConnect(5);
  // Removed because it refers to a local variable and should not see later sends.
  host.on_send = nullptr;
  EXPECT_EQ(0, flags_at_resolution);
  // A screen is present, yet no screen information follows: a new client starts at version 0x100,
  // which does not get it.
  EXPECT_EQ((std::vector<std::string>{"version", "resolution"}), Names(5));
  const std::vector<std::string> sent = host.SentTo(5);
  std::string name;
  std::vector<ExternalValue> args;
  ASSERT_TRUE(ParseInvoke(sent[0], name, args));
  ASSERT_EQ(5u, args.size());
  // The first four arguments are compared by value; for the fifth only its presence is checked,
  // through the count above.
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{4}, int32_t{2104}, int32_t{1}, int32_t{13479}}),
            std::vector<ExternalValue>(args.begin(), args.begin() + 4));
  ExternalObject size;
  size.emplace("x", ExternalValue(int32_t{1920}));
  size.emplace("y", ExternalValue(int32_t{1080}));
  EXPECT_EQ(std::vector<ExternalValue>{ExternalValue(size)}, LastArgs(5));
  ASSERT_NE(nullptr, Client(5));
  EXPECT_EQ(SDK_ALL_POINTS, Client(5)->Flags());
  EXPECT_EQ(0x100, Client(5)->Version());
}

// A valid text starts with a number, blanks allowed around it, has at least five commas and stays
// below 1024 bytes. The prefix 2,,,,, is 6 bytes, so 1018 more make 1024 and are refused, while
// 1017 more make 1023 and pass.
TEST_F(SdkProtocolTest, CommaTextValidity) {
  const struct {
    std::string text;
    bool invalid;
  } cases[] = {
      {"2,,,,,", false},
      {"2,,,,", true},
      {"1 , app.exe , 5 , , , ", false},
      {" 1,,,,,", false},
      {"", true},
      {"   ", true},
      {"a,,,,,", true},
      {",2,,,,", true},
      {"2,,,,," + std::string(1018, 'x'), true},  // 1024 bytes
      {"2,,,,," + std::string(1017, 'x'), false},  // 1023 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.invalid, SdkSocketProtocol::IsInvalidTextRequest(c.text)) << c.text.substr(0, 20);
  }
}

TEST_F(SdkProtocolTest, InvalidCommaTextIsLoggedCutAndAnswersNothing) {
  gesturetest::LogCapture log;
  Connect(5);
  EXPECT_EQ(-1, protocol.HandleTextRequest("2,,,,", 5));
  const std::string longText = "2,,,,,\n" + std::string(2000, 'y');
  // Sent through OnMessage this time, so the general entry point is covered as well as the text
  // handler.
  protocol.OnMessage(5, longText);
  EXPECT_TRUE(host.SentTo(5).empty());
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find(" invalid request:2,,,,\n")) << text;
  // The second one within the interval is counted, not written.
  EXPECT_EQ(std::string::npos, text.find("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"));
  // The logged form is cut to 64 characters and the line break becomes a question mark, so one
  // request cannot spread over several log lines. Here 7 characters of the prefix and 57 of the
  // filler make 64, and the size given is the full 7 + 2000 = 2007 bytes.
  EXPECT_EQ("2,,,,,?" + std::string(57, 'y') + "... (2007 bytes)", SdkSocketProtocol::LoggedText(longText));
}

// The fields are type, application, process and parameter, in that order. The name is lower-cased
// but its blanks stay, while blanks around numbers are skipped. A negative or missing process
// registers none. A type too large for 32 bits is clamped to 2147483647; this contains the
// all-points flag, so both application flags are dropped.
TEST_F(SdkProtocolTest, CommaTextFields) {
  const struct {
    std::string text;
    int32_t flags;
    std::string app;   // registered name ("" none)
    int32_t pid;       // registered process (-1 none)
  } cases[] = {
      {"1,MyApp.EXE,7,,,", SDK_APP_POINTS, "myapp.exe", 7},
      {"1 , app.exe , 5 , , , ", SDK_APP_POINTS, " app.exe ", 5},
      {"5,app.exe,,,,", SDK_APP_POINTS | SDK_APP_GESTURES, "app.exe", -1},
      {"0,app.exe,-1,,,", SDK_APP_POINTS, "app.exe", -1},
      {"3,app.exe,5,,,", SDK_ALL_POINTS, "", -1},  // all points: not bound to the application
      {"1,,9,,,", SDK_APP_POINTS, "", 9},
      {"1,app.exe,5,x", 0, "", -1},  // three commas: invalid
      {"9999999999,,,,,", 2147483647 & ~SDK_APP_POINTS & ~SDK_APP_GESTURES, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The tables are emptied for each row, because the size checks below count just this row's
    // registrations.
    host.byApp.clear();
    host.byPid.clear();
    Connect(6);
    protocol.HandleTextRequest(c.text, 6);
    // A flags value of 0 marks a row whose text is invalid: the client keeps its flags from the
    // connection and gets no answer.
    if (c.flags == 0) {
      EXPECT_EQ(SDK_ALL_POINTS, Client(6)->Flags());
      EXPECT_TRUE(host.SentTo(6).empty());
    } else {
      EXPECT_EQ(c.flags, Client(6)->Flags());
      EXPECT_EQ((std::vector<std::string>{"resolution"}), Names(6));
    }
    // Checked before the lookup below, since indexing the map would itself add a missing name.
    EXPECT_EQ(c.app.empty() ? 0u : 1u, host.byApp.size());
    if (!c.app.empty()) {
      EXPECT_EQ(Client(6), host.byApp[c.app]);
    }
    EXPECT_EQ(c.pid < 0 ? 0u : 1u, host.byPid.size());
    if (c.pid >= 0) {
      EXPECT_EQ(Client(6), host.byPid[c.pid]);
    }
    // Ends the client so that the next row connects afresh, with flags and registrations untouched
    // by this one.
    protocol.OnDisconnect(6);
  }
}

// Flag 2 removes flag 1 and flag 8 removes flag 4, so 3 becomes 2, 12 becomes 8 and 15 becomes 10.
// With no flag at all the result is 1. Other bits pass through: 0x40 gains nothing, and 0x31 keeps
// its 1 because flag 2 is not set.
TEST_F(SdkProtocolTest, FlagsAreNormalised) {
  const struct {
    int32_t type;
    int32_t flags;
  } cases[] = {{0, 1}, {3, 2}, {12, 8}, {15, 10}, {-1, ~0x05}, {0x40, 0x40}, {0x31, 0x31}};
  for (const auto& c : cases) EXPECT_EQ(c.flags, SdkSocketProtocol::NormaliseFlags(c.type)) << c.type;
}

// Walks one client through three requests: one with an empty object, one without an argument and
// one with members. Each starts again from the defaults where a member is missing, and the last
// one moves the client back to version 0x100.
TEST_F(SdkProtocolTest, SendRequestDefaultsAndScreenInformation) {
  ScreenInfo attached;
  attached.event = 0;
  attached.serial = "SN1";
  host.screens["SN1"] = attached;
  ScreenInfo detached;
  detached.serial = "SN2";
  host.screens["SN2"] = detached;
  Connect(5);

  // No version: 0x102 (a frame sender, which sends screen information); no type: every
  // flag but 0 and 2.
  EXPECT_EQ(0, protocol.HandleXmlRequest(Invoke("send_request", Object("")), 5));
  EXPECT_EQ(0x102, Client(5)->Version());
  // The same value that normalising a type of -1 gives: bits 1 and 4 give way to 2 and 8.
  EXPECT_EQ(~0x05, Client(5)->Flags());
  EXPECT_EQ((std::vector<std::string>{"resolution", "information", "unitprofile", "unitprofile"}), Names(5));

  // No argument at all is an empty object.
  host.ClearSent();
  EXPECT_EQ(0, protocol.HandleXmlRequest(Invoke("send_request", ""), 5));
  EXPECT_EQ((std::vector<std::string>{"resolution", "information", "unitprofile", "unitprofile"}), Names(5));

  // Members as given; app_name is kept as it came for the flags, lower-cased for the
  // registration; process_id as a double is truncated.
  host.ClearSent();
  EXPECT_EQ(0, protocol.HandleXmlRequest(
                   Invoke("send_request", Object(Member("app_name", String("Paint.EXE")) + Member("move_tolerance", "<number>2.5</number>") +
                                                 Member("process_id", "<number>42.9</number>") +
                                                 Member("type", Number(5)) + Member("version", Number(0x100)) +
                                                 Member("extra", String("ignored")))),
                   5));
  EXPECT_EQ(0x100, Client(5)->Version());
  EXPECT_EQ(5, Client(5)->Flags());
  // The registration and the translator's own name are both lower-case, although the request said
  // Paint.EXE.
  EXPECT_EQ(Client(5), host.byApp["paint.exe"]);
  EXPECT_EQ(Client(5), host.byPid[42]);
  EXPECT_EQ("paint.exe", Client(5)->GetName());
  EXPECT_EQ((std::vector<std::string>{"resolution"}), Names(5));  // version 0x100 gets no screen information
}

// The first text carries a valid type beside a version of the wrong kind. That the flags stay
// unchanged afterwards shows that the members are checked before any of them is applied. Strings
// are not converted to numbers, and a ui_command with a number where its argument array belongs is
// dropped too.
TEST_F(SdkProtocolTest, WrongKindsDropTheWholeRequestLoggedOncePerClient) {
  gesturetest::LogCapture log;
  Connect(5);
  const std::string bad[] = {
      Invoke("send_request", Object(Member("type", Number(1)) + Member("version", String("768")))),
      Invoke("send_request", Object(Member("app_name", Number(1)))),
      Invoke("send_request", Number(1)),
      Invoke("send_threshold", Object(Member("move_threshold", String("5")))),
      Invoke("set_rawdata_resolution", Object(Member("x", Number(1)) + Member("y", "<boolean>true</boolean>"))),
      Invoke("ui_command", String("6")),
      Invoke("ui_command", Number(6) + Number(1)),
  };
  for (const std::string& text : bad) {
    protocol.OnMessage(5, text);
  }
  EXPECT_EQ(SDK_ALL_POINTS, Client(5)->Flags());
  EXPECT_EQ(0x100, Client(5)->Version());
  // The value of a client that has not set a threshold, so the request with a string left no
  // trace.
  EXPECT_EQ(-1.0, Client(5)->MoveThreshold());
  EXPECT_TRUE(host.SentTo(5).empty());
  EXPECT_TRUE(host.uiCalls.empty());
  EXPECT_TRUE(host.uiClients.empty());
  // Seven refused requests leave a single log line, so a client that repeats its mistake cannot
  // fill the log.
  EXPECT_EQ(1u, gesturetest::CountOf(log.Text(), "sdk client 5:"));
}

TEST_F(SdkProtocolTest, BadInputIsIgnoredAndTheClientGoesOn) {
  Connect(5);
  std::string deep;
  // One hundred nested arrays that are never closed, to try the parser with input that is both
  // deep and cut off.
  for (int i = 0; i < 100; ++i) deep += "<array><property id=\"0\">";
  const std::string inputs[] = {
      "", "<", "<invoke name='get_resolution'>", "hello", "<invoke name='x'><arguments/></invoke>",
      "<invoke name='get_resolution'/>", "<invoke><arguments/></invoke>",
      "<invoke name='send_request'><arguments>" + deep + "</arguments></invoke>", std::string("\xff\xfe<a>", 5),
  };
  for (const std::string& text : inputs) protocol.OnMessage(5, text);
  EXPECT_TRUE(host.SentTo(5).empty());
  // A well-formed request is answered afterwards, so the rejected ones neither ended the client
  // nor left it in a half-read state.
  protocol.OnMessage(5, Invoke("get_resolution", ""));
  EXPECT_EQ((std::vector<std::string>{"resolution"}), Names(5));
  // A socket that is not a client gets nothing and no translator.
  EXPECT_EQ(-1, protocol.HandleRequest(9, 0x100, 1, "a.exe", 1, ""));
  // Socket 9 is not in the connected set, so the request fails before a translator is made or the
  // application registered.
  EXPECT_EQ(nullptr, host.FindClient(9));
  EXPECT_TRUE(host.byApp.empty());
}

// A frame is opened by a point of kind 4 and sent by one of kind 5; the points between are
// gathered in the client. Repeating send_request in the middle shows what happens to the gathered
// points: kept for the same version, discarded for a different one.
TEST_F(SdkProtocolTest, SameVersionKeepsTheFrameNewVersionDropsIt) {
  Connect(5);
  const std::string v300 = Invoke("send_request", Object(Member("type", Number(2)) + Member("version", Number(0x300))));
  protocol.OnMessage(5, v300);
  // Held across the version change below, to show that the same translator is switched over and
  // not replaced by a new one.
  auto client = Client(5);
  PointItem begin;
  begin.kind = 4;
  begin.id = 1;
  PointItem p;
  p.id = 0;
  p.kind = 0;
  p.x = 16384;
  p.y = 16384;
  PointItem end;
  end.kind = 5;
  BroadcastPoint(host, begin);
  BroadcastPoint(host, p);
  protocol.OnMessage(5, v300);  // same version
  // Drops the resolution that send_request answered with, so that the frame is the only message
  // left.
  host.ClearSent();
  BroadcastPoint(host, end);
  ASSERT_EQ((std::vector<std::string>{"frame4"}), Names(5));
  ExternalArray points;
  ASSERT_EQ(ExternalResult::kOk, LastArgs(5).at(2).ToArray(points));
  // The point that arrived before the repeated request is still in the frame.
  EXPECT_EQ(1u, points.size());

  BroadcastPoint(host, begin);
  BroadcastPoint(host, p);
  protocol.OnMessage(5, Invoke("send_request", Object(Member("type", Number(2)) + Member("version", Number(0x200)))));
  EXPECT_EQ(0x200, client->Version());
  host.ClearSent();
  BroadcastPoint(host, end);
  ASSERT_EQ((std::vector<std::string>{"frame2"}), Names(5));
  ASSERT_EQ(ExternalResult::kOk, LastArgs(5).at(2).ToArray(points));
  // The closing point still sends a frame, now in the form of version 0x200, but the point
  // gathered under the old version is gone.
  EXPECT_TRUE(points.empty());
}

// Covers two settings kept per client: the move threshold, and the size to which raw points are
// scaled.
TEST_F(SdkProtocolTest, ThresholdAndRawResolution) {
  Connect(5);
  protocol.OnMessage(5, Invoke("send_threshold", Object(Member("move_threshold", "<number>12.5</number>"))));
  EXPECT_EQ(12.5, Client(5)->MoveThreshold());
  protocol.OnMessage(5, Invoke("send_threshold", Object(Member("other", Number(3)))));
  // A request without move_threshold leaves the earlier value in place instead of resetting it.
  EXPECT_EQ(12.5, Client(5)->MoveThreshold());
  EXPECT_TRUE(host.SentTo(5).empty());

  // A different desktop size from the one in SetUp, so that desktop scaling and the raw size of
  // 1920x1080 set later give different numbers.
  MapDisplays("1280x720+0+0");
  PointItem p;
  p.id = 0;
  p.kind = 0;
  p.x = 16384;
  p.y = 16384;
  // Only x: nothing changes, the answer is still the desktop size.
  protocol.OnMessage(5, Invoke("set_rawdata_resolution", Object(Member("x", Number(1920)))));
  EXPECT_EQ((std::vector<std::string>{"resolution"}), Names(5));
  host.ClearSent();
  BroadcastPoint(host, p);
  // The raw coordinate 16384 lands at half the size: 640 of 1280 and 360 of 720, so the desktop is
  // still the scale.
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{0}, int32_t{0}, int32_t{640}, int32_t{360}, int32_t{0}, int32_t{0}}),
            LastArgs(5));

  host.ClearSent();
  protocol.OnMessage(5, Invoke("set_rawdata_resolution", Object(Member("x", Number(1920)) + Member("y", Number(1080)))));
  ExternalObject size;
  size.emplace("x", ExternalValue(int32_t{1280}));
  size.emplace("y", ExternalValue(int32_t{720}));
  // The answer goes on naming the desktop size; the raw size affects the points alone.
  EXPECT_EQ(std::vector<ExternalValue>{ExternalValue(size)}, LastArgs(5));
  BroadcastPoint(host, p);
  // The same point now comes out as half of 1920x1080, which is 960 and 540.
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{0}, int32_t{0}, int32_t{960}, int32_t{540}, int32_t{0}, int32_t{0}}),
            LastArgs(5));
}

// A client joins the UI set by sending a ui_command that is accepted, and from then on hears
// notifications until it disconnects. The recording host answers each command itself, which is why
// a reply appears straight after the request.
TEST_F(SdkProtocolTest, UiCommandsMakeUiClients) {
  Connect(5);
  Connect(6);
  // Nobody has sent a command yet, so the notification has no receiver.
  host.NotifyUi(3, {ExternalValue(int32_t{1})});
  EXPECT_TRUE(host.SentTo(5).empty());

  protocol.OnMessage(5, Invoke("ui_command", Number(6)));
  ASSERT_EQ(1u, host.uiCalls.size());
  EXPECT_EQ(6, host.uiCalls[0].command);
  EXPECT_TRUE(host.uiCalls[0].args.empty());
  EXPECT_EQ((std::vector<std::string>{"reply_to_ui"}), Names(5));

  // The command number is truncated, 7.9 to 7, and the elements of the array become the arguments.
  protocol.OnMessage(5, Invoke("ui_command", "<number>7.9</number><array><property id=\"0\"><number>1</number></property></array>"));
  ASSERT_EQ(2u, host.uiCalls.size());
  EXPECT_EQ(7, host.uiCalls[1].command);
  EXPECT_EQ(std::vector<ExternalValue>{int32_t{1}}, host.uiCalls[1].args);
  protocol.OnMessage(5, Invoke("ui_command", Number(8) + "<null/>"));
  // A null in place of the array is accepted and the command still runs, unlike the plain number
  // in the wrong-kinds test.
  EXPECT_EQ(3u, host.uiCalls.size());
  protocol.OnMessage(5, Invoke("ui_command", ""));  // no command: ignored
  EXPECT_EQ(3u, host.uiCalls.size());

  host.ClearSent();
  host.NotifyUi(3, {ExternalValue(int32_t{1})});
  EXPECT_EQ((std::vector<std::string>{"reply_to_ui"}), Names(5));
  // Client 6 is connected but never sent a command, so it stays out of the notification.
  EXPECT_TRUE(host.SentTo(6).empty());
  protocol.OnDisconnect(5);
  EXPECT_TRUE(host.uiClients.empty());

  // Without an installed callback the request is ignored.
  host.uiCallbackInstalled = false;
  protocol.OnMessage(6, Invoke("ui_command", Number(6)));
  EXPECT_EQ(3u, host.uiCalls.size());
  // The refused command does not make client 6 a UI client either.
  EXPECT_TRUE(host.uiClients.empty());
}

// Tries the three requests that change the engine from a remote peer: a command, binding a
// configured translator (type 16) and loading a configuration (type 32). They are tried first with
// remote commands closed and then again with them open.
TEST_F(SdkProtocolTest, RemotePeersCannotChangeTheEngineUnlessOpened) {
  gesturetest::LogCapture log;
  host.remotePeers = {6};
  host.configured["mouse"] = std::make_shared<sdktest::NamedTranslator>("mouse");
  Connect(6);
  protocol.OnMessage(6, Invoke("ui_command", Number(6)));
  // A refused bind still returns 0 while a refused load returns -1, so the return value alone does
  // not tell whether a bind took effect; the empty table below does.
  EXPECT_EQ(0, protocol.HandleTextRequest("16,app.exe,3,mouse,,", 6));  // bind
  EXPECT_EQ(-1, protocol.HandleTextRequest("32,,,custom.xml,,", 6));  // load
  EXPECT_TRUE(host.uiCalls.empty());
  EXPECT_TRUE(host.uiClients.empty());
  EXPECT_TRUE(host.loads.empty());
  EXPECT_TRUE(host.byApp.empty());
  // Three refusals, one log line.
  EXPECT_EQ(1u, gesturetest::CountOf(log.Text(), "refused: the peer is not local"));

  host.remoteCommands = true;
  protocol.OnMessage(6, Invoke("ui_command", Number(6)));
  EXPECT_EQ(1u, host.uiCalls.size());
  EXPECT_EQ(0, protocol.HandleTextRequest("16,app.exe,3,mouse,,", 6));
  EXPECT_EQ(0, protocol.HandleTextRequest("32,,,custom.xml,,", 6));
  // A bind registers the configured translator under the name and the process, not the translator
  // of the client that asked.
  EXPECT_EQ(host.configured["mouse"], host.byApp["app.exe"]);
  EXPECT_EQ(host.configured["mouse"], host.byPid[3]);
  EXPECT_EQ(std::vector<std::string>{"/data/custom.xml"}, host.loads);
}

// A name with a path separator, a leading dot or a blank is refused before the host is asked, so a
// client cannot reach outside the data folder. The host's result is set to 7 so that a load that
// went through can be told from the refusal, which is -1.
TEST_F(SdkProtocolTest, LoadConfigTakesPlainFileNamesOfTheDataFolder) {
  Connect(5);
  host.loadResult = 7;
  const struct {
    std::string param;
    int32_t result;
  } cases[] = {
      {"../x.xml", -1}, {"/etc/passwd", -1}, {"sub/x.xml", -1}, {".hidden.xml", -1}, {"a b.xml", -1},
      {"custom.xml", 7}, {"Custom-1_2.XML", 7},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so after the loop the list holds just the load of the last row.
    host.loads.clear();
    const std::string text =
        Invoke("send_request", Object(Member("param", String(c.param)) + Member("type", Number(SDK_LOAD_CONFIG)) +
                                      Member("version", Number(0x100))));
    EXPECT_EQ(c.result, protocol.HandleXmlRequest(text, 5)) << c.param;
    if (c.result == -1) {
      EXPECT_TRUE(host.loads.empty()) << c.param;
    }
  }
  EXPECT_EQ(std::vector<std::string>{"/data/custom-1_2.xml"}, host.loads);  // param is lower-cased
  // Without a param nothing is loaded.
  host.loads.clear();
  // The load flag without a name counts as success and leaves the loaded configuration alone.
  EXPECT_EQ(0, protocol.HandleTextRequest("32,,,,,", 5));
  EXPECT_TRUE(host.loads.empty());
}

TEST_F(SdkProtocolTest, DisconnectionForgetsTheClientsRegistrations) {
  Connect(5);
  EXPECT_EQ(0, protocol.HandleTextRequest("5,App.exe,77,,,", 5));
  // Keeps the translator alive past the disconnection, to use it once the protocol has let go of
  // it.
  auto client = Client(5);
  // A second entry in other letter case, to see that removal by name ignores case: one removal of
  // app.exe clears both.
  host.byApp["APP.EXE"] = client;
  host.current = client;
  host.AddUiClient(5);
  protocol.OnDisconnect(5);
  EXPECT_EQ(nullptr, host.FindClient(5));
  EXPECT_EQ(std::vector<std::string>{"app.exe"}, host.removedApps);
  EXPECT_TRUE(host.byApp.empty());
  EXPECT_EQ(std::vector<int32_t>{77}, host.forgottenPids);
  EXPECT_TRUE(host.byPid.empty());
  // The current translator was this client's, so it must not remain in use after the client has
  // gone.
  EXPECT_EQ(nullptr, host.current);
  EXPECT_TRUE(host.uiClients.empty());
  // A translator still held elsewhere stays usable.
  client->SendResolution(1, 2);

  // A client without an application removes nothing by name.
  Connect(6);
  host.removedApps.clear();
  protocol.OnDisconnect(6);
  EXPECT_TRUE(host.removedApps.empty());
  // The client is already gone from the map, so the second call finds nothing to undo.
  protocol.OnDisconnect(6);  // twice: nothing more
}

// A client that registered one application and process after another leaves none of
// them behind: each would point at its gone translator and the socket number the
// system hands to the next client.
TEST_F(SdkProtocolTest, DisconnectionRemovesEveryRegistrationOfTheClient) {
  Connect(5);
  EXPECT_EQ(0, protocol.HandleTextRequest("5,App.exe,77,,,", 5));
  // A second request adds to the client's registrations and does not replace the first, which the
  // counts below confirm.
  EXPECT_EQ(0, protocol.HandleTextRequest("5,Other.exe,78,,,", 5));
  EXPECT_EQ(2u, host.byApp.size());
  EXPECT_EQ(2u, host.byPid.size());
  protocol.OnDisconnect(5);
  // Sorted because the test does not depend on the order in which the registrations are removed.
  std::sort(host.removedApps.begin(), host.removedApps.end());
  EXPECT_EQ((std::vector<std::string>{"app.exe", "other.exe"}), host.removedApps);
  std::sort(host.forgottenPids.begin(), host.forgottenPids.end());
  EXPECT_EQ((std::vector<int32_t>{77, 78}), host.forgottenPids);
  EXPECT_TRUE(host.byApp.empty());
  EXPECT_TRUE(host.byPid.empty());
}

// The cap keeps one client from growing the tables without bound. The process is -1 throughout, so
// only names are registered and counted here.
TEST_F(SdkProtocolTest, AClientsRegistrationsAreCapped) {
  Connect(5);
  const size_t cap = SdkSocketProtocol::kMaxRegistrationsPerClient;
  for (size_t i = 0; i < cap; ++i) {
    EXPECT_EQ(0, protocol.HandleTextRequest("5,app" + std::to_string(i) + ".exe,-1,,,", 5));
  }
  EXPECT_EQ(0, protocol.HandleTextRequest("5,app0.exe,-1,,,", 5));  // a name it holds: no new entry
  // Beyond the cap the request itself still succeeds with 0; just the registration is left out.
  EXPECT_EQ(0, protocol.HandleTextRequest("5,one-too-many.exe,-1,,,", 5));
  EXPECT_EQ(cap, host.byApp.size());
  // Uses count, because indexing the map would add the very name that must be missing.
  EXPECT_EQ(0u, host.byApp.count("one-too-many.exe"));
  // Another client has a cap of its own.
  Connect(6);
  EXPECT_EQ(0, protocol.HandleTextRequest("5,six.exe,-1,,,", 6));
  EXPECT_EQ(1u, host.byApp.count("six.exe"));
  protocol.OnDisconnect(5);
  // Disconnecting client 5 removes all of its names, and the one left is six.exe of client 6.
  EXPECT_EQ(1u, host.byApp.size());
}

}  // namespace
}  // namespace gestures_sdk_socket_protocol_test
