/*
 * Opens a ZIP archive from a descriptor, a file or memory, describes its entries and extracts
 * them. OpenZip finds the end record, derives the directory's bounds and makes a Reader, which
 * walks the central records in order, checks each local header against its central record, and
 * decrypts, inflates and checksums the data. Extraction to memory can go on over several calls, so
 * the Reader keeps one entry open between them; describing an entry or extracting to a file closes
 * it. The public functions also store their result code in one process-wide variable.
 */
#include "foundation/ZipArchiveReader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "foundation/Crc32.h"
#include "foundation/ZipCipher.h"
#include "foundation/ZipFormat.h"
#include "platform/ConfinedFolder.h"

// Everything of the reader lives in one named namespace (sources are combined).
namespace zip_archive_reader {

// Shared by all handles and threads, so it holds the code of whichever call finished last.
std::atomic<uint32_t> g_last_reader_result{0};

// Hands the code back so that callers can store and return it in one statement.
uint32_t SetLast(uint32_t code) {
  g_last_reader_result.store(code);
  return code;
}

using zip_format::kLocalSignature;
using zip_format::kCentralSignature;
using zip_format::kEndSignature;
using zip_format::kLocalHeaderSize;
using zip_format::kCentralHeaderSize;
using zip_format::kEndRecordSize;
using zip_format::kFlagEncrypted;
using zip_format::kFlagDataDescriptor;
using zip_format::kExtendedTimestampTag;
using zip_format::kEncryptionHeaderSize;
// The end record (22 bytes) may be followed by a comment of up to 65535 bytes.
constexpr uint64_t kEndSearchRange = 0xFFFF + kEndRecordSize;
constexpr size_t kEndSearchStep = 1024;
// Size of one read of compressed data, and of one piece of output when extracting to a file.
constexpr size_t kIoPiece = 16384;
// A Windows file time counts units of 100 nanoseconds from 1601, so a Unix time needs this offset
// added.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;

// Directory-layer status values.
constexpr int kStatusRead = -1;
// The statuses must stay negative: ReadEntry returns either a byte count or one of these in the
// same integer.
constexpr int kStatusBadArchive = -103;
constexpr int kStatusCrc = -105;
constexpr int kStatusPassword = -106;
constexpr int kStatusFlate = -200;  // inflate failed or the entry ended early

// Put together byte by byte, so neither the alignment of the buffer nor the processor's byte order
// matters.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Where the archive's bytes come from.
class Source {
 public:
  // Keeps only the pointer; the caller's bytes must stay in place until the archive is closed.
  static std::unique_ptr<Source> Memory(const uint8_t* data, size_t size) {
    auto s = std::unique_ptr<Source>(new Source());
    s->memory_ = data;
    s->size_ = size;
    return s;
  }
  // Takes over the file object and measures its length once. Null when there is no file or its
  // length cannot be read.
  static std::unique_ptr<Source> File(std::unique_ptr<platform::ReadableFile> file) {
    uint64_t size = 0;
    if (!file || !file->Length(&size)) return nullptr;
    auto s = std::unique_ptr<Source>(new Source());
    s->file_ = std::move(file);
    s->size_ = size;
    return s;
  }
  uint64_t Size() const { return size_; }
  // All `n` bytes at `offset`, within the size measured at opening.
  bool Read(uint64_t offset, void* out, size_t n) const {
    // Comparing n with the remainder, not offset + n with the size, avoids overflow; the first
    // test keeps the subtraction from wrapping.
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    if (memory_) {
      std::memcpy(out, memory_ + offset, n);
      return true;
    }
    return file_->ReadAt(offset, out, n);
  }

 private:
  Source() = default;
  const uint8_t* memory_ = nullptr;
  std::unique_ptr<platform::ReadableFile> file_;
  uint64_t size_ = 0;
};

// The fixed part of one central directory record. Its sizes and checksum are the ones extraction
// goes by, and its three lengths give the distance to the next record.
struct CentralRecord {
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dos_date_time = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  // Counts from the start of the archive proper; bytes_before must be added to get a position in
  // the source.
  uint32_t local_offset = 0;
};

// The entry open for reading.
struct OpenEntry {
  // The current piece of compressed data, already decrypted when the entry is encrypted. The
  // unread part starts at input_at and is input_left bytes long.
  std::vector<uint8_t> input;
  size_t input_at = 0;
  size_t input_left = 0;
  // zlib's state points back at this structure, so an OpenEntry must not be moved in memory; only
  // the pointer that owns it changes hands.
  z_stream stream{};
  // Set only after inflateInit2 succeeded, so the destructor ends just the streams that were
  // started.
  bool inflating = false;
  uint64_t data_position = 0;
  // Bytes still to be read from the source; for an encrypted entry they include the encryption
  // header.
  uint64_t compressed_left = 0;
  uint64_t uncompressed_left = 0;
  uint64_t uncompressed_size = 0;
  uint32_t crc = 0;
  uint32_t expected_crc = 0;
  uint16_t method = 0;
  bool encrypted = false;
  ZipCipher cipher;
  size_t header_left = 0;
  uint8_t check_byte = 0;
  uint8_t last_header_byte = 0;
  // True once the whole entry has been delivered. The checksum comparison and the callers' loops
  // depend on it.
  bool ended = false;

  ~OpenEntry() {
    if (inflating) inflateEnd(&stream);
  }
};

// One second is 10000000 units, so second 1 gives 116444736010000000.
int64_t FileTimeFromUnix(int64_t seconds) {
  return seconds * 10000000 + static_cast<int64_t>(kFileTimeOf1970);
}

// DOS date and time, taken as local time, as a Windows file time.
uint64_t FileTimeFromDos(uint32_t dos) {
  std::tm t{};
  // Seconds are stored halved. As an example, 0x52647C20 unpacks to 4 March 2021, 15:33:00: the
  // low half 0x7C20 holds the time, the high half 0x5264 the date.
  t.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  // Lets mktime work out whether daylight saving applied on that date.
  t.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1)) return kFileTimeOf1970;
  return static_cast<uint64_t>(FileTimeFromUnix(static_cast<int64_t>(seconds)));
}

int64_t UnixNanosFromFileTime(uint64_t file_time) {
  // Even the largest 32-bit Unix time gives about 4.3e18 nanoseconds, within the int64 limit of
  // about 9.2e18.
  return (static_cast<int64_t>(file_time) - static_cast<int64_t>(kFileTimeOf1970)) * 100;
}

// Cuts a name at `max` bytes, never inside a UTF-8 character.
std::string CutName(std::string name, size_t max) {
  if (name.size() <= max) return name;
  // name[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's first byte: "aaé" is four bytes, and cut at 3 it becomes "aa".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// State and steps for one archive. The central walk (the current fields) and the open entry are
// separate: an OpenEntry copies what it needs from the current record, so reading goes on from its
// own position. GoTo must succeed before Describe or OpenCurrentEntry, as both work on the current
// record.
class Reader {
 public:
  std::unique_ptr<Source> source;
  std::string password;
  bool has_password = false;
  uint64_t entries = 0;
  uint64_t directory_start = 0;  // absolute position of the first central record
  uint64_t directory_end = 0;
  uint64_t bytes_before = 0;
  // The current entry of the central walk.
  uint64_t current_number = 0;
  uint64_t current_position = 0;
  CentralRecord current;
  std::string current_name;
  // Kept whole for the comparison with the local header; current_name stops at the length limit or
  // at the first NUL.
  std::string current_raw_name;  // every byte of the central name, uncut
  // Result of the last ReadCentral. Anything but 0 means the current record cannot be used and
  // makes GoTo start over.
  int current_status = kStatusBadArchive;
  // The entry open for reading, and its index.
  std::unique_ptr<OpenEntry> open;
  int open_index = -1;
  // The last entry described, so asking for the same index again needs no reading.
  ZipEntry cached;
  int cached_index = -1;
  std::vector<uint8_t> unzip_buffer;
  std::string base_folder;

  ~Reader() { std::fill(password.begin(), password.end(), '\0'); }

  int ReadCentral() {
    // Assumed bad until the record is complete, so each early return leaves the failure recorded.
    current_status = kStatusBadArchive;
    uint8_t h[kCentralHeaderSize];
    // The first test guards the unsigned subtraction in the second, which would wrap if the
    // position lay past the end.
    if (current_position > directory_end || directory_end - current_position < kCentralHeaderSize ||
        !source->Read(current_position, h, sizeof h) || Get32(h) != kCentralSignature) {
      return current_status;
    }
    CentralRecord r;
    r.version_made_by = Get16(h + 4);
    r.version_needed = Get16(h + 6);
    r.flags = Get16(h + 8);
    r.method = Get16(h + 10);
    r.dos_date_time = Get32(h + 12);
    r.crc = Get32(h + 16);
    r.compressed_size = Get32(h + 20);
    r.uncompressed_size = Get32(h + 24);
    r.name_length = Get16(h + 28);
    r.extra_length = Get16(h + 30);
    r.comment_length = Get16(h + 32);
    r.disk_start = Get16(h + 34);
    r.internal_attributes = Get16(h + 36);
    r.external_attributes = Get32(h + 38);
    r.local_offset = Get32(h + 42);
    const uint64_t name_at = current_position + kCentralHeaderSize;
    const size_t name_bytes = std::min<size_t>(r.name_length, kZipNameSize - 1);
    // name_at cannot lie past directory_end, because the header was just shown to fit.
    if (directory_end - name_at < r.name_length) return current_status;
    std::string raw(r.name_length, '\0');
    if (!source->Read(name_at, raw.data(), raw.size())) return current_status;
    std::string name = raw.substr(0, name_bytes);
    name.resize(std::strlen(name.c_str()));
    // The current fields change only now, after all reads succeeded; a failed read leaves the
    // previous record's values but a bad status.
    current = r;
    current_raw_name = std::move(raw);
    current_name = CutName(std::move(name), kZipNameSize - 1);
    current_status = 0;
    return 0;
  }

  int GoToFirst() {
    current_number = 0;
    current_position = directory_start;
    return ReadCentral();
  }

  // Steps the central walk to entry `index` (below the count).
  int GoTo(uint64_t index) {
    // Records vary in length, so the walk can only go forwards. A lower index, or an earlier
    // failure, restarts it at the first record; going through entries in rising order is therefore
    // the cheap way.
    if (index < current_number || current_status != 0) {
      if (GoToFirst() != 0) return current_status;
    }
    while (current_number < index) {
      // A record with a 9-byte name and neither extra field nor comment takes 46 + 9 = 55 bytes.
      current_position += kCentralHeaderSize + current.name_length + current.extra_length +
                          current.comment_length;
      ++current_number;
      if (ReadCentral() != 0) return current_status;
    }
    return current_status;
  }

  // Checks the current entry's local header against its central record; gives the
  // position of its data and of its local extra field.
  int CheckLocalHeader(uint64_t* data_at, uint64_t* extra_at, uint16_t* extra_length) const {
    uint8_t h[kLocalHeaderSize];
    const uint64_t at = static_cast<uint64_t>(current.local_offset) + bytes_before;
    if (!source->Read(at, h, sizeof h) || Get32(h) != kLocalSignature) return kStatusBadArchive;
    const uint16_t flags = Get16(h + 6);
    const uint16_t method = Get16(h + 8);
    // Only stored (0) and deflated (8) entries can be read, and both headers must name the same
    // method.
    if (method != current.method || (method != 0 && method != 8)) return kStatusBadArchive;
    // With a data descriptor the checksum and sizes follow the data, so the local header need not
    // hold them and is not compared.
    if ((flags & kFlagDataDescriptor) == 0 &&
        (Get32(h + 14) != current.crc || Get32(h + 18) != current.compressed_size ||
         Get32(h + 22) != current.uncompressed_size)) {
      return kStatusBadArchive;
    }
    if (Get16(h + 26) != current.name_length) return kStatusBadArchive;
    // A local name other than the central one is a different file to every tool that
    // reads local headers: the entry is refused rather than shown under either name.
    std::string local_name(current.name_length, '\0');
    if (!source->Read(at + kLocalHeaderSize, local_name.data(), local_name.size()) ||
        local_name != current_raw_name) {
      return kStatusBadArchive;
    }
    const uint16_t extra = Get16(h + 28);
    const uint64_t data = at + kLocalHeaderSize + current.name_length + extra;
    // The data must lie wholly inside the source; testing the position first keeps the subtraction
    // from wrapping.
    if (data > source->Size() || source->Size() - data < current.compressed_size) {
      return kStatusBadArchive;
    }
    *extra_at = at + kLocalHeaderSize + current.name_length;
    *extra_length = extra;
    *data_at = data;
    return 0;
  }

  void CloseEntry(int* status) {
    // The checksum is compared only for an entry read to its end, and only if the caller asks. The
    // status is written on a mismatch alone, so callers must set it to 0 beforehand.
    if (open && status && open->uncompressed_left == 0 && open->ended && open->crc != open->expected_crc) {
      *status = kStatusCrc;
    }
    open.reset();
    open_index = -1;
  }

  int OpenCurrentEntry(int index) {
    // At most one entry is open. The previous one goes first, so after a failure here none is
    // open.
    CloseEntry(nullptr);
    uint64_t data_at = 0;
    uint64_t extra_at = 0;
    uint16_t extra_length = 0;
    if (const int s = CheckLocalHeader(&data_at, &extra_at, &extra_length); s != 0) return s;
    auto e = std::make_unique<OpenEntry>();
    e->input.resize(kIoPiece);
    e->method = current.method;
    if (e->method == 8) {
      // Negative window bits select raw deflate data, which is how ZIP stores it, without a zlib
      // header or trailer.
      if (inflateInit2(&e->stream, -MAX_WBITS) != Z_OK) return kStatusFlate;
      e->inflating = true;
    }
    e->data_position = data_at;
    e->compressed_left = current.compressed_size;
    e->uncompressed_left = current.uncompressed_size;
    e->uncompressed_size = current.uncompressed_size;
    e->expected_crc = current.crc;
    e->encrypted = (current.flags & kFlagEncrypted) != 0;
    if (e->encrypted) {
      e->header_left = kEncryptionHeaderSize;
      // The last encryption header byte must equal this one. It is normally the top byte of the
      // checksum; with a data descriptor the checksum came too late for the header, so the high
      // byte of the DOS time is used: 0x7C for time 0x7C20.
      e->check_byte = (current.flags & kFlagDataDescriptor) != 0
                          ? static_cast<uint8_t>((current.dos_date_time & 0xFFFF) >> 8)
                          : static_cast<uint8_t>(current.crc >> 24);
      e->cipher.Reset(password);
    }
    open = std::move(e);
    open_index = index;
    return 0;
  }

  // Reads up to `size` bytes of the open entry. The bytes produced (>= 0), or a
  // negative status.
  int64_t ReadEntry(uint8_t* out, size_t size) {
    OpenEntry& e = *open;
    size_t produced = 0;
    // The loop also runs when no output is wanted yet: to consume the encryption header, and to
    // mark an entry of zero bytes as ended.
    while (!e.ended && (produced < size || e.header_left > 0 || e.uncompressed_left == 0)) {
      if (e.input_left == 0 && e.compressed_left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kIoPiece, e.compressed_left));
        if (!source->Read(e.data_position, e.input.data(), n)) return kStatusRead;
        if (e.encrypted) {
          // Each byte passes through the cipher exactly once and in file order, header included,
          // because the cipher's state carries over from byte to byte.
          for (size_t i = 0; i < n; ++i) e.input[i] = e.cipher.Decrypt(e.input[i]);
        }
        e.data_position += n;
        e.compressed_left -= n;
        e.input_at = 0;
        e.input_left = n;
      }
      if (e.header_left > 0) {
        // The data ended inside the encryption header.
        if (e.input_left == 0) return kStatusFlate;
        const size_t take = std::min(e.header_left, e.input_left);
        e.last_header_byte = e.input[e.input_at + take - 1];
        e.input_at += take;
        e.input_left -= take;
        e.header_left -= take;
        // One byte lets about one wrong password in 256 through; that shows later as failed
        // inflating or a wrong checksum.
        if (e.header_left == 0 && e.last_header_byte != e.check_byte) return kStatusPassword;
        continue;
      }
      if (e.uncompressed_left == 0) {
        e.ended = true;
        break;
      }
      // The smallest of the caller's space, the declared bytes left and 1 GiB. The declared size
      // thus bounds the output, and the value fits zlib's 32-bit counters.
      const size_t room = static_cast<size_t>(
          std::min<uint64_t>({size - produced, e.uncompressed_left, uint64_t{1} << 30}));
      if (e.method == 0) {
        const size_t n = std::min(room, e.input_left);
        if (n == 0) return kStatusFlate;  // the stored data ends early
        std::memcpy(out + produced, e.input.data() + e.input_at, n);
        e.crc = Crc32Update(e.crc, out + produced, n);
        e.input_at += n;
        e.input_left -= n;
        produced += n;
        e.uncompressed_left -= n;
      } else {
        e.stream.next_in = e.input.data() + e.input_at;
        e.stream.avail_in = static_cast<uInt>(e.input_left);
        e.stream.next_out = out + produced;
        e.stream.avail_out = static_cast<uInt>(room);
        const int z = inflate(&e.stream, Z_SYNC_FLUSH);
        // zlib counts avail_in and avail_out down, so the differences are the bytes consumed and
        // produced.
        const size_t used = e.input_left - e.stream.avail_in;
        const size_t made = room - e.stream.avail_out;
        e.input_at += used;
        e.input_left -= used;
        e.crc = Crc32Update(e.crc, out + produced, made);
        produced += made;
        e.uncompressed_left -= made;
        if (z == Z_STREAM_END) {
          // A stream that ends before the declared size is an entry that ended early.
          if (e.uncompressed_left != 0) return kStatusFlate;
          e.ended = true;
        } else if (z != Z_OK && z != Z_BUF_ERROR) {
          return kStatusFlate;
        } else if (used == 0 && made == 0) {
          return kStatusFlate;  // no progress: the compressed data ends early
        }
      }
      // The declared size ends the entry, even if zlib has not reported the end of its stream yet.
      if (e.uncompressed_left == 0) e.ended = true;
    }
    return static_cast<int64_t>(produced);
  }

  // The entry record of the current entry (after GoTo). A result code.
  uint32_t Describe(int index, ZipEntry* out) {
    if (current_status != 0) return kZipCorrupt;
    uint64_t data_at = 0;
    uint64_t extra_at = 0;
    uint16_t extra_length = 0;
    if (CheckLocalHeader(&data_at, &extra_at, &extra_length) != 0) return kZipCorrupt;
    std::vector<uint8_t> extra(extra_length);
    if (!source->Read(extra_at, extra.data(), extra.size())) return kZipRead;

    ZipEntry e;
    e.index = index;
    const std::string safe = ZipSafeName(current_name);
    std::memcpy(e.name, safe.data(), std::min(safe.size(), kZipNameSize - 1));

    const unsigned host = current.version_made_by >> 8;
    uint32_t attributes = 0;
    // The high byte of version_made_by tells how to read the external attributes. For these four
    // values the low bits already are DOS attributes. Otherwise the upper half holds a Unix mode:
    // 0100644 gives 0x81A40000, with the write bit set and the folder bit clear, so only the
    // archive attribute results.
    if (host == 0 || host == 7 || host == 11 || host == 14) {
      attributes = current.external_attributes &
                   (kZipAttributeReadOnly | kZipAttributeHidden | kZipAttributeSystem |
                    kZipAttributeDirectory | kZipAttributeArchive);
    } else {
      if (current.external_attributes & 0x40000000u) attributes |= kZipAttributeDirectory;
      if ((current.external_attributes & 0x00800000u) == 0) attributes |= kZipAttributeReadOnly;
      attributes |= kZipAttributeArchive;
    }
    e.attributes = attributes;

    const uint64_t dos = FileTimeFromDos(current.dos_date_time);
    // All three times start from the DOS time; a timestamp block below replaces just those it
    // carries.
    e.access_time = e.creation_time = e.modification_time = dos;
    for (size_t at = 0; at + 4 <= extra.size();) {
      const uint16_t tag = Get16(&extra[at]);
      // A block that claims more bytes than are left is cut to what is there.
      const size_t length = std::min<size_t>(Get16(&extra[at + 2]), extra.size() - at - 4);
      if (tag == kExtendedTimestampTag && length >= 1) {
        const uint8_t* block = &extra[at + 4];
        const uint8_t flags = block[0];
        size_t p = 1;
        // The order matches the flag bits 0, 1 and 2. Times are stored without gaps, so p moves on
        // only for a bit that is set: with flags 5, modification is read at 1 and creation at 5.
        uint64_t* targets[3] = {&e.modification_time, &e.access_time, &e.creation_time};
        for (int bit = 0; bit < 3; ++bit) {
          if ((flags & (1u << bit)) == 0) continue;
          if (p + 4 > length) break;
          *targets[bit] = static_cast<uint64_t>(FileTimeFromUnix(Get32(block + p)));
          p += 4;
        }
      }
      // Steps by the claimed length; a claim past the end simply ends the loop.
      at += 4 + static_cast<size_t>(Get16(&extra[at + 2]));
    }
    e.compressed_size = static_cast<int32_t>(current.compressed_size);
    e.uncompressed_size = static_cast<int32_t>(current.uncompressed_size);
    *out = e;
    cached = e;
    cached_index = index;
    return kZipOk;
  }
};

}  // namespace zip_archive_reader

class ZipArchiveReader : public zip_archive_reader::Reader {};

// Deletes where the class is complete, so a handle can own a reader without knowing its
// definition.
void ZipArchiveReaderDeleter::operator()(ZipArchiveReader* reader) const { delete reader; }

std::vector<std::string> ZipNameComponents(std::string_view name) {
  using namespace zip_archive_reader;
  std::string s(name.substr(0, std::min(name.find('\0'), name.size())));
  // Repeats until a pass changes nothing, since removing one prefix may uncover another.
  // "C:\a\..\b" loses the drive, then the separator, then "a\..\", and leaves "b".
  for (bool changed = true; changed;) {
    changed = false;
    if (s.size() >= 2 && s[1] == ':') {
      s.erase(0, 2);
      changed = true;
    }
    if (!s.empty() && IsSeparator(s[0])) {
      s.erase(0, 1);
      changed = true;
    }
    // Everything up to the last separator-".."-separator goes.
    for (size_t i = s.size() >= 4 ? s.size() - 4 + 1 : 0; i-- > 0;) {
      if (IsSeparator(s[i]) && s[i + 1] == '.' && s[i + 2] == '.' && IsSeparator(s[i + 3])) {
        s.erase(0, i + 4);
        changed = true;
        break;
      }
    }
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || IsSeparator(s[i])) {
      std::string c = s.substr(start, i - start);
      // A ".." at either end has no separator on both sides and is dropped here, as are "." and
      // empty parts, so "a/.." gives just "a".
      if (!c.empty() && c != "." && c != "..") parts.push_back(std::move(c));
      start = i + 1;
    }
  }
  return parts;
}

// Joins the cleaned parts with '/', whichever separator the name used: "..\x/./y" becomes "x/y".
std::string ZipSafeName(std::string_view name) {
  std::string joined;
  for (const std::string& c : ZipNameComponents(name)) {
    if (!joined.empty()) joined += '/';
    joined += c;
  }
  return joined;
}

uint32_t ZipReaderLastResult() { return zip_archive_reader::g_last_reader_result.load(); }
// return g_last_reader_result.load(); }

namespace zip_archive_reader {

// The reader of a handle, or the failure code.
uint32_t ReaderOf(ZipArchiveHandle* handle, ZipArchiveReader** reader) {
  if (handle == nullptr) return kZipArgs;
  // A handle of another kind is told apart from a missing one, so the caller learns that the mode
  // is wrong.
  if (handle->kind != kZipReaderHandleKind) return kZipWrongMode;
  if (!handle->reader) return kZipArgs;
  *reader = handle->reader.get();
  return kZipOk;
}

// Finds the end record: windows of 1028 bytes from the end backwards (each 1024
// before the previous) over the last 65557 bytes (the record and the longest
// comment); the match nearest the end wins.
bool FindEndRecord(const Source& source, uint64_t* position) {
  const uint64_t size = source.Size();
  if (size <= 4) return false;
  const uint64_t max_back = std::min<uint64_t>(size, kEndSearchRange);
  // The four extra bytes make neighbouring windows overlap, so a signature across a border is
  // still found. In a 5000-byte file the first window starts at 3972 and the second covers 2948 to
  // 3975.
  std::vector<uint8_t> window(kEndSearchStep + 4);
  uint64_t back = 4;
  while (back < max_back) {
    back = std::min(back + kEndSearchStep, max_back);
    const uint64_t at = size - back;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kEndSearchStep + 4, size - at));
    if (!source.Read(at, window.data(), n)) return false;
    // Starts at n - 4, the last place where four bytes fit, and runs backwards so that the last
    // match in the window is met first.
    for (size_t i = n - 3; i-- > 0;) {
      if (window[i] == 0x50 && window[i + 1] == 0x4B && window[i + 2] == 0x05 && window[i + 3] == 0x06) {
        *position = at + i;
        return true;
      }
    }
  }
  return false;
}

std::string CurrentFolder() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec || cwd.empty()) cwd = ".";
  // Later code can rely on the trailing '/'.
  if (cwd.back() != '/') cwd += '/';
  return cwd;
}

}  // namespace zip_archive_reader

std::unique_ptr<ZipArchiveHandle> OpenZip(const void* source, size_t length, uint32_t kind,
                                          const char* password) {
  using namespace zip_archive_reader;
  if (source == nullptr) {
    SetLast(kZipArgs);
    return nullptr;
  }
  std::unique_ptr<Source> src;
  switch (kind) {
    case kZipDescriptor: {
      auto file = platform::ReadableFile::Borrow(*static_cast<const int*>(source));
      uint64_t position = 0;
      // The position itself is not used; a descriptor that cannot tell its position is refused
      // with a seek error.
      if (!file || !file->Position(&position)) {
        SetLast(kZipSeek);
        return nullptr;
      }
      src = Source::File(std::move(file));
      break;
    }
    case kZipFileName:
      src = Source::File(platform::ReadableFile::Open(static_cast<const char*>(source)));
      break;
    case kZipMemory:
      // length counts for this kind only.
      src = Source::Memory(static_cast<const uint8_t*>(source), length);
      break;
    default:
      SetLast(kZipArgs);
      return nullptr;
  }
  if (!src) {
    SetLast(kZipNoFile);
    return nullptr;
  }
  uint64_t end_at = 0;
  uint8_t r[kEndRecordSize];
  if (!FindEndRecord(*src, &end_at) || !src->Read(end_at, r, sizeof r) || Get32(r) != kEndSignature) {
    SetLast(kZipNoFile);
    return nullptr;
  }
  const uint16_t disk = Get16(r + 4);
  const uint16_t directory_disk = Get16(r + 6);
  const uint16_t entries_here = Get16(r + 8);
  const uint16_t entries = Get16(r + 10);
  const uint32_t directory_size = Get32(r + 12);
  const uint32_t directory_offset = Get32(r + 16);
  const uint64_t directory_span = static_cast<uint64_t>(directory_offset) + directory_size;
  // Archives split over several disks are refused. The directory must also fit before the end
  // record, or the subtraction below would wrap.
  if (disk != 0 || directory_disk != 0 || entries_here != entries || end_at < directory_span) {
    SetLast(kZipNoFile);
    return nullptr;
  }
  auto reader = std::unique_ptr<ZipArchiveReader, ZipArchiveReaderDeleter>(new ZipArchiveReader());
  // Bytes in front of the archive, such as a program it was appended to. With the end record at
  // 5400, directory offset 5000 and size 300, bytes_before is 100 and the directory starts at
  // 5100.
  reader->bytes_before = end_at - directory_span;
  reader->directory_start = reader->bytes_before + directory_offset;
  reader->directory_end = reader->directory_start + directory_size;
  reader->entries = entries;
  reader->source = std::move(src);
  if (password != nullptr) {
    reader->password = password;
    reader->has_password = true;
  }
  // Taken at opening, so relative targets normally do not follow a later change of the working
  // folder.
  reader->base_folder = CurrentFolder();
  // The result is not checked: a damaged directory still opens, and the failure is reported when
  // an entry is asked for.
  if (entries > 0) reader->GoToFirst();
  auto handle = std::make_unique<ZipArchiveHandle>();
  handle->kind = kZipReaderHandleKind;
  handle->reader = std::move(reader);
  SetLast(kZipOk);
  return handle;
}

uint32_t GetZipItem(ZipArchiveHandle* handle, int index, ZipEntry* entry) {
  using namespace zip_archive_reader;
  ZipArchiveReader* reader = nullptr;
  if (const uint32_t r = ReaderOf(handle, &reader); r != kZipOk) return SetLast(r);
  // Index -1 is allowed and asks for the number of entries.
  if (entry == nullptr || index < -1 || static_cast<int64_t>(index) >= static_cast<int64_t>(reader->entries)) {
    return SetLast(kZipArgs);
  }
  // Ends a memory extraction in progress; its next call starts again from the entry's first byte.
  reader->CloseEntry(nullptr);
  if (index == -1) {
    *entry = ZipEntry{};
    entry->index = static_cast<int32_t>(reader->entries);
    return SetLast(kZipOk);
  }
  if (index == reader->cached_index) {
    *entry = reader->cached;
    return SetLast(kZipOk);
  }
  if (reader->GoTo(static_cast<uint64_t>(index)) != 0) return SetLast(kZipCorrupt);
  return SetLast(reader->Describe(index, entry));
}

namespace zip_archive_reader {

uint32_t StatusToResult(int status) {
  switch (status) {
    case kStatusPassword:
      return kZipPassword;
    case kStatusBadArchive:
    case kStatusCrc:
      return kZipCorrupt;
    // Read errors are reported together with failed inflating.
    default:
      return kZipFlate;
  }
}

uint32_t UnzipToMemory(ZipArchiveReader& reader, int index, uint8_t* out, size_t length,
                       size_t* produced) {
  // A repeated call for the same index goes on where the last one stopped; any other index closes
  // the open entry and starts afresh.
  if (!reader.open || reader.open_index != index) {
    reader.CloseEntry(nullptr);
    if (index < 0 || static_cast<uint64_t>(index) >= reader.entries) return kZipArgs;
    if (reader.GoTo(static_cast<uint64_t>(index)) != 0) return kZipCorrupt;
    if (const int s = reader.OpenCurrentEntry(index); s != 0) return StatusToResult(s);
  }
  const int64_t n = length == 0 || out == nullptr ? 0 : reader.ReadEntry(out, length);
  if (n > 0 && produced) *produced = static_cast<size_t>(n);
  if (n <= 0) {
    reader.CloseEntry(nullptr);
    return n < 0 ? StatusToResult(static_cast<int>(n)) : kZipFlate;
  }
  // kZipMore means the buffer was filled before the end; the entry stays open for the next call.
  if (!reader.open->ended) return kZipMore;
  int status = 0;
  reader.CloseEntry(&status);
  return status == 0 ? kZipOk : StatusToResult(status);
}

uint32_t UnzipToFile(ZipArchiveReader& reader, int index, void* target, uint32_t kind,
                     size_t* produced, uint64_t limit) {
  reader.CloseEntry(nullptr);
  if (index < 0 || static_cast<uint64_t>(index) >= reader.entries) return kZipArgs;
  ZipEntry entry;
  if (reader.GoTo(static_cast<uint64_t>(index)) != 0) return kZipCorrupt;
  if (const uint32_t r = reader.Describe(index, &entry); r != kZipOk) return r;
  const bool directory = (entry.attributes & kZipAttributeDirectory) != 0;
  // Refused on the declared size before any file is made; the loop below counts the real bytes as
  // well.
  if (!directory && reader.current.uncompressed_size > limit) return kZipWrite;

  std::unique_ptr<platform::ConfinedFolder> folder;
  std::unique_ptr<platform::ConfinedFile> file;
  int descriptor = -1;
  if (kind == kZipFileName) {
    // Drive prefixes, leading separators and ".." parts are removed, so the target is named
    // relative to base_folder.
    const std::vector<std::string> parts = ZipNameComponents(static_cast<const char*>(target));
    folder = platform::ConfinedFolder::Open(reader.base_folder);
    if (!folder) return kZipNoFile;
    if (directory) return folder->MakeFolders(parts) ? kZipOk : kZipNoFile;
    file = folder->CreateFile(parts, (entry.attributes & kZipAttributeReadOnly) != 0);
    if (!file) return kZipNoFile;
  } else {
    // A folder entry has no data to send to a descriptor.
    if (directory) return kZipOk;
    descriptor = *static_cast<const int*>(target);
  }
  // Every failure from here on closes the entry and removes the partly written file. Bytes already
  // sent to a descriptor stay there.
  auto fail = [&](uint32_t code) {
    reader.CloseEntry(nullptr);
    if (file) file->Remove();
    return code;
  };
  if (reader.GoTo(static_cast<uint64_t>(index)) != 0) return fail(kZipCorrupt);
  if (const int s = reader.OpenCurrentEntry(index); s != 0) return fail(StatusToResult(s));
  reader.unzip_buffer.resize(kIoPiece);
  size_t total = 0;
  while (!reader.open->ended) {
    const int64_t n = reader.ReadEntry(reader.unzip_buffer.data(), reader.unzip_buffer.size());
    if (n < 0) return fail(StatusToResult(static_cast<int>(n)));
    // Zero bytes are fine only for an entry that has just ended, such as an empty file.
    if (n == 0 && !reader.open->ended) return fail(kZipFlate);
    const size_t bytes = static_cast<size_t>(n);
    // Whatever the headers claim, no byte past the limit is written.
    if (bytes > limit - total) return fail(kZipWrite);
    const bool written = file ? file->Write(reader.unzip_buffer.data(), bytes)
                              : platform::WriteToDescriptor(descriptor, reader.unzip_buffer.data(), bytes);
    if (!written) return fail(kZipWrite);
    total += bytes;
    if (produced) *produced = total;
  }
  int status = 0;
  reader.CloseEntry(&status);
  // The checksum is known only after the last byte was written, so a mismatch has to take the
  // finished file away again.
  if (status != 0) return fail(StatusToResult(status));
  if (produced) *produced = total;
  if (file) {
    // Set after the last write, which would itself renew the modification time.
    file->SetTimes(UnixNanosFromFileTime(entry.access_time), UnixNanosFromFileTime(entry.modification_time));
    if (!file->Close()) return fail(kZipWrite);
  }
  return kZipOk;
}

}  // namespace zip_archive_reader

uint32_t UnzipItem(ZipArchiveHandle* handle, int index, void* target, size_t length, uint32_t kind,
                   size_t* produced, uint64_t limit) {
  // Cleared before any check, so a refused call reports 0 bytes.
  if (produced) *produced = 0;
  using namespace zip_archive_reader;
  ZipArchiveReader* reader = nullptr;
  if (const uint32_t r = ReaderOf(handle, &reader); r != kZipOk) return SetLast(r);
  if (kind != kZipDescriptor && kind != kZipFileName && kind != kZipMemory) return SetLast(kZipArgs);
  if (target == nullptr) return SetLast(kZipArgs);
  if (kind == kZipMemory) {
    return SetLast(UnzipToMemory(*reader, index, static_cast<uint8_t*>(target), length, produced));
  }
  return SetLast(UnzipToFile(*reader, index, target, kind, produced, limit));
}

uint32_t SetZipBaseFolder(ZipArchiveHandle* handle, const std::string& folder) {
  using namespace zip_archive_reader;
  ZipArchiveReader* reader = nullptr;
  if (const uint32_t r = ReaderOf(handle, &reader); r != kZipOk) return SetLast(r);
  if (folder.empty()) return SetLast(kZipArgs);
  // Only stored here; the folder is opened at the next extraction to a file name, which is when a
  // missing one is noticed.
  reader->base_folder = folder;
  if (!IsSeparator(folder.back())) reader->base_folder += '/';
  return SetLast(kZipOk);
}

uint32_t CloseZip(std::unique_ptr<ZipArchiveHandle> handle) {
  using namespace zip_archive_reader;
  if (!handle) return SetLast(kZipArgs);
  // The handle was passed by value, so it is destroyed on this path too, although the call reports
  // a failure.
  if (handle->kind != kZipReaderHandleKind) return SetLast(kZipWrongMode);
  handle.reset();
  return SetLast(kZipOk);
}
