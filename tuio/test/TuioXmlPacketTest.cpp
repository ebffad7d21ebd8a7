/*
 * Pins down the XML text byte for byte: first single floats, then whole packets. Cursor, blob and
 * rectangle objects with fixed values are wrapped in messages, whose ids and XML go into a packet
 * that must equal a golden file and pass xmllint.
 */
#include "tuio/TuioXmlPacket.h"

#include <gtest/gtest.h>

#include "tuio/TuioMsg.h"
#include "tuio/test/XmlTestSupport.h"

namespace tuio_tuio_xml_packet_test {
namespace {

using TUIO::SessionTime;

TEST(TuioXmlPacketTest, FloatsAreWrittenAsADefaultTextStreamWritesThem) {
  // Six significant digits without trailing zeros. The exponent form starts at 1e+06 and below
  // 0.0001, so the cases stand on both sides of each limit.
  const std::pair<float, const char*> cases[] = {
      {0.5f, "0.5"},        {1.0f, "1"},          {0.0f, "0"},
      {0.123456789f, "0.123457"}, {0.000030517578125f, "3.05176e-05"},
      {-0.25f, "-0.25"},    {100000.0f, "100000"}, {1000000.0f, "1e+06"},
      {123456789.0f, "1.23457e+08"}, {0.0001f, "0.0001"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TuioXmlPacket::FormatFloat(value), text) << value;
}

struct GoldenCase {
  const char* file;
  std::string packet;
};

TEST(TuioXmlPacketTest, PacketsMatchTheGoldenBytesAndAreWellFormed) {
  TUIO::TuioCursor cursor(SessionTime{0, 0}, 1, 0, 0.5f, 0.25f);
  cursor.UpdateComputed(SessionTime{1, 0}, 0.75f, 0.25f);  // 0.25 per second, accelerating by 0.25
  const TUIO::TuioMsgCursor cursor_msg(cursor);

  // These sizes are exact in binary and need at most six digits, so no rounding enters the
  // expected text.
  const TUIO::TuioMsgBlob blob_msg(TUIO::TuioBlob(SessionTime{}, 4, 7, 0.5f, 0.5f, 1.5f, 0.125f, 0.0625f, 0.0078125f));

  TUIO::TuioRect rect;
  rect.session_id = 3;
  rect.id = 12;
  rect.x = 0.25f;
  rect.y = 0.75f;
  rect.width = 0.01f;
  rect.height = 0.02f;
  rect.angle = -0.5f;
  rect.extra_value = 42.5f;
  rect.point_class = 2;
  rect.status = 1;
  const TUIO::TuioMsgRect rect_msg(rect);

  const GoldenCase cases[] = {
      {"xml_empty_packet.xml", TuioXmlPacket::EmptyPacket("127.0.0.1", 3000, TuioXmlPacket::kCursorProfile)},
      {"xml_one_cursor.xml", TuioXmlPacket::Packet("127.0.0.1", 3000, TuioXmlPacket::kCursorProfile,
                                                   {cursor_msg.GetId()}, {cursor_msg.ToXml()}, 1)},
      {"xml_blob.xml", TuioXmlPacket::Packet("127.0.0.1", 3000, TuioXmlPacket::kBlobProfile, {blob_msg.GetId()},
                                             {blob_msg.ToXml()}, 7)},
      {"xml_rect.xml", TuioXmlPacket::Packet("127.0.0.1", 3000, TuioXmlPacket::kRectProfile, {rect_msg.GetId()},
                                             {rect_msg.ToXml()}, 8)},
  };
  for (const GoldenCase& c : cases) {
    // A golden file that can't be opened reads as an empty string and shows up here as a mismatch.
    EXPECT_EQ(c.packet, xmltest::ReadGolden(c.file)) << c.file;
    // Needs xmllint on the path; without it the command fails and so does this check.
    EXPECT_TRUE(xmltest::XmllintAccepts(c.packet)) << c.file;
  }
}

}  // namespace
}  // namespace tuio_tuio_xml_packet_test
