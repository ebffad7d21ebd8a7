// The saved form of a completed raw-data recording: the record text as the one entry
// of a ZIP archive encrypted with ArchivePassword(), its first bytes masked afterwards
// (RawDataObfuscation.h). The entry is named after the archive's file name with its
// last extension replaced by ".log".
#pragma once

#include <cstdint>
#include <string>

namespace device {

// The entry name for an archive at `path`: its file name (after the last "/" or
// "\"), cut before its last ".", with ".log".
std::string RecordingEntryName(const std::string& path);

// Writes `text` as a recording archive at `path` (replacing any file there). Returns
// 0, the writer's failure code (foundation/ZipArchiveWriter.h), or 0x400 when the
// head cannot be masked. Nothing is logged.
uint32_t WriteRecordingArchive(const std::string& path, const std::string& text);

}  // namespace device
