/*
 * Reaches the suite guard through a library loaded at run time, and offers a recording version
 * with the same interface. LoadMedicProcGuard opens the library from the program folder and wraps
 * it in LibraryProcGuard, which turns two plain functions into IProcGuard calls. A function that
 * was not found makes its call answer false, so callers need no null check. RecordingProcGuard
 * ends nothing; it notes the calls and returns preset answers.
 */
#include "medic/dialog/MedicProcGuard.h"

#include "foundation/ErrorLogImpl.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace JY_ANE {
namespace {

using GuardBoolFn = unsigned char (*)();

// The library's two calls; a missing library or function answers false.
class LibraryProcGuard : public IProcGuard {
 public:
  // Without a library both pointers stay null. The two functions are looked up independently, so
  // Complete() has to test both.
  explicit LibraryProcGuard(std::unique_ptr<platform::DynamicLibrary> library) : library_(std::move(library)) {
    if (library_) {
      terminate_ = library_->Function<GuardBoolFn>("JYCheckAndTerminateKVApps");
      restore_ = library_->Function<GuardBoolFn>("JYRestoreKVApps");
    }
  }
  bool Complete() const { return terminate_ != nullptr && restore_ != nullptr; }
  // The library answers with a byte, and any nonzero value counts as true. The null test comes
  // first, so a missing function is not called.
  bool JYCheckAndTerminateKVApps() override { return terminate_ != nullptr && terminate_() != 0; }
  bool JYRestoreKVApps() override { return restore_ != nullptr && restore_() != 0; }

 private:
  // Owned here because the two pointers lead into the library's code, which must stay loaded while
  // they can be called.
  std::unique_ptr<platform::DynamicLibrary> library_;
  GuardBoolFn terminate_ = nullptr;
  GuardBoolFn restore_ = nullptr;
};

}  // namespace

std::unique_ptr<IProcGuard> LoadMedicProcGuard(const std::string& program_folder) {
  const std::string path =
      platform::JoinPath(program_folder, platform::LibraryFileName("KavrelProcGuard.dll"));
  std::string error;
  auto guard = std::make_unique<LibraryProcGuard>(platform::DynamicLibrary::Open(path, &error));
  if (!guard->Complete()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    // An empty error text is taken to mean that the library opened but a lookup failed.
    ErrorLogImpl::Instance().Write("suite guard %s not usable, its calls fail: %s\n", path.c_str(),
                                   error.empty() ? "a function is missing" : error.c_str());
  }
  return guard;
}

bool RecordingProcGuard::JYCheckAndTerminateKVApps() {
  std::lock_guard lock(mutex_);
  calls_.push_back("terminate");
  return terminate_result_;
}

bool RecordingProcGuard::JYRestoreKVApps() {
  std::lock_guard lock(mutex_);
  calls_.push_back("restore");
  return restore_result_;
}

void RecordingProcGuard::SetTerminateResult(bool result) {
  std::lock_guard lock(mutex_);
  terminate_result_ = result;
}

void RecordingProcGuard::SetRestoreResult(bool result) {
  std::lock_guard lock(mutex_);
  restore_result_ = result;
}

std::vector<std::string> RecordingProcGuard::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace JY_ANE
