/*
 * Turns the bytes of one request message into the bytes of its reply, without touching a pipe
 * itself. AnswerRequest cuts out the text, parses the id, asks the reader it was given for the
 * name and joins the pieces. Failures along the way end in the same one-NUL reply, so the caller
 * has something to send in those cases too.
 */
#include "tools/JYProcLabelSrv/ProcLabelPipeMessage.h"

#include <climits>
#include <cstring>

namespace proclabel {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string RequestText(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return {};
  const void* nul = std::memchr(data, '\0', size);
  const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  return std::string(reinterpret_cast<const char*>(data), length);
}

std::optional<int> RequestProcessId(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value cannot overflow however many digits follow: 2147483648 is
    // turned down at its tenth digit, while 2147483647 passes.
    if (value > INT_MAX) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<int>(value);
}

std::string BuildReply(const std::string& name, const std::string& text) {
  // The text goes back whole, not just the parsed number: "12 abc" is answered with the name, the
  // separator and "12 abc".
  std::string reply = name + kNameSeparator + text;
  reply.push_back('\0');
  return reply;
}

std::string EmptyReply() { return std::string(1, '\0'); }

std::string AnswerRequest(const uint8_t* data, size_t size, bool oversize, const ProcessNameReader& read_name) {
  if (oversize || size > kMaxRequestBytes) return EmptyReply();
  const std::string text = RequestText(data, size);
  const std::optional<int> pid = RequestProcessId(text);
  if (!pid) return EmptyReply();
  const std::optional<std::string> name = read_name(*pid);
  if (!name || name->empty()) return EmptyReply();
  return BuildReply(*name, text);
}

}  // namespace proclabel
