/*
 * Reads recorded logs through zlib and feeds their bytes to the header and block parsing inherited
 * from ILogFileReader. Open replaces any earlier file and reads the header at once, so later
 * records are read from where the header ended. One reader checks a clock line before each block;
 * another overrides both reading methods, so that the parser sees only shifted bytes.
 */
#include "airext/SimpleLogFileReader.h"

#include "device/protocol/RawDataObfuscation.h"

namespace JY_ANE {

SimpleLogFileReader::SimpleLogFileReader() = default;

SimpleLogFileReader::~SimpleLogFileReader() { SimpleLogFileReader::Close(); }

int SimpleLogFileReader::Open(const std::string& name, std::string* base_name,
                              DeviceProperties* properties) {
  std::string base;
  if (!GetLogBaseName(name, &base)) return kLogNoExtension;
  // Set before the file is opened, so the caller has the base name even when 3 or 4 is returned.
  if (base_name) *base_name = base;
  Close();
  file_ = gzopen(name.c_str(), "rb");
  if (file_ == nullptr) return kLogCannotOpen;
  DeviceProperties read;
  if (!ReadLogHeader(&read)) return kLogBadHeader;
  if (properties) *properties = read;
  return kLogOpened;
}

void SimpleLogFileReader::Close() {
  if (file_ != nullptr) gzclose(file_);
  file_ = nullptr;
}

// Like feof, gzeof turns true only after a read has tried to pass the end.
bool SimpleLogFileReader::IsEof() { return file_ == nullptr || gzeof(file_) != 0; }

char* SimpleLogFileReader::ReadLine(char* buffer, int size) {
  if (file_ == nullptr || size <= 0) return nullptr;
  return gzgets(file_, buffer, size);
}

int SimpleLogFileReader::Read(void* buffer, int count) {
  if (file_ == nullptr || count < 0) return -1;
  return gzread(file_, buffer, static_cast<unsigned>(count));
}

void SimpleLogFileReader::PushBack(int count) {
  // For a compressed file zlib seeks backwards by decompressing again from the start, so this gets
  // slower further into a log.
  if (file_ != nullptr && count > 0) gzseek(file_, -static_cast<z_off_t>(count), SEEK_CUR);
}

bool JYCLogFileReader::ParseRecord(LogFrame* frame) {
  char line[1024];
  if (ReadLine(line, sizeof line) == nullptr) return false;
  // "clock:%d": the word and at least one digit, with an optional sign.
  const char* p = line;
  for (const char* w = "clock:"; *w; ++w, ++p) {
    // A line shorter than the word ends here too, at its NUL.
    if (*p != *w) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  return ILogFileReader::ParseRecord(frame);
}

JYDLogFileReader::JYDLogFileReader(uint8_t offset) : offset_(offset) {}
JYDLogFileReader::JYDLogFileReader() : JYDLogFileReader(device::kJydByteOffset) {}
JYDLogFileReader::~JYDLogFileReader() = default;

char* JYDLogFileReader::ReadLine(char* buffer, int size) {
  if (file_ == nullptr || size <= 1) return nullptr;
  // Reads byte by byte because the line end shows only after the shift: with an offset of 16, a
  // stored 0xFA becomes 0x0A. After CR LF, the LF comes back as a line of its own.
  for (int n = 0; n < size - 1;) {
    const int c = gzgetc(file_);
    if (c < 0) return nullptr;
    const char byte = static_cast<char>(static_cast<uint8_t>(c + offset_));
    buffer[n++] = byte;
    if (byte == '\r' || byte == '\n') {
      buffer[n] = '\0';
      return buffer;
    }
  }
  return nullptr;
}

int JYDLogFileReader::Read(void* buffer, int count) {
  const int n = SimpleLogFileReader::Read(buffer, count);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // A result of -1 skips the loop and is passed on.
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + offset_);
  return n;
}

}  // namespace JY_ANE
