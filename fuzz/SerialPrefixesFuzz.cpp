// The serial-number check of the diagnostics: any XML text through
// CollectSerialPrefixes, then serials through IsSerialCompatible. The configuration
// file is looked for in a folder that does not exist, so every input starts from the
// built-in codes plus its own.
//
// Input: the first byte is the length of the serial; the serial's bytes follow, then
// the XML text.
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "medic/SerialPrefixes.h"
#include "platform/XmlDocumentLoad.h"

KAVREL_FUZZ_ENTRY {
  if (size < 1) return 0;
  static const bool configured = [] {
    JY_ANE::SetConfigFolder("/nonexistent-fuzz-folder/");
    return true;
  }();
  (void)configured;
  const size_t serial_size = std::min<size_t>(data[0], size - 1);
  const std::string serial(reinterpret_cast<const char*>(data + 1), serial_size);
  const std::string text(reinterpret_cast<const char*>(data + 1 + serial_size),
                         size - 1 - serial_size);

  JY_ANE::ResetSerialPrefixesForTesting();
  FUZZ_CHECK(JY_ANE::LoadSerialPrefixes());
  TiXmlDocument document;
  platform::ParseXmlText(text, document);
  JY_ANE::CollectSerialPrefixes(document);
  (void)JY_ANE::IsSerialCompatible(serial);
  // Every collected code of up to four characters with no upper-case letter admits
  // the serials that begin with it, whatever their case.
  for (const std::string& code : JY_ANE::SerialPrefixes()) {
    FUZZ_CHECK(code.size() <= 5);
    bool lower = code.size() <= 4;
    for (char c : code) lower &= !std::isupper(static_cast<unsigned char>(c));
    if (!lower) continue;
    std::string upper = code + "X1";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FUZZ_CHECK(JY_ANE::IsSerialCompatible(code + "x1"));
    FUZZ_CHECK(JY_ANE::IsSerialCompatible(upper));
  }
  return 0;
}
