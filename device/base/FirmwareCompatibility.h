// Which frames this build knows: the firmware generations (firmware major numbers)
// and the highest feature bit it can handle.
//
// The built-in table can be extended (never reduced) by the `compatibility` element
// of parsercfg.jyx in the program folder:
//   <kavrel>
//     <compatibility>
//       <firmware_feature feature_highest="8"/>   hexadecimal, replaces the count
//       <firmware_version major="20"/>            hexadecimal, adds a known major
//     </compatibility>
//   </kavrel>
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class TiXmlDocument;

class FirmwareCompatibilityTable {
 public:
  // The built-in table: 28 known majors, highest feature bit count 7.
  FirmwareCompatibilityTable();

  // Adds what the document's root / compatibility element names. False (nothing
  // changed) when the document has no root element or no compatibility element.
  // Texts that do not parse as hexadecimal are skipped.
  bool Apply(const TiXmlDocument& document);

  // The firmware major (high byte of the word) is known, and the first feature byte
  // is 0 or has no bit at position feature_highest or above.
  bool IsCompatible(uint16_t firmware_word, uint8_t first_feature_byte) const;

  const std::set<uint16_t>& Majors() const { return majors_; }
  int32_t FeatureHighest() const { return feature_highest_; }

 private:
  std::set<uint16_t> majors_;
  int32_t feature_highest_ = 7;
};

// Reads a configuration file that may be stored scrambled and parses it into
// `document`. An empty read logs "read config failed" and a parse failure
// "parse config failed" (each as an error); both return false.
bool LoadScrambledXml(const std::string& path, TiXmlDocument* document);

// The process-wide check. The first call builds the table and reads
// <folder>/parsercfg.jyx once (the program folder when `folder` is null); a missing,
// unreadable or incomplete file is reported once through the notifier (category 6,
// code 1, "parsercfg.jyx") and the built-in table stays. `feature_bytes` may be null
// (read as zero). Later calls never read a file again. Thread-safe.
bool IsFirmwareCompatible(uint16_t firmware_word, const uint8_t* feature_bytes,
                          const std::string* folder = nullptr);

namespace device {

// Where the compatibility check reports an unreadable parsercfg.jyx (text notice).
// The default only logs it. Install the notification centre's text post here.
using ConfigNoticeFunction = std::function<void(int category, int code, const std::string& text)>;
void SetConfigNoticeFunction(ConfigNoticeFunction function);

// How configuration files are read into text (true with the decoded text, false when
// nothing could be read). The default reads through the scrambled-file reader.
using ConfigTextReader = std::function<bool(const std::string& path, std::string* text)>;
void SetConfigTextReader(ConfigTextReader reader);

// Forgets the process-wide table so that the next check reads the file again. For
// tests only; not thread-safe.
void ResetFirmwareCompatibilityForTest();

}  // namespace device
