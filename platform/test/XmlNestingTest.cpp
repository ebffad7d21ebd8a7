// The nesting check in front of TinyXML: structure hidden in quotes, comments,
// CDATA, processing instructions and character references counts exactly as
// TinyXML's reader sees it, and deep texts are refused before TinyXML reads them.
#include "platform/XmlNesting.h"

#include <gtest/gtest.h>
#include "platform/XmlDocumentLoad.h"
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace platform_xml_nesting_test {
namespace {

using platform::XmlNestingWithin;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each row is a piece that TinyXML reads as one more open element; repeated it nests
// one level deeper every time, however much it looks as if it closed itself.
struct Deep {
  const char* name;
  const char* piece;
};
const Deep kDeep[] = {
    {"plain", "<a>"},
    {"empty-tag text in a double-quoted value", "<a b=\"/>\">"},
    {"empty-tag text in a single-quoted value", "<a b='x\"/>'>"},
    {"end tag inside a comment", "<a><!-- </a> -->"},
    {"end tag inside CDATA", "<a><![CDATA[</a>]]>"},
    {"end tag inside a processing instruction", "<a><?pi </a>"},
    {"end tag inside a declaration", "<a><!DOCTYPE </a>"},
    {"quote swallowed by a hex character reference", "<a b=\"&#x\"/>x;\">"},
    {"quote swallowed by a decimal character reference", "<a b=\"&#\"/>#1;\">"},
    {"end tag swallowed by a character reference in text", "<a>&#x</a>x;"},
    {"tag with blanks and bare values", "<a\n b=c\t>"},
    {"name with every name character", "<_a-b.c:d>"},
};

TEST(XmlNestingTest, DeepTextsAreRefusedHoweverTheyHideTheirDepth) {
  for (const Deep& row : kDeep) {
    SCOPED_TRACE(row.name);
    std::string error;
    // 200000 levels would overflow TinyXML's stack; none is handed to it here.
    EXPECT_FALSE(XmlNestingWithin(Repeat(row.piece, 200000), 256, &error));
    EXPECT_EQ(error, "elements nested deeper than 256");
    // Exactly at the limit is accepted, one more level is not.
    EXPECT_TRUE(XmlNestingWithin(Repeat(row.piece, 40), 40));
    EXPECT_FALSE(XmlNestingWithin(Repeat(row.piece, 41), 40));
  }
}

TEST(XmlNestingTest, WideAndOrdinaryDocumentsPass) {
  // A hundred thousand siblings are wide, not deep.
  std::string wide = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>";
  for (int i = 0; i < 100000; ++i) wide += "<item a=\"1\" b='<x>'/><!-- <y> --><z>t&amp;&#65;</z>";
  wide += "</root>";
  EXPECT_TRUE(XmlNestingWithin(wide, 2));
  EXPECT_FALSE(XmlNestingWithin(wide, 1));
  // What TinyXML does not read past (a bad end tag, text outside the root, a NUL)
  // does not count.
  EXPECT_TRUE(XmlNestingWithin("<a></b>" + Repeat("<a>", 100), 1));
  EXPECT_TRUE(XmlNestingWithin("x" + Repeat("<a>", 100), 1));
  EXPECT_TRUE(XmlNestingWithin(std::string("<a>\0", 4) + Repeat("<a>", 100), 1));
  // End tags with blanks close; end tags at the document level are passed over.
  EXPECT_TRUE(XmlNestingWithin(Repeat("<a ></a >", 50) + "</x>" + Repeat("<b></b>", 50), 1));
  // Leading byte-order mark and UTF-8 text.
  EXPECT_TRUE(XmlNestingWithin("\xEF\xBB\xBF<a b=\"\xC3\xA9\">\xE2\x82\xAC</a>", 1));
}

TEST(XmlNestingTest, EncodingDependentBytesAreRefused) {
  const struct {
    const char* name;
    std::string text;
  } kRows[] = {
      {"lead byte before a quote", "<a b=\"\xE0\"><c d=\"><x></x>\"/></a>"},
      {"lead byte before a tag", "<a>\xC3<b></b></a>"},
      {"lead byte at the end", "<a></a>\xF0"},
      {"lead byte before the NUL", std::string("<a></a>\xE2\x82\0<b>", 13)},
      {"byte-order mark inside", "<a \xEF\xBB\xBF=\"x>\"></a>"},
  };
  for (const auto& row : kRows) {
    std::string error;
    EXPECT_FALSE(XmlNestingWithin(row.text, 100, &error)) << row.name;
    EXPECT_FALSE(error.empty()) << row.name;
  }
}

int DepthOf(const TiXmlNode* node) {
  int deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    deepest = std::max(deepest, DepthOf(child));
  }
  return node->ToElement() ? deepest + 1 : deepest;
}

// Random texts made of the pieces that hide or fake structure: whenever TinyXML
// reads one, the element depth it builds is never above what the check counts.
TEST(XmlNestingTest, NeverCountsLessThanTinyXmlBuilds) {
  const std::vector<std::string> pieces = {
      "<a>", "</a>", "<b>", "</b>", "<a/>", "<a b=\"", "<b c='", "\"", "'", "/>", ">",
      "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<?xml version=\"1.0\"?>", "<!DOCTYPE ",
      "&#x", "&#", "x;", "#1;", "1;", ";", "&amp;", " ", "\n", "t", "=", "x", "</", "<"};
  std::mt19937 random(11);
  int parsed = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const int count = 3 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    TiXmlDocument document;
    document.Parse(text.c_str());
    if (document.Error()) continue;
    ++parsed;
    const int depth = DepthOf(&document);
    EXPECT_TRUE(XmlNestingWithin(text, depth)) << text;
    if (depth > 0) {
      EXPECT_FALSE(XmlNestingWithin(text, depth - 1)) << text;
    }
  }
  EXPECT_GT(parsed, 1000);
}

TEST(XmlNestingTest, FilesAreCheckedTooAndMissingOnesPass) {
  char name[] = "/tmp/xml-nesting-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string deep = Repeat("<a><!-- </a> -->", 1000);
  ASSERT_EQ(write(fd, deep.data(), deep.size()), static_cast<ssize_t>(deep.size()));
  close(fd);
  std::string error;
  EXPECT_FALSE(platform::XmlFileNestingWithin(name, 256, &error));
  EXPECT_FALSE(error.empty());
  std::remove(name);
  EXPECT_TRUE(platform::XmlFileNestingWithin(name, 256));
}

// The one loader: a file reads exactly as TinyXML's own file loading reads it (line
// ends included), and what the nesting check refuses never reaches TinyXML.
std::string TempFileWith(const std::string& text) {
  char name[] = "/tmp/xml-load-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return name;
}

std::string Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

TEST(XmlDocumentLoadTest, FilesReadAsTinyXmlReadsThem) {
  const std::string texts[] = {
      "<a x='1'>one\r\ntwo\rthree\n</a>",
      "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<a>\r\n  <b/>\r\n</a>\r\n",
      "<a>\r\n<b>\r\n</a>",  // the fault's line and column count the same
      "<a>text\0<b></b></a>",  // TinyXML stops at the NUL
      "",
  };
  for (const std::string& text : texts) {
    const std::string path = TempFileWith(text);
    TiXmlDocument theirs;
    const bool their_result = theirs.LoadFile(path.c_str());
    TiXmlDocument ours;
    std::string why;
    EXPECT_EQ(their_result, platform::LoadXmlFile(path, ours, platform::XmlEncoding::kUnknown, &why)) << text;
    EXPECT_EQ(Printed(theirs), Printed(ours)) << text;
    EXPECT_EQ(theirs.ErrorId(), ours.ErrorId()) << text;
    EXPECT_EQ(theirs.ErrorRow(), ours.ErrorRow()) << text;
    EXPECT_EQ(theirs.ErrorCol(), ours.ErrorCol()) << text;
    EXPECT_EQ(their_result ? "" : std::string(theirs.ErrorDesc()), why) << text;
    EXPECT_STREQ(path.c_str(), ours.Value());
    std::remove(path.c_str());
  }
}

TEST(XmlDocumentLoadTest, UnreadableAndRefusedInputsSayWhy) {
  TiXmlDocument document;
  std::string why;
  EXPECT_FALSE(platform::LoadXmlFile("/nonexistent/settings.xml", document, platform::XmlEncoding::kUnknown, &why));
  EXPECT_EQ(TiXmlBase::TIXML_ERROR_OPENING_FILE, document.ErrorId());
  EXPECT_EQ("cannot be read: No such file or directory", why);
  EXPECT_FALSE(platform::IsXmlRefusal(document));

  // A document read before is emptied by a refused read.
  ASSERT_TRUE(platform::ParseXmlText("<kept/>", document));
  const std::string path = TempFileWith(Repeat("<a>", 60000));
  EXPECT_FALSE(platform::LoadXmlFile(path, document, platform::XmlEncoding::kUtf8, &why));
  std::remove(path.c_str());
  EXPECT_TRUE(platform::IsXmlRefusal(document));
  EXPECT_EQ("elements nested deeper than 256", why);
  EXPECT_EQ(nullptr, document.RootElement());

  // A reader may ask for less depth than the suite's limit.
  EXPECT_TRUE(platform::ParseXmlText(Repeat("<a>", 3) + Repeat("</a>", 3), document,
                                     platform::XmlEncoding::kUnknown, nullptr, 3));
  EXPECT_FALSE(platform::ParseXmlText(Repeat("<a>", 4) + Repeat("</a>", 4), document,
                                      platform::XmlEncoding::kUnknown, &why, 3));
  EXPECT_EQ("elements nested deeper than 3", why);
  EXPECT_FALSE(platform::ParseXmlText("<a><b></a>", document, platform::XmlEncoding::kUnknown, &why));
  EXPECT_FALSE(platform::IsXmlRefusal(document));
  EXPECT_EQ(document.ErrorDesc(), why);
}

}  // namespace
}  // namespace platform_xml_nesting_test
