// Reading the event record file ("Report/common.sqm", written through
// AppendReportLine): the support record of the tray program and the device layer.
//
// Each record is written as "<time stamp>: <text>", the time stamp in the form of
// GetTimeStampString ("2024_01_02_03_04_05") and the text carrying its own line
// ends. A record therefore starts with a line that begins with a time stamp and ": ";
// the lines after it that do not begin so (a text with "\r\n" inside) continue it. A
// text written without a line end runs on into the next record's line and becomes
// part of it. Lines before the first stamped line (the tail of a record whose start
// went into the rotated file) form a record with an empty time stamp.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

struct EventRecord {
  std::string time_stamp;  // as written, e.g. "2024_01_02_03_04_05"; "" for leading lines
  std::tm time{};          // the time stamp read by ParseTimeStampString; zero when none
  std::string text;        // the text after "<time stamp>: ", line ends included
};

// The records of `content` in file order. Never fails: any bytes give records whose
// time stamps, ": " and texts, joined in order, are `content` again.
std::vector<EventRecord> ParseEventRecords(std::string_view content);

// The length of the time stamp and ": " that `line` starts with; 0 when it does not
// start a record.
size_t EventRecordPrefixLength(std::string_view line);

}  // namespace foundation
