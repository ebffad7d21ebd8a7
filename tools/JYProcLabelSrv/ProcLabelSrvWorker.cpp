/*
 * Runs one thread that takes requests from one pipe and sends the answers out on another, matching
 * the two by the peer's process id. Run alternates EnsurePipes and Pass; Pass admits waiting
 * connections, has ServeRequest handle the clients with input, and waits for a connection when
 * none had any. The mutex covers the server pointers and stop_, which RequestStop touches from
 * other threads. The client lists are used without a lock and must stay with the worker thread.
 */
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
  // Destroying a std::thread that is still joinable terminates the program, so the thread is
  // stopped and joined first.
  RequestStop();
  Join();
}

bool ProcLabelSrvWorker::Start() {
  // A thread that has ended but was not joined is still joinable, so starting again needs a Join
  // first.
  if (thread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  // Set before the thread exists; set afterwards, it could overwrite the true that a quickly
  // ending thread had already stored.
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
  // Flag and cancel happen under the lock EnsurePipes holds while creating the pipes. Either the
  // servers exist and their waits are cancelled, or EnsurePipes sees the flag and creates none.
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
  // Only the missing server is made, so after a partial failure the next attempt keeps the one
  // that worked.
  if (!requests_) requests_ = make(kRequestPipeName, platform::PipeDirection::kInbound);
  if (!replies_) replies_ = make(kReplyPipeName, platform::PipeDirection::kOutbound);
  return requests_ && replies_;
}

void ProcLabelSrvWorker::DropPipes() {
  for (const auto& end : request_clients_) end->Close();
  for (const auto& end : reply_ends_) end->Close();
  request_clients_.clear();
  reply_ends_.clear();
  // The lock is needed because RequestStop may be using these pointers. The worker reads them
  // elsewhere without it, as no other thread assigns them.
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
        // EnsurePipes returns false both for a failure and for a stop; the flag tells which it
        // was.
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      // Logged once per run of failures, not on each retry; a success resets the flag so that a
      // later failure is logged again.
      if (!logged_failure) LogError("application-name pipes cannot be made: " + error);
      logged_failure = true;
      // Wait for the next attempt; a stop ends the wait through the flag checked above.
      for (uint32_t waited = 0; waited < kRetryMs; waited += 50) {
        {
          std::lock_guard lock(mutex_);
          // Leaves only the wait loop. The next EnsurePipes then sees stop_ and Run ends, so a
          // stop takes about 50 ms here, not the full second.
          if (stop_) break;
        }
        platform::SleepMs(50);
      }
      continue;
    }
    logged_failure = false;
    if (!Pass()) break;
  }
  DropPipes();
  // Set last, so whoever sees Finished() return true knows the pipes are already closed.
  finished_ = true;
}

namespace {

// Keeps `end` in `ends` (oldest first): at most `per_process` ends of its process and
// `total` in all; the oldest go first.
void Keep(std::vector<std::shared_ptr<platform::PipeEnd>>* ends, std::shared_ptr<platform::PipeEnd> end,
          size_t per_process, size_t total) {
  size_t same = 0;
  for (const auto& kept : *ends) same += kept->PeerPid() == end->PeerPid() ? 1 : 0;
  // Makes room for the new end: with a limit of 4 and four ends kept, the oldest is closed, three
  // remain and the new one is the fourth.
  for (auto it = ends->begin(); it != ends->end() && same >= per_process;) {
    if ((*it)->PeerPid() == end->PeerPid()) {
      (*it)->Close();
      it = ends->erase(it);
      --same;
    } else {
      ++it;
    }
  }
  // The list grows by at most one per call, so dropping one end is enough to stay within the
  // total.
  if (ends->size() >= total) {
    ends->front()->Close();
    ends->erase(ends->begin());
  }
  ends->push_back(std::move(end));
}

}  // namespace

bool ProcLabelSrvWorker::AdmitRequestClients() {
  for (;;) {
    const platform::PipeResult connected = requests_->Connect(0);
    if (connected.status == platform::PipeStatus::kCancelled) return false;
    if (connected.status == platform::PipeStatus::kRefused) {
      LogError("application-name request from user " + std::to_string(requests_->LastRefusedUid()) + " refused");
      // Goes on to the next connection, so a refused peer does not hold up those queued behind it.
      continue;
    }
    if (!connected.ok()) return true;
    std::shared_ptr<platform::PipeEnd> client = requests_->TakeClient();
    if (!client) return true;
    Keep(&request_clients_, std::move(client), kMaxRequestClientsPerProcess, kMaxClients);
  }
}

void ProcLabelSrvWorker::AdmitReplyEnds() {
  // A reply end shows input only when its client hung up (or wrote where it should read).
  std::erase_if(reply_ends_, [](const std::shared_ptr<platform::PipeEnd>& end) {
    if (!end->HasInput()) return false;
    end->Close();
    return true;
  });
  for (;;) {
    const platform::PipeResult connected = replies_->Connect(0);
    if (connected.status == platform::PipeStatus::kRefused) continue;
    if (!connected.ok()) return;
    std::shared_ptr<platform::PipeEnd> end = replies_->TakeClient();
    if (!end) return;
    // One reply end per process: the newer one replaces the one it had.
    Keep(&reply_ends_, std::move(end), 1, kMaxClients);
  }
}

bool ProcLabelSrvWorker::Pass() {
  AdmitReplyEnds();
  if (!AdmitRequestClients()) return false;
  bool served = false;
  // A copy: answering waits for reply ends, never for new request clients.
  const std::vector<std::shared_ptr<platform::PipeEnd>> clients = request_clients_;
  for (const auto& client : clients) {
    if (!client->HasInput()) continue;
    served = true;
    // One request per client and pass, so a client with many queued messages cannot keep the
    // others waiting for all of them.
    if (ServeRequest(client)) continue;
    client->Close();
    // Erased from the member list, not from the copy being walked, so the loop's iterators stay
    // valid.
    std::erase(request_clients_, client);
  }
  if (served) return true;
  // Nothing to answer: wait for a new client (or a stop), then look at all of them again.
  const platform::PipeResult r = requests_->Connect(kPollMs);
  // The wait above watches for connections, not for input from clients already held, so their
  // requests may sit for up to kPollMs before the next pass sees them.
  if (r.status == platform::PipeStatus::kCancelled) return false;
  if (r.status == platform::PipeStatus::kRefused) {
    LogError("application-name request from user " + std::to_string(requests_->LastRefusedUid()) + " refused");
  } else if (r.status == platform::PipeStatus::kError) {
    LogError(std::string("application-name request pipe: ") + platform::ToString(r.status));
    // Also closes all clients; returning true lets Run create both pipes anew.
    DropPipes();
  }
  return true;
}

std::shared_ptr<platform::PipeEnd> ProcLabelSrvWorker::ReplyEndOf(long client_pid) {
  if (client_pid <= 0) return nullptr;
  // One deadline for the whole search: if an unrelated process connects after 50 ms, the next wait
  // gets the remaining 150 ms, not a fresh 200.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyPeerWaitMs);
  for (;;) {
    AdmitReplyEnds();
    for (const auto& end : reply_ends_) {
      if (end->PeerPid() == client_pid) return end;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    const platform::PipeResult r = replies_->Connect(static_cast<uint32_t>(left.count()));
    if (r.status == platform::PipeStatus::kCancelled) return nullptr;
    if (!r.ok() && r.status != platform::PipeStatus::kRefused) return nullptr;
  }
}

bool ProcLabelSrvWorker::ServeRequest(const std::shared_ptr<platform::PipeEnd>& client) {
  std::vector<uint8_t> buffer(kRequestBuffer);
  platform::PipeResult r = client->Read(buffer.data(), buffer.size(), 0);
  if (r.status == platform::PipeStatus::kNoData) return true;
  if (r.status != platform::PipeStatus::kOk && r.status != platform::PipeStatus::kMoreData) return false;
  const size_t size = r.bytes;
  // A message of 255 bytes leaves the buffer one byte short of full; one of 256 fills it and is
  // recognised by its size alone.
  bool oversize = size > kMaxRequestBytes;
  // The rest of a longer message is read and dropped.
  std::vector<uint8_t> rest(kRequestBuffer);
  // Without this the remainder of a long message would be taken for the client's next request.
  while (r.status == platform::PipeStatus::kMoreData) {
    oversize = true;
    r = client->Read(rest.data(), rest.size(), 0);
  }
  if (r.status != platform::PipeStatus::kOk) return false;
  const std::string reply = AnswerRequest(buffer.data(), size, oversize, read_name_);
  // The reply goes to the process that sent the request, not to the one whose id is in the text.
  const std::shared_ptr<platform::PipeEnd> end = ReplyEndOf(client->PeerPid());
  if (!end) {
    LogError("application-name reply dropped: the requesting process has no reply end");
    return true;
  }
  // Not waiting keeps a client that does not read its replies from stalling the thread. After a
  // failed write its reply end is dropped, but its request connection stays.
  if (!end->Write(reply.data(), reply.size(), /*wait=*/false).ok()) {
    end->Close();
    std::erase(reply_ends_, end);
  }
  return true;
}

}  // namespace proclabel
