/*
 * Pins down the reply XML that AneReplyXml builds and the helpers that feed it. Literal
 * comparisons fix the exact bytes, the order of a device record's values and the event names. The
 * last test hands replies to xmllint and Python's ElementTree, so escaping is judged by parsers
 * that share no code with the builder. The expected model series name is taken from
 * UsbKVPropHelper instead of being written out, so these tests check where it stands, not its
 * wording.
 */
#include "airext/AneReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "medic/UsbKVPropHelper.h"

namespace airext_ane_reply_test {
namespace {

using JY_ANE::AneReplyXml;
using JY_ANE::ExternalValue;

// The name attribute is in single quotes and returntype in double quotes. The comparison is by
// bytes, so an equivalent XML form with other quotes would fail.
constexpr const char* kHead = "<invoke name='reply_of_ane' returntype=\"xml\"><arguments>";
constexpr const char* kTail = "</arguments></invoke>";

TEST(AneReply, TextsCharacterForCharacter) {
  EXPECT_EQ(AneReplyXml(9, {}), std::string(kHead) + "<number>9</number><array></array>" + kTail);
  // Property ids count from 0 inside each array, and the trailing space of the string must
  // survive.
  EXPECT_EQ(AneReplyXml(7, {JY_ANE::AneIntValue(3), JY_ANE::AneStringValue("Init socket ")}),
            std::string(kHead) +
                "<number>7</number><array><property id=\"0\"><number>3</number></property>"
                "<property id=\"1\"><string>Init socket </string></property></array>" +
                kTail);
  // Reply 1 for an unknown id: status 2, the id, the values of a default record.
  const JY_ANE::DeviceProperties none;
  const std::string reply = AneReplyXml(
      1, {JY_ANE::AneIntValue(2), JY_ANE::AneStringValue("abc"),
          JY_ANE::AneArrayValue(JY_ANE::DevicePropertiesToValues(none))});
  const std::string series = JY_ANE::UsbKVPropHelper(none).GetModelSeriesName();
  // The nested array restarts its ids at 0: six numbers (0 to 5), two empty arrays (6 and 7), ten
  // numbers (8 to 17) and the series name (18), 19 values in all.
  std::string values;
  const int numbers[] = {0, 0, 0, 0, 0, 0};
  int i = 0;
  for (int n : numbers) values += "<property id=\"" + std::to_string(i++) + "\"><number>" + std::to_string(n) + "</number></property>";
  values += "<property id=\"6\"><array></array></property><property id=\"7\"><array></array></property>";
  i = 8;
  // These are the values of an untouched record from id 8 on, and not all are zero: id 12
  // (ReverseX) is 2, id 13 (ReverseY) is 3, id 16 (Flag) is 255 and id 17 (ResolutionMode) is -1.
  for (int n : {0, 15, 12, 8, 2, 3, 0, 0, 255, -1}) {
    values += "<property id=\"" + std::to_string(i++) + "\"><number>" + std::to_string(n) + "</number></property>";
  }
  values += "<property id=\"18\"><string>" + series + "</string></property>";
  EXPECT_EQ(reply, std::string(kHead) +
                       "<number>1</number><array><property id=\"0\"><number>2</number></property>"
                       "<property id=\"1\"><string>abc</string></property>"
                       "<property id=\"2\"><array>" + values + "</array></property></array>" + kTail);
}

TEST(AneReply, PropertyValuesInOrder) {
  JY_ANE::DeviceProperties p;
  p.X = 200;
  p.Y = 150;
  p.XAxis = 9;
  p.YAxis = 7;
  p.XOff = -3;
  p.YOff = 4;
  p.XB = {100, 100};
  p.YB = {150};
  p.LevelScale = 256;
  p.ReverseX = 200;
  p.ReverseY = 1;
  p.Firmware = 0xF512;
  p.Build = 0xFFFF;
  p.Flag = 250;
  p.ResolutionMode = 17;
  const auto v = JY_ANE::DevicePropertiesToValues(p);
  ASSERT_EQ(v.size(), 19u);
  // Neighbouring values differ, so swapping two neighbours fails. The 15, 12 and 8 at ids 9 to 11
  // are not set above; they are the same numbers the default record gives.
  const std::vector<ExternalValue> want = {
      200, 150, 9, 7, -3, 4, JY_KV_Service::ExternalArray{100, 100}, JY_KV_Service::ExternalArray{150},
      256, 15, 12, 8, 200, 1, 0xF512, 0xFFFF, 250, 17,
      ExternalValue(JY_ANE::UsbKVPropHelper(p).GetModelSeriesName())};
  EXPECT_EQ(v, want);
}

TEST(AneReply, EventCodes) {
  // A number without a name gives an empty string, not an error; -1 and 12 probe just outside the
  // numbers 0 to 11.
  const std::vector<std::pair<int, std::string>> codes = {
      {0, ""}, {1, ""}, {2, "JY_FRAME_DATA"}, {3, "JY_CANCEL_FRAME"}, {4, "JY_PCB_STATE"}, {5, ""},
      {6, ""}, {7, "JY_SEND_EMAIL"}, {8, "JY_USB_STATE"}, {9, ""}, {10, "JY_AXIS_DATA"},
      {11, "JY_CANCEL_AXIS"}, {12, ""}, {-1, ""}};
  for (const auto& [n, code] : codes) EXPECT_EQ(JY_ANE::AneEventCode(n), code) << n;
}

// Outside XML readers read every text back as it was given (invalid UTF-8 and
// characters XML does not allow as U+FFFD).
TEST(AneReply, OutsideReadersReadTheTextsBack) {
  // Each pair is the input and what a reader must get back. In the fourth, 0xFF and the 0xC3
  // without its second byte become one U+FFFD each. The last needs the explicit length 9, since a
  // plain literal would end at the NUL, and its expected literal is split because "\xBD" followed
  // by "be" would be read as one longer hex escape.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"a&b<c>d'e\"f", "a&b<c>d'e\"f"},
      {"KSIM<&>", "KSIM<&>"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
      {"bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
  };
  testtools::TempDir dir;
  std::string expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The same text goes in at the top level and inside a nested array, so both paths through the
    // builder are escaped and compared.
    const std::string xml = AneReplyXml(
        8, {JY_ANE::AneStringValue(texts[i].first),
            JY_ANE::AneArrayValue({JY_ANE::AneStringValue(texts[i].first), JY_ANE::AneIntValue(-5)})});
    testtools::WriteBytes(dir.File("r" + std::to_string(i) + ".xml"), testtools::Bytes(xml));
    const auto lint = testtools::RunTool({"/usr/bin/xmllint", "--noout", dir.File("r" + std::to_string(i) + ".xml")});
    EXPECT_EQ(lint.status, 0) << lint.output;
    for (char c : texts[i].second) {
      char hex[4];
      // Without the cast a byte such as 0xC3 could be sign-extended and print as ffffffc3. Hex
      // keeps the comparison with Python's output free of any console encoding.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      expected += hex;
    }
    expected += "\n";
  }
  // Each file's two strings, the outer and the nested one, must agree; print the first.
  const auto py = testtools::RunTool(
      {testtools::kPython, "-c",
       "import sys, xml.etree.ElementTree as ET\n"
       "for f in sys.argv[1:]:\n"
       "    r = ET.parse(f).getroot()\n"
       "    a = r.find('arguments')\n"
       "    assert r.get('name') == 'reply_of_ane' and a[0].text == '8', f\n"
       "    s = [e.text or '' for e in a.iter('string')]\n"
       "    assert len(s) == 2 and s[0] == s[1], s\n"
       "    assert a.find('array/property[2]/array/property[2]/number').text == '-5'\n"
       "    print(s[0].encode('utf-8').hex())\n",
       dir.File("r0.xml"), dir.File("r1.xml"), dir.File("r2.xml"), dir.File("r3.xml"), dir.File("r4.xml")});
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, expected);
}

}  // namespace
}  // namespace airext_ane_reply_test
