/*
 * Builds the text of a TUIO frame by plain string appending. A caller turns each item into a
 * finished set message, then passes those strings with the list of live ids to the packet builder,
 * which frames them between an alive and an fseq message. All numbers pass through the Arguments
 * builder, which keeps their format uniform. No state outlives a call.
 */
#include "tuio/TuioXmlPacket.h"

#include <charconv>

#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioRect.h"

namespace TuioXmlPacket {

std::string FormatFloat(float value) {
  // to_chars in general form with precision 6 is printf's "%.6g" in the "C" locale,
  // which is what a default text stream writes for a float.
  char buffer[64];
  // Widening to double is exact, so only the six-digit rounding changes the value: 0.1f gives
  // "0.1" and 1234567.0f gives "1.23457e+06". At that precision the text is far shorter than the
  // buffer, so the error code is not examined.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                    std::chars_format::general, 6);
  // to_chars writes no terminating NUL; the end pointer gives the length.
  return std::string(buffer, result.ptr);
}

namespace {

// `value` goes in verbatim, so text holding a quote or an angle bracket would break the element.
void AppendArgument(std::string& xml, char type, std::string_view value) {
  xml += "<ARGUMENT TYPE=\"";
  xml += type;
  xml += "\" VALUE=\"";
  xml += value;
  xml += "\"/>";
}

}  // namespace

Arguments& Arguments::Text(std::string_view value) {
  AppendArgument(xml_, 's', value);
  return *this;
}

Arguments& Arguments::Int(int32_t value) {
  AppendArgument(xml_, 'i', std::to_string(value));
  return *this;
}

Arguments& Arguments::Float(float value) {
  AppendArgument(xml_, 'f', FormatFloat(value));
  return *this;
}

std::string Message(std::string_view name, const Arguments& arguments) {
  std::string xml = "<MESSAGE NAME=\"";
  xml += name;
  xml += "\">";
  xml += arguments.Xml();
  xml += "</MESSAGE>";
  return xml;
}

// Arguments carry no names, so a receiver tells them apart by position alone; the order of the
// calls is the wire format.
std::string CursorSet(const TUIO::TuioCursor& cursor) {
  Arguments a;
  a.Text("set").Int(cursor.GetSessionId());
  a.Float(cursor.GetX()).Float(cursor.GetY()).Float(cursor.GetXSpeed()).Float(cursor.GetYSpeed());
  a.Float(cursor.GetMotionAccel());
  return Message(kCursorProfile, a);
}

std::string BlobSet(const TUIO::TuioBlob& blob) {
  Arguments a;
  a.Text("set").Int(blob.GetSessionId());
  a.Float(blob.GetX()).Float(blob.GetY()).Float(blob.GetAngle());
  a.Float(blob.GetWidth()).Float(blob.GetHeight()).Float(blob.GetArea());
  a.Float(blob.GetXSpeed()).Float(blob.GetYSpeed()).Float(blob.GetRotationSpeed());
  a.Float(blob.GetMotionAccel()).Float(blob.GetRotationAccel());
  return Message(kBlobProfile, a);
}

// Unlike the other kinds, a rectangle sends its own id after the session id, and ends with two
// integers after the floats.
std::string RectSet(const TUIO::TuioRect& rect) {
  Arguments a;
  a.Text("set").Int(rect.session_id).Int(rect.id);
  a.Float(rect.x).Float(rect.y).Float(rect.width).Float(rect.height).Float(rect.angle);
  a.Float(rect.extra_value);
  a.Int(rect.point_class).Int(rect.status);
  return Message(kRectProfile, a);
}

namespace {

// Does not compare `sets` with `alive`; the caller keeps them consistent. Ids {4, 7} with frame 12
// give the alive arguments "alive", 4, 7 and the closing arguments "fseq", 12.
std::string PacketOf(std::string_view local_address, int port, std::string_view profile,
                     const std::vector<int32_t>& alive, const std::vector<std::string>& sets, int32_t frame) {
  std::string xml = "<OSCPACKET ADDRESS=\"";
  xml += local_address;
  xml += "\" PORT=\"";
  xml += std::to_string(port);
  xml += "\" TIME=\"1\">";
  Arguments alive_arguments;
  alive_arguments.Text("alive");
  for (int32_t id : alive) alive_arguments.Int(id);
  xml += Message(profile, alive_arguments);
  for (const std::string& set : sets) xml += set;
  xml += Message(profile, Arguments().Text("fseq").Int(frame));
  xml += "</OSCPACKET>";
  return xml;
}

}  // namespace

std::string Packet(std::string_view local_address, int port, std::string_view profile,
                   const std::vector<int32_t>& alive_session_ids, const std::vector<std::string>& set_messages,
                   int32_t frame) {
  return PacketOf(local_address, port, profile, alive_session_ids, set_messages, frame);
}

std::string EmptyPacket(std::string_view local_address, int port, std::string_view profile) {
  return PacketOf(local_address, port, profile, {}, {}, -1);
}

}  // namespace TuioXmlPacket
