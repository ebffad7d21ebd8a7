/*
 * Decides whether a serial number belongs to a supported device by looking up its leading
 * characters in a set of codes. The codes are element names gathered from a built-in XML text and
 * from a configuration file beside it, merged into one set. The first lookup loads them if the set
 * is empty. Set and folder share one mutex, taken by the public functions; the helpers ending in
 * "Locked" rely on it being held.
 */
#include "medic/SerialPrefixes.h"

#include <tinyxml.h>

#include <mutex>

#include "device/base/FirmwareCompatibility.h"
#include "foundation/XmlAttributeReaders.h"
#include "medic/ReportLog.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"
#include "records/ParserConfigLoader.h"

namespace JY_ANE {
namespace {

constexpr size_t kMaxCodeLength = 5;
constexpr size_t kLongestPrefix = 4;

struct PrefixState {
  std::mutex mutex;
  std::set<std::string> codes;
  std::string config_folder;
};

PrefixState& State() {
  static PrefixState state;
  return state;
}

void CollectLocked(const TiXmlDocument& document, std::set<std::string>& codes) {
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    ReportLogPrintf(
        "Configure file root element read failed\nPlease check wheter the file is modified.");
    return;
  }
  const TiXmlElement* parser = root->FirstChildElement("parser");
  if (parser == nullptr) {
    ReportLogPrintf(
        "Configure file \"parser\" element read failed\nPlease check wheter the file is "
        "modified.");
    return;
  }
  for (const TiXmlElement* e = parser->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    const std::string& name = e->ValueStr();
    // Names go in as spelled while the lookup lowers the serial, so a code has to be in lower case
    // to match. Longer element names are passed over.
    if (name.size() <= kMaxCodeLength) codes.insert(name);
  }
}

bool LoadLocked(PrefixState& state) {
  TiXmlDocument builtin;
  // Without the built-in text the load fails and the file is not tried; a file that cannot be
  // loaded is only logged, and the built-in codes stand.
  if (!platform::ParseXmlText(std::string(BuiltinParserConfigText()), builtin)) {
    ReportLogPrintf("Configure string load fail: error pos (%d, %d)\n\n", builtin.ErrorRow() + 1,
                    builtin.ErrorCol() + 1);
    return false;
  }
  CollectLocked(builtin, state.codes);
  // The fallback is repeated here because ConfigFolder() would lock the mutex the caller already
  // holds.
  const std::string folder =
      state.config_folder.empty() ? platform::ProgramDir() : state.config_folder;
  const std::string path = platform::JoinPath(folder, "parsercfg.jyx");
  TiXmlDocument file;
  if (!LoadScrambledXml(path, &file)) {
    ReportLogPrintf(
        "Configure file open fail:%s\n\nPlease check wheter the file exists and can be accessed.",
        path.c_str());
  } else {
    CollectLocked(file, state.codes);
  }
  return true;
}

}  // namespace

bool IsSerialCompatible(const std::string& serial) {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.codes.empty()) LoadLocked(state);
  const std::string lower = ToLowerAscii(serial);
  // For "AB12xyz" this tries "", "a", "ab", "ab1" and "ab12". A shorter serial is safe, as substr
  // stops at its end.
  for (size_t n = 0; n <= kLongestPrefix; ++n) {
    if (state.codes.count(lower.substr(0, n)) != 0) return true;
  }
  return false;
}

bool LoadSerialPrefixes() {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  // Adds to the codes already held; none are removed.
  return LoadLocked(state);
}

void CollectSerialPrefixes(const TiXmlDocument& document) {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  CollectLocked(document, state.codes);
}

void SetConfigFolder(const std::string& folder) {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  // Loads nothing itself: codes already held stay, and the new folder counts from the next load.
  state.config_folder = folder;
}

std::string ConfigFolder() {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  return state.config_folder.empty() ? platform::ProgramDir() : state.config_folder;
}

std::set<std::string> SerialPrefixes() {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  return state.codes;
}

void ResetSerialPrefixesForTesting() {
  PrefixState& state = State();
  std::lock_guard lock(state.mutex);
  state.codes.clear();
}

}  // namespace JY_ANE
