/*
 * Writes two kinds of gzip file through zlib: a long-lived log of timed records, and short
 * error-signal records added to one file per serial. Open writes the header and only then sets
 * open_, Write adds records until the byte limit is reached, and Close ends the stream and zeroes
 * the count. mutex_ guards the stream, the count and the limit, while open_ is only a cheap early
 * check. WriteErrorSignalFile keeps no handle between calls: it opens the file, writes one record
 * and closes it.
 */
#include "device/protocol/UsbDataLog.h"

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/base/SafeFileName.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Paths.h"

namespace device {
namespace {

gzFile File(void* f) { return static_cast<gzFile>(f); }

}  // namespace

// The offsets are fixed: the three words fill bytes 2 to 7, the properties 9 to 54 and the
// features 59 to 74, so 59 + 16 gives the 75 bytes of the header. Resizing either array would
// shift or overrun what follows.
std::array<uint8_t, kUsbDataLogHeaderSize> EncodeUsbDataLogHeader(const UsbDataLogHeader& h) {
  std::array<uint8_t, kUsbDataLogHeaderSize> out{};
  out[0] = 0xFC;
  out[1] = 0xFF;
  PutLe16(&out[2], h.firmware_word);
  PutLe16(&out[4], h.build_word);
  PutLe16(&out[6], h.hardware_word);
  out[8] = h.bulk_only;
  std::memcpy(&out[9], h.properties.data(), h.properties.size());
  PutLe32(&out[55], 16);
  std::memcpy(&out[59], h.features.data(), h.features.size());
  return out;
}

bool UsbDataKindWritten(uint32_t kind, bool frame_logging) {
  switch (kind) {
    case 4:
    case 6:
      return !frame_logging;
    case 7:
      return false;
    case 9:
    case 11:
      return frame_logging;
    default:
      return true;
  }
}

UsbDataLog::~UsbDataLog() { Close(); }

bool UsbDataLog::Open(const std::string& path, const UsbDataLogHeader& header) {
  std::lock_guard lock(mutex_);
  if (file_) {
    gzclose(File(file_));
    file_ = nullptr;
    open_.store(false, std::memory_order_relaxed);
  }
  written_ = 0;
  gzFile f = gzopen(path.c_str(), "wb1");
  if (!f) {
    LogDeviceErrorText("USB data log: cannot open " + path + "; logging stays off\n");
    return false;
  }
  file_ = f;
  const auto bytes = EncodeUsbDataLogHeader(header);
  // WriteLocked writes through file_, so file_ is set before this. The sync flush moves the header
  // out of zlib's buffers into the file at once.
  if (!WriteLocked(bytes.data(), bytes.size()) || gzflush(f, Z_SYNC_FLUSH) != Z_OK) {
    LogDeviceErrorText("USB data log: cannot write the header to " + path + "\n");
    gzclose(f);
    file_ = nullptr;
    written_ = 0;
    return false;
  }
  open_.store(true, std::memory_order_relaxed);
  return true;
}

bool UsbDataLog::WriteLocked(const void* data, size_t length) {
  if (length == 0) return true;
  // The count grows by uncompressed bytes, and only after a complete write, so the limit does not
  // measure the size on disk.
  if (gzwrite(File(file_), data, static_cast<unsigned>(length)) != static_cast<int>(length)) return false;
  written_ += length;
  return true;
}

bool UsbDataLog::Write(uint32_t time, uint32_t kind, const uint8_t* data, size_t length) {
  if (length > 0xFFFFFFFFu) return false;
  return Write(time, kind, static_cast<uint32_t>(length), data, length);
}

bool UsbDataLog::Write(uint32_t time, uint32_t kind, uint32_t length_field, const uint8_t* data,
                       size_t length) {
  if (length > 0xFFFFFFFFu || (length > 0 && !data)) return false;
  if (!open_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  // file_ is tested again because Close may have run since the open_ check. The limit is compared
  // before the record is added: with one byte left, a record of 100 data bytes still goes in whole
  // (112 bytes) and leaves the count 111 past the limit.
  if (!file_ || written_ >= limit_) return false;
  uint8_t head[12];
  PutLe32(&head[0], time);
  PutLe32(&head[4], kind);
  PutLe32(&head[8], length_field);
  return WriteLocked(head, sizeof head) && WriteLocked(data, length);
}

void UsbDataLog::Close() {
  std::lock_guard lock(mutex_);
  if (file_) {
    gzflush(File(file_), Z_FINISH);
    gzclose(File(file_));
    file_ = nullptr;
    open_.store(false, std::memory_order_relaxed);
  }
  written_ = 0;
}

bool UsbDataLog::IsOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

uint64_t UsbDataLog::BytesWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void UsbDataLog::SetLimitForTest(uint64_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

std::string MakeErrorSignalPath(const std::string& serial) {
  const std::string piece = SafeFileNamePiece(serial);
  // WriteErrorSignalFile refuses an empty path, so such a serial gets no record.
  if (piece.empty()) return {};
  const std::string folder = platform::JoinPath(platform::DataDir(), "log");
  platform::MakeDirectories(folder);
  return platform::JoinPath(folder, piece + "wq_error_signal" + ".data.gz");
}

namespace {
std::atomic<uint64_t> error_signal_file_limit{kErrorSignalFileLimit};
}  // namespace

void SetErrorSignalFileLimitForTesting(uint64_t limit) {
  error_signal_file_limit.store(limit == 0 ? kErrorSignalFileLimit : limit);
}

bool WriteErrorSignalFile(const std::string& path, std::span<const uint8_t, 46> properties,
                          const uint8_t* frame, size_t length, bool after_reset) {
  if (path.empty() || length > 0x7FFFFFFF || (length > 0 && !frame)) return false;
  struct stat st {};
  // This is the compressed size on disk. A missing file fails stat and counts as small, so the
  // append below creates it.
  const bool too_big =
      ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > error_signal_file_limit.load();
  // An after-reset record is appended even to an oversized file, which keeps the earlier records
  // beside it. Appended gzip members decompress as one continuous stream.
  gzFile f = (too_big && !after_reset) ? nullptr : gzopen(path.c_str(), "ab1");
  if (!f) f = gzopen(path.c_str(), "wb1");
  if (!f) {
    LogDeviceErrorText("error signal record: cannot open " + path + "\n");
    return false;
  }
  // All 100 bytes are written, zero-padded, so the properties start at offset 100 of the record
  // and the frame at 146.
  char text[kErrorSignalTextSize] = {};
  std::strncpy(text, after_reset ? "the data is after reset fpga" : "the data is before reset fpga",
               sizeof text - 1);
  bool ok = gzwrite(f, text, sizeof text) == static_cast<int>(sizeof text) &&
            gzwrite(f, properties.data(), 46) == 46 &&
            (length == 0 || gzwrite(f, frame, static_cast<unsigned>(length)) == static_cast<int>(length));
  // The flush stands before "&& ok", and gzclose likewise below, so both run even after a failed
  // write and the handle is released.
  ok = gzflush(f, Z_SYNC_FLUSH) == Z_OK && ok;
  return gzclose(f) == Z_OK && ok;
}

}  // namespace device
