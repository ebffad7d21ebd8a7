/*
 * Implements one engine link twice: over CConsole and the process it holds, and purely in memory
 * for tests. In both, an incoming message goes to a copy of the receiver taken under a mutex, so
 * the callback itself runs unlocked. The real link also keeps an exit code of its own, for the
 * time when there is no process object left to ask.
 */
#include "host/HelperLink.h"

#include <cstring>

#include "platform/Process.h"

namespace host {

// ---- ConsoleHelperLink ----

void ConsoleHelperLink::SetReceiver(Receiver receiver) {
  std::lock_guard lock(receiver_mutex_);
  receiver_ = std::move(receiver);
}

bool ConsoleHelperLink::Start(const std::vector<std::string>& command) {
  // A code left from an earlier run must not be reported for the new one.
  last_exit_code_.reset();
  return CConsole::Start(command);
}

void ConsoleHelperLink::OnPipeData(const uint8_t* bytes, size_t length) {
  // Calling the copy outside the lock lets a receiver call SetReceiver without deadlock; one
  // replaced during delivery may still get this message.
  Receiver receiver;
  {
    std::lock_guard lock(receiver_mutex_);
    receiver = receiver_;
  }
  if (receiver) receiver(bytes, length);
}

int ConsoleHelperLink::ProcessId() const {
  platform::Process* process = HelperProcess();
  return process != nullptr ? process->Id() : -1;
}

bool ConsoleHelperLink::IsProcessAlive() {
  platform::Process* process = HelperProcess();
  return process != nullptr && process->IsRunning();
}

bool ConsoleHelperLink::WaitProcessEnd(uint32_t timeout_ms) {
  platform::Process* process = HelperProcess();
  if (process == nullptr) return true;
  if (!process->Wait(timeout_ms)) return false;
  // Only a successful wait stores the code, which ExitCode falls back on once HelperProcess
  // returns null.
  last_exit_code_ = process->ExitCode();
  return true;
}

std::optional<int> ConsoleHelperLink::ExitCode() {
  platform::Process* process = HelperProcess();
  if (process != nullptr) return process->ExitCode();
  return last_exit_code_;
}

// ---- FakeHelperLink ----

void FakeHelperLink::SetReceiver(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
}

bool FakeHelperLink::Start(const std::vector<std::string>& command) {
  std::lock_guard lock(mutex_);
  // Recorded before the result is decided, so Starts also lists the attempts that fail.
  starts_.push_back(command);
  if (!start_ok_) return false;
  running_ = true;
  process_ = true;
  alive_ = true;
  pid_ = next_pid_++;
  return true;
}

void FakeHelperLink::Send(const void* bytes, size_t length) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  const auto* b = static_cast<const uint8_t*>(bytes);
  sent_.emplace_back(b, b + length);
}

void FakeHelperLink::Stop() {
  std::lock_guard lock(mutex_);
  running_ = false;
  process_ = false;
  alive_ = false;
  pid_ = -1;
  ++stops_;
}

int FakeHelperLink::ProcessId() const {
  std::lock_guard lock(mutex_);
  return process_ ? pid_ : -1;
}

bool FakeHelperLink::IsProcessAlive() {
  std::lock_guard lock(mutex_);
  return process_ && alive_;
}

bool FakeHelperLink::WaitProcessEnd(uint32_t) {
  std::lock_guard lock(mutex_);
  // The time-out is ignored: the answer comes at once, and is true before any start.
  return !alive_;
}

std::optional<int> FakeHelperLink::ExitCode() {
  std::lock_guard lock(mutex_);
  if (alive_) return std::nullopt;
  return 0;
}

void FakeHelperLink::SetStartResult(bool ok) {
  std::lock_guard lock(mutex_);
  start_ok_ = ok;
}

void FakeHelperLink::EndProcess() {
  std::lock_guard lock(mutex_);
  // Only the alive flag drops; until Stop, ProcessId still gives the id and Send still records.
  alive_ = false;
}

void FakeHelperLink::Deliver(const Bytes& message) {
  Receiver receiver;
  {
    std::lock_guard lock(mutex_);
    receiver = receiver_;
  }
  if (receiver) receiver(message.data(), message.size());
}

std::vector<FakeHelperLink::Bytes> FakeHelperLink::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::string> FakeHelperLink::SentNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  // The length is bounded by the message size, so a message without a zero byte becomes a name as
  // a whole.
  for (const Bytes& b : sent_) names.emplace_back(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
  return names;
}

std::vector<FakeHelperLink::Bytes> FakeHelperLink::SentNamed(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> out;
  for (const Bytes& b : sent_) {
    // The size test keeps the read of the byte after the name in range; that byte must be zero, so
    // "AB" does not match a message named "ABC".
    if (b.size() > name.size() && std::memcmp(b.data(), name.data(), name.size()) == 0 &&
        b[name.size()] == 0) {
      out.push_back(b);
    }
  }
  return out;
}

void FakeHelperLink::ClearSent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<std::vector<std::string>> FakeHelperLink::Starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int FakeHelperLink::StopCount() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

}  // namespace host
