// The saved form of a completed raw-data recording: the record text as the one entry
// of a ZIP archive encrypted with ArchivePassword(), its first bytes masked afterwards
// (RawDataObfuscation.h). The entry is named after the archive's file name with its
// last extension replaced by ".log".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ZipArchiveHandle;

namespace device {

// The entry name for an archive at `path`: its file name (after the last "/" or
// "\"), cut before its last ".", with ".log".
std::string RecordingEntryName(const std::string& path);

// Writes `text` as a recording archive at `path` (replacing any file there). Returns
// 0, the writer's failure code (foundation/ZipArchiveWriter.h), or 0x400 when the
// head cannot be masked. Nothing is logged.
uint32_t WriteRecordingArchive(const std::string& path, const std::string& text);

// The same archive written as the text arrives, so that a long recording holds none
// of it in memory. The archive grows in "<path>.part" (any file or link of that name
// is removed first) and replaces `path` only when finished and masked; a discarded
// one leaves nothing behind. Nothing is logged; results are the writer's codes.
class RecordingArchiveStream {
 public:
  // Starts the archive for `path`; null (with the writer's code in `result`) when the
  // file cannot be created.
  static std::unique_ptr<RecordingArchiveStream> Start(const std::string& path, uint32_t* result);
  ~RecordingArchiveStream();  // discards an unfinished archive
  RecordingArchiveStream(const RecordingArchiveStream&) = delete;
  RecordingArchiveStream& operator=(const RecordingArchiveStream&) = delete;

  // Adds text; a failure stands and is returned again by Finish.
  uint32_t Append(const std::string& text);
  // Ends the entry and the archive, masks its head and moves it to the path: 0, the
  // first failure (the part file removed), or 0x400 when the head cannot be masked or
  // the file cannot be moved.
  uint32_t Finish();
  // Drops the archive: the part file is removed and the path is left as it was.
  void Discard();
  // Text bytes appended so far.
  uint64_t Size() const { return size_; }

 private:
  RecordingArchiveStream() = default;
  std::string path_;
  std::string part_;
  std::unique_ptr<ZipArchiveHandle> archive_;
  uint32_t error_ = 0;
  uint64_t size_ = 0;
};

}  // namespace device
