// Readers of recorded logs: one class per container, one text format.
//
// The text (what the raw-data recorder writes, device/protocol/RawDataLogText.h): a
// header line "V<version>X:..,Y:..,XAxis:..,YAxis:..", a board and version line, up to
// five setting lines and (version 4) a FEATURE line, then one block per frame: X lines
// "LEDX <index>\t<led value>\t<level>..." and Y lines "LEDY ...", then an empty line.
//
// `ILogFileReader` owns the header parser (ReadLogHeader) and the frame parser
// (ParseRecord); a container class supplies the byte and line reads. Its virtual
// operations keep this order: destructor, Open, Close, ParseRecord, IsEof, ReadLine,
// Read, PushBack.
//
// Results of Open: 0 opened and the header read; 3 the container cannot be opened or
// read in full, or its text is empty; 4 the header is not valid (or an archive's first
// entry cannot be read); 5 the name has no extension. Nothing is logged or thrown;
// readers are used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "medic/DeviceProperties.h"

namespace JY_ANE {

class UsbKVPropHelper;

// One frame block: the LED values (X lines, then Y lines), the levels (per line its
// receiver values, X lines first), and, for frames whose LED values are not LED
// levels, those values moved out of LedValues.
struct LogFrame {
  std::vector<int32_t> LedValues;
  std::vector<int32_t> Levels;
  std::vector<int32_t> AltLedValues;
};

// Results of Open.
inline constexpr int kLogOpened = 0;
inline constexpr int kLogCannotOpen = 3;
inline constexpr int kLogBadHeader = 4;
inline constexpr int kLogNoExtension = 5;

// The line buffer of header and frame reads.
inline constexpr int kLogLineSize = 4096;

// The base name of a log file name: cut at the last "." (and, when that extension is
// "gz" in any case, once more); what follows the last "/" or "\" of the rest. False
// when a cut finds no ".".
bool GetLogBaseName(const std::string& name, std::string* base_name);

class ILogFileReader {
 public:
  virtual ~ILogFileReader();
  // Opens the container named `name` (the text itself for StringLogFileReader) and
  // reads the header into `properties`; the log's base name into `base_name`.
  virtual int Open(const std::string& name, std::string* base_name, DeviceProperties* properties) = 0;
  virtual void Close() = 0;
  // The next frame block; false at the end or on a malformed block (`frame` is then
  // left as it was).
  virtual bool ParseRecord(LogFrame* frame);
  virtual bool IsEof() = 0;
  // One line with its line end, NUL-terminated, at most size - 1 bytes; null when
  // nothing is left.
  virtual char* ReadLine(char* buffer, int size) = 0;
  // Up to `count` raw bytes; the count read, or -1 on an error.
  virtual int Read(void* buffer, int count) = 0;
  // Moves the read position back by `count` bytes.
  virtual void PushBack(int count) = 0;

  // The record the last header produced.
  const DeviceProperties& Properties() const { return properties_; }

 protected:
  ILogFileReader();
  // Reads and checks the header at the read position; on success the record becomes
  // this reader's and is copied to `properties`. False on any fault.
  bool ReadLogHeader(DeviceProperties* properties);

 private:
  DeviceProperties properties_;
  std::unique_ptr<UsbKVPropHelper> helper_;
};

}  // namespace JY_ANE
