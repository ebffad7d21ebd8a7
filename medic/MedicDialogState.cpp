/*
 * Holds what a dialog and its worker threads share: the frame being worked on, the cancel state,
 * the advice and the file lists. BeginDeviceJob looks up the selected frame, records it and locks
 * the controls; EndDeviceJob forgets the frame and unlocks them. In between, Cancel or
 * OnDeviceRemoved raises both a flag that can be polled and an event that can be waited on.
 * Strings and lists are copied in and out under a mutex.
 */
#include "medic/MedicDialogState.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "medic/ReportLog.h"
#include "platform/Text.h"

namespace JY_ANE {

namespace {

std::string FormatDialogText(size_t buffer_size, const char* format, va_list args) {
  std::vector<char> buffer(buffer_size);
  const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the whole text would have had, so it can exceed the buffer: 5000
  // characters in a buffer of 4096 give n = 5000, and 4095 are taken. The buffer size must be
  // above 0.
  return std::string(buffer.data(), std::min(static_cast<size_t>(n), buffer_size - 1));
}

bool SamePathNoCase(const std::wstring& a, const std::wstring& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return platform::ToLowerChar(x) == platform::ToLowerChar(y);
         });
}

}  // namespace

MedicDialogState::MedicDialogState(IMedicView& view, IDeviceJobPort& port, const MedicTuning& tuning)
    : view_(view), port_(port), tuning_(tuning) {}

void MedicDialogState::Cancel() {
  // The flag goes up before the event, so a thread woken by the event already finds Cancelled
  // true.
  cancelled_.store(true);
  cancel_.Set();
  view_.Enable(kIdCancel, false);
}

bool MedicDialogState::OnDeviceRemoved(const std::wstring& path) {
  bool current;
  {
    std::lock_guard lock(job_mutex_);
    // An empty job path means that no job runs; without this test a removal with an empty path
    // would match it.
    current = !job_path_.empty() && SamePathNoCase(job_path_, path);
  }
  if (current) {
    cancelled_.store(true);
    cancel_.Set();
    stop_.Set();
  }
  return current;
}

void MedicDialogState::WriteReportLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatDialogText(4096, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  ReportLogPrintf("%s", line.c_str());
}

void MedicDialogState::ShowAdvice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string advice = FormatDialogText(1024, format, args);
  va_end(args);
  {
    std::lock_guard lock(list_mutex_);
    advice_text_ = advice;
  }
  view_.SetText(kIdNotes, advice);
  // The advice, at most 1023 bytes, fits whole into the 4095 bytes of a report line.
  WriteReportLine("\t[AdviceHint:\n%s]\n", advice.c_str());
}

std::string MedicDialogState::AdviceText() const {
  std::lock_guard lock(list_mutex_);
  return advice_text_;
}

void MedicDialogState::SetStepImage(int id, StepImage image) {
  view_.Show(id, true);
  view_.SetStepImage(id, image);
}

bool MedicDialogState::BeginDeviceJob(DeviceRecord* out) {
  const int selection = view_.ComboSelection(kIdSerialCombo);
  const std::vector<std::string> items = view_.ComboItems(kIdSerialCombo);
  // The selection and the items come from separate calls, so the index is checked against the list
  // actually received. A failure here or in the lookup returns before any state or control has
  // changed.
  if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return false;
  const std::string& serial = items[static_cast<size_t>(selection)];
  DeviceRecord record;
  if (serial.empty() || !port_.FindDeviceBySerial(serial, &record)) return false;
  // Cleared before the job path is set: from then on OnDeviceRemoved can match this frame, and a
  // later reset would wipe out its cancellation.
  cancelled_.store(false);
  cancel_.Reset();
  {
    std::lock_guard lock(job_mutex_);
    job_path_ = record.path;
    job_serial_ = record.serial;
  }
  for (int id : {kIdSendReport, kIdSerialCombo, kIdResetTouchData, kIdDiagnose, kIdCheckUsb}) {
    view_.Enable(id, false);
  }
  view_.EnableCloseCommand(false);
  if (out) *out = record;
  return true;
}

void MedicDialogState::EndDeviceJob() {
  {
    // The job is cleared before the controls come back, because a job started from them would
    // otherwise have its own path erased here.
    std::lock_guard lock(job_mutex_);
    job_path_.clear();
    job_serial_.clear();
  }
  usb_check_running_.store(false);
  view_.SetText(kIdCheckUsb, kCheckUsbText);
  if (port_.HasDevices()) {
    for (int id : {kIdResetTouchData, kIdDiagnose, kIdCheckUsb}) view_.Enable(id, true);
  }
  view_.Enable(kIdSendReport, true);
  view_.Enable(kIdSerialCombo, true);
  view_.EnableCloseCommand(true);
}

std::wstring MedicDialogState::CurrentJobPath() const {
  std::lock_guard lock(job_mutex_);
  return job_path_;
}

std::wstring MedicDialogState::CurrentJobSerial() const {
  std::lock_guard lock(job_mutex_);
  return job_serial_;
}

void MedicDialogState::AddDumpFile(const std::string& path) {
  std::lock_guard lock(list_mutex_);
  // Paths are compared exactly, case included, and the first position is kept.
  if (std::find(dump_files_.begin(), dump_files_.end(), path) == dump_files_.end()) {
    dump_files_.push_back(path);
  }
}

std::vector<std::string> MedicDialogState::DumpFiles() const {
  std::lock_guard lock(list_mutex_);
  return dump_files_;
}

void MedicDialogState::ClearDumpFiles() {
  std::lock_guard lock(list_mutex_);
  dump_files_.clear();
}

void MedicDialogState::AddSqmFile(const std::string& path) {
  std::lock_guard lock(list_mutex_);
  sqm_files_.push_back(path);
}

std::vector<std::string> MedicDialogState::SqmFiles() const {
  std::lock_guard lock(list_mutex_);
  return sqm_files_;
}

void MedicDialogState::ClearSqmFiles() {
  std::lock_guard lock(list_mutex_);
  sqm_files_.clear();
}

void MedicDialogState::SetReportArchivePath(const std::string& path) {
  std::lock_guard lock(list_mutex_);
  report_archive_path_ = path;
}

std::string MedicDialogState::ReportArchivePath() const {
  std::lock_guard lock(list_mutex_);
  return report_archive_path_;
}

}  // namespace JY_ANE
