// The serial-number check run before a frame is admitted: a frame is admitted when
// its serial begins with a model code of up to four characters, the codes being the
// per-model sections (child elements of "parser") of the built-in parser
// configuration and of parsercfg.jyx in the configuration folder.
//
// The serial is compared lower-cased (ASCII), as the touch engine looks up the same
// sections; the section names keep their case. The set of codes is process-wide,
// guarded by a mutex; it is loaded on the first check, and loaded again at the next
// check while it is empty (a built-in text that failed to parse).
#pragma once

#include <set>
#include <string>

class TiXmlDocument;

namespace JY_ANE {

// True when a prefix of 0 to 4 characters of `serial`, lower-cased, is a known code.
// Loads the codes first when none are known.
bool IsSerialCompatible(const std::string& serial);

// Collects the codes of the built-in text and then of parsercfg.jyx (scrambled or
// plain). False (nothing collected, a report line written) when the built-in text
// does not parse; a missing or unreadable file is reported and leaves the built-in
// codes in force.
bool LoadSerialPrefixes();

// Adds every child element of the root's first "parser" element whose name is at
// most 5 characters long. A document without root or "parser" element adds nothing
// and writes a report line.
void CollectSerialPrefixes(const TiXmlDocument& document);

// The folder that holds parsercfg.jyx: the one set, or the program folder while none
// is set. Ends with '/' when set through SetConfigFolder.
void SetConfigFolder(const std::string& folder);
std::string ConfigFolder();

// The codes known now (a copy), and a reset to none (tests).
std::set<std::string> SerialPrefixes();
void ResetSerialPrefixesForTesting();

}  // namespace JY_ANE
