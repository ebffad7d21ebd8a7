// The README's first command: scripts/run-demo on the built program folder. A simulated
// drag must come out of the touch engine as one touch, printed and as TUIO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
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
  ChildProgram demo({"bash", kRunDemo, "--bin", KAVREL_BIN_DIR, "--tuio-port", std::to_string(port),
                     folder / "drag.scene"});
  ASSERT_TRUE(demo.Started());
  EXPECT_EQ(std::optional<int>(0), demo.Wait(std::chrono::seconds(15)));
  demo.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(200));

  const std::vector<PrintedEvent> printed = PrintedEvents(demo.Output());
  ASSERT_GE(printed.size(), 3u) << demo.Output();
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
  const std::vector<CursorRecorder::Seen> seen = recorder.Take();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ('a', seen.front().what);
  EXPECT_EQ('r', seen.back().what);
  for (const CursorRecorder::Seen& s : seen) {
    EXPECT_EQ(seen.front().session, s.session);
    EXPECT_NEAR(kPathY, s.y, kTolerance);
    EXPECT_GE(s.x, kStartX - kTolerance);
    EXPECT_LE(s.x, kEndX + kTolerance);
  }
  EXPECT_NEAR(kEndX, seen.back().x, kTolerance);
}

}  // namespace
}  // namespace helper_demo_test

namespace helper_demo_test {
namespace {

TEST(DemoTest, SimulatedTapGivesOneDownAndOneUp) {
  const int port = helpertest::FreeUdpPort();
  ChildProgram demo({"bash", kRunDemo, "--bin", KAVREL_BIN_DIR, "--tuio-port", std::to_string(port),
                     "tap"});
  ASSERT_TRUE(demo.Started());
  EXPECT_EQ(std::optional<int>(0), demo.Wait(std::chrono::seconds(15)));
  demo.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(200));
  const std::vector<PrintedEvent> printed = PrintedEvents(demo.Output());
  ASSERT_GE(printed.size(), 2u) << demo.Output();
  EXPECT_EQ("down", printed.front().kind);
  EXPECT_EQ("up", printed.back().kind);
  int downs = 0;
  int ups = 0;
  for (const PrintedEvent& e : printed) {
    downs += e.kind == "down";
    ups += e.kind == "up";
    EXPECT_EQ(printed.front().id, e.id);
  }
  EXPECT_EQ(1, downs);
  EXPECT_EQ(1, ups);
}

}  // namespace
}  // namespace helper_demo_test

namespace helper_demo_test {
namespace {

// The gestures scene: every line after the banner is a whole touch line or a whole
// gesture line, and the scene's gestures are named as they are played. The frame is
// lossless and the test waits for the scene's seven touch sequences to be printed, not
// for a time, so a loaded machine (or a sanitizer) only makes it slower.
TEST(DemoTest, SimulatedGesturesArePrintedBesideTheTouches) {
  const int port = helpertest::FreeUdpPort();
  ChildProgram demo({"bash", kRunDemo, "--bin", KAVREL_BIN_DIR, "--tuio-port", std::to_string(port), "--lossless",
                     "gestures"});
  ASSERT_TRUE(demo.Started());
  const auto sequences_ended = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find(" gesture touchend"); at != std::string::npos;
         at = text.find(" gesture touchend", at + 1)) {
      ++count;
    }
    return count >= 7;
  };
  demo.ReadUntil(sequences_ended, std::chrono::minutes(5));
  EXPECT_EQ(std::optional<int>(0), demo.Wait(std::chrono::minutes(1)));
  demo.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(10));  // to the end of the output
  const std::string& out = demo.Output();
  const size_t banner_end = out.find(" running at: ");
  ASSERT_NE(std::string::npos, banner_end) << out;

  const std::regex touch(R"(\d+ (down|move|up) id=\d+ x=-?\d+ y=-?\d+ w=\d+ h=\d+)");
  const std::regex gesture(R"(\d+ gesture ([a-z_]+)( -?[0-9.e+-]+)*)");
  // The played gestures, one list per touch sequence (ended by "touchend").
  std::vector<std::vector<std::string>> sequences(1);
  std::istringstream lines(out.substr(out.find('\n', banner_end) + 1));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, gesture)) {
      sequences.back().push_back(m[1]);
      if (m[1] == "touchend") sequences.emplace_back();
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, touch)) << line;
  }
  ASSERT_GE(sequences.size(), 7u) << out;
  const auto played = [&](const std::string& name) {
    for (const auto& s : sequences) {
      if (std::find(s.begin(), s.end(), name) != s.end()) return true;
    }
    return false;
  };
  for (const char* name : {"click", "dbclick", "splitclose", "multimoveright"}) EXPECT_TRUE(played(name)) << name;
  // The tap clicks; the hold (the fourth sequence) does not.
  EXPECT_NE(sequences[0].end(), std::find(sequences[0].begin(), sequences[0].end(), "click"));
  EXPECT_EQ(sequences[3].end(), std::find(sequences[3].begin(), sequences[3].end(), "click"));
}

}  // namespace
}  // namespace helper_demo_test
