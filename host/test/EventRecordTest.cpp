#include "host/EventRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DeviceReport.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/EventRecords.h"
#include "host/test/HostTestHome.h"

namespace {

class EventRecordTest : public hosttest::HostTestHome {
 protected:
  std::string Report(const std::string& name) const { return Home("Report/" + name); }
};

TEST_F(EventRecordTest, WritesStampColonTextAsGivenByteForByte) {
  const std::string stamp = "2024_01_02_03_04_05";
  ASSERT_TRUE(host::AppendEventRecordAt(stamp, "-------- Platform run\n"));
  ASSERT_TRUE(host::AppendEventRecordAt(stamp, " read bulk:[AB12],error:31\r\ntry reopen later\r\n"));
  ASSERT_TRUE(host::AppendEventRecordAt(stamp, "add unsupport dev: "));  // no line end: runs on
  ASSERT_TRUE(host::AppendEventRecordAt(stamp, "HID#1\n"));
  const std::string written = hosttest::ReadText(Report("common.sqm"));
  EXPECT_EQ(written, hosttest::ReadText(std::string(KAVREL_TEST_DATA) + "/common.sqm"));

  const std::vector<foundation::EventRecord> records = foundation::ParseEventRecords(written);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "-------- Platform run\n");
  EXPECT_EQ(records[1].text, " read bulk:[AB12],error:31\r\ntry reopen later\r\n");
  EXPECT_EQ(records[2].text, "add unsupport dev: 2024_01_02_03_04_05: HID#1\n");
  for (const auto& r : records) {
    EXPECT_EQ(r.time_stamp, stamp);
    EXPECT_EQ(r.time.tm_year, 124);
    EXPECT_EQ(r.time.tm_sec, 5);
  }
}

TEST_F(EventRecordTest, StampsWithTheCurrentLocalTime) {
  const std::string before = GetTimeStampString();
  ASSERT_TRUE(host::AppendEventRecord("Reset Calibration Data here\n"));
  const std::string after = GetTimeStampString();
  const auto records = foundation::ParseEventRecords(hosttest::ReadText(Report("common.sqm")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].time_stamp == before || records[0].time_stamp == after) << records[0].time_stamp;
  EXPECT_EQ(records[0].text, "Reset Calibration Data here\n");
}

TEST_F(EventRecordTest, AnUnwritableReportLosesTheRecordQuietly) {
  // Report is a file, not a folder.
  hosttest::WriteText(Home("Report"), "x");
  EXPECT_FALSE(host::AppendEventRecordAt("2024_01_02_03_04_05", "lost\n"));
  EXPECT_EQ(hosttest::ReadText(Home("Report")), "x");
  // common.sqm is a folder.
  std::filesystem::remove(Home("Report"));
  std::filesystem::create_directories(Report("common.sqm"));
  EXPECT_FALSE(host::AppendEventRecordAt("2024_01_02_03_04_05", "lost\n"));
  EXPECT_TRUE(std::filesystem::is_directory(Report("common.sqm")));
}

TEST_F(EventRecordTest, ThreadsRotatingTheFullFileLoseAndRepeatNoRecord) {
  // Just under the limit, so that the threads race for the one rotation.
  std::filesystem::create_directories(Home("Report"));
  {
    std::ofstream fill(Report("common.sqm"), std::ios::binary);
    const std::string line(99, 'x');
    const uint64_t lines = (foundation::kReportFileLimit - 300) / 100;
    for (uint64_t i = 0; i < lines; ++i) fill << line << '\n';
  }
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i)
        host::AppendEventRecordAt("2024_01_02_03_04_05", "thread " + std::to_string(t) + " record " +
                                                          std::to_string(i) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> seen;
  for (const char* name : {"common.sqm.1", "common.sqm"}) {
    for (const auto& r : foundation::ParseEventRecords(hosttest::ReadText(Report(name)))) {
      if (!r.time_stamp.empty()) ++seen[r.text];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
  EXPECT_GE(std::filesystem::file_size(Report("common.sqm.1")), foundation::kReportFileLimit);
  EXPECT_LT(std::filesystem::file_size(Report("common.sqm")), foundation::kReportFileLimit);
}

}  // namespace
