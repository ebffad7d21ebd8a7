// The report package: the run's evidence (raw-data archives, the report, the
// frame's .sqm files, the signal-fault log) packed into one ZIP archive without a
// password, named after the first raw-data archive, with its first four bytes masked
// as the raw-data archives are (device/protocol/RawDataObfuscation.h).
//
// Only regular files of at most kMaxPackedFileBytes are packed: a missing or
// unreadable file, a link, a FIFO or a folder is left out (the package is mailed).
// A second file with an entry name already packed is left out too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace JY_ANE {

inline constexpr uint64_t kMaxPackedFileBytes = 256ull << 20;

// The package's file name: the file name of the first path whose extension is exactly
// "jyg" (separator '/'), without that extension, followed by ".jyrd";
// "ReportData.jyrd" when no path has it.
std::string ReportPackageName(const std::vector<std::string>& paths);

// Packs the files in list order (entry names are the file names) into
// Report/<ReportPackageName> under the data folder, closes the archive and masks its
// head. Returns the package's path (also when the archive could not be made: then no
// file exists there).
std::string PackReportData(const std::vector<std::string>& paths);

// The same into the archive at `package` (its folder must exist).
std::string PackReportDataTo(const std::string& package, const std::vector<std::string>& paths);
// The writer's status after the last entry PackReportData tried: 0x10000 when the
// archive could not be created, otherwise the writer's result for that entry.
uint32_t LastReportZipStatus();

// Masks (or, applied again, unmasks) the first four bytes of a file in place (fewer
// when it is shorter). False when the file cannot be opened for update.
bool MaskReportFileHead(const std::string& path);

}  // namespace JY_ANE
