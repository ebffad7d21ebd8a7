// Attribute readers shared by the configuration readers (TinyXML elements).
//
// Rules: booleans are "true" or "false" in any letter case; numbers are decimal,
// leading blanks skipped and trailing text ignored, a text that is not a number reads
// as 0, integers beyond the int32 range are held at its ends; words are compared
// without regard to letter case. A null element has no attributes. Nothing throws.
#pragma once

#include <cstdint>
#include <string>

class TiXmlElement;

namespace foundation {

// True, storing the value, when the attribute is "true" or "false" (any case); false,
// leaving `value` unchanged, when it is missing or holds another word.
bool ReadBoolAttribute(const TiXmlElement* element, const char* name, bool& value);
// True, storing the value, when the attribute is present.
bool ReadIntAttribute(const TiXmlElement* element, const char* name, int32_t& value);
bool ReadDoubleAttribute(const TiXmlElement* element, const char* name, double& value);
// The attribute's text, or null when missing.
const char* AttributeText(const TiXmlElement* element, const char* name);
// True when the texts are equal ignoring ASCII letter case.
bool SameWord(const char* a, const char* b);

}  // namespace foundation
