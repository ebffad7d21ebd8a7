/*
 * Serves a log from memory: Open takes the text itself, or the first entry of a password-protected
 * ZIP, which for a masked archive is first loaded whole and unmasked. Each way ends with the text
 * in text_, open_ set and position_ at 0, and then reads the header through the same reading
 * methods that later serve the records. position_ is the single cursor and stays between 0 and the
 * text's size.
 */
#include "airext/StringLogFileReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ArchivePassword.h"
#include "foundation/ZipArchiveReader.h"

namespace JY_ANE {

StringLogFileReader::StringLogFileReader() = default;
StringLogFileReader::~StringLogFileReader() { StringLogFileReader::Close(); }

int StringLogFileReader::Open(const std::string& name, std::string* /*base_name*/,
                              DeviceProperties* properties) {
  Close();
  text_ = name;
  if (text_.empty()) return kLogCannotOpen;
  // Must be set before ReadLogHeader, since the reading methods give nothing while the reader is
  // closed.
  open_ = true;
  position_ = 0;
  DeviceProperties read;
  if (!ReadLogHeader(&read)) return kLogBadHeader;
  if (properties) *properties = read;
  return kLogOpened;
}

void StringLogFileReader::Close() {
  text_.clear();
  text_.shrink_to_fit();
  open_ = false;
  position_ = 0;
}

bool StringLogFileReader::IsEof() {
  // A NUL at the cursor counts as the end, even when more text follows it.
  return !open_ || position_ >= text_.size() || text_[position_] == '\0';
}

char* StringLogFileReader::ReadLine(char* buffer, int size) {
  if (IsEof() || size <= 0) return nullptr;
  size_t n = 0;
  // One place is kept for the terminator: with a size of 8, a line of 10 characters comes back as
  // 7 and then the remaining 3.
  const size_t max = static_cast<size_t>(size) - 1;
  while (n < max && position_ < text_.size()) {
    const char c = text_[position_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return buffer;
}

int StringLogFileReader::Read(void* buffer, int count) {
  if (!open_ || count <= 0) return 0;
  // The subtraction cannot wrap because position_ never passes the size. With 10 bytes of text,
  // position 8 and a count of 5, 2 bytes are copied.
  const size_t n = std::min(static_cast<size_t>(count), text_.size() - position_);
  std::memcpy(buffer, text_.data() + position_, n);
  position_ += n;
  return static_cast<int>(n);
}

void StringLogFileReader::PushBack(int count) {
  // Stops at the start of the text when asked to go back further than was read.
  if (open_ && count > 0) position_ -= std::min(static_cast<size_t>(count), position_);
}

int StringLogFileReader::ReadFirstEntryText(ZipArchiveHandle* archive, DeviceProperties* properties) {
  ZipEntry entry;
  if (GetZipItem(archive, 0, &entry) != kZipOk) return kLogBadHeader;
  // The declared size is an unsigned count that bounds what is read, never what is
  // reserved: the text grows with the bytes the entry really holds.
  const uint64_t declared = static_cast<uint32_t>(entry.uncompressed_size);
  if (declared == 0 || declared > kMaxLogArchiveBytes) return kLogBadHeader;
  std::string data;
  // A small entry gets a buffer of just its declared size: 100 bytes for 100 declared, 64 KiB for
  // anything larger than that.
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(declared, kEntryReadPiece)));
  for (;;) {
    size_t produced = 0;
    const uint32_t r = UnzipItem(archive, 0, piece.data(), piece.size(), kZipMemory, &produced);
    if (r != kZipOk && r != kZipMore) return kLogBadHeader;
    data.append(piece.data(), produced);
    if (r == kZipOk) break;
  }
  // The earlier text is dropped only now, so an entry that cannot be read leaves the reader as it
  // was.
  Close();
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  text_ = std::move(data);
  if (text_.empty()) return kLogCannotOpen;
  open_ = true;
  position_ = 0;
  DeviceProperties read;
  if (!ReadLogHeader(&read)) return kLogBadHeader;
  if (properties) *properties = read;
  return kLogOpened;
}

JYFLogFileReader::JYFLogFileReader() = default;
JYFLogFileReader::~JYFLogFileReader() = default;

int JYFLogFileReader::Open(const std::string& name, std::string* base_name, DeviceProperties* properties) {
  std::string base;
  if (!GetLogBaseName(name, &base)) return kLogNoExtension;
  if (base_name) *base_name = base;
  const std::string password = ArchivePassword();
  auto archive = OpenZip(name.c_str(), 0, kZipFileName, password.c_str());
  if (!archive) return kLogCannotOpen;
  const int result = ReadFirstEntryText(archive.get(), properties);
  // The text has been copied into text_ by now, so reading the log needs the archive no more.
  CloseZip(std::move(archive));
  return result;
}

int JYGLogFileReader::Open(const std::string& name, std::string* base_name, DeviceProperties* properties) {
  std::string base;
  if (!GetLogBaseName(name, &base)) return kLogNoExtension;
  if (base_name) *base_name = base;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return kLogCannotOpen;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  std::rewind(file);
  if (length < 0) {
    std::fclose(file);
    return kLogCannotOpen;
  }
  if (length < 4) {
    std::fclose(file);
    return kLogBadHeader;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<unsigned long>(length) > kMaxLogArchiveBytes) {
    std::fclose(file);
    return kLogCannotOpen;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got != bytes.size()) return kLogCannotOpen;
  // Works on the copy in memory and must come before OpenZip, which needs the unmasked head to
  // recognise the archive. The file on disk stays masked.
  device::MaskRecordHead(bytes.data(), bytes.size());
  const std::string password = ArchivePassword();
  auto archive = OpenZip(bytes.data(), bytes.size(), kZipMemory, password.c_str());
  if (!archive) return kLogCannotOpen;
  const int result = ReadFirstEntryText(archive.get(), properties);
  CloseZip(std::move(archive));
  return result;
}

}  // namespace JY_ANE
