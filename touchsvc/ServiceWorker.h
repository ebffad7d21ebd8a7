// The service worker: the one thread of KavrelTouchSvc that owns the frame, answers
// the claim protocol on the service pipes, stores the calibration transform and
// reacts to the queued events (touchsvc/ClaimStateMachine.h has the claim states).
//
// Run is the thread body: Start, then cycles paced by a 100 ms wait on (stop, queue)
// events, then Exit. Tests call Start, RunCycle and Exit themselves.
//
// Who may ask what on the service pipe:
//   "closedevice" with a process id counts only when the id is the sender's own (as
//   the system reports the connected peer); without an id it claims nothing.
//   While a claimer runs, "closedevice" from another user (not root) is refused and
//   logged, so no other member of the group can take the claim over.
//   "opendevice" counts from the claimer, from root, or when no claim is held.
//   Anything else is logged and dropped without a reply.
// "calibration" values that are not finite or beyond 1e9 refuse the whole message.
// The transform is kept in HKLM "Software\Ondrel\VDevice" as "Param5".."Param20",
// 8-byte little-endian doubles.
//
// Threads: QueueEvent and StopEvent from any thread; everything else on the worker's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/ProcessHandle.h"
#include "touchsvc/ClaimStateMachine.h"
#include "touchsvc/ServiceEvents.h"
#include "touchsvc/ServiceParts.h"
#include "touchsvc/ServicePipes.h"

inline constexpr uint32_t kServiceCycleMs = 100;
inline constexpr char kVDeviceKey[] = "Software\\Ondrel\\VDevice";

struct ServiceWorkerSetup {
  IServiceFeed* feed = nullptr;
  IRelayKeeper* relay = nullptr;
  IServicePipes* pipes = nullptr;
  platform::ProcessOpener open_process;  // null: platform::DefaultProcessOpener()
  bool windows8_or_later = true;
  std::string service_folder;  // ends with '/'
  // Called when the worker lists or unlists its bulk listener (null: nothing).
  std::function<void(IOnlyBulkDeviceListener*)> add_bulk_listener;
  // Called once a suspend event (3) was handled.
  std::function<void()> suspend_handled;
  // Called once (on the worker's thread) when the service pipe, lost while running,
  // could not be made again for kPipeRetryCycles cycles: the service should end with
  // an error so that it is started afresh (null: the worker retries on).
  std::function<void()> give_up;
};

// Cycles a lost service pipe is tried again before the worker gives up.
inline constexpr uint32_t kPipeRetryCycles = 50;
// The most pipe reads of one cycle. Every connection that waits is taken in the cycle
// it came in (up to this many reads), so a burst of connections from one process
// delays nobody's claim by more than a cycle.
inline constexpr uint32_t kPipeReadsPerCycle = 1024;

class ServiceWorker : private ClaimActions {
 public:
  explicit ServiceWorker(ServiceWorkerSetup setup);
  ~ServiceWorker() override;
  ServiceWorker(const ServiceWorker&) = delete;
  ServiceWorker& operator=(const ServiceWorker&) = delete;

  // QueueServiceEvent: from any thread.
  void QueueEvent(int32_t code) { queue_.Push(code); }
  platform::Event& StopEvent() { return stop_event_; }
  // Set once the start steps are done: the frame was tried and the service pipe tried.
  platform::Event& Started() { return started_; }
  // Whether the start made the service pipe (valid once Started is set): a service
  // whose clients cannot reach it is never reported ready.
  bool PipeHeld() const { return pipe_held_.load(); }
  OnlyBulkDeviceListener& BulkListener() { return listener_; }

  void Run();
  void Start();
  void RunCycle();
  void Exit();

  // WriteServiceReply: opens the reply pipe when needed and writes the reply with its
  // NUL. 0, or the errno of the failed open or write (the pipe is then closed).
  int WriteServiceReply(ServiceReply reply);

  // Read by tests and by the control handler's log.
  ClaimState State() const { return machine_.State(); }
  uint32_t ClaimedProcessId() const { return machine_.ClaimedProcessId(); }
  bool Suspended() const { return machine_.Suspended(); }
  bool LastOpenFoundDevice() const { return last_open_found_device_; }
  const std::array<double, 16>& CalibrationTable() const { return calibration_; }
  const std::string& RelayPath() const { return relay_path_; }
  // Cycles begun since the start (any thread).
  uint64_t Cycles() const { return cycles_.load(); }

 private:
  void SendReply(ServiceReply reply) override;
  void OpenScreen() override;
  void CloseScreen() override;
  void UnclaimedCycle() override;
  void DropServicePipeClient() override;

  void LoadCalibration();
  void StoreCalibration();
  void HandleEvents();
  void HandlePipe();
  // One read of the service pipe; false when nothing more waits.
  bool HandleOnePipeRead();
  void HandleMessage(const ServicePipeRead& read);

  ServiceWorkerSetup setup_;
  ServiceEventQueue queue_;
  platform::Event stop_event_{platform::Event::Mode::kAutoReset};
  platform::Event started_{platform::Event::Mode::kManualReset};
  OnlyBulkDeviceListener listener_{&queue_};
  ClaimStateMachine machine_;
  bool last_open_found_device_ = false;
  std::array<double, 16> calibration_{};
  std::string relay_path_;
  std::atomic<uint64_t> cycles_{0};
  std::atomic<bool> pipe_held_{false};
  uint32_t failed_pipe_cycles_ = 0;
  uint64_t refused_peers_ = 0;
  uint64_t ignored_opens_ = 0;
  uint64_t ignored_closes_ = 0;
  uint64_t refused_takeovers_ = 0;
  long claimer_uid_ = -1;  // the user of the claim held (valid while one is)
  uint64_t overlong_messages_ = 0;
  uint64_t pipe_failures_ = 0;
};
