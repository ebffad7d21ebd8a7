/*
 * Writes a ZIP archive front to back into a stdio file, with optional traditional encryption, and
 * reports results both as return codes and through a process-wide last result. An entry comes in
 * whole through AddFile or in pieces through BeginEntry, AppendEntry and EndEntry; both routes
 * share StartEntryData, WriteEncrypted and FinishEntryData. position_ tracks the archive offset
 * and feeds header offsets, data sizes and the size limit, so output has to pass through Write.
 * Finished entries collect in entries_, from which Close writes the central directory and end
 * record. The first failure that goes through Fail sticks and blocks further entries, while Close
 * still writes the directory for those already finished.
 */
#include "foundation/ZipArchiveWriter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <random>

#include <zlib.h>

#include "foundation/ArchivePassword.h"
#include "foundation/Crc32.h"
#include "foundation/ZipCipher.h"
#include "foundation/ZipFormat.h"
#include "foundation/DeflateCompressor.h"
#include "platform/FileAccess.h"

namespace {

// Shared by all writers in the process, so a call on one archive replaces the result left by
// another. Atomic access keeps single reads and writes whole, nothing more.
std::atomic<uint32_t> g_last_result{0};

uint32_t SetLast(uint32_t code) {
  g_last_result.store(code);
  return code;
}

using zip_format::kLocalSignature;
using zip_format::kDescriptorSignature;
using zip_format::kCentralSignature;
using zip_format::kEndSignature;
using zip_format::kMethodStored;
using zip_format::kMethodDeflated;
using zip_format::kFlagEncrypted;
using zip_format::kFlagMaximumCompression;
using zip_format::kFlagFastCompression;
using zip_format::kFlagDataDescriptor;
using zip_format::kFlagUtf8Name;
using zip_format::kExtendedTimestampTag;
using zip_format::kEncryptionHeaderSize;
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
// Tag and length (4 bytes), one flag byte and three 4-byte times: 4 + 1 + 12 = 17. Must match what
// WriteLocalHeader emits, since EntryDataStart relies on it.
constexpr uint16_t kLocalExtraLength = 17;
constexpr uint64_t kLocalHeaderFixedSize = 30;
// Tag and length (4), one flag byte and a single 4-byte time: 9, as Close writes it.
constexpr uint16_t kCentralExtraLength = 9;
constexpr uint32_t kExternalAttributes = 0x80000000u;
// Counted in characters, not bytes: CutName lets a name of 259 four-byte characters take 1036
// bytes.
constexpr size_t kMaxNameLength = 259;
// The end record holds the entry count in 16 bits.
constexpr size_t kMaxEntries = 65535;
constexpr size_t kIoPiece = 16384;
// Offsets and sizes are stored in 32 bits; Write refuses to go past this, which keeps the later
// narrowing casts lossless.
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
constexpr int kCompressionLevel = 8;
// Streamed entries are deflated on the caller's thread as the data comes (a frame
// recording's frame thread): zlib's default level, which takes about a third of
// level 8's time on recorded-log text for a few percent more output.
constexpr int kStreamLevel = 6;


// Little-endian record builder.
class Bytes {
 public:
  // Keeps the low byte only, so U16 can pass its value unmasked.
  void U8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }

 private:
  std::vector<uint8_t> b_;
};

// The fields a local header and its central directory record share, from "version
// needed" to the name length (a template so that it needs no access to the entry type).
template <typename Entry>
void PutSharedFields(Bytes& h, const Entry& e) {
  // Both headers take their values from the entry as it stands at the time, so the first local
  // header carries a zero CRC and the central record the final one.
  h.U16(kVersionNeeded);
  h.U16(e.flags);
  h.U16(e.method);
  h.U16(e.dos_time);
  h.U16(e.dos_date);
  h.U32(e.crc);
  h.U32(e.compressed_size);
  h.U32(e.uncompressed_size);
  h.U16(static_cast<uint32_t>(e.name.size()));
}

// The first `max_chars` characters of a UTF-8 name: the cut falls before the lead byte
// of the first character left out, never inside a character. Up to three continuation
// bytes belong to the character before them; a longer run (not UTF-8) counts each
// further byte as a character, so a name never exceeds 4 * max_chars bytes.
std::string CutName(const std::string& name, size_t max_chars) {
  size_t chars = 0;
  int run = 0;  // continuation bytes since the last character start
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool continuation = (c & 0xC0) == 0x80 && i > 0 && run < 3;
    run = continuation ? run + 1 : 0;
    // With max_chars 2, the bytes 61 C3 A9 62 ("aéb") reach a third character at index 3, and the
    // first three bytes are returned.
    if (!continuation && ++chars > max_chars) return name.substr(0, i);
  }
  return name;
}

// An entry's stored name: cut to the longest name kept, '/' between its parts. Empty
// when nothing is left.
std::string EntryName(const std::string& name) {
  std::string out = CutName(name, kMaxNameLength);
  // Replaces one byte by one byte, so the cut above still holds, and a backslash byte never occurs
  // inside a multi-byte UTF-8 character.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Where an entry's data begins: behind its local header, name and extra field.
uint64_t EntryDataStart(uint64_t header_at, const std::string& name) {
  // A header at 0 with the name "a.txt" puts the data at 30 + 5 + 17 = 52.
  return header_at + kLocalHeaderFixedSize + name.size() + kLocalExtraLength;
}

bool HasNonAscii(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

}  // namespace

uint16_t ZipDosTime(const std::tm& t) {
  // Hours start at bit 11, minutes at bit 5, and seconds are stored halved, so odd seconds are
  // lost: 13:45:31 gives 26624 + 1440 + 15 = 28079.
  return static_cast<uint16_t>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
}

uint16_t ZipDosDate(const std::tm& t) {
  // The second modulo keeps years before 1980 from going negative: 1979 gives -1, then 127. 2024
  // gives 44, so 5 March 2024 packs to 44 * 512 + 3 * 32 + 5 = 22629.
  const int years = ((t.tm_year + 1900 - 1980) % 128 + 128) % 128;
  return static_cast<uint16_t>(years * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

bool ZipStoresName(const std::string& name) {
  // The last dot decides: "a.tar.gz" is judged by ".gz". Folder parts are not split off, so
  // "x.zip/readme" yields ".zip/readme" and matches nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kStored[] = {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  return std::any_of(std::begin(kStored), std::end(kStored), [&](const char* s) { return ext == s; });
}

uint32_t ZipArchiveLastResult() { return g_last_result.load(); }

std::unique_ptr<ZipArchiveHandle> ZipArchiveWriter::Create(const std::string& path) {
  return Create(path, ArchivePassword());
}

// Mode "wb" empties an existing file. A failed open passes on a null pointer, which CreateOn turns
// into kZipCannotCreate.
std::unique_ptr<ZipArchiveHandle> ZipArchiveWriter::Create(const std::string& path, const std::string& password) {
  return CreateOn(std::fopen(path.c_str(), "wb"), password);
}

std::unique_ptr<ZipArchiveHandle> ZipArchiveWriter::CreateRegular(const std::string& path) {
  return CreateRegular(path, ArchivePassword());
}

std::unique_ptr<ZipArchiveHandle> ZipArchiveWriter::CreateRegular(const std::string& path,
                                                                  const std::string& password) {
  return CreateOn(platform::OpenRegularFile(path, "wb"), password);
}

// Takes ownership of `file`: CloseZipArchive closes it, or else the destructor does.
std::unique_ptr<ZipArchiveHandle> ZipArchiveWriter::CreateOn(std::FILE* file, const std::string& password) {
  if (!file) {
    SetLast(kZipCannotCreate);
    return nullptr;
  }
  auto handle = std::make_unique<ZipArchiveHandle>();
  handle->writer.reset(new ZipArchiveWriter());
  handle->writer->file_ = file;
  handle->writer->password_ = password;
  SetLast(kZipOk);
  return handle;
}

// The file is still open here only when the writer is dropped without CloseZipArchive. No
// directory is written at this point, so an archive that never went through Close ends without
// one.
ZipArchiveWriter::~ZipArchiveWriter() {
  if (file_) std::fclose(file_);
  std::fill(password_.begin(), password_.end(), '\0');
}

void ZipArchiveWriter::Destroy(std::unique_ptr<ZipArchiveWriter> writer) { writer.reset(); }

// The first code stays in error_ for good, while the last result takes the current one. Refused
// arguments use SetLast instead, so a bad call does not spoil the archive.
uint32_t ZipArchiveWriter::Fail(uint32_t code) {
  if (error_ == 0) error_ = code;
  return SetLast(code);
}

bool ZipArchiveWriter::Write(const void* data, size_t size) {
  if (size == 0) return true;
  // position_ moves only after a complete write. A failed write may leave part of the data in the
  // file, so callers treat false as a lasting failure.
  if (!file_ || position_ + size > kMaxArchiveSize || std::fwrite(data, 1, size, file_) != size) {
    return false;
  }
  position_ += size;
  return true;
}

// The cipher's state runs on from call to call, so an entry's bytes must pass through here once
// and in order. Encrypting into scratch_ leaves the caller's data untouched.
bool ZipArchiveWriter::WriteEncrypted(const uint8_t* data, size_t size) {
  if (password_.empty()) return Write(data, size);
  scratch_.resize(std::min(size, kIoPiece));
  while (size > 0) {
    const size_t n = std::min(size, scratch_.size());
    for (size_t i = 0; i < n; ++i) scratch_[i] = cipher_.Encrypt(data[i]);
    if (!Write(scratch_.data(), n)) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Called a second time to overwrite the header of an unencrypted entry. Its length depends on the
// name alone, so the rewrite covers exactly the same bytes; keep it that way, or it would run into
// the data.
bool ZipArchiveWriter::WriteLocalHeader(const Entry& e) {
  Bytes h;
  h.U32(kLocalSignature);
  PutSharedFields(h, e);
  h.U16(kLocalExtraLength);
  h.Text(e.name);
  h.U16(kExtendedTimestampTag);
  // Payload length: one flag byte and three 4-byte times.
  h.U16(13);
  h.U8(7);  // modification, access and creation time follow
  h.U32(e.unix_time);
  h.U32(e.unix_time);
  h.U32(e.unix_time);
  return Write(h.data(), h.size());
}

// Fills in times, flags and offset, then writes a provisional local header, since CRC and deflated
// size are not known yet. FinishEntryData settles them.
uint32_t ZipArchiveWriter::StartEntryData(Entry& e) {
  const bool encrypted = !password_.empty();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  e.dos_time = ZipDosTime(local);
  e.dos_date = ZipDosDate(local);
  e.unix_time = static_cast<uint32_t>(now);
  // Unencrypted entries start with the descriptor flag too; FinishEntryData clears it once the
  // real header can be written.
  e.flags = encrypted ? (kFlagEncrypted | kFlagDataDescriptor) : kFlagDataDescriptor;
  // Names are UTF-8; say so where it matters, so that readers show them as written.
  if (HasNonAscii(e.name)) e.flags |= kFlagUtf8Name;
  e.local_header_offset = static_cast<uint32_t>(position_);
  if (!WriteLocalHeader(e)) return Fail(kZipWriteFailed);
  if (encrypted) {
    // Starting the keys afresh lets every entry be decrypted on its own.
    cipher_.Reset(password_);
    uint8_t header[kEncryptionHeaderSize];
    try {
      std::random_device random;
      for (size_t i = 0; i < kEncryptionHeaderSize - 1; ++i) header[i] = static_cast<uint8_t>(random());
    } catch (const std::exception&) {
      // random_device may throw when no random source is available; the exception ends here as an
      // ordinary result code.
      return Fail(kZipWriteFailed);
    }
    // With a data descriptor the check byte is the high byte of the DOS time.
    header[kEncryptionHeaderSize - 1] = static_cast<uint8_t>(e.dos_time >> 8);
    // The header goes through the cipher as well, because a reader advances its keys over these
    // bytes before it reaches the data.
    if (!WriteEncrypted(header, kEncryptionHeaderSize)) return Fail(kZipWriteFailed);
  }
  return kZipOk;
}

// Completes an entry in one of two ways: without a password it goes back and rewrites the local
// header, with one it appends a data descriptor and leaves the header alone.
uint32_t ZipArchiveWriter::FinishEntryData(Entry& e, uint16_t local_flags, uint16_t local_method,
                                           uint64_t data_start) {
  const bool encrypted = !password_.empty();
  // From the end of the local header: the encryption header counts as compressed data.
  const uint64_t written = position_ - data_start;
  if (written > kMaxArchiveSize) return Fail(kZipWriteFailed);
  if (!encrypted) {
    e.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
    e.compressed_size = static_cast<uint32_t>(written);
    const uint64_t end = position_;
    if (std::fflush(file_) != 0) return Fail(kZipWriteFailed);
    if (std::fseek(file_, static_cast<long>(e.local_header_offset), SEEK_SET) != 0) return Fail(kZipCannotSeek);
    // Write counts from position_, so it follows the file back to the header and is set to the end
    // again after the rewrite.
    position_ = e.local_header_offset;
    if (!WriteLocalHeader(e)) return Fail(kZipWriteFailed);
    if (std::fflush(file_) != 0 || std::fseek(file_, static_cast<long>(end), SEEK_SET) != 0) {
      return Fail(kZipCannotSeek);
    }
    position_ = end;
  } else {
    // This header stays as first written, because its check byte belongs to the descriptor flag.
    // What it already promised must therefore still hold: the method, and for stored data the size
    // including the encryption header.
    if (e.method != local_method || (e.method == kMethodStored && written != e.compressed_size)) {
      return Fail(kZipEntryChanged);
    }
    e.compressed_size = static_cast<uint32_t>(written);
    Bytes d;
    d.U32(kDescriptorSignature);
    d.U32(e.crc);
    d.U32(e.compressed_size);
    d.U32(e.uncompressed_size);
    if (!Write(d.data(), d.size())) return Fail(kZipWriteFailed);
    // Drops the compression level bits AddFile may have added after the local header went out, so
    // that the central record repeats the local flags.
    e.flags = local_flags;
  }
  // Reached only on success, so a failed entry never appears in the directory, though its bytes
  // may remain in the file.
  entries_.push_back(std::move(e));
  return SetLast(kZipOk);
}

uint32_t ZipArchiveWriter::AddFile(const std::string& name_in, const void* data_in, size_t size) {
  if (error_ != 0) return SetLast(kZipErrorStands);
  if (closed_) return SetLast(kZipClosed);
  // A streamed entry is still writing at the end of the file, and another entry's bytes would land
  // in the middle of it.
  if (stream_) return SetLast(kZipBadArguments);
  Entry e;
  e.name = EntryName(name_in);
  if (e.name.empty()) return SetLast(kZipBadArguments);
  e.method = ZipStoresName(e.name) ? kMethodStored : kMethodDeflated;
  const auto* data = static_cast<const uint8_t*>(data_in);
  const bool encrypted = !password_.empty();
  const size_t header_bytes = encrypted ? kEncryptionHeaderSize : 0;
  // No ZIP64: sizes and the entry count must fit the classic fields.
  if (data == nullptr || size == 0 || size > kMaxArchiveSize - header_bytes || entries_.size() >= kMaxEntries) {
    return SetLast(kZipBadArguments);
  }
  e.uncompressed_size = static_cast<uint32_t>(size);
  // A stored size is known in advance and must be right in the first header; a deflated one stays
  // 0 until the data is written.
  e.compressed_size = e.method == kMethodStored ? static_cast<uint32_t>(size + header_bytes) : 0;
  // Taken before StartEntryData, which moves position_ past the header.
  const uint64_t data_start = EntryDataStart(position_, e.name);
  if (const uint32_t r = StartEntryData(e); r != kZipOk) return r;
  const uint16_t local_flags = e.flags;
  const uint16_t local_method = e.method;

  // The CRC covers the plain data, before compression and encryption.
  e.crc = Crc32Update(0, data, size);
  if (e.method == kMethodDeflated) {
    // Created with the first deflated entry and kept for later ones.
    if (!compressor_) compressor_ = std::make_unique<DeflateCompressor>(kCompressionLevel);
    if (compressor_->Level() >= 8) e.flags |= kFlagMaximumCompression;
    if (compressor_->Level() <= 2) e.flags |= kFlagFastCompression;
    const auto result = compressor_->Compress(
        data, size, [this](const uint8_t* piece, size_t n) { return WriteEncrypted(piece, n); });
    if (result == DeflateCompressor::Result::kFault) return Fail(kZipCompressorFailed);
    if (result == DeflateCompressor::Result::kSinkFailed) return Fail(kZipWriteFailed);
  } else {
    for (size_t at = 0; at < size; at += kIoPiece) {
      if (!WriteEncrypted(data + at, std::min(kIoPiece, size - at))) return Fail(kZipWriteFailed);
    }
  }
  return FinishEntryData(e, local_flags, local_method, data_start);
}

// State of the entry being streamed. zlib's internal state points back at its z_stream, so this
// object lives on the heap and only the pointer to it is moved. deflateEnd runs only after a
// successful init.
struct ZipArchiveWriter::Stream {
  Entry entry;
  uint16_t local_flags = 0;
  uint16_t local_method = 0;
  uint64_t data_start = 0;
  uint64_t size = 0;
  z_stream z{};
  bool deflating = false;
  std::vector<uint8_t> out;
  ~Stream() {
    if (deflating) deflateEnd(&z);
  }
};

uint32_t ZipArchiveWriter::BeginEntry(const std::string& name_in) {
  if (error_ != 0) return SetLast(kZipErrorStands);
  if (closed_) return SetLast(kZipClosed);
  if (stream_) return SetLast(kZipBadArguments);
  auto stream = std::make_unique<Stream>();
  Entry& e = stream->entry;
  e.name = EntryName(name_in);
  if (e.name.empty() || entries_.size() >= kMaxEntries) return SetLast(kZipBadArguments);
  e.method = kMethodDeflated;
  // Negative window bits select raw deflate data without zlib's own header and trailer, as ZIP
  // requires.
  if (deflateInit2(&stream->z, kStreamLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(kZipCompressorFailed);
  }
  stream->deflating = true;
  stream->out.resize(kIoPiece);
  stream->data_start = EntryDataStart(position_, e.name);
  if (const uint32_t r = StartEntryData(e); r != kZipOk) return r;
  stream->local_flags = e.flags;
  stream->local_method = e.method;
  // Handed over only once the header is out; an earlier return frees the local object and leaves
  // no entry open.
  stream_ = std::move(stream);
  return SetLast(kZipOk);
}

// Runs the deflater over what it holds and writes its output. False when writing fails
// or the deflater reports a fault.
bool ZipArchiveWriter::DrainStream(int flush) {
  Stream& st = *stream_;
  for (;;) {
    st.z.next_out = st.out.data();
    st.z.avail_out = static_cast<uInt>(st.out.size());
    const int z = deflate(&st.z, flush);
    // Z_BUF_ERROR is let through: it only means that no progress was possible, as when the
    // previous round exactly filled the buffer. That round then makes 0 bytes and the loop ends.
    if (z == Z_STREAM_ERROR) return false;
    const size_t made = st.out.size() - st.z.avail_out;
    if (!WriteEncrypted(st.out.data(), made)) return false;
    // While finishing, only Z_STREAM_END means done. Otherwise a full output buffer may hide more
    // pending output, so the loop runs until the input is used up and space is left over.
    if (flush == Z_FINISH ? z == Z_STREAM_END : (st.z.avail_out != 0 && st.z.avail_in == 0)) return true;
  }
}

uint32_t ZipArchiveWriter::AppendEntry(const void* data_in, size_t size) {
  if (error_ != 0) return SetLast(kZipErrorStands);
  if (!stream_) return SetLast(kZipBadArguments);
  Stream& st = *stream_;
  const auto* data = static_cast<const uint8_t*>(data_in);
  // Tested before the pointer, so a null pointer with size 0 is accepted.
  if (size == 0) return SetLast(kZipOk);
  if (data == nullptr) return SetLast(kZipBadArguments);
  // Written as a subtraction so that the sum cannot overflow; st.size never exceeds the maximum.
  if (size > kMaxArchiveSize - st.size) {
    stream_.reset();
    return Fail(kZipWriteFailed);
  }
  st.entry.crc = Crc32Update(st.entry.crc, data, size);
  st.size += size;
  while (size > 0) {
    // zlib counts input in a uInt, so larger blocks are fed in pieces of at most 1 GiB.
    // DrainStream returns true only when a piece is fully consumed.
    const size_t n = std::min<size_t>(size, 1u << 30);
    st.z.next_in = const_cast<uint8_t*>(data);
    st.z.avail_in = static_cast<uInt>(n);
    if (!DrainStream(Z_NO_FLUSH)) {
      stream_.reset();
      return Fail(kZipWriteFailed);
    }
    data += n;
    size -= n;
  }
  return SetLast(kZipOk);
}

// Flushes the deflater and completes the entry. With nothing appended, this still yields a valid
// entry of size 0.
uint32_t ZipArchiveWriter::EndEntry() {
  if (error_ != 0) {
    stream_.reset();
    return SetLast(kZipErrorStands);
  }
  if (!stream_) return SetLast(kZipBadArguments);
  stream_->z.next_in = nullptr;
  stream_->z.avail_in = 0;
  if (!DrainStream(Z_FINISH)) {
    stream_.reset();
    return Fail(kZipWriteFailed);
  }
  // Moved out first, so that no entry counts as open whichever way FinishEntryData ends.
  std::unique_ptr<Stream> st = std::move(stream_);
  st->entry.uncompressed_size = static_cast<uint32_t>(st->size);
  return FinishEntryData(st->entry, st->local_flags, st->local_method, st->data_start);
}

uint32_t ZipArchiveWriter::Close() {
  if (closed_) return SetLast(kZipClosed);
  if (stream_) {
    // An entry still streaming is left out, as a failed one is.
    stream_.reset();
    // Records the error but carries on: the directory is still written for the finished entries,
    // and the code is returned at the end.
    Fail(kZipBadArguments);
  }
  // Set before writing, so a Close that fails is not repeated.
  closed_ = true;
  const uint64_t directory_offset = position_;
  bool ok = true;
  for (const Entry& e : entries_) {
    if (!ok) break;
    Bytes h;
    h.U32(kCentralSignature);
    h.U16(kVersionMadeBy);
    PutSharedFields(h, e);
    h.U16(kCentralExtraLength);
    h.U16(0);  // comment length
    h.U16(0);  // disk number start
    h.U16(0);  // internal attributes
    h.U32(kExternalAttributes);
    h.U32(e.local_header_offset);
    h.Text(e.name);
    h.U16(kExtendedTimestampTag);
    // One flag byte and the modification time alone; the flag byte repeats the local header's
    // value, although the other two times are stored only there.
    h.U16(5);
    h.U8(7);
    h.U32(e.unix_time);
    ok = Write(h.data(), h.size());
  }
  const size_t count = entries_.size();
  entries_.clear();
  if (!ok) return Fail(kZipWriteFailed);
  Bytes end;
  end.U32(kEndSignature);
  end.U16(0);
  end.U16(0);
  end.U16(static_cast<uint32_t>(count));
  end.U16(static_cast<uint32_t>(count));
  // The directory's size: what was written since directory_offset, before the end record itself.
  end.U32(static_cast<uint32_t>(position_ - directory_offset));
  end.U32(static_cast<uint32_t>(directory_offset));
  end.U16(0);
  if (!Write(end.data(), end.size()) || std::fflush(file_) != 0) return Fail(kZipWriteFailed);
  // An entry that failed earlier is missing from the archive: say so.
  return SetLast(error_);
}

uint32_t CloseZipArchive(std::unique_ptr<ZipArchiveHandle> handle) {
  // The handle was passed by value, so it is released even when it is refused.
  if (!handle || handle->kind != kZipWriterHandleKind || !handle->writer) return SetLast(kZipWrongHandle);
  ZipArchiveWriter& writer = *handle->writer;
  // A writer closed earlier counts as kZipOk here, leaving just the file to close.
  uint32_t result = writer.closed_ ? kZipOk : writer.Close();
  writer.closed_ = true;
  if (writer.file_) {
    // Closing flushes buffered data and can fail itself; that is reported unless an earlier error
    // already stands in result.
    if (std::fclose(writer.file_) != 0 && result == kZipOk) result = kZipWriteFailed;
    // Keeps the destructor from closing the file a second time.
    writer.file_ = nullptr;
  }
  ZipArchiveWriter::Destroy(std::move(handle->writer));
  return SetLast(result);
}
