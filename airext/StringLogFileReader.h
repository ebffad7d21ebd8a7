// Log readers over a text held in memory: the text itself, and the first entry of a
// ZIP archive encrypted with the archive password (".jyf"), or of such an archive
// whose first bytes are masked (".jyg", the saved form of a recording,
// device/protocol/RecordingArchive.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "airext/ILogFileReader.h"

struct ZipArchiveHandle;

namespace JY_ANE {

// What the archive readers take into memory at most: a ".jyg" file, and the text of a
// first entry. Larger ones are refused (3 for the file, 4 for the entry).
inline constexpr size_t kMaxLogArchiveBytes = size_t{256} << 20;
// An entry's text is read in pieces of this size, so that what is held follows the
// bytes the entry really gives, never its declared size alone.
inline constexpr size_t kEntryReadPiece = size_t{64} << 10;

class StringLogFileReader : public ILogFileReader {
 public:
  StringLogFileReader();
  ~StringLogFileReader() override;
  // `name` is the text itself. 3 for an empty text; 4 for a bad header.
  int Open(const std::string& name, std::string* base_name, DeviceProperties* properties) override;
  void Close() override;
  bool IsEof() override;
  char* ReadLine(char* buffer, int size) override;
  // Copies up to `count` bytes (fewer at the end); returns the count copied, so that
  // the header check sees a text too short for its two head bytes.
  int Read(void* buffer, int count) override;
  void PushBack(int count) override;

 protected:
  // Takes entry 0 of an open archive as the text and reads its header: 4 when the
  // entry cannot be read (or is empty, or declares more than kMaxLogArchiveBytes, or
  // ends before its declared size), 3 when its text is empty
  // (it begins with a NUL byte), 4 for a bad header, else 0.
  int ReadFirstEntryText(ZipArchiveHandle* archive, DeviceProperties* properties);

  std::string text_;
  bool open_ = false;
  size_t position_ = 0;
};

class JYFLogFileReader : public StringLogFileReader {
 public:
  JYFLogFileReader();
  ~JYFLogFileReader() override;
  // 5 without an extension; 3 when the archive cannot be opened; else as
  // ReadFirstEntryText.
  int Open(const std::string& name, std::string* base_name, DeviceProperties* properties) override;
};

class JYGLogFileReader : public JYFLogFileReader {
 public:
  // 5 without an extension; 3 when the file cannot be read whole (or is larger than
  // kMaxLogArchiveBytes) or is no archive once unmasked; 4 for a file shorter than 4
  // bytes; else as ReadFirstEntryText.
  int Open(const std::string& name, std::string* base_name, DeviceProperties* properties) override;
};

}  // namespace JY_ANE
