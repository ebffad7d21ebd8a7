// libKavrelProcGuard.so as its callers load it: its exports, the status text
// contract, and ending a program through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/DynamicLibrary.h"
#include "platform/test/LibraryExports.h"
#include "procguard/ProcGuardApi.h"
#include "procguard/ProcGuardCalls.h"
#include "procguard/test/GuardRig.h"

namespace procguard_exports_test {
namespace {

using guardtest::Rig;

TEST(ExportsTest, TheLibraryExportsExactlyItsThirteenFunctions) {
  platformtest::ExpectDefinesExactly(
      KAVREL_PROCGUARD_SO,
      {"JYCheckAndTerminateKVApps", "RMCheckAndTerminateKVApps", "RMCheckAndTerminateKVAppsInSameFolder",
       "RLCheckAndTerminateKVApps", "RLCheckAndTerminateKVAppsInSameFolder", "JYCheckAndTerminateBVK",
       "TerminateProcessByName", "TerminateProcessByPath", "JYIsKavrelHostTerminated", "JYRestoreKVApps",
       "RMRestoreKVApps", "RLRestoreKVApps", "JYGetLastStatusString"});
}

TEST(ExportsTest, TheStatusTextIsCopiedWithoutANul) {
  Rig rig;
  auto& guard = rig.Guard();
  guard.SetStatus("Terminate BVK done\n");
  unsigned length = 0;
  JYProcGuard::CopyLastStatus(nullptr, &length);
  EXPECT_EQ(length, 20u);
  struct Case {
    unsigned length;
    const char* copied;
  };
  for (const Case& c : {Case{1, ""}, Case{5, "Term"}, Case{20, "Terminate BVK done\n"}, Case{1024, "Terminate BVK done\n"},
                        Case{0, ""}}) {
    char buffer[1024];
    std::memset(buffer, '#', sizeof(buffer));
    unsigned given = c.length;
    JYProcGuard::CopyLastStatus(buffer, &given);
    const size_t n = std::strlen(c.copied);
    EXPECT_EQ(std::string(buffer, n), c.copied) << c.length;
    EXPECT_EQ(buffer[n], '#') << c.length;
    EXPECT_EQ(given, c.length);
  }
  JYProcGuard::CopyLastStatus(nullptr, nullptr);  // nothing to store into
}

TEST(ExportsTest, TheBuiltLibraryEndsBrevikAndReportsIt) {
  Rig rig;
  // The library keeps its own registry reader: point it at the rig's folder.
  setenv("KAVREL_REGISTRY_DIR", (rig.bin() + "../registry").c_str(), 1);
  const std::string brevik = rig.bin() + "Brevik";
  std::filesystem::copy_file(KAVREL_GUARD_TEST_PROGRAM, brevik);
  // The touch engine ends every program of this name when it starts: on a machine
  // where other runs start it (other test programs, side by side), a copy may be
  // ended before it is ready; try again for up to a minute.
  int pid = -1;
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       pid <= 0 && std::chrono::steady_clock::now() < give_up;) {
    rig.log().Clear();
    pid = rig.Run(brevik);
  }
  ASSERT_GT(pid, 0);
  Rig::WriteValue("restore_app_path_0", rig.bin() + "KavrelHost");

  std::string error;
  // Loaded once and kept, as a tool keeps it: what the library holds stays reachable.
  static platform::DynamicLibrary* library = platform::DynamicLibrary::Open(KAVREL_PROCGUARD_SO, &error).release();
  ASSERT_TRUE(library) << error;
  auto bvk = library->Function<decltype(&JYCheckAndTerminateBVK)>("JYCheckAndTerminateBVK");
  auto by_name = library->Function<decltype(&TerminateProcessByName)>("TerminateProcessByName");
  auto terminated = library->Function<decltype(&JYIsKavrelHostTerminated)>("JYIsKavrelHostTerminated");
  auto status = library->Function<decltype(&JYGetLastStatusString)>("JYGetLastStatusString");
  ASSERT_TRUE(bvk && by_name && terminated && status);

  auto fetch = [&] {
    unsigned length = 0;
    status(nullptr, &length);
    std::string text(length, '\0');
    status(text.data(), &length);
    text.pop_back();
    return text;
  };
  EXPECT_EQ(terminated(), 0);  // the registry's path is no terminate of this process
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(bvk(), 1);
  EXPECT_TRUE(rig.Ended(pid));
  EXPECT_EQ(rig.log().Lines(), (std::vector<std::string>{"Brevik start", "Brevik term"}));
  EXPECT_EQ(fetch(), "Terminate BVK done\n");

  EXPECT_EQ(by_name(("absent-" + Rig::Unique("x")).c_str()), 1);
  EXPECT_EQ(fetch(), "Terminate BVK done\n");
  unsetenv("KAVREL_REGISTRY_DIR");
}

}  // namespace
}  // namespace procguard_exports_test
