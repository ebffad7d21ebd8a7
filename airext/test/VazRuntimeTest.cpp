// The runtime stand-in and the host's line protocol.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "airext/vaz/HostProtocol.h"
#include "airext/vaz/VazRuntime.h"

namespace vaz_runtime_test {

// Checks the calls through which an extension reads and makes objects, sends status events and has
// its arguments and results written as text. Objects, contexts and events are held in state shared
// by the process, so the fixture resets it before and after each test, and no handle may be
// carried from one test to another. Objects are made from values or from field texts and then read
// back, while events are sent by threads and taken out by the test. The wait-time test only parses
// text and does without the fixture.
class VazRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { vaz::Reset(); }
  void TearDown() override { vaz::Reset(); }
};

TEST_F(VazRuntimeTest, ObjectsReadBackAndRefuseTheWrongKind) {
  FREObject text = vaz::NewString("a\xC3\xA9");
  FREObject number = vaz::NewInt(-7);
  FREObject array = vaz::NewArray({text, number});
  uint32_t length = 0;
  const uint8_t* utf8 = nullptr;
  ASSERT_EQ(FREGetObjectAsUTF8(text, &length, &utf8), VAZ_OK);
  // The length counts bytes, not characters: the accented letter takes two, so it is 3 here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(utf8), length), "a\xC3\xA9");
  int32_t value = 0;
  ASSERT_EQ(FREGetObjectAsInt32(number, &value), VAZ_OK);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(FREGetArrayLength(array, &length), VAZ_OK);
  EXPECT_EQ(length, 2u);
  FREObject element = nullptr;
  EXPECT_EQ(FREGetArrayElementAt(array, 1, &element), VAZ_OK);
  // The array hands back the very handle it was built from, not a new object of equal value.
  EXPECT_EQ(element, number);

  // Each read of another kind, an index past the end, a stale handle, a null output.
  EXPECT_EQ(FREGetObjectAsInt32(text, &value), VAZ_WRONG_KIND);
  EXPECT_EQ(FREGetObjectAsUTF8(number, &length, &utf8), VAZ_WRONG_KIND);
  EXPECT_EQ(FREGetArrayLength(text, &length), VAZ_WRONG_KIND);
  EXPECT_EQ(FREGetArrayElementAt(array, 2, &element), VAZ_OUT_OF_RANGE);
  EXPECT_EQ(FREGetObjectAsInt32(nullptr, &value), VAZ_NOT_AN_OBJECT);
  EXPECT_EQ(FREGetObjectAsInt32(number, nullptr), VAZ_NULL_ARGUMENT);
  vaz::ClearObjects();
  EXPECT_EQ(FREGetObjectAsInt32(number, &value), VAZ_NOT_AN_OBJECT);
  // The value read at the start is still there after all the refused reads: a failed call leaves
  // its output alone.
  EXPECT_EQ(value, -7);
}

TEST_F(VazRuntimeTest, NewStringCountsTheTerminatingZero) {
  FREObject object = nullptr;
  // Length 4 covers the three letters and the zero, which is dropped from the text. Length 2 below
  // ends before any zero, and both bytes are kept.
  ASSERT_EQ(FRENewObjectFromUTF8(4, reinterpret_cast<const uint8_t*>("abc"), &object), VAZ_OK);
  vaz::Value value;
  ASSERT_TRUE(vaz::Describe(object, &value));
  EXPECT_EQ(value.text, "abc");
  ASSERT_EQ(FRENewObjectFromUTF8(2, reinterpret_cast<const uint8_t*>("abc"), &object), VAZ_OK);
  ASSERT_TRUE(vaz::Describe(object, &value));
  EXPECT_EQ(value.text, "ab");
}

TEST_F(VazRuntimeTest, EventsFromManyThreadsArriveInTheirOwnOrder) {
  FREContext context = vaz::NewContext();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) {
        const std::string level = std::to_string(t) + ":" + std::to_string(i);
        // The level string dies at the end of this pass while the event is read later on another
        // thread, so the call has to copy the text before it returns.
        FREDispatchStatusEventAsync(context, reinterpret_cast<const uint8_t*>("E"),
                                    reinterpret_cast<const uint8_t*>(level.c_str()));
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  vaz::StatusEvent event;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(vaz::WaitEvent(&event, 5000));
    EXPECT_EQ(event.context, context);
    const int t = std::stoi(event.level);
    // Threads may interleave freely, but each one's numbers must rise without gaps. For "2:17",
    // stoi stops at the colon and gives 2, and next[2] must be 17 at that moment.
    EXPECT_EQ(event.level, std::to_string(t) + ":" + std::to_string(next[t]++));
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(vaz::WaitEvent(&event, 10));
}

TEST_F(VazRuntimeTest, UnknownContextIsRefused) {
  int not_a_context = 0;
  // The address is valid memory but was not handed out as a context, so it has to be recognised by
  // lookup. The refused event must not be queued either.
  EXPECT_EQ(FREDispatchStatusEventAsync(&not_a_context, reinterpret_cast<const uint8_t*>("E"),
                                        reinterpret_cast<const uint8_t*>("x")),
            VAZ_UNKNOWN_CONTEXT);
  EXPECT_TRUE(vaz::TakeEvents().empty());
}

TEST_F(VazRuntimeTest, TextsEscapeBackslashTabAndLineFeed) {
  const std::string text = "a\\b\tc\nd";
  EXPECT_EQ(vaz::EscapeText(text), "a\\\\b\\tc\\nd");
  std::string back;
  ASSERT_TRUE(vaz::UnescapeText(vaz::EscapeText(text), &back));
  EXPECT_EQ(back, text);
  EXPECT_FALSE(vaz::UnescapeText("a\\", &back));
  EXPECT_FALSE(vaz::UnescapeText("a\\x", &back));
  // An escaped comma is valid only inside an array field, where a bare comma separates elements;
  // in plain text it is refused.
  EXPECT_FALSE(vaz::UnescapeText("a\\,", &back));
}

TEST_F(VazRuntimeTest, ArgumentsAndResults) {
  struct Case {
    const char* field;
    const char* answer;  // FormatResult of the object; null: refused
  };
  const Case cases[] = {
      {"s:x\\ty", "s:x\\ty"}, {"s:", "s:"},        {"i:-12", "i:-12"},  {"i:2147483648", nullptr},
      {"i:", nullptr},        {"i:1x", nullptr},   {"b:1", "b:1"},      {"b:0", "b:0"},
      {"b:2", nullptr},       {"n:", "n:"},        {"n:x", nullptr},    {"a:", "a:0"},
      {"a:A,b\\,c", "a:2"},   {"a:x\\q", nullptr}, {"q:1", nullptr},    {"s", nullptr},
      // A "\" ending the array escapes nothing: refused, not a shorter array.
      {"a:x,y\\", nullptr}, {"a:\\", nullptr},     {"a:x,\\\\", "a:2"},
  };
  for (const Case& c : cases) {
    FREObject object = nullptr;
    std::string error;
    const bool made = vaz::MakeArgument(c.field, &object, &error);
    EXPECT_EQ(made, c.answer != nullptr) << c.field;
    if (made && c.answer != nullptr) {
      EXPECT_EQ(vaz::FormatResult(object), c.answer) << c.field;
    }
    if (!made) {
      EXPECT_FALSE(error.empty()) << c.field;
    }
  }
  FREObject array = nullptr;
  std::string error;
  // An array is answered with its length alone, so the unescaped comma has to be checked on the
  // element itself.
  ASSERT_TRUE(vaz::MakeArgument("a:A,b\\,c", &array, &error));
  FREObject second = nullptr;
  ASSERT_EQ(FREGetArrayElementAt(array, 1, &second), VAZ_OK);
  EXPECT_EQ(vaz::FormatResult(second), "s:b,c");
  EXPECT_EQ(vaz::FormatResult(nullptr), "?:");
}

TEST(HostProtocol, WaitTimes) {
  // The limit of 3600000 ms, one hour, is itself accepted. 4294967296 is 2 to the power 32 and
  // would become 0 if cut to 32 bits, so it must be refused before any narrowing.
  const struct {
    const char* field;
    bool ok;
    uint32_t ms;
  } cases[] = {
      {"0", true, 0},          {"250", true, 250},       {"3600000", true, 3600000}, {"3600001", false, 0},
      {"-1", false, 0},        {"4294967295", false, 0}, {"4294967296", false, 0},   {"99999999999", false, 0},
      {"+5", false, 0},        {"", false, 0},           {"10ms", false, 0},         {" 10", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 7, so finding it afterwards shows that a refused field left the output
    // untouched.
    uint32_t ms = 7;
    EXPECT_EQ(vaz::ParseWaitMs(c.field, &ms), c.ok) << c.field;
    EXPECT_EQ(ms, c.ok ? c.ms : 7u) << c.field;
  }
}

}  // namespace vaz_runtime_test
