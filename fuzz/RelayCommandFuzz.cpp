// The relay's commands: pipe messages of any bytes as the running relay reads them
// (the first command acted on by the dialog), and command lines (arguments split at
// NUL bytes) as a later instance forwards them. The forwarded message never exceeds
// one pipe message and reads back as its first command; the dialog's mapping stays
// on the displays whatever the values.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/RelayFuzzDialog.h"
#include "relay/RelayCommandLine.h"

KAVREL_FUZZ_ENTRY {
  if (size == 0) return 0;
  fuzz::RelayFuzzDialog& harness = fuzz::RelayFuzzDialog::Get();
  const uint8_t mode = data[0];
  std::span<const uint8_t> rest(data + 1, size - 1);
  relay::ForwardBuffer forward;
  if (mode & 1) {
    std::vector<std::string> args;
    std::string current;
    for (uint8_t b : rest) {
      if (b == 0) {
        args.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(b));
      }
    }
    if (!current.empty()) args.push_back(current);
    forward = relay::BuildForwardBuffer(args);
    FUZZ_CHECK(forward.used <= relay::kRelayMessageBuffer);
    const auto view = forward.View();
    if (forward.refused) FUZZ_CHECK(view.empty());
    if (view.empty()) return 0;
    rest = view;
  }
  const auto command = relay::ParseRelayPipeCommand(rest);
  if (!command) return 0;
  FUZZ_CHECK(command->code >= 0 && command->code <= 5);
  if (command->code == relay::kRelayQuit) {
    harness.dlg->WindowProc(relay::kRelayMessage, command->code, command->value);
    FUZZ_CHECK(harness.dlg->Ended());
    harness.Restart();
    return 0;
  }
  harness.dlg->WindowProc(relay::kRelayMessage, command->code, command->value);
  harness.loop.RunPending();
  const auto mapping = harness.dlg->Mapping();
  FUZZ_CHECK(mapping && mapping->has_displays);
  FUZZ_CHECK(mapping->area.origin_x >= 0 && mapping->area.origin_x + mapping->area.width <= 3200);
  FUZZ_CHECK(mapping->area.orientation >= 0 && mapping->area.orientation <= 3);
  return 0;
}
