// KavrelMedic's main dialog with its real steps and device queries on the simulated
// bulk-only frame played in real time: a diagnose-only run from the preparation to
// the restore, on a loop thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/registry/BulkDeviceRegistry.h"
#include "device/test/ScopedEnv.h"
#include "foundation/TrayLoop.h"
#include "medic/NativeTouchFacts.h"
#include "medic/ReportLog.h"
#include "medic/SerialPrefixes.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "medic/dialog/NativeTouchChecks.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace medic_dialog_sim_frame_test {
namespace {

using namespace JY_ANE;

TEST(MedicDialogSimFrameTest, DiagnoseOnlyRunPassesPacksAndRestoresLast) {
  medic_test::TempDataDir data;
  const device_test::ScopedEnv home("KAVREL_HOME", data.path());
  SetConfigFolder(data.path() + "/");
  ResetSerialPrefixesForTesting();
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene("60000 end\n", &scene, &error)) << error;
  simframe::SimFrameOptions sim_options;
  sim_options.lossless = true;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), sim_options);
  {
    platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
    foundation::ThreadLoop loop;
    ASSERT_TRUE(loop.Start());
    RecordingMedicDialogView view;
    RecordingProcGuard guard;
    RecordingStartTool tool;
    // The touch environment over preset facts: every row passes.
    FakeNativeTouchFacts touch_facts;
    MedicSteps steps = MedicSteps::Default();
    steps.native_touch_step = [&touch_facts](MedicDialogState& state) { CheckNativeTouchStep(state, touch_facts); };
    MedicDialogOptions options;
    options.command_line.diagnose_only = true;
    options.mailbox = "help@example.test";
    std::unique_ptr<CKavrelMedicDlg> dlg;
    loop.RunSync([&] {
      dlg = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop, view, guard, tool}, options, steps);
      dlg->OnInitDialog();
    });
    bool closed = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!closed && std::chrono::steady_clock::now() < limit) {
      loop.RunSync([&] { closed = dlg->Closed(); });
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed);
    loop.RunSync([&] { dlg.reset(); });
    loop.Stop();
    GetBulkDeviceRegistry().Stop();
    EXPECT_EQ(guard.Calls(), (std::vector<std::string>{"terminate", "restore"}));
    EXPECT_TRUE(view.Inspections().empty());
    EXPECT_TRUE(tool.Calls().empty());
  }
  const std::string report = medic_test::ReadFile(data.Report("KavrelMedic.report"));
  if (std::getenv("MEDIC_PRINT_REPORT")) std::printf("%s", report.c_str());
  size_t at = report.find("[CurrentDevice: SN:[KSIMB00000001]");
  EXPECT_NE(at, std::string::npos) << report;
  at = 0;
  for (const char* line : {"[DiagnoseStart]\n", "[Check compatibility Start]\n", "[Check compatibility end]\n",
                           "[TryToOpenBulkDevice]\n", "[TryToOpenBulkDevice SUCCESS]\n", "[DiagnoseHardware]",
                           "[DiagnoseHardware SUCCESS]", "[DiagnoseEnd]\n\n"}) {
    const size_t next = report.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << report;
    at = next;
  }
  EXPECT_TRUE(std::filesystem::exists(data.Report("KSIMB00000001.jyg")));
  EXPECT_TRUE(std::filesystem::exists(data.Report("KSIMB00000001.jyrd")));
  SetConfigFolder("");
  ResetSerialPrefixesForTesting();
}

}  // namespace
}  // namespace medic_dialog_sim_frame_test
