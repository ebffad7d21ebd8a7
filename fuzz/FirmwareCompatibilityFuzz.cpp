// The compatibility element of parsercfg.jyx: the input is the decoded file text
// (through SetConfigTextReader), read by LoadScrambledXml and by the process-wide
// check, which is forgotten before every input. The first two bytes pick the firmware
// word and the third the first feature byte that are checked.
#include <tinyxml.h>

#include <string>

#include "device/base/FirmwareCompatibility.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string g_text;

}  // namespace

KAVREL_FUZZ_ENTRY {
  if (size < 3) return 0;
  static const bool installed = [] {
    device::SetConfigNoticeFunction([](int, int, const std::string&) {});
    device::SetConfigTextReader([](const std::string&, std::string* text) {
      *text = g_text;
      return !g_text.empty();
    });
    return true;
  }();
  (void)installed;
  const uint16_t firmware_word = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const uint8_t features[16] = {data[2]};
  g_text.assign(reinterpret_cast<const char*>(data + 3), size - 3);

  TiXmlDocument document;
  (void)LoadScrambledXml("parsercfg.jyx", &document);

  device::ResetFirmwareCompatibilityForTest();
  const std::string folder = "/nonexistent-fuzz-folder";
  (void)IsFirmwareCompatible(firmware_word, features, &folder);
  const uint8_t no_features[16] = {};
  const bool major_known = IsFirmwareCompatible(firmware_word, no_features, &folder);
  // The file adds firmware majors and replaces the feature count: a major the
  // built-in table knows stays known.
  g_text.clear();
  device::ResetFirmwareCompatibilityForTest();
  if (IsFirmwareCompatible(firmware_word, no_features, &folder)) FUZZ_CHECK(major_known);
  device::ResetFirmwareCompatibilityForTest();
  return 0;
}
