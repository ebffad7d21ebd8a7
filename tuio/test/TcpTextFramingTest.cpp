/*
 * Checks how a byte stream is cut into NUL-terminated texts, how a text is framed for sending, and
 * how a policy request is recognised and answered. The stream tests feed chunks to one framing
 * object, which adds completed messages to the caller's list and holds the unfinished rest until a
 * later chunk ends it. The remaining tests call static helpers that need no such state.
 */
#include "tuio/TcpTextFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuio_tcp_text_framing_test {
namespace {

using Chunks = std::vector<std::string>;
using Messages = std::vector<std::string>;

struct SplitCase {
  const char* name;
  Chunks chunks;
  Messages messages;
  // What must be left unfinished after the last chunk.
  std::string pending;
};

TEST(TcpTextFramingTest, SplitsTheStreamAtNulBytes) {
  using namespace std::string_literals;
  const SplitCase cases[] = {
      {"message over three chunks", {"ab", "c\0de"s, "\0"s}, {"abc", "de"}, ""},
      {"three in one chunk", {"one\0two\0three\0"s}, {"one", "two", "three"}, ""},
      {"lone NUL is an empty message", {"\0"s}, {""}, ""},
      {"two NULs in a row", {"a\0\0"s}, {"a", ""}, ""},
      {"text after the last NUL stays pending", {"x\0partial"s}, {"x"}, "partial"},
  };
  for (const SplitCase& c : cases) {
    TcpTextFraming framing;
    Messages got;
    // `got` collects over all chunks. In the first case "ab" completes nothing, "c\0de" completes
    // "abc" and leaves "de", and the last NUL completes "de".
    for (const std::string& chunk : c.chunks) EXPECT_TRUE(framing.Feed(chunk.data(), chunk.size(), got));
    EXPECT_EQ(got, c.messages) << c.name;
    EXPECT_EQ(framing.Pending(), c.pending) << c.name;
  }
}

TEST(TcpTextFramingTest, PendingTextBeyondTheCapIsRefusedAndForgotten) {
  TcpTextFraming framing;
  Messages got;
  const std::string almost(TcpTextFraming::kMaxPendingBytes - 1, 'x');
  ASSERT_TRUE(framing.Feed(almost.data(), almost.size(), got));
  // A message completed in the same chunk is still delivered; the tail over the cap is not.
  const std::string chunk = std::string("y") + '\0' + "zz";
  // The length 2 covers "y" and the NUL. The text grows from cap - 1 to exactly the cap, and the
  // NUL itself does not count towards it.
  EXPECT_TRUE(framing.Feed(chunk.data(), 2, got));  // exactly at the cap: fine
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), TcpTextFraming::kMaxPendingBytes);

  got.clear();
  ASSERT_TRUE(framing.Feed(almost.data(), almost.size(), got));
  // Here cap - 1 + 2 is one byte over the cap with no NUL to end the text, so Feed returns false
  // and drops the held text as well as the new bytes.
  EXPECT_FALSE(framing.Feed("ab", 2, got));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(framing.Pending().empty());
}

TEST(TcpTextFramingTest, FrameEndsTheTextWithOneNul) {
  using namespace std::string_literals;
  EXPECT_EQ(TcpTextFraming::Frame("abc"), "abc\0"s);
  EXPECT_EQ(TcpTextFraming::Frame(""), "\0"s);
  EXPECT_EQ(TcpTextFraming::Frame("ab\0cd"s), "ab\0"s);  // a text cannot carry a NUL
}

TEST(TcpTextFramingTest, PolicyRequestIsMatchedWithoutCaseAndNothingElse) {
  EXPECT_TRUE(TcpTextFraming::IsPolicyRequest("<policy-file-request/>"));
  EXPECT_TRUE(TcpTextFraming::IsPolicyRequest("<POLICY-FILE-REQUEST/>"));
  EXPECT_FALSE(TcpTextFraming::IsPolicyRequest("<policy-file-request/> "));
  EXPECT_FALSE(TcpTextFraming::IsPolicyRequest("<policy-file-request>"));
  // The answer comes back without a closing NUL; the port is the only part that varies here.
  EXPECT_EQ(TcpTextFraming::PolicyAnswer(3000),
            "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" "
            "to-ports=\"3000\"/></cross-domain-policy>");
}

}  // namespace
}  // namespace tuio_tcp_text_framing_test
