/*
 * Runs the link to a helper process over two pipes, one for each direction. Start opens the pipes,
 * launches the process and then the reader thread; Send hands messages to the writer; Stop undoes
 * all of it in an order that lets blocked threads finish. The mutex guards only the two pipe
 * members, while the threads work on shared pointers of their own. The stopped flag makes Send a
 * no-op and ends the reader's loop.
 */
#include "foundation/CConsole.h"

#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "platform/Alert.h"

// The writer is started once and serves every link opened later; Stop only empties it.
CConsole::CConsole(bool client_mode)
    : client_mode_(client_mode), writer_(std::make_unique<JY_KV_Service::PipeMessageWriter>()) {
  writer_->Start();
}

CConsole::~CConsole() {
  // The link goes first, so the queue is dropped and the pipes are closed before the writer is
  // destroyed.
  Stop();
  writer_.reset();
}

void CConsole::OnPipeData(const uint8_t*, size_t) {}

bool CConsole::Start(const std::vector<std::string>& command) {
  if (process_) {
    // The question is asked only while the old process runs; one that has ended is cleaned up by
    // Stop without asking.
    if (process_->IsRunning() &&
        platform::ShowAlert("", "Restart Server?", platform::AlertButtons::kYesNo,
                            platform::AlertIcon::kQuestion) != platform::AlertResult::kYes) {
      return true;
    }
    Stop();
  }
  if (command.empty() || command[0].empty()) return false;
  {
    std::lock_guard lock(mutex_);
    if (inbound_ || outbound_) return false;
  }

  std::string error;
  auto inbound = platform::CreatePipeServer(HelperPipeName(true, client_mode_),
                                            platform::PipeDirection::kInbound, &error);
  auto outbound = inbound ? platform::CreatePipeServer(HelperPipeName(false, client_mode_),
                                                       platform::PipeDirection::kOutbound, &error)
                          : nullptr;
  if (!inbound || !outbound) {
    if (inbound) inbound->Close();
    return false;
  }
  // The pipes exist before the process starts, so it finds them when it tries to connect.
  auto process = platform::Process::Start(command, &error);
  if (!process) {
    inbound->Close();
    outbound->Close();
    return false;
  }
  process_ = std::move(process);
  {
    std::lock_guard lock(mutex_);
    inbound_ = inbound;
    outbound_ = outbound;
  }
  // Must be cleared before the reader starts, since its loop ends as soon as the flag is set.
  stopped_ = false;
  if (reader_) reader_->Join();  // a reader that gave up earlier has ended
  reader_ = std::make_unique<platform::Thread>();
  // The lambda holds its own shared pointers, so the pipe objects stay alive for the reader even
  // after Stop clears the members.
  if (!reader_->Start([this, inbound, outbound] { ReaderLoop(inbound, outbound); }, "pipe-reader")) {
    reader_.reset();
    ClosePipes(inbound, outbound);
    return false;
  }
  return true;
}

void CConsole::Send(const void* bytes, size_t length) {
  if (stopped_.load()) return;
  // Exactly 4096 bytes still pass; 4097 are refused.
  if (length > kPipeDataSize) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("pipe message of %zu bytes not sent, longer than %zu\n", length,
                                   kPipeDataSize);
    return;
  }
  PipeMessage message;
  {
    std::lock_guard lock(mutex_);
    // The message carries the pipe in force when it was queued, so it is not redirected to the
    // pipe of a later link.
    message.pipe = outbound_;
  }
  if (length > 0) std::memcpy(message.data.data(), bytes, length);
  message.length = static_cast<int32_t>(length);
  writer_->Push(message);
}

// May be called again or with nothing started: there is then no process to end and the result is
// 1.
int CConsole::Stop() {
  stopped_ = true;
  std::shared_ptr<platform::PipeServer> inbound, outbound;
  {
    std::lock_guard lock(mutex_);
    inbound = inbound_;
    outbound = outbound_;
  }
  // Nothing queued is written any more; pending waits of the reader (for the engine
  // to connect, or for its next message) end at once.
  writer_->SetDiscarding(true);
  if (inbound) inbound->Cancel();
  if (outbound) outbound->Cancel();

  int result = 1;
  if (process_) {
    result = process_->Terminate() ? 1 : 0;
    process_.reset();
  }
  if (inbound) inbound->Close();
  {
    std::lock_guard lock(mutex_);
    // A message the reader has just taken off the pipe is dropped once it sees that this member no
    // longer matches.
    inbound_.reset();
  }
  if (reader_) {
    // Joined without holding the mutex, because the reader locks it too and the two would wait for
    // each other.
    reader_->Join();
    reader_.reset();
  }
  writer_->DropQueued();
  // Writing is allowed again only after the queue is empty, so the next link starts with no old
  // messages.
  writer_->SetDiscarding(false);
  if (outbound) outbound->Close();
  {
    std::lock_guard lock(mutex_);
    outbound_.reset();
  }
  return result;
}

void CConsole::ClosePipes(const std::shared_ptr<platform::PipeServer>& inbound,
                          const std::shared_ptr<platform::PipeServer>& outbound) {
  std::lock_guard lock(mutex_);
  // Only a member that still names the given pipe is cleared, so a newer link is not lost; the
  // given pipes are closed either way.
  if (inbound_ == inbound) inbound_.reset();
  if (outbound_ == outbound) outbound_.reset();
  inbound->Close();
  outbound->Close();
}

platform::PipeResult CConsole::ConnectPeer(platform::PipeServer& pipe) {
  for (;;) {
    const platform::PipeResult r = pipe.Connect(platform::kInfinite);
    // Only a refused peer leads to another wait; success, cancellation and other failures go back
    // to the caller.
    if (r.status != platform::PipeStatus::kRefused) return r;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("pipe %s refused a connection from user %ld\n",
                                   pipe.Path().c_str(), pipe.LastRefusedUid());
  }
}

void CConsole::ReaderLoop(std::shared_ptr<platform::PipeServer> inbound,
                          std::shared_ptr<platform::PipeServer> outbound) {
  std::vector<uint8_t> buffer(kPipeDataSize, 0);
  // The outbound pipe is waited for first; if that fails, the whole link is given up.
  if (!ConnectPeer(*outbound).ok()) {
    ClosePipes(inbound, outbound);
    return;
  }
  // The writer never waits on the outbound pipe (see PipeMessageWriter).
  (void)ConnectPeer(*inbound);  // a failure shows in the first read

  while (!stopped_.load()) {
    platform::PipeResult r = inbound->Read(buffer.data(), buffer.size(), platform::kInfinite);
    if (r.status == platform::PipeStatus::kMoreData) {
      // Longer than any message the engine may send: take the rest off the pipe,
      // report it and go on with the next message.
      size_t total = r.bytes;
      do {
        // A timeout of 0 fetches what is left without waiting. A message of 10000 bytes arrives as
        // 4096, 4096 and 1808, and only the total is kept.
        r = inbound->Read(buffer.data(), buffer.size(), 0);
        total += r.bytes;
      } while (r.status == platform::PipeStatus::kMoreData);
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("pipe message of %zu bytes dropped, longer than %zu\n", total,
                                     kPipeDataSize);
      if (!r.ok()) break;
      continue;
    }
    if (!r.ok()) break;
    {
      std::lock_guard lock(mutex_);
      if (inbound_ != inbound) break;  // the link was stopped meanwhile
    }
    // The bytes lie in a buffer that the next read overwrites, so OnPipeData must copy what it
    // wants to keep.
    if (r.bytes > 0) OnPipeData(buffer.data(), r.bytes);
  }
}
