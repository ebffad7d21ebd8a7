// The compressed USB data log of a screen and the error-signal records of the board
// signal check.
//
// The log is a gzip stream (zlib, level 1: it is written on the frame threads): a
// 75-byte header (FC FF, firmware, build and hardware words, the bulk-only byte, the
// 46-byte property block, u32 16, the 16 feature bytes), sync-flushed, then records
// of u32 time, u32 kind, u32 length n and n data bytes, all little-endian. Records go
// in only while fewer than kUsbDataLogLimit bytes have gone into the stream since it
// was opened (header included); later records are dropped until it is reopened.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace device {

inline constexpr uint64_t kUsbDataLogLimit = 0x6400000;
inline constexpr size_t kUsbDataLogHeaderSize = 75;
inline constexpr uint64_t kErrorSignalFileLimit = 0x1800000;
inline constexpr size_t kErrorSignalTextSize = 100;

struct UsbDataLogHeader {
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
  uint16_t hardware_word = 0;
  uint8_t bulk_only = 0;
  std::array<uint8_t, 46> properties{};
  std::array<uint8_t, 16> features{};
};

std::array<uint8_t, kUsbDataLogHeaderSize> EncodeUsbDataLogHeader(const UsbDataLogHeader& header);

// Whether a record of `kind` is written with the frame-logging flag in that state:
// with it set kinds 4, 6 and 7 are dropped; with it clear kinds 7, 9 and 11 are.
bool UsbDataKindWritten(uint32_t kind, bool frame_logging);

class UsbDataLog {
 public:
  UsbDataLog() = default;
  ~UsbDataLog();
  UsbDataLog(const UsbDataLog&) = delete;
  UsbDataLog& operator=(const UsbDataLog&) = delete;

  // Closes an open log, opens `path` as a new gzip stream and writes and sync-flushes
  // the header. False (logging stays off, one logged line) when it cannot be opened.
  bool Open(const std::string& path, const UsbDataLogHeader& header);
  // Writes one whole record under the log mutex. False when no log is open, the
  // limit was reached or the write failed (the record is dropped).
  bool Write(uint32_t time, uint32_t kind, const uint8_t* data, size_t length);
  // The same with a length field that is not the byte count: the segment records of
  // type 0x07 frames say how many records follow, not how many bytes.
  bool Write(uint32_t time, uint32_t kind, uint32_t length_field, const uint8_t* data,
             size_t length);
  // Finishes and closes the stream and resets the byte count. Safe when closed.
  void Close();
  bool IsOpen() const;
  uint64_t BytesWritten() const;
  // Tests lower the limit to reach it without writing 100 MB.
  void SetLimitForTest(uint64_t limit);

 private:
  bool WriteLocked(const void* data, size_t length);

  mutable std::mutex mutex_;
  void* file_ = nullptr;  // gzFile
  // Whether file_ is set, written under the mutex with it: a write while no log is
  // open (every frame, most of the time) returns without taking the mutex.
  std::atomic<bool> open_{false};
  uint64_t written_ = 0;
  uint64_t limit_ = kUsbDataLogLimit;
};

// "<data folder>/log/<serial>wq_error_signal.data.gz" (log created when missing); ""
// when the serial is not a safe file-name piece.
std::string MakeErrorSignalPath(const std::string& serial);

// Appends one gzip member to `path`: the 100-byte text field ("the data is after
// reset fpga" or "... before ..."), the 46-byte property block and the frame. Starts
// the file anew when it cannot be appended to, or when it holds more than
// kErrorSignalFileLimit bytes and this is a before-reset record. False on failure.
bool WriteErrorSignalFile(const std::string& path, std::span<const uint8_t, 46> properties,
                          const uint8_t* frame, size_t length, bool after_reset);

// Tests lower the error-signal file's restart size (0 puts kErrorSignalFileLimit back).
void SetErrorSignalFileLimitForTesting(uint64_t limit);

}  // namespace device
