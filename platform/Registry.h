// The registry stand-in: the two hives the suite uses (local machine and current
// user), each kept as one XML file.
//
// Keys are paths of names separated by '\' ("software\ondrel"); key names compare
// without regard to ASCII letter case, value names exactly. Values are DWORDs, texts
// (UTF-8) or byte strings.
//
// Every call reads the hive file afresh, so changes made by another process are seen
// at once. A change is a read-modify-write under an exclusive lock on "<hive>.lock"
// (flock, across processes), and the new file replaces the old one atomically (a
// temporary file, then rename), so a reader never sees half a file and needs no lock.
//
// Folders: KAVREL_REGISTRY_DIR when set (both hives), else $KAVREL_HOME/registry,
// else registry/ under the test root (platform/Paths.h), else the local-machine hive in /var/lib/kavrel/registry and the current-user hive
// in $XDG_CONFIG_HOME/kavrel (default ~/.config/kavrel). SetRegistryFolderForTesting
// overrides all of these.
//
// A hive file that does not parse is never rewritten: reads and changes of it report
// kBadData and leave it as it is. Writes refuse (kBadData, nothing changed) a key name,
// value name or text that is not valid UTF-8 or holds a character XML cannot store
// (control characters other than tab, line feed and carriage return; U+FFFE, U+FFFF),
// and a new hive replaces the old one only after it was read back from its temporary
// file as the same hive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

enum class RegistryResult {
  kOk,
  kNotFound,      // no such key or value (or no hive file yet)
  kWrongType,     // the value exists with another type
  kAccessDenied,  // the hive's folder or file cannot be written by this user
  kBadData,       // the hive file (or the stored value) is malformed
  kIoError,       // any other failure of the file system
};
const char* ToString(RegistryResult result);

class RegistryKey {
 public:
  // Opens an existing key (the empty path is the hive's root). kNotFound when it
  // does not exist.
  static RegistryResult Open(RegistryHive hive, std::string_view path, RegistryKey* out);
  // Opens the key, creating it and every missing key above it.
  static RegistryResult Create(RegistryHive hive, std::string_view path, RegistryKey* out);
  // Deletes the key with every key and value below it. kNotFound when it does not exist.
  static RegistryResult DeleteKey(RegistryHive hive, std::string_view path);

  // Reads a value; the output is changed only on kOk.
  RegistryResult ReadDword(const std::string& name, uint32_t* value) const;
  RegistryResult ReadString(const std::string& name, std::string* value) const;
  RegistryResult ReadBinary(const std::string& name, std::vector<uint8_t>* value) const;

  // Writes (creating or replacing, whatever its type was) a value of the key.
  // kNotFound when the key was deleted meanwhile. Texts stop at an embedded NUL.
  RegistryResult WriteDword(const std::string& name, uint32_t value) const;
  RegistryResult WriteString(const std::string& name, const std::string& value) const;
  RegistryResult WriteBinary(const std::string& name, const std::vector<uint8_t>& value) const;

  // Deletes a value. kNotFound when the key or the value does not exist.
  RegistryResult DeleteValue(const std::string& name) const;

  // The name of the subkey at `index` (0: the first, in the order kept). kNotFound past
  // the last one or when the key was deleted meanwhile; `name` is changed only on kOk.
  RegistryResult SubkeyName(size_t index, std::string* name) const;

  RegistryHive hive() const { return hive_; }
  const std::vector<std::string>& path() const { return path_; }

 private:
  RegistryHive hive_ = RegistryHive::kCurrentUser;
  std::vector<std::string> path_;  // key names from the root
};

// The folder holding a hive's file, ending with '/'.
std::string RegistryFolder(RegistryHive hive);
// The hive's file: "HKLM.xml" or "HKCU.xml" in its folder.
std::string RegistryHiveFile(RegistryHive hive);
// Puts both hives in `folder` ("" restores the usual folders).
void SetRegistryFolderForTesting(const std::string& folder);

}  // namespace platform
