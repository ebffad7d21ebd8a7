#include "device/protocol/RecordingArchive.h"

#include <cstdio>
#include <memory>

#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ZipArchiveWriter.h"
#include "platform/FileAccess.h"

namespace device {

namespace {

// Masks the first bytes of the file in place. False when the file cannot be updated.
bool MaskFileHead(const std::string& path) {
  std::FILE* file = platform::OpenRegularFile(path, "r+b");
  if (file == nullptr) return false;
  uint8_t head[kRecordMaskedBytes] = {};
  const size_t n = std::fread(head, 1, sizeof(head), file);
  MaskRecordHead(head, n);
  bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, n, file) == n;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace

std::string RecordingEntryName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".log";
}

uint32_t WriteRecordingArchive(const std::string& path, const std::string& text) {
  std::unique_ptr<ZipArchiveHandle> archive = ZipArchiveWriter::CreateRegular(path);
  if (!archive) return ZipArchiveLastResult();
  archive->writer->AddFile(RecordingEntryName(path), text.data(), text.size());
  uint32_t result = CloseZipArchive(std::move(archive));
  if (!MaskFileHead(path)) result = kZipWriteFailed;
  return result;
}

}  // namespace device
