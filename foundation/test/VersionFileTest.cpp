// The version file's first line, bounded and checked.
#include "foundation/VersionFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/test/TestFolder.h"

namespace version_file_test {
namespace {

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller reads them. Binary mode keeps line ends and NULs exactly as given.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(VersionFile, FirstLineWithinItsBound) {
  testutil::TestFolder folder;
  const std::string path = folder / "VERSION";
  const std::string long_line(300, '7');
  struct Case {
    std::string bytes;
    bool ok;
    std::string version;
  };
  // The bound applies before blanks are trimmed. With 254 digits and "\r\n", byte 255 is the "\r",
  // which is trimmed away to leave 254. With 260 leading spaces, the first 255 bytes are all blank
  // and the "4.2" behind them is not reached.
  const Case cases[] = {
      {"4.2104.1.13479\n", true, "4.2104.1.13479"},
      {"4.2104.1.13479", true, "4.2104.1.13479"},
      {"  4.2104.1.13479 \r\nsecond line\n", true, "4.2104.1.13479"},
      {long_line + "\n", true, std::string(255, '7')},        // cut at 255 bytes
      {std::string(254, '7') + "\r\n", true, std::string(254, '7')},
      {std::string(260, ' ') + "4.2\n", false, ""},          // nothing within the bound
      {"\n4.2104\n", false, ""},                              // an empty first line
      {"", false, ""},
      {std::string("4.2\0" "104\n", 8), false, ""},          // a NUL
      {"4.2104\r1.13479\n", false, ""},                       // an old Mac line end
      {"4.2104\x1b[31m\n", false, ""},
      {"4.2104 (b\xc3\xa9ta)\n", true, "4.2104 (b\xc3\xa9ta)"},  // UTF-8 text is text
  };
  for (const Case& c : cases) {
    Write(path, c.bytes);
    // The marker shows that a refused file leaves the caller's string unchanged.
    std::string version = "kept";
    EXPECT_EQ(foundation::ReadVersionFile(folder.path(), &version), c.ok) << c.bytes;
    EXPECT_EQ(version, c.ok ? c.version : "kept") << c.bytes;
    EXPECT_EQ(foundation::VersionTextOrNotFound(folder.path()), c.ok ? c.version : "not found");
  }
}

TEST(VersionFile, MissingFileIsNotFoundAndBadBytesAreLogged) {
  testutil::TestFolder folder;
  std::string version = "kept";
  EXPECT_FALSE(foundation::ReadVersionFile(folder.path(), &version));
  EXPECT_EQ(foundation::VersionTextOrNotFound(folder.path() + "/absent"), "not found");

  ErrorLogImpl::Instance().StartLog(folder.path(), "version.log");
  const std::string log_path = ErrorLogImpl::Instance().FilePath();
  // The length is given because the text holds a NUL that would otherwise end it. Three characters
  // precede that NUL, hence offset 3 in the message.
  Write(folder / "VERSION", std::string("4.2\0", 4));
  EXPECT_FALSE(foundation::ReadVersionFile(folder.path(), &version));
  // The log is stopped before it is read back, and its path was taken while it was still open.
  ErrorLogImpl::Instance().StopLog();
  EXPECT_NE(testutil::ReadFile(log_path).find("VERSION: control byte 0x00 at offset 3, not a version\n"),
            std::string::npos)
      << testutil::ReadFile(log_path);
}

TEST(VersionFile, TheBuildWritesItIntoTheProgramFolder) {
  // Depends on the build having put the version file into that folder, so it fails if that step is
  // left out.
  EXPECT_EQ(foundation::VersionTextOrNotFound(KAVREL_BIN_DIR), "4.2104.1.13479");
}

}  // namespace
}  // namespace version_file_test
