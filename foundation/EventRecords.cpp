#include "foundation/EventRecords.h"

#include "foundation/ErrorLogImpl.h"

namespace foundation {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t EventRecordPrefixLength(std::string_view line) {
  // The year as "%d" (one to four digits for the years a stamp can hold), then
  // month, day, hour, minute and second as "_%02d", then ": ".
  size_t at = 0;
  while (at < line.size() && at < 4 && IsDigit(line[at])) ++at;
  if (at == 0) return 0;
  for (int field = 0; field < 5; ++field) {
    if (line.size() < at + 3 || line[at] != '_' || !IsDigit(line[at + 1]) || !IsDigit(line[at + 2]))
      return 0;
    at += 3;
  }
  if (line.size() < at + 2 || line[at] != ':' || line[at + 1] != ' ') return 0;
  // The fields must be in range (month 1-12, hour 0-23, ...).
  if (!ParseTimeStampString(std::string(line.substr(0, at)), nullptr)) return 0;
  return at + 2;
}

std::vector<EventRecord> ParseEventRecords(std::string_view content) {
  std::vector<EventRecord> records;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    const size_t next = end == std::string_view::npos ? content.size() : end + 1;
    const std::string_view line = content.substr(start, next - start);
    const size_t prefix = EventRecordPrefixLength(line);
    if (prefix > 0) {
      EventRecord record;
      record.time_stamp = std::string(line.substr(0, prefix - 2));
      ParseTimeStampString(record.time_stamp, &record.time);
      record.text = std::string(line.substr(prefix));
      records.push_back(std::move(record));
    } else {
      if (records.empty()) records.emplace_back();
      records.back().text.append(line);
    }
    start = next;
  }
  return records;
}

}  // namespace foundation
