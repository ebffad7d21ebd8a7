// The tray program's event record: the short support record of KavrelHelper starts
// and stops, versions, devices, calibrations, option changes, statuses and power
// problems, kept whether logging is on or not.
//
// Each record goes to the common report ("<data folder>/Report/common.sqm", see
// foundation/DeviceReport.h) as "<time stamp>: <text>", the time stamp being
// GetTimeStampString. The text carries its own line end and is written as given:
// no carriage return is added, and a text without "\n" runs on into the next record.
// The report is shared with the device layer and with KavrelHelper, and is rotated
// to "common.sqm.1" when it reaches 12 MiB (foundation::kReportFileLimit).
// foundation::ParseEventRecords reads the file back.
#pragma once

#include <string>

namespace host {

// Appends one record stamped with the current local time. False when it was lost
// (the Report folder cannot be made or the file written); nothing is thrown and
// callers may ignore the result.
bool AppendEventRecord(const std::string& text);

// The same with the given time stamp text.
bool AppendEventRecordAt(const std::string& time_stamp, const std::string& text);

}  // namespace host
