// The one way the suite reads XML into a TinyXML document.
//
// TinyXML reads nested elements by recursion (and frees and prints them the same
// way), so a text nested deep enough overflows the stack. These two functions run
// the nesting check (platform/XmlNesting.h) on exactly the text TinyXML is given,
// and hand it to TinyXML only when it passes. No other code calls TinyXML's
// LoadFile or Parse: scripts/check-xml-loads (a CTest test) fails on any that does.
#pragma once

#include <string>

#include "platform/XmlNesting.h"

class TiXmlDocument;

namespace platform {

// TinyXML's text encodings: unknown (TinyXML decides from a byte-order mark or the
// declaration), UTF-8, legacy (bytes as they are).
enum class XmlEncoding { kUnknown, kUtf8, kLegacy };

// Parses `text` up to its first NUL into `document`, which is emptied first. False
// when the nesting check refuses the text or TinyXML reports an error; `*error`, when
// given, then says why: TinyXML's message (its line and column stay in the document,
// ErrorRow and ErrorCol) or the nesting check's reason. A refused text leaves TinyXML's general
// error (TiXmlBase::TIXML_ERROR, no position) in the document: see IsXmlRefusal.
bool ParseXmlText(const std::string& text, TiXmlDocument& document,
                  XmlEncoding encoding = XmlEncoding::kUnknown, std::string* error = nullptr,
                  int nesting_limit = kMaxXmlNesting);

// Reads the file whole and parses it as TinyXML's own file loading does (line ends
// "\r\n" and "\r" read as "\n"; the document's value becomes the path). A file that
// cannot be read leaves TinyXML's "opening file" error in the document and the
// system's reason in `*error`; otherwise as ParseXmlText.
bool LoadXmlFile(const std::string& path, TiXmlDocument& document,
                 XmlEncoding encoding = XmlEncoding::kUnknown, std::string* error = nullptr,
                 int nesting_limit = kMaxXmlNesting);

// True when the last read into `document` was refused by the nesting check.
bool IsXmlRefusal(const TiXmlDocument& document);

}  // namespace platform
