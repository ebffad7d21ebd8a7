// Answers of the application-name service to request messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/JYProcLabelSrv/ProcLabelPipeMessage.h"

namespace proclabel_pipe_message_test {
namespace {

using proclabel::AnswerRequest;

// A fixed process table handed to AnswerRequest as its name lookup, so the replies do not depend
// on what runs on the machine. An empty name and no name are different results here, yet both must
// lead to the empty reply.
std::optional<std::string> Names(int pid) {
  if (pid == 42) return std::string("sleep");
  if (pid == 2147483647) return std::string("last");
  if (pid == 7) return std::string();  // a name that cannot be read
  return std::nullopt;                 // gone, or hidden
}

// The length comes from size(), not from a search for NUL, so requests with a NUL inside or in
// front reach AnswerRequest whole.
std::string Answer(const std::string& request, bool oversize = false) {
  return AnswerRequest(reinterpret_cast<const uint8_t*>(request.data()), request.size(), oversize, Names);
}

TEST(ProcLabelPipeMessageTest, RepliesWithTheNameAndTheRequestText) {
  // The empty reply is one NUL byte, not zero bytes.
  const std::string empty(1, '\0');
  const std::pair<std::string, std::string> cases[] = {
      {"42", std::string("sleepjyidofname42") + '\0'},
      {std::string("42") + '\0', std::string("sleepjyidofname42") + '\0'},  // with or without its NUL
      {std::string("42") + '\0' + "junk", std::string("sleepjyidofname42") + '\0'},
      {" \t42abc", std::string("sleepjyidofname \t42abc") + '\0'},
      {"0042", std::string("sleepjyidofname0042") + '\0'},
      {"2147483647", std::string("lastjyidofname2147483647") + '\0'},
      {"2147483648", empty},  // beyond int
      {"99999999999999999999999", empty},
      {"0", empty},
      {"-42", empty},
      {"+42", empty},
      {"abc", empty},
      {"", empty},
      {std::string(1, '\0') + "42", empty},  // empty text
      {"43", empty},                         // no such process
      {"7", empty},                          // its name cannot be read
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(Answer(request), reply) << request;
}

TEST(ProcLabelPipeMessageTest, RequestsOver255BytesGetTheEmptyReply) {
  // 2 + 253 = 255 bytes, the longest request still answered. Its trailing blanks must come back,
  // since the reply repeats the request text.
  const std::string longest = "42" + std::string(253, ' ');
  EXPECT_EQ(Answer(longest), "sleepjyidofname" + longest + '\0');
  // One more blank makes 256 bytes.
  EXPECT_EQ(Answer(longest + " "), std::string(1, '\0'));
  // The flag alone is enough: "42" would otherwise get its name.
  EXPECT_EQ(Answer("42", /*oversize=*/true), std::string(1, '\0'));
}

}  // namespace
}  // namespace proclabel_pipe_message_test
