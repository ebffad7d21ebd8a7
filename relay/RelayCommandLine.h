// The relay program's command line and the messages of its command pipe.
//
// A message (RelayPipeCommand) is a command name in ASCII, one NUL and, for the
// commands that take one, a little-endian int32 value. A second instance of the
// program turns its command line into a run of such messages written back to back
// (ForwardBuffer) and sends them as one pipe message; the running instance acts on
// the first command of a message only.
//
// Switches begin with '/' or '\' followed by at least one character; names compare
// without case; other arguments are skipped:
//   (no arguments at all)   "display"
//   s                       silent: a second instance sends nothing; a first one starts hidden
//   q                       "quit", and the call is a quit request
//   setdisplay N            "setdisplay" + N, the value only when N >= 0
//   notifyscreentype N      likewise
//   setsingledisplay N      "setsingledisplay" + N (also when negative)
//   setautoset N            "setautoset" + N
// A switch that takes N does so only when an argument follows; N is that argument's
// leading decimal number (0 when there is none, held at the int32 range), and it is
// consumed unless it begins with '/' or '\' itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace relay {

// The commands and their codes (the code is what the running instance acts on).
enum RelayCommandCode : int32_t {
  kRelayDisplay = 0,
  kRelayQuit = 1,
  kRelaySetDisplay = 2,
  kRelaySetSingleDisplay = 3,
  kRelaySetAutoSet = 4,
  kRelayNotifyScreenType = 5,
};

// The largest pipe message and the largest ForwardBuffer.
inline constexpr size_t kRelayMessageBuffer = 1024;

struct ForwardBuffer {
  std::array<uint8_t, kRelayMessageBuffer> bytes{};
  size_t used = 0;
  bool silent = false;   // switch s
  bool quit = false;     // switch q
  bool refused = false;  // the commands did not fit in 1024 bytes: nothing is sent
  std::span<const uint8_t> View() const { return {bytes.data(), refused ? 0 : used}; }
};

// Builds the buffer from the program's arguments (without the program name).
ForwardBuffer BuildForwardBuffer(const std::vector<std::string>& args);

// The leading decimal number of `text` (optional sign), held at the int32 range; 0
// when the text does not begin with one.
int32_t LeadingInt32(const std::string& text);

struct RelayPipeCommand {
  int32_t code = 0;
  int32_t value = 0;  // 0 for "display" and "quit"
  bool operator==(const RelayPipeCommand&) const = default;
};

// The first command of one pipe message (at most kRelayMessageBuffer - 1 bytes): the
// text up to the first NUL (the whole message without one) compared without case
// with the command names; the value is the int32 after the NUL, bytes past the end
// of the message counting as 0. Nothing for text that names no command.
std::optional<RelayPipeCommand> ParseRelayPipeCommand(std::span<const uint8_t> message);

// The name of a command code ("display", ...), "" for another code.
const char* RelayCommandName(int32_t code);

}  // namespace relay
