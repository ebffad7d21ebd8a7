// How deep the elements of an XML text nest, found before TinyXML reads it.
//
// TinyXML reads nested elements by recursion, and frees and prints them the same
// way, so a text nested deep enough (a few hundred kilobytes of "<a>") overflows the
// stack. Every TinyXML read of outside text or of a file asks this check first and
// refuses what it fails.
//
// The check walks the text the way TinyXML's reader does, so that quotes, comments,
// CDATA sections, processing instructions and declarations hide exactly what they
// hide from TinyXML and nothing more: a "/>" inside an attribute value or a "</"
// inside a comment closes nothing. It stops where TinyXML would stop: at the first
// NUL, or at the first fault that makes TinyXML give up. Besides depth it refuses two
// things on which TinyXML's reading depends on the text's encoding, which could
// otherwise make it see a structure other than the one walked here: a multi-byte
// lead byte (0xC0 and above) followed within its sequence by an ASCII byte, and a
// byte-order mark anywhere but at the very start.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Deep enough for every file and packet of the suite, shallow enough for any stack.
inline constexpr int kMaxXmlNesting = 256;

// True when `text` nests elements at most `limit` deep and has neither of the two
// encoding faults above. Otherwise false, with the reason in `*error` when given.
bool XmlNestingWithin(std::string_view text, int limit, std::string* error = nullptr);

// The same for a file's content. A file that cannot be read passes (the reader that
// follows reports it in its own words).
bool XmlFileNestingWithin(const std::string& path, int limit, std::string* error = nullptr);

}  // namespace platform
