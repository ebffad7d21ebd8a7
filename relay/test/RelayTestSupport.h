// A temporary registry, runtime folder and system version for the relay's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/SystemServices.h"
#include "platform/Registry.h"

namespace relaytest {

// Points the process-wide environment variables, registry folder and system version at a temporary
// place for one test, and puts them back afterwards.
class RelayEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/relaytest-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable string.
    // A failed assertion in SetUp also keeps the test body from running.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    setenv("KAVREL_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
    platform::SetRegistryFolderForTesting(dir_ + "/registry");
    SetOsVersion("10.0");
  }
  void TearDown() override {
    // The override is dropped before the folder is deleted, so the registry isn't left pointing
    // into a removed folder.
    platform::SetRegistryFolderForTesting("");
    unsetenv("KAVREL_RUNTIME_DIR");
    unsetenv("KAVREL_OS_VERSION");
    ResetOsVersionForTesting();
    std::filesystem::remove_all(dir_);
  }
  void SetOsVersion(const char* version) {
    setenv("KAVREL_OS_VERSION", version, 1);
    ResetOsVersionForTesting();
  }
  // A failed ASSERT returns from this helper and not from the test, which is marked as failed but
  // runs on.
  static void WriteDword(platform::RegistryHive hive, const std::string& name, uint32_t value) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(hive, "Software\\KavrelRelayConfig", &key), platform::RegistryResult::kOk);
    ASSERT_EQ(key.WriteDword(name, value), platform::RegistryResult::kOk);
  }
  static uint32_t ReadDword(platform::RegistryHive hive, const std::string& name) {
    platform::RegistryKey key;
    // The marker lets a test tell a missing key from a stored 0.
    uint32_t value = 0xDEAD;
    if (platform::RegistryKey::Open(hive, "Software\\KavrelRelayConfig", &key) == platform::RegistryResult::kOk) {
      key.ReadDword(name, &value);
    }
    return value;
  }

  std::string dir_;
};

}  // namespace relaytest
