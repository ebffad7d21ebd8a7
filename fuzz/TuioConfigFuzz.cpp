// The helper's TUIO options reader: TuioConfig::LoadText on the input as the
// decoded settings text, and TuioConfig::Load on it as a file.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "helper/TuioConfig.h"

KAVREL_FUZZ_ENTRY {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TuioConfig from_text;
  const int text_result = from_text.LoadText(text);
  TuioConfig from_file;
  const int file_result = from_file.Load(fuzz::WriteTempFile(data, size, ".xml"));
  FUZZ_CHECK(text_result == 0 || text_result == -1);
  FUZZ_CHECK(file_result == 0 || file_result == -1);
  return 0;
}
