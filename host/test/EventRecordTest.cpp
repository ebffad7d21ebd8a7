/*
 * Checks the event record file from both sides: records are appended through the host functions,
 * then the file is read back raw or through the parser and compared. Each test works in its own
 * home folder, where the records land in Report/common.sqm. The tests go from the exact bytes and
 * the time stamp, through paths that cannot be written, to several threads appending while the
 * full file is moved to common.sqm.1. That last test relies on every record text being unique,
 * which lets it tell a lost record from a repeated one.
 */
#include "host/EventRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

namespace host_event_record_test {
namespace {

class EventRecordTest : public hosttest::HostTestHome {
 protected:
  std::string Report(const std::string& name) const { return Home("Report/" + name); }
};

// Four appends parse as three records: a stamp counts only at the start of a line, so the one
// written after the unfinished third text becomes part of that text. The \r\n pairs must come back
// unchanged.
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
    // tm_year counts from 1900, so 2024 reads as 124.
    EXPECT_EQ(r.time.tm_year, 124);
    EXPECT_EQ(r.time.tm_sec, 5);
  }
}

// The second may change during the append, so the stamp is taken before and after it and either
// one is accepted.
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
  // Creates Report again as a folder too, since the step before removed the file of that name.
  std::filesystem::create_directories(Report("common.sqm"));
  EXPECT_FALSE(host::AppendEventRecordAt("2024_01_02_03_04_05", "lost\n"));
  EXPECT_TRUE(std::filesystem::is_directory(Report("common.sqm")));
  // common.sqm is a FIFO nobody reads: refused at once instead of hanging the writer.
  std::filesystem::remove(Report("common.sqm"));
  ASSERT_EQ(mkfifo(Report("common.sqm").c_str(), 0600), 0);
  EXPECT_FALSE(host::AppendEventRecordAt("2024_01_02_03_04_05", "lost\n"));
}

TEST_F(EventRecordTest, ThreadsRotatingTheFullFileLoseAndRepeatNoRecord) {
  // Rounds of 4 threads that start together on a file just under the limit, so that
  // they race for its rotation; the first round writes 500 records per thread.
  constexpr int kThreads = 4;
  // The 19 characters of a stamp alone exceed the 12 bytes left, so the first record of a round
  // already takes the file past the limit.
  constexpr uint64_t kFiller = foundation::kReportFileLimit - 12;
  std::filesystem::create_directories(Home("Report"));
  std::map<std::string, int> seen;
  size_t expected = 0;
  for (int round = 0; round < 40; ++round) {
    const int records = round == 0 ? 500 : 20;
    {
      // Sparse filler ending in a line end, 12 bytes under the limit.
      std::ofstream fill(Report("common.sqm"), std::ios::binary | std::ios::trunc);
      // Writing one byte at offset kFiller - 1 makes the file exactly kFiller bytes long; the gap
      // before it reads as zeros.
      fill.seekp(static_cast<std::streamoff>(kFiller - 1));
      fill << '\n';
    }
    // The last round's rotated file must go, or its records could be counted a second time.
    std::filesystem::remove(Report("common.sqm.1"));
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it; the rest may be captured by reference since the
      // threads are joined within the round.
      threads.emplace_back([&, t] {
        // Each thread counts itself in, then spins until the last one has arrived.
        for (--waiting; waiting.load() > 0;) std::this_thread::yield();
        for (int i = 0; i < records; ++i)
          host::AppendEventRecordAt("2024_01_02_03_04_05", "round " + std::to_string(round) + " thread " +
                                                            std::to_string(t) + " record " +
                                                            std::to_string(i) + "\n");
      });
    }
    for (auto& thread : threads) thread.join();
    expected += static_cast<size_t>(kThreads * records);
    // The rotated file's records follow the filler.
    std::string rotated = hosttest::ReadText(Report("common.sqm.1"), kFiller - 1);
    // Reading from kFiller - 1 keeps the filler's line end, so the first record still starts on a
    // new line.
    for (const std::string& text : {rotated, hosttest::ReadText(Report("common.sqm"))}) {
      for (const auto& r : foundation::ParseEventRecords(text)) {
        // Text ahead of the first stamp, such as that line end, is no record of the threads.
        if (!r.time_stamp.empty()) ++seen[r.text];
      }
    }
    // Counts distinct texts over all rounds so far: 2000 after the first, 2080 after the second. A
    // lost record makes it smaller, while a repeated one shows only in the counts checked at the
    // end.
    ASSERT_EQ(seen.size(), expected) << "round " << round;
    ASSERT_GE(std::filesystem::file_size(Report("common.sqm.1")), foundation::kReportFileLimit);
    ASSERT_LT(std::filesystem::file_size(Report("common.sqm")), foundation::kReportFileLimit);
  }
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

}  // namespace
}  // namespace host_event_record_test
