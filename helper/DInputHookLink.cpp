/*
 * Holds one process-wide link to an optional library and runs that library's hook export on
 * request; Instance builds the link through a factory that looks for the file in the program
 * folder.
 */
#include "helper/DInputHookLink.h"

#include "foundation/SpinLockedSingleton.h"
#include "platform/Paths.h"

namespace {
JY_KV_Service::SpinLockedSingleton<DInputHookLink>& Holder() {
  static JY_KV_Service::SpinLockedSingleton<DInputHookLink> holder;
  return holder;
}
}  // namespace

DInputHookLink& DInputHookLink::Instance() {
  return *Holder().Get([] {
    return std::make_unique<DInputHookLink>(
        platform::JoinPath(platform::ProgramDir(), platform::LibraryFileName("RIDODERA.dll")));
  });
}

void DInputHookLink::Reset() { Holder().ResetForTesting(); }

DInputHookLink::DInputHookLink(const std::string& library_path) {
  // A missing file leaves library_ null, so InstallHook returns false without looking up the
  // export.
  if (platform::FileExists(library_path)) library_ = platform::DynamicLibrary::Open(library_path);
}

DInputHookLink::~DInputHookLink() = default;

bool DInputHookLink::InstallHook() {
  if (!library_) return false;
  auto install = library_->Function<void (*)()>("InstallHook");
  if (install == nullptr) return false;
  install();
  return true;
}
