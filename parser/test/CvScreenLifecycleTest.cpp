/*
 * Drives a CTCvScreen through option changes, start-up, recording and release, and checks what it
 * sends, posts and stores. Most tests build an OptionScreen, which hooks up the settings loader,
 * notice center and command sender before InitParser, and then call Properties() to deliver the
 * hardware record that gives the screen its geometry. Options go in through SetParam; results are
 * read from the recorded commands, the posted notices and the screen's accessors. Tests that count
 * the effect of a single step clear the recorded commands or notices just before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "device/protocol/DeviceCommands.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScopedEnv.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"
#include "parser/TCvScreen.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeHid.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace parser_cv_screen_lifecycle_test {
namespace {

namespace fs = std::filesystem;

// Copies the report into a vector so that two commands can be compared by content with ==.
std::vector<uint8_t> Bytes(const UsbCommandReport& c) { return {c.Bytes().begin(), c.Bytes().end()}; }

// A temporary folder made the data folder for the test's lifetime.
class ScopedDataDir {
 public:
  ScopedDataDir() {
    // The process id keeps test programs running side by side apart, and the counter keeps folders
    // within one process apart: process 812 gets cvscreen_data_812_0, then cvscreen_data_812_1.
    path_ = fs::temp_directory_path() / ("cvscreen_data_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(counter_++));
    fs::create_directories(path_);
    data_env_.emplace("KAVREL_DATA_DIR", path_.string());
  }
  ~ScopedDataDir() {
    // Ends the override while the folder still exists. Left to member destruction, it would end
    // only after this body had removed the folder.
    data_env_.reset();
    // The error_code overload is used because an exception leaving a destructor would end the test
    // program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  // Names of the files in log/.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    const fs::path log = path_ / "log";
    // directory_iterator throws on a missing folder, and log/ need not exist before a save has
    // started, so a missing folder counts as no files.
    if (!fs::exists(log)) return names;
    for (const auto& entry : fs::directory_iterator(log)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
  std::optional<device_test::ScopedEnv> data_env_;
};

// The last argument is the same text that Properties() sets as the screen's serial.
DeviceProperties SmallFrame() {
  return parser::TestFrameProperties(3, 100, 60, 1, "OPT001");
}

// A screen whose settings come from `settings`, recording its commands and notices.
class OptionScreen {
 public:
  explicit OptionScreen(ParserSettings settings = ParserSettings()) : settings_(std::move(settings)) {
    // Replaces whatever ratio the caller's settings carried, so all tests using this class work
    // with a ratio of 1.
    settings_.ratio_to_led_count = 1;
    // The loader captures this and reads settings_ when it is called, so the object must stay at
    // one address while the screen lives. It hands out the same settings for any name and leaves
    // the choices untouched.
    screen.SetConfigLoader([this](const std::string&, ParserSettings& s, ParserScreenChoices&) {
      s = settings_;
      return true;
    });
    screen.SetNotificationCenter(&center);
    center.Register(
        [](const NotifyMessage& m, void* context) {
          static_cast<OptionScreen*>(context)->posted.push_back({m.Category(), m.Code()});
        },
        this);
    screen.SetCommandSender(&sender);
    screen.SetPluginFolder("/nonexistent-plugin-folder");
    // Comes last so that the loader, sender, notice center and plug-in folder are in place when
    // start-up runs, and notices posted during it are recorded.
    screen.InitParser();
  }
  void Properties() {
    screen.SetSerial(L"OPT001");
    screen.SetIdentity(0x0100, 0x3000, 0x0100);
    screen.OnHardwareProperties(SmallFrame());
  }
  int Count(const UsbCommandReport& command) const { return sender.Count(command); }

  // Member order matters: the screen is declared last and so destroyed first, while the settings,
  // center, notice list and sender it points to still exist.
  ParserSettings settings_;
  NotificationCenter center;
  std::vector<std::pair<int, int>> posted;
  RecordingCommandSender sender;
  CTCvScreen screen;
};

// Starting point for SetParam calls with hardware-data saving off, so a test about another option
// opens no files.
ScreenOptions Options() {
  ScreenOptions o;
  o.data = 0;
  return o;
}

TEST(ScreenOptions, LoggingOnTwiceMakesOneSetOfFilesAndWaitsForTheFirstRecord) {
  ScopedDataDir data;
  OptionScreen s;
  ScreenOptions o = Options();
  o.data = 1;
  s.screen.SetParam(o);  // before any property record: pending, no file
  EXPECT_TRUE(s.screen.SavingHardwareData());
  EXPECT_FALSE(s.screen.PendingHardwareDataName().empty());
  EXPECT_TRUE(data.LogFiles().empty());

  s.Properties();  // the pending save starts now
  EXPECT_TRUE(s.screen.PendingHardwareDataName().empty());
  std::vector<std::string> files = data.LogFiles();
  ASSERT_EQ(files.size(), 3u);
  int data_gz = 0, jyg = 0, exc = 0;
  for (const std::string& f : files) {
    data_gz += f.ends_with(".data.gz");
    jyg += f.ends_with(".jyg");
    exc += f.ends_with(".exc.gz");
  }
  // The sum alone would accept two .data.gz and one .jyg (2 + 1 + 0 = 3); the product is then 0,
  // so both checks together demand exactly one file of each kind.
  EXPECT_EQ(data_gz + jyg + exc, 3);
  EXPECT_EQ(data_gz * jyg * exc, 1);

  // On again while saving: nothing new is opened.
  for (const auto& entry : fs::directory_iterator(data.Path() / "log")) fs::remove(entry.path());
  // The log folder was emptied while the save kept running, so a file found now could only come
  // from this second call.
  s.screen.SetParam(o);
  EXPECT_TRUE(data.LogFiles().empty());

  o.data = 0;
  s.screen.SetParam(o);
  EXPECT_FALSE(s.screen.SavingHardwareData());
  EXPECT_FALSE(s.screen.IsExceptionRecording());
}

TEST(ScreenOptions, NegativeFrameRateUsesTheConfiguredDefault) {
  struct Case {
    int16_t fps;
    int32_t default_fps;
    int expected_rate;  // 0: nothing sent
  };
  // A rate of -1 takes the default of 90, but sends nothing when the default is 0. A rate of 0
  // sends nothing even with a default of 90, and 120 wins over the default.
  for (const Case& c : {Case{-1, 90, 90}, Case{-1, 0, 0}, Case{0, 90, 0}, Case{120, 90, 120}}) {
    ParserSettings settings;
    settings.default_fps = c.default_fps;
    OptionScreen s(settings);
    s.Properties();
    ASSERT_TRUE(s.screen.IsGeometryReady());
    // Drops the commands sent while the property record was applied, so only those caused by
    // SetParam are counted.
    s.sender.sent.clear();
    const float period_before = s.screen.DefaultFramePeriodMs();
    ScreenOptions o = Options();
    o.fps = c.fps;
    s.screen.SetParam(o);
    SCOPED_TRACE(c.fps);
    SCOPED_TRACE(c.default_fps);
    int rate_commands = 0;
    for (const UsbCommandReport& sent : s.sender.sent) {
      for (int fps : {90, 120}) rate_commands += Bytes(sent) == Bytes(device::MakeFrameRateCommand(fps));
    }
    if (c.expected_rate == 0) {
      EXPECT_EQ(rate_commands, 0);
      EXPECT_FLOAT_EQ(s.screen.DefaultFramePeriodMs(), period_before);
    } else {
      EXPECT_EQ(s.Count(device::MakeFrameRateCommand(c.expected_rate)), 1);
      // The period follows the rate: 90 gives about 11.111 ms and 120 about 8.333 ms.
      EXPECT_NEAR(s.screen.DefaultFramePeriodMs(), 1000.0 / c.expected_rate, 1e-5);
    }
  }
}

// Properties() is not called here, so the screen has no geometry yet; the request is remembered
// but no command goes out.
TEST(ScreenOptions, FrameRateBeforeTheScreenRunsIsOnlyStored) {
  OptionScreen s;
  ScreenOptions o = Options();
  o.fps = 75;
  s.screen.SetParam(o);
  EXPECT_EQ(s.screen.FrameRateRequest(), 75);
  EXPECT_EQ(s.Count(device::MakeFrameRateCommand(75)), 0);
}

TEST(ScreenOptions, PressureAndSwitchesAreSignExtended) {
  OptionScreen s;
  // A negative ratio yields the full scale of 1, while 0 and 0.5 are taken as they are.
  for (auto [ratio, scale] : {std::pair{-0.5f, 1.0f}, std::pair{0.0f, 0.0f}, std::pair{0.5f, 0.5f}}) {
    ScreenOptions o = Options();
    o.pressure_ratio = ratio;
    // 0xFF read as a signed byte is -1, whereas the 2 below keeps its value.
    o.passive_pen = 0xFF;
    o.border_off = 2;
    s.screen.SetParam(o);
    EXPECT_FLOAT_EQ(s.screen.PressureScale(), scale) << ratio;
    EXPECT_EQ(s.screen.PassivePenOption(), -1);
    EXPECT_EQ(s.screen.BorderTouchOption(), 2);
  }
}

// Only its address matters: the test compares the stored pointer with it.
bool ResolveNothing(void*, std::string&, int32_t, int32_t) { return false; }

TEST(ScreenOptions, HcModeOnTwiceSendsOneCommandAndStrategyMinusOneKeepsTheCallback) {
  OptionScreen s;
  s.Properties();
  s.sender.sent.clear();
  int context = 0;
  ScreenOptions o = Options();
  o.hc_mode = 1;
  o.open_kind = 1;
  o.resolve_app = &ResolveNothing;
  o.resolve_app_context = &context;
  s.screen.SetParam(o);
  o.open_kind = 0xFF;  // -1: leave the strategy as it is
  // Null pointers go with the -1 so that the checks below prove the first call's callback and
  // context were kept, not overwritten.
  o.resolve_app = nullptr;
  o.resolve_app_context = nullptr;
  s.screen.SetParam(o);
  EXPECT_EQ(s.Count(device::MakeCommandDE(false)), 1);
  EXPECT_TRUE(s.screen.HcMode());
  EXPECT_EQ(s.screen.Settings().strategies.default_strategy.enter_hc_mode, 1);
  EXPECT_TRUE(s.screen.StageOptions().strategy_on);
  EXPECT_EQ(s.screen.StageOptions().resolve_app, &ResolveNothing);
  EXPECT_EQ(s.screen.StageOptions().resolve_app_context, &context);

  o.hc_mode = 0;
  s.screen.SetParam(o);
  EXPECT_FALSE(s.screen.HcMode());
  EXPECT_EQ(s.screen.Settings().strategies.default_strategy.enter_hc_mode, 0);
  o.hc_mode = 0xFF;  // no change
  s.screen.SetParam(o);
  EXPECT_FALSE(s.screen.HcMode());
  // Still one: neither switching off nor the no-change value sends this command again.
  EXPECT_EQ(s.Count(device::MakeCommandDE(false)), 1);
}

// With the identity set by Properties(), the request is turned down as a whole: the mode, the
// filter plug-in and the default strategy all stay off.
TEST(ScreenOptions, HfTableRequestOnAnotherHardwareTypeLeavesTheMode) {
  OptionScreen s;
  s.Properties();
  ScreenOptions o = Options();
  o.hf_table_mode = 1;
  s.screen.SetParam(o);
  EXPECT_FALSE(s.screen.HfTableMode());
  EXPECT_FALSE(s.screen.FilterPlugins().IsHFTableFilterLoaded());
  EXPECT_EQ(s.screen.Settings().strategies.default_strategy.enter_hftable_mode, 0);
}

// ---- Lifecycle ----

TEST(ScreenLifecycle, ConstructionValues) {
  CTCvScreen screen;
  EXPECT_EQ(screen.FirmwareWord(), 0x0130);
  EXPECT_EQ(screen.DeviceIdOf(0), -1);
  EXPECT_EQ(screen.DeviceIdOf(255), -1);
  EXPECT_FALSE(screen.IsParserInitialised());
  EXPECT_EQ(screen.Tracker(), nullptr);
  EXPECT_EQ(screen.first_counter, 0);
  EXPECT_EQ(screen.second_counter, 0);
  EXPECT_TRUE(screen.OwnerText().empty());
}

TEST(ScreenLifecycle, ReleaseStopsEverythingAndASecondCallIsHarmless) {
  OptionScreen s;
  s.Properties();
  CCvScreen::IdleConfig idle;
  idle.enable = true;
  idle.scan_interval = 10;
  idle.levels = {{1000, 100}};
  s.screen.SetIdleConfig(idle);
  ASSERT_TRUE(s.screen.IdleThreadRunning());
  s.screen.QueueNoticeValue(7, 1, 5);
  // Cleared after queueing, so the one notice expected below can only come from the release.
  s.posted.clear();

  s.screen.ReleaseParser();
  EXPECT_FALSE(s.screen.IdleThreadRunning());
  EXPECT_EQ(s.screen.Tracker(), nullptr);
  EXPECT_FALSE(s.screen.IsParserInitialised());
  EXPECT_FALSE(s.screen.IsGeometryReady());
  EXPECT_EQ(s.screen.Digitizer(), nullptr);
  EXPECT_TRUE(s.screen.KeptNotices().empty());
  // The kept notice is withdrawn with code 3.
  ASSERT_EQ(s.posted.size(), 1u);
  EXPECT_EQ(s.posted[0], std::make_pair(7, 3));

  s.posted.clear();
  s.screen.ReleaseParser();
  // The first release emptied the kept notices, so the second has nothing to withdraw.
  EXPECT_TRUE(s.posted.empty());
  EXPECT_FALSE(s.screen.IdleThreadRunning());
}

TEST(ScreenLifecycle, NoticeSetIsOrderedAndKeepsOneCopy) {
  OptionScreen s;
  s.screen.QueueNoticeText(5, 1, "b");
  s.screen.QueueNoticeValue(4, 2, 9);
  s.screen.QueueNoticeText(5, 1, "b");
  // Differs from the earlier (4, 2) notice only in its value, 3 against 9, so both are kept, while
  // the repeated "b" text is kept once: four posts, three kept. Category 4 sorts ahead of 5
  // although it was queued later.
  s.screen.QueueNoticeValue(4, 2, 3);
  EXPECT_EQ(s.posted.size(), 4u);  // every call posts
  const std::vector<NotifyMessage> kept = s.screen.KeptNotices();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Category(), 4);
  EXPECT_EQ(kept[1].Category(), 4);
  EXPECT_EQ(kept[2].Category(), 5);
}

TEST(ScreenLifecycle, PluginFailureIsReportedOnceWithTheFirstName) {
  const fs::path folder = fs::temp_directory_path() / ("cvscreen_plugins_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Plain text under a library's file name makes loading fail; two such files show that just one
  // notice is posted.
  for (const char* name : {"a_broken.so", "b_broken.so"}) std::ofstream(folder / name) << "not a library";
  NotificationCenter center;
  std::vector<std::string> texts;
  center.Register(
      [](const NotifyMessage& m, void* context) {
        if (m.Category() == 4 && m.Code() == 1) static_cast<std::vector<std::string>*>(context)->push_back(m.Text());
      },
      &texts);
  {
    // The inner block destroys the screen before the plug-in folder is removed.
    CTCvScreen screen;
    screen.SetNotificationCenter(&center);
    screen.SetPluginFolder(folder.string());
    screen.InitParser();
    screen.InitParser();  // the second call creates nothing
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("a_broken"), std::string::npos);
    EXPECT_TRUE(screen.IsParserInitialised());
  }
  fs::remove_all(folder);
}

int CompletedCallback(const std::pair<std::string, std::string>& names, void* context) {
  *static_cast<std::pair<std::string, std::string>*>(context) = names;
  // Differs from the point count of 6 used below, so the result tells which source
  // CompleteRecording returned.
  return 42;
}

TEST(ScreenLifecycle, RecordCompletedCopiesThePointCountAndCallsTheCallback) {
  ParserSettings settings;
  settings.lower_point_count_of_touch_mode = 6;
  OptionScreen s(settings);
  s.Properties();
  // With no callback set, the result is the configured point count; once one is set, its return
  // value is passed on instead.
  EXPECT_EQ(s.screen.CompleteRecording("SN1"), 6);
  std::pair<std::string, std::string> got;
  s.screen.SetRecordCompletedCallback(&CompletedCallback, &got, "log/SN1.jyg");
  EXPECT_EQ(s.screen.CompleteRecording("SN1"), 42);
  EXPECT_EQ(got, std::make_pair(std::string("SN1"), std::string("log/SN1.jyg")));
}

TEST(ScreenLifecycle, DevicePresence) {
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  platform::DeviceBackendSet set;
  set.hid = hid;
  platform::ScopedDeviceBackends backends(set);
  auto free_frame = hid->AddUsb(CUsbHid::kMakerVendorId, 0x0001, 0, 0, 0xFF00, 1, L"1-1");
  auto held_frame = hid->AddUsb(CUsbHid::kMakerVendorId, 0x0001, 0, 0, 0xFF00, 1, L"1-2");
  // A frame that another program holds, or that refuses access, cannot be opened but still counts
  // as present.
  held_frame->SetOpenError(platform::kErrorSharingViolation);
  auto denied_frame = hid->AddUsb(CUsbHid::kMakerVendorId, 0x0001, 0, 0, 0xFF00, 1, L"1-3");
  denied_frame->SetOpenError(platform::kErrorAccessDenied);
  struct Case {
    std::wstring path;
    bool present;
  };
  for (const Case& c : {Case{free_frame->Info().path, true}, Case{held_frame->Info().path, true},
                        Case{denied_frame->Info().path, true}, Case{L"/dev/no-such-frame", false},
                        Case{L"#CFG#service", true}, Case{L"#cfg#x", true}}) {
    EXPECT_EQ(IsDevicePresent(c.path), c.present) << platform::WideToUtf8(c.path);
  }
  // The presence check must leave no handle open on the frame it probed.
  EXPECT_EQ(free_frame->OpenHandles(), 0);
}

TEST(ScreenLifecycle, ConfiguredSourcePathIsKeptInAnyLetterCase) {
  CTCvScreen screen;
  screen.SetPluginFolder("/nonexistent-plugin-folder");
  // Opening fails, yet the path is kept exactly as written and the parser has been initialised
  // without a separate InitParser call.
  EXPECT_NE(screen.OpenDevice(L"#CFG#no-such-source"), 0);
  EXPECT_EQ(screen.ConfiguredSourcePath(), L"#CFG#no-such-source");
  EXPECT_TRUE(screen.IsParserInitialised());
}

}  // namespace
}  // namespace parser_cv_screen_lifecycle_test
