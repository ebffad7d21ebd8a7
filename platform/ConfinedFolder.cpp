/*
 * Wraps POSIX descriptors for reading at offsets and for creating files below one folder. A
 * ConfinedFolder walks down from its own descriptor one name at a time and hands the last folder
 * and the new file to a ConfinedFile. That object keeps both, so it can later delete the file by
 * name without resolving a path again. Failures come back as null, false or -1.
 */
#include "platform/ConfinedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace platform {

namespace {

// A zero byte is refused because c_str() would end there: "a", zero, "b" would create "a".
bool PlainComponent(const std::string& c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos &&
         c.find('\0') == std::string::npos;
}

}  // namespace

std::unique_ptr<ReadableFile> ReadableFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ReadableFile>(new ReadableFile(fd, true));
}

std::unique_ptr<ReadableFile> ReadableFile::Borrow(int descriptor) {
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<ReadableFile>(new ReadableFile(descriptor, false));
}

ReadableFile::~ReadableFile() {
  if (owned_) ::close(descriptor_);
}

// Uses pread, so the descriptor's own position stays put. Short reads are continued; reaching the
// end of the file early gives false, with `out` possibly partly filled.
bool ReadableFile::ReadAt(uint64_t offset, void* out, size_t size) const {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t n = ::pread(descriptor_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadableFile::Length(uint64_t* length) const {
  struct stat st {};
  if (::fstat(descriptor_, &st) != 0 || st.st_size < 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadableFile::Position(uint64_t* position) const {
  const off_t at = ::lseek(descriptor_, 0, SEEK_CUR);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool WriteToDescriptor(int descriptor, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(descriptor, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ConfinedFile::~ConfinedFile() {
  Close();
  if (folder_ >= 0) ::close(folder_);
}

bool ConfinedFile::Write(const void* data, size_t size) {
  return descriptor_ >= 0 && WriteToDescriptor(descriptor_, data, size);
}

bool ConfinedFile::SetTimes(int64_t access_ns, int64_t modification_ns) {
  if (descriptor_ < 0) return false;
  auto to_timespec = [](int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    // Division rounds toward zero, but tv_nsec may not be negative: -1 ns gives 0 s and -1 ns,
    // corrected to -1 s and 999999999 ns.
    if (t.tv_nsec < 0) {
      t.tv_nsec += 1000000000;
      t.tv_sec -= 1;
    }
    return t;
  };
  const timespec times[2] = {to_timespec(access_ns), to_timespec(modification_ns)};
  return ::futimens(descriptor_, times) == 0;
}

bool ConfinedFile::Close() {
  if (descriptor_ < 0) return true;
  const bool ok = ::close(descriptor_) == 0;
  // Cleared even when close fails, so the number, which the system may reuse, is not closed twice.
  // A later Close returns true.
  descriptor_ = -1;
  return ok;
}

// Clearing the name makes a second call harmless to a newer file of that name.
void ConfinedFile::Remove() {
  Close();
  if (folder_ >= 0 && !name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
}

std::unique_ptr<ConfinedFolder> ConfinedFolder::Open(const std::string& path) {
  // Trailing separators go: "link/" would make the system follow the link.
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) return nullptr;
  // The folders above the base are taken as they are; the base itself is made here
  // and never followed as a link.
  const size_t slash = base.rfind('/');
  // For "/data" the slash is at 0 and the parent is the root, so there is nothing to make.
  if (slash != std::string::npos && slash > 0) MakeDirectories(base.substr(0, slash));
  // An existing entry may be a file or a link; the open below sorts those out.
  if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ConfinedFolder>(new ConfinedFolder(fd));
}

ConfinedFolder::~ConfinedFolder() { ::close(descriptor_); }

// Each step is relative to a folder already held open, so renaming a parent meanwhile cannot
// divert it. The caller closes the result. Folders made before a failing step remain.
int ConfinedFolder::OpenFolders(const std::vector<std::string>& components, size_t count) {
  // A duplicate, because the loop closes each folder it leaves and descriptor_ must survive. With
  // a count of 0 the duplicate itself is returned.
  int at = ::dup(descriptor_);
  for (size_t i = 0; i < count && at >= 0; ++i) {
    const std::string& c = components[i];
    int next = -1;
    if (PlainComponent(c)) {
      if (::mkdirat(at, c.c_str(), 0755) != 0 && errno != EEXIST) {
        next = -1;
      } else {
        next = ::openat(at, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    ::close(at);
    at = next;
  }
  return at;
}

bool ConfinedFolder::MakeFolders(const std::vector<std::string>& components) {
  const int fd = OpenFolders(components, components.size());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<ConfinedFile> ConfinedFolder::CreateFile(const std::vector<std::string>& components,
                                                         bool read_only) {
  if (components.empty() || !PlainComponent(components.back())) return nullptr;
  const int folder = OpenFolders(components, components.size() - 1);
  if (folder < 0) return nullptr;
  const std::string& name = components.back();
  // A file or link of this name goes first (a folder stays, and the create fails).
  ::unlinkat(folder, name.c_str(), 0);
  // O_EXCL makes the create fail if the name has reappeared since the removal. Mode 0444 limits
  // later opens; this descriptor can still write.
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          read_only ? 0444 : 0644);
  if (fd < 0) {
    ::close(folder);
    return nullptr;
  }
  // The file object takes over both descriptors, so neither is closed here.
  return std::unique_ptr<ConfinedFile>(new ConfinedFile(folder, fd, name));
}

}  // namespace platform
