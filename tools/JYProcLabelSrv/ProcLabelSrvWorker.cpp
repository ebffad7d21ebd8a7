#include "tools/JYProcLabelSrv/ProcLabelSrvWorker.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace proclabel {
namespace {

// The request buffer: one byte more than a request may hold, so a longer one shows.
constexpr size_t kRequestBuffer = kMaxRequestBytes + 1;
// Between attempts to make the pipes again.
constexpr uint32_t kRetryMs = 1000;

void LogError(const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s\n", line.c_str());
}

}  // namespace

ProcLabelSrvWorker::ProcLabelSrvWorker(ProcessNameReader read_name) : read_name_(std::move(read_name)) {}

ProcLabelSrvWorker::~ProcLabelSrvWorker() {
  RequestStop();
  Join();
}

bool ProcLabelSrvWorker::Start() {
  if (thread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  finished_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    finished_ = true;
    return false;
  }
  return true;
}

void ProcLabelSrvWorker::RequestStop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  if (requests_) requests_->Cancel();
  if (replies_) replies_->Cancel();
}

void ProcLabelSrvWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

bool ProcLabelSrvWorker::EnsurePipes(std::string* error) {
  std::lock_guard lock(mutex_);
  if (stop_) return false;
  if (requests_ && replies_) return true;
  const auto make = [error](const char* name, platform::PipeDirection direction) {
    return platform::CreatePipeServer(name, direction, error, platform::PipeScope::kSystem,
                                      platform::PipeGroupAccess::kAdmitGroup);
  };
  if (!requests_) requests_ = make(kRequestPipeName, platform::PipeDirection::kInbound);
  if (!replies_) replies_ = make(kReplyPipeName, platform::PipeDirection::kOutbound);
  return requests_ && replies_;
}

void ProcLabelSrvWorker::DropPipes() {
  std::lock_guard lock(mutex_);
  if (requests_) requests_->Close();
  if (replies_) replies_->Close();
  requests_.reset();
  replies_.reset();
}

void ProcLabelSrvWorker::Run() {
  bool logged_failure = false;
  for (;;) {
    std::string error;
    if (!EnsurePipes(&error)) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      if (!logged_failure) LogError("application-name pipes cannot be made: " + error);
      logged_failure = true;
      // Wait for the next attempt; a stop ends the wait through the flag checked above.
      for (uint32_t waited = 0; waited < kRetryMs; waited += 50) {
        {
          std::lock_guard lock(mutex_);
          if (stop_) break;
        }
        platform::SleepMs(50);
      }
      continue;
    }
    logged_failure = false;
    const platform::PipeResult connected = requests_->Connect(platform::kInfinite);
    if (connected.status == platform::PipeStatus::kCancelled) break;
    if (connected.status == platform::PipeStatus::kRefused) {
      LogError("application-name request from user " + std::to_string(requests_->LastRefusedUid()) + " refused");
      continue;
    }
    if (!connected.ok()) {
      LogError(std::string("application-name request pipe: ") + platform::ToString(connected.status));
      DropPipes();
      continue;
    }
    ServeClient(requests_->PeerPid());
    requests_->Disconnect();
    replies_->Disconnect();
  }
  DropPipes();
  finished_ = true;
}

bool ProcLabelSrvWorker::ConnectReplyEnd(long client_pid) {
  if (replies_->IsConnected() && replies_->PeerPid() == client_pid && client_pid > 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyPeerWaitMs);
  for (;;) {
    if (replies_->IsConnected()) {
      if (replies_->PeerPid() == client_pid && client_pid > 0) return true;
      replies_->Disconnect();  // another process's reply end
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const platform::PipeResult r = replies_->Connect(static_cast<uint32_t>(left.count()));
    if (r.status == platform::PipeStatus::kCancelled) return false;
    if (!r.ok() && r.status != platform::PipeStatus::kRefused) return false;
  }
}

void ProcLabelSrvWorker::ServeClient(long client_pid) {
  std::vector<uint8_t> buffer(kRequestBuffer);
  for (;;) {
    platform::PipeResult r = requests_->Read(buffer.data(), buffer.size(), platform::kInfinite);
    if (r.status != platform::PipeStatus::kOk && r.status != platform::PipeStatus::kMoreData) return;
    const size_t size = r.bytes;
    bool oversize = size > kMaxRequestBytes;
    // The rest of a longer message is read and dropped.
    std::vector<uint8_t> rest(kRequestBuffer);
    while (r.status == platform::PipeStatus::kMoreData) {
      oversize = true;
      r = requests_->Read(rest.data(), rest.size(), platform::kInfinite);
    }
    if (r.status != platform::PipeStatus::kOk) return;
    const std::string reply = AnswerRequest(buffer.data(), size, oversize, read_name_);
    if (!ConnectReplyEnd(client_pid)) {
      LogError("application-name reply dropped: the requesting process has no reply end");
      continue;
    }
    (void)replies_->Write(reply.data(), reply.size(), /*wait=*/false);
  }
}

}  // namespace proclabel
