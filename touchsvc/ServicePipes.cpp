/*
 * Carries service messages in and replies out, once over real platform pipes and once over
 * in-memory queues with the same results. The service end must be created before a read can yield
 * anything, and the reply end must be opened before a write succeeds. Failures come back as errno
 * values or read kinds, so the caller decides whether to retry, reopen or log. The real pipes keep
 * no lock of their own, while the in-memory ones guard their queues with a mutex so that a test
 * thread can feed them.
 */
#include "touchsvc/ServicePipes.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/ServicePipeLink.h"
#include "platform/Clock.h"
#include "touchsvc/ServiceLog.h"

// Holders with a uid of 0 or below do not qualify, so another root process keeps the name.
bool RootTakesNameFromUsers(const platform::PipeNameHolder& holder) { return ::geteuid() == 0 && holder.uid > 0; }

bool SystemServicePipes::CreateServicePipe(std::string* error) {
  // Goes in with the rule and comes back with the former holder, which is logged only when the
  // server was really made.
  platform::PipeNameTakeOver take_over;
  take_over.allow = take_over_;
  server_ = platform::CreatePipeServer(kServicePipeName, platform::PipeDirection::kInbound, error, scope_,
                                       platform::PipeGroupAccess::kRootServerOnly, &take_over);
  if (server_ && take_over.taken) {
    ServiceWarning("pipe %s was held by process %ld of user %ld: taken back (clients reach the service again)",
                   server_->Path().c_str(), take_over.taken_from.pid, take_over.taken_from.uid);
  }
  return server_ != nullptr;
}

void SystemServicePipes::DisconnectServicePipe() {
  if (server_) server_->Disconnect();
}

void SystemServicePipes::CloseServicePipe() {
  if (!server_) return;
  server_->Disconnect();
  server_->Close();
  server_.reset();
}

ServicePipeRead SystemServicePipes::ReadServiceMessage(size_t capacity) {
  if (!server_) return {};
  // The gate judges a peer by its process id, user id and the current time; its state lives in
  // this object, so it outlasts a pipe that is closed and made again.
  return ReadServerPipeMessage(*server_, capacity, [this](long pid, long uid) {
    return flood_gate_.Admit(pid, uid, platform::NowMs());
  });
}

int SystemServicePipes::OpenReplyPipe() {
  std::string error;
  // Cleared so that an old errno is not taken for this failure. If the open fails and leaves it 0,
  // ENOENT is returned, since 0 must mean open.
  errno = 0;
  reply_ = platform::OpenPipe(kServiceReplyPipeName, platform::PipeDirection::kInbound, &error, scope_);
  if (reply_) return 0;
  return errno != 0 ? errno : ENOENT;
}

int SystemServicePipes::WriteReplyPipe(const std::vector<uint8_t>& bytes) {
  if (!reply_) return EBADF;
  // Not waiting keeps a client that does not read from stalling the worker. A full pipe without a
  // system error becomes EAGAIN, any other such failure EPIPE.
  const platform::PipeResult result = reply_->Write(bytes.data(), bytes.size(), /*wait=*/false);
  if (result.ok()) return 0;
  if (result.error != 0) return result.error;
  return result.status == platform::PipeStatus::kNoData ? EAGAIN : EPIPE;
}

void SystemServicePipes::CloseReplyPipe() {
  if (reply_) reply_->Close();
  reply_.reset();
}

void MemoryServicePipes::Send(std::vector<uint8_t> bytes, long pid, long uid) {
  std::lock_guard lock(mutex_);
  incoming_.push_back(Incoming{std::move(bytes), pid, uid, false});
}

void MemoryServicePipes::SendText(const std::string& text, long pid, long uid) {
  Send(std::vector<uint8_t>(text.begin(), text.end()), pid, uid);
}

// The break is queued behind messages already sent, so a reader gets those first.
void MemoryServicePipes::Break() {
  std::lock_guard lock(mutex_);
  incoming_.push_back(Incoming{{}, -1, -1, true});
}

void MemoryServicePipes::SetReplyListener(bool present) {
  std::lock_guard lock(mutex_);
  reply_listener_ = present;
  // Losing the listener also closes the open end; a listener that returns needs a new
  // OpenReplyPipe.
  if (!present) reply_open_ = false;
}

void MemoryServicePipes::SetReplyFull(bool full) {
  std::lock_guard lock(mutex_);
  reply_full_ = full;
}

std::vector<std::vector<uint8_t>> MemoryServicePipes::TakeReplies() {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<uint8_t>> out;
  out.swap(replies_);
  return out;
}

bool MemoryServicePipes::CreateServicePipe(std::string* error) {
  std::lock_guard lock(mutex_);
  ++creations_;
  if (fail_create_) {
    if (error) *error = "refused by the test";
    return false;
  }
  valid_ = true;
  return true;
}

ServicePipeRead MemoryServicePipes::ReadServiceMessage(size_t capacity) {
  ServicePipeRead out;
  std::lock_guard lock(mutex_);
  if (!valid_ || incoming_.empty()) return out;
  Incoming next = std::move(incoming_.front());
  incoming_.pop_front();
  out.peer_pid = next.pid;
  out.peer_uid = next.uid;
  // The entry has already left the queue, whatever its kind. One byte of the capacity is kept
  // back: with capacity 8, a message of 7 bytes is delivered, and one of 8 is reported overlong
  // with total 8 and no bytes.
  if (next.broken) {
    out.kind = ServicePipeRead::Kind::kBroken;
  } else if (next.bytes.size() + 1 > capacity) {
    out.kind = ServicePipeRead::Kind::kOverlong;
    out.total = next.bytes.size();
  } else {
    out.kind = ServicePipeRead::Kind::kMessage;
    out.bytes = std::move(next.bytes);
  }
  return out;
}

int MemoryServicePipes::OpenReplyPipe() {
  std::lock_guard lock(mutex_);
  if (!reply_listener_) return ENOENT;
  reply_open_ = true;
  return 0;
}

int MemoryServicePipes::WriteReplyPipe(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // A missing listener is reported ahead of a full pipe, so EAGAIN means that a client is there.
  if (!reply_open_ || !reply_listener_) return EPIPE;
  if (reply_full_) return EAGAIN;
  replies_.push_back(bytes);
  return 0;
}
