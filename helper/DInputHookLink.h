// The link to the optional input hook library ("RIDODERA.dll", i.e. libRIDODERA.so in
// the program folder). Made once, on first use. When the library loads, the engine
// calls its export InstallHook at start; when it is missing (or refused as untrusted)
// the link stays idle and keeps no library.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/DynamicLibrary.h"

class DInputHookLink {
 public:
  // The process's link; the library is looked for in the program folder.
  static DInputHookLink& Instance();
  // Drops the process's link, unloading its library (tests, and the end of the program).
  static void Reset();

  explicit DInputHookLink(const std::string& library_path);
  ~DInputHookLink();

  static constexpr const char* kPipeName = "RIDOdera-Hook";

  bool IsLoaded() const { return library_ != nullptr; }
  // Calls the library's InstallHook (no arguments). False when no library is loaded
  // or it has no such export.
  bool InstallHook();

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
};
