/*
 * Matches a frame's serial against known model prefixes, then asks the firmware check about its
 * hardware. The prefixes live in a list shared through SerialPrefixes: CheckCompatibility has it
 * filled when empty by LoadCompatibilityTable, which passes the built-in document and then the
 * configuration file to AddCompatibilityEntries. While the list holds a prefix, later checks reuse
 * it and do not read the file again.
 */
#include "medic/dialog/CompatibilityCheck.h"

#include <tinyxml.h>

#include <set>

#include "device/base/FirmwareCompatibility.h"
#include "foundation/UIStringImpl.h"
#include "medic/MedicDialogState.h"
#include "medic/SerialPrefixes.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/XmlDocumentLoad.h"
#include "records/ParserConfigLoader.h"

namespace JY_ANE {
namespace {

constexpr size_t kShortestSerial = 4;
constexpr size_t kShortestPrefix = 2;

const char* Text(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// Changes ASCII letters only; other UTF-8 bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool AddCompatibilityEntries(MedicDialogState& state, const TiXmlDocument& document) {
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    state.ShowAdvice("%s", Text(164));
    return false;
  }
  if (root->FirstChildElement("parser") == nullptr) {
    state.ShowAdvice("%s", Text(165));
    return false;
  }
  CollectSerialPrefixes(document);
  return true;
}

bool LoadCompatibilityTable(MedicDialogState& state) {
  TiXmlDocument builtin;
  if (!platform::ParseXmlText(std::string(BuiltinParserConfigText()), builtin)) {
    state.ShowAdvice("%s (%d, %d)\n\n", Text(162), builtin.ErrorRow() + 1, builtin.ErrorCol() + 1);
    return false;
  }
  // The result is ignored on purpose of the flow: a document without models shows its advice and
  // the file is still tried, so the load can succeed with an empty list.
  AddCompatibilityEntries(state, builtin);
  const std::string path = platform::JoinPath(ConfigFolder(), "parsercfg.jyx");
  TiXmlDocument file;
  if (LoadScrambledXml(path, &file)) {
    AddCompatibilityEntries(state, file);
  } else {
    state.ShowAdvice("Configure file open fail:%s\n\n%s", path.c_str(), Text(163));
  }
  return true;
}

bool CheckCompatibility(MedicDialogState& state, const DeviceRecord& record) {
  if (record.serial.size() < kShortestSerial) return false;
  state.WriteReportLine("[Check compatibility Start]\n");
  if (SerialPrefixes().empty() && !LoadCompatibilityTable(state)) return false;

  std::set<std::string> models;
  for (const std::string& name : SerialPrefixes()) models.insert(Lower(name));
  bool compatible = false;
  bool matched = false;
  // Shortest prefix first: "AB12C" tries "ab", "ab1" and "ab12", not the whole serial. The first
  // match ends the loop, as the firmware check does not depend on which prefix matched.
  for (size_t n = kShortestPrefix; n < record.serial.size(); ++n) {
    const std::string prefix = Lower(platform::WideToUtf8(record.serial.substr(0, n)));
    if (models.count(prefix) == 0) continue;
    matched = true;
    const std::string folder = ConfigFolder();
    compatible = IsFirmwareCompatible(record.hardware_word, record.feature_block.data(), &folder);
    if (!compatible) {
      // Hardware word 0x1203 with firmware word 0x0100 is shown as [12.03.0100].
      state.ShowAdvice("Incompatible Firmware:[%x.%02X.%04X]\n\n%s%s", record.hardware_word >> 8,
                       record.hardware_word & 0xFF, record.firmware_word, Text(167), Text(12));
    }
    break;
  }
  if (!matched) {
    state.ShowAdvice("Incompatible SN:[%s]\n\n%s%s", platform::WideToUtf8(record.serial).c_str(),
                     Text(166), Text(12));
  }
  state.WriteReportLine("[Check compatibility end]\n");
  return compatible;
}

}  // namespace JY_ANE
