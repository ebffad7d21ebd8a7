/*
 * Converts external values to and from their XML notation and builds and parses the invoke element
 * around them. Writing recurses between WriteExternalValue and AppendProperty, appending to a
 * single string. Reading recurses between ReadValue and ReadPropertyValue over a TinyXML tree and
 * carries a depth that counts elements, so nesting ends in null instead of deeper recursion. The
 * To conversions report a kind they do not accept through their result and write the output only
 * on success.
 */
#include "gestures/base/ExternalValue.h"

#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "gestures/base/Saturate.h"
#include "platform/XmlDocumentLoad.h"

namespace JY_KV_Service {

namespace {

// Appends `text` with &, < and > escaped, and the quote character of an attribute
// value when `quote` is given.
void AppendEscaped(std::string& out, std::string_view text, char quote = 0) {
  // One pass over the bytes, so the ampersand of an inserted entity is not escaped again: a<b&c
  // becomes a&lt;b&amp;c. The bytes of a multi-byte UTF-8 character match no case and pass through
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote == '"') {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      case '\'':
        if (quote == '\'') {
          out += "&apos;";
        } else {
          out += c;
        }
        break;
      default: out += c; break;
    }
  }
}

void AppendInt(std::string& out, int64_t value) {
  // The longest int64 text has 20 characters. to_chars writes no terminator, hence the append by
  // range.
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out.append(buffer, end);
}

// "%f": six digits after the point, no exponent, as the C library prints it. The
// largest double has 309 digits before the point, so the buffer holds any of them.
void AppendFixed(std::string& out, double value) {
  char buffer[400];
  // Infinity and NaN are printed by snprintf as words without a point; ReadNumber gets them back
  // through strtod as doubles.
  if (!std::isfinite(value)) {
    const int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    return;
  }
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error == std::errc()) out.append(buffer, end);
}

// Writes one member of an array or object. The id is escaped for double quotes because the
// attribute is written with them.
void AppendProperty(std::string& out, std::string_view id, const ExternalValue& value) {
  out += "<property id=\"";
  AppendEscaped(out, id, '"');
  out += "\">";
  WriteExternalValue(value, out);
  out += "</property>";
}

// The text of a node's first child when that child is text; nullptr otherwise.
const char* FirstChildText(const TiXmlElement& element) {
  // The pointer returned belongs to the element's document and is valid only as long as that
  // document is.
  const TiXmlNode* child = element.FirstChild();
  if (child == nullptr || child->ToText() == nullptr) return nullptr;
  return child->Value();
}

// The point in the text decides the kind, which keeps a written double a double: "5" reads as int
// 5, "5.000000" as double 5, and "3000000000" as a double because it exceeds int32. Missing text,
// or text that strtod cannot read and that has no point, gives int 0. The range is tested before
// the cast, since casting an out-of-range double is undefined.
ExternalValue ReadNumber(const char* text) {
  if (text == nullptr) return ExternalValue(int32_t{0});
  const double value = std::strtod(text, nullptr);
  if (std::strchr(text, '.') != nullptr) return ExternalValue(value);
  // An int when the value is a whole number within the int32 range.
  if (std::isfinite(value) && value >= -2147483648.0 && value <= 2147483647.0 &&
      value == std::trunc(value)) {
    return ExternalValue(static_cast<int32_t>(value));
  }
  return ExternalValue(value);
}

ExternalValue ReadValue(const TiXmlElement& element, int depth);

// The value element that is `node`'s first child; null when there is none.
ExternalValue ReadPropertyValue(const TiXmlNode& node, int depth) {
  // `node` is the property element, and the value sits one level below it, hence depth + 1. Later
  // children are ignored.
  const TiXmlNode* first = node.FirstChild();
  if (first == nullptr || first->ToElement() == nullptr) return ExternalValue();
  return ReadValue(*first->ToElement(), depth + 1);
}

ExternalValue ReadValue(const TiXmlElement& element, int depth) {
  // Each array or object level costs two, one for the property and one for its value. Starting
  // from 1, nested values are read at depths 1, 3, 5 and so on up to 31; the next one, at 33,
  // becomes null.
  if (depth > kMaxExternalDepth) return ExternalValue();
  const std::string& name = element.ValueStr();
  if (name == "number") return ReadNumber(FirstChildText(element));
  if (name == "string") {
    const char* text = FirstChildText(element);
    return ExternalValue(std::string(text != nullptr ? text : ""));
  }
  if (name == "boolean") {
    const char* text = FirstChildText(element);
    // Only the exact text "true" is true; "TRUE" or "1" reads as false.
    return ExternalValue(text != nullptr && std::strcmp(text, "true") == 0);
  }
  if (name == "array") {
    ExternalArray items;
    // Items take their position from document order; the property ids are not consulted.
    for (const TiXmlNode* child = element.FirstChild(); child != nullptr; child = child->NextSibling()) {
      items.push_back(ReadPropertyValue(*child, depth + 1));
    }
    return ExternalValue(std::move(items));
  }
  if (name == "object") {
    ExternalObject members;
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      const char* id = child->Attribute("id");
      // A member without an id has no key to be stored under, so it is skipped.
      if (id == nullptr) continue;
      // The lookup comes before the read, so a repeated member's subtree is never converted.
      if (members.find(std::string_view(id)) != members.end()) continue;  // the first one stays
      members.emplace(std::string(id), ReadPropertyValue(*child, depth + 1));
    }
    return ExternalValue(std::move(members));
  }
  return ExternalValue();
}

}  // namespace

const char* ExternalKindName(ExternalKind kind) {
  switch (kind) {
    case ExternalKind::kNull: return "null";
    case ExternalKind::kBool: return "bool";
    case ExternalKind::kInt: return "int";
    case ExternalKind::kDouble: return "double";
    case ExternalKind::kString: return "string";
    case ExternalKind::kArray: return "array";
    case ExternalKind::kObject: return "object";
  }
  // Reached only by a value that is no enumerator, for instance one made by a cast.
  return "?";
}

ExternalResult ExternalValue::ToInt(int32_t& out) const {
  // The test is on the kind held, so a bool is not taken as 0 or 1, nor a string parsed as a
  // number.
  if (const int32_t* i = IfInt()) {
    out = *i;
    return ExternalResult::kOk;
  }
  if (const double* d = IfDouble()) {
    out = SaturateToInt32(*d);
    return ExternalResult::kOk;
  }
  return ExternalResult::kTypeError;
}

ExternalResult ExternalValue::ToDouble(double& out) const {
  if (const double* d = IfDouble()) {
    out = *d;
    return ExternalResult::kOk;
  }
  if (const int32_t* i = IfInt()) {
    out = *i;
    return ExternalResult::kOk;
  }
  return ExternalResult::kTypeError;
}

ExternalResult ExternalValue::ToString(std::string& out) const {
  // Null is a type error here, unlike in ToArray and ToObject, where it stands for an empty
  // container.
  if (const std::string* s = IfString()) {
    out = *s;
    return ExternalResult::kOk;
  }
  return ExternalResult::kTypeError;
}

ExternalResult ExternalValue::ToArray(ExternalArray& out) const {
  if (IsNull()) {
    out.clear();
    return ExternalResult::kOk;
  }
  if (const ExternalArray* a = IfArray()) {
    out = *a;
    return ExternalResult::kOk;
  }
  return ExternalResult::kTypeError;
}

ExternalResult ExternalValue::ToObject(ExternalObject& out) const {
  if (IsNull()) {
    out.clear();
    return ExternalResult::kOk;
  }
  if (const ExternalObject* o = IfObject()) {
    out = *o;
    return ExternalResult::kOk;
  }
  return ExternalResult::kTypeError;
}

void WriteExternalValue(const ExternalValue& value, std::string& out) {
  // Each case dereferences the accessor of its own kind, which cannot be null there because Kind()
  // is the index of the held alternative.
  switch (value.Kind()) {
    case ExternalKind::kNull:
      out += "<null/>";
      return;
    case ExternalKind::kBool:
      out += *value.IfBool() ? "<boolean>true</boolean>" : "<boolean>false</boolean>";
      return;
    case ExternalKind::kInt:
      out += "<number>";
      AppendInt(out, *value.IfInt());
      out += "</number>";
      return;
    case ExternalKind::kDouble:
      out += "<number>";
      AppendFixed(out, *value.IfDouble());
      out += "</number>";
      return;
    case ExternalKind::kString:
      out += "<string>";
      AppendEscaped(out, *value.IfString());
      out += "</string>";
      return;
    case ExternalKind::kArray: {
      out += "<array>";
      const ExternalArray& items = *value.IfArray();
      char id[24];
      for (size_t i = 0; i < items.size(); ++i) {
        // Array ids are the decimal indexes from 0; 24 characters hold any 64-bit index.
        const auto [end, error] = std::to_chars(id, id + sizeof id, i);
        AppendProperty(out, std::string_view(id, error == std::errc() ? static_cast<size_t>(end - id) : 0), items[i]);
      }
      out += "</array>";
      return;
    }
    case ExternalKind::kObject:
      out += "<object>";
      // The map iterates in key order, so equal objects give the same text whatever order their
      // members were added in.
      for (const auto& [key, member] : *value.IfObject()) AppendProperty(out, key, member);
      out += "</object>";
      return;
  }
}

std::string WriteExternalValue(const ExternalValue& value) {
  std::string out;
  WriteExternalValue(value, out);
  return out;
}

std::string WriteExternalValues(const std::vector<ExternalValue>& values) {
  std::string out;
  for (const ExternalValue& v : values) WriteExternalValue(v, out);
  return out;
}

std::string BuildInvoke(std::string_view name, std::string_view argumentsText) {
  std::string out;
  out.reserve(64 + name.size() + argumentsText.size());
  out += "<invoke name='";
  // The name stands in single quotes, so an apostrophe is escaped and a double quote is not.
  AppendEscaped(out, name, '\'');
  out += "' returntype=\"xml\"><arguments>";
  // Appended without escaping, so the caller must pass finished value elements, such as the result
  // of WriteExternalValues; raw text with < or & would break the XML.
  out += argumentsText;
  out += "</arguments></invoke>";
  return out;
}

ExternalValue ReadExternalValue(const TiXmlElement& element) { return ReadValue(element, 1); }

bool ParseInvoke(std::string_view text, std::string& name, std::vector<ExternalValue>& arguments) {
  // Clearing first makes each false return below leave empty outputs, as no argument is stored
  // until all checks have passed. `text` must not view the storage of `name`, which is changed
  // here before `text` is read.
  name.clear();
  arguments.clear();
  TiXmlDocument document;
  if (!platform::ParseXmlText(std::string(text), document, platform::XmlEncoding::kUnknown, nullptr,
                              kMaxExternalDepth)) {
    return false;
  }
  const TiXmlElement* invoke = document.FirstChildElement("invoke");
  if (invoke == nullptr) return false;
  const char* invokeName = invoke->Attribute("name");
  if (invokeName == nullptr) return false;
  const TiXmlElement* args = invoke->FirstChildElement("arguments");
  if (args == nullptr) return false;
  for (const TiXmlElement* child = args->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // The invoke element is level 1 and arguments level 2, so a value starts at 3 and the depth
    // agrees with the element depth of the document.
    arguments.push_back(ReadValue(*child, 3));
  }
  // Copied while `document` is alive, since the attribute text belongs to it.
  name = invokeName;
  return true;
}

void PrintTo(const ExternalValue& value, std::ostream* os) { *os << WriteExternalValue(value); }

}  // namespace JY_KV_Service
