/*
 * Turns program arguments into pipe messages and a received message back into a command.
 * BuildForwardBuffer walks the arguments, takes numbers with LeadingInt32 and lets Writer pack
 * name, NUL and value back to back. ParseRelayPipeCommand reads the same layout but stops at the
 * first command. Its name table also serves RelayCommandName, while the builder compares switch
 * names on its own, so a new command has to be added in both places.
 */
#include "relay/RelayCommandLine.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace relay {

namespace {

// A lone "/" is an ordinary argument, and so is "-5", which lets negative numbers follow a switch.
bool IsSwitch(const std::string& arg) { return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '\\'); }

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct CommandName {
  const char* name;
  int32_t code;
};
// In the order the running instance compares them.
constexpr CommandName kCommands[] = {
    {"display", kRelayDisplay},         {"quit", kRelayQuit},
    {"setdisplay", kRelaySetDisplay},   {"notifyscreentype", kRelayNotifyScreenType},
    {"setsingledisplay", kRelaySetSingleDisplay}, {"setautoset", kRelaySetAutoSet},
};

class Writer {
 public:
  explicit Writer(ForwardBuffer& out) : out_(out) {}
  // Writes a command whole or not at all: "setdisplay" with a value needs 10 + 1 + 4 = 15 bytes.
  // Once one does not fit, refused stays set and View() is empty, whatever else was packed.
  void Append(const char* name, const int32_t* value) {
    const size_t length = std::strlen(name) + 1 + (value ? 4 : 0);
    if (out_.used + length > out_.bytes.size()) {
      out_.refused = true;
      return;
    }
    std::memcpy(out_.bytes.data() + out_.used, name, std::strlen(name) + 1);
    out_.used += std::strlen(name) + 1;
    if (value) {
      const uint32_t bits = static_cast<uint32_t>(*value);
      // Low byte first on any machine: 258 goes out as 02 01 00 00.
      for (int i = 0; i < 4; ++i) out_.bytes[out_.used++] = static_cast<uint8_t>(bits >> (8 * i));
    }
  }

 private:
  ForwardBuffer& out_;
};

}  // namespace

int32_t LeadingInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at 2^32 after each digit keeps the next multiplication far inside int64,
    // yet still beyond the int32 range. "-99999999999" thus ends as the int32 minimum.
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // held; the clamp below ends it
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

ForwardBuffer BuildForwardBuffer(const std::vector<std::string>& args) {
  ForwardBuffer out;
  Writer writer(out);
  // Only an empty list means "display"; arguments without a known switch leave the buffer empty.
  if (args.empty()) {
    writer.Append("display", nullptr);
    return out;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsSwitch(args[i])) continue;
    const std::string_view name = std::string_view(args[i]).substr(1);
    if (SameNoCase(name, "s")) {
      out.silent = true;
      continue;
    }
    if (SameNoCase(name, "q")) {
      out.quit = true;
      writer.Append("quit", nullptr);
      continue;
    }
    const char* command = nullptr;
    bool negative_value_too = false;
    if (SameNoCase(name, "setdisplay")) {
      command = "setdisplay";
    } else if (SameNoCase(name, "notifyscreentype")) {
      command = "notifyscreentype";
    } else if (SameNoCase(name, "setsingledisplay")) {
      command = "setsingledisplay";
      negative_value_too = true;
    } else if (SameNoCase(name, "setautoset")) {
      command = "setautoset";
      negative_value_too = true;
    }
    // An unknown switch, or one that lacks its argument at the end of the line, adds nothing.
    if (command == nullptr || i + 1 >= args.size()) continue;
    const int32_t n = LeadingInt32(args[i + 1]);
    // In "/setdisplay /q" the value is read from "/q" as 0, and "/q" is then still handled as a
    // switch of its own.
    if (!IsSwitch(args[i + 1])) ++i;  // the value is no switch
    // A negative number after setdisplay or notifyscreentype sends the name and its NUL alone.
    writer.Append(command, n >= 0 || negative_value_too ? &n : nullptr);
  }
  return out;
}

std::optional<RelayPipeCommand> ParseRelayPipeCommand(std::span<const uint8_t> message) {
  if (message.size() >= kRelayMessageBuffer) return std::nullopt;
  size_t end = 0;
  while (end < message.size() && message[end] != 0) ++end;
  const std::string_view text(reinterpret_cast<const char*>(message.data()), end);
  for (const CommandName& c : kCommands) {
    if (!SameNoCase(text, c.name)) continue;
    RelayPipeCommand command{c.code, 0};
    // These two carry no value, so bytes after their NUL may already belong to the next packed
    // command and are left unread.
    if (c.code != kRelayDisplay && c.code != kRelayQuit) {
      uint32_t bits = 0;
      for (size_t i = 0; i < 4; ++i) {
        // For "setautoset" the NUL is at 10 and the value at 11 to 14.
        const size_t at = end + 1 + i;
        if (at < message.size()) bits |= static_cast<uint32_t>(message[at]) << (8 * i);
      }
      command.value = static_cast<int32_t>(bits);
    }
    return command;
  }
  return std::nullopt;
}

const char* RelayCommandName(int32_t code) {
  for (const CommandName& c : kCommands) {
    if (c.code == code) return c.name;
  }
  return "";
}

}  // namespace relay
