// KavrelDisplays' dialogue on scripted input, against golden transcripts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Process.h"
#include "tools/KavrelDisplays/DisplaysMain.h"

namespace displays_main_test {
namespace {

using displays::DisplayEntry;
using displays::DisplayRect;

std::string Golden(const std::string& name) {
  const std::vector<uint8_t> bytes = testtools::ReadBytes(std::string(KAVREL_TEST_DATA) + "/" + name);
  return std::string(bytes.begin(), bytes.end());
}

// Two displays side by side: the second starts at x 1920 and ends at 1920 + 1280 = 3200. The
// program test below configures the same layout and can therefore share a transcript.
const std::vector<DisplayEntry> kTwo = displays::EntriesOf({{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 1}});

TEST(DisplaysMainTest, TranscriptsMatchTheirGoldenFiles) {
  // The third display device of "three-one-off" is not part of the desktop.
  std::vector<DisplayEntry> three = kTwo;
  three.push_back(std::nullopt);
  // Each name stands for a pair of files, the typed input (.in) and the expected output (.out).
  const std::pair<const char*, std::vector<DisplayEntry>> cases[] = {
      {"two-skip", kTwo},  {"two-relist", kTwo}, {"two-not-numbers", kTwo},
      {"no-input", kTwo},  {"three-one-off", three},
  };
  for (const auto& [name, entries] : cases) {
    std::istringstream in(Golden(std::string(name) + ".in"));
    std::ostringstream out;
    EXPECT_EQ(displays::DisplaysMain(entries, in, out), 0) << name;
    EXPECT_EQ(out.str(), Golden(std::string(name) + ".out")) << name;
  }
}

TEST(DisplaysMainTest, NumbersAreReadAsPercentD) {
  // "12abc" gives 12, then 0 for the rest of its line. "+7" and "-0" follow, the next two are
  // clamped to the ends of int, "- 3" is 0 because a blank follows the sign, and the blanks at the
  // end give nothing.
  std::istringstream in(" 12abc\n+7 -0 2147483648 -2147483649\n- 3\n\t\n");
  displays::NumberReader reader(in);
  const std::vector<std::optional<int>> expected = {12, 0, 7, 0, 2147483647, -2147483647 - 1, 0, std::nullopt};
  for (const std::optional<int>& value : expected) EXPECT_EQ(reader.Next(), value);
}

TEST(DisplaysMainTest, TheProgramListsTheConfiguredDisplaysAndEndsWithItsInput) {
  testtools::TempDir folder;
  const std::string input = folder.File("input");
  // "0" skips the second listing, "2" asks for the second display, and the end of the file ends
  // the program.
  testtools::WriteBytes(input, testtools::Bytes("0\n2\n"));
  // No display server: the configured list.
  const testtools::ToolResult result = testtools::RunTool(
      {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "KAVREL_DISPLAYS=1920x1080+0+0,1280x1024+1920+0@1",
       "/bin/sh", "-c", std::string("exec \"$0\" < \"$1\""), KAVREL_DISPLAYS_PROGRAM, input});
  EXPECT_EQ(result.status, 0);
  // The whole program must print what DisplaysMain prints in the "two-skip" case.
  EXPECT_EQ(result.output, Golden("two-skip.out"));
}

}  // namespace
}  // namespace displays_main_test
