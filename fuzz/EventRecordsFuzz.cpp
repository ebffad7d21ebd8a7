// The event record file (Report/common.sqm) as the collecting programs read it:
// any bytes through ParseEventRecords. The records, joined again, give the input
// back; only the first may lack a time stamp; every time stamp reads as one; and no
// record's text holds a line that would itself start a record.
#include <string>
#include <string_view>

#include "foundation/ErrorLogImpl.h"
#include "foundation/EventRecords.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto records = foundation::ParseEventRecords(content);
  std::string joined;
  for (size_t i = 0; i < records.size(); ++i) {
    const foundation::EventRecord& r = records[i];
    if (r.time_stamp.empty()) {
      FUZZ_CHECK(i == 0);
      FUZZ_CHECK(foundation::EventRecordPrefixLength(r.text) == 0);
      joined += r.text;
    } else {
      const std::string head = r.time_stamp + ": ";
      FUZZ_CHECK(foundation::EventRecordPrefixLength(head) == head.size());
      FUZZ_CHECK(ParseTimeStampString(r.time_stamp, nullptr));
      joined += head + r.text;
    }
    for (size_t at = r.text.find('\n'); at != std::string::npos; at = r.text.find('\n', at + 1))
      FUZZ_CHECK(foundation::EventRecordPrefixLength(std::string_view(r.text).substr(at + 1)) == 0);
  }
  FUZZ_CHECK(joined == content);
  return 0;
}
