// The gesture window server: configuration loads, the translator of a touch sequence,
// the raw move filter towards the SDK clients, the process and application tables, the
// screen records and the SDK port.
#include "gestures/server/GestureWindowServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "GestureTestSupport.h"
#include "ServerTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GesturePoint.h"

namespace gestures_gesture_window_server_test {
namespace {

using namespace JY_KV_Service;
using namespace servertest;

// For frame markers the id carries the frame number, for contacts the contact's own id, so a frame
// begin with id 3 and a move with id 0 share one list without clashing. Coordinates may be left
// out where the test doesn't depend on the place, as with frame markers and ups.
PointItem P(int32_t kind, int16_t id, int32_t x = 0, int32_t y = 0) {
  PointItem p;
  p.kind = kind;
  p.id = id;
  p.x = x;
  p.y = y;
  return p;
}

// Sets nothing but the code; the other fields keep the defaults of GestureEvent.
GestureEvent G(int16_t code) {
  GestureEvent e;
  e.code = code;
  return e;
}

// The server works against fakes for its four ports, so a test steers the desktop by changing
// locator_ and processes_, and reads the effects from executor_, factory_ and the recording
// translators. The ports are handed over as plain addresses of members, which therefore have to
// outlive the server.
class WindowServerTest : public gesturetest::GestureStateTest {
 protected:
  // Table tests call this again in their loops to get a new server for each case. The fakes are
  // members and are not rebuilt here: counters such as the releases of factory_ run on from case
  // to case, and a test has to compare differences.
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0", false);
    // Left half of the desktop: notepad (no entry of its own); right half: App.exe.
    locator_.windows = {{1, 0, 960, 100}, {2, 960, 1920, 200}};
    // The mixed case of App.exe is deliberate input: the tests expect the server to report and
    // match it as app.exe.
    processes_.processes[100] = {"notepad.exe", "/usr/bin/notepad.exe", "", ""};
    processes_.processes[200] = {"App.exe", "/opt/app/App.exe", "", ""};
    server_ = std::make_unique<GestureWindowServer>(
        GestureWindowServer::Ports{&factory_, &executor_, &locator_, &processes_});
  }
  // The server goes first, while the fakes and the state kept by the base fixture still exist.
  void TearDown() override {
    server_.reset();
    GestureStateTest::TearDown();
  }

  // The stream is a temporary that closes at the end of its statement, so the text is completely
  // on disk before a caller passes the returned path to LoadConfig. Writing the same name again
  // replaces the file.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ / name;
    std::ofstream(path) << text;
    return path;
  }
  // A configuration with the three translators and App.exe bound to "viewer".
  int LoadThree(const std::string& extra_server_attributes = "") {
    // The argument is pasted into the server element as it is, so it has to be well-formed
    // attributes such as socket_port='0'. Notepad gets no apptrans entry and so falls to the
    // default translator.
    return server_->LoadConfig(Write("three.xml", "<s><server " + extra_server_attributes +
                                                      "><translator name='default'/><translator name='global'/>"
                                                      "<translator name='viewer'/>"
                                                      "<apptrans appname='App.exe' transname='viewer'/>"
                                                      "</server></s>"));
  }
  // Hands over the points one by one, as the server expects them, and appends one result per point
  // in the same order. A sequence left open by one call goes on in the next.
  void Feed(std::initializer_list<PointItem> points, std::vector<uint8_t>* results = nullptr) {
    for (const PointItem& p : points) {
      const uint8_t r = server_->OnTouchPoint(&p);
      if (results != nullptr) results->push_back(r);
    }
  }
  // Gestures enter by another door than touch points. A test that cares which translator plays
  // them has to call Feed first, because the first touch makes that choice.
  void Play(std::initializer_list<int16_t> codes) {
    for (int16_t code : codes) {
      const GestureEvent e = G(code);
      server_->OnGestureEvent(&e);
    }
  }
  // Look the translator up again after each load rather than keeping the reference: LoadConfig
  // makes new translators under the old names.
  RecordingTranslator& Named(const std::string& name) { return Rec(server_->FindTranslatorByName(name)); }

  testutil::TestFolder folder_;
  RecordingFactory factory_;
  RecordingExecutor executor_;
  FakeLocator locator_;
  FakeProcesses processes_;
  // Declared after the fakes and so destroyed before them, even if TearDown did not reset it.
  std::unique_ptr<GestureWindowServer> server_;
};

TEST_F(WindowServerTest, LoadBuildsTranslatorsAssignmentsAndApplications) {
  // Usable and unusable entries are mixed on purpose. The tuple with an unknown left side and the
  // one with the operation swap are passed over without failing the load, and the copy count of 1
  // below shows that viewer was touched by the assign alone. Names are stored in lower case:
  // Default becomes default.
  const std::string file = Write("c.xml",
                                 "<s><server><translator name='Default'/><translator name='global'/>"
                                 "<translator name='viewer'/>"
                                 "<translator_manager><tuple operation='assign' left='viewer' right='default'/>"
                                 "<tuple operation='assign' left='nosuch' right='default'/>"
                                 "<tuple operation='swap' left='viewer' right='global'/></translator_manager>"
                                 "<apptrans appname='App.exe' transname='viewer'/>"
                                 "<apptrans appname='ghost.exe' transname='nosuch'/></server></s>");
  ASSERT_EQ(0, server_->LoadConfig(file));
  EXPECT_EQ((std::vector<std::string>{"default", "global", "viewer"}), server_->TranslatorNames());
  EXPECT_EQ(server_->FindTranslatorByName("default"), server_->DefaultTranslator());
  EXPECT_EQ(server_->FindTranslatorByName("global"), server_->GlobalTranslator());
  EXPECT_EQ(1, Named("viewer").copies_);  // took the default's configuration, kept its name
  EXPECT_EQ("viewer", Named("viewer").GetName());
  const auto apps = server_->Applications();
  ASSERT_EQ(2u, apps.size());
  EXPECT_EQ("app.exe", apps[0].name);
  EXPECT_EQ(server_->FindTranslatorByName("viewer"), apps[0].translator);
  EXPECT_EQ("ghost.exe", apps[1].name);
  EXPECT_EQ(server_->BuiltInTranslator(), apps[1].translator);  // unknown translator: plays nothing

  // Loaded again: the translators are made anew under their names and the process
  // cache follows them.
  server_->SetTranslatorForPid(7, server_->FindTranslatorByName("viewer"));
  const auto old_viewer = server_->FindTranslatorByName("viewer");
  // Process 7 is unknown to the fake processes, so its new viewer translator can come from nowhere
  // but the cache, which the load must have carried over by name. The application table then holds
  // app.exe once and ghost.exe twice, which makes 3.
  ASSERT_EQ(0, server_->LoadConfig(file));
  EXPECT_NE(old_viewer, server_->FindTranslatorByName("viewer"));
  EXPECT_EQ(server_->FindTranslatorByName("viewer"), server_->TranslatorForPid(7));
  // app.exe replaced in place; the entry of an unknown translator is appended again.
  EXPECT_EQ(3u, server_->Applications().size());
}

TEST_F(WindowServerTest, MissingDefaultFailsAfterTheTranslatorsWereMade) {
  // A failed load is not rolled back: the translator "other" stays in place although the result is
  // -1. The built-in translator fills the default's place, so callers still get a translator to
  // work with.
  EXPECT_EQ(-1, server_->LoadConfig(Write("c.xml", "<s><server><translator name='other'/></server></s>")));
  EXPECT_EQ((std::vector<std::string>{"other"}), server_->TranslatorNames());
  EXPECT_EQ(server_->BuiltInTranslator(), server_->DefaultTranslator());
  EXPECT_EQ(-1, server_->LoadConfig(Write("bad.xml", "<s><server>")));  // does not parse
  EXPECT_EQ(-1, server_->LoadConfig(Write("none.xml", "<s/>")));          // no server
}

TEST_F(WindowServerTest, EachLoadHandsTheExecutorItsOwnSettings) {
  // One load spreads its attributes over several receivers: the intervals and the enabled flag go
  // to the executor, the priority to the processes port, where 'high' arrives as 128, and the
  // tolerance stays in the server.
  ASSERT_EQ(0, LoadThree("key_send_interval='40' input_interval='5' enable_mouse_key_simulation='false' "
                         "process_priority='high' rawdata_move_tolerance='2.5'"));
  EXPECT_EQ(40, executor_.settings.key_send_interval);
  EXPECT_EQ(5, executor_.settings.input_interval);
  EXPECT_FALSE(executor_.enabled);
  EXPECT_EQ(std::vector<int32_t>{128}, processes_.priorities);
  EXPECT_DOUBLE_EQ(2.5, server_->RawMoveTolerance());
  // A file without them: the record's defaults; the enabled flag and the tolerance stay.
  ASSERT_EQ(0, LoadThree());
  // The intervals fall from 40 and 5 to 0 and 1, so the settings record is replaced as a whole and
  // not merged with that of the load before.
  EXPECT_EQ(0, executor_.settings.key_send_interval);
  EXPECT_EQ(1, executor_.settings.input_interval);
  EXPECT_FALSE(executor_.settings.restore_use);
  EXPECT_TRUE(executor_.settings.restore_apps.empty());
  EXPECT_FALSE(executor_.enabled);
  EXPECT_DOUBLE_EQ(2.5, server_->RawMoveTolerance());
}

namespace {
// The callback is a plain function without access to the fixture, so its notes live at file scope.
// The mutex lets it run on a thread other than the test's.
std::mutex g_notes_mutex;
std::vector<std::string> g_notes;
// Notes read "category/code text", which lets a test compare a whole notification as one string.
void NoteNotification(const NotifyMessage& message, void*) {
  std::lock_guard lock(g_notes_mutex);
  g_notes.push_back(std::to_string(message.Category()) + "/" + std::to_string(message.Code()) + " " + message.Text());
}
}  // namespace

TEST_F(WindowServerTest, SdkPortListensOnLoopbackAndFollowsEveryLoad) {
  // This socket keeps listening until the test ends, which is what makes its port a busy one
  // later. Port 0 lets the system choose, so no fixed number can collide with other programs.
  TcpSocketServer probe;
  ASSERT_EQ(0, probe.Start(0));
  const int busy = probe.Port();
  TcpSocketServer free_probe;
  ASSERT_EQ(0, free_probe.Start(0));
  // The number has to be read before Stop; closing the socket then leaves the port for the server
  // under test.
  const int port = free_probe.Port();
  free_probe.Stop();

  ASSERT_EQ(0, LoadThree("socket_port='" + std::to_string(port) + "'"));
  EXPECT_TRUE(server_->IsListening());
  EXPECT_EQ("127.0.0.1", server_->BindAddress());
  EXPECT_EQ(port, server_->Port());
  // A load without a port leaves it; one that names 0 stops the server.
  ASSERT_EQ(0, LoadThree());
  EXPECT_TRUE(server_->IsListening());
  EXPECT_EQ(port, server_->SdkPort());
  ASSERT_EQ(0, LoadThree("socket_port='0'"));
  EXPECT_FALSE(server_->IsListening());
  EXPECT_EQ(0, server_->SdkPort());

  // A port in use: reported, the rest of the configuration applies.
  NotificationCenter::Instance().Register(&NoteNotification, this);
  // An occupied port does not fail the load: the result is still 0, and the trouble shows in the
  // notification and in IsListening.
  ASSERT_EQ(0, LoadThree("socket_port='" + std::to_string(busy) + "'"));
  // Unregister takes the same pair of function and context as Register. It has to run before the
  // fixture goes away, since the context is its address.
  NotificationCenter::Instance().Unregister(&NoteNotification, this);
  EXPECT_FALSE(server_->IsListening());
  std::lock_guard lock(g_notes_mutex);
  EXPECT_EQ(std::vector<std::string>{"259/1 sdk port occupied:" + std::to_string(busy)}, g_notes);
  // The list outlives the test, so it is emptied for a repeated run in the same process.
  g_notes.clear();
}

TEST_F(WindowServerTest, RawMoveFilterDecidesWhatTheClientsSee) {
  // S = 65536 / (1500 + 684) = 30: 1.0 mm is 30 units.
  SetPhysicalScreenSize(1500, 684);
  // The table below is worked out for exactly 30 units per millimetre. The quotient is a little
  // above 30 and its fraction is dropped, so a change in rounding should stop the test here.
  ASSERT_EQ(30.0, GestureScale());
  struct Case {
    const char* tolerance;
    std::vector<std::string> sent;
  };
  // Entries read "p" kind ":" id, where kinds 4 and 5 are frame begin and end and 0, 1 and 2 are
  // down, move and up. Moves are measured from the last point sent, not the last one received:
  // frame 3 is 31 units from the down at 1000,1000 and passes, while from the suppressed 1018,1024
  // it would be about 27 and be dropped. A frame begin is held back until its frame has a point to
  // send.
  const Case cases[] = {
      // Frame 2's move (18, 24) lies within 30 units: its frame sends nothing at all.
      {"1.0", {"p4:1", "p0:0", "p5:1", "p4:3", "p1:0", "p5:3", "p4:4", "p2:0", "p5:4"}},
      {"0", {"p4:1", "p0:0", "p5:1", "p4:2", "p1:0", "p5:2", "p4:3", "p1:0", "p5:3", "p4:4", "p2:0", "p5:4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    SetUp();  // a fresh server
    // SetUp has run the base fixture's set-up again, so the size is given once more to keep the
    // scale at 30 for this case.
    SetPhysicalScreenSize(1500, 684);
    ASSERT_EQ(0, LoadThree(std::string("rawdata_move_tolerance='") + c.tolerance + "'"));
    auto client = std::make_shared<RecordingClient>(9, SDK_ALL_POINTS, 0x102);
    // Version 0x101 sits right on the limit and still gets no frame events. The check at the end
    // of the loop reads the kind from the second character of each entry.
    auto old_client = std::make_shared<RecordingClient>(10, SDK_ALL_POINTS, 0x101);
    // The lambda supplies the client when the id is new, so the test keeps its own handle on the
    // recorder the server sends to.
    server_->FindOrCreateClient(9, [&] { return client; });
    server_->FindOrCreateClient(10, [&] { return old_client; });
    Feed({P(kPointFrameBegin, 1), P(kPointDown, 0, 1000, 1000), P(kPointFrameEnd, 1),
          P(kPointFrameBegin, 2), P(kPointMove, 0, 1018, 1024), P(kPointFrameEnd, 2),
          P(kPointFrameBegin, 3), P(kPointMove, 0, 1031, 1000), P(kPointFrameEnd, 3),
          // The frame's first forwarded point is an up: its frame begin goes first.
          P(kPointFrameBegin, 4), P(kPointUp, 0, 1031, 1000), P(kPointFrameEnd, 4)});
    EXPECT_EQ(c.sent, client->Sent());
    // Frame events only reach clients above version 0x101.
    for (const std::string& s : old_client->Sent()) EXPECT_TRUE(s[1] != '4' && s[1] != '5') << s;
  }
}

TEST_F(WindowServerTest, ApplicationEntriesAreScoredByDescriptionAndVersion) {
  // This description contains "Viewer" without being equal to it, which is enough for the entry of
  // translator a.
  processes_.processes[300] = {"app.exe", "/opt/v/app.exe", "The Viewer 3", "11.2.0.0"};
  // Application names are matched without regard to case, yet the two app.exe entries stay
  // separate because one asks for a description. Names alone therefore do not identify an entry.
  ASSERT_EQ(0, server_->LoadConfig(Write("apps.xml",
                                         "<s><server><translator name='default'/><translator name='a'/>"
                                         "<translator name='b'/><translator name='c'/><translator name='d'/>"
                                         "<apptrans appname='app.exe' transname='a' appdescription='Viewer'/>"
                                         "<apptrans appname='APP.EXE' transname='b'/>"
                                         "<apptrans appname='v.exe' transname='c' appdescription='Desc'/>"
                                         "<apptrans appname='v.exe' transname='d' appdescription='Desc' "
                                         "appversion='1.2'/></server></s>")));
  struct Case {
    const char* name;
    const char* description;
    const char* version;
    const char* expected;  // translator name; "" none
  };
  // An entry whose description is not found in the process's is out, however well its name fits:
  // "Other" rules out a and leaves b. With both in the running, the description makes a beat b.
  // For v.exe, c and d stand at 2 until the version starts with 1.2, which lifts d to 3.
  const Case cases[] = {
      {"App.exe", "The Viewer 3", "", "a"},
      {"app.exe", "Other", "", "b"},
      {"v.exe", "Desc", "11.2.0.0", "c"},  // the version is found but not at the start: 2 each, the first wins
      {"v.exe", "Desc", "1.2.0.0", "d"},   // 3
      {"v.exe", "desc", "1.2.0.0", ""},    // descriptions compare with case
      {"w.exe", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.description + " " + c.version);
    const auto found = server_->FindAppTranslator(c.name, c.description, c.version);
    EXPECT_EQ(std::string(c.expected), found ? found->GetName() : std::string());
  }
  // Through the process: its name, description and version.
  EXPECT_EQ(server_->FindTranslatorByName("a"), server_->TranslatorForPid(300));
}

TEST_F(WindowServerTest, ProcessCacheHoldsEightAndNamesFollowIt) {
  ASSERT_EQ(0, LoadThree());
  // Fills the translator cache to its limit of eight. The two name lookups that follow go to a
  // cache of their own and leave the count at 8.
  for (uint32_t pid = 1; pid <= 8; ++pid) server_->SetTranslatorForPid(pid, server_->DefaultTranslator());
  EXPECT_EQ("notepad.exe", server_->GetAppNameForPid(100));
  EXPECT_EQ("app.exe", server_->GetAppNameForPid(200));  // lower-cased
  EXPECT_EQ(8u, server_->ProcessCacheSize());
  EXPECT_EQ(2u, server_->ProcessNameCacheSize());
  server_->SetTranslatorForPid(3, server_->GlobalTranslator());  // a known one is replaced in place
  EXPECT_EQ(8u, server_->ProcessCacheSize());
  // A ninth process doesn't push out the oldest entry: the whole cache is emptied and the new one
  // stored, hence 1. The name cache is emptied along with it, hence 0.
  server_->SetTranslatorForPid(9, server_->GlobalTranslator());
  EXPECT_EQ(1u, server_->ProcessCacheSize());
  EXPECT_EQ(0u, server_->ProcessNameCacheSize());

  // A process that cannot be examined gets the empty name and is not cached.
  EXPECT_EQ(server_->DefaultTranslator(), server_->TranslatorForPid(4242));
  // Still 1, so process 4242 left no entry and will be examined afresh when it is next asked for.
  EXPECT_EQ(1u, server_->ProcessCacheSize());
  EXPECT_EQ(-1, server_->SelectTranslatorByName("nosuch"));
  EXPECT_EQ(1u, server_->ProcessCacheSize());
}

TEST_F(WindowServerTest, FirstTouchChoosesTheTranslatorOfTheWindowUnderIt) {
  ASSERT_EQ(0, LoadThree());
  std::vector<std::pair<std::string, uint32_t>> told;
  // The callback holds a reference to the local list, so the server may not call it after this
  // test body has ended.
  server_->SetApplicationCallback([&](const std::string& name, uint32_t pid) { told.emplace_back(name, pid); });
  // x 24000 is desktop pixel 1406: App.exe's window.
  Feed({P(kPointFrameBegin, 1), P(kPointDown, 0, 24000, 100), P(kPointDown, 1, 8000, 100), P(kPointFrameEnd, 1)});
  // The second contact, at x 8000, lies at about pixel 468 in notepad's half, yet changes nothing:
  // the first contact of a sequence decides for all that follow.
  EXPECT_EQ(server_->FindTranslatorByName("viewer"), server_->CurrentTranslator());
  EXPECT_EQ(2u, server_->TouchWindow());
  EXPECT_EQ(200u, server_->TouchProcess());
  EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"app.exe", 200}}), told);  // once a sequence
  // The translator of the process is switched from the next sequence on.
  EXPECT_EQ(0, server_->SelectTranslatorByName("global"));
  EXPECT_EQ(server_->FindTranslatorByName("viewer"), server_->CurrentTranslator());
  // A sequence ends when its last contact is lifted, so both ups are needed before the next down
  // can start a new one and pick up the changed translator.
  Feed({P(kPointUp, 0), P(kPointUp, 1), P(kPointDown, 0, 24000, 100)});
  EXPECT_EQ(server_->FindTranslatorByName("global"), server_->CurrentTranslator());

  // No window there: the foreground window; none either: no process, the default.
  locator_.windows.clear();
  locator_.foreground = 5;
  locator_.foreground_pid = 100;
  Feed({P(kPointUp, 0), P(kPointDown, 0, 24000, 100)});
  EXPECT_EQ(5u, server_->TouchWindow());
  // Asking for the application at a point falls back to the foreground window in the same way as a
  // touch does; no window is left at this place.
  EXPECT_EQ("notepad.exe", server_->GetAppAtPoint(100, 100));
  locator_.foreground = platform::kNoWindow;
  Feed({P(kPointUp, 0), P(kPointDown, 0, 24000, 100)});
  EXPECT_EQ(GestureWindowServer::kNoProcess, server_->TouchProcess());
  EXPECT_EQ(server_->DefaultTranslator(), server_->CurrentTranslator());
  EXPECT_EQ("", server_->GetAppAtPoint(100, 100));
}

TEST_F(WindowServerTest, NativeTouchDecidesWhoPlaysTheDefaultApplications) {
  // One row is one whole sequence, played on a server of its own. The expected releases are those
  // added by that sequence.
  struct Case {
    bool native_unavailable;
    int32_t x;               // 8000 notepad (default translator), 24000 App.exe (viewer)
    uint8_t point_result;
    size_t default_points;
    std::vector<int> default_codes;
    std::vector<int> viewer_codes;
    int releases;
  };
  const std::vector<int> codes = {kGesturePrimaryDown, kGestureTouchStart, kGestureUp, kGestureTouchEnd};
  // Result 1 goes with a default translator that gets neither points nor gestures. Once native
  // touch is unavailable the result is 0 and it receives all 3 points and the codes. App.exe has
  // its own translator, which plays even though native touch is available.
  const Case cases[] = {
      {false, 8000, 1, 0, {}, {}, 1},
      {true, 8000, 0, 3, codes, {}, 1},
      {false, 24000, 0, 0, {}, codes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.native_unavailable << " x " << c.x);
    SetUp();
    ASSERT_EQ(0, LoadThree("enable_global_gesture='true'"));
    // Taken after the load, so releases caused by loading or by earlier cases are not counted
    // against this sequence.
    const int releases_before = factory_.Releases();
    server_->SetNativeTouchUnavailable(c.native_unavailable);
    auto client = std::make_shared<RecordingClient>(9, SDK_ALL_GESTURES, 0x102);
    server_->FindOrCreateClient(9, [&] { return client; });
    std::vector<uint8_t> results;
    Feed({P(kPointDown, 0, c.x, 100), P(kPointMove, 0, c.x, 300), P(kPointUp, 0, c.x, 300)}, &results);
    // Down, move and up give the same answer: the decision holds for the whole sequence.
    EXPECT_EQ(std::vector<uint8_t>(3, c.point_result), results);
    Play({kGesturePrimaryDown, kGestureTouchStart, kGestureUp, kGestureTouchEnd});
    EXPECT_EQ(c.default_points, Named("default").Points());
    EXPECT_EQ(c.default_codes, Named("default").Codes());
    EXPECT_EQ(c.viewer_codes, Named("viewer").Codes());
    // The global translator plays every gesture of a default sequence, begun first.
    const bool global_plays = c.x == 8000;
    // The global translator plays in both notepad cases, also where the default translator stands
    // aside, but not beside a translator that an application has of its own.
    EXPECT_EQ(global_plays ? codes : std::vector<int>{}, Named("global").Codes());
    if (global_plays) {
      EXPECT_EQ("begin:0", Named("global").Calls().front());
      EXPECT_EQ("end", Named("global").Calls().back());
    }
    EXPECT_EQ(c.releases, factory_.Releases() - releases_before);
    // The client sees the same four gestures in each case, whoever plays them; the numbers are the
    // codes in the order played.
    EXPECT_EQ((std::vector<std::string>{"g86", "g0", "g7", "g90"}), client->Sent());
  }
}

TEST_F(WindowServerTest, ScreensAreAnnouncedToEveryClient) {
  // The client subscribes to nothing and has an old version, but screen records reach it all the
  // same.
  auto client = std::make_shared<RecordingClient>(9, 0, 0x100);
  server_->FindOrCreateClient(9, [&] { return client; });
  ScreenInfo info;
  info.event = 0;
  info.serial = "S1";
  server_->UpdateScreenInfo(info);
  server_->UpdateScreenInfo(info);  // attached again: a detached copy first
  info.serial = "";
  server_->UpdateScreenInfo(info);  // no serial: nothing
  info.serial = "S2";
  info.event = 1;
  server_->UpdateScreenInfo(info);  // not attached: nothing
  info.serial = "S1";
  server_->UpdateScreenInfo(info);
  // Entries read "s" event ":" serial, with 0 for attached and 1 for detached. The first update
  // gives s0, the repeated one s1 and s0, and the last one s1; the two ignored updates leave no
  // trace.
  EXPECT_EQ((std::vector<std::string>{"s0:S1", "s1:S1", "s0:S1", "s1:S1"}), client->Sent());
  int stored = 0;
  server_->ForEachScreenInfo([&](const ScreenInfo&) { ++stored; });
  EXPECT_EQ(0, stored);
  // TakeClient hands the client over and removes it, so the lookup that follows finds nothing.
  ASSERT_NE(nullptr, server_->TakeClient(9));
  EXPECT_EQ(nullptr, server_->FindClient(9));
}

TEST_F(WindowServerTest, ViewerProcessesGetTheAliasOfTheirFolder) {
  // The alias depends on what lies beside the executable, so the test needs a real folder on disk;
  // the fake process entry merely points into it.
  const std::string viewer_folder = folder_ / "viewer";
  std::filesystem::create_directories(viewer_folder);
  testutil::TouchFile(viewer_folder + "/ROOM_1.dat");
  processes_.processes[500] = {"QuestViewer.EXE", viewer_folder + "/QuestViewer.EXE", "", ""};
  // Without a path there is no folder to look at, and the name is just put into lower case.
  processes_.processes[501] = {"questviewer.exe", "", "", ""};  // its path cannot be read
  EXPECT_EQ("areascheme_questviewer.exe", server_->GetAppNameForPid(500));
  EXPECT_EQ("questviewer.exe", server_->GetAppNameForPid(501));
}

TEST_F(WindowServerTest, ShutdownDropsTheTranslatorsAndRestoresInput) {
  ASSERT_EQ(0, LoadThree());
  // TearDown still destroys the server after this call, so destruction has to cope with a server
  // that is already shut down.
  server_->Shutdown();
  EXPECT_TRUE(server_->TranslatorNames().empty());
  EXPECT_EQ(1, executor_.keyboard_closed);
  EXPECT_FALSE(executor_.cursor_hidden);
  EXPECT_FALSE(server_->IsListening());
}

}  // namespace
}  // namespace gestures_gesture_window_server_test
