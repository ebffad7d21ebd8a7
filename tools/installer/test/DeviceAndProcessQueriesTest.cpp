// Whether a device is started, and ending processes by name (made-up devices and
// processes, and one real process this test started).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Process.h"
#include "platform/ProcessHandle.h"
#include "tools/installer/DeviceAndProcessQueries.h"

namespace installer_queries_test {
namespace {

using installer::EndProcessesByName;
using installer::IsHidDeviceStarted;
using platform::PresentDevice;

constexpr uint32_t kStarted = platform::kDeviceNodeStarted;
// Set together with kStarted in one case, to show that a started device stops counting once it is
// leaving.
constexpr uint32_t kLeaving = platform::kDeviceNodeWillBeRemoved;

TEST(IsHidDeviceStartedTest, MatchesTheFirstIdAndWantsAStartedDevice) {
  const std::string frame = "HID\\VID_7A3C&PID_0001&MI_00";
  struct Case {
    const char* what;
    // A device is written as its ids, whether its status could be read, and the status bits.
    std::vector<PresentDevice> devices;
    std::string id;
    int expected;
  };
  // Matching treats the two sides differently: "vid_7a3c" is found through its upper-cased form,
  // but a device id in lower case is not raised to meet "VID_7A3C". In the row of long ids the
  // first id would match by itself; the second brings the ids to 27 + 240 = 267 characters, and
  // the device no longer counts.
  const Case cases[] = {
      {"equal", {{{frame}, true, kStarted}}, frame, 1},
      {"lower case, equal ignoring case", {{{frame}, true, kStarted}}, "hid\\vid_7a3c&pid_0001&mi_00", 1},
      {"lower case, contained once upper-cased", {{{frame}, true, kStarted}}, "vid_7a3c", 1},
      {"contained as given", {{{frame}, true, kStarted}}, "PID_0001", 1},
      {"containment is exact", {{{"hid\\vid_7a3c&pid_0001"}, true, kStarted}}, "VID_7A3C", 0},
      {"another frame", {{{frame}, true, kStarted}}, "hid\\vid_7a3c&pid_0002", 0},
      {"empty id is in every id", {{{frame}, true, kStarted}}, "", 1},
      {"not started", {{{frame}, true, 0}}, frame, 0},
      {"about to be removed", {{{frame}, true, kStarted | kLeaving}}, frame, 0},
      {"status unreadable", {{{frame}, false, kStarted}}, frame, 0},
      {"only the second id matches", {{{"HID\\VID_1111", frame}, true, kStarted}}, frame, 0},
      {"no ids", {{{}, true, kStarted}}, "", 0},
      {"ids too long for the buffer", {{{frame, std::string(240, 'x')}, true, kStarted}}, frame, 0},
      {"a later device qualifies", {{{frame}, true, 0}, {{frame + "&COL01"}, true, kStarted}}, frame, 1},
      {"nothing present", {}, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHidDeviceStarted(c.id, [&] { return c.devices; }), c.expected) << c.what;
  }
}

// The result is a yes or no, not a number of processes: two ended processes give 1, as does an
// empty list, and one process that was not ended gives 0.
TEST(EndProcessesByNameTest, CountsWhatCouldNotBeEnded) {
  platform::FakeProcesses processes;
  processes.Add(501);
  processes.Add(502);
  processes.Add(503);
  // Leaves 503 known but over, like a process that ends between being listed and being opened.
  processes.End(503);
  std::vector<std::string> asked;
  auto lister = [&](std::vector<int> pids) {
    // The ids are captured by value because the returned lambda outlives the parameter; the record
    // of names is shared by reference.
    return [&asked, pids](const std::string& name, std::vector<int>& out) {
      asked.push_back(name);
      out = pids;
      return !out.empty();
    };
  };
  EXPECT_EQ(EndProcessesByName("Brevik.EXE", lister({501, 502}), processes.Opener()), 1);
  EXPECT_FALSE(processes.IsListed(501));
  EXPECT_FALSE(processes.IsListed(502));
  EXPECT_EQ(EndProcessesByName("none.exe", lister({}), processes.Opener()), 1);
  EXPECT_EQ(EndProcessesByName("gone", lister({503}), processes.Opener()), 0);     // ended before
  EXPECT_EQ(EndProcessesByName("refused", lister({777}), processes.Opener()), 0);  // cannot be opened
  // The lister gets names without ".exe" in any letter case, and names without that suffix
  // unchanged.
  EXPECT_EQ(asked, (std::vector<std::string>{"Brevik", "none", "gone", "refused"}));
}

TEST(EndProcessesByNameTest, EndsARealProcessOfAUniqueName) {
  testtools::TempDir folder;
  // The test's own process id keeps the name unique, so no other process on the machine is ended.
  // With a four-digit id it has 17 characters, more than the 15 Linux keeps as a process's command
  // name.
  const std::string name = "kvinst-" + std::to_string(::getpid()) + "-sleep";
  const std::string copy = folder.File(name);
  std::filesystem::copy_file("/bin/sleep", copy);
  std::unique_ptr<platform::Process> child = platform::Process::Start({copy, "300"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(EndProcessesByName(name + ".exe"), 1);
  // The wait comes before the second call below, which is meant to find no process of that name.
  EXPECT_TRUE(child->Wait(5000));
  // 137, the code for an end by signal 9 (SIGKILL).
  EXPECT_EQ(child->ExitCode(), 128 + 9);
  EXPECT_EQ(EndProcessesByName(name), 1);  // none left
}

}  // namespace
}  // namespace installer_queries_test
