/*
 * Pins down the XML text that external values and invoke messages are written as, and what reading
 * such text gives back. The writing tests compare exact strings, so spacing, quoting, key order
 * and the six decimals of a double are part of the contract. The reading tests go through Read,
 * which parses a text and hands its root element to ReadExternalValue. Invoke messages join both
 * directions: BuildInvoke wraps arguments that were already written, and ParseInvoke turns the
 * message back into a name and values. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "platform/XmlDocumentLoad.h"

namespace gestures_external_value_test {
namespace {

using JY_KV_Service::BuildInvoke;
using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalKind;
using JY_KV_Service::ExternalObject;
using JY_KV_Service::ExternalResult;
using JY_KV_Service::ExternalValue;
using JY_KV_Service::ParseInvoke;
using JY_KV_Service::ReadExternalValue;
using JY_KV_Service::WriteExternalValue;

// Reads one value element from its text.
ExternalValue Read(const std::string& text) {
  // The check on parsing is an EXPECT, since gtest's ASSERT macros can't be used in a function
  // that returns a value. A text without a root element therefore continues and gives a null
  // value.
  TiXmlDocument document;
  EXPECT_TRUE(platform::ParseXmlText(text, document)) << text;
  const TiXmlElement* root = document.RootElement();
  return root == nullptr ? ExternalValue() : ReadExternalValue(*root);
}

// An int32 is written without a decimal point and a double with six decimals, so the text still
// shows which of the two it was: -7 against 1.500000. Array items carry their position as the
// property id.
TEST(ExternalValueTest, WritesEachKind) {
  ExternalObject object;
  object.emplace("y", ExternalValue(int32_t{2}));
  object.emplace("x", ExternalValue(true));
  const struct {
    ExternalValue value;
    std::string text;
  } cases[] = {
      {ExternalValue(), "<null/>"},
      {ExternalValue(true), "<boolean>true</boolean>"},
      {ExternalValue(false), "<boolean>false</boolean>"},
      {ExternalValue(int32_t{-7}), "<number>-7</number>"},
      {ExternalValue(1.5), "<number>1.500000</number>"},
      {ExternalValue("a"), "<string>a</string>"},
      {ExternalValue(""), "<string></string>"},
      {ExternalValue(ExternalArray{int32_t{1}, 2.5, "a"}),
       "<array><property id=\"0\"><number>1</number></property><property id=\"1\"><number>2.500000</number>"
       "</property><property id=\"2\"><string>a</string></property></array>"},
      {ExternalValue(ExternalArray{}), "<array></array>"},
      // Keys come out sorted, whatever the order they were put in.
      {ExternalValue(object),
       "<object><property id=\"x\"><boolean>true</boolean></property><property id=\"y\"><number>2</number>"
       "</property></object>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, WriteExternalValue(c.value));
}

// Text content escapes <, > and & but leaves both quotes alone, while a property id also escapes
// the double quote, because that quote would end the attribute.
TEST(ExternalValueTest, EscapesMarkupAndReadsItBack) {
  EXPECT_EQ("<string>A&lt;B&amp;C</string>", WriteExternalValue(ExternalValue("A<B&C")));
  EXPECT_EQ("<string>a\"b'c&gt;</string>", WriteExternalValue(ExternalValue("a\"b'c>")));
  ExternalObject object;
  object.emplace("k\"<&", ExternalValue("v"));
  EXPECT_EQ("<object><property id=\"k&quot;&lt;&amp;\"><string>v</string></property></object>",
            WriteExternalValue(ExternalValue(object)));

  // A name or a value cannot forge further values.
  const std::string text =
      BuildInvoke("a'b", WriteExternalValue(ExternalValue("A<B&C")) + WriteExternalValue(ExternalValue(object)));
  // The name a'b matters because BuildInvoke puts the name in single quotes: left unescaped, it
  // would end the attribute after the a. Getting exactly two arguments back shows that the markup
  // inside the string stayed text.
  std::string name;
  std::vector<ExternalValue> arguments;
  ASSERT_TRUE(ParseInvoke(text, name, arguments)) << text;
  EXPECT_EQ("a'b", name);
  ASSERT_EQ(2u, arguments.size());
  EXPECT_EQ(ExternalValue("A<B&C"), arguments[0]);
  EXPECT_EQ(ExternalValue(object), arguments[1]);
}

TEST(ExternalValueTest, WritesHugeAndOddDoublesWholly) {
  // 1e308 has 309 digits before the point; nothing is cut.
  char full[512];
  std::snprintf(full, sizeof full, "%f", 1e308);
  // The length is 309 digits, the point and six decimals, 316 in all. It is asserted first because
  // a cut expected string could match a writer that cuts at the same place.
  ASSERT_EQ(309u + 7u, std::string(full).size());
  EXPECT_EQ(std::string("<number>") + full + "</number>", WriteExternalValue(ExternalValue(1e308)));
  EXPECT_EQ("<number>-0.000000</number>", WriteExternalValue(ExternalValue(-0.0)));
  EXPECT_EQ("<number>nan</number>", WriteExternalValue(ExternalValue(std::nan(""))));
  EXPECT_EQ("<number>-inf</number>", WriteExternalValue(ExternalValue(-std::numeric_limits<double>::infinity())));

  // Read back without an undefined conversion: not an int, and ToInt holds them.
  for (const char* text : {"<number>nan</number>", "<number>inf</number>", "<number>-inf</number>",
                           "<number>1e308</number>"}) {
    // These texts have no decimal point but still read as doubles, since no int32 can hold them.
    const ExternalValue v = Read(text);
    EXPECT_EQ(ExternalKind::kDouble, v.Kind()) << text;
    int32_t i = 1;
    EXPECT_EQ(ExternalResult::kOk, v.ToInt(i));
  }
  // The conversions hold the value at the nearest end of the int32 range, and NaN becomes 0.
  // Starting i at 1 makes a call that writes nothing show up.
  int32_t i = 1;
  Read("<number>nan</number>").ToInt(i);
  EXPECT_EQ(0, i);
  Read("<number>-inf</number>").ToInt(i);
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), i);
  Read("<number>1e308</number>").ToInt(i);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), i);
}

// The values sit where a hand-written formatter would go wrong: near halfway at the sixth decimal
// (0.0000015, 2.0000025), below what six decimals can show (5e-324 prints as 0.000000), negative
// zero, and the largest double.
TEST(ExternalValueTest, DoublesAreWrittenAsTheCLibraryPrintsThem) {
  for (double v : {0.5, -0.0, 1e-7, 2.5e-7, 5e-7, 1.0000005, 0.1 + 0.2, 1234567.8901234, -98765.4321, 5e-324,
                   1.7976931348623157e308, 4294967296.0, 0.0000015, 2.0000025}) {
    // The longest text is 8 characters of opening tag, 316 of number and 9 of closing tag, 333 in
    // total, so 512 holds it with its terminator.
    char expected[512];
    std::snprintf(expected, sizeof expected, "<number>%f</number>", v);
    EXPECT_EQ(expected, WriteExternalValue(ExternalValue(v))) << v;
  }
}

// A decimal point makes a number a double even when it is whole (12.0); without one it is an int32
// if it fits, so 1e3 gives 1000 while 3000000000 becomes a double. Trailing letters are ignored,
// and a number with no digits reads 0. Booleans and element names are matched by exact case.
TEST(ExternalValueTest, ReadsNumbersAsIntOrDouble) {
  const struct {
    const char* text;
    ExternalValue value;
  } cases[] = {
      {"<number>12</number>", ExternalValue(int32_t{12})},
      {"<number>7.</number>", ExternalValue(7.0)},
      {"<number>12.0</number>", ExternalValue(12.0)},
      {"<number>1e3</number>", ExternalValue(int32_t{1000})},
      {"<number>-2147483648</number>", ExternalValue(int32_t{-2147483647 - 1})},
      {"<number>3000000000</number>", ExternalValue(3000000000.0)},
      {"<number>abc</number>", ExternalValue(int32_t{0})},
      {"<number>12abc</number>", ExternalValue(int32_t{12})},
      {"<number></number>", ExternalValue(int32_t{0})},
      {"<number><x/></number>", ExternalValue(int32_t{0})},
      {"<string>a b</string>", ExternalValue("a b")},
      {"<string/>", ExternalValue("")},
      {"<boolean>true</boolean>", ExternalValue(true)},
      {"<boolean>TRUE</boolean>", ExternalValue(false)},
      {"<boolean/>", ExternalValue(false)},
      {"<null/>", ExternalValue()},
      {"<Number>1</Number>", ExternalValue()},
      {"<date>1</date>", ExternalValue()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, Read(c.text)) << c.text;
}

TEST(ExternalValueTest, ReadsArraysAndObjects) {
  // Array positions follow the document, not the ids; an empty property reads null.
  EXPECT_EQ(ExternalValue(ExternalArray{"b", "a", ExternalValue()}),
            Read("<array><property id=\"1\"><string>b</string></property><property id=\"0\"><string>a</string>"
                 "</property><property id=\"2\"/></array>"));
  // Duplicate keys keep the first; children without an id are skipped.
  ExternalObject expected;
  expected.emplace("a", ExternalValue(int32_t{1}));
  // An empty property still creates its key, with a null value, rather than being left out.
  expected.emplace("b", ExternalValue());
  EXPECT_EQ(ExternalValue(expected),
            Read("<object><property id=\"a\"><number>1</number></property><property id=\"a\"><number>2</number>"
                 "</property><property><number>3</number></property><property id=\"b\"/></object>"));
}

// A conversion succeeds between the two number kinds and fails for other mismatches, with one
// exception: null is accepted as an array or object but not as a number.
TEST(ExternalValueTest, ConversionsReportTypeErrors) {
  int32_t i = 5;
  double d = 5;
  std::string s = "keep";
  ExternalArray a{int32_t{1}};
  ExternalObject o;
  o.emplace("k", ExternalValue());

  // The fraction is dropped toward zero, so -2.9 gives -2, not -3.
  EXPECT_EQ(ExternalResult::kOk, ExternalValue(-2.9).ToInt(i));
  EXPECT_EQ(-2, i);
  EXPECT_EQ(ExternalResult::kOk, ExternalValue(3e10).ToInt(i));
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), i);
  EXPECT_EQ(ExternalResult::kOk, ExternalValue(int32_t{4}).ToDouble(d));
  EXPECT_EQ(4.0, d);

  // The conversions above left i at the int32 maximum; it goes back to 5 so the untouched check
  // below means something. For the same reason a and o each hold one element.
  i = 5;
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue("1").ToInt(i));
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue().ToInt(i));
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue(true).ToDouble(d));
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue(int32_t{1}).ToString(s));
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue(int32_t{1}).ToArray(a));
  EXPECT_EQ(ExternalResult::kTypeError, ExternalValue(ExternalArray{}).ToObject(o));
  EXPECT_EQ(5, i);  // outputs untouched on an error
  EXPECT_EQ("keep", s);
  EXPECT_EQ(1u, a.size());
  EXPECT_EQ(1u, o.size());

  // Null is an empty array or object.
  EXPECT_EQ(ExternalResult::kOk, ExternalValue().ToArray(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(ExternalResult::kOk, ExternalValue().ToObject(o));
  EXPECT_TRUE(o.empty());
}

TEST(ExternalValueTest, BuildsAndParsesInvokes) {
  EXPECT_EQ("<invoke name='get_resolution' returntype=\"xml\"><arguments><number>1</number></arguments></invoke>",
            BuildInvoke("get_resolution", "<number>1</number>"));

  // Both outputs start with old content, so the checks prove that parsing replaces it instead of
  // appending. The unknown element keeps its place as a null, which leaves "s" at index 2.
  std::string name = "old";
  std::vector<ExternalValue> arguments{ExternalValue()};
  ASSERT_TRUE(ParseInvoke("<?xml version=\"1.0\"?><invoke name=\"x\"><arguments><number>1</number><unknown/>"
                          "<string>s</string></arguments></invoke>",
                          name, arguments));
  EXPECT_EQ("x", name);
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{1}, ExternalValue(), "s"}), arguments);

  ASSERT_TRUE(ParseInvoke("<invoke name='y'><arguments/></invoke>", name, arguments));
  EXPECT_TRUE(arguments.empty());

  // A well-formed message with 100 nested arrays; it differs from the accepted ones in its depth.
  const std::string deep = "<invoke name='d'><arguments>" + [] {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "<array><property id=\"0\">";
    return t;
  }() + "<null/>" + [] {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "</property></array>";
    return t;
  }() + "</arguments></invoke>";
  for (const std::string& bad : std::vector<std::string>{
           "", "not xml", "<invoke name='a'>", "<other name='a'><arguments/></other>",
           "<invoke><arguments/></invoke>", "<invoke name='a'/>", "<invoke name='a'><argument/></invoke>", deep}) {
    // The outputs are refilled for each text, because a failed parse must clear them. This is the
    // opposite of the To conversions, which leave their outputs alone on an error.
    name = "old";
    arguments = {ExternalValue()};
    EXPECT_FALSE(ParseInvoke(bad, name, arguments)) << bad.substr(0, 60);
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(arguments.empty());
  }
}

TEST(ExternalValueTest, ReaderStopsAtItsDepthLimit) {
  // Deeper than the limit reads null there instead of recursing further.
  std::string text;
  // Forty levels must still pass the parse check in Read, so that the limit met here is the one in
  // ReadExternalValue.
  for (int i = 0; i < 40; ++i) text += "<array><property id=\"0\">";
  text += "<number>1</number>";
  for (int i = 0; i < 40; ++i) text += "</property></array>";
  const ExternalValue v = Read(text);
  const ExternalValue* at = &v;
  int levels = 0;
  // Walks down the first elements and counts the arrays that were really read. A reader without a
  // limit would end at the number 1 with 40 levels, failing both checks below. The pointer goes
  // into v, so v has to stay alive and unchanged.
  while (at->IfArray() != nullptr && !at->IfArray()->empty()) {
    at = &at->IfArray()->front();
    ++levels;
  }
  EXPECT_TRUE(at->IsNull());
  EXPECT_LT(levels, 40);
}

}  // namespace
}  // namespace gestures_external_value_test
