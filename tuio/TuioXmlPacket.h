// The XML form of a TUIO bundle, sent as one text message per frame over TCP.
//
// An element is "<" and its name, then for each attribute a blank, the name, "="
// and the value in double quotes; then "/>" or ">", the content, "</", the name and
// ">". Nothing else is written: no declaration, no white space between elements,
// no escaping (every value written is a number, a fixed word or an IPv4 address).
//
//   <OSCPACKET ADDRESS="a.b.c.d" PORT="3000" TIME="1">
//     alive MESSAGE, set MESSAGEs, fseq MESSAGE
//   </OSCPACKET>
//
// A MESSAGE has the attribute NAME and holds ARGUMENT elements, each empty with
// TYPE ("s" text, "i" integer, "f" float) and VALUE. Integers are decimal; floats
// are written as a text stream writes them by default (six significant digits, no
// trailing zeros, an exponent for small and large values), always with the classic
// "C" number format whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TUIO {
class TuioCursor;
class TuioBlob;
struct TuioRect;
}  // namespace TUIO

namespace TuioXmlPacket {

inline constexpr std::string_view kCursorProfile = "/tuio/2Dcur";
inline constexpr std::string_view kRectProfile = "/tuio/_rect";
inline constexpr std::string_view kBlobProfile = "/tuio/2Dblb";

std::string FormatFloat(float value);

// Builds the ARGUMENT elements of one MESSAGE.
class Arguments {
 public:
  Arguments& Text(std::string_view value);
  Arguments& Int(int32_t value);
  Arguments& Float(float value);
  const std::string& Xml() const { return xml_; }

 private:
  std::string xml_;
};

std::string Message(std::string_view name, const Arguments& arguments);

// The set MESSAGE of each item kind.
std::string CursorSet(const TUIO::TuioCursor& cursor);
std::string BlobSet(const TUIO::TuioBlob& blob);
std::string RectSet(const TUIO::TuioRect& rect);

// One frame: the alive message (the session ids in the given order), the set
// messages as given, and the fseq message with `frame`.
std::string Packet(std::string_view local_address, int port, std::string_view profile,
                   const std::vector<int32_t>& alive_session_ids, const std::vector<std::string>& set_messages,
                   int32_t frame);
// The packet that says nothing is alive: alive with no id, fseq -1.
std::string EmptyPacket(std::string_view local_address, int port, std::string_view profile);

}  // namespace TuioXmlPacket
