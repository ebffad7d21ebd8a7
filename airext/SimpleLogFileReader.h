// Log readers over a file read through zlib's gzip layer, which reads plain and
// gzip-compressed files alike: plain logs (".log", also under ".gz"), logs whose
// blocks each follow a "clock:<n>" line (".jyc"), and logs whose every byte is read
// with a constant added (".jyd": the shifted text of an exception dump).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "airext/ILogFileReader.h"

namespace JY_ANE {

class SimpleLogFileReader : public ILogFileReader {
 public:
  SimpleLogFileReader();
  ~SimpleLogFileReader() override;
  // 5 without an extension; 3 when the file cannot be opened; 4 for a bad header.
  int Open(const std::string& name, std::string* base_name, DeviceProperties* properties) override;
  void Close() override;
  bool IsEof() override;
  char* ReadLine(char* buffer, int size) override;
  int Read(void* buffer, int count) override;
  void PushBack(int count) override;

 protected:
  gzFile file_ = nullptr;
};

class JYCLogFileReader : public SimpleLogFileReader {
 public:
  // Reads the "clock:<n>" line (its value is not used), then the block.
  bool ParseRecord(LogFrame* frame) override;
};

class JYDLogFileReader : public SimpleLogFileReader {
 public:
  // `offset` is added (modulo 256) to every byte read; device::kJydByteOffset by default.
  explicit JYDLogFileReader(uint8_t offset);
  JYDLogFileReader();
  ~JYDLogFileReader() override;
  // A line ends after the first CR or LF (judged after the offset is added); a last
  // line without a line end, or size - 1 bytes without one, gives null.
  char* ReadLine(char* buffer, int size) override;
  int Read(void* buffer, int count) override;

 private:
  uint8_t offset_;
};

}  // namespace JY_ANE
