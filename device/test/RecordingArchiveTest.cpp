/*
 * Checks that a recording archive is an encrypted zip whose first bytes are masked on disk and
 * whose single checked entry gives back the exact text under a `.log` name.
 */
#include "device/protocol/RecordingArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ArchivePassword.h"
#include "foundation/ZipArchiveReader.h"
#include "foundation/test/OutsideTool.h"

namespace device_recording_archive_test {
namespace {

TEST(RecordingArchive, EntryNameReplacesTheLastExtension) {
  // Either kind of slash ends the folder part, and just the last dot of what remains counts:
  // `a.b.jyg` keeps `a.b`, while the dot in `dir.x/file` is not an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/run.jyg", "run.log"}, {"C:\\rec\\a.b.jyg", "a.b.log"}, {"noext", "noext.log"},
      {"dir.x/file", "file.log"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(device::RecordingEntryName(path), name) << path;
}

TEST(RecordingArchive, IsAMaskedEncryptedArchiveOfTheText) {
  testtools::TempDir dir;
  const std::string path = dir.File("capture.jyg");
  const std::string text = "V4X:3,Y:2,XAxis:1,YAxis:1\nLEDX   0\t5\t6\n";
  ASSERT_EQ(device::WriteRecordingArchive(path, text), 0u);
  auto bytes = testtools::ReadBytes(path);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 4), "PK\x03\x04");
  // Masking the written bytes once more must bring the zip signature back; the archive cannot be
  // opened before that.
  device::MaskRecordHead(bytes.data(), bytes.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PK\x03\x04");
  const std::string password = ArchivePassword();
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, password.c_str());
  ASSERT_TRUE(h);
  ZipEntry e;
  ASSERT_EQ(GetZipItem(h.get(), 0, &e), kZipOk);
  EXPECT_STREQ(e.name, "capture.log");
  std::string back(static_cast<size_t>(e.uncompressed_size), '\0');
  EXPECT_EQ(UnzipItem(h.get(), 0, back.data(), back.size(), kZipMemory), kZipOk);
  EXPECT_EQ(back, text);
  CloseZip(std::move(h));
  // A missing parent folder is reported as an error code and not created.
  EXPECT_EQ(device::WriteRecordingArchive(dir.File("missing/x.jyg"), text), kZipCannotCreate);
}

}  // namespace
}  // namespace device_recording_archive_test
