// Attribute readers shared by every reader of an XML settings file.
//
// - booleans take "true" or "false" (any letter case); anything else leaves the value;
// - a number attribute that is present always sets the value; a text that is not a
//   number gives 0 (so do texts that read as infinite or not-a-number); integers out
//   of range are held at the nearest int32 value;
// - words are compared without regard to letter case; an unknown word leaves the value.
// None of these functions fails or throws; a null element reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TiXmlElement;

// One word of a word-valued attribute and the number it stands for.
struct ConfigWord {
  const char* word;
  int32_t value;
};

// ASCII letter case is ignored; other bytes compare exactly.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view text);

// Number conversion of attribute texts (leading blanks skipped, trailing text ignored).
int32_t ParseConfigInt(const char* text);
// Reads a leading integer into `out` (held at the nearest int32 value); false, with
// `out` unchanged, when the text does not start with one.
bool ParseLeadingInt(const char* text, int32_t& out);
double ParseConfigDouble(const char* text);

// The attribute's text, or null when it is missing (or the element is null).
const char* AttributeText(const TiXmlElement* element, const char* name);
// True when both texts are given and equal ignoring ASCII letter case.
bool SameWord(const char* a, const char* b);

// True when `value` was "true" or "false" and so was stored.
bool ReadBoolAttribute(const TiXmlElement* element, const char* name, bool& value);
// True when the attribute was present (and so was stored).
bool ReadIntAttribute(const TiXmlElement* element, const char* name, int32_t& value);
bool ReadDoubleAttribute(const TiXmlElement* element, const char* name, double& value);
// Looks the attribute's word up in `words`; true when it was found and stored.
bool ReadWordAttribute(const TiXmlElement* element, const char* name,
                       const ConfigWord* words, size_t word_count, int32_t& value);
template <size_t N>
bool ReadWordAttribute(const TiXmlElement* element, const char* name,
                       const ConfigWord (&words)[N], int32_t& value) {
  return ReadWordAttribute(element, name, words, N, value);
}
