/*
 * Decides whether a frame's firmware is supported, by its major number and its feature bits. A
 * built-in list of majors is the starting point; a scrambled XML file can add majors and change
 * the feature limit. IsFirmwareCompatible loads that file on its first call and keeps the table
 * for later ones. A file that cannot be used is announced through the notice hook or, without one,
 * in the error log.
 */
#include "device/base/FirmwareCompatibility.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambledFileReader.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace {

// Compared with the high byte of the firmware word, so 0x2213 is looked up as 0x22.
constexpr uint16_t kBuiltInMajors[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x12,
                                       0x13, 0x14, 0x17, 0x18, 0x19, 0x21, 0x22, 0x24, 0x25, 0x27,
                                       0x28, 0x29, 0x30, 0x31, 0x33, 0x35, 0x39, 0x40};
static_assert(std::size(kBuiltInMajors) == 28);

constexpr char kConfigFileName[] = "parsercfg.jyx";

// An attribute read as "%x" after lower-casing; false when absent or not hexadecimal.
bool ReadHexAttribute(const TiXmlElement* element, const char* name, unsigned* value) {
  const char* text = element->Attribute(name);
  if (text == nullptr) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::sscanf(lower.c_str(), "%x", value) == 1;
}

// The scrambled-file reader, used twice: once for the length, then into a buffer of
// that length plus one, ended with a NUL.
bool ReadScrambledText(const std::string& path, std::string* text) {
  size_t length = 0;
  ScrambledFileRead(path, nullptr, &length);
  std::vector<char> buffer(length + 1, 0);
  ScrambledFileRead(path, buffer.data(), &length);
  buffer[length] = 0;
  text->assign(buffer.data(), length);
  // A length of 0 counts as failure, so an empty file is refused as well.
  return length != 0;
}

// Guards both hooks. Callers copy a hook under the lock and run the copy after releasing it, so a
// hook may itself replace the hooks.
std::mutex g_hooks_mutex;
device::ConfigNoticeFunction g_notice;
device::ConfigTextReader g_reader;

void PostConfigNotice(int category, int code, const std::string& text) {
  device::ConfigNoticeFunction notice;
  {
    std::lock_guard lock(g_hooks_mutex);
    notice = g_notice;
  }
  if (notice) {
    notice(category, code, text);
  } else {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("configuration file not usable: %s\n", text.c_str());
  }
}

bool ReadConfigText(const std::string& path, std::string* text) {
  device::ConfigTextReader reader;
  {
    std::lock_guard lock(g_hooks_mutex);
    reader = g_reader;
  }
  return reader ? reader(path, text) : ReadScrambledText(path, text);
}

// The process-wide table, built on the first check.
std::mutex g_table_mutex;
std::unique_ptr<FirmwareCompatibilityTable> g_table;

}  // namespace

FirmwareCompatibilityTable::FirmwareCompatibilityTable()
    : majors_(std::begin(kBuiltInMajors), std::end(kBuiltInMajors)) {}

// Fails only when the root or its compatibility element is absent, before anything has changed.
// Majors are added to the built-in ones and never removed, and an attribute that is missing or not
// hexadecimal is skipped.
bool FirmwareCompatibilityTable::Apply(const TiXmlDocument& document) {
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return false;
  const TiXmlElement* compatibility = root->FirstChildElement("compatibility");
  if (compatibility == nullptr) return false;
  unsigned value = 0;
  if (const TiXmlElement* feature = compatibility->FirstChildElement("firmware_feature");
      feature != nullptr && ReadHexAttribute(feature, "feature_highest", &value)) {
    feature_highest_ = static_cast<int32_t>(value);
  }
  for (const TiXmlElement* version = compatibility->FirstChildElement("firmware_version");
       version != nullptr; version = version->NextSiblingElement("firmware_version")) {
    if (ReadHexAttribute(version, "major", &value)) {
      majors_.insert(static_cast<uint16_t>(value));
    }
  }
  return true;
}

bool FirmwareCompatibilityTable::IsCompatible(uint16_t firmware_word,
                                              uint8_t first_feature_byte) const {
  if (majors_.count(static_cast<uint16_t>(firmware_word >> 8)) == 0) return false;
  // From a limit of 8 up, every bit of the byte is allowed.
  if (first_feature_byte == 0 || feature_highest_ >= 8) return true;
  // Bits at position feature_highest and above are unknown to this build.
  const unsigned mask = feature_highest_ <= 0 ? 0u : (1u << feature_highest_) - 1u;
  // With a limit of 3 the mask is 7: feature byte 0x05 passes, while 0x09 has bit 3 set and fails.
  // A limit of 0 or less refuses every non-zero byte.
  return (first_feature_byte & mask) == first_feature_byte;
}

bool LoadScrambledXml(const std::string& path, TiXmlDocument* document) {
  std::string text;
  if (!ReadConfigText(path, &text) || text.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read config failed\n");
    return false;
  }
  std::string why;
  if (!platform::ParseXmlText(text, *document, platform::XmlEncoding::kUnknown, &why)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    // A refusal logs the path and the reason; other parse errors get a general line.
    if (platform::IsXmlRefusal(*document)) {
      ErrorLogImpl::Instance().Write("config %s refused: %s\n", path.c_str(), why.c_str());
    } else {
      ErrorLogImpl::Instance().Write("parse config failed\n");
    }
    return false;
  }
  return true;
}

// `folder` counts only in the call that builds the table and is ignored afterwards. Null feature
// bytes read as 0, which leaves the major number as the only test.
bool IsFirmwareCompatible(uint16_t firmware_word, const uint8_t* feature_bytes,
                          const std::string* folder) {
  const FirmwareCompatibilityTable* table;
  {
    std::lock_guard lock(g_table_mutex);
    if (!g_table) {
      g_table = std::make_unique<FirmwareCompatibilityTable>();
      const std::string dir = folder != nullptr ? *folder : platform::ProgramDir();
      TiXmlDocument document;
      if (!LoadScrambledXml(platform::JoinPath(dir, kConfigFileName), &document) ||
          !g_table->Apply(document)) {
        // The table stays in place with the built-in values, so the notice is posted once and the
        // file is not tried again. The notice function runs with g_table_mutex held and must not
        // call IsFirmwareCompatible.
        PostConfigNotice(6, 1, kConfigFileName);
      }
    }
    table = g_table.get();
  }
  // Runs without the lock, which works because the table is not modified once built.
  return table->IsCompatible(firmware_word, feature_bytes != nullptr ? feature_bytes[0] : 0);
}

namespace device {

// An empty function sends notices to the error log again.
void SetConfigNoticeFunction(ConfigNoticeFunction function) {
  std::lock_guard lock(g_hooks_mutex);
  g_notice = std::move(function);
}

// An empty reader brings back the scrambled-file reader. A table that is already built is not
// reloaded.
void SetConfigTextReader(ConfigTextReader reader) {
  std::lock_guard lock(g_hooks_mutex);
  g_reader = std::move(reader);
}

// Frees the table, so no check may be running on another thread. The next check reads the file
// again.
void ResetFirmwareCompatibilityForTest() {
  std::lock_guard lock(g_table_mutex);
  g_table.reset();
}

}  // namespace device
