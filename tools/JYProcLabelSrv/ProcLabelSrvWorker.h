// The worker of the application-name service: serves the request pipe "jyapppipein"
// and the reply pipe "jyapppipeout" in the system runtime folder.
//
// Both pipes admit root, the service's own user and members of the folder's group (the
// suite's users). Every connection that waits on either pipe is taken at once and kept
// as a client of its own, so that no client, idle or gone, holds the others back and
// the pipes' queues never fill: requests are read from whichever client sent one and
// each is answered with one reply on the reply end of the process that sent it (the
// peers' process ids, taken by the system when they connected). A process keeps one
// reply end (a newer one replaces the one it had) and at most kMaxRequestClientsPerProcess
// request connections (its oldest goes); ends whose client hung up are dropped; at most
// kMaxClients of each are kept (the oldest goes). When no reply end of the sender
// connects within 200 ms the reply is dropped. The worker waits on the request pipe
// at most kPollMs between passes over its clients; RequestStop cancels the waits.
//
// Threads: Start makes the one worker thread, which alone uses the pipes; RequestStop
// may come from any thread. The owner joins the thread (Join, or the destructor).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pipe.h"
#include "tools/JYProcLabelSrv/ProcLabelPipeMessage.h"

namespace proclabel {

inline constexpr uint32_t kReplyPeerWaitMs = 200;
inline constexpr uint32_t kPollMs = 10;
inline constexpr size_t kMaxClients = 64;
inline constexpr size_t kMaxRequestClientsPerProcess = 4;

class ProcLabelSrvWorker {
 public:
  explicit ProcLabelSrvWorker(ProcessNameReader read_name);
  ~ProcLabelSrvWorker();
  ProcLabelSrvWorker(const ProcLabelSrvWorker&) = delete;
  ProcLabelSrvWorker& operator=(const ProcLabelSrvWorker&) = delete;

  // Starts the thread. False when it cannot be made (or runs already).
  bool Start();
  // Asks the thread to end: every wait of the pipes returns at once.
  void RequestStop();
  // True once the thread has left its loop (or never ran).
  bool Finished() const { return finished_.load(); }
  void Join();

 private:
  void Run();
  // Creates both pipes when missing; false when that failed or a stop came.
  bool EnsurePipes(std::string* error);
  // One pass: takes the waiting connections, answers one request of each client that
  // sent one, and waits up to kPollMs for a new client when none had. False once a stop came.
  bool Pass();
  // Takes every waiting connection of the request pipe (false once a stop came).
  bool AdmitRequestClients();
  // Takes every waiting connection of the reply pipe and drops the ends that hung up.
  void AdmitReplyEnds();
  // Reads and answers one request of `client`; false when the client is gone.
  bool ServeRequest(const std::shared_ptr<platform::PipeEnd>& client);
  // The reply end of process `client_pid`, waiting up to kReplyPeerWaitMs for it; null otherwise.
  std::shared_ptr<platform::PipeEnd> ReplyEndOf(long client_pid);
  void DropPipes();

  const ProcessNameReader read_name_;
  std::mutex mutex_;  // guards the two pointers and stop_ against RequestStop
  std::shared_ptr<platform::PipeServer> requests_;
  std::shared_ptr<platform::PipeServer> replies_;
  bool stop_ = false;
  // The clients, oldest first (the worker thread's alone).
  std::vector<std::shared_ptr<platform::PipeEnd>> request_clients_;
  std::vector<std::shared_ptr<platform::PipeEnd>> reply_ends_;
  std::atomic<bool> finished_{true};
  std::thread thread_;
};

}  // namespace proclabel
