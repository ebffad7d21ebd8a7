#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "medic/ReportLog.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/Alert.h"

namespace medic_report_log_test {
namespace {

using JY_ANE::ReportLogImpl;

// A report whose worker waits in Handle until the test opens the gate.
class GatedReport : public ReportLogImpl {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WorkerWaiting() const { return waiting_.load(); }

 protected:
  void Handle(const std::string& line) override {
    {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      cv_.wait(lock, [this] { return open_; });
    }
    ReportLogImpl::Handle(line);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<bool> waiting_{false};
};

}  // namespace
}  // namespace medic_report_log_test

namespace medic_report_log_test {

TEST(ReportLog, LinesReachTheFileAsQueuedAndArgumentsAreNotFormatsAgain) {
  medic_test::TempDataDir data;
  ReportLogImpl* report = ReportLogImpl::Instance();
  report->Printf("before the start %d\n", 1);  // lost: the worker does not run
  JY_ANE::ReportLogPrintf("lost as well\n");
  report->StartLog();
  EXPECT_EQ(report->Path(), data.Report("KavrelMedic.report"));
  JY_ANE::ReportLogPrintf("[Readfailed] %s: error:%d\n", "SN%s%n%d", 22);
  report->Printf("%s", "no line end, ");
  report->Printf("then %s\n", "one");
  report->PrintText(std::string(5000, 'x'));
  const std::string expected =
      "[Readfailed] SN%s%n%d: error:22\nno line end, then one\n" + std::string(4095, 'x');
  EXPECT_EQ(medic_test::CloseAndReadReport(), expected);
  report->Printf("after the close\n");  // dropped
  EXPECT_EQ(medic_test::ReadFile(data.Report("KavrelMedic.report")), expected);

  // A second start empties the report.
  report->StartLog();
  report->Printf("second run\n");
  EXPECT_EQ(medic_test::CloseAndReadReport(), "second run\n");
}

TEST(ReportLog, TheSixtyFifthWaitingLineWaitsForTheWorkerAndCloseWritesEverything) {
  medic_test::TempDataDir data;
  GatedReport report;
  report.StartLog();
  report.Printf("line 0\n");  // the worker takes it and waits in Handle
  while (!report.WorkerWaiting()) std::this_thread::yield();
  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (int i = 1; i <= 65; ++i) {
      report.Printf("line %d\n", i);
      queued = i;
    }
  });
  while (queued.load() < 64) std::this_thread::yield();
  // 64 lines wait; the 65th producer call must not return while the worker is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(queued.load(), 64);
  report.Open();
  producer.join();
  EXPECT_EQ(queued.load(), 65);
  const std::string path = report.Path();
  report.CloseFile();
  std::string expected;
  for (int i = 0; i <= 65; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(medic_test::ReadFile(path), expected);
}

// Flush returns with every line queued before it in the file, the worker held in
// Handle meanwhile; the report keeps running and a line printed during the flush is
// kept.
TEST(ReportLog, FlushWritesTheQueuedLinesAndTheReportGoesOn) {
  medic_test::TempDataDir data;
  EXPECT_FALSE(ReportLogImpl::Instance()->Flush());  // not started: at once
  GatedReport report;
  report.StartLog();
  const std::string path = report.Path();
  for (int i = 0; i < 3; ++i) report.Printf("line %d\n", i);
  bool flushed = false;
  std::string at_flush;
  std::thread flusher([&] {
    flushed = report.Flush();
    at_flush = medic_test::ReadFile(path);
  });
  while (!report.WorkerWaiting()) std::this_thread::yield();
  report.Printf("during the flush\n");
  report.Open();
  flusher.join();
  EXPECT_TRUE(flushed);
  EXPECT_EQ(at_flush.substr(0, 21), "line 0\nline 1\nline 2\n");
  EXPECT_TRUE(report.IsRunning());
  report.Printf("after\n");
  EXPECT_TRUE(report.Flush());
  EXPECT_EQ(medic_test::ReadFile(path), "line 0\nline 1\nline 2\nduring the flush\nafter\n");
  report.CloseFile();
  EXPECT_FALSE(report.Flush());
}

TEST(ReportLog, ReportFilesTakePlainNamesAndAWarningWhenTheFolderCannotBeMade) {
  medic_test::TempDataDir data;
  platform::RecordingAlertSink alerts;
  platform::SetAlertSink(&alerts);
  std::string path = "unchanged";
  for (const char* name : {"../escape", "a/b", "..", ""}) {
    EXPECT_EQ(JY_ANE::OpenReportFile(name, "w+", &path), nullptr) << name;
    EXPECT_EQ(path, "") << name;
  }
  std::FILE* file = JY_ANE::OpenReportFile("A1B2.jyg", "w+", &path);
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(path, data.Report("A1B2.jyg"));
  file = JY_ANE::OpenReportFile("A1B2.jyg", "rb");  // the folder exists: no warning
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(alerts.Alerts().empty());

  // A file where the folder should be.
  std::filesystem::remove_all(data.path() + "/Report");
  medic_test::WriteFile(data.path() + "/Report", "not a folder");
  EXPECT_EQ(JY_ANE::OpenReportFile("KavrelMedic.report", "w+"), nullptr);
  ReportLogImpl::Instance()->StartLog();  // stays closed
  EXPECT_FALSE(ReportLogImpl::Instance()->IsRunning());
  const auto shown = alerts.Alerts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Warning");
  EXPECT_EQ(shown[0].text, "Fail to CreateDirectory:" + data.path() +
                               "/Report when StartLog.\n Error message:File exists\n");
  platform::SetAlertSink(nullptr);
}

}  // namespace medic_report_log_test
