/*
 * Pins down how notification values and messages are stored, read back, ordered and shared.
 * Fixture files hold the exact bytes of status reports, and the same table serves the tests for
 * writing, reading and cut-off input. Later tests cover the size of each kind, the ordering that a
 * set of messages relies on, and the holder through which copies share one text in two forms.
 */
#include "foundation/NotifyValue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace foundation_notify_value_test {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so a caller has to check for
// that. Binary mode keeps the bytes as they are.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

NotifyMessage List(int32_t category, int32_t code, std::vector<NotifyValue> items) {
  NotifyMessage m;
  m.SetCategory(category);
  m.SetCode(code);
  m.SetKind(kNotifyList);
  m.List() = std::move(items);
  return m;
}

struct Fixture {
  const char* file;
  // A function rather than a finished message, so every use starts from a newly built one with its
  // own text holders.
  std::function<NotifyMessage()> make;
};

const Fixture kFixtures[] = {
    {"status_int.bin", [] { return NotifyMessage(4, 1, NotifyValue::MakeInt(0x01120345)); }},
    {"status_text.bin", [] { return NotifyMessage(6, 1, NotifyValue::MakeText("parsercfg.jyx")); }},
    {"status_wide.bin",
     [] { return NotifyMessage(8, 1, NotifyValue::MakeWideText(L"SN\u00c4\U0001D11E")); }},
    {"status_list.bin",
     [] {
       return List(1, 1, {NotifyValue::MakeWideText(L"AB12"), NotifyValue::MakeInt(-1, true)});
     }},
    {"status_empty_list.bin", [] { return List(260, 0, {}); }},
    {"status_mixed_list.bin",
     [] {
       NotifyValue unknown;
       // No Make function gives this kind. It stands between known items to show that the ones
       // after it are still written and read at the right place.
       unknown.SetKind(9);
       return List(7, 3,
                   {NotifyValue::MakeDouble(1.5), NotifyValue::MakeUInt(0xFFFFFFFFu), unknown,
                    NotifyValue::MakeWideText(L""), NotifyValue::MakeText("", true)});
     }},
};

TEST(StatusReportTest, WritesAndReadsTheFixedByteForms) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::vector<uint8_t> expected = ReadFixture(f.file);
    ASSERT_FALSE(expected.empty());
    const NotifyMessage made = f.make();
    EXPECT_EQ(made.ToStatusReport(), expected);
    EXPECT_EQ(made.BodySize() + kStatusReportHeaderSize, expected.size());

    NotifyMessage read;
    ASSERT_TRUE(NotifyMessage::ReadStatusReport(expected.data(), expected.size(), &read));
    EXPECT_EQ(read.Category(), made.Category());
    EXPECT_EQ(read.Code(), made.Code());
    // This comparison disregards the code and flagged values, so it is not enough alone. Category
    // and code are checked above, and the bytes are compared once more below.
    EXPECT_EQ(CompareNotifyMessages(read, made), 0);
    EXPECT_EQ(read.ToStatusReport(), expected);  // flags and texts survive the round trip
  }
  NotifyMessage wide;
  const auto bytes = ReadFixture("status_wide.bin");
  ASSERT_TRUE(NotifyMessage::ReadStatusReport(bytes.data(), bytes.size(), &wide));
  // U+1D11E takes two units in a 16-bit form, so this shows that the pair is joined again, and
  // that the narrow form made from it is right too.
  EXPECT_EQ(wide.WideText(), L"SN\u00c4\U0001D11E");
  EXPECT_EQ(wide.Text(), "SN\u00c4\U0001D11E");
}

TEST(StatusReportTest, ReadingStopsAtTheReceivedLength) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::vector<uint8_t> full = ReadFixture(f.file);
    // Tries every shorter length from 0 up to one byte less than the whole; even a report lacking
    // just its last byte must be refused.
    for (size_t n = 0; n < full.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past the end.
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
      // The 99s are marks: a reader that filled the output before finding the end missing would
      // overwrite them.
      NotifyMessage out(99, 99, NotifyValue::MakeInt(5));
      EXPECT_FALSE(NotifyMessage::ReadStatusReport(cut.data(), cut.size(), &out)) << n;
      EXPECT_EQ(out.Category(), 99);  // left unchanged
    }
  }
  // A count far beyond what the bytes can hold is refused before anything is read.
  std::vector<uint8_t> huge = ReadFixture("status_list.bin");
  // These two lines set the lowest and highest byte of the little-endian item count, turning 2
  // into 0x7F0000FF. That is still positive as a signed number, so a test for negative counts
  // alone would not catch it.
  huge[13 + 12] = 0xFF;
  huge[13 + 15] = 0x7F;
  NotifyMessage out;
  EXPECT_FALSE(NotifyMessage::ReadStatusReport(huge.data(), huge.size(), &out));
  // Another command name is not a status report.
  std::vector<uint8_t> other = ReadFixture("status_int.bin");
  other[0] = 's';
  EXPECT_FALSE(NotifyMessage::ReadStatusReport(other.data(), other.size(), &out));
}

TEST(NotifyValueTest, ByteSizesAndUnknownKinds) {
  NotifyValue unknown;
  unknown.SetKind(42);
  // Each size is 4 bytes of kind and 1 of flag plus the value. An int adds 4, giving 9, and a
  // double adds 8, giving 13. "abc" adds 3 and a terminator, giving 9. Wide text uses 2 bytes per
  // unit, so "ab" with its terminator adds 6, giving 11. A null text is stored as an empty one, 6,
  // and an unknown kind adds nothing, 5.
  const struct {
    NotifyValue value;
    size_t size;
  } cases[] = {
      {NotifyValue::MakeInt(-5), 9},          {NotifyValue::MakeUInt(5), 9},
      {NotifyValue::MakeDouble(2.0), 13},     {NotifyValue::MakeText("abc"), 9},
      {NotifyValue::MakeWideText(L""), 7},    {NotifyValue::MakeWideText(L"ab"), 11},
      {NotifyValue::MakeText(nullptr), 6},    {unknown, 5},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    c.value.AppendTo(bytes);
    EXPECT_EQ(bytes.size(), c.size) << c.value.Kind();
    EXPECT_EQ(c.value.ByteSize(), c.size);
    NotifyValue back;
    // The return value is the number of bytes used, which has to equal what AppendTo wrote, or the
    // items after it in a list would be read from the wrong place.
    EXPECT_EQ(NotifyValue::ReadFromBuffer(bytes.data(), bytes.size(), &back), c.size);
    EXPECT_EQ(back.Kind(), c.value.Kind());
  }
  // An unknown kind reads kind and flag only, so the next item starts right after.
  const uint8_t two[] = {42, 0, 0, 0, 1, 1, 0, 0, 0, 0, 7, 0, 0, 0};
  NotifyValue first, second;
  // An assert, because the next read starts at offset 5 on the strength of this result. From there
  // 9 of the 14 bytes remain: kind 1, flag 0 and the value 7.
  ASSERT_EQ(NotifyValue::ReadFromBuffer(two, sizeof(two), &first), 5u);
  EXPECT_EQ(first.Flag(), 1);
  ASSERT_EQ(NotifyValue::ReadFromBuffer(two + 5, sizeof(two) - 5, &second), 9u);
  EXPECT_EQ(second.IntValue(), 7);
}

TEST(NotifyValueTest, OrderingIgnoresCodeFlaggedValuesAndLetterCase) {
  std::set<NotifyMessage, NotifyMessageLess> kept;
  // Gives false when the set already holds a message that compares equal; the one held is then
  // left as it is.
  auto insert = [&](const NotifyMessage& m) { return kept.insert(m).second; };
  const auto serial = [](const wchar_t* s, int32_t error) {
    // The true flags the error number, which takes it out of the comparison.
    return List(260, 1, {NotifyValue::MakeWideText(s), NotifyValue::MakeInt(error, true)});
  };
  EXPECT_TRUE(insert(serial(L"AB12", 5)));
  EXPECT_FALSE(insert(serial(L"ab12", 7)));            // other case, other flagged detail
  // The code differs, and so does the number, which is flagged only in the message already held. A
  // flag on one side is enough to leave the pair out.
  EXPECT_FALSE(insert(List(260, 3, {NotifyValue::MakeWideText(L"AB12"), NotifyValue::MakeInt(0)})));
  EXPECT_TRUE(insert(serial(L"AB13", 5)));
  EXPECT_TRUE(insert(List(260, 1, {NotifyValue::MakeWideText(L"AB12")})));  // fewer items
  // The message with fewer items sorts first when the items they have in common are equal.
  EXPECT_EQ(kept.begin()->List().size(), 1u);
  EXPECT_EQ(kept.size(), 3u);
  // The first of the equal messages is the one kept.
  EXPECT_EQ(kept.find(serial(L"AB12", 0))->List()[1].IntValue(), 5);

  // The unsigned pair would come out the other way round if compared as signed, since 0xFFFFFFFF
  // would then be -1. An int of 100 sorts before a double of -1.0 because the kind decides before
  // any value is looked at.
  const struct {
    NotifyValue a, b;
    int order;
  } cases[] = {
      {NotifyValue::MakeInt(-1), NotifyValue::MakeInt(1), -1},
      {NotifyValue::MakeUInt(0xFFFFFFFFu), NotifyValue::MakeUInt(1), 1},
      {NotifyValue::MakeDouble(0.25), NotifyValue::MakeDouble(0.5), -1},
      {NotifyValue::MakeText("Port"), NotifyValue::MakeText("pORT"), 0},
      {NotifyValue::MakeText("a"), NotifyValue::MakeText("B"), -1},
      {NotifyValue::MakeInt(100), NotifyValue::MakeDouble(-1.0), -1},  // kind first
      {NotifyValue::MakeInt(1, true), NotifyValue::MakeInt(2), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareNotifyValues(c.a, c.b), c.order);
    // Swapping the sides must turn the sign round; a std::set needs such a consistent order to
    // find its elements.
    EXPECT_EQ(CompareNotifyValues(c.b, c.a), -c.order);
  }
}

TEST(SharedTextTest, OtherFormIsMadeOnceAndCopiesShareTheHolder) {
  // The escapes are UTF-8, two bytes for each of the last two letters, so the wide form has four
  // characters where the narrow one has six bytes.
  NotifyValue v = NotifyValue::MakeText("Gr\xC3\xBC\xC3\x9F");
  SharedText* holder = v.Holder();
  ASSERT_NE(holder, nullptr);
  EXPECT_FALSE(holder->HasWide());
  {
    NotifyValue copy = v;
    NotifyMessage message(1, 0, v);
    EXPECT_EQ(copy.Holder(), holder);
    // The three owners are v, copy and the value inside message.
    EXPECT_EQ(holder->RefCount(), 3);
    EXPECT_EQ(copy.WideText(), L"Gr\u00fc\u00df");
  }
  // Both copies are gone, yet the wide form made through one of them stays, because it was stored
  // in the holder and not in the copy.
  EXPECT_EQ(holder->RefCount(), 1);
  EXPECT_TRUE(holder->HasWide());  // kept for every sharer

  v.SetWideText(nullptr);  // a holder with neither form reads as empty
  EXPECT_EQ(v.Text(), "");
  EXPECT_EQ(v.WideText(), L"");
  v.Clear();
  // Clear lets go of the holder altogether, unlike setting a null text, after which the value
  // could still be read as empty.
  EXPECT_EQ(v.Holder(), nullptr);
  EXPECT_EQ(v.Kind(), kNotifyText);
}

}  // namespace
}  // namespace foundation_notify_value_test
