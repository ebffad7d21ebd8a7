/*
 * Checks that OpenRegularFile acts like fopen on regular files and refuses other kinds with a
 * definite errno. The fixture builds one folder holding a file, a link, a FIFO and a subfolder;
 * the test first reads, rewrites, appends and creates, then walks a table of refusals. Last it
 * looks at the link's target and the FIFO to see that the refused opens changed nothing.
 */
#include "platform/FileAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace platform_file_access_test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class OpenRegularFileTest : public ::testing::Test {
 protected:
  OpenRegularFileTest() {
    char pattern[] = "/tmp/kavrel-open-regular-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ + "/plain") << "plain";
    std::ofstream(dir_ + "/outside") << "outside";
    std::filesystem::create_symlink(dir_ + "/outside", dir_ + "/link");
    EXPECT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ + "/folder");
  }
  ~OpenRegularFileTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

// Every mode on a regular file works as fopen's does; a link, a FIFO (which a plain
// open would wait on for ever) and a folder are refused at once, whatever the mode,
// and the link's target is left as it was.
TEST_F(OpenRegularFileTest, OnlyRegularFilesOpenAndNothingWaits) {
  {
    std::FILE* f = OpenRegularFile(dir_ + "/plain", "rb");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    // The buffer is larger than the file, so the count of 5 is the whole of "plain".
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 5u);
    std::fclose(f);
  }
  {
    std::FILE* f = OpenRegularFile(dir_ + "/plain", "w+");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(ReadText(dir_ + "/plain"), "new");
    f = OpenRegularFile(dir_ + "/plain", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("+", f);
    std::fclose(f);
    EXPECT_EQ(ReadText(dir_ + "/plain"), "new+");
    f = OpenRegularFile(dir_ + "/created", "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  struct Row {
    const char* name;
    const char* mode;
    int error;
  };
  // A FIFO opened without waiting succeeds for reading or read-write and is then refused as
  // EINVAL, but a write-only open with no reader fails in the kernel itself with ENXIO. The last
  // row is a regular file with a bad mode string.
  const Row rows[] = {
      {"link", "rb", ELOOP},    {"link", "w+", ELOOP},     {"link", "r+b", ELOOP},
      {"fifo", "rb", EINVAL},   {"fifo", "r", EINVAL},     {"fifo", "w+", EINVAL},
      {"fifo", "wb", ENXIO},    {"folder", "rb", EINVAL},  {"plain", "x", EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.mode);
    // Cleared so that an errno left by the row before cannot pass for this row's.
    errno = 0;
    std::FILE* f = OpenRegularFile(dir_ + "/" + row.name, row.mode);
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    EXPECT_EQ(errno, row.error);
  }
  // The "w+" row would have emptied this file had the link been followed.
  EXPECT_EQ(ReadText(dir_ + "/outside"), "outside");
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ + "/fifo"));
}

}  // namespace
}  // namespace platform_file_access_test
}  // namespace platform
