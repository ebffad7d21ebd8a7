// The worker of the application-name service: serves the request pipe "jyapppipein"
// and the reply pipe "jyapppipeout" in the system runtime folder, one client at a time.
//
// Both pipes admit root, the service's own user and members of the folder's group (the
// suite's users). The worker waits for a client on the request pipe, then reads its
// requests one by one and answers each with one reply on the reply pipe. The reply end
// must belong to the process that sent the request (the peers' process ids, taken by
// the system when they connected): a reply end of another process is dropped, and
// when none of the sender's connects within 200 ms the reply is dropped too. When the
// client closes its request end, both of its ends are dropped and the next client is
// awaited. Waits block; RequestStop cancels them.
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

#include "platform/Pipe.h"
#include "tools/JYProcLabelSrv/ProcLabelPipeMessage.h"

namespace proclabel {

inline constexpr uint32_t kReplyPeerWaitMs = 200;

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
  // Serves one connected client until its request end breaks or a stop comes.
  void ServeClient(long client_pid);
  // The reply end connected to `client_pid` within kReplyPeerWaitMs; false otherwise.
  bool ConnectReplyEnd(long client_pid);
  void DropPipes();

  const ProcessNameReader read_name_;
  std::mutex mutex_;  // guards the two pointers and stop_ against RequestStop
  std::shared_ptr<platform::PipeServer> requests_;
  std::shared_ptr<platform::PipeServer> replies_;
  bool stop_ = false;
  std::atomic<bool> finished_{true};
  std::thread thread_;
};

}  // namespace proclabel
