// KavrelMedic's outside input: a command line through ParseMedicCommandLine and
// DiagnoseRequestSerial, an XML text through AddCompatibilityEntries followed by the
// compatibility check of a serial, a medic.conf through ReadExpertCode, or a VERSION
// file through ReadVersionFile. parsercfg.jyx is looked for in a folder that does not
// exist.
//
// Input: the first byte chooses, by its remainder of 4. 0: the rest is the command
// line, split at NUL bytes into arguments. 1: the second byte is the length of the
// serial, the serial's bytes follow, then the XML text. 2: the rest is medic.conf.
// 3: the rest is the VERSION file.
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/VersionFile.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "medic/SerialPrefixes.h"
#include "medic/dialog/CompatibilityCheck.h"
#include "medic/dialog/MedicCommandLine.h"
#include "medic/dialog/MedicSettings.h"
#include "platform/Text.h"
#include "platform/XmlDocumentLoad.h"

namespace medic_inputs_fuzz {
namespace {

class NoDevices : public JY_ANE::IDeviceJobPort {
 public:
  bool FindDeviceBySerial(const std::string&, JY_ANE::DeviceRecord*) override { return false; }
  bool HasDevices() override { return false; }
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void CommandLine(const std::string& text) {
  std::vector<std::string> argv = {"KavrelMedic"};
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      argv.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const JY_ANE::MedicCommandLine line = JY_ANE::ParseMedicCommandLine(argv);
  FUZZ_CHECK(!line.diagnose || line.diagnose_serial == argv[2]);
  const auto serial = JY_ANE::DiagnoseRequestSerial(line);
  if (serial) {
    FUZZ_CHECK(serial->size() == line.diagnose_serial.size());
    FUZZ_CHECK(Lower(*serial) == Lower(line.diagnose_serial));
  }
}

void Entries(const std::string& serial, const std::string& text) {
  JY_ANE::RecordingMedicView view;
  NoDevices port;
  JY_ANE::MedicDialogState state(view, port);
  JY_ANE::ResetSerialPrefixesForTesting();
  TiXmlDocument document;
  platform::ParseXmlText(text, document);
  const bool added = JY_ANE::AddCompatibilityEntries(state, document);
  FUZZ_CHECK(added || !state.AdviceText().empty());
  for (const std::string& name : JY_ANE::SerialPrefixes()) FUZZ_CHECK(name.size() <= 5);

  JY_ANE::DeviceRecord record;
  record.serial = platform::Utf8ToWide(serial);
  record.hardware_word = 0x3105;
  if (!JY_ANE::CheckCompatibility(state, record)) return;
  // A compatible serial has a known model as a prefix of 2 up to its length minus 1.
  bool found = false;
  for (const std::string& name : JY_ANE::SerialPrefixes()) {
    const std::wstring wide = platform::Utf8ToWide(name);
    found |= wide.size() >= 2 && wide.size() < record.serial.size() &&
             Lower(platform::WideToUtf8(record.serial.substr(0, wide.size()))) == Lower(name);
  }
  FUZZ_CHECK(found);
}

void VersionFile(const std::string& folder, const uint8_t* data, size_t size) {
  const std::string path = folder + "/" + foundation::kVersionFileName;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  std::string version;
  if (!foundation::ReadVersionFile(folder, &version)) return;
  // One bounded line of text without blanks at its ends.
  FUZZ_CHECK(!version.empty() && version.size() <= foundation::kVersionFileMaxBytes);
  FUZZ_CHECK(version.front() != ' ' && version.back() != ' ');
  for (char c : version) {
    const unsigned char u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u == '\t' || (u >= 0x20 && u != 0x7F));
  }
}

}  // namespace
}  // namespace medic_inputs_fuzz

KAVREL_FUZZ_ENTRY {
  if (size < 1) return 0;
  const std::string& home = fuzz::UseTempHome();
  static const bool configured = [] {
    JY_ANE::SetConfigFolder("/nonexistent-fuzz-folder/");
    return true;
  }();
  (void)configured;
  if (data[0] % 4 == 3) {
    medic_inputs_fuzz::VersionFile(home, data + 1, size - 1);
    return 0;
  }
  if (data[0] % 4 == 0) {
    medic_inputs_fuzz::CommandLine(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  if (data[0] % 4 == 2) {
    // The temporary file is the process's own (mode 0600).
    const std::string& path = fuzz::WriteTempFile(data + 1, size - 1, ".conf");
    const auto code = JY_ANE::ReadExpertCode(path);
    FUZZ_CHECK(!code || (code->size() == 3 && code->find_first_not_of("0123456789") == std::string::npos));
    return 0;
  }
  if (size < 2) return 0;
  const size_t serial_size = std::min<size_t>(data[1], size - 2);
  const std::string serial(reinterpret_cast<const char*>(data + 2), serial_size);
  const std::string text(reinterpret_cast<const char*>(data + 2 + serial_size), size - 2 - serial_size);
  medic_inputs_fuzz::Entries(serial, text);
  return 0;
}
