// KavrelWipe over a temporary registry hive, scripted device lists, a recording tool
// start, window messenger and alert sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Alert.h"
#include "platform/FakeWindowMessenger.h"
#include "platform/Registry.h"
#include "platform/SystemTools.h"
#include "tools/KavrelWipe/WipeMain.h"

namespace wipe_main_test {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryResult;

constexpr char kLinearity[] = "System\\CurrentControlSet\\Control\\TabletPC\\UserLinearityData";
constexpr char kAgent[] = "SOFTWARE\\Microsoft\\AllUserInstallAgent";

// Builds a path in the form of a Windows HID interface path. PathOf(0x17, "1") has the hardware
// part "vid_7a3c&pid_0017&mi_00&col01" and the instance part "1".
std::string PathOf(uint16_t product, const std::string& instance) {
  char hardware[64];
  std::snprintf(hardware, sizeof hardware, "vid_7a3c&pid_%04x&mi_00&col01", product);
  return std::string("\\\\?\\hid#") + hardware + "#" + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// Takes the name from the production splitter, so the values the tests seed are named exactly as
// the wiper looks them up; the instance "x" has no effect on it.
std::string HardwareOf(uint16_t product) { return wipe::SplitHidDevicePath(PathOf(product, "x")).hardware; }

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test goes on.
void Put(const std::string& key_path, const std::string& value) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, key_path, &key), RegistryResult::kOk);
  ASSERT_EQ(key.WriteBinary(value, {1, 2, 3}), RegistryResult::kOk);
}

// False both when the key cannot be opened and when the value cannot be read, so a false result
// alone does not tell which one is missing.
bool Has(const std::string& key_path, const std::string& value) {
  RegistryKey key;
  return RegistryKey::Open(RegistryHive::kLocalMachine, key_path, &key) == RegistryResult::kOk &&
         key.ReadBinary(value, nullptr) == RegistryResult::kOk;
}

// Each test gets its own temporary registry folder, and System() wires the wiper to the scripted
// lists and recorders held here. The registry redirection is global to the process, so TearDown
// has to undo it.
class WipeMainTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryFolderForTesting(folder_.path() + "/"); }
  void TearDown() override { platform::SetRegistryFolderForTesting(""); }

  wipe::WipeSystem System() {
    wipe::WipeSystem system;
    // The lambdas read the members at call time, so a test may change frames or fallback after
    // calling System(). An id without an entry yields an empty list, which is how a product with
    // no frame attached is played.
    system.list_product = [this](uint16_t id) { return frames[id]; };
    system.list_fallback = [this] { return fallback; };
    system.tools = &tools;
    system.messenger = &messenger;
    return system;
  }

  testtools::TempDir folder_;
  std::map<uint16_t, std::vector<std::string>> frames;
  std::vector<std::string> fallback;
  platform::RecordingSystemTools tools;
  platform::RecordingWindowMessenger messenger;
};

// Adjacent hashes give an empty hardware part, not a skipped one: "a##b#c#d" yields "" and "b".
// With only two hashes the hardware part is set but the instance part stays empty.
TEST(SplitHidDevicePathTest, PartsBetweenTheFirstThreeHashes) {
  const std::pair<const char*, wipe::HidPathParts> cases[] = {
      {"no hash at all", {"", ""}},
      {"one#hash", {"", ""}},
      {"two#hashes#here", {"hashes", ""}},
      {"hid#vid_7a3c&pid_0001&mi_00&col01#9-1#simframe0", {"vid_7a3c&pid_0001&mi_00&col01", "9-1"}},
      {"a##b#c#d", {"", "b"}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(wipe::SplitHidDevicePath(path), parts) << path;
}

TEST_F(WipeMainTest, DeviceDataIsClearedAndOnlyAHiveFaultFails) {
  const std::string path = PathOf(1, "9-1");
  const std::string device = "System\\CurrentControlSet\\Enum\\HID\\" + HardwareOf(1) + "\\9-1";
  // No key at all, then a key without the value: cleared.
  EXPECT_TRUE(wipe::ClearDeviceLinearityData(path));
  Put(kLinearity, "other");
  EXPECT_TRUE(wipe::ClearDeviceLinearityData(path));
  // The value under the linearity key is named after the hardware part, while under the device's
  // own subkeys it has the fixed name UserLinearityData. The neighbours "other" and "Keep" check
  // that single values are deleted and not whole keys.
  Put(kLinearity, HardwareOf(1));
  Put(device + "\\Device Parameters", "UserLinearityData");
  Put(device + "\\Device Parameters", "Keep");
  Put(device + "\\LogConf", "UserLinearityData");
  EXPECT_TRUE(wipe::ClearDeviceLinearityData(path));
  EXPECT_FALSE(Has(kLinearity, HardwareOf(1)));
  EXPECT_FALSE(Has(device + "\\Device Parameters", "UserLinearityData"));
  EXPECT_FALSE(Has(device + "\\LogConf", "UserLinearityData"));
  EXPECT_TRUE(Has(kLinearity, "other"));
  EXPECT_TRUE(Has(device + "\\Device Parameters", "Keep"));
  // A hive the stand-in refuses: this device is not cleared.
  testtools::WriteBytes(platform::RegistryHiveFile(RegistryHive::kLocalMachine), testtools::Bytes("<not xml"));
  // Text that is not XML makes the hive unreadable. That is neither a missing entry nor a refused
  // access, the two failures that count as cleared.
  EXPECT_FALSE(wipe::ClearDeviceLinearityData(path));
}

TEST_F(WipeMainTest, AProductCountsItsLastFrameAndNoneIsAFailure) {
  EXPECT_FALSE(wipe::ClearProductLinearityData(System(), 0x17));
  // Both frames share one hardware part, so the first pass deletes the value and the second finds
  // nothing. The result is still true, because a value that is not found counts as cleared.
  frames[0x17] = {PathOf(0x17, "1"), PathOf(0x17, "2")};
  Put(kLinearity, HardwareOf(0x17));
  EXPECT_TRUE(wipe::ClearProductLinearityData(System(), 0x17));
  EXPECT_FALSE(Has(kLinearity, HardwareOf(0x17)));
}

TEST_F(WipeMainTest, FallbackAndWarningCases) {
  struct Case {
    const char* name;
    bool all_frames;          // a frame of every product id (else only 0x0001)
    int agent;                // 0 no key, 1 key without subkey, 2 key with the user's subkey
    int fallback_devices;
    intptr_t start_result;
    size_t starts;
    bool warned;
  };
  // With a frame for 0x0001 only, the other six ids list nothing and count as not cleared, which
  // is what leads to the fallback. A start result of 42 stands for a started tool and 5 for a
  // refused one. In the last case the 5 is never returned, because with no device the tool is not
  // called and no warning follows.
  const Case cases[] = {
      {"every product cleared: no fallback", true, 2, 1, 42, 0, false},
      {"one product only, no agent key", false, 0, 1, 42, 0, false},
      {"agent key without subkey", false, 1, 1, 42, 0, false},
      {"the tool started for each device", false, 2, 2, 42, 2, false},
      {"the elevation refused", false, 2, 1, 5, 1, true},
      {"the user found but no device", false, 2, 0, 5, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hive lasts through all the cases, so the agent key of the previous case is removed
    // before this one builds its own.
    RegistryKey::DeleteKey(RegistryHive::kLocalMachine, "SOFTWARE");
    frames.clear();
    for (uint16_t id : wipe::kProductIds) {
      if (c.all_frames || id == 1) frames[id] = {PathOf(id, "9-1")};
    }
    if (c.agent >= 1) {
      ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, kAgent, nullptr), RegistryResult::kOk);
    }
    if (c.agent == 2) {
      // The subkey's name is the SID that must reappear as UserSid in the recorded tool
      // parameters.
      ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, std::string(kAgent) + "\\S-1-5-21-42", nullptr),
                RegistryResult::kOk);
    }
    fallback.clear();
    for (int i = 0; i < c.fallback_devices; ++i) fallback.push_back(PathOf(2, std::to_string(i)));
    tools = platform::RecordingSystemTools();
    tools.result = c.start_result;
    // The messenger keeps its entries from case to case, unlike the tools recorder, which is
    // replaced, so the check below counts from here.
    const size_t sent_before = messenger.Entries().size();
    platform::RecordingAlertSink alerts;
    platform::ScopedAlertSink scoped(alerts);

    EXPECT_EQ(wipe::WipeMain(System()), 0);

    ASSERT_EQ(tools.started.size(), c.starts);
    for (size_t i = 0; i < c.starts; ++i) {
      // Starts must follow the order of the fallback list, one per device, with the device path in
      // quotes.
      EXPECT_EQ(tools.started[i], "UserSid=S-1-5-21-42 ClearCal DevicePath=\"" + fallback[i] + "\"");
    }
    const auto sent = messenger.Entries();
    // One broadcast is due in every case, even when nothing had to be cleared or the tool was
    // refused.
    ASSERT_EQ(sent.size(), sent_before + 1);
    EXPECT_EQ(sent.back().window, 0xFFFFu);
    EXPECT_EQ(sent.back().message, 0x1Au);
    EXPECT_EQ(sent.back().timeout_ms, 0u);
    const auto shown = alerts.Alerts();
    ASSERT_EQ(shown.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(shown[0].caption, "Reset Digitizer Calibrate Data");
      EXPECT_EQ(shown[0].text,
                "The calibrate data of Digitizer Calibrate Tool is NOT reset.\nPlease reset it in \"Tablet PC "
                "Settings\" manually.");
      EXPECT_EQ(shown[0].icon, platform::AlertIcon::kWarning);
    }
  }
}

TEST(SystemToolsTest, NothingIsStartedOnThisSystemAndThatIsSaidOnce) {
  std::vector<std::string> logged;
  auto tools = platform::MakeSystemTools([&](const std::string& text) { logged.push_back(text); });
  EXPECT_EQ(tools->StartCalibrationTool("UserSid=S ClearCal DevicePath=\"p\""), platform::kToolNotFound);
  // Any result up to kToolStarted is a failed start to ResetCalibrationWithTabcal, so this
  // platform can never pass for one that ran the tool.
  EXPECT_LE(tools->StartCalibrationTool(""), platform::kToolStarted);
  // Two calls leave one logged line: the second failure is silent.
  EXPECT_EQ(logged, std::vector<std::string>{"calibration tool: not available on this platform\n"});
}

TEST_F(WipeMainTest, TheProgramClearsTheSimulatedHidFrame) {
  const std::string hardware = "vid_7a3c&pid_0001&mi_00&col01";
  const std::string device = "System\\CurrentControlSet\\Enum\\HID\\" + hardware + "\\9-1";
  Put(kLinearity, hardware);
  // Product 0x0099 is not in kProductIds, so its value has to outlive the run.
  Put(kLinearity, "vid_7a3c&pid_0099&mi_00&col01");
  Put(device + "\\Device Parameters", "UserLinearityData");
  Put(device + "\\Device Parameters", "Other");
  Put(device + "\\LogConf", "UserLinearityData");
  // The program runs as a separate process, so the registry folder and the simulated frame reach
  // it through the environment. No install agent key is seeded, so products without a frame lead
  // to no tool start and no warning.
  const testtools::ToolResult result = testtools::RunTool(
      {"/usr/bin/env", "KAVREL_REGISTRY_DIR=" + folder_.path(), "KAVREL_SIMFRAME=idle,hid,loop",
       "KAVREL_SYSTEM_INPUT=off", KAVREL_WIPE_PROGRAM});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.find("NOT reset"), std::string::npos) << result.output;
  EXPECT_FALSE(Has(kLinearity, hardware));
  EXPECT_FALSE(Has(device + "\\Device Parameters", "UserLinearityData"));
  EXPECT_FALSE(Has(device + "\\LogConf", "UserLinearityData"));
  EXPECT_TRUE(Has(kLinearity, "vid_7a3c&pid_0099&mi_00&col01"));
  EXPECT_TRUE(Has(device + "\\Device Parameters", "Other"));
}

}  // namespace
}  // namespace wipe_main_test
