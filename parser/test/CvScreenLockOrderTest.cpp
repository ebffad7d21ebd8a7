// The parser screen's hardware-data saving against property records that arrive at the
// same time. The device layer hands a property record to OnHardwareProperties holding
// the output mutex, and a new record makes a running save take new files; the owner
// saves, stops and sets options from its own thread. A lock-order fault between the
// two hangs, so each case runs in a child process that an alarm ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "device/protocol/DeviceCommands.h"
#include "device/test/RecordingCommandSender.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"
#include "parser/TCvScreen.h"

namespace parser_cv_screen_lock_order_test {
namespace {

namespace fs = std::filesystem;

// How long a case may take before the child counts as hung.
constexpr unsigned kHangSeconds = 30;
constexpr int kRounds = 150;

// A fresh home and data folder for the child's saved files; the child's own, so
// nothing is restored. The child is a program started afresh for this case alone
// (the thread-safe death-test style), and this runs before it starts any thread, so
// the environment is set directly.
fs::path UseTemporaryDataFolder() {
  const fs::path root = fs::temp_directory_path() / ("cvscreen_lockorder_" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  ::setenv("KAVREL_HOME", root.c_str(), 1);
  ::setenv("KAVREL_DATA_DIR", (root / "data").c_str(), 1);
  return root;
}

enum class OwnerCall {
  kSaveAndStop,
  kSetParam,
  // Saving on an older type 0x03 frame, whose exception recording also starts the
  // raw-axis data (a device command and its buffer, under the output mutex).
  kSaveAndStopRawAxisFrame,
};

// One thread hands property records to the screen as the HID reader does (output
// mutex held), alternating two records so each is applied; the other saves hardware
// data from the owner's side. Returns the child's exit code: 0 when both finish.
int RunSavingWhileRecordsArrive(OwnerCall call) {
  const fs::path root = UseTemporaryDataFolder();
  int code = 0;
  {
    ParserSettings settings;
    settings.ratio_to_led_count = 1;
    RecordingCommandSender sender;
    const bool raw_axis_frame = call == OwnerCall::kSaveAndStopRawAxisFrame;
    CTCvScreen screen;
    screen.SetConfigLoader([&settings](const std::string&, ParserSettings& s, ParserScreenChoices&) {
      s = settings;
      return true;
    });
    screen.SetCommandSender(&sender);
    screen.SetPluginFolder("/nonexistent-plugin-folder");
    screen.InitParser();
    screen.SetSerial(L"LOCK001");
    if (raw_axis_frame) {
      screen.SetIdentity(0x0100, 0x0301, 0x0010);
    } else {
      screen.SetIdentity(0x0100, 0x3000, 0x0100);
    }
    const DeviceProperties records[2] = {parser::TestFrameProperties(3, 100, 60, 1, "LOCK001"),
                                         parser::TestFrameProperties(3, 80, 50, 1, "LOCK001")};
    {
      std::lock_guard lock(screen.OutputMutex());
      screen.OnHardwareProperties(records[1]);
    }

    std::atomic<int> ready{0};
    auto start_together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread reader([&] {
      start_together();
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(screen.OutputMutex());
        screen.OnHardwareProperties(records[i % 2]);
      }
    });
    start_together();
    ScreenOptions options;
    for (int i = 0; i < kRounds; ++i) {
      if (call != OwnerCall::kSetParam) {
        screen.SaveHardwareData();
        if (i % 3 == 2) screen.StopHardwareData();
      } else {
        options.data = i % 2 == 0 ? 1 : 0;
        screen.SetParam(options);
      }
    }
    reader.join();
    screen.StopHardwareData();
    // Each record was applied (the test records give the newer frame a geometry; the
    // older frame's is not built, its records still count as applied), and the older
    // frame's saves started the raw-axis data.
    if (!raw_axis_frame && !screen.IsGeometryReady()) code = 2;
    if (raw_axis_frame && sender.Count(device::MakeRawAxisStart()) == 0) code = 3;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return code;
}

class CvScreenLockOrderTest : public ::testing::TestWithParam<OwnerCall> {};

TEST_P(CvScreenLockOrderTest, SavingHardwareDataWhileRecordsArriveNeverHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A hang (the two threads waiting for each other's lock) is ended by the alarm and
  // fails the case as a child killed by SIGALRM.
  const OwnerCall call = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangSeconds);
        std::exit(RunSavingWhileRecordsArrive(call));
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(OwnerCalls, CvScreenLockOrderTest,
                         ::testing::Values(OwnerCall::kSaveAndStop, OwnerCall::kSetParam,
                                           OwnerCall::kSaveAndStopRawAxisFrame),
                         [](const ::testing::TestParamInfo<OwnerCall>& info) {
                           switch (info.param) {
                             case OwnerCall::kSaveAndStop: return std::string("SaveAndStop");
                             case OwnerCall::kSetParam: return std::string("SetParam");
                             case OwnerCall::kSaveAndStopRawAxisFrame: break;
                           }
                           return std::string("SaveAndStopRawAxisFrame");
                         });

}  // namespace
}  // namespace parser_cv_screen_lock_order_test
