/*
 * Plays a device from a script: one side queues packets, errors and failures, the other opens,
 * reads and writes against them. The script's single mutex guards all of this state, including a
 * channel's open flag. One condition variable carries the wake-ups both ways: pushes, cancels,
 * closes and unplugging release a blocked Read, while starting reads and recorded writes release
 * the WaitFor calls. Reads need an open channel and take items in the order they were queued.
 */
#include "platform/BulkChannelScripted.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

void BulkScript::FailNextOpens(int count, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_opens_ = count;
  fail_open_error_ = error;
}

void BulkScript::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = present;
}

void BulkScript::PushPacket(std::vector<uint8_t> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back({std::move(packet), 0});
  changed_.notify_all();
}

void BulkScript::PushError(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back({{}, error});
  changed_.notify_all();
}

void BulkScript::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
  present_ = false;
  changed_.notify_all();
}

// Sets no wake-up: a read that is already waiting took its own copy of the flag, so only the next
// one to start is affected.
void BulkScript::HangNextRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  hang_next_ = true;
}

void BulkScript::SetSerial(const std::wstring& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  serial_ = serial;
}

void BulkScript::FailWrites(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_error_ = error;
}

std::vector<std::vector<uint8_t>> BulkScript::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::vector<std::wstring> BulkScript::OpenedPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

int BulkScript::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_count_;
}

int BulkScript::ResetPipeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reset_count_;
}

int BulkScript::CancelCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_count_;
}

int BulkScript::ReadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_count_;
}

int BulkScript::WaitingReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

// The count is a total over the script's life, not from this call: after 3 reads, waiting for one
// more needs 4. False means the time ran out.
bool BulkScript::WaitForReads(int count, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return read_count_ >= count; });
}

bool BulkScript::WaitForWrites(size_t count, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return writes_.size() >= count; });
}

bool BulkScript::QueueEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.empty();
}

ScriptedBulkChannel::ScriptedBulkChannel(std::shared_ptr<BulkScript> script)
    : script_(std::move(script)) {}

ScriptedBulkChannel::~ScriptedBulkChannel() { Close(); }

int ScriptedBulkChannel::Open(const std::wstring& path) {
  // Must come before the lock below, because Close takes the same non-recursive mutex. It also
  // aborts a read still blocked on the earlier opening.
  Close();
  std::lock_guard<std::mutex> lock(script_->mutex_);
  // Recorded before the outcome is known, so failed attempts show up in the paths and the count
  // too.
  script_->opened_.push_back(path);
  ++script_->open_count_;
  if (script_->fail_opens_ > 0) {
    --script_->fail_opens_;
    return script_->fail_open_error_;
  }
  if (!script_->present_) return kBulkErrorFileNotFound;
  // After Unplug, this is reached only once SetPresent(true) has been called, since Unplug clears
  // both flags' good state.
  script_->unplugged_ = false;
  open_ = true;
  return kBulkErrorNone;
}

void ScriptedBulkChannel::Close() {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  // Closing twice must not raise the generation again, or it would abort reads of another channel
  // on the same script.
  if (!open_) return;
  open_ = false;
  ++script_->close_generation_;
  script_->changed_.notify_all();
}

bool ScriptedBulkChannel::IsOpen() const {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  return open_;
}

int ScriptedBulkChannel::Read(std::span<uint8_t> buffer, size_t* transferred) {
  if (transferred) *transferred = 0;
  BulkScript& s = *script_;
  std::unique_lock<std::mutex> lock(s.mutex_);
  if (!open_) return kBulkErrorInvalidHandle;
  ++s.read_count_;
  // Counters rather than flags: a cancel made before this read does not touch it. If the value is
  // 4 here, a CancelAll makes it 5 and the wait ends.
  const uint64_t cancel = s.cancel_generation_;
  const uint64_t close = s.close_generation_;
  const bool hang = s.hang_next_;
  // One read uses the hang up, however that read ends.
  s.hang_next_ = false;
  ++s.waiting_;
  // Wakes WaitForReads, which sleeps on the same condition variable.
  s.changed_.notify_all();
  s.changed_.wait(lock, [&] {
    return s.cancel_generation_ != cancel || s.close_generation_ != close || s.unplugged_ ||
           (!hang && !s.items_.empty());
  });
  --s.waiting_;
  // Tested first, so unplugging wins over a cancel and over packets still queued.
  if (s.unplugged_) return kBulkErrorDeviceNotConnected;
  // Returning before the queue is touched leaves a waiting packet for the next read.
  if (s.cancel_generation_ != cancel || s.close_generation_ != close) {
    return kBulkErrorOperationAborted;
  }
  // The queue cannot be empty here: no other reason to wake is left, and the lock has been held
  // since the condition was checked.
  BulkScript::Item item = std::move(s.items_.front());
  s.items_.pop_front();
  if (item.error != 0) return item.error;
  // The item is already off the queue, so what does not fit is lost: a 512-byte packet read into
  // 64 bytes gives 64 and drops 448.
  const size_t n = std::min(buffer.size(), item.packet.size());
  if (n) std::memcpy(buffer.data(), item.packet.data(), n);
  if (transferred) *transferred = n;
  return kBulkErrorNone;
}

int ScriptedBulkChannel::Write(std::span<const uint8_t> data, size_t* written) {
  if (written) *written = 0;
  std::lock_guard<std::mutex> lock(script_->mutex_);
  if (!open_) return kBulkErrorInvalidHandle;
  if (script_->unplugged_) return kBulkErrorDeviceNotConnected;
  // A failed write is not recorded and does not count for WaitForWrites.
  if (script_->write_error_ != 0) return script_->write_error_;
  script_->writes_.emplace_back(data.begin(), data.end());
  script_->changed_.notify_all();
  if (written) *written = data.size();
  return kBulkErrorNone;
}

int ScriptedBulkChannel::ResetPipe() {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  if (!open_) return kBulkErrorInvalidHandle;
  if (script_->unplugged_) return kBulkErrorDeviceNotConnected;
  ++script_->reset_count_;
  return kBulkErrorNone;
}

int ScriptedBulkChannel::GetSerial(std::wstring* serial) {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  if (!open_) return kBulkErrorInvalidHandle;
  if (script_->unplugged_) return kBulkErrorDeviceNotConnected;
  if (serial) *serial = script_->serial_;
  return kBulkErrorNone;
}

int ScriptedBulkChannel::GetDriverVariant(uint32_t* variant) {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  if (!open_) return kBulkErrorInvalidHandle;
  if (variant) *variant = 0;
  return kBulkErrorNone;
}

void ScriptedBulkChannel::CancelAll() {
  std::lock_guard<std::mutex> lock(script_->mutex_);
  ++script_->cancel_count_;
  ++script_->cancel_generation_;
  script_->changed_.notify_all();
}

}  // namespace platform
