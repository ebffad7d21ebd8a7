/*
 * Fills a TuioConfig from the "tuio" element directly under an XML root. Load and LoadText only
 * turn their input into a document; ReadRoot does the reading for both. It appends to the server
 * list without clearing the record, so LoadSettingsThenService resets the record before each
 * attempt and again when both fail.
 */
#include "helper/TuioConfig.h"

#include <tinyxml.h>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambledFileReader.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/XmlDocumentLoad.h"

int TuioConfig::Load(const std::string& path) {
  TiXmlDocument document;
  if (!platform::LoadXmlFile(path, document)) return -1;
  return ReadRoot(document.RootElement());
}

int TuioConfig::LoadText(const std::string& xml) {
  if (xml.empty()) return -1;
  TiXmlDocument document;
  if (!platform::ParseXmlText(xml, document)) return -1;
  return ReadRoot(document.RootElement());
}

int TuioConfig::LoadSettingsThenService(const std::string& settings_path, const std::string& service_path) {
  *this = TuioConfig{};
  // A settings file that parses but has no "tuio" element also falls through to the service file.
  if (Load(settings_path) == 0) return 0;
  *this = TuioConfig{};
  if (LoadText(ScrambledFileReadText(service_path)) == 0) return 0;
  *this = TuioConfig{};
  return -1;
}

int TuioConfig::ReadRoot(const TiXmlElement* root) {
  if (root == nullptr) return -1;
  const TiXmlElement* tuio = root->FirstChildElement("tuio");
  if (tuio == nullptr) {
    ErrorLogImpl::Instance().Write("not find the tuio node\n");
    return -1;
  }
  ReadBoolAttribute(tuio, "tuio_support", tuio_support);
  ReadBoolAttribute(tuio, "flash_tuio_support", flash_tuio_support);
  ReadBoolAttribute(tuio, "use_sendto_on_udp", use_sendto_on_udp);
  static constexpr ConfigWord kProfiles[] = {{"2dcur", 0}, {"_rect", 1}, {"2dblb", 2}};
  ReadWordAttribute(tuio, "profile", kProfiles, profile);
  ReadBoolAttribute(tuio, "full_update", full_update);
  for (const TiXmlElement* s = tuio->FirstChildElement("server"); s != nullptr;
       s = s->NextSiblingElement("server")) {
    const char* type = AttributeText(s, "type");
    const char* host = AttributeText(s, "host");
    TuioServerEntry entry;
    // All three attributes are needed; the entry is local to the pass, so a skipped one leaves
    // nothing in the list.
    if (type == nullptr || host == nullptr || !ReadIntAttribute(s, "port", entry.port)) continue;
    entry.kind = SameWord(type, "tcp") ? 1 : SameWord(type, "udp") ? 2 : 0;
    entry.host = host;
    servers.push_back(entry);
  }
  // A "tuio" element without a usable server still counts as success.
  return 0;
}
