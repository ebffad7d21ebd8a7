/*
 * Stamps a text with the time and appends it to the shared "common" report, passing the append's
 * result back unchanged.
 */
#include "host/EventRecord.h"

#include "foundation/DeviceReport.h"
#include "foundation/ErrorLogImpl.h"

namespace host {

bool AppendEventRecord(const std::string& text) { return AppendEventRecordAt(GetTimeStampString(), text); }

bool AppendEventRecordAt(const std::string& time_stamp, const std::string& text) {
  return foundation::AppendReportLine("common", time_stamp + ": " + text);
}

}  // namespace host
