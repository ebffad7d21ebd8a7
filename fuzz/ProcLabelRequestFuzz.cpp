// The application-name service's reader of request messages, with a made-up name
// for every even process id: one reply per request, always NUL-ended.
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/JYProcLabelSrv/ProcLabelPipeMessage.h"

KAVREL_FUZZ_ENTRY {
  const auto names = [](int pid) -> std::optional<std::string> {
    if (pid % 2 != 0) return std::nullopt;
    return std::string("name") + std::to_string(pid % 7);
  };
  const std::string reply = proclabel::AnswerRequest(data, size, /*oversize=*/false, names);
  FUZZ_CHECK(!reply.empty() && reply.back() == '\0');
  const std::string text = proclabel::RequestText(data, size);
  FUZZ_CHECK(text.size() <= size);
  if (reply.size() > 1) {
    FUZZ_CHECK(size <= proclabel::kMaxRequestBytes);
    FUZZ_CHECK(reply.size() > text.size() && reply.compare(reply.size() - 1 - text.size(), text.size(), text) == 0);
    const std::optional<int> pid = proclabel::RequestProcessId(text);
    FUZZ_CHECK(pid && *pid > 0);
  }
  return 0;
}
