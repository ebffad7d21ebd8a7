// platform/Registry: the input as the current-user hive file in a temporary registry
// folder (fresh for every input), then keys opened and every value kind read, and
// one change written back (a hive that does not parse must stay as it was).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Registry.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kavrel-fuzz-registry-XXXXXX";
    const char* made = mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr);
    platform::SetRegistryFolderForTesting(made);
    static std::string removed_at_exit = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return std::string(made);
  }();
  return folder;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  const std::string folder = Folder();
  const std::string hive = platform::RegistryHiveFile(platform::RegistryHive::kCurrentUser);
  {
    std::ofstream out(hive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* path : {"", "software", "Software\\Kavrel", "a", "a\\b", "a\\b\\c"}) {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser, path, &key) !=
        platform::RegistryResult::kOk)
      continue;
    for (const char* name : {"", "a", "b", "value", "Value"}) {
      uint32_t dword = 0;
      std::string text;
      std::vector<uint8_t> bytes;
      (void)key.ReadDword(name, &dword);
      (void)key.ReadString(name, &text);
      (void)key.ReadBinary(name, &bytes);
    }
  }
  const std::string before = ReadFile(hive);
  platform::RegistryKey key;
  platform::RegistryResult made =
      platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, "a\\b", &key);
  if (made == platform::RegistryResult::kBadData) {
    FUZZ_CHECK(ReadFile(hive) == before);
  } else if (made == platform::RegistryResult::kOk) {
    // A hive that holds what cannot be written back (a control character in a name,
    // say) refuses every change and stays as it was; any other hive takes the value.
    const std::string before_write = ReadFile(hive);
    const platform::RegistryResult wrote = key.WriteDword("fuzz", 7);
    if (wrote == platform::RegistryResult::kBadData) {
      FUZZ_CHECK(ReadFile(hive) == before_write);
    } else {
      FUZZ_CHECK(wrote == platform::RegistryResult::kOk);
      uint32_t back = 0;
      FUZZ_CHECK(key.ReadDword("fuzz", &back) == platform::RegistryResult::kOk && back == 7);
    }
  }
  std::remove(hive.c_str());
  return 0;
}
