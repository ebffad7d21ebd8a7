/*
 * Checks which time-stamped log files are picked for a report, in which order, and which of them
 * the later deletion removes. Files are created by name in a scratch log folder, and a fixed "now"
 * is passed in, so the result does not depend on the day the tests run. The first test works on
 * one extension at a time. The second follows the whole path, from collecting over several
 * extensions to deleting the collected list, and checks that files left out of the list stay.
 */
#include "host/LogFileCollection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/test/HostTestHome.h"

namespace host_log_file_collection_test {
namespace {

class LogFileCollectionTest : public hosttest::HostTestHome {
 protected:
  void SetUp() override {
    HostTestHome::SetUp();
    folder_ = Home("log");
    std::filesystem::create_directories(folder_);
    // "Now" is 2024-05-10 12:00:00.
    now_.tm_year = 124;
    // Months in std::tm count from zero, so 4 is May; years count from 1900, so 124 is 2024.
    now_.tm_mon = 4;
    now_.tm_mday = 10;
    now_.tm_hour = 12;
  }
  void Make(const std::vector<std::string>& names) {
    for (const auto& n : names) hosttest::WriteText(folder_ + "/" + n, n);
  }
  // Gives the collected files as bare names, in the collector's order, after checking that each
  // path begins with the log folder. The expected lists can then leave out the folder, which
  // differs from their file names only by the prefix.
  std::vector<std::string> Collect(const std::string& extension) {
    std::vector<std::string> list;
    host::CollectLogFiles(folder_, extension, now_, list);
    for (auto& path : list) {
      EXPECT_EQ(path.rfind(folder_ + "/", 0), 0u) << path;
      path = path.substr(folder_.size() + 1);
    }
    return list;
  }

  std::string folder_;
  // The braces zero the fields SetUp leaves alone, so minutes and seconds are 0.
  std::tm now_{};
};

TEST_F(LogFileCollectionTest, RecentFilesOrElseTheNewestPlusErrorSignals) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  // The limit goes by calendar day, not by 24 hours: at noon on 10 May, midnight of 9 May still
  // counts although it is 36 hours old, while one second earlier does not. Among old files, 1 May
  // at 02:00 beats 30 April at 23:00, because the day is compared before the hour.
  const std::vector<Case> cases = {
      {"only old: the newest", {"2024_05_07_12_00_00.log", "2024_05_05_09_00_00.log"},
       {"2024_05_07_12_00_00.log"}},
      {"recent ones only",
       {"2024_05_09_06_00_00.log", "2024_05_09_00_00_00.log", "2024_05_08_23_59_59.log",
        "2024_05_10_11_00_00.log"},
       {"2024_05_09_00_00_00.log", "2024_05_09_06_00_00.log", "2024_05_10_11_00_00.log"}},
      {"error signal whatever its name",
       {"2024_05_01_00_00_00.log", "crashwq_error_signal.log", "2024_05_10_11_00_00wq_error_signal.log"},
       {"2024_05_10_11_00_00wq_error_signal.log", "crashwq_error_signal.log"}},
      {"newest by day distance, then hour",
       {"2024_04_30_23_00_00.log", "2024_05_01_01_00_00.log", "2024_05_01_02_00_00.log"},
       {"2024_05_01_02_00_00.log"}},
      {"unparsable, links and folders skipped",
       {"notes.log", "2024_13_01_00_00_00.log", "2024_05_01_00_00_00.log.bak"}, {}},
      {"other extensions", {"2024_05_10_10_00_00.data.gz", "2024_05_10_10_00_00.jyg"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since a file left from the last one could change what is
    // collected.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Make(c.files);
    EXPECT_EQ(Collect(".log"), c.expected);
  }

  // A recent time stamp on a link or a folder is not collected, nor deleted later.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_ + "/2024_05_10_11_00_00.log");
  hosttest::WriteText(Root("outside.log"), "keep");
  std::filesystem::create_symlink(Root("outside.log"), folder_ + "/2024_05_10_10_00_00.log");
  std::filesystem::create_symlink(Root("outside.log"), folder_ + "/xwq_error_signal.log");
  EXPECT_EQ(Collect(".log"), std::vector<std::string>{});
  EXPECT_EQ(host::FindNewestLogFile(folder_, ".log", now_), "");

  std::filesystem::remove_all(folder_);
  EXPECT_EQ(Collect(".log"), std::vector<std::string>{});  // missing folder
}

TEST_F(LogFileCollectionTest, ReportFilesByExtensionAndDeletedAfterTheSend) {
  // The fallback to the newest file works for each extension by itself: the April .jyg is taken
  // although recent .log files exist, while the old .log is passed over.
  Make({"2024_05_10_11_00_00.log", "2024_05_01_00_00_00.log", "2024_05_10_11_00_00.data.gz",
        "2024_05_09_20_00_00.exc.gz", "2024_04_01_00_00_00.jyg", "2024_03_01_00_00_00.jyg",
        "2024_05_10_11_00_00.txt", "bwq_error_signal.exc.gz"});
  const std::vector<std::string> list = host::CollectReportFiles(now_);
  const std::vector<std::string> expected = {
      folder_ + "/2024_05_10_11_00_00.log", folder_ + "/2024_05_10_11_00_00.data.gz",
      folder_ + "/2024_05_09_20_00_00.exc.gz", folder_ + "/bwq_error_signal.exc.gz",
      folder_ + "/2024_04_01_00_00_00.jyg"};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(host::LogFolder(), folder_);

  std::vector<std::string> with_missing = list;
  with_missing.push_back(folder_ + "/gone.log");
  // The path that does not exist adds nothing to the count.
  EXPECT_EQ(host::DeleteCollectedFiles(with_missing), list.size());
  for (const auto& path : list) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/2024_05_01_00_00_00.log"));  // not sent: kept
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/2024_05_10_11_00_00.txt"));
}

}  // namespace
}  // namespace host_log_file_collection_test
