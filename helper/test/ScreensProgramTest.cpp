// The built KavrelHelper on the simulated frame configured as a composite member:
// standalone, with the demo's switches, the drag comes out once, in the member's half
// of the composite, and the program ends when the frame goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"

namespace helper_screens_program_test {
namespace {

using helpertest::ChildProgram;
using device_test::ScopedEnv;
using helpertest::TempFolder;

const std::string kProgram = std::string(KAVREL_BIN_DIR) + "/KavrelHelper";

struct PrintedEvent {
  std::string kind;
  int id = 0;
  int x = 0;
  int y = 0;
};

std::vector<PrintedEvent> PrintedEvents(const std::string& out) {
  std::vector<PrintedEvent> events;
  const std::regex line_form(R"(\d+ (down|move|up) id=(-?\d+) x=(-?\d+) y=(-?\d+) w=\d+ h=\d+)");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    events.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])});
  }
  return events;
}

TEST(ScreensProgramTest, CompositeMemberOnTheSimulatedFrameDeliversTheDragInItsHalf) {
  TempFolder home, data, runtime;
  ScopedEnv home_env("KAVREL_HOME", home.path());
  ScopedEnv data_env("KAVREL_DATA_DIR", data.path());
  ScopedEnv runtime_env("KAVREL_RUNTIME_DIR", runtime.path());
  // Lossless: a loaded machine that reads late still sees the drag frame by frame.
  ScopedEnv scene("KAVREL_SIMFRAME", "drag,lossless");
  // KAVREL_HOME is the program folder too: the gestures' default configuration goes there.
  std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", home / "service.jyx");
  helpertest::WriteText(home / "kvsvrset.xml",
                        "<c><server/><composite_screen_manager is_display_duplicate='false'/>"
                        "<composite_screen group_id='1' total_row='1' total_col='2'>"
                        "<physical_screen serial_number='KSIMB00000001' row_in_matrix='0' col_in_matrix='1'/>"
                        "</composite_screen></c>");
  ChildProgram program({kProgram, "--print-events", "--exit-on-removal"});
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(std::optional<int>(0), program.Wait(std::chrono::seconds(30)));
  const std::string& out = program.Output();
  const std::vector<PrintedEvent> events = PrintedEvents(out);
  ASSERT_GE(events.size(), 3u) << out;
  EXPECT_EQ("down", events.front().kind) << out;
  EXPECT_EQ("up", events.back().kind) << out;
  for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ("move", events[i].kind) << out;
  for (const PrintedEvent& e : events) {
    EXPECT_EQ(events.front().id, e.id) << out;
    EXPECT_GE(e.x, 16384) << out;
    EXPECT_LE(e.x, 32767) << out;
  }
  // The drag goes left to right.
  EXPECT_LT(events.front().x, events.back().x) << out;
}

}  // namespace
}  // namespace helper_screens_program_test
