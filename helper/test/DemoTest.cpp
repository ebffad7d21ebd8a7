// The README's first command: scripts/run-demo on the built program folder. A simulated
// drag must come out of the touch engine as one touch, printed and as TUIO.
//
// The engine reads the frame while it sets itself up, so the frames of its first
// seconds never reach the touch road, and how many depends on the machine's speed.
// The scenes are therefore played in a loop on the lossless frame, and each test judges
// whole rounds that begin after the engine has shown a touch: it waits for events, not
// for a time, and then ends the demo with SIGTERM (a SIGINT may be ignored from the
// start when the tests run in the background, and a shell then cannot take it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "helper/test/ChildProgram.h"
#include "helper/test/TestFiles.h"
#include "tuio/TuioClient.h"
#include "tuio/TuioListener.h"

namespace helper_demo_test {
namespace {

using helpertest::ChildProgram;

// The source tree's scripts folder (the test data folder need not exist).
const std::string kRunDemo =
    (std::filesystem::path(KAVREL_TEST_DATA).parent_path().parent_path().parent_path() / "scripts" /
     "run-demo")
        .string();

struct PrintedEvent {
  std::string kind;
  int id;
  int x;
  int y;
};

// The printed lines after the banner.
std::vector<PrintedEvent> PrintedEvents(const std::string& out) {
  std::vector<PrintedEvent> events;
  const std::regex line_form(R"((\d+) (down|move|up) id=(-?\d+) x=(-?\d+) y=(-?\d+) w=\d+ h=\d+)");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    events.push_back({m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
  }
  return events;
}

class CursorRecorder : public TUIO::TuioListener {
 public:
  struct Seen {
    char what;  // 'a' added, 'u' updated, 'r' removed
    int32_t session;
    float x;
    float y;
  };
  void AddObject(const TUIO::TuioObject&) override {}
  void UpdateObject(const TUIO::TuioObject&) override {}
  void RemoveObject(const TUIO::TuioObject&) override {}
  void AddCursor(const TUIO::TuioCursor& c) override { Note('a', c); }
  void UpdateCursor(const TUIO::TuioCursor& c) override { Note('u', c); }
  void RemoveCursor(const TUIO::TuioCursor& c) override { Note('r', c); }
  void AddRect(const TUIO::TuioRect&) override {}
  void UpdateRect(const TUIO::TuioRect&) override {}
  void RemoveRect(const TUIO::TuioRect&) override {}
  void AddBlob(const TUIO::TuioBlob&) override {}
  void UpdateBlob(const TUIO::TuioBlob&) override {}
  void RemoveBlob(const TUIO::TuioBlob&) override {}
  void Refresh(const TUIO::SessionTime&) override {}

  std::vector<Seen> Take() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void Note(char what, const TUIO::TuioCursor& c) {
    std::lock_guard lock(mutex_);
    seen_.push_back({what, c.GetSessionId(), c.GetX(), c.GetY()});
  }
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Plays `scene` with --loop --lossless until `done` holds for the printed output (or
// `limit` passes), then ends the demo with SIGTERM; the demo ends with 0.
std::string PlayLooped(const std::string& scene, int port, const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = std::chrono::minutes(3)) {
  ChildProgram demo({"bash", kRunDemo, "--bin", KAVREL_BIN_DIR, "--tuio-port", std::to_string(port), "--loop",
                     "--lossless", scene});
  EXPECT_TRUE(demo.Started());
  if (!demo.Started()) return {};
  demo.ReadUntil(done, limit);
  EXPECT_TRUE(done(demo.Output())) << "not seen in time:\n" << demo.Output();
  demo.Signal(SIGTERM);
  EXPECT_EQ(std::optional<int>(0), demo.Wait(std::chrono::minutes(1)));
  demo.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(1));  // to the end of the output
  return demo.Output();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The printed events of the whole touches after the first "up": a touch that was
// already down while the engine set itself up may have come out cut short.
std::vector<PrintedEvent> WholeTouches(const std::vector<PrintedEvent>& printed) {
  auto first_up = std::find_if(printed.begin(), printed.end(), [](const PrintedEvent& e) { return e.kind == "up"; });
  auto last_up = std::find_if(printed.rbegin(), printed.rend(), [](const PrintedEvent& e) { return e.kind == "up"; });
  if (first_up == printed.end() || last_up.base() <= first_up + 1) return {};
  return std::vector<PrintedEvent>(first_up + 1, last_up.base());
}

// The drag: (200, 280) mm to (800, 280) mm on the simulated frame's 999 x 561.6 mm
// touch area, in 0..1 of the area. The finger rests 400 ms on its start before it
// moves, so the first touch down is where the finger landed even when a loaded machine
// starts the engine's frame reading a few frames late.
constexpr char kDragScene[] =
    "0 down 0 200 280\n400 move 0 200 280\n1400 move 0 800 280\n1500 up 0\n1700 end\n";
constexpr double kFrameWidthMm = 185 * 5.4;
constexpr double kFrameHeightMm = 104 * 5.4;
constexpr double kStartX = 200 / kFrameWidthMm;
constexpr double kEndX = 800 / kFrameWidthMm;
constexpr double kPathY = 280 / kFrameHeightMm;
constexpr double kTolerance = 0.02;  // of the frame

TEST(DemoTest, SimulatedDragComesOutAsOneTouchPrintedAndAsTuio) {
  const int port = helpertest::FreeUdpPort();
  CursorRecorder recorder;
  TUIO::TuioClient client(port);
  client.AddListener(&recorder);
  client.Connect();
  ASSERT_TRUE(client.IsConnected());

  helpertest::TempFolder folder;
  helpertest::WriteText(folder / "drag.scene", kDragScene);
  // A drag after the first up: it is whole on both outputs.
  const auto removals = [&] {
    int n = 0;
    for (const CursorRecorder::Seen& s : recorder.Take()) n += s.what == 'r';
    return n;
  };
  const std::string out = PlayLooped(folder / "drag.scene", port, [&](const std::string& text) {
    return Count(text, " up id=") >= 2 && removals() >= 2;
  });

  const std::vector<PrintedEvent> all = PrintedEvents(out);
  std::vector<PrintedEvent> printed = WholeTouches(all);
  // The first whole drag.
  const auto up = std::find_if(printed.begin(), printed.end(), [](const PrintedEvent& e) { return e.kind == "up"; });
  ASSERT_NE(printed.end(), up) << out;
  printed.erase(up + 1, printed.end());
  ASSERT_GE(printed.size(), 3u) << out;
  EXPECT_EQ("down", printed.front().kind);
  EXPECT_EQ("up", printed.back().kind);
  for (size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed.front().id, printed[i].id) << i;
    if (i > 0 && i + 1 < printed.size()) {
      EXPECT_EQ("move", printed[i].kind) << i;
    }
    EXPECT_NEAR(kPathY, printed[i].y / 32768.0, kTolerance) << i;
    EXPECT_GE(printed[i].x / 32768.0, kStartX - kTolerance) << i;
    EXPECT_LE(printed[i].x / 32768.0, kEndX + kTolerance) << i;
  }
  EXPECT_NEAR(kStartX, printed.front().x / 32768.0, kTolerance);
  EXPECT_NEAR(kEndX, printed.back().x / 32768.0, kTolerance);

  client.Disconnect();
  // The cursor of the first whole drag: the one added after the first removal.
  const std::vector<CursorRecorder::Seen> all_seen = recorder.Take();
  const auto first_removal = std::find_if(all_seen.begin(), all_seen.end(),
                                          [](const CursorRecorder::Seen& s) { return s.what == 'r'; });
  ASSERT_NE(all_seen.end(), first_removal);
  const auto added = std::find_if(first_removal, all_seen.end(),
                                  [](const CursorRecorder::Seen& s) { return s.what == 'a'; });
  ASSERT_NE(all_seen.end(), added);
  std::vector<CursorRecorder::Seen> seen;
  for (auto it = added; it != all_seen.end(); ++it) {
    if (it->session != added->session) continue;
    seen.push_back(*it);
    if (it->what == 'r') break;
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ('a', seen.front().what);
  EXPECT_EQ('r', seen.back().what);
  for (const CursorRecorder::Seen& s : seen) {
    EXPECT_NEAR(kPathY, s.y, kTolerance);
    EXPECT_GE(s.x, kStartX - kTolerance);
    EXPECT_LE(s.x, kEndX + kTolerance);
  }
  EXPECT_NEAR(kStartX, seen.front().x, kTolerance);
  EXPECT_NEAR(kEndX, seen.back().x, kTolerance);
}

}  // namespace
}  // namespace helper_demo_test

namespace helper_demo_test {
namespace {

// Each tap of the loop comes out as one touch: one down and one up of one id.
TEST(DemoTest, SimulatedTapGivesOneDownAndOneUp) {
  const int port = helpertest::FreeUdpPort();
  const std::string out =
      PlayLooped("tap", port, [](const std::string& text) { return Count(text, " up id=") >= 3; });
  const std::vector<PrintedEvent> printed = WholeTouches(PrintedEvents(out));
  ASSERT_GE(printed.size(), 4u) << out;  // two whole taps at least
  EXPECT_EQ("down", printed.front().kind) << out;
  EXPECT_EQ("up", printed.back().kind) << out;
  int taps = 0;
  for (size_t i = 0; i < printed.size(); ++i) {
    const PrintedEvent& e = printed[i];
    const bool starts = i == 0 || printed[i - 1].kind == "up";
    if (starts) {
      EXPECT_EQ("down", e.kind) << i << "\n" << out;
    } else {
      EXPECT_NE("down", e.kind) << i << "\n" << out;
      EXPECT_EQ(printed[i - 1].id, e.id) << i;
    }
    taps += e.kind == "up";
  }
  EXPECT_GE(taps, 2);
}

}  // namespace
}  // namespace helper_demo_test

namespace helper_demo_test {
namespace {

// The gestures played, one list per touch sequence (ended by "touchend"), from the
// printed lines after the banner; lines that are neither whole touch lines nor whole
// gesture lines are added to `stray`.
std::vector<std::vector<std::string>> GestureSequences(const std::string& out, std::vector<std::string>* stray) {
  static const std::regex touch(R"(\d+ (down|move|up) id=\d+ x=-?\d+ y=-?\d+ w=\d+ h=\d+)");
  static const std::regex gesture(R"(\d+ gesture ([a-z_]+)(( -?[0-9.e+-]+)*))");
  std::vector<std::vector<std::string>> sequences(1);
  const size_t banner_end = out.find(" running at: ");
  if (banner_end == std::string::npos) return {};
  std::istringstream lines(out.substr(out.find('\n', banner_end) + 1));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, gesture)) {
      // "primarydown" keeps where the sequence's first finger went down.
      sequences.back().push_back(m[1] == "primarydown" ? "primarydown" + m[2].str() : m[1].str());
      if (m[1] == "touchend") sequences.emplace_back();
      continue;
    }
    if (stray != nullptr && !std::regex_match(line, touch)) stray->push_back(line);
  }
  sequences.pop_back();  // not ended
  return sequences;
}

// Whether seven sequences from `i` are a whole round of the gestures scene: the tap,
// then the double tap (two sequences, the second finger 2 mm to the right of the first)
// on the centre.
bool WholeRoundAt(const std::vector<std::vector<std::string>>& sequences, size_t i) {
  const auto starts_at = [&](size_t k, const std::string& where) {
    return std::find(sequences[k].begin(), sequences[k].end(), "primarydown " + where) != sequences[k].end();
  };
  return i + 7 <= sequences.size() && starts_at(i, "16384 16384") && starts_at(i + 1, "16384 16384") &&
         starts_at(i + 2, "16472 16384");
}

// The gestures the round from `i` should have named but did not: the tap and the
// double tap click, the pinch closes, the three fingers move right, and the hold (the
// fourth sequence) does not click.
std::vector<std::string> MissedInRound(const std::vector<std::vector<std::string>>& sequences, size_t i) {
  const auto has = [&](size_t k, const std::string& name) {
    return std::find(sequences[k].begin(), sequences[k].end(), name) != sequences[k].end();
  };
  const auto played = [&](const std::string& name) {
    for (size_t k = i; k < i + 7; ++k) {
      if (has(k, name)) return true;
    }
    return false;
  };
  std::vector<std::string> missed;
  for (const char* name : {"click", "dbclick", "splitclose", "multimoveright"}) {
    if (!played(name)) missed.push_back(name);
  }
  if (!has(i, "click")) missed.push_back("the tap's click");
  if (has(i + 3, "click")) missed.push_back("no click on the hold");
  return missed;
}

// The index of the first whole round after at least one sequence (which may have been
// cut short while the engine set itself up) that names every gesture as played, or -1.
// A tap is timed on the engine's clock as its frames are read: a round played while
// the machine starves the engine of time may take a tap for a hold, so the test waits
// for a round played in time rather than judging the first.
int FirstPlayedRound(const std::vector<std::vector<std::string>>& sequences) {
  for (size_t i = 1; i < sequences.size(); ++i) {
    if (WholeRoundAt(sequences, i) && MissedInRound(sequences, i).empty()) return static_cast<int>(i);
  }
  return -1;
}

// The gestures scene: every line after the banner is a whole touch line or a whole
// gesture line, and the scene's gestures are named as they are played.
TEST(DemoTest, SimulatedGesturesArePrintedBesideTheTouches) {
  const int port = helpertest::FreeUdpPort();
  const std::string out = PlayLooped("gestures", port, [](const std::string& text) {
    return FirstPlayedRound(GestureSequences(text, nullptr)) >= 0;
  });
  std::vector<std::string> stray;
  const std::vector<std::vector<std::string>> all = GestureSequences(out, &stray);
  // A line cut off by the end of the demo may stand last.
  if (!stray.empty() && out.back() != '\n') stray.pop_back();
  EXPECT_EQ(std::vector<std::string>{}, stray);
  if (FirstPlayedRound(all) < 0) {
    for (size_t i = 1; i < all.size(); ++i) {
      if (WholeRoundAt(all, i)) {
        ADD_FAILURE() << "round " << i << " missed " << ::testing::PrintToString(MissedInRound(all, i));
      }
    }
    FAIL() << "no round named every gesture:\n" << out;
  }
}

}  // namespace
}  // namespace helper_demo_test
