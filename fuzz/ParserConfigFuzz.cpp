// The parser configuration: the input is checked for nesting and parsed as XML as
// the loader does, then ReadParserElement runs with a fixed serial and with one
// taken from the document's own first frame section name, so every block reader runs.
#include <string>

#include <tinyxml.h>

#include "fuzz/FuzzSupport.h"
#include "platform/XmlDocumentLoad.h"
#include "records/ParserConfigLoader.h"
#include "records/ParserSettings.h"
#include "records/ParserSettingsReader.h"

KAVREL_FUZZ_ENTRY {
  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document)) return 0;
  for (const char* serial : {"KV0000000000", ""}) {
    ParserSettings settings;
    ParserScreenChoices choices;
    (void)ReadParserElement(document, serial, settings, choices);
  }
  // A serial named by the document: every element name under the root's children.
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return 0;
  for (const TiXmlElement* block = root->FirstChildElement(); block != nullptr;
       block = block->NextSiblingElement()) {
    for (const TiXmlElement* child = block->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      ParserSettings settings;
      ParserScreenChoices choices;
      (void)ReadParserElement(document, child->ValueStr(), settings, choices);
    }
  }
  return 0;
}
