// jylogtool: a test program of the extension's formats (not shipped).
//   jylogtool show FILE
//     Opens FILE with the reader its name chooses and prints the reply the extension
//     gives for a replay of it (reply 5: result, base name, property values), then
//     "frames N" with the number of frame blocks read. Exit 0 when the result is 0.
//   jylogtool unpack ARCHIVE FOLDER
//     Extracts a ".jyrd" (no password) or ".jyg"/".jyf" archive (archive password),
//     unmasked in memory when it does not begin "PK\3\4", entry by entry under
//     FOLDER; prints one line per entry: its name, a tab, its result. Exit 0 when every
//     entry gave 0.
// Exit 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "airext/AneReply.h"
#include "airext/ChooseLogReader.h"
#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ArchivePassword.h"
#include "foundation/ZipArchiveReader.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: jylogtool show FILE | jylogtool unpack ARCHIVE FOLDER\n");
  return 2;
}

int Show(const std::string& file) {
  JY_ANE::LogReaderChoice choice = JY_ANE::ChooseLogReader(file);
  if (choice.report_archive) {
    std::fprintf(stderr, "jylogtool: %s is a report archive: unpack it, then show its log\n", file.c_str());
    return 2;
  }
  std::string base;
  JY_ANE::DeviceProperties properties;
  int result = JY_ANE::kLogNoExtension;
  if (choice.reader) result = choice.reader->Open(file, &base, &properties);
  std::vector<JY_ANE::ExternalValue> values = {
      JY_ANE::AneIntValue(result), JY_ANE::AneStringValue(base),
      JY_ANE::AneArrayValue(JY_ANE::DevicePropertiesToValues(properties))};
  std::printf("%s\n",
              JY_ANE::AneReplyXml(static_cast<int32_t>(JY_ANE::AneEventType::kReplayLogFile), values).c_str());
  if (result != JY_ANE::kLogOpened) return 1;
  long frames = 0;
  JY_ANE::LogFrame frame;
  while (choice.reader->ParseRecord(&frame)) ++frames;
  choice.reader->Close();
  std::printf("frames %ld\n", frames);
  return 0;
}

int Unpack(const std::string& archive_path, const std::string& folder) {
  const size_t dot = archive_path.rfind('.');
  std::string extension = dot == std::string::npos ? "" : archive_path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string password;
  if (extension == "jyg" || extension == "jyf") {
    password = ArchivePassword();
  } else if (extension != "jyrd") {
    std::fprintf(stderr, "jylogtool: %s is not a .jyrd, .jyg or .jyf archive\n", archive_path.c_str());
    return 2;
  }
  std::ifstream in(archive_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jylogtool: cannot read %s\n", archive_path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "PK\x03\x04", 4) != 0) {
    device::MaskRecordHead(bytes.data(), bytes.size());
  }
  auto handle = OpenZip(bytes.data(), bytes.size(), kZipMemory, password.empty() ? nullptr : password.c_str());
  if (!handle) {
    std::fprintf(stderr, "jylogtool: %s is no archive (0x%x)\n", archive_path.c_str(), ZipReaderLastResult());
    return 1;
  }
  SetZipBaseFolder(handle.get(), folder);
  ZipEntry count;
  GetZipItem(handle.get(), -1, &count);
  bool all_ok = true;
  for (int i = 0; i < count.index; ++i) {
    ZipEntry entry;
    uint32_t result = GetZipItem(handle.get(), i, &entry);
    if (result == kZipOk) result = UnzipItem(handle.get(), i, entry.name, 0, kZipFileName);
    std::printf("%s\t0x%x\n", result == kZipOk || entry.name[0] ? entry.name : "?", result);
    all_ok = all_ok && result == kZipOk;
  }
  CloseZip(std::move(handle));
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return Show(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return Unpack(argv[2], argv[3]);
  return Usage();
}
