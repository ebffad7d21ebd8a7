// Which files of the log folder "Send Log" attaches.
//
// Files of the log folder are named by the time stamp of their start
// (GetTimeStampString, "2024_01_02_03_04_05") followed by their extension. For each
// extension the recent files (TimeStampAge at most 36 hours) are collected, or the
// newest file when none is recent, and then every file whose name ends in
// "wq_error_signal" followed by the extension, whatever its age. Names that do not
// begin with a time stamp are skipped apart from that rule; a file both rules select
// is listed once. Only regular files count: symbolic links and folders are never
// collected (the files are mailed and then deleted). Names are listed in name order.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace host {

inline constexpr int kRecentLogHours = 36;
inline constexpr const char* kErrorSignalMark = "wq_error_signal";

// The extensions collected, in order: ".log", ".data.gz", ".exc.gz", ".jyg".
const std::vector<std::string>& ReportFileExtensions();

// "<data folder>/log".
std::string LogFolder();

// Names of the regular files of `folder` ending in `extension` whose time stamp is
// at most kRecentLogHours old at `now` (a name stamped later than `now` counts as
// recent). A missing folder gives none.
std::vector<std::string> FindRecentLogFiles(const std::string& folder, const std::string& extension,
                                            const std::tm& now);

// The name of the newest such file: the smallest day distance from `now`, counted as
// years x 365 + months x 30 + days between the two dates; on equal distance the later
// hour, then minute, then second. "" when no name parses.
std::string FindNewestLogFile(const std::string& folder, const std::string& extension, const std::tm& now);

// Appends the full paths of the files of one extension to `list`, as described above.
void CollectLogFiles(const std::string& folder, const std::string& extension, const std::tm& now,
                     std::vector<std::string>& list);

// The attachments of "Send Log": CollectLogFiles of each extension of
// ReportFileExtensions in the log folder, in that order.
std::vector<std::string> CollectReportFiles(const std::tm& now);

// After a successful send: removes each listed path that is a regular file. Returns
// how many were removed; files that cannot be removed stay.
size_t DeleteCollectedFiles(const std::vector<std::string>& paths);

}  // namespace host
