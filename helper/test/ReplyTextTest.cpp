/*
 * Checks how ReadableReply turns a raw reply, a name, a NUL and then a payload, into one line of
 * text.
 */
#include "helper/ReplyText.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/VersionBlock.h"

namespace helper_reply_text_test {
namespace {

// Passes the length along, so NULs inside the reply survive.
std::string Of(const std::string& bytes) {
  return ReadableReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ReplyTextTest, RepliesAsLines) {
  // The lengths are spelled out because a plain literal would stop at its first NUL. SetTrans is 8
  // letters, a NUL and a 4-byte integer, 13 in all.
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {std::string("SetParam\0\0\0\0\0", 13), "SetParam: 0\n"},
      {std::string("SetTrans\0\1\0\0\0", 13), "SetTrans: 1\n"},
      {std::string("SetTrans\0\xff\xff\xff\xff", 13), "SetTrans: -1\n"},
      {std::string("SetParam Fail\0", 14), "SetParam Fail\n"},
      {std::string("Note\0fine text\0\0\0", 17), "Note: \"fine text\"\n"},
      {std::string("Raw\0\x01\x02\0\0\0\0\0", 11), "Raw: 01 02 (5 zero bytes)\n"},
      {std::string("\0\1", 2), "(a reply without a name)\n"},
      {std::string("NoNul"), "NoNul\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Of(c.bytes));
  // Length 11 takes the literal's own terminator as the separator before the block.
  std::string version("GetVersion", 11);
  const auto block = VersionBlock::Current().ToBytes();
  version.append(block.begin(), block.end());
  EXPECT_EQ("GetVersion: " + VersionBlock::Current().VersionText() + "\n", Of(version));
}

}  // namespace
}  // namespace helper_reply_text_test
