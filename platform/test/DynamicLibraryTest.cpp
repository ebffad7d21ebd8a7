/*
 * Exercises library loading against real files. The process's own math library serves as the good
 * case: it is found by symbol address, opened by absolute path and called. The refusals run on
 * files in temporary folders whose modes the tests set themselves, first through the location
 * check alone, then through Open, which has to report the same reason. The name mapping is plain
 * string work and touches no file.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace platform_dynamic_library_test {
namespace {

namespace fs = std::filesystem;

// The math library the test itself runs with: a real, properly installed library.
std::string MathLibraryPath() {
  Dl_info info{};
  // With <cmath> included, cos has several overloads; the typed pointer picks the double one,
  // whose address dladdr can trace back to its file.
  double (*cosine)(double) = &::cos;
  if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// Owns a fresh folder for the length of one test; the destructor removes it with everything the
// test put in it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kavrel-dl-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(DynamicLibraryTest, OpensByAbsolutePathAndResolvesSymbols) {
  const std::string path = MathLibraryPath();
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.front(), '/');
  std::string error;
  auto lib = platform::DynamicLibrary::Open(path, &error);
  ASSERT_TRUE(lib) << error;
  auto cosine = lib->Function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(lib->Symbol("no_such_symbol_here"), nullptr);
  EXPECT_EQ(lib->Path(), path);
}

TEST(DynamicLibraryTest, RefusesRelativeAndMissingPaths) {
  std::string error;
  // A bare name would send dlopen through its search path, so it is refused although such a
  // library may well exist.
  EXPECT_FALSE(platform::DynamicLibrary::Open("libm.so.6", &error));
  EXPECT_NE(error.find("not an absolute path"), std::string::npos) << error;
  TempFolder dir;
  chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(platform::DynamicLibrary::Open(dir.path() + "/libnone.so", &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(DynamicLibraryTest, RefusesFilesAndFoldersOthersCanWrite) {
  TempFolder dir;
  const std::string file = dir.path() + "/libx.so";
  std::ofstream(file) << "not a library";
  struct Case {
    mode_t folder, file;
    const char* reason;  // null: the location is trusted
  } cases[] = {
      {0700, 0644, nullptr},
      {0755, 0755, nullptr},
      {0700, 0666, "writable by other users"},
      {0700, 0664, "writable by other users"},
      {0777, 0644, "writable by other users"},
      {01777, 0644, "writable by other users"},
      {0775, 0644, "writable by other users"},
  };
  // Group write (0664, 0775) counts as much as write for others, and the sticky bit in 01777 does
  // not excuse a folder. The modes go through chmod because the umask would cut bits off a mode
  // given at creation.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.folder << " " << c.file);
    chmod(dir.path().c_str(), c.folder);
    chmod(file.c_str(), c.file);
    std::string reason;
    EXPECT_EQ(platform::IsTrustedLibraryLocation(file, &reason), c.reason == nullptr) << reason;
    if (c.reason) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
  // A link from a safe folder to a file others can write is judged by the file.
  TempFolder safe;
  chmod(safe.path().c_str(), 0700);
  chmod(dir.path().c_str(), 0700);
  chmod(file.c_str(), 0666);
  fs::create_symlink(file, safe.path() + "/liblink.so");
  // Both folders are 0700 here, so the target's 0666 is what causes the refusal.
  EXPECT_FALSE(platform::IsTrustedLibraryLocation(safe.path() + "/liblink.so"));
  // And a refused file never reaches the loader.
  std::string error;
  EXPECT_FALSE(platform::DynamicLibrary::Open(file, &error));
  // The file's text would fail in the loader too; this wording shows that the location check
  // answered first.
  EXPECT_NE(error.find("writable by other users"), std::string::npos) << error;
}

TEST(DynamicLibraryTest, MapsDllNamesToSharedObjectNames) {
  EXPECT_EQ(platform::LibraryFileName("HFTableFilterDLL.dll"), "libHFTableFilterDLL.so");
  EXPECT_EQ(platform::LibraryFileName("KavrelPanelMath.DLL"), "libKavrelPanelMath.so");
  EXPECT_EQ(platform::LibraryFileName("Plain"), "libPlain.so");
  // The suffix is matched in either case, and a name that is nothing but the suffix leaves an
  // empty stem.
  EXPECT_EQ(platform::LibraryFileName(".dll"), "lib.so");
}

}  // namespace
}  // namespace platform_dynamic_library_test
