// The recorded-log readers on any text: the in-memory reader and the ".jyd" reader
// (through a file) read to the end, the same file opened as a ".jyf" and a ".jyg"
// archive (whose entry text is read by the bytes present, never by its declared
// size), and the base name of the input taken as a name.
#include <string>

#include "airext/SimpleLogFileReader.h"
#include "airext/StringLogFileReader.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"

namespace log_reader_fuzz {

void ReadToTheEnd(JY_ANE::ILogFileReader& reader, const std::string& name) {
  std::string base;
  JY_ANE::DeviceProperties properties;
  const int result = reader.Open(name, &base, &properties);
  FUZZ_CHECK(result == 0 || result == 3 || result == 4 || result == 5);
  if (result != 0) return;
  const size_t leds = static_cast<size_t>(properties.X) + static_cast<size_t>(properties.Y);
  JY_ANE::LogFrame frame;
  for (int n = 0; n < 10000 && reader.ParseRecord(&frame); ++n) {
    FUZZ_CHECK(frame.LedValues.size() == leds);
    FUZZ_CHECK(frame.AltLedValues.empty() || frame.AltLedValues.size() == leds);
  }
  reader.Close();
}

}  // namespace log_reader_fuzz

KAVREL_FUZZ_ENTRY {
  const std::string text(reinterpret_cast<const char*>(data), size);
  JY_ANE::StringLogFileReader string_reader;
  log_reader_fuzz::ReadToTheEnd(string_reader, text);
  JY_ANE::JYDLogFileReader jyd_reader(0);  // no offset: the fuzzer's text as it is
  const std::string& file = fuzz::WriteTempFile(data, size, ".jyd");
  log_reader_fuzz::ReadToTheEnd(jyd_reader, file);
  // The archive readers take any file name with an extension.
  JY_ANE::JYFLogFileReader jyf_reader;
  log_reader_fuzz::ReadToTheEnd(jyf_reader, file);
  JY_ANE::JYGLogFileReader jyg_reader;
  log_reader_fuzz::ReadToTheEnd(jyg_reader, file);
  std::string base;
  if (JY_ANE::GetLogBaseName(text, &base)) FUZZ_CHECK(base.size() < text.size());
  return 0;
}
