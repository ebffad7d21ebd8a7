// Shared pieces of the extension's tests: a recording event callback, a recorded log
// of N frames, and a rig that loads libKavrelAirExt.so from a private folder (with the
// recording guard stand-in or none) into the runtime stand-in.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "airext/vaz/VazExtensionApi.h"
#include "airext/vaz/VazRuntime.h"
#include "device/test/ScopedEnv.h"
#include "foundation/test/OutsideTool.h"
#include "gestures/base/ExternalValue.h"
#include "platform/DynamicLibrary.h"

namespace airext_test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A version-4 log (the fixture's header) of `frames` frame blocks.
inline std::string LogOfFrames(int frames) {
  const std::string fixture = ReadText(std::string(KAVREL_TEST_DATA) + "/v4_two_frames.log");
  const size_t first = fixture.find("LEDX");
  const size_t end = fixture.find("\n\n", first);
  const std::string block = fixture.substr(first, end + 2 - first);
  std::string text = fixture.substr(0, first);
  for (int i = 0; i < frames; ++i) text += block;
  return text;
}

// Events as a callback of the device layer's shape receives them.
class EventRecorder {
 public:
  struct Event {
    int32_t code;
    JY_KV_Service::ExternalArray values;
  };
  static void Callback(int32_t code, const JY_KV_Service::ExternalArray& values, void* user) {
    auto* self = static_cast<EventRecorder*>(user);
    std::lock_guard lock(self->mutex_);
    self->events_.push_back({code, values});
    self->cv_.notify_all();
  }
  // Waits until an event with `code` has come (true) or `ms` passed.
  bool WaitFor(int32_t code, int ms = 10000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const Event& e : events_) {
        if (e.code == code) return true;
      }
      return false;
    });
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int32_t> Codes() {
    std::vector<int32_t> codes;
    for (const Event& e : Events()) codes.push_back(e.code);
    return codes;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// libKavrelAirExt.so copied into a private folder (mode 0700) and loaded from there.
// The data folder (Report, mail.conf) is a second temporary folder; the guard
// stand-in, when present, records into guard.calls there. Each rig's copy stays loaded
// until the test program ends, as the runtime keeps an extension (its process-wide
// singletons stay referenced; its owner runs at exit).
class ExtensionRig {
 public:
  explicit ExtensionRig(bool with_guard = true, bool with_profile = true) {
    vaz::Reset();
    const std::string folder = bin_.path();
    ::chmod(folder.c_str(), 0700);
    std::filesystem::copy_file(KAVREL_AIREXT_SO, folder + "/libKavrelAirExt.so");
    if (with_guard) std::filesystem::copy_file(KAVREL_FAKE_GUARD_SO, folder + "/libKavrelProcGuard.so");
    if (with_profile) std::filesystem::copy_file(KAVREL_FAKE_PROFILE_SO, folder + "/libUnitProfile.so");
    data_env_.emplace("KAVREL_DATA_DIR", data_.path());
    guard_log_env_.emplace("KAVREL_FAKE_GUARD_LOG", GuardLog());
    std::string error;
    library_ = platform::DynamicLibrary::Open(folder + "/libKavrelAirExt.so", &error);
    if (!library_) {
      error_ = error;
      return;
    }
    auto initializer = library_->Function<VazInitializer>("taneInitializer");
    if (initializer != nullptr) initializer(&extension_data_, &context_initializer_, &context_finalizer_);
  }
  ~ExtensionRig() {
    // The manager is shut down (its monitor joined) before the next rig loads another
    // copy: two copies scanning at once would share the HID library's global state.
    if (!tables_.empty() && context_finalizer_ != nullptr) context_finalizer_(tables_.begin()->first);
    tables_.clear();
    static auto* kept = new std::vector<std::unique_ptr<platform::DynamicLibrary>>;
    kept->push_back(std::move(library_));
    data_env_.reset();
    guard_log_env_.reset();
    vaz::Reset();
  }
  ExtensionRig(const ExtensionRig&) = delete;
  ExtensionRig& operator=(const ExtensionRig&) = delete;

  bool Loaded() const { return library_ && context_initializer_ != nullptr; }
  const std::string& Error() const { return error_; }
  platform::DynamicLibrary& Library() { return *library_; }

  // A new context and its table (name -> function, in table order in `names`).
  FREContext NewContext(std::vector<std::string>* names = nullptr) {
    FREContext context = vaz::NewContext();
    uint32_t count = 0;
    const VazNamedFunction* table = nullptr;
    context_initializer_(extension_data_, reinterpret_cast<const uint8_t*>(""), context, &count, &table);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = reinterpret_cast<const char*>(table[i].name);
      tables_[context][name] = table[i].function;
      if (names != nullptr) names->push_back(name);
    }
    return context;
  }
  void FinalizeContext(FREContext context) { context_finalizer_(context); }

  // Calls `name` of `context`'s table; the result's value.
  vaz::Value Call(FREContext context, const std::string& name, std::vector<FREObject> args = {}) {
    vaz::Value value;
    const auto table = tables_.find(context);
    if (table == tables_.end() || table->second.count(name) == 0) return value;
    FREObject result = table->second[name](context, nullptr, static_cast<uint32_t>(args.size()),
                                           args.empty() ? nullptr : args.data());
    vaz::Describe(result, &value);
    return value;
  }
  int32_t CallInt(FREContext context, const std::string& name, std::vector<FREObject> args = {}) {
    const vaz::Value value = Call(context, name, std::move(args));
    return value.kind == vaz::Kind::kInt ? value.integer : -12345;
  }
  std::string CallText(FREContext context, const std::string& name, std::vector<FREObject> args = {}) {
    return Call(context, name, std::move(args)).text;
  }

  std::string GuardLog() const { return data_.path() + "/guard.calls"; }
  std::string GuardCalls() const { return ReadText(GuardLog()); }
  std::string DataPath() const { return data_.path(); }
  std::string Report(const std::string& name) const { return data_.path() + "/Report/" + name; }

 private:
  testtools::TempDir bin_;
  testtools::TempDir data_;
  std::optional<device_test::ScopedEnv> data_env_;
  std::optional<device_test::ScopedEnv> guard_log_env_;
  std::unique_ptr<platform::DynamicLibrary> library_;
  std::string error_;
  void* extension_data_ = nullptr;
  VazContextInitializer context_initializer_ = nullptr;
  VazContextFinalizer context_finalizer_ = nullptr;
  std::map<FREContext, std::map<std::string, VazFunction>> tables_;
};

}  // namespace airext_test
