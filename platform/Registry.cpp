/*
 * Keeps a tree of named keys and typed values in two XML files, one per hive. Reads parse the hive
 * file afresh and take no lock; changes go through ChangeHive, which locks, loads, runs a callback
 * on the document and saves. SaveHive replaces the file by rename, so an unlocked reader finds
 * either the old text or the new one, not a mixture. A RegistryKey carries its hive and split path
 * rather than an open file, so its methods look the key up again and report kNotFound once it has
 * been deleted.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace platform {
namespace {

constexpr const char* kRootElement = "registry";
constexpr const char* kKeyElement = "key";
constexpr const char* kValueElement = "value";

std::mutex g_folder_mutex;
std::string g_test_folder;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithKeySlash(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

// Empty parts are dropped, so '\a\\b\' gives a and b, and an empty path gives no parts, which
// FindKey takes as the hive's root.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Folds only ASCII A to Z, independent of the locale: 'ABC' equals 'abc', but accented letters
// must match byte for byte. Both texts must end together, so 'ab' does not equal 'abc'.
bool SameKeyName(const char* a, const std::string& b) {
  if (!a) return false;
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return a[i] == '\0' && i == b.size();
}

RegistryResult ResultOfErrno(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? RegistryResult::kAccessDenied : RegistryResult::kIoError;
}

// The hive file as a parsed document. A missing file is an empty hive.
RegistryResult LoadHive(const std::string& file, TiXmlDocument* doc) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a missing file counts as an empty hive. Treating another failure so would let the next
    // save replace a hive that merely could not be read.
    if (errno != ENOENT) return ResultOfErrno(errno);
    doc->InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    doc->InsertEndChild(TiXmlElement(kRootElement));
    return RegistryResult::kOk;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return RegistryResult::kAccessDenied;
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!ParseXmlText(text.str(), *doc, XmlEncoding::kUtf8, &why)) {
    if (IsXmlRefusal(*doc)) std::fprintf(stderr, "registry hive %s refused: %s\n", file.c_str(), why.c_str());
    return RegistryResult::kBadData;
  }
  if (!doc->RootElement() || std::string(doc->RootElement()->Value()) != kRootElement)
    return RegistryResult::kBadData;
  return RegistryResult::kOk;
}

// True when `text` is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF)
// made only of characters an XML 1.0 document can hold: tab, line feed, carriage
// return, U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 upwards.
bool StorableInXml(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    // The smallest character that needs this many bytes. C3 A9 gives 3 << 6 | 0x29 = 0xE9, which
    // is at least 0x80 and accepted; C0 AF gives 0x2F, which is below 0x80 and refused as an
    // overlong form.
    uint32_t least = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1Fu;
      extra = 1;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0Fu;
      extra = 2;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07u;
      extra = 3;
      least = 0x10000;
    } else {
      return false;  // a continuation byte where a character should start, or 0xF8 and up
    }
    // i is below the size, so the subtraction cannot wrap; a sequence cut off by the end of the
    // text is refused before its bytes are read.
    if (text.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    const bool xml_char = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                          (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!xml_char) return false;
    i += 1 + extra;
  }
  return true;
}

// The hive text as it will be saved.
std::string PrintHive(const TiXmlDocument& doc) {
  TiXmlPrinter printer;
  printer.SetIndent("  ");
  doc.Accept(&printer);
  return printer.Str();
}

// True when `text` reads back as a hive that prints to exactly `text` again: every
// key and value written comes back as it was.
bool ReadsBackUnchanged(const std::string& text) {
  TiXmlDocument check;
  if (!ParseXmlText(text, check, XmlEncoding::kUtf8) || !check.RootElement() || std::string(check.RootElement()->Value()) != kRootElement)
    return false;
  return PrintHive(check) == text;
}

// Writes `doc` to a temporary file next to `file`, reads that back and checks it, and
// only then renames it over `file`. kBadData (the hive file untouched) when the text
// would not read back as the same hive.
RegistryResult SaveHive(const std::string& file, const TiXmlDocument& doc, mode_t mode) {
  const std::string text = PrintHive(doc);
  if (!ReadsBackUnchanged(text)) return RegistryResult::kBadData;
  // The temporary file sits in the hive's own folder because rename cannot cross file systems, and
  // the process id sets its name apart from another process's.
  const std::string temp = file + ".tmp." + std::to_string(getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ResultOfErrno(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return ResultOfErrno(err);
    }
    done += static_cast<size_t>(n);
  }
  // fsync puts the text on disk before the rename, so that a crash does not leave the hive's name
  // on a file whose contents never arrived. close is checked too, because some file systems report
  // write errors only there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ResultOfErrno(err);
  }
  // What the file system holds now is what replaces the hive: check it once more.
  std::ifstream in(temp, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  if (!in.is_open() || written.str() != text || !ReadsBackUnchanged(written.str())) {
    ::unlink(temp.c_str());
    return RegistryResult::kIoError;
  }
  in.close();
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ResultOfErrno(err);
  }
  return RegistryResult::kOk;
}

TiXmlElement* FindChildKey(TiXmlElement* parent, const std::string& name) {
  for (TiXmlElement* e = parent->FirstChildElement(kKeyElement); e; e = e->NextSiblingElement(kKeyElement))
    if (SameKeyName(e->Attribute("name"), name)) return e;
  return nullptr;
}

// Walks down from the root element one name at a time, so an empty path yields the root. With
// `create`, the missing rest is built: for a, b, c with only a present, b is added under a and c
// under b. Without it, the first gap returns nullptr. The document must have a root element, which
// LoadHive ensures.
TiXmlElement* FindKey(TiXmlDocument& doc, const std::vector<std::string>& path, bool create) {
  TiXmlElement* key = doc.RootElement();
  for (const std::string& name : path) {
    TiXmlElement* child = FindChildKey(key, name);
    if (!child) {
      if (!create) return nullptr;
      TiXmlElement made(kKeyElement);
      made.SetAttribute("name", name);
      // InsertEndChild stores a copy, so the walk goes on with the copy's pointer and not with the
      // local element.
      child = key->InsertEndChild(made)->ToElement();
    }
    key = child;
  }
  return key;
}

// Value names are compared exactly, unlike key names: 'Width' and 'width' are two values.
TiXmlElement* FindValue(TiXmlElement* key, const std::string& name) {
  for (TiXmlElement* e = key->FirstChildElement(kValueElement); e; e = e->NextSiblingElement(kValueElement)) {
    const char* n = e->Attribute("name");
    if (n && name == n) return e;
  }
  return nullptr;
}

// Holds the hive's cross-process lock for a read-modify-write.
class HiveLock {
 public:
  explicit HiveLock(const std::string& file) {
    // The lock has a file of its own because SaveHive renames a new file over the hive: a lock on
    // the hive itself would stay with the replaced file, and the next writer could lock the new
    // one at the same time. The lock file is left in place.
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Runs `change` on the loaded hive under the lock; saves the hive when the change
// succeeds and says it changed something.
using HiveChange = std::function<RegistryResult(TiXmlDocument& doc, bool& changed)>;
RegistryResult ChangeHive(RegistryHive hive, const HiveChange& change) {
  const std::string folder = RegistryFolder(hive);
  if (!MakeDirectories(folder, hive == RegistryHive::kCurrentUser)) return ResultOfErrno(errno);
  const std::string file = RegistryHiveFile(hive);
  HiveLock lock(file);
  if (!lock.ok()) return ResultOfErrno(lock.error());
  TiXmlDocument doc;
  // Loading comes after locking; a document read earlier could miss another writer's change and
  // overwrite it on save.
  if (RegistryResult r = LoadHive(file, &doc); r != RegistryResult::kOk) return r;
  // True by default, so a callback that ignores the flag has its result saved; Create clears it
  // when the key already exists.
  bool changed = true;
  if (RegistryResult r = change(doc, changed); r != RegistryResult::kOk) return r;
  // The user's hive is the user's own; the machine's is readable by everyone.
  const mode_t mode = hive == RegistryHive::kCurrentUser ? 0600 : 0644;
  return changed ? SaveHive(file, doc, mode) : RegistryResult::kOk;
}

// Reads the value element `name` of the key at `path`, without a lock.
RegistryResult ReadValue(RegistryHive hive, const std::vector<std::string>& path, const std::string& name,
                         const char* type, std::string* data) {
  TiXmlDocument doc;
  if (RegistryResult r = LoadHive(RegistryHiveFile(hive), &doc); r != RegistryResult::kOk) return r;
  TiXmlElement* key = FindKey(doc, path, false);
  if (!key) return RegistryResult::kNotFound;
  TiXmlElement* value = FindValue(key, name);
  if (!value) return RegistryResult::kNotFound;
  const char* t = value->Attribute("type");
  if (!t || std::string(t) != type) return RegistryResult::kWrongType;
  const char* d = value->Attribute("data");
  *data = d ? d : "";
  return RegistryResult::kOk;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* ToString(RegistryResult result) {
  switch (result) {
    case RegistryResult::kOk: return "ok";
    case RegistryResult::kNotFound: return "not found";
    case RegistryResult::kWrongType: return "wrong type";
    case RegistryResult::kAccessDenied: return "access denied";
    case RegistryResult::kBadData: return "bad data";
    case RegistryResult::kIoError: return "i/o error";
  }
  return "?";
}

// The first source that is set wins: the test folder, KAVREL_REGISTRY_DIR, KAVREL_HOME, then the
// test root. In those cases both hives share one folder and differ by file name only. Otherwise
// the machine's hive has a fixed folder, and the user's goes under XDG_CONFIG_HOME or, without it,
// .config in HOME. The result ends in a slash, since RegistryHiveFile appends the file name
// directly.
std::string RegistryFolder(RegistryHive hive) {
  {
    std::lock_guard lock(g_folder_mutex);
    if (!g_test_folder.empty()) return WithKeySlash(g_test_folder);
  }
  if (std::string dir = Env("KAVREL_REGISTRY_DIR"); !dir.empty()) return WithKeySlash(dir);
  if (std::string home = Env("KAVREL_HOME"); !home.empty()) return WithKeySlash(JoinPath(home, "registry"));
  if (std::string root = TestRootDir(); !root.empty()) return root + "registry/";
  if (hive == RegistryHive::kLocalMachine) return "/var/lib/kavrel/registry/";
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = JoinPath(Env("HOME").empty() ? "/tmp" : Env("HOME"), ".config");
  return WithKeySlash(JoinPath(config, "kavrel"));
}

std::string RegistryHiveFile(RegistryHive hive) {
  return RegistryFolder(hive) + (hive == RegistryHive::kLocalMachine ? "HKLM.xml" : "HKCU.xml");
}

void SetRegistryFolderForTesting(const std::string& folder) {
  std::lock_guard lock(g_folder_mutex);
  g_test_folder = folder;
}

RegistryResult RegistryKey::Open(RegistryHive hive, std::string_view path, RegistryKey* out) {
  RegistryKey key;
  key.hive_ = hive;
  key.path_ = SplitKeyPath(path);
  TiXmlDocument doc;
  if (RegistryResult r = LoadHive(RegistryHiveFile(hive), &doc); r != RegistryResult::kOk) return r;
  if (!FindKey(doc, key.path_, false)) return RegistryResult::kNotFound;
  if (out) *out = std::move(key);
  return RegistryResult::kOk;
}

RegistryResult RegistryKey::Create(RegistryHive hive, std::string_view path, RegistryKey* out) {
  RegistryKey key;
  key.hive_ = hive;
  key.path_ = SplitKeyPath(path);
  // Names are checked before ChangeHive, so a refused path creates neither folder nor lock file.
  for (const std::string& name : key.path_)
    if (!StorableInXml(name)) return RegistryResult::kBadData;
  RegistryResult r = ChangeHive(hive, [&](TiXmlDocument& doc, bool& changed) {
    // Looks first without creating, so that asking for an existing key does not rewrite the hive.
    changed = FindKey(doc, key.path_, false) == nullptr;
    if (changed) FindKey(doc, key.path_, true);
    return RegistryResult::kOk;
  });
  if (r == RegistryResult::kOk && out) *out = std::move(key);
  return r;
}

RegistryResult RegistryKey::DeleteKey(RegistryHive hive, std::string_view path) {
  const std::vector<std::string> parts = SplitKeyPath(path);
  if (parts.empty()) return RegistryResult::kAccessDenied;  // the hive's root stays
  return ChangeHive(hive, [&](TiXmlDocument& doc, bool&) {
    TiXmlElement* key = FindKey(doc, parts, false);
    if (!key) return RegistryResult::kNotFound;
    // RemoveChild deletes the element with the subkeys and values below it, so `key` must not be
    // used afterwards.
    key->Parent()->RemoveChild(key);
    return RegistryResult::kOk;
  });
}

RegistryResult RegistryKey::ReadDword(const std::string& name, uint32_t* value) const {
  std::string data;
  RegistryResult r = ReadValue(hive_, path_, name, "dword", &data);
  if (r != RegistryResult::kOk) return r;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(data.c_str(), &end, 10);
  // strtoull accepts a leading minus and wraps the number, hence the test for '-'. '4294967295'
  // passes; '4294967296' and '12x' give kBadData and leave `value` untouched.
  if (data.empty() || data[0] == '-' || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull)
    return RegistryResult::kBadData;
  if (value) *value = static_cast<uint32_t>(v);
  return RegistryResult::kOk;
}

RegistryResult RegistryKey::ReadString(const std::string& name, std::string* value) const {
  std::string data;
  RegistryResult r = ReadValue(hive_, path_, name, "string", &data);
  if (r == RegistryResult::kOk && value) *value = std::move(data);
  return r;
}

RegistryResult RegistryKey::ReadBinary(const std::string& name, std::vector<uint8_t>* value) const {
  std::string data;
  RegistryResult r = ReadValue(hive_, path_, name, "binary", &data);
  if (r != RegistryResult::kOk) return r;
  // Two digits make a byte: '0aff' gives 0x0A and 0xFF, and an odd count cannot be complete.
  if (data.size() % 2 != 0) return RegistryResult::kBadData;
  std::vector<uint8_t> bytes(data.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigit(data[2 * i]);
    const int lo = HexDigit(data[2 * i + 1]);
    if (hi < 0 || lo < 0) return RegistryResult::kBadData;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (value) *value = std::move(bytes);
  return RegistryResult::kOk;
}

namespace {

// Writes need an existing key: nothing is created on the path, and a missing key gives kNotFound.
// Text that XML cannot hold is refused before the hive is locked.
RegistryResult WriteValue(RegistryHive hive, const std::vector<std::string>& path, const std::string& name,
                          const char* type, const std::string& data) {
  if (!StorableInXml(name) || !StorableInXml(data)) return RegistryResult::kBadData;
  return ChangeHive(hive, [&](TiXmlDocument& doc, bool&) {
    TiXmlElement* key = FindKey(doc, path, false);
    if (!key) return RegistryResult::kNotFound;
    TiXmlElement* value = FindValue(key, name);
    if (!value) {
      TiXmlElement made(kValueElement);
      made.SetAttribute("name", name);
      value = key->InsertEndChild(made)->ToElement();
    }
    // An existing value takes on the new type as well, so a string can replace a dword; reading it
    // as a dword then gives kWrongType.
    value->SetAttribute("type", type);
    value->SetAttribute("data", data);
    return RegistryResult::kOk;
  });
}

}  // namespace

RegistryResult RegistryKey::WriteDword(const std::string& name, uint32_t value) const {
  return WriteValue(hive_, path_, name, "dword", std::to_string(value));
}

RegistryResult RegistryKey::WriteString(const std::string& name, const std::string& value) const {
  // Going through c_str cuts the text at the first NUL, which XML cannot hold: 'ab', NUL, 'cd' is
  // stored as 'ab'.
  return WriteValue(hive_, path_, name, "string", std::string(value.c_str()));
}

// Writes the high half first, the order ReadBinary reads: bytes 0x0A and 0xFF become '0aff'. An
// empty vector is stored as empty data and reads back as no bytes.
RegistryResult RegistryKey::WriteBinary(const std::string& name, const std::vector<uint8_t>& value) const {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(value.size() * 2);
  for (uint8_t b : value) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return WriteValue(hive_, path_, name, "binary", hex);
}

RegistryResult RegistryKey::DeleteValue(const std::string& name) const {
  return ChangeHive(hive_, [&](TiXmlDocument& doc, bool&) {
    TiXmlElement* key = FindKey(doc, path_, false);
    if (!key) return RegistryResult::kNotFound;
    TiXmlElement* value = FindValue(key, name);
    if (!value) return RegistryResult::kNotFound;
    key->RemoveChild(value);
    return RegistryResult::kOk;
  });
}

// Counts subkeys from 0 in document order and loads the hive on each call; kNotFound past the last
// one can end a caller's loop. Deleting a subkey moves the later ones down by one, so a loop that
// deletes must ask for the same index again.
RegistryResult RegistryKey::SubkeyName(size_t index, std::string* name) const {
  TiXmlDocument doc;
  if (RegistryResult r = LoadHive(RegistryHiveFile(hive_), &doc); r != RegistryResult::kOk) return r;
  TiXmlElement* key = FindKey(doc, path_, false);
  if (!key) return RegistryResult::kNotFound;
  size_t at = 0;
  for (TiXmlElement* e = key->FirstChildElement(kKeyElement); e; e = e->NextSiblingElement(kKeyElement), ++at) {
    if (at != index) continue;
    const char* found = e->Attribute("name");
    if (!found) return RegistryResult::kBadData;
    if (name) *name = found;
    return RegistryResult::kOk;
  }
  return RegistryResult::kNotFound;
}

}  // namespace platform
