/*
 * Reads typed values from the attributes of an XML element. Each reader gets its text through
 * AttributeText, so a null element and a missing attribute take the same path and leave the value
 * alone. Number texts that are present but unreadable store 0.
 */
#include "foundation/XmlAttributes.h"

#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace foundation {
namespace {

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return text;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const char* AttributeText(const TiXmlElement* element, const char* name) {
  return element != nullptr ? element->Attribute(name) : nullptr;
}

bool SameWord(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // At least one text has ended here, so they are equal only if both have: "on" against "one"
  // compares NUL with 'e'.
  return *a == *b;
}

bool ReadBoolAttribute(const TiXmlElement* element, const char* name, bool& value) {
  const char* text = AttributeText(element, name);
  // A missing attribute gives a null text, which SameWord answers with false.
  if (SameWord(text, "true")) {
    value = true;
    return true;
  }
  if (SameWord(text, "false")) {
    value = false;
    return true;
  }
  return false;
}

bool ReadIntAttribute(const TiXmlElement* element, const char* name, int32_t& value) {
  const char* text = AttributeText(element, name);
  if (text == nullptr) return false;
  text = SkipBlanks(text);
  const char* start = (*text == '+') ? text + 1 : text;
  // Parsed in 64 bits so that values just outside int32 can be held: 3000000000 is read whole and
  // stored as 2147483647.
  int64_t wide = 0;
  const auto [end, error] = std::from_chars(start, start + std::strlen(start), wide);
  // Beyond even 64 bits wide is not set, so the sign character picks the end.
  if (error == std::errc::result_out_of_range) {
    value = (*start == '-') ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  } else if (error != std::errc()) {
    value = 0;
  } else if (wide > std::numeric_limits<int32_t>::max()) {
    value = std::numeric_limits<int32_t>::max();
  } else if (wide < std::numeric_limits<int32_t>::min()) {
    value = std::numeric_limits<int32_t>::min();
  } else {
    value = static_cast<int32_t>(wide);
  }
  (void)end;
  return true;
}

bool ReadDoubleAttribute(const TiXmlElement* element, const char* name, double& value) {
  const char* text = AttributeText(element, name);
  if (text == nullptr) return false;
  text = SkipBlanks(text);
  const char* start = (*text == '+') ? text + 1 : text;
  double parsed = 0;
  const auto [end, error] = std::from_chars(start, start + std::strlen(start), parsed);
  (void)end;
  // Both an out-of-range number and a parsed "inf" or "nan" become 0.
  value = (error == std::errc() && std::isfinite(parsed)) ? parsed : 0.0;
  return true;
}

}  // namespace foundation
