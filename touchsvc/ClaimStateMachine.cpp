/*
 * Turns service events into calls on ClaimActions and a next state. Dispatch picks a handler by
 * the current state; the handler runs its actions and returns the next state, which is stored only
 * afterwards, so an action that reads State() still sees the old one. The claim itself, claimer_
 * with claimed_pid_, is changed inside the handlers through TakeClaim and EndClaim alone. The
 * state and the id are atomic for readers on other threads, but claimer_ is a plain pointer, so
 * events must come from one thread.
 */
#include "touchsvc/ClaimStateMachine.h"

#include "touchsvc/ServiceLog.h"

// There is no default case, so a compiler that checks enum switches can point out a new state
// without a name. The final return serves values outside the enum.
const char* ToString(ClaimState state) {
  switch (state) {
    case ClaimState::kUnclaimed: return "unclaimed";
    case ClaimState::kClaimed: return "claimed";
    case ClaimState::kSuspended: return "suspended";
    case ClaimState::kSuspendedClaimed: return "suspended and claimed";
  }
  return "?";
}

const char* ToString(ClaimEvent event) {
  switch (event) {
    case ClaimEvent::kCycle: return "cycle";
    case ClaimEvent::kOpenFrame: return "open frame";
    case ClaimEvent::kCloseFrame: return "close frame";
    case ClaimEvent::kResume: return "resume";
    case ClaimEvent::kSuspend: return "suspend";
    case ClaimEvent::kOpenDevice: return "opendevice";
    case ClaimEvent::kCloseDevice: return "closedevice";
  }
  return "?";
}

// `actions` is kept by reference and must outlive the machine. An empty `open_process` is allowed:
// TakeClaim then treats the claimer as one that cannot be opened.
ClaimStateMachine::ClaimStateMachine(ClaimActions& actions, platform::ProcessOpener open_process)
    : actions_(actions), open_process_(std::move(open_process)) {}

// `pid` matters only to kCloseDevice. A second claim while one is held replaces the claimer but
// keeps the state, so it writes no transition line.
void ClaimStateMachine::Dispatch(ClaimEvent event, uint32_t pid) {
  const ClaimState old_state = state_;
  ClaimState next = old_state;
  switch (old_state) {
    case ClaimState::kUnclaimed: next = OnUnclaimed(event, pid); break;
    case ClaimState::kClaimed: next = OnClaimed(event, pid); break;
    case ClaimState::kSuspended: next = OnSuspended(event, pid); break;
    case ClaimState::kSuspendedClaimed: next = OnSuspendedClaimed(event, pid); break;
  }
  state_ = next;
  if (next != old_state) {
    // The id is read after the handler ran: a new claim logs its claimer, an ended one logs 0.
    ServiceLog("claim: %s + %s -> %s (claimer %u)", ToString(old_state), ToString(event), ToString(next),
               claimed_pid_.load());
  }
}

// Replaces any earlier claim, and with `pid` 0 just releases it; the reply and the close happen
// either way. The result depends on `pid` alone, so a claimer that could not be opened still
// counts as a claim until the next watched cycle ends it.
bool ClaimStateMachine::TakeClaim(uint32_t pid) {
  // The claimer is opened at once (before the reply lets it go on), so that a later
  // process with its id is never taken for it.
  claimer_.reset();
  if (pid != 0) {
    claimer_ = open_process_ ? open_process_(static_cast<int>(pid)) : nullptr;
    if (!claimer_) ServiceWarning("claimer %u cannot be opened: taken as ended", pid);
  }
  // Stored before the reply, so that once the claimer goes on, other threads already see its id.
  claimed_pid_ = pid;
  actions_.SendReply(ServiceReply::kReplyCloseDevice);
  actions_.CloseScreen();
  return pid != 0;
}

// Both fields are cleared together, since Claimed() looks at the id and ClaimerRunning() at both.
void ClaimStateMachine::EndClaim() {
  claimer_.reset();
  claimed_pid_ = 0;
}

ClaimState ClaimStateMachine::OnUnclaimed(ClaimEvent event, uint32_t pid) {
  switch (event) {
    case ClaimEvent::kCycle: actions_.UnclaimedCycle(); return ClaimState::kUnclaimed;
    case ClaimEvent::kOpenFrame:
    case ClaimEvent::kResume: actions_.OpenScreen(); return ClaimState::kUnclaimed;
    case ClaimEvent::kCloseFrame: actions_.CloseScreen(); return ClaimState::kUnclaimed;
    case ClaimEvent::kSuspend: actions_.CloseScreen(); return ClaimState::kSuspended;
    case ClaimEvent::kOpenDevice:
      actions_.SendReply(ServiceReply::kReplyOpenDevice);
      actions_.OpenScreen();
      return ClaimState::kUnclaimed;
    case ClaimEvent::kCloseDevice:
      return TakeClaim(pid) ? ClaimState::kClaimed : ClaimState::kUnclaimed;
  }
  return ClaimState::kUnclaimed;
}

ClaimState ClaimStateMachine::OnClaimed(ClaimEvent event, uint32_t pid) {
  switch (event) {
    case ClaimEvent::kCycle:
      // A null claimer_ counts as ended. If process 42 cannot be opened, its claim lasts until
      // this check on the next cycle.
      if (claimer_ && claimer_->IsRunning()) return ClaimState::kClaimed;
      // Logged before EndClaim, which sets the id to 0.
      ServiceLog("claimer %u ended: the frame is taken back", claimed_pid_.load());
      actions_.DropServicePipeClient();
      EndClaim();
      actions_.OpenScreen();
      return ClaimState::kUnclaimed;
    // A suspend is not remembered here, so a later resume changes nothing. kSuspendedClaimed is
    // entered only by a claim made while already suspended.
    case ClaimEvent::kOpenFrame:
    case ClaimEvent::kCloseFrame:
    case ClaimEvent::kResume:
    case ClaimEvent::kSuspend:
      return ClaimState::kClaimed;  // the frame is the claimer's
    case ClaimEvent::kOpenDevice:
      // The claim ends before the reply lets the claimer go on.
      EndClaim();
      actions_.SendReply(ServiceReply::kReplyOpenDevice);
      actions_.OpenScreen();
      return ClaimState::kUnclaimed;
    case ClaimEvent::kCloseDevice:
      return TakeClaim(pid) ? ClaimState::kClaimed : ClaimState::kUnclaimed;
  }
  return ClaimState::kClaimed;
}

// Opening the screen does not end the sleep: the open requests act on the frame but keep the
// state, and kResume alone leads back to kUnclaimed.
ClaimState ClaimStateMachine::OnSuspended(ClaimEvent event, uint32_t pid) {
  switch (event) {
    case ClaimEvent::kCycle: return ClaimState::kSuspended;
    case ClaimEvent::kOpenFrame: actions_.OpenScreen(); return ClaimState::kSuspended;
    case ClaimEvent::kCloseFrame:
    case ClaimEvent::kSuspend: actions_.CloseScreen(); return ClaimState::kSuspended;
    case ClaimEvent::kResume: actions_.OpenScreen(); return ClaimState::kUnclaimed;
    case ClaimEvent::kOpenDevice:
      actions_.SendReply(ServiceReply::kReplyOpenDevice);
      actions_.OpenScreen();
      return ClaimState::kSuspended;
    case ClaimEvent::kCloseDevice:
      return TakeClaim(pid) ? ClaimState::kSuspendedClaimed : ClaimState::kSuspended;
  }
  return ClaimState::kSuspended;
}

ClaimState ClaimStateMachine::OnSuspendedClaimed(ClaimEvent event, uint32_t pid) {
  switch (event) {
    case ClaimEvent::kCycle:
    case ClaimEvent::kOpenFrame:
    case ClaimEvent::kCloseFrame:
    case ClaimEvent::kSuspend:
      return ClaimState::kSuspendedClaimed;
    // The screen is not opened, as the frame is still the claimer's. If the claimer has died
    // meanwhile, the next kCycle in kClaimed finds out and opens it.
    case ClaimEvent::kResume: return ClaimState::kClaimed;
    case ClaimEvent::kOpenDevice:
      EndClaim();  // before the reply, as above
      actions_.SendReply(ServiceReply::kReplyOpenDevice);
      actions_.OpenScreen();
      // The claim is over but the sleep is not, so this returns to kSuspended and not to
      // kUnclaimed.
      return ClaimState::kSuspended;
    case ClaimEvent::kCloseDevice:
      return TakeClaim(pid) ? ClaimState::kSuspendedClaimed : ClaimState::kSuspended;
  }
  return ClaimState::kSuspendedClaimed;
}
