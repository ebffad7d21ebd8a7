// The option words on recording services: which lines run, in which order, and what
// comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FakeWindowMessenger.h"
#include "platform/ProcessHandle.h"
#include "tools/installer/OptionTable.h"

namespace installer_option_table_test {
namespace {

using installer::InstallerServices;
using installer::RunOptionLine;

// Records every line and the names asked for; answers each line with its own number.
struct Recorder {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  // Counts the calls of the lister, so a test can tell "no device matched" from "the devices were
  // not asked for".
  int device_scans = 0;
  std::vector<platform::PresentDevice> devices;
  // Given for whatever name is asked; names alone shows which one it was.
  std::vector<int> pids;
  platform::FakeProcesses processes;
  platform::RecordingWindowMessenger messenger;

  // The functions capture this recorder, so it must stay alive and in place while they are in use.
  // Each call builds a new set over the same records, so lines, names and scans add up over
  // several runs within one test.
  InstallerServices Services() {
    InstallerServices s;
    s.execute = [this](const std::string& line) {
      lines.push_back(line);
      // The lines answer 10, 20, 30 and so on, so the result tells which line came last. None
      // answers 0, which also shows that a nonzero code does not stop the lines after it.
      return static_cast<int>(lines.size()) * 10;
    };
    s.devices = [this] {
      ++device_scans;
      return devices;
    };
    s.processes = [this](const std::string& name, std::vector<int>& out) {
      names.push_back(name);
      out = pids;
      return !out.empty();
    };
    s.open_process = processes.Opener();
    // The return type has to be written out: a deduced one would drop the reference and return a
    // copy, and the broadcasts would not reach this recorder's messenger.
    s.messenger = [this]() -> platform::WindowMessenger& { return messenger; };
    return s;
  }
};

TEST(OptionTableTest, EachWordRunsItsLinesInOrderAndReturnsTheLastCode) {
  // The lines are spelled out by hand and not taken from OptionRows(), so a change of the table
  // has to be repeated here.
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"-installbulk",
       {"DrvSetup.exe -r jybulk.inf JYBulkPlus.inf JYKVDrvPlus.inf",
        "DrvSetup.exe -i jybulkplus.inf ondrel.dev jykvdrvplus.inf OndrelTouchInst.Win7",
        R"(devcon.exe update "JYBulkPlus.inf" "USB\VID_7A3C&PID_0001&MI_01")"}},
      {"-installtouch",
       {R"(devcon.exe remove "ROOT\JYVHID")",
        R"(devcon.exe remove "{F799DC6D-4A72-432e-862C-BF820CD4249B}\HID_DEVICE")", "devcon.exe rescan",
        R"(devcon.exe install jykvdrv.inf "ROOT\JYVHID")", "devcon.exe rescan",
        R"(devcon.exe update "jykvdrvplus.inf" "USB\VID_7A3C&PID_0001&MI_02")"}},
      {"-installdigitizer", {"KavrelTouchSvcUtil.exe -i"}},
      {"-uninstallhadriver", {"Inst.exe u"}},
      {"-uninstalldigitizer",
       {"sc.exe stop JYKavrelTouchSvc", "sc.exe stop KavrelTouchSvc", "KavrelTouchSvcUtil.exe -u"}},
      {"-uninstalltouch",
       {R"(devcon.exe remove "USB\VID_7A3C&PID_0001&MI_02")",
        R"(devcon.exe remove "{F799DC6D-4A72-432e-862C-BF820CD4249B}\HID_DEVICE")",
        R"(devcon.exe remove "ROOT\JYVHID")"}},
      {"-uninstallbulk",
       {R"(devcon.exe remove "USB\VID_7A3C&PID_0001&MI_01")",
        "DrvSetup.exe -r jybulk.inf JYBulkPlus.inf JYKVDrvPlus.inf JYKVDrv.inf"}},
      {"-post", {"devcon.exe rescan", "sc.exe start KavrelTouchSvc"}},
      {"-copydigitizer", {"sc.exe stop KavrelTouchSvc"}},
      {"-startgetappname", {"sc.exe start JYGetAppName"}},
      {"-stopgetappname", {"sc.exe stop JYGetAppName"}},
      {"-installgetappname", {"ProcLabelSrv.exe -i"}},
      {"-uninstallgetappname", {"ProcLabelSrv.exe -u"}},
      {"-copytrust", {"FlashPlayerTrust.cmd"}},
      {"-jyinstalltouch", {R"(devcon.exe install jykvdrv.inf "ROOT\JYVHID")"}},
      {"-rescan", {"devcon.exe rescan"}},
      {"-startwin7wisp", {"sc.exe start uxsms"}},
  };
  for (const auto& [word, lines] : rows) {
    // A new recorder for each word starts the numbering again at 10: "-post" with two lines gives
    // 20, "-installtouch" with six gives 60.
    Recorder recorder;
    // Arguments after a table word are ignored.
    EXPECT_EQ(RunOptionLine((std::string(word) + " ignored").c_str(), recorder.Services()),
              static_cast<int>(lines.size()) * 10)
        << word;
    EXPECT_EQ(recorder.lines, lines) << word;
    // The extra argument must not be taken for a process name, as it would be after an unknown
    // word.
    EXPECT_TRUE(recorder.names.empty()) << word;
    const bool broadcast = std::string(word) == "-startwin7wisp";
    EXPECT_EQ(recorder.messenger.Entries().size(), broadcast ? 1u : 0u) << word;
  }
}

TEST(OptionTableTest, StartWispBroadcastsTheSettingsChangeAfterItsLine) {
  Recorder recorder;
  // The 10 is the answer of the word's only line; the broadcast does not change the result.
  EXPECT_EQ(RunOptionLine("-startwin7wisp", recorder.Services()), 10);
  ASSERT_EQ(recorder.messenger.Entries().size(), 1u);
  const auto entry = recorder.messenger.Entries()[0];
  EXPECT_EQ(entry.call, platform::RecordingWindowMessenger::Call::kPostToAll);
  // Written as a number so that a changed kSettingsChangeMessage fails here.
  EXPECT_EQ(entry.message, 0x001Au);
  EXPECT_EQ(entry.wparam, 0u);
  EXPECT_EQ(entry.lparam, 0);
}

TEST(OptionTableTest, OtherWordsEndTheProcessesOfTheirFirstArgument) {
  {
    Recorder recorder;  // a word differing only in case is no table word
    recorder.pids = {4001, 4002};
    recorder.processes.Add(4001);
    recorder.processes.Add(4002);
    // Words are compared with their case, so "-POST" is unknown and its first argument is taken as
    // a process name. "second" is never asked for, and 1 means that both processes were ended.
    EXPECT_EQ(RunOptionLine("-POST Brevik.exe second", recorder.Services()), 1);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(recorder.names, std::vector<std::string>{"Brevik"});
    EXPECT_FALSE(recorder.processes.IsListed(4001));
    EXPECT_FALSE(recorder.processes.IsListed(4002));
  }
  {
    Recorder recorder;  // a leading blank: an empty word, the first word is the argument
    // The recorder lists no process here, and finding none also gives 1.
    EXPECT_EQ(RunOptionLine(" KavrelMedic.exe", recorder.Services()), 1);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"KavrelMedic"});
  }
  {
    Recorder recorder;  // an id that cannot be opened is not ended
    // Listed but never added to the fake processes, so the opener has nothing to give for it.
    recorder.pids = {4003};
    EXPECT_EQ(RunOptionLine("-kill Other.exe", recorder.Services()), 0);
  }
  {
    Recorder recorder;  // no argument: nothing is asked
    EXPECT_EQ(RunOptionLine("-Post", recorder.Services()), 0);
    // The single blank at the end adds no argument, so this line is the same as the one before.
    EXPECT_EQ(RunOptionLine("-Post ", recorder.Services()), 0);
    EXPECT_TRUE(recorder.names.empty());
    EXPECT_TRUE(recorder.lines.empty());
  }
}

TEST(OptionTableTest, DeviceQueryTakesItsFirstArgument) {
  Recorder recorder;
  recorder.devices = {{{"HID\\VID_7A3C&PID_0001&MI_00"}, true, platform::kDeviceNodeStarted}};
  // Without an argument the answer is 0 before the devices are looked at, as the scan count
  // confirms.
  EXPECT_EQ(RunOptionLine("-ishiddeviceexist", recorder.Services()), 0);
  EXPECT_EQ(recorder.device_scans, 0);
  // Found through the upper-cased form "HID\VID_7A3C"; the next query fails because the device's
  // id starts with HID, not USB.
  EXPECT_EQ(RunOptionLine("-ishiddeviceexist hid\\vid_7a3c", recorder.Services()), 1);
  EXPECT_EQ(RunOptionLine("-ishiddeviceexist USB\\VID_7A3C", recorder.Services()), 0);
  // Two blanks: an empty id, contained in every id.
  EXPECT_EQ(RunOptionLine("-ishiddeviceexist  USB\\VID_7A3C", recorder.Services()), 1);
  // Four queries but three scans, since the first had no id to look for.
  EXPECT_EQ(recorder.device_scans, 3);
}

TEST(OptionTableTest, NullOrOverlongLinesRunNothing) {
  Recorder recorder;
  EXPECT_EQ(RunOptionLine(nullptr, recorder.Services()), -1);
  // 6 + 1018 = 1024 bytes, one over the limit.
  const std::string overlong = "-post " + std::string(1018, 'x');
  ASSERT_EQ(overlong.size(), 1024u);
  EXPECT_EQ(RunOptionLine(overlong.c_str(), recorder.Services()), -1);
  EXPECT_TRUE(recorder.lines.empty());
  // Cut to 1023 bytes, the same line runs the two lines of "-post". The recorder is shared, so 20
  // also confirms that the refused lines before it ran nothing.
  EXPECT_EQ(RunOptionLine(overlong.substr(0, 1023).c_str(), recorder.Services()), 20);
}

}  // namespace
}  // namespace installer_option_table_test
