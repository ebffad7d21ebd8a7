// Layered loading of a frame's parser settings.
//
// Three sources are read in order, each over the result of the ones before: the
// built-in configuration text, the scrambled `parsercfg.jyx` and the plain
// `usercfg.xml` of the program folder. In each source the generic `parser` element
// applies to every frame, and then at most one child of it that is named after the
// frame's serial number: the full lower-case serial, else the longest of its first
// 8..2 characters. Absent attributes keep what earlier layers set.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "records/ParserSettings.h"
#include "records/ParserSettingsReader.h"

class TiXmlDocument;

// Reads a configuration file that may be stored scrambled into `document`. False when
// it is missing, unreadable or not well-formed XML; the document's error row and
// column then tell where parsing stopped (0 and 0 when nothing was parsed).
using ScrambledXmlLoader =
    std::function<bool(const std::string& path, TiXmlDocument& document)>;

// The default reader: decodes the file with the scrambled-file reader of foundation/
// (a plain XML file passes through) and parses it. An empty read logs "read config
// failed", a parse failure "parse config failed"; both return false.
bool LoadScrambledConfigXml(const std::string& path, TiXmlDocument& document);

struct ParserConfigSources {
  // The built-in configuration; empty means the text compiled into the library.
  std::string_view builtin_text;
  // Folder of `parsercfg.jyx` and `usercfg.xml`; empty means the program folder.
  std::string folder;
  // Reader of `parsercfg.jyx`; empty means LoadScrambledConfigXml below. A program
  // that installs its own configuration-text reader in the device layer passes that
  // layer's loader here.
  ScrambledXmlLoader load_scrambled;
};

inline constexpr const char* kParserConfigFileName = "parsercfg.jyx";
inline constexpr const char* kUserConfigFileName = "usercfg.xml";

// Reads all layers for the frame with serial number `serial` over `settings` and
// `choices` (normally fresh defaults). `section_found` tells whether any source held
// a frame section for the serial; when none did, "Incompatiable:<serial>" is logged
// and the caller queues its notice. A missing or damaged file is logged and skipped,
// leaving the earlier layers in force. Returns false only when the built-in text does
// not parse (nothing has been read then).
bool LoadParserConfig(const std::string& serial, ParserSettings& settings,
                      ParserScreenChoices& choices, bool& section_found,
                      const ParserConfigSources& sources = ParserConfigSources());

// Applies the `parser` element of the document's root (whatever the root is named) and
// then the frame section for `serial`. True when a frame section was found and read;
// false also when the document has no `parser` element (logged).
bool ReadParserElement(const TiXmlDocument& document, const std::string& serial,
                       ParserSettings& settings, ParserScreenChoices& choices);

// The configuration text compiled into the library (config/parser-builtin.xml).
std::string_view BuiltinParserConfigText();
