// libKavrelProcGuard.so as its callers load it: its exports, the status text
// contract, and ending a program through it.
#include <gtest/gtest.h>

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

// Through the built library, on a copy under a name unique to the run: ending by name
// reaches every program of that name, so the test never names one a user may run.
TEST(ExportsTest, TheBuiltLibraryEndsAProgramByNameAndReportsIt) {
  Rig rig;
  // The library keeps its own registry reader: point it at the rig's folder.
  setenv("KAVREL_REGISTRY_DIR", (rig.bin() + "../registry").c_str(), 1);
  const std::string name = Rig::Unique("Brevik");
  const std::string program = rig.Copy("Brevik", rig.bin());
  const int pid = rig.Run(program);
  ASSERT_GT(pid, 0);
  Rig::WriteValue("restore_app_path_0", rig.bin() + "KavrelHost");

  std::string error;
  // Loaded once and kept, as a tool keeps it: what the library holds stays reachable.
  static platform::DynamicLibrary* library = platform::DynamicLibrary::Open(KAVREL_PROCGUARD_SO, &error).release();
  ASSERT_TRUE(library) << error;
  auto by_name = library->Function<decltype(&TerminateProcessByName)>("TerminateProcessByName");
  auto terminated = library->Function<decltype(&JYIsKavrelHostTerminated)>("JYIsKavrelHostTerminated");
  auto status = library->Function<decltype(&JYGetLastStatusString)>("JYGetLastStatusString");
  ASSERT_TRUE(by_name && terminated && status);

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
  EXPECT_EQ(by_name(name.c_str()), 1);
  EXPECT_TRUE(rig.Ended(pid));
  EXPECT_EQ(rig.log().Lines(), (std::vector<std::string>{name + " start", name + " term"}));
  EXPECT_EQ(fetch(), "Terminate BVK done\n");

  EXPECT_EQ(by_name(("absent-" + Rig::Unique("x")).c_str()), 1);
  EXPECT_EQ(fetch(), "Terminate BVK done\n");
  unsetenv("KAVREL_REGISTRY_DIR");
}

}  // namespace
}  // namespace procguard_exports_test
