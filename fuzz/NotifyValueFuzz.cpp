// NotifyValue/NotifyMessage readers on a pipe message body, with the round trip of
// what they accept through ToStatusReport.
#include "foundation/NotifyValue.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  NotifyValue value;
  size_t used = NotifyValue::ReadFromBuffer(data, size, &value);
  FUZZ_CHECK(used <= size);
  NotifyMessage message;
  if (NotifyMessage::ReadFromBuffer(data, size, &message)) {
    std::vector<uint8_t> report = message.ToStatusReport();
    NotifyMessage back;
    FUZZ_CHECK(NotifyMessage::ReadStatusReport(report.data(), report.size(), &back));
    FUZZ_CHECK(CompareNotifyMessages(message, back) == 0);
  }
  NotifyMessage status;
  (void)NotifyMessage::ReadStatusReport(data, size, &status);
  return 0;
}
