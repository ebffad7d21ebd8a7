/*
 * Selects log files by the time stamps in their names and deletes listed files. CollectReportFiles
 * runs CollectLogFiles once per extension, and that scans the folder anew for recent names, for
 * the newest if none was recent, and for marked names. Names stay bare until the last step joins
 * them to the folder; DeleteCollectedFiles needs such full paths.
 */
#include "host/LogFileCollection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "foundation/ErrorLogImpl.h"
#include "platform/Paths.h"

namespace host {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Names of the regular files (not links, not folders) of `folder` that end in
// `extension`, sorted. Nothing when the folder cannot be read.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  // A failed increment reports through ec instead of throwing, and the names found so far are
  // kept.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    const std::filesystem::file_status status = it->symlink_status(status_ec);
    // symlink_status does not follow links, so a link to a regular file is still left out.
    if (status_ec || !std::filesystem::is_regular_file(status)) continue;
    const std::string name = it->path().filename().string();
    if (EndsWith(name, extension)) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the results repeatable and settles ties in
  // FindNewestLogFile.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // On an error symlink_status returns a type that is not regular, so the answer is false without
  // testing ec.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// The approximate day distance of the two dates, as the collection counts it.
int64_t DayDistance(const std::tm& now, const std::tm& then) {
  // Months count as 30 days, so from 29 February to 1 March gives 30 - 28 = 2.
  const int64_t days = (int64_t{now.tm_year} - then.tm_year) * 365 + (int64_t{now.tm_mon} - then.tm_mon) * 30 +
                       (int64_t{now.tm_mday} - then.tm_mday);
  // The sign is dropped, so a stamp two days ahead ranks level with one two days old.
  return days < 0 ? -days : days;
}

}  // namespace

const std::vector<std::string>& ReportFileExtensions() {
  static const std::vector<std::string> extensions = {".log", ".data.gz", ".exc.gz", ".jyg"};
  return extensions;
}

std::string LogFolder() { return platform::JoinPath(platform::DataDir(), "log"); }

std::vector<std::string> FindRecentLogFiles(const std::string& folder, const std::string& extension,
                                            const std::tm& now) {
  std::vector<std::string> recent;
  for (const std::string& name : MatchingFiles(folder, extension)) {
    std::tm then{};
    if (!ParseTimeStampString(name, &then)) continue;
    if (TimeStampAge(now, then) <= kRecentLogHours) recent.push_back(name);
  }
  return recent;
}

std::string FindNewestLogFile(const std::string& folder, const std::string& extension, const std::tm& now) {
  std::string newest;
  std::tm best{};
  int64_t best_distance = 0;
  for (const std::string& name : MatchingFiles(folder, extension)) {
    std::tm then{};
    if (!ParseTimeStampString(name, &then)) continue;
    const int64_t distance = DayDistance(now, then);
    // With files of 09:00 and 17:00 on the same day the distances tie and 17:00 wins. Equal stamps
    // keep the first name in sorted order.
    const bool better =
        newest.empty() || distance < best_distance ||
        (distance == best_distance &&
         std::tie(then.tm_hour, then.tm_min, then.tm_sec) > std::tie(best.tm_hour, best.tm_min, best.tm_sec));
    if (better) {
      newest = name;
      best = then;
      best_distance = distance;
    }
  }
  return newest;
}

void CollectLogFiles(const std::string& folder, const std::string& extension, const std::tm& now,
                     std::vector<std::string>& list) {
  std::vector<std::string> names = FindRecentLogFiles(folder, extension, now);
  if (names.empty()) {
    std::string newest = FindNewestLogFile(folder, extension, now);
    if (!newest.empty()) names.push_back(std::move(newest));
  }
  // Seeded with the names already chosen, so that insert fails for a marked file among them and it
  // is not added twice.
  std::set<std::string> listed(names.begin(), names.end());
  const std::string signal_end = std::string(kErrorSignalMark) + extension;
  for (const std::string& name : MatchingFiles(folder, extension)) {
    if (EndsWith(name, signal_end) && listed.insert(name).second) names.push_back(name);
  }
  // Appends without clearing, which lets CollectReportFiles gather all extensions in one list.
  for (const std::string& name : names) list.push_back(platform::JoinPath(folder, name));
}

std::vector<std::string> CollectReportFiles(const std::tm& now) {
  std::vector<std::string> list;
  const std::string folder = LogFolder();
  for (const std::string& extension : ReportFileExtensions()) CollectLogFiles(folder, extension, now, list);
  return list;
}

size_t DeleteCollectedFiles(const std::vector<std::string>& paths) {
  size_t removed = 0;
  for (const std::string& path : paths) {
    // Checked again because the path may have changed since it was collected; one that is gone or
    // now a link is skipped without a log line.
    if (!IsRegularFile(path)) continue;
    if (std::remove(path.c_str()) == 0) {
      ++removed;
    } else {
      ErrorLogImpl::Instance().Write("could not remove sent file %s\n", path.c_str());
    }
  }
  return removed;
}

}  // namespace host
