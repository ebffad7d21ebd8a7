/*
 * Turns the attribute texts of XML settings into booleans, integers, decimals and listed words.
 * The readers fetch the text from the element, treat a null element like a missing attribute, and
 * pass the text to the parsing and comparing helpers. Their result tells whether something was
 * stored, so a caller can set a default first and ignore the result.
 */
#include "foundation/XmlAttributeReaders.h"

#include <tinyxml.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool ParseLeadingInt(const char* text, int32_t& out) {
  if (text == nullptr) return false;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  // The digit is checked before converting because strtoll gives 0 both for "0" and for a text
  // without a number; "-x" is refused here.
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return false;
  // strtoll holds huge texts at the ends of long long, so the two limits below still work:
  // "99999999999" becomes 2147483647.
  long long value = std::strtoll(p, nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  out = static_cast<int32_t>(value);
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

int32_t ParseConfigInt(const char* text) {
  int32_t value = 0;
  return ParseLeadingInt(text, value) ? value : 0;
}

double ParseConfigDouble(const char* text) {
  // from_chars does not depend on the process locale, so a program whose locale
  // writes decimal commas still reads "0.5" as a half.
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  // from_chars takes a leading minus but no plus.
  if (*p == '+') ++p;
  const char* end = p + std::strlen(p);
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(p, end, value);
  // "1e999" is out of range and "inf" parses but is not finite; both give 0.
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

const char* AttributeText(const TiXmlElement* element, const char* name) {
  return element != nullptr ? element->Attribute(name) : nullptr;
}

bool SameWord(const char* a, const char* b) {
  // The null checks must come first, since a string_view cannot be made from a null pointer.
  return a != nullptr && b != nullptr && EqualsNoCase(a, b);
}

bool ReadBoolAttribute(const TiXmlElement* element, const char* name, bool& value) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (text == nullptr) return false;
  if (EqualsNoCase(text, "true")) {
    value = true;
    return true;
  }
  if (EqualsNoCase(text, "false")) {
    value = false;
    return true;
  }
  return false;
}

bool ReadIntAttribute(const TiXmlElement* element, const char* name, int32_t& value) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (text == nullptr) return false;
  value = ParseConfigInt(text);
  return true;
}

bool ReadDoubleAttribute(const TiXmlElement* element, const char* name, double& value) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (text == nullptr) return false;
  value = ParseConfigDouble(text);
  return true;
}

bool ReadWordAttribute(const TiXmlElement* element, const char* name,
                       const ConfigWord* words, size_t word_count, int32_t& value) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (text == nullptr) return false;
  // The first match wins when a word is listed twice.
  for (size_t i = 0; i < word_count; ++i) {
    if (EqualsNoCase(text, words[i].word)) {
      value = words[i].value;
      return true;
    }
  }
  return false;
}
