// Files read by position, and files written only inside one folder.
//
// `ReadableFile` reads whole ranges at given offsets from a file it opened itself or
// from a descriptor it borrows (and never closes).
//
// `ConfinedFolder` creates folders and files by lists of plain name components below
// the folder it was opened on. No component is ever followed as a symbolic link
// (each step opens the next folder with O_NOFOLLOW), so nothing written through it can
// land outside that folder. Components must be plain names: empty, ".", ".." and names
// holding "/" are refused. Folders are made 0755, files 0644 (0444 read-only); an
// existing file or link of the target's name is removed first and the file is made
// anew, so a link or a hard link in the folder never redirects the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ReadableFile {
 public:
  // Opens an existing file for reading; null when it cannot be opened.
  static std::unique_ptr<ReadableFile> Open(const std::string& path);
  // Reads through a descriptor owned by the caller.
  static std::unique_ptr<ReadableFile> Borrow(int descriptor);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // All `size` bytes at `offset`, or false.
  bool ReadAt(uint64_t offset, void* out, size_t size) const;
  // The file's length; false when it cannot be told.
  bool Length(uint64_t* length) const;
  // The descriptor's current position; false when it cannot seek.
  bool Position(uint64_t* position) const;

 private:
  ReadableFile(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
  int descriptor_;
  bool owned_;
};

// Writes all bytes to a descriptor owned by the caller. False on failure.
bool WriteToDescriptor(int descriptor, const void* data, size_t size);

class ConfinedFile {
 public:
  ~ConfinedFile();  // closes (keeps the file)
  ConfinedFile(const ConfinedFile&) = delete;
  ConfinedFile& operator=(const ConfinedFile&) = delete;

  bool Write(const void* data, size_t size);
  // Access and modification times in nanoseconds since 1970 (UTC).
  bool SetTimes(int64_t access_ns, int64_t modification_ns);
  // Closes the file; false when closing reports a failure.
  bool Close();
  // Closes and deletes the file.
  void Remove();

 private:
  friend class ConfinedFolder;
  ConfinedFile(int folder, int descriptor, std::string name)
      : folder_(folder), descriptor_(descriptor), name_(std::move(name)) {}
  int folder_;
  int descriptor_;
  std::string name_;
};

class ConfinedFolder {
 public:
  // Opens `path` as the confining folder, creating it (and its parents) when missing.
  // The folder itself is made with mkdir and opened without following a link: null
  // when `path` is a symbolic link (even to a folder) or not a folder afterwards.
  static std::unique_ptr<ConfinedFolder> Open(const std::string& path);
  ~ConfinedFolder();
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  // Makes each folder of the path `components` below this one. True when all exist
  // as folders afterwards (an empty list is this folder: true).
  bool MakeFolders(const std::vector<std::string>& components);
  // Makes the folders of all components but the last, then creates the file named by
  // the last. Null when any step fails or the list is empty.
  std::unique_ptr<ConfinedFile> CreateFile(const std::vector<std::string>& components,
                                           bool read_only);

 private:
  explicit ConfinedFolder(int descriptor) : descriptor_(descriptor) {}
  // A descriptor of the folder `components` (made as needed), or -1.
  int OpenFolders(const std::vector<std::string>& components, size_t count);
  int descriptor_;
};

}  // namespace platform
