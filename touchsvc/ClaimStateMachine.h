// Who holds the frame: the service, or a program of the suite that claimed it on the
// service pipe, and whether the machine sleeps.
//
// States and events (Sent = the reply is written, once more when the first write
// failed; Open / Close = OpenServiceScreen / CloseServiceScreen):
//
//   event \ state      Unclaimed            Claimed                 Suspended          SuspendedClaimed
//   Cycle              unclaimed cycle (1)  claimer runs: nothing;  (not run)          (not run)
//                                           else drop the pipe's
//                                           client, Open, ->Unclaimed
//   OpenFrame (0)      Open                 discarded               Open               discarded
//   CloseFrame (1)     Close                discarded               Close              discarded
//   Resume (2)         Open                 discarded               Open ->Unclaimed   ->Claimed (2)
//   Suspend (3)        Close ->Suspended    discarded               Close              discarded
//   OpenDevice         Sent, Open           Sent, Open ->Unclaimed  Sent, Open         Sent, Open ->Suspended
//   CloseDevice(pid)   claim, Sent, Close   claim, Sent, Close      claim, Sent, Close claim, Sent, Close
//                      pid: ->Claimed       pid: stays              pid: ->SuspendedClaimed
//                      (pid 0: stays)       (pid 0: ->Unclaimed)    (pid 0: ->Suspended)
//
// (1) "servicerunning" to the reply pipe; a requested reopen closes the frame; a
//     closed frame is primed and opened when the last open found one or a frame is listed.
// (2) A resume that comes while a claim is held only ends the sleep: the frame stays
//     with the claimer, but the claimer is watched again. (Dropping it would leave the
//     service asleep for good: a claimer that died in that state would never be seen.)
//
// A claim opens the claimer's process at once, so that a later process with the same
// id is never taken for it; a claimer that cannot be opened counts as ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/ServicePipeMessage.h"
#include "platform/ProcessHandle.h"

enum class ClaimState { kUnclaimed, kClaimed, kSuspended, kSuspendedClaimed };
const char* ToString(ClaimState state);

enum class ClaimEvent { kCycle, kOpenFrame, kCloseFrame, kResume, kSuspend, kOpenDevice, kCloseDevice };
const char* ToString(ClaimEvent event);

class ClaimActions {
 public:
  virtual ~ClaimActions() = default;
  // Writes `reply`, once more when that failed.
  virtual void SendReply(ServiceReply reply) = 0;
  virtual void OpenScreen() = 0;
  virtual void CloseScreen() = 0;
  virtual void UnclaimedCycle() = 0;
  // The claimer ended: its connection to the service pipe is dropped.
  virtual void DropServicePipeClient() = 0;
};

class ClaimStateMachine {
 public:
  ClaimStateMachine(ClaimActions& actions, platform::ProcessOpener open_process);

  // `pid` is the claimer of kCloseDevice (0: none).
  void Dispatch(ClaimEvent event, uint32_t pid = 0);

  // Readable from any thread (tests and logs watch them).
  ClaimState State() const { return state_.load(); }
  uint32_t ClaimedProcessId() const { return claimed_pid_.load(); }
  bool Claimed() const { return ClaimedProcessId() != 0; }
  // True while a claim is held and its claimer still runs (the machine's thread only).
  bool ClaimerRunning() const { return Claimed() && claimer_ && claimer_->IsRunning(); }
  bool Suspended() const {
    const ClaimState state = State();
    return state == ClaimState::kSuspended || state == ClaimState::kSuspendedClaimed;
  }

 private:
  ClaimState OnUnclaimed(ClaimEvent event, uint32_t pid);
  ClaimState OnClaimed(ClaimEvent event, uint32_t pid);
  ClaimState OnSuspended(ClaimEvent event, uint32_t pid);
  ClaimState OnSuspendedClaimed(ClaimEvent event, uint32_t pid);
  // The reply, the close and the new claim of kCloseDevice; true when a claim is held.
  bool TakeClaim(uint32_t pid);
  void EndClaim();

  ClaimActions& actions_;
  platform::ProcessOpener open_process_;
  std::atomic<ClaimState> state_{ClaimState::kUnclaimed};
  std::atomic<uint32_t> claimed_pid_{0};
  std::unique_ptr<platform::ProcessHandle> claimer_;
};
