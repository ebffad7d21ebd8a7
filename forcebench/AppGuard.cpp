/*
 * Ends the suite's programs before the tool runs and brings them back afterwards, through
 * functions looked up at run time in a shared library. LoadProcGuard opens the library, wraps it
 * in a ProcGuardLibrary and hands that out only if it is complete. TerminateSuitePrograms and
 * RestoreSuitePrograms then make their calls in a fixed order. A false result is logged and does
 * not stop the calls after it.
 */
#include "forcebench/AppGuard.h"

#include <array>

#include "foundation/ErrorLogImpl.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace forcebench {
namespace {

using BoolFn = unsigned char (*)();
using NameFn = unsigned char (*)(const char*);
using StatusFn = void (*)(char*, unsigned*);

// Keeps the opened library together with the function pointers taken from it, as the pointers are
// usable only while the library stays loaded. The forwarding methods call through them unchecked,
// so Complete must have returned true first.
class ProcGuardLibrary : public AppGuard {
 public:
  // The library must not be null, which LoadProcGuard checks beforehand. The lookups use library_
  // because the parameter is empty after the move.
  explicit ProcGuardLibrary(std::unique_ptr<platform::DynamicLibrary> library) : library_(std::move(library)) {
    by_name_ = library_->Function<NameFn>("TerminateProcessByName");
    jy_terminate_ = library_->Function<BoolFn>("JYCheckAndTerminateKVApps");
    rm_terminate_ = library_->Function<BoolFn>("RMCheckAndTerminateKVApps");
    rl_terminate_ = library_->Function<BoolFn>("RLCheckAndTerminateKVApps");
    jy_restore_ = library_->Function<BoolFn>("JYRestoreKVApps");
    rm_restore_ = library_->Function<BoolFn>("RMRestoreKVApps");
    rl_restore_ = library_->Function<BoolFn>("RLRestoreKVApps");
    status_ = library_->Function<StatusFn>("JYGetLastStatusString");
  }
  bool Complete() const {
    return by_name_ && jy_terminate_ && rm_terminate_ && rl_terminate_ && jy_restore_ && rm_restore_ &&
           rl_restore_ && status_;
  }
  // The library answers with an unsigned char; a nonzero value counts as success, here and in the
  // other bool calls.
  bool TerminateProcessByName(const char* name) override { return by_name_(name) != 0; }
  bool JYCheckAndTerminateKVApps() override { return jy_terminate_() != 0; }
  bool RMCheckAndTerminateKVApps() override { return rm_terminate_() != 0; }
  bool RLCheckAndTerminateKVApps() override { return rl_terminate_() != 0; }
  bool JYRestoreKVApps() override { return jy_restore_() != 0; }
  bool RMRestoreKVApps() override { return rm_restore_() != 0; }
  bool RLRestoreKVApps() override { return rl_restore_() != 0; }
  void JYGetLastStatusString(char* buffer, unsigned* length) override { status_(buffer, length); }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  NameFn by_name_ = nullptr;
  BoolFn jy_terminate_ = nullptr, rm_terminate_ = nullptr, rl_terminate_ = nullptr;
  BoolFn jy_restore_ = nullptr, rm_restore_ = nullptr, rl_restore_ = nullptr;
  StatusFn status_ = nullptr;
};

void LogError(const char* text, const std::string& detail) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s%s\n", text, detail.c_str());
}

// After a false result: the status text into a zeroed 1024-byte buffer, logged.
void LogStatus(AppGuard& guard, const char* call) {
  std::array<char, 1024> buffer{};
  unsigned length = static_cast<unsigned>(buffer.size());
  guard.JYGetLastStatusString(buffer.data(), &length);
  // The zero fill ends a shorter text. This line ends one that fills the whole buffer, at the cost
  // of its last character.
  buffer.back() = '\0';
  ErrorLogImpl::Instance().Write("%s failed: %s\n", call, buffer.data());
}

// Fetches the status directly after the false result, before the next guard call is made, so the
// logged text belongs to the call named.
template <typename Call>
void Checked(AppGuard& guard, const char* name, Call call) {
  if (!call()) LogStatus(guard, name);
}

}  // namespace

std::unique_ptr<AppGuard> LoadProcGuard(const std::string& program_folder) {
  const std::string path = platform::JoinPath(program_folder, platform::LibraryFileName("KavrelProcGuard.dll"));
  std::string error;
  auto library = platform::DynamicLibrary::Open(path, &error);
  if (!library) {
    LogError("suite guard not loaded, the suite's programs stay as they are: ", error);
    return nullptr;
  }
  auto guard = std::make_unique<ProcGuardLibrary>(std::move(library));
  // A library lacking even one function is refused as a whole. Returning null also destroys the
  // guard object, and the terminate and restore functions accept that null.
  if (!guard->Complete()) {
    LogError("suite guard lacks a function; not used: ", path);
    return nullptr;
  }
  return guard;
}

void TerminateSuitePrograms(AppGuard* guard) {
  if (guard == nullptr) return;
  Checked(*guard, "TerminateProcessByName", [guard] { return guard->TerminateProcessByName("ZUVuzevUvud"); });
  Checked(*guard, "JYCheckAndTerminateKVApps", [guard] { return guard->JYCheckAndTerminateKVApps(); });
  Checked(*guard, "RMCheckAndTerminateKVApps", [guard] { return guard->RMCheckAndTerminateKVApps(); });
  Checked(*guard, "RLCheckAndTerminateKVApps", [guard] { return guard->RLCheckAndTerminateKVApps(); });
}

void RestoreSuitePrograms(AppGuard* guard) {
  if (guard == nullptr) return;
  Checked(*guard, "JYRestoreKVApps", [guard] { return guard->JYRestoreKVApps(); });
  Checked(*guard, "RMRestoreKVApps", [guard] { return guard->RMRestoreKVApps(); });
  Checked(*guard, "RLRestoreKVApps", [guard] { return guard->RLRestoreKVApps(); });
}

}  // namespace forcebench
