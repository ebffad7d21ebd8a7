/*
 * Turns a reply or event number and its values into one line of invoke XML, and builds the value
 * lists that go into it. AneReplyXml writes the number and then the array into a single argument
 * string. The array writer and the value writer call each other, so nested arrays are followed
 * down and the strings inside them are made safe on the way. No state is kept between calls.
 */
#include "airext/AneReply.h"

#include <string>

#include "medic/UsbKVPropHelper.h"
#include "platform/Text.h"

namespace JY_ANE {

namespace ane_reply {

constexpr const char* kInvokeName = "reply_of_ane";

// Takes one wchar_t as a whole code point and so relies on a 32-bit wchar_t: with 16-bit units the
// surrogate test would reject both halves of a valid pair.
bool XmlAllows(wchar_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// True for ASCII text without characters XML does not allow.
bool IsPlain(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) return false;
  }
  return true;
}

// UTF-8 that XML can carry: invalid sequences and characters XML does not allow
// become U+FFFD. ASCII text without control characters is returned as it is.
std::string XmlSafeText(const std::string& text) {
  if (IsPlain(text)) return text;
  std::wstring wide = platform::Utf8ToWide(text);
  for (wchar_t& c : wide) {
    if (!XmlAllows(c)) c = 0xFFFD;
  }
  return platform::WideToUtf8(wide);
}

void WriteArray(const ExternalArray& items, std::string& out);

// A value as the external-value writer writes it, its strings made safe first.
void WriteSafe(const ExternalValue& value, std::string& out) {
  // Only a string that fails IsPlain is rebuilt; a plain one falls through to the last branch and
  // is written without a copy.
  if (const std::string* s = value.IfString(); s != nullptr && !IsPlain(*s)) {
    JY_KV_Service::WriteExternalValue(ExternalValue(XmlSafeText(*s)), out);
  } else if (const ExternalArray* a = value.IfArray()) {
    WriteArray(*a, out);
  } else {
    JY_KV_Service::WriteExternalValue(value, out);
  }
}

void WriteArray(const ExternalArray& items, std::string& out) {
  out += "<array>";
  for (size_t i = 0; i < items.size(); ++i) {
    out += "<property id=\"";
    out += std::to_string(i);
    out += "\">";
    WriteSafe(items[i], out);
    out += "</property>";
  }
  out += "</array>";
}

}  // namespace ane_reply

// Reply numbers such as 0, 1, 5 and 9 have no code and take the default. The result is never null,
// so a caller can compare it at once.
const char* AneEventCode(int32_t number) {
  switch (number) {
    case 2:
      return "JY_FRAME_DATA";
    case 3:
      return "JY_CANCEL_FRAME";
    case 4:
      return "JY_PCB_STATE";
    case 7:
      return "JY_SEND_EMAIL";
    case 8:
      return "JY_USB_STATE";
    case 10:
      return "JY_AXIS_DATA";
    case 11:
      return "JY_CANCEL_AXIS";
    default:
      return "";
  }
}

std::string AneReplyXml(int32_t number, const std::vector<ExternalValue>& values) {
  // The values are written where they are (the same text as a copy in a fresh array).
  std::string arguments;
  // An estimate to save regrowth, not a limit: 19 values reserve 64 + 48 * 19 = 976 bytes.
  arguments.reserve(64 + 48 * values.size());
  JY_KV_Service::WriteExternalValue(ExternalValue(number), arguments);
  ane_reply::WriteArray(values, arguments);
  return JY_KV_Service::BuildInvoke(ane_reply::kInvokeName, arguments);
}

ExternalValue AneIntValue(int32_t value) { return ExternalValue(value); }
ExternalValue AneStringValue(const std::string& text) { return ExternalValue(text); }
ExternalValue AneArrayValue(const std::vector<ExternalValue>& values) { return ExternalValue(ExternalArray(values)); }
void AneAppendValue(std::vector<ExternalValue>& values, ExternalValue value) { values.push_back(std::move(value)); }

// The values carry no names, only their index, so the order is the contract: X is id 0, LevelScale
// id 8, the series name id 18. A value inserted in the middle would shift all ids behind it.
std::vector<ExternalValue> DevicePropertiesToValues(const DeviceProperties& p) {
  // An empty list still gives an (empty) array, which keeps the ids of the later values in place.
  auto ints = [](const std::vector<int32_t>& list) {
    ExternalArray a;
    a.reserve(list.size());
    for (int32_t v : list) a.emplace_back(v);
    return ExternalValue(std::move(a));
  };
  const UsbKVPropHelper helper(p);
  return {
      ExternalValue(p.X),
      ExternalValue(p.Y),
      ExternalValue(p.XAxis),
      ExternalValue(p.YAxis),
      ExternalValue(p.XOff),
      ExternalValue(p.YOff),
      ints(p.XB),
      ints(p.YB),
      ExternalValue(p.LevelScale),
      ExternalValue(int32_t{15}),
      ExternalValue(int32_t{12}),
      ExternalValue(int32_t{8}),
      ExternalValue(static_cast<int32_t>(p.ReverseX)),
      ExternalValue(static_cast<int32_t>(p.ReverseY)),
      ExternalValue(static_cast<int32_t>(p.Firmware)),
      ExternalValue(static_cast<int32_t>(p.Build)),
      ExternalValue(static_cast<int32_t>(p.Flag)),
      ExternalValue(p.ResolutionMode),
      ExternalValue(helper.GetModelSeriesName()),
  };
}

}  // namespace JY_ANE
