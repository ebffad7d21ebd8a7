/*
 * Turns a TCP byte stream into NUL-ended texts and back. Feed carries an unfinished text in
 * pending_ from one chunk to the next, so a connection's chunks must be fed in order; the static
 * helpers share no state with it.
 */
#include "tuio/TcpTextFraming.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr std::string_view kPolicyRequest = "<policy-file-request/>";
}

bool TcpTextFraming::Feed(const char* bytes, size_t length, std::vector<std::string>& messages) {
  size_t start = 0;
  while (start < length) {
    const void* found = std::memchr(bytes + start, '\0', length - start);
    const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : length;
    // Checked before appending, so pending_ never exceeds 1048576 bytes: exactly that many pass,
    // one more fails even if its NUL is in this chunk. The rest of the chunk is then left unread.
    if (pending_.size() + (end - start) > kMaxPendingBytes) {
      pending_.clear();
      pending_.shrink_to_fit();
      return false;
    }
    pending_.append(bytes + start, end - start);
    if (!found) break;
    messages.push_back(std::move(pending_));
    // A moved-from string has unspecified contents; clearing it makes the next text start empty.
    pending_.clear();
    start = end + 1;
  }
  return true;
}

std::string TcpTextFraming::Frame(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string framed;
  framed.reserve(text.size() + 1);
  framed.append(text);
  framed.push_back('\0');
  return framed;
}

bool TcpTextFraming::IsPolicyRequest(std::string_view message) {
  if (message.size() != kPolicyRequest.size()) return false;
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(message[i]);
    unsigned char b = static_cast<unsigned char>(kPolicyRequest[i]);
    // Only the message is folded, as kPolicyRequest is already lower case.
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string TcpTextFraming::PolicyAnswer(int port) {
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer),
                "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" "
                "to-ports=\"%d\"/></cross-domain-policy>",
                port);
  return buffer;
}
