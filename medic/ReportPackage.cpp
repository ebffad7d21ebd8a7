/*
 * Collects evidence files into one ZIP archive and then masks the archive's first bytes on disk.
 * The package name comes from the path list, each acceptable file is read whole into memory and
 * added under its bare file name, and the archive is closed before the masking opens it again.
 * Files that cannot be packed are skipped without failing the run. The status of the last entry
 * tried is kept in one process-wide atomic, so a later packing overwrites it.
 */
#include "medic/ReportPackage.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ZipArchiveWriter.h"
#include "medic/ReportLog.h"
#include "platform/FileAccess.h"
#include "platform/Paths.h"

namespace JY_ANE {
namespace {

std::atomic<uint32_t> g_last_zip_status{0};

std::string FileNameOf(const std::string& path) {
  // A path ending in '/' gives an empty name, which the packing loop skips.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's bytes when it is a regular file (not a link) of at most the packed
// size that can be read; false otherwise.
bool ReadPackableFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = platform::OpenRegularFile(path, "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  // The size is checked before the buffer grows to it; a failed ftell gives -1 and is refused
  // here.
  ok = ok && size >= 0 && static_cast<uint64_t>(size) <= kMaxPackedFileBytes &&
       std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    // Shrinks the buffer to the bytes really read, in case the file became shorter after it was
    // measured.
    bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file));
  }
  std::fclose(file);
  return ok;
}

}  // namespace

std::string ReportPackageName(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const size_t dot = path.rfind('.');
    // The comparison runs to the end of the path and is case-sensitive: "/data/run.1.jyg" gives
    // "run.1.jyrd", while "/x.jyg/file" does not match.
    if (dot == std::string::npos || path.compare(dot + 1, std::string::npos, "jyg") != 0) continue;
    const std::string name = FileNameOf(path.substr(0, dot));
    return name + ".jyrd";
  }
  return "ReportData.jyrd";
}

std::string PackReportData(const std::vector<std::string>& paths) {
  const std::string folder = ReportFolder();
  platform::MakeDirectories(folder);
  return PackReportDataTo(platform::JoinPath(folder, ReportPackageName(paths)), paths);
}

std::string PackReportDataTo(const std::string& package, const std::vector<std::string>& paths) {
  std::unique_ptr<ZipArchiveHandle> archive = ZipArchiveWriter::CreateRegular(package, "");
  std::set<std::string> packed;
  std::vector<uint8_t> bytes;
  for (const std::string& path : paths) {
    if (!archive) {
      g_last_zip_status = kZipBadArguments;
      continue;
    }
    const std::string entry = FileNameOf(path);
    if (entry.empty() || packed.count(entry) != 0) continue;
    if (!ReadPackableFile(path, &bytes)) continue;
    g_last_zip_status = archive->writer->AddFile(entry, bytes.data(), bytes.size());
    // Only files that were read take up a name: after an unreadable "/a/x.sqm", a readable
    // "/b/x.sqm" is still packed.
    packed.insert(entry);
  }
  if (archive) CloseZipArchive(std::move(archive));
  MaskReportFileHead(package);
  return package;
}

uint32_t LastReportZipStatus() { return g_last_zip_status; }

bool MaskReportFileHead(const std::string& path) {
  std::FILE* file = platform::OpenRegularFile(path, "r+b");
  if (file == nullptr) return false;
  uint8_t head[device::kRecordMaskedBytes];
  const size_t n = std::fread(head, 1, sizeof head, file);
  device::MaskRecordHead(head, n);
  // The C library requires a reposition between reading and writing on an update stream. Just the
  // n bytes read are written back, so a short file does not grow.
  const bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, n, file) == n;
  std::fclose(file);
  return ok;
}

}  // namespace JY_ANE
