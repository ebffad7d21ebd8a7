/*
 * Stores recording text as a single-entry ZIP file whose first bytes are masked, either in one
 * call or piece by piece. The stream collects its pieces in a ".part" file and gives it the final
 * name only once the archive is closed and masked. Calls run Start, any number of Append, then
 * Finish; dropping the stream earlier discards the part file. The first error is remembered and
 * decides the outcome.
 */
#include "device/protocol/RecordingArchive.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ZipArchiveWriter.h"
#include "platform/FileAccess.h"

namespace device {

namespace {

// Masks the first bytes of the file in place. False when the file cannot be updated.
bool MaskFileHead(const std::string& path) {
  // "r+b" updates the existing bytes without truncating the file.
  std::FILE* file = platform::OpenRegularFile(path, "r+b");
  if (file == nullptr) return false;
  uint8_t head[kRecordMaskedBytes] = {};
  const size_t n = std::fread(head, 1, sizeof(head), file);
  MaskRecordHead(head, n);
  // The seek returns to the start and is also required by C between reading and writing the same
  // stream.
  bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, n, file) == n;
  // fclose stands first so the file is closed even after a failure; it can also report a buffered
  // write that failed.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace

std::string RecordingEntryName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Searched after the directory is cut off, so a dot there does not count: "a.b/rec.jyd" gives
  // "rec.log".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".log";
}

uint32_t WriteRecordingArchive(const std::string& path, const std::string& text) {
  std::unique_ptr<ZipArchiveHandle> archive = ZipArchiveWriter::CreateRegular(path);
  if (!archive) return ZipArchiveLastResult();
  archive->writer->AddFile(RecordingEntryName(path), text.data(), text.size());
  uint32_t result = CloseZipArchive(std::move(archive));
  // Masking waits until the archive is closed, since the writer must be done with the file before
  // its head changes.
  if (!MaskFileHead(path)) result = kZipWriteFailed;
  return result;
}

std::unique_ptr<RecordingArchiveStream> RecordingArchiveStream::Start(const std::string& path,
                                                                     uint32_t* result) {
  std::unique_ptr<RecordingArchiveStream> stream(new RecordingArchiveStream());
  stream->path_ = path;
  // Lies beside the target, so the rename in Finish stays within one directory.
  stream->part_ = path + ".part";
  ::unlink(stream->part_.c_str());
  stream->archive_ = ZipArchiveWriter::CreateRegular(stream->part_);
  if (!stream->archive_) {
    if (result) *result = ZipArchiveLastResult();
    return nullptr;
  }
  // Named after the final path; the part path "rec.jyd.part" would give "rec.jyd.log" instead of
  // "rec.log".
  const uint32_t begun = stream->archive_->writer->BeginEntry(RecordingEntryName(path));
  if (result) *result = begun;
  if (begun != kZipOk) return nullptr;  // the destructor removes the part file
  return stream;
}

RecordingArchiveStream::~RecordingArchiveStream() { Discard(); }

uint32_t RecordingArchiveStream::Append(const std::string& text) {
  // After a failed piece, later calls return the same error without touching the archive.
  if (error_ != 0) return error_;
  if (!archive_) return kZipClosed;
  const uint32_t r = archive_->writer->AppendEntry(text.data(), text.size());
  if (r != kZipOk) error_ = r;
  size_ += text.size();
  return r;
}

uint32_t RecordingArchiveStream::Finish() {
  if (!archive_) return error_ != 0 ? error_ : kZipClosed;
  uint32_t result = error_;
  // The entry and archive are closed even after an earlier error, but that error stays the result.
  const uint32_t ended = archive_->writer->EndEntry();
  if (result == kZipOk) result = ended;
  const uint32_t closed = CloseZipArchive(std::move(archive_));
  if (result == kZipOk) result = closed;
  // Masking comes before the rename, so an incomplete or unmasked file never takes the final name.
  if (result == kZipOk && !MaskFileHead(part_)) result = kZipWriteFailed;
  if (result == kZipOk && std::rename(part_.c_str(), path_.c_str()) != 0) result = kZipWriteFailed;
  if (result != kZipOk) ::unlink(part_.c_str());
  error_ = result;
  return result;
}

void RecordingArchiveStream::Discard() {
  if (!archive_) return;
  CloseZipArchive(std::move(archive_));
  ::unlink(part_.c_str());
}

}  // namespace device
