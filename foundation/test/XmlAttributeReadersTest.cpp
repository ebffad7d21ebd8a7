/*
 * Checks the typed attribute readers on one parsed element that holds ordinary, malformed and
 * extreme values. The return value and the output are tested separately, because a number reader
 * can report success for text that is no number.
 */
#include "foundation/XmlAttributeReaders.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace foundation_xml_attribute_readers_test {
namespace {

TEST(XmlAttributeReadersTest, BooleansNumbersAndMissingAttributes) {
  TiXmlDocument document;
  document.Parse(R"(<e t="TRUE" f="false" y="yes" empty="" n=" -42x" big="99999999999"
                      small="-99999999999" bad="abc" d="2.5e1" nan="nan" plus="+7"/>)");
  const TiXmlElement* e = document.RootElement();
  ASSERT_NE(e, nullptr);

  bool flag = false;
  EXPECT_TRUE(ReadBoolAttribute(e, "t", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(ReadBoolAttribute(e, "f", flag));
  EXPECT_FALSE(flag);
  // Starts as true so that a reader which wrote false on failure would be noticed.
  flag = true;
  for (const char* name : {"y", "empty", "missing"}) {
    EXPECT_FALSE(ReadBoolAttribute(e, name, flag)) << name;
    EXPECT_TRUE(flag) << name;  // unchanged
  }
  EXPECT_FALSE(ReadBoolAttribute(nullptr, "t", flag));

  const struct {
    // A present attribute counts as read whatever its text: "abc" gives 0, " -42x" stops at the x,
    // and values beyond 32 bits are clamped to the nearest limit. Only a missing one returns
    // false.
    const char* name;
    int32_t value;
  } kInts[] = {{"n", -42}, {"big", 2147483647}, {"small", -2147483647 - 1}, {"bad", 0}, {"plus", 7}};
  for (const auto& c : kInts) {
    int32_t value = 5;
    EXPECT_TRUE(ReadIntAttribute(e, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  int32_t untouched = 5;
  EXPECT_FALSE(ReadIntAttribute(e, "missing", untouched));
  EXPECT_EQ(untouched, 5);

  double real = 1;
  EXPECT_TRUE(ReadDoubleAttribute(e, "d", real));
  EXPECT_EQ(real, 25.0);
  // A NaN is turned into 0 yet still reported as read, so callers do not receive a value that
  // compares unequal to itself.
  EXPECT_TRUE(ReadDoubleAttribute(e, "nan", real));
  EXPECT_EQ(real, 0.0);

  EXPECT_TRUE(SameWord("Respective", "respective"));
  EXPECT_FALSE(SameWord("respectiv", "respective"));
  EXPECT_FALSE(SameWord(nullptr, "x"));
}

}  // namespace
}  // namespace foundation_xml_attribute_readers_test
