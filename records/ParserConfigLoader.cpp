/*
 * Builds a frame's settings by parsing up to three XML documents and reading each into the same
 * settings and choices, so that every source builds on the ones before it. LoadParserConfig drives
 * the order; for each document that loads, ReadParserElement applies the generic element and then
 * at most one serial section. Only a built-in text that does not parse stops the load; a failing
 * file is logged and the load goes on. Whether a section was found is accumulated over the
 * sources.
 */
#include "records/ParserConfigLoader.h"

#include <tinyxml.h>

#include <algorithm>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambledFileReader.h"
#include "records/ParserConfigReaders.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace {

// Section names are at most this long; longer serial numbers are cut.
constexpr size_t kMaxSectionNameLength = 63;
// Prefix sections are tried from this many characters down to kMinPrefixLength.
constexpr size_t kMaxPrefixLength = 8;
constexpr size_t kMinPrefixLength = 2;

// Logs only a refusal, with its reason; the caller logs every failure with its position, a missing
// file included.
bool LoadPlainXml(const std::string& path, TiXmlDocument& document) {
  std::string why;
  if (platform::LoadXmlFile(path, document, platform::XmlEncoding::kUnknown, &why)) return true;
  if (platform::IsXmlRefusal(document)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("refused %s: %s\n", path.c_str(), why.c_str());
  }
  return false;
}

// Row and column to report for a source that did not load, counted from 1 on top of
// the document's own position; a file that was never parsed reports 1 and 1.
int ErrorRowOf(const TiXmlDocument& document) {
  return document.Error() ? document.ErrorRow() + 1 : 1;
}
int ErrorColOf(const TiXmlDocument& document) {
  return document.Error() ? document.ErrorCol() + 1 : 1;
}

}  // namespace

// On an empty read nothing is parsed, so a fresh document carries no error and its position is
// later logged as 1, 1.
bool LoadScrambledConfigXml(const std::string& path, TiXmlDocument& document) {
  const std::string text = ScrambledFileReadText(path);
  if (text.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read config failed\n");
    return false;
  }
  std::string why;
  if (!platform::ParseXmlText(text, document, platform::XmlEncoding::kUnknown, &why)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    if (platform::IsXmlRefusal(document)) {
      ErrorLogImpl::Instance().Write("config %s refused: %s\n", path.c_str(), why.c_str());
    } else {
      ErrorLogImpl::Instance().Write("parse config failed\n");
    }
    return false;
  }
  return true;
}

bool ReadParserElement(const TiXmlDocument& document, const std::string& serial,
                       ParserSettings& settings, ParserScreenChoices& choices) {
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* parser = root ? root->FirstChildElement("parser") : nullptr;
  if (parser == nullptr) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" get the parser ele failed\n");
    return false;
  }
  // The generic element has to be read before the section, because whichever is read last wins for
  // an attribute both name.
  ReadParserSettings(parser, settings, choices);

  const std::string name = ToLowerAscii(serial.substr(0, kMaxSectionNameLength));
  if (const TiXmlElement* section = parser->FirstChildElement(name.c_str())) {
    ReadParserSettings(section, settings, choices);
    return true;
  }
  // Serial AB12CD34EF is looked up whole as ab12cd34ef, then as ab12cd34, ab12cd3 and so on down
  // to ab; the first hit ends the search, so the most specific section wins. A one-character name
  // never enters the loop, and the lower bound of 2 keeps the unsigned n from wrapping below zero.
  for (size_t n = std::min(name.size(), kMaxPrefixLength); n >= kMinPrefixLength; --n) {
    const std::string prefix = name.substr(0, n);
    if (const TiXmlElement* section = parser->FirstChildElement(prefix.c_str())) {
      ReadParserSettings(section, settings, choices);
      return true;
    }
  }
  return false;
}

bool LoadParserConfig(const std::string& serial, ParserSettings& settings,
                      ParserScreenChoices& choices, bool& section_found,
                      const ParserConfigSources& sources) {
  ErrorLogImpl& log = ErrorLogImpl::Instance();
  section_found = false;

  const std::string builtin(sources.builtin_text.empty() ? BuiltinParserConfigText()
                                                         : sources.builtin_text);
  TiXmlDocument builtin_document;
  if (!platform::ParseXmlText(builtin, builtin_document)) {
    log.Write("[ERROR]:");
    log.Write(" load parser cfg string failed: pos:(%d, %d) \n", builtin_document.ErrorRow(),
              builtin_document.ErrorCol());
    return false;
  }
  section_found = ReadParserElement(builtin_document, serial, settings, choices);

  const std::string folder = sources.folder.empty() ? GetModuleDirectory() : sources.folder;

  const std::string scrambled_path = platform::JoinPath(folder, kParserConfigFileName);
  TiXmlDocument scrambled_document;
  // The conditional yields a temporary loader, either a copy or the default, and binding it to a
  // const reference keeps it alive to the end of the function.
  const ScrambledXmlLoader& load_scrambled =
      sources.load_scrambled ? sources.load_scrambled : ScrambledXmlLoader(LoadScrambledConfigXml);
  if (load_scrambled(scrambled_path, scrambled_document)) {
    // The call must stand left of the ||: with section_found first, a section found in the
    // built-in text would short-circuit the expression and this file would never be read into the
    // settings.
    section_found = ReadParserElement(scrambled_document, serial, settings, choices) ||
                    section_found;
  } else {
    log.Write("[ERROR]:");
    log.Write(" load cfg file error:%s, error pos:(%d, %d) \n", scrambled_path.c_str(),
              ErrorRowOf(scrambled_document), ErrorColOf(scrambled_document));
  }

  const std::string user_path = platform::JoinPath(folder, kUserConfigFileName);
  TiXmlDocument user_document;
  if (LoadPlainXml(user_path, user_document)) {
    section_found = ReadParserElement(user_document, serial, settings, choices) || section_found;
  } else {
    // The user's file is optional: only one that is there and cannot be read is an error.
    if (platform::FileExists(user_path)) log.Write("[ERROR]:");
    // Written for a missing file too, then without the error mark before it.
    log.Write(" user cfg file load failed :%s, error pos:(%d, %d) \n", user_path.c_str(),
              ErrorRowOf(user_document), ErrorColOf(user_document));
  }

  if (!section_found) {
    log.Write("[ERROR]:");
    log.Write("Incompatiable:%s\n", serial.c_str());
  }
  return true;
}
