// The digitizer service's pipe messages: fuzzed bytes (any bytes, any length) are read
// as a list of messages, each parsed as the service parses it and handed, with a
// sender drawn from the data, to the claim state machine. Parsing keeps its promises
// (at most 16 calibration values, all finite and within 1e9 when accepted; process ids
// positive and 31-bit) and the machine's state always agrees with its claim. The same
// bytes also reach the relay keeper as notes from a user drawn from the data: a log-off
// is noted only from root or the console session's user.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ServicePipeMessage.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ProcessHandle.h"
#include "platform/SessionLauncher.h"
#include "touchsvc/ClaimStateMachine.h"
#include "touchsvc/RelayKeeper.h"

namespace {

class NoActions : public ClaimActions {
 public:
  void SendReply(ServiceReply reply) override { FUZZ_CHECK(!EncodeServiceReply(reply).empty()); }
  void OpenScreen() override {}
  void CloseScreen() override {}
  void UnclaimedCycle() override {}
  void DropServicePipeClient() override {}
};

}  // namespace

KAVREL_FUZZ_ENTRY {
  NoActions actions;
  platform::FakeProcesses processes;
  processes.Add(7);
  ClaimStateMachine machine(actions, processes.Opener());
  platform::FakeSessionLauncher launcher;
  launcher.SetActiveSession(2);
  launcher.SetSessionUser(2, 1000);
  touchsvc::MemoryNotePipe notes;
  touchsvc::RelayKeeperSetup keeper_setup;
  keeper_setup.launcher = &launcher;
  keeper_setup.open_process = processes.Opener();
  keeper_setup.list_processes = [] { return std::optional<std::vector<int>>(std::vector<int>{}); };
  keeper_setup.process_path = [](int) { return std::optional<std::string>(); };
  keeper_setup.note_pipe = &notes;
  touchsvc::RelayKeeper keeper(std::move(keeper_setup));
  keeper.SetRelayPath("/opt/kavrel/KavrelRelay");
  keeper.CreateNotePipe();
  size_t offset = 0;
  // Messages, each preceded by its length (two bytes) and an event byte.
  while (offset + 3 <= size) {
    const size_t length = static_cast<size_t>(data[offset]) | (static_cast<size_t>(data[offset + 1]) << 8);
    const uint8_t event = data[offset + 2];
    offset += 3;
    const size_t n = std::min(length, size - offset);
    const ServicePipeMessage m = ParseServicePipeMessage(data + offset, n);
    FUZZ_CHECK(m.values.size() <= kCalibrationValues);
    if (m.values_ok) {
      for (double v : m.values) FUZZ_CHECK(std::isfinite(v) && std::fabs(v) <= kCalibrationLimit);
    }
    FUZZ_CHECK((m.pid_field == ProcessIdField::kValid) == (m.process_id != 0));
    FUZZ_CHECK(m.process_id <= 0x7FFFFFFFu);
    FUZZ_CHECK(n <= kServiceMessageMax || m.request == ServiceRequest::kOther);
    (void)ParseServiceReply(data + offset, n);
    switch (m.request) {
      case ServiceRequest::kOpenDevice: machine.Dispatch(ClaimEvent::kOpenDevice); break;
      case ServiceRequest::kCloseDevice: machine.Dispatch(ClaimEvent::kCloseDevice, m.process_id); break;
      case ServiceRequest::kCalibration:
      case ServiceRequest::kOther: break;
    }
    // The event byte: a frame event, a cycle, or the claimer's end.
    switch (event % 7) {
      case 0: machine.Dispatch(ClaimEvent::kCycle); break;
      case 1: machine.Dispatch(ClaimEvent::kOpenFrame); break;
      case 2: machine.Dispatch(ClaimEvent::kCloseFrame); break;
      case 3: machine.Dispatch(ClaimEvent::kResume); break;
      case 4: machine.Dispatch(ClaimEvent::kSuspend); break;
      case 5: processes.End(7); break;
      default: break;
    }
    // The message as a note from root, the console user or another user.
    const long uid = event % 3 == 0 ? 0 : event % 3 == 1 ? 1000 : 1001;
    keeper.ClearLogoffFlag();
    notes.Send(std::vector<uint8_t>(data + offset, data + offset + n), uid);
    keeper.KeepRelayRunning();
    FUZZ_CHECK(!keeper.LogoffNoted() || (uid != 1001 && n >= 12 && n < touchsvc::kRelayNoteBuffer));
    const ClaimState state = machine.State();
    FUZZ_CHECK((state == ClaimState::kClaimed || state == ClaimState::kSuspendedClaimed) == machine.Claimed());
    offset += n;
  }
  return 0;
}
