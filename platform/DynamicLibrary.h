// Libraries loaded at run time by name (plug-ins and optional companion libraries).
//
// A library named `Name.dll` by the rest of the suite is the file `libName.so`
// (LibraryFileName). Libraries are opened only by absolute path, and only from a
// location no other user can change: the file must be a regular file and neither
// it nor its folder may be writable by group or others, and both must belong to
// root or to the user the process runs as. Anything else is refused before the
// system loader sees the file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class DynamicLibrary {
 public:
  // Loads the library at `path`. Returns null on failure and, when `error` is
  // given, a one-line reason there (relative path, untrusted location, loader
  // error). The caller owns the result; destroying it unloads the library.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string* error = nullptr);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of the exported symbol `name`, or null when the library has none.
  void* Symbol(const char* name) const;

  // Typed form of Symbol for function pointers.
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  const std::string& Path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  void* handle_;
  std::string path_;
};

// "Name.dll" (the extension compared without case) -> "libName.so"; a name
// without that extension just gets the prefix and ".so".
std::string LibraryFileName(std::string_view dll_name);

// True when the file at `path` may be loaded as code: see the header comment.
// On false, `reason` (when given) says what is wrong.
bool IsTrustedLibraryLocation(const std::string& path, std::string* reason = nullptr);

}  // namespace platform
