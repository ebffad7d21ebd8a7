/*
 * Stores accepted reports in memory in the order written, so a caller can read back a copy under
 * the same mutex that guards writes.
 */
#include "platform/DigitizerSink.h"
#include "platform/Win32Error.h"

namespace platform {

uint32_t RecordingDigitizerSink::WriteReport(const DigitizerReport& report) {
  std::lock_guard lock(mutex_);
  // A closed sink refuses before the set error is looked at, and Clear does not reopen it.
  if (closed_) return kErrorInvalidHandle;
  if (write_error_ != 0) return write_error_;
  reports_.push_back(report);
  return 0;
}

void RecordingDigitizerSink::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::vector<DigitizerReport> RecordingDigitizerSink::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void RecordingDigitizerSink::Clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

bool RecordingDigitizerSink::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void RecordingDigitizerSink::SetWriteError(uint32_t error) {
  std::lock_guard lock(mutex_);
  write_error_ = error;
}

}  // namespace platform
