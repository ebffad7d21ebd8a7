/*
 * Turns configured device names into running touch sources. A name is split into file and source,
 * the file's records are loaded if they are not yet in files_, and the record's type selects the
 * factory that makes the source. The source is then configured, kept in devices_ under the
 * lower-cased name and started. One mutex guards all the maps, but sources are started and stopped
 * after it is released.
 */
#include "device/config/ConfigDeviceRegistry.h"

#include <algorithm>
#include <filesystem>

#include "device/config/ConfigDeviceName.h"
#include "device/config/DeviceFromSerial.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"

namespace device {
namespace {

// The existing file whose path equals `path` ignoring letter case, component by
// component (an exact entry wins, else the first in name order); "" when none.
std::string FindPathIgnoringCase(const std::string& path) {
  namespace fs = std::filesystem;
  // Walks down from the root one component at a time, so each folder is listed only when the exact
  // name is missing there. A relative path gives "" at once.
  const fs::path wanted(path);
  if (!wanted.is_absolute()) return {};
  fs::path found = wanted.root_path();
  for (const fs::path& part : wanted.relative_path()) {
    std::error_code ec;
    if (fs::exists(found / part, ec)) {
      found /= part;
      continue;
    }
    std::vector<std::string> matches;
    for (fs::directory_iterator it(found, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (ToLowerA(entry) == ToLowerA(part.string())) matches.push_back(entry);
    }
    if (matches.empty()) return {};
    // Directory order is unspecified, so sorting makes the choice repeatable: of "Config" and
    // "CONFIG", the latter wins because capitals sort first.
    std::sort(matches.begin(), matches.end());
    found /= matches.front();
  }
  return found.string();
}

}  // namespace

ConfigDeviceRegistry::ConfigDeviceRegistry() {
  // The factory makes a new object for each device name, so two names never share a port or a
  // parser state.
  factories_[kSerialSource] = [] { return std::make_shared<DeviceFromSerial>(); };
}

ConfigDeviceRegistry::~ConfigDeviceRegistry() { Shutdown(); }

void ConfigDeviceRegistry::RegisterSourceFactory(int type, SourceFactory factory) {
  std::lock_guard lock(mutex_);
  if (factory) {
    factories_[type] = std::move(factory);
  } else {
    factories_.erase(type);
  }
}

int ConfigDeviceRegistry::ListDevices(const std::wstring& path, std::vector<std::wstring>* out) {
  std::lock_guard lock(mutex_);
  const std::wstring key = ToLowerW(path);
  const auto found = files_.find(key);
  if (found == files_.end()) {
    std::vector<std::wstring> names;
    LoadFileLocked(path, &names);
    if (out != nullptr) out->insert(out->end(), names.begin(), names.end());
    return static_cast<int>(names.size());
  }
  for (const NonUsbDeviceConfig& record : found->second) {
    // Built from the lower-cased key, yet equal to the names a first load returns, because
    // MakeConfigDeviceName lower-cases the whole name.
    if (out != nullptr) out->push_back(MakeConfigDeviceName(key, record.name));
  }
  return static_cast<int>(found->second.size());
}

int ConfigDeviceRegistry::LoadFile(const std::wstring& path, std::vector<std::wstring>* out) {
  std::lock_guard lock(mutex_);
  return LoadFileLocked(path, out);
}

// The caller must hold mutex_. A failed read adds nothing to files_, which is what makes the next
// request try the file again.
int ConfigDeviceRegistry::LoadFileLocked(const std::wstring& path, std::vector<std::wstring>* out) {
  const std::wstring key = ToLowerW(path);
  const auto known = spellings_.find(key);
  if (known == spellings_.end()) {
    spellings_.emplace(key, path);
  } else if (known->second == key) {
    known->second = path;  // a real spelling replaces the lower-cased stand-in
  }
  std::vector<NonUsbDeviceConfig> records;
  // A name carries only the lower-cased path: open the spelling first seen, and the
  // lower-cased form only when that fails.
  const std::wstring& spelling = spellings_[key];
  if (LoadNonUsbDeviceConfig(WideToAnsi(spelling), records) != 0) {
    // The last try: the file whose path is the lower-cased one, ignoring letter case.
    records.clear();
    const std::string found = FindPathIgnoringCase(WideToAnsi(key));
    // A match equal to the spelling just tried is skipped, since that file has already failed to
    // load.
    if (found.empty() || found == WideToAnsi(spelling) || LoadNonUsbDeviceConfig(found, records) != 0) {
      return -1;
    }
  }
  if (out != nullptr) {
    for (const NonUsbDeviceConfig& record : records) out->push_back(MakeConfigDeviceName(path, record.name));
  }
  files_.emplace(key, std::move(records));
  return 0;
}

// Looks the source up or makes it under the lock, then starts it through a shared_ptr of its own,
// which keeps the object alive even if Shutdown empties the map meanwhile.
int ConfigDeviceRegistry::OpenDevice(const std::wstring& name, ITouchPointHandler* sink) {
  std::shared_ptr<IDeviceFromConfig> source;
  NonUsbDeviceConfig record;
  const std::wstring key = ToLowerW(name);
  {
    std::lock_guard lock(mutex_);
    if (key.compare(0, kConfigDevicePrefix.size(), kConfigDevicePrefix) != 0) return -1;
    const auto open = devices_.find(key);
    if (open != devices_.end()) {
      // A known source goes straight to Start, without being configured again.
      source = open->second;
    } else {
      std::wstring file;
      std::wstring source_name;
      if (!ParseConfigDeviceName(key, &file, &source_name)) return -1;
      if (files_.count(file) == 0) LoadFileLocked(file, nullptr);
      const auto records = files_.find(file);
      if (records == files_.end()) return -1;
      const std::string wanted = WideToAnsi(source_name);
      const NonUsbDeviceConfig* match = nullptr;
      for (const NonUsbDeviceConfig& candidate : records->second) {
        // The wanted name comes from a lower-cased key, so the declared name is lowered as well.
        // Of two names that differ only in case, the first in the file wins.
        if (ToLowerA(candidate.name) == ToLowerA(wanted)) {
          match = &candidate;
          break;
        }
      }
      if (match == nullptr) return -1;
      const auto factory = factories_.find(match->type);
      if (factory == factories_.end()) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write(" no source can be made for type %d of %s\n", match->type,
                                       match->name.c_str());
        return -1;
      }
      source = factory->second();
      if (!source) return -1;
      record = *match;
      source->Configure(record);
      // Kept before Start runs, so a source whose start fails can still be found and started
      // again.
      devices_.emplace(key, source);
    }
  }
  // Started outside the lock: a start may take a few hundred milliseconds.
  return source->Start(sink);
}

std::shared_ptr<IDeviceFromConfig> ConfigDeviceRegistry::FindDevice(const std::wstring& name) const {
  std::lock_guard lock(mutex_);
  const auto found = devices_.find(ToLowerW(name));
  return found == devices_.end() ? nullptr : found->second;
}

void ConfigDeviceRegistry::Shutdown() {
  std::map<std::wstring, std::shared_ptr<IDeviceFromConfig>> devices;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map under the lock and stopping the sources outside it keeps other callers from
    // waiting while threads are joined.
    devices.swap(devices_);
  }
  for (auto& [name, source] : devices) source->Stop();
}

ConfigDeviceRegistry& GetConfigDeviceRegistry() {
  // Made on first call, and the language makes that safe when several threads arrive together.
  static ConfigDeviceRegistry registry;
  return registry;
}

int LoadServiceDeviceFile(std::vector<std::wstring>* out) {
  return GetConfigDeviceRegistry().ListDevices(AnsiToWide(GetExeDirectory() + "service.jyx"), out);
}

}  // namespace device
