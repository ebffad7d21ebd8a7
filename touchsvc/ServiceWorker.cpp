/*
 * Runs the service's single worker loop: it sets up the frame, relay and pipes, then repeats a
 * cycle of relay upkeep, claim step, queued events and pipe messages until it is told to stop.
 * Events and messages are turned into claim events for the state machine, which calls back into
 * the worker's private overrides to open or close the frame and to reply. Start must finish before
 * the first cycle, and Exit follows the last. Apart from the event queue, the stop and started
 * events and two atomics, the state belongs to the worker's thread and has no lock.
 */
#include "touchsvc/ServiceWorker.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "device/base/FirmwareCompatibility.h"
#include "platform/Registry.h"
#include "touchsvc/ServiceLog.h"

namespace {

// Index 0 gives "Param5" and index 15 gives "Param20".
std::string ParamName(size_t index) { return "Param" + std::to_string(index + 5); }

// Shifting fixes the byte order whatever the host's is: 1.0 has the bits 0x3FF0000000000000 and
// becomes six zero bytes, then F0, 3F.
std::vector<uint8_t> DoubleBytes(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return bytes;
}

}  // namespace

// The machine's initializer reads setup_ after the argument was moved into it, so setup_ must stay
// declared before machine_.
ServiceWorker::ServiceWorker(ServiceWorkerSetup setup)
    : setup_(std::move(setup)),
      machine_(*this, setup_.open_process ? setup_.open_process : platform::DefaultProcessOpener()) {}

ServiceWorker::~ServiceWorker() = default;

void ServiceWorker::Run() {
  Start();
  for (;;) {
    const int woken = platform::WaitAny({&stop_event_, &queue_.QueueEvent()}, kServiceCycleMs);
    // Index 0 is the stop event. A failed wait ends the loop too, as it would otherwise spin; a
    // timeout or a queued event runs a cycle.
    if (woken == 0 || woken == platform::kWaitFailed) break;
    RunCycle();
  }
  Exit();
}

void ServiceWorker::Start() {
  // 1. The priority comes from the unit (Nice=-10).
  // 2. The firmware compatibility table is read from the service's folder.
  IsFirmwareCompatible(0, nullptr, &setup_.service_folder);
  // 3. and 4.
  if (setup_.add_bulk_listener) setup_.add_bulk_listener(&listener_);
  setup_.feed->AddBulkReadCallback();
  // 5.
  LoadCalibration();
  // Handed over before the first open, because the feed applies the table when it opens the frame.
  setup_.feed->SetCalibrationTable(calibration_);
  // 6.
  relay_path_ = setup_.service_folder + "KavrelRelay";
  setup_.relay->SetRelayPath(relay_path_);
  // 7.
  OpenScreen();
  // 8.
  std::string error;
  const bool pipe = setup_.pipes->CreateServicePipe(&error);
  if (!pipe) ServiceError("service pipe cannot be made: %s", error.c_str());
  // Stored before started_ is set, so a thread woken by that event reads the final answer. A
  // failed creation does not end the start: HandlePipe tries again in the cycles.
  pipe_held_.store(pipe);
  if (setup_.windows8_or_later) setup_.relay->CreateNotePipe();
  started_.Set();
}

void ServiceWorker::RunCycle() {
  cycles_.fetch_add(1);
  if (setup_.windows8_or_later) setup_.relay->KeepRelayRunning();
  // A suspended machine gets no cycle step, but events are still handled below, or the resume
  // event could never reach it.
  if (!machine_.Suspended()) machine_.Dispatch(ClaimEvent::kCycle);
  HandleEvents();
  HandlePipe();
}

void ServiceWorker::Exit() {
  setup_.feed->CloseServiceScreen();
  setup_.pipes->CloseServicePipe();
  setup_.pipes->CloseReplyPipe();
  // Tied to the same flag as CreateNotePipe in Start, so the two stay paired.
  if (setup_.windows8_or_later) setup_.relay->StopRelayProgram();
  setup_.feed->RemoveBulkReadCallback();
}

// The pipe stays open after a good write and is closed after a failed one, so the next call opens
// it by name again.
int ServiceWorker::WriteServiceReply(ServiceReply reply) {
  if (!setup_.pipes->ReplyPipeOpen()) {
    const int error = setup_.pipes->OpenReplyPipe();
    if (error != 0) return error;
  }
  const int error = setup_.pipes->WriteReplyPipe(EncodeServiceReply(reply));
  if (error != 0) setup_.pipes->CloseReplyPipe();
  return error;
}

void ServiceWorker::SendReply(ServiceReply reply) {
  // A claim is answered on the claimer's own connection: the reply pipe is opened
  // afresh by its name, which the claimer serves now. A connection kept from an
  // earlier client may still be held open (by a child it forked) and take the answer.
  setup_.pipes->CloseReplyPipe();
  // The second attempt runs only when the first failed, and on a newly opened pipe. Only a double
  // failure is counted, on the counter HandlePipe also uses for failed creations.
  if (WriteServiceReply(reply) != 0 && WriteServiceReply(reply) != 0 && ServiceLogDue(&pipe_failures_)) {
    ServiceError("reply %d could not be written to the client's reply pipe", static_cast<int>(reply));
  }
}

void ServiceWorker::OpenScreen() {
  // Only kScreenNoDevice counts as no device. After kScreenOpenFailed or kScreenNoMemory the flag
  // stays true, so UnclaimedCycle tries again without listing devices.
  last_open_found_device_ = setup_.feed->OpenServiceScreen() != kScreenNoDevice;
}

void ServiceWorker::CloseScreen() { setup_.feed->CloseServiceScreen(); }

void ServiceWorker::UnclaimedCycle() {
  (void)WriteServiceReply(ServiceReply::kServiceRunning);
  // Closing here makes the next test true, so a requested reopen is normally tried within the same
  // cycle.
  if (setup_.feed->ReopenRequested()) setup_.feed->CloseServiceScreen();
  if (!setup_.feed->IsScreenOpen()) {
    setup_.feed->PrimeTouchInterfaces();
    // The devices are listed only when the last open found none; this spares a pointless open in
    // each cycle while nothing is plugged in.
    if (last_open_found_device_ || setup_.feed->ListServiceTouchDevices() > 0) OpenScreen();
  }
}

void ServiceWorker::DropServicePipeClient() { setup_.pipes->DisconnectServicePipe(); }

void ServiceWorker::HandleEvents() {
  // The queue's lock is held only while an event is taken.
  while (std::optional<int32_t> code = queue_.Pop()) {
    switch (*code) {
      case static_cast<int32_t>(ServiceEventCode::kOpen): machine_.Dispatch(ClaimEvent::kOpenFrame); break;
      case static_cast<int32_t>(ServiceEventCode::kClose): machine_.Dispatch(ClaimEvent::kCloseFrame); break;
      case static_cast<int32_t>(ServiceEventCode::kResume): machine_.Dispatch(ClaimEvent::kResume); break;
      case static_cast<int32_t>(ServiceEventCode::kSuspend):
        // The callback below comes after this dispatch, so it reports a suspend the machine has
        // already taken.
        machine_.Dispatch(ClaimEvent::kSuspend);
        if (setup_.suspend_handled) setup_.suspend_handled();
        break;
      default: break;  // unknown codes are dropped
    }
  }
}

// A pipe made again here is first read in the next cycle.
void ServiceWorker::HandlePipe() {
  if (!setup_.pipes->ServicePipeValid()) {
    std::string error;
    if (setup_.pipes->CreateServicePipe(&error)) {
      failed_pipe_cycles_ = 0;
      return;
    }
    if (ServiceLogDue(&pipe_failures_)) ServiceError("service pipe cannot be made: %s", error.c_str());
    // A service nobody can reach is no service: end, so that it is started afresh.
    if (++failed_pipe_cycles_ == kPipeRetryCycles && setup_.give_up) {
      ServiceError("the service pipe could not be made again in %u cycles: the service ends", kPipeRetryCycles);
      setup_.give_up();
    }
    return;
  }
  for (uint32_t reads = 0; reads < kPipeReadsPerCycle && HandleOnePipeRead(); ++reads) {
  }
}

// Only an empty pipe ends the cycle's reads. Overlong, broken and refused reads return true
// because another client's message may wait behind them.
bool ServiceWorker::HandleOnePipeRead() {
  const ServicePipeRead read = setup_.pipes->ReadServiceMessage(kServiceMessageBuffer);
  switch (read.kind) {
    case ServicePipeRead::Kind::kNone: return false;
    case ServicePipeRead::Kind::kMessage: HandleMessage(read); return true;
    case ServicePipeRead::Kind::kOverlong:
      if (ServiceLogDue(&overlong_messages_)) {
        ServiceWarning("message of %zu bytes from process %ld dropped: longer than %zu (peer's fault)", read.total,
                   read.peer_pid, kServiceMessageMax);
      }
      return true;
    case ServicePipeRead::Kind::kBroken:
      // The client went away: listen for the next one.
      setup_.pipes->DisconnectServicePipe();
      return true;
    case ServicePipeRead::Kind::kRefused:
      if (ServiceLogDue(&refused_peers_)) {
        ServiceWarning("client of user %ld refused: not root, not this user, not of the suite's group", read.peer_uid);
      }
      return true;
  }
  return false;
}

void ServiceWorker::HandleMessage(const ServicePipeRead& read) {
  if (read.bytes.empty()) return;
  const ServicePipeMessage message = ParseServicePipeMessage(read.bytes.data(), read.bytes.size());
  switch (message.request) {
    case ServiceRequest::kOther: return;
    case ServiceRequest::kOpenDevice: {
      // The test for a positive id comes before the cast, as an unknown sender's -1 would turn
      // into 4294967295 and be compared as a real process id.
      const bool allowed = !machine_.Claimed() || read.peer_uid == 0 ||
                           (read.peer_pid > 0 && static_cast<uint32_t>(read.peer_pid) == machine_.ClaimedProcessId());
      if (!allowed) {
        if (ServiceLogDue(&ignored_opens_)) {
          ServiceWarning("opendevice from process %ld ignored: process %u holds the frame", read.peer_pid,
                     machine_.ClaimedProcessId());
        }
        return;
      }
      machine_.Dispatch(ClaimEvent::kOpenDevice);
      return;
    }
    case ServiceRequest::kCloseDevice: {
      // Stays 0 when the message names no process. A named id must equal the sender's: process
      // 1200 naming 1300 is logged and ignored.
      uint32_t pid = 0;
      if (message.pid_field != ProcessIdField::kNone) {
        if (message.pid_field == ProcessIdField::kInvalid || read.peer_pid <= 0 ||
            static_cast<uint32_t>(read.peer_pid) != message.process_id) {
          if (ServiceLogDue(&ignored_closes_)) {
            ServiceWarning("closedevice from process %ld naming process %u ignored: not the sender's own id",
                       read.peer_pid, message.process_id);
          }
          return;
        }
        pid = message.process_id;
      }
      // A live claim is not taken over by another user (root excepted): that user's
      // claim and its later "opendevice" would hand the frame back under the claimer.
      if (machine_.ClaimerRunning() && read.peer_uid != 0 && read.peer_uid != claimer_uid_) {
        if (ServiceLogDue(&refused_takeovers_)) {
          ServiceWarning("closedevice from process %ld of user %ld refused: process %u of user %ld holds the frame",
                     read.peer_pid, read.peer_uid, machine_.ClaimedProcessId(), claimer_uid_);
        }
        return;
      }
      machine_.Dispatch(ClaimEvent::kCloseDevice, pid);
      // Set after the dispatch, because only then does the machine tell whether a claim stands; -1
      // stands for no claimer.
      claimer_uid_ = machine_.Claimed() ? read.peer_uid : -1;
      return;
    }
    case ServiceRequest::kCalibration:
      // Refused before anything is copied, so the table is never left half changed.
      if (!message.values_ok) {
        ServiceWarning("calibration from process %ld refused: a value is not finite or beyond 1e9", read.peer_pid);
        return;
      }
      // The copy stops at the shorter of the two; entries beyond it keep their earlier values.
      for (size_t i = 0; i < message.values.size() && i < calibration_.size(); ++i) calibration_[i] = message.values[i];
      StoreCalibration();
      setup_.feed->SetCalibrationTable(calibration_);
      return;
  }
}

// Each value stands alone: one that is missing, of a wrong size or not finite leaves its entry as
// it was, 0 at start. Missing ones are passed over silently, as is a missing key; bad ones share a
// single warning.
void ServiceWorker::LoadCalibration() {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key) !=
      platform::RegistryResult::kOk) {
    return;
  }
  bool bad = false;
  for (size_t i = 0; i < calibration_.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (key.ReadBinary(ParamName(i), &bytes) != platform::RegistryResult::kOk) continue;
    if (bytes.size() != 8) {
      bad = true;
      continue;
    }
    uint64_t bits = 0;
    // Undoes DoubleBytes. The cast comes before the shift because byte 7 moves by 56 bits, more
    // than an int holds.
    for (size_t b = 0; b < 8; ++b) bits |= static_cast<uint64_t>(bytes[b]) << (8 * b);
    const double value = std::bit_cast<double>(bits);
    if (!std::isfinite(value)) {
      bad = true;
      continue;
    }
    calibration_[i] = value;
  }
  if (bad) ServiceWarning("stored calibration values of a wrong size or not finite were skipped");
}

// When the key cannot be made, the new values still serve this run from memory, but the next start
// loads what was stored before.
void ServiceWorker::StoreCalibration() {
  platform::RegistryKey key;
  if (platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key) !=
      platform::RegistryResult::kOk) {
    ServiceWarning("calibration not stored: the VDevice key cannot be made");
    return;
  }
  for (size_t i = 0; i < calibration_.size(); ++i) (void)key.WriteBinary(ParamName(i), DoubleBytes(calibration_[i]));
}
