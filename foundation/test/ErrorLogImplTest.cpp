/*
 * Checks the process-wide error log: thread numbers, line length, draining on stop, start
 * failures, and the removal of old files by the time stamp in their names. Most tests start the
 * log in a temporary folder, write from one or more threads, then use StopAndRead, because lines
 * are queued for a writer thread and the file is complete once the log has stopped. Alerts raised
 * on the way are recorded by the fixture instead of shown. The last tests cover the time stamp
 * functions the removal relies on, with no log involved.
 */
#include "foundation/ErrorLogImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "foundation/test/TestFolder.h"
#include "platform/Alert.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace foundation_error_log_impl_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::ReadFile;
using testutil::TestFolder;

// Keeps the line end on each piece, so a missing one can be noticed. A last piece without one is
// still returned: "a\nb" gives "a\n" and "b", since end is set to the last index, 2, and start
// then becomes 3. Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Takes the year and month as people write them; std::tm counts years from 1900 and months from 0.
std::tm Tm(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The log is a singleton, so a log left open or a forced thread failure left pending would reach
// the next test; TearDown clears both. It runs before the members are destroyed, so the log is
// closed before its folder goes.
class ErrorLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    log().StopLog();
    platform::FailNextThreadStartsForTesting(0);
  }
  static ErrorLogImpl& log() { return ErrorLogImpl::Instance(); }
  // Stops the log and returns what the file holds.
  std::string StopAndRead() {
    // Taken before the stop, so it is the path of the log being closed.
    const std::string path = log().FilePath();
    log().StopLog();
    return ReadFile(path);
  }

  TestFolder dir_;
  platform::RecordingAlertSink alerts_;
  // Declared after alerts_, which it refers to, so it is destroyed first.
  platform::ScopedAlertSink scoped_alerts_{alerts_};
};

TEST_F(ErrorLogTest, ThreadsAreNumberedByFirstWriteAndCounterRestartsWithTheLog) {
  std::thread early([] { log().Write("before start\n"); });  // no log: no number taken
  early.join();

  log().StartLog(dir_.path(), "a.log");
  ASSERT_TRUE(log().IsOpen());
  log().Write("[ERROR]:");
  log().Write("main %d\n", 7);
  platform::Event wrote, restarted, done;
  std::thread kept([&] {  // lives across the restart and keeps its number
    log().Write("kept\n");
    wrote.Set();
    restarted.Wait();
    log().Write("kept again\n");
    done.Set();
  });
  // Makes sure the kept thread has taken number 2 before the other thread starts and takes 3.
  wrote.Wait();
  std::thread other([] { log().Write("other\n"); });
  other.join();
  const std::string text = StopAndRead();
  // "[ERROR]:" was written without a line end, so the next write, with its own "[1]:", continues
  // the same line. The comparison ends before the stop line's stars because its time varies; that
  // line carries number 1, that of the thread that stopped the log.
  EXPECT_EQ(text.substr(0, text.find("************")),
            "[1]:[ERROR]:[1]:main 7\n[2]:kept\n[3]:other\n[1]:");
  EXPECT_EQ(SplitLines(text).size(), 4u);

  // After a restart the starting thread is 1 again and the counter goes on from 2,
  // so a new thread shares number 2 with the thread that kept it.
  std::filesystem::create_directory(dir_ / "other");
  log().StartLog(dir_ / "other", "b.log");
  // Set after StartLog has returned, so the kept thread's second line goes to the new log. Waiting
  // for done before starting the fresh thread fixes the order of the lines.
  restarted.Set();
  done.Wait();
  kept.join();
  std::thread fresh([] { log().Write("fresh\n"); });
  fresh.join();
  log().Write("main again\n");
  EXPECT_THAT(StopAndRead(), StartsWith("[2]:kept again\n[2]:fresh\n[1]:main again\n"));
}

TEST_F(ErrorLogTest, LongLinesAreCutAndTheNextLineStillArrives) {
  log().StartLog(dir_.path(), "cut.log");
  // A write is cut to 4095 characters including the number: 4 for "[1]:" and 4091 of the text. The
  // line end from the format is lost with the rest, for wide text too.
  log().Write("%s\n", std::string(5000, 'a').c_str());
  log().WriteW(L"%s\n", std::wstring(5000, L'b').c_str());
  log().Write("after\n");
  // The logger adds no line end, so the cut lines run into each other.
  const std::string expected =
      "[1]:" + std::string(4091, 'a') + "[1]:" + std::string(4091, 'b') + "[1]:after\n[1]:*";
  const std::string text = StopAndRead();
  EXPECT_EQ(text.compare(0, expected.size(), expected), 0);  // not printed: 8 kB of letters
}

TEST_F(ErrorLogTest, WideFormatsTakeWideStringsAsTheTouchCodeWritesThem) {
  log().StartLog(dir_.path(), "wide.log");
  // Wide formats follow the Windows convention: %s takes a wide string and %S a narrow one, where
  // standard wprintf reads %s as narrow. %5.1f pads 2.5 to five places, and the file holds the
  // wide text as UTF-8.
  log().WriteW(L"%s|%hs|%S|%ls|%c|%d|%5.1f|%%s\n", L"触摸", "narrow", "big-S", L"long", L'中', 42, 2.5);
  EXPECT_THAT(StopAndRead(), StartsWith("[1]:触摸|narrow|big-S|long|中|42|  2.5|%s\n"));
}

TEST_F(ErrorLogTest, StopWritesEveryQueuedLineThenTheStopLineLast) {
  log().StartLog(dir_.path(), "drain.log");
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log().Write("t%d line %d\n", t, i);
    });
  for (auto& w : writers) w.join();
  const auto lines = SplitLines(StopAndRead());  // stop right away, lines still queued
  // 4 threads of 2000 lines and the stop line make 8001, so a single lost or split line fails
  // here.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
  EXPECT_THAT(lines.back(), HasSubstr("************ StopLog at "));
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    int t = -1, n = -1;
    // %*d skips the thread number, which depends on which thread happened to write first; t and n
    // come from the text itself.
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "[%*d]:t%d line %d", &t, &n), 2) << lines[i];
    // Lines of different threads may mix freely, but within one thread n must count up from 0
    // without a gap.
    EXPECT_EQ(n, next[t]++);
  }
}

TEST_F(ErrorLogTest, SecondStartWithTheSameNameAppendsAfterTheStopLine) {
  // The second start finds the log folder already there and prunes it, so the name needs a stamp
  // too young to be removed.
  const std::string name = GetTimeStampString() + ".log";  // a recent name: never pruned
  log().StartLog(dir_.path(), name);
  log().Write("one\n");
  log().StartLog(dir_.path(), name);  // stops the first log on the way
  log().Write("two\n");
  const auto lines = SplitLines(StopAndRead());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[1]:one\n");
  EXPECT_THAT(lines[1], StartsWith("[1]:************ StopLog at "));
  EXPECT_EQ(lines[2], "[1]:two\n");
  EXPECT_THAT(lines[3], StartsWith("[1]:************ StopLog at "));
}

TEST_F(ErrorLogTest, WriterThatCannotStartIsReportedAndLeavesTheLogOff) {
  // Makes the next thread start fail, which here is the log's writer thread.
  platform::FailNextThreadStartsForTesting(1);
  log().StartLog(dir_.path(), "nothread.log");
  EXPECT_FALSE(log().IsOpen());
  log().Write("lost\n");
  const auto shown = alerts_.Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].icon, platform::AlertIcon::kWarning);
  EXPECT_THAT(shown[0].text, StartsWith("Cannot start the log writer: "));
  // A failed start leaves no empty file behind. Log files go into a "log" folder below the one
  // passed to StartLog.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log/nothread.log"));

  log().StartLog(dir_.path(), "nothread.log");  // the next start works normally
  EXPECT_TRUE(log().IsOpen());
}

TEST_F(ErrorLogTest, MissingParentFolderIsReportedAndNothingIsWritten) {
  log().StartLog(dir_ / "missing/deeper", "x.log");
  EXPECT_FALSE(log().IsOpen());
  const auto shown = alerts_.Alerts();
  // Two alerts for one cause: the log folder cannot be made because its parent is missing, and
  // then the file cannot be opened in it. StartLog makes the last folder but not those above it.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Warning");
  EXPECT_THAT(shown[0].text, EndsWith("/log: the folder above it is missing\n"));
  EXPECT_THAT(shown[1].text, StartsWith("Cannot open the log file "));
}

TEST_F(ErrorLogTest, PathTooLongIsRefusedNotCut) {
  const std::string name = std::string(1100, 'n') + ".log";
  log().StartLog(dir_.path(), name);
  EXPECT_FALSE(log().IsOpen());
  const auto shown = alerts_.Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0].text, StartsWith("Cannot open the log file "));
  // An empty folder shows that no file was made under a shortened name; the log folder itself
  // exists by then.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "log"));
}

// Uses plain TEST, because the fixture would install its recording sink and the default path of
// ShowAlert would not run.
TEST(ErrorLogAlertTest, AlertsWithoutAWindowAreLoggedAndPrinted) {
  TestFolder dir;
  ErrorLogImpl::Instance().StartLog(dir.path(), "alert.log");
  const std::string path = ErrorLogImpl::Instance().FilePath();
  testing::internal::CaptureStderr();
  platform::ShowAlert("Warning", "frame not found");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: frame not found\n");
  // Stopping first makes sure the queued alert line has reached the file before it is read.
  ErrorLogImpl::Instance().StopLog();
  EXPECT_THAT(ReadFile(path), StartsWith("[1]:alert \"Warning\": frame not found\n"));
}

// Callers often log between a failed system call and their use of errno, so neither kind of write
// may change it. FormatSystemError takes the code as an argument, leaves errno alone as well, and
// ends its text with a line break.
TEST_F(ErrorLogTest, WriteAndFormatSystemErrorKeepErrno) {
  log().StartLog(dir_.path(), "errno.log");
  errno = EACCES;
  log().Write("x\n");
  log().WriteW(L"y\n");
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(FormatSystemError(ENOENT), "No such file or directory\n");
  EXPECT_EQ(errno, EACCES);
}

TEST_F(ErrorLogTest, StartInExistingFolderPrunesOldLogs) {
  std::filesystem::create_directory(dir_ / "log");
  // The file is created just now, so its removal shows that the stamp in the name decides and not
  // the file's own time.
  testutil::TouchFile(dir_ / "log/2001_01_01_00_00_00.log");
  log().StartLog(dir_.path(), GetTimeStampString() + ".log");
  const std::string text = StopAndRead();
  // The pruning is noted in the log being started. The message is made by two writes, hence the
  // second "[1]:" in the middle of the line.
  EXPECT_THAT(text, HasSubstr("remove old:2001_01_01_00_00_00.log,[1]:succeed.\n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log/2001_01_01_00_00_00.log"));
}

// A file goes once its age reaches 72, with minutes and seconds dropped on both sides: 10:59:59 on
// 1 May counts as 10h, so at 10:00:00 on 4 May it is 72 and at 09:59:59 it is 71.
TEST_F(ErrorLogTest, RemoveOldLogsJudgesByWholeHoursAtAFixedNow) {
  struct Case {
    std::string name;
    std::tm now;
    bool removed;
  };
  const std::vector<Case> cases = {
      // 71 h 0 min 1 s old but age 72: removed.
      {"2019_05_01_10_59_59.log", Tm(2019, 5, 4, 10, 0, 0), true},
      {"2019_05_01_10_59_59.log", Tm(2019, 5, 4, 9, 59, 59), false},  // age 71 stays
      {"2019_05_09_00_00_00.log", Tm(2019, 5, 4, 9), false},           // in the future
      // 29 February counts: 27 Feb 12h to 1 Mar 13h of 2020 is 73 hours.
      {"2020_02_27_12_00_00.log", Tm(2020, 3, 1, 13), true},
      {"2019_02_27_12_00_00.log", Tm(2019, 3, 1, 13), false},  // 49 hours
      {"2000000000_01_01_00_00_00.log", Tm(2019, 5, 4, 9), false},  // absurd year: stays
      {"-2147483648_1_1_0_0_0.log", Tm(2019, 5, 4, 9), false},      // not a time stamp: stays
  };
  int run = 0;
  for (const Case& c : cases) {
    TestFolder folder;
    testutil::TouchFile(folder / c.name);
    // These two must survive each run: notes.log has the right ending but no stamp, and the .txt
    // file has an old stamp but the wrong ending.
    testutil::TouchFile(folder / "notes.log");
    testutil::TouchFile(folder / "2001_01_01_00_00_00.txt");
    // A new log name for each run, so the text read back holds the messages of that case alone.
    log().StartLog(dir_.path(), "prune" + std::to_string(++run) + ".log");
    log().RemoveOldLogs(folder.path(), ".log", &c.now);
    const std::string text = StopAndRead();
    EXPECT_EQ(!std::filesystem::exists(folder / c.name), c.removed) << c.name;
    // The message must appear exactly when the file is removed, so a kept file may not be reported
    // as removed either.
    EXPECT_EQ(text.find("remove old:" + c.name + ",[1]:succeed.\n") != std::string::npos, c.removed) << c.name;
    EXPECT_THAT(text, HasSubstr("find invalid log fileName:notes.log\n"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.log"));
    EXPECT_TRUE(std::filesystem::exists(folder / "2001_01_01_00_00_00.txt"));
  }
}

TEST_F(ErrorLogTest, RemoveOldLogsOfAMissingFolderIsLogged) {
  log().StartLog(dir_.path(), "missing.log");
  log().RemoveOldLogs(dir_ / "nowhere", ".data.gz");
  EXPECT_THAT(StopAndRead(), HasSubstr("findfirst(" + (dir_ / "nowhere") + "/*.data.gz) fail:2\n"));
}

// The age is now minus then in hours, counted from the calendar fields with minutes and seconds
// ignored. 1 January 2019 to the same day in 2021 is 365 + 366 = 731 days; 1 February 2020 to 1
// March 2021 is 29 days to 1 March 2020 and 365 more.
TEST(TimeStampTest, AgeInWholeHoursAcrossCalendarBoundaries) {
  struct Case {
    const char* what;
    std::tm now;
    std::tm then;
    int age;
  };
  const Case cases[] = {
      {"same time", Tm(2019, 5, 1, 10, 20, 30), Tm(2019, 5, 1, 10, 20, 30), 0},
      {"same day, minutes ignored", Tm(2019, 5, 1, 12, 0), Tm(2019, 5, 1, 10, 59), 2},
      {"month end", Tm(2019, 2, 1, 0), Tm(2019, 1, 31, 23), 1},
      {"30-day month", Tm(2019, 5, 1, 0), Tm(2019, 4, 1, 0), 30 * 24},
      {"leap February", Tm(2020, 3, 1, 0), Tm(2020, 2, 28, 0), 48},
      {"common February", Tm(2019, 3, 1, 0), Tm(2019, 2, 28, 0), 24},
      {"century is common", Tm(1900, 3, 1, 0), Tm(1900, 2, 28, 0), 24},
      {"400th year is leap", Tm(2000, 3, 1, 0), Tm(2000, 2, 28, 0), 48},
      {"year end", Tm(2020, 1, 1, 0), Tm(2019, 12, 31, 23), 1},
      {"several years", Tm(2021, 1, 1, 5), Tm(2019, 1, 1, 5), 731 * 24},
      {"leap year to next year", Tm(2021, 3, 1, 0), Tm(2020, 2, 1, 0), (29 + 365) * 24},
      {"then later", Tm(2019, 12, 31, 23), Tm(2020, 1, 1, 1), -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStampAge(c.now, c.then), c.age) << c.what;
    // Swapping the two times must only change the sign, which also tests the backward direction of
    // each calendar case.
    EXPECT_EQ(TimeStampAge(c.then, c.now), -c.age) << c.what << " swapped";
  }
  // Two thousand million years is far more hours than an int holds, so the result stops at the
  // lowest int instead of wrapping.
  EXPECT_EQ(TimeStampAge(Tm(2019, 1, 1, 0), Tm(2000000000, 1, 1, 0)), std::numeric_limits<int>::min());
  // Any member values at all: the same day with hours at the int limits saturates.
  std::tm high = Tm(2019, 1, 1, 0), low = high;
  high.tm_hour = std::numeric_limits<int>::max();
  low.tm_hour = std::numeric_limits<int>::min();
  // The true difference is 4294967295 hours, about twice the largest int.
  EXPECT_EQ(TimeStampAge(high, low), std::numeric_limits<int>::max());
  EXPECT_EQ(TimeStampAge(low, high), std::numeric_limits<int>::min());
  std::tm extreme{};
  extreme.tm_year = std::numeric_limits<int>::max();
  extreme.tm_mon = std::numeric_limits<int>::max();
  extreme.tm_mday = 1;
  // 2147483647 + 1900 and 2147483647 + 1 both exceed an int, so the formatter must add in a wider
  // type.
  EXPECT_EQ(FormatTimeStamp(extreme), "2147485547_2147483648_01_00_00_00");
  EXPECT_EQ(TimeStampAge(Tm(2019, 1, 1, 0), extreme), std::numeric_limits<int>::min());
}

TEST(TimeStampTest, ParseReadsSixNumbersAndIgnoresTheRest) {
  std::tm t{};
  // Set to a wrong value on purpose: the parser must clear fields that the name does not give, as
  // the check for 0 below shows.
  t.tm_isdst = 1;
  ASSERT_TRUE(ParseTimeStampString("2019_05_01_10_20_30.log", &t));
  EXPECT_EQ(FormatTimeStamp(t), "2019_05_01_10_20_30");
  EXPECT_EQ(t.tm_year, 119);
  EXPECT_EQ(t.tm_mon, 4);
  EXPECT_EQ(t.tm_isdst, 0);
  // Five numbers are not enough, and a failed parse returns false.
  EXPECT_FALSE(ParseTimeStampString("2019_05_01_10_20.log", &t));
  EXPECT_FALSE(ParseTimeStampString("lastlog.log", &t));

  // Each field within its range, else the name is no time stamp (and nothing overflows).
  ASSERT_TRUE(ParseTimeStampString("0_1_1_0_0_0", &t));
  // Year 0 is the lowest accepted and 9999 the highest. Second 60 is accepted as a leap second,
  // while 61 is refused below.
  EXPECT_EQ(t.tm_year, -1900);
  ASSERT_TRUE(ParseTimeStampString("9999_12_31_23_59_60.log", &t));
  EXPECT_EQ(FormatTimeStamp(t), "9999_12_31_23_59_60");
  // Each name has one field out of range. Some are just past the edge, such as month 13 or hour
  // 24; others are at or beyond the int limits, where subtracting 1900 or parsing carelessly could
  // overflow.
  for (const char* bad : {"-2147483648_1_1_0_0_0.log", "2147483647_1_1_0_0_0.log", "99999999999_1_1_0_0_0.log",
                          "10000_1_1_0_0_0.log", "2019_0_1_0_0_0.log", "2019_13_1_0_0_0.log",
                          "2019_1_0_0_0_0.log", "2019_1_32_0_0_0.log", "2019_1_1_24_0_0.log",
                          "2019_1_1_0_60_0.log", "2019_1_1_0_0_61.log", "2019_1_1_0_0_-1.log",
                          "2019_1_1_0_0_-2147483648.log"}) {
    EXPECT_FALSE(ParseTimeStampString(bad, &t)) << bad;
  }

  std::tm round{};
  ASSERT_TRUE(ParseTimeStampString(GetTimeStampString(), &round));
  // 120 stands for the year 2020, so a clock set earlier than that fails the test.
  EXPECT_GE(round.tm_year, 120);
}

}  // namespace
}  // namespace foundation_error_log_impl_test
