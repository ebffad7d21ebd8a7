// The messages of the application-name service.
//
// Request (client to service, one message on "jyapppipein", at most 255 bytes): text
// whose leading decimal number, after leading whitespace, is a process id; the text
// ends at its first NUL or at the end of the message.
// Reply (service to client, one message on "jyapppipeout"): the process's short name,
// "jyidofname", the request text unchanged, and a NUL. A request the service cannot
// answer (empty text, no leading number, an id of 0 or beyond int, a process that is
// gone or hidden, a message over 255 bytes) gets the empty reply: one NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace proclabel {

inline constexpr char kRequestPipeName[] = "jyapppipein";
inline constexpr char kReplyPipeName[] = "jyapppipeout";
inline constexpr char kNameSeparator[] = "jyidofname";
inline constexpr size_t kMaxRequestBytes = 255;

// The request text: the message up to its first NUL.
std::string RequestText(const uint8_t* data, size_t size);

// The process id the text starts with; nothing when there is none or it is 0 or
// beyond int.
std::optional<int> RequestProcessId(const std::string& text);

// The reply for `name` and the request text (the NUL included).
std::string BuildReply(const std::string& name, const std::string& text);
// The empty reply: one NUL byte.
std::string EmptyReply();

// Reads a process's short name; nothing when it cannot be read.
using ProcessNameReader = std::function<std::optional<std::string>(int pid)>;

// The whole reply to one request message; `oversize` marks a message over
// kMaxRequestBytes (of which `data` holds the start).
std::string AnswerRequest(const uint8_t* data, size_t size, bool oversize, const ProcessNameReader& read_name);

}  // namespace proclabel
