// Writer of ZIP archives from data held in memory.
//
// Entries are deflated (foundation/DeflateCompressor.h, level 8) unless their
// extension shows they are already packed, and encrypted with the traditional PKWARE
// encryption when the archive has a password: encrypted entries carry flags 9 and a
// data descriptor; unencrypted ones get their local header rewritten with the real
// CRC and sizes. Every entry has an extended-timestamp extra field (true UTC).
//
// No ZIP64: an archive holds at most 65535 entries and stays below 4 GiB; going past
// either fails cleanly (0x10000 for the entry, 0x400 for the archive size).
// Entry names are UTF-8, cut to 259 characters (never inside one); a name with a byte
// above 0x7F carries general-purpose flag bit 11, ASCII names do not.
// Nothing here is logged; failures are result codes, also kept as the process-wide
// last result (ZipArchiveLastResult).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZipCipher.h"

inline constexpr uint32_t kZipOk = 0;
inline constexpr uint32_t kZipCannotCreate = 0x200;
inline constexpr uint32_t kZipWriteFailed = 0x400;
inline constexpr uint32_t kZipBadArguments = 0x10000;
inline constexpr uint32_t kZipMemoryOverflow = 0x30000;
inline constexpr uint32_t kZipErrorStands = 0x40000;
inline constexpr uint32_t kZipClosed = 0x50000;
inline constexpr uint32_t kZipSourceSize = 0x60000;
inline constexpr uint32_t kZipWrongHandle = 0x80000;
inline constexpr uint32_t kZipNoOutput = 0x1000000;
inline constexpr uint32_t kZipCannotSeek = 0x2000000;
inline constexpr uint32_t kZipEntryChanged = 0x4000000;
inline constexpr uint32_t kZipCompressorFailed = 0x5000000;
// Codes only the reader gives (foundation/ZipArchiveReader.h), in the same space.
inline constexpr uint32_t kZipMore = 0x600;
inline constexpr uint32_t kZipCorrupt = 0x700;
inline constexpr uint32_t kZipRead = 0x800;
inline constexpr uint32_t kZipPassword = 0x1000;

inline constexpr uint32_t kZipReaderHandleKind = 1;
inline constexpr uint32_t kZipWriterHandleKind = 2;

class DeflateCompressor;
class ZipArchiveWriter;
class ZipArchiveReader;

// Frees a reader (defined with the reader, so that this header needs no reader type).
struct ZipArchiveReaderDeleter {
  void operator()(ZipArchiveReader* reader) const;
};

// What Create (and the reader's OpenZip) hand out: the kind (2 for a writer, 1 for a
// reader) and the one object of that kind.
struct ZipArchiveHandle {
  uint32_t kind = kZipWriterHandleKind;
  std::unique_ptr<ZipArchiveWriter> writer;
  std::unique_ptr<ZipArchiveReader, ZipArchiveReaderDeleter> reader;
};

class ZipArchiveWriter {
 public:
  // Creates `path` anew. The first form encrypts with ArchivePassword(); the second
  // with `password`, or not at all when it is empty. Null when the file cannot be
  // created (last result 0x200); otherwise the last result is 0.
  static std::unique_ptr<ZipArchiveHandle> Create(const std::string& path);
  static std::unique_ptr<ZipArchiveHandle> Create(const std::string& path, const std::string& password);
  // The same for a file of the program's own folders: only a regular file, never
  // through a link, never waiting on a FIFO (platform::OpenRegularFile).
  static std::unique_ptr<ZipArchiveHandle> CreateRegular(const std::string& path);
  static std::unique_ptr<ZipArchiveHandle> CreateRegular(const std::string& path, const std::string& password);

  // Adds one entry of `size` bytes at `data`. Returns 0 or a failure code: 0x10000
  // for an empty name, no data, size 0, size of 4 GiB or more, or a 65536th entry
  // (nothing is written then); 0x40000 when an earlier failure stands; 0x50000
  // after Close; 0x400 when writing fails; 0x5000000 when the compressor fails.
  uint32_t AddFile(const std::string& name, const void* data, size_t size);

  // A streamed entry: its data is handed over in pieces and deflated as it comes
  // (zlib, level 6), so that nothing of it is held in memory; the archive's other
  // rules hold (encryption, data descriptor, local header rewritten when unencrypted,
  // below 4 GiB). BeginEntry writes the local header (0x10000 for an empty name or a
  // 65536th entry, 0x40000 after an earlier failure, 0x50000 after Close, 0x400 when
  // writing fails); AppendEntry adds bytes (0x400 when writing fails or the entry
  // would reach 4 GiB); EndEntry finishes it and adds it to the directory. A failure
  // stands (like AddFile's) and the entry is left out; a streamed entry must be ended
  // before AddFile or another BeginEntry (0x10000 otherwise); Close leaves an unended
  // one out and reports 0x10000. Streamed entries are always deflated.
  uint32_t BeginEntry(const std::string& name);
  uint32_t AppendEntry(const void* data, size_t size);
  uint32_t EndEntry();

  // Writes the central directory and the end record and flushes the file. Returns 0,
  // 0x400 when writing fails, the first failure of an earlier AddFile when one stands
  // (the directory of the entries written before it is still written), or 0x50000
  // when already closed (nothing is written).
  uint32_t Close();

  // Frees the writer (closing its file, with no directory if Close was not called).
  static void Destroy(std::unique_ptr<ZipArchiveWriter> writer);

  ~ZipArchiveWriter();
  ZipArchiveWriter(const ZipArchiveWriter&) = delete;
  ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

 private:
  struct Entry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    uint32_t unix_time = 0;
    std::string name;
  };

  struct Stream;

  ZipArchiveWriter() = default;
  // The entry's local header, then the encryption header when there is a password.
  uint32_t StartEntryData(Entry& e);
  // The data descriptor, or the rewritten local header; then the directory entry.
  uint32_t FinishEntryData(Entry& e, uint16_t local_flags, uint16_t local_method, uint64_t data_start);
  bool DrainStream(int flush);
  // A writer on `file` (owned from here; null: the create failed).
  static std::unique_ptr<ZipArchiveHandle> CreateOn(std::FILE* file, const std::string& password);
  bool Write(const void* data, size_t size);
  bool WriteEncrypted(const uint8_t* data, size_t size);
  bool WriteLocalHeader(const Entry& entry);
  uint32_t Fail(uint32_t code);

  std::FILE* file_ = nullptr;
  std::string password_;
  uint64_t position_ = 0;
  uint32_t error_ = 0;
  bool closed_ = false;
  ZipCipher cipher_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> scratch_;
  std::unique_ptr<DeflateCompressor> compressor_;
  std::unique_ptr<Stream> stream_;

  friend uint32_t CloseZipArchive(std::unique_ptr<ZipArchiveHandle> handle);
};

// Closes an archive as its users do: checks the handle's kind (0x80000 when it is
// not a writer's), closes it unless already closed, closes the file and frees it.
uint32_t CloseZipArchive(std::unique_ptr<ZipArchiveHandle> handle);

// The result of the last Create, AddFile, Close or CloseZipArchive in the process.
uint32_t ZipArchiveLastResult();

// The DOS time and date of a local calendar time: time = hour * 2048 + minute * 32 +
// second / 2; date = ((year - 1980) mod 128) * 512 + month * 32 + day.
uint16_t ZipDosTime(const std::tm& local);
uint16_t ZipDosDate(const std::tm& local);

// True when an entry of this name is stored rather than deflated (".Z", ".zip",
// ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz", without regard to case).
bool ZipStoresName(const std::string& name);
