// Shared set-up of the screen runtime tests: a temporary data folder and registry,
// a back-end set whose bulk channels play one script, and a bounded wait for what
// the channel's own threads do.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "device/test/ScopedEnv.h"
#include "platform/BulkChannelScripted.h"
#include "platform/DeviceBackends.h"
#include "platform/Registry.h"

namespace screen_test {

// Polls (real time, at most 5 s) until `done` holds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A back-end set whose bulk factory opens channels playing `script`.
inline platform::DeviceBackendSet ScriptedBulkBackends(std::shared_ptr<platform::BulkScript> script) {
  return platform::DeviceBackendSet{
      nullptr, nullptr, nullptr,
      [script](const std::wstring& path, uint32_t* error) -> std::shared_ptr<platform::BulkChannel> {
        auto channel = std::make_shared<platform::ScriptedBulkChannel>(script);
        const int result = channel->Open(path);
        if (error) *error = static_cast<uint32_t>(result);
        if (result != 0) return nullptr;
        return channel;
      }};
}

// KAVREL_HOME and the registry in a temporary folder named after `tag`, for the
// object's lifetime; KAVREL_HOME gets its previous value back afterwards.
class ScopedTestHome {
 public:
  explicit ScopedTestHome(const std::string& tag)
      : home_(std::filesystem::temp_directory_path() /
              ("kavrel-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(home_);
    home_env_.emplace("KAVREL_HOME", home_.string());
    platform::SetRegistryFolderForTesting((home_ / "registry").string());
  }
  ~ScopedTestHome() { Remove(); }
  // Undoes the set-up now: for a death test's child, which ends through exit and so
  // never runs its fixture's destructor.
  void Remove() {
    platform::SetRegistryFolderForTesting("");
    home_env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ScopedTestHome(const ScopedTestHome&) = delete;
  ScopedTestHome& operator=(const ScopedTestHome&) = delete;
  const std::filesystem::path& path() const { return home_; }

 private:
  std::filesystem::path home_;
  std::optional<device_test::ScopedEnv> home_env_;
};

}  // namespace screen_test
