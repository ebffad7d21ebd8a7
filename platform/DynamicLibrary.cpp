/*
 * Opens shared libraries with dlopen after checking where they lie, and maps DLL names to file
 * names. Open first calls IsTrustedLibraryLocation, which checks the folder named in the path,
 * then the real file behind any link and that file's folder; the first check that fails gives the
 * reason and ends the attempt. The resulting object owns the handle until its destructor calls
 * dlclose, so addresses from Symbol must not be used after that.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

void SetReason(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// A file directly under the root gives "/", where a plain cut at the slash would give an empty
// string.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks one file system object: its owner and that no one else may write it.
bool CheckOwnerAndMode(const std::string& path, bool want_dir, std::string* reason) {
  struct stat st {};
  // stat follows links, so the type, mode and owner are those of the target.
  if (stat(path.c_str(), &st) != 0) {
    SetReason(reason, path + ": cannot be read");
    return false;
  }
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    SetReason(reason, path + (want_dir ? ": not a folder" : ": not a regular file"));
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    SetReason(reason, path + ": writable by other users");
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    SetReason(reason, path + ": owned by another user");
    return false;
  }
  return true;
}

}  // namespace

bool IsTrustedLibraryLocation(const std::string& path, std::string* reason) {
  if (path.empty() || path.front() != '/') {
    SetReason(reason, path + ": not an absolute path");
    return false;
  }
  // The folder the name was found in, and, when the name is a link, the real file
  // and its folder.
  if (!CheckOwnerAndMode(FolderOf(path), true, reason)) return false;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) {
    SetReason(reason, path + ": cannot be read");
    return false;
  }
  const std::string real_path(real);
  if (!CheckOwnerAndMode(real_path, false, reason)) return false;
  if (FolderOf(real_path) != FolderOf(path) && !CheckOwnerAndMode(FolderOf(real_path), true, reason))
    return false;
  return true;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  if (!IsTrustedLibraryLocation(path, error)) return nullptr;
  // Clears an older message, so the text read after a failed dlopen belongs to that call.
  dlerror();
  // RTLD_NOW resolves symbols here, so a missing function fails the open and not a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    SetReason(error, text ? std::string(text) : path + ": cannot be loaded");
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

std::string LibraryFileName(std::string_view dll_name) {
  std::string_view base = dll_name;
  if (base.size() >= 4) {
    std::string_view ext = base.substr(base.size() - 4);
    // "Touch.DLL" ends in ".DLL", which matches letter by letter in lower case, so the result is
    // "libTouch.so".
    bool is_dll = ext[0] == '.';
    for (size_t i = 1; i < 4 && is_dll; ++i)
      is_dll = std::tolower(static_cast<unsigned char>(ext[i])) == "dll"[i - 1];
    if (is_dll) base.remove_suffix(4);
  }
  return "lib" + std::string(base) + ".so";
}

}  // namespace platform
