// The text report files service staff read: Report/<name>.sqm under the data folder.
//
// "common" is the shared report (the device layer and the tray program both append to
// it); a frame's own report is named by its serial, which the caller must have passed
// through the safe file-name function first. Lines are appended while the file is
// below kReportFileLimit bytes; at or above it the full file is renamed to
// "<name>.sqm.1" (replacing an older one) and a new file is started, so nothing held
// is lost and the size stays bounded. Files are opened and closed per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace foundation {

inline constexpr uint64_t kReportFileLimit = 0xC00000;

struct ReportFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using ReportFile = std::unique_ptr<std::FILE, ReportFileCloser>;

// Path of the report `name` ("<data folder>/Report/<name>.sqm"); "" when `name` is not
// a plain file-name piece (empty, holds '/', a NUL or starts with '.').
std::string ReportFilePath(const std::string& name);

// Opens the report `name` for appending, creating Report when missing and rotating a
// full file as above. Null when the name is refused or the file cannot be opened; the
// caller writes, flushes and closes (by dropping the handle).
ReportFile OpenDeviceReport(const std::string& name);

// Appends `line` as given (the caller formats the time stamp and the line end; no
// carriage return is added). Safe from any thread and beside other processes that
// append to the same report: a process-wide mutex and an flock of the file hold
// the size test, the rotation and the append together, so each line lands exactly
// once and a full file is rotated once. False when the line was lost (file could
// not be opened or written); nothing throws.
bool AppendReportLine(const std::string& name, const std::string& line);

}  // namespace foundation
