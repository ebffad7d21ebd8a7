// The registry of configured (non-USB) touch sources, one per process.
//
// It reads the `non_usb_device` declarations of a configuration file (service.jyx in
// the program folder for the suite itself), names each source "#cfg#<path>#<name>"
// (see ConfigDeviceName.h), and creates, keeps and restarts the sources that screens
// open by such a name. Serial sources (type 0) are built in; TUIO sources (type 1)
// live above this layer and are made by a factory the program registers at start
// (RegisterSourceFactory). A type without a factory opens nothing (-1, logged).
//
// Names and map keys are lower-cased; a file is opened by its path as first written,
// and only as a last try by the lower-cased path of a name (matched against the
// folders ignoring letter case). A file read once is remembered for the life of the
// registry. Sources stay in the registry until Shutdown (or its
// destruction), which stops every one of them.
//
// The operations are meant for one controlling thread at a time (the tray program's
// main thread, the engine's command thread, a screen's open and close); a mutex makes
// them safe anyway. Sources deliver their points on their own threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/config/NonUsbDeviceConfig.h"

class ITouchPointHandler;

namespace device {

class ConfigDeviceRegistry {
 public:
  using SourceFactory = std::function<std::shared_ptr<IDeviceFromConfig>()>;

  ConfigDeviceRegistry();
  ~ConfigDeviceRegistry();  // Shutdown
  ConfigDeviceRegistry(const ConfigDeviceRegistry&) = delete;
  ConfigDeviceRegistry& operator=(const ConfigDeviceRegistry&) = delete;

  // Makes the sources of `type` with `factory` (an empty factory removes it).
  // Serial sources have a built-in factory, which this may replace (tests do).
  void RegisterSourceFactory(int type, SourceFactory factory);

  // Appends the configured device names declared in `path` to `out` (when given), in
  // file order; returns their count, 0 when the file cannot be read (and it is read
  // again at the next request).
  int ListDevices(const std::wstring& path, std::vector<std::wstring>* out);
  // Reads `path` when it has not been read yet and remembers its records; appends
  // the names to `out` (when given). 0 on success, -1 when the file gave no source.
  int LoadFile(const std::wstring& path, std::vector<std::wstring>* out);
  // Creates (configures and starts) or restarts the source `name` feeding `sink`.
  // Returns the source's Start result (0 or -1), or -1 when the name does not name a
  // declared source of a type that can be made. A created source is kept whatever
  // its Start gave, so a later open restarts the same object.
  int OpenDevice(const std::wstring& name, ITouchPointHandler* sink);
  // The open source of that name (letter case ignored), or null.
  std::shared_ptr<IDeviceFromConfig> FindDevice(const std::wstring& name) const;
  // Stops every source and forgets them (the remembered files stay).
  void Shutdown();

 private:
  int LoadFileLocked(const std::wstring& path, std::vector<std::wstring>* out);

  mutable std::mutex mutex_;
  std::map<int, SourceFactory> factories_;
  std::map<std::wstring, std::shared_ptr<IDeviceFromConfig>> devices_;
  std::map<std::wstring, std::vector<NonUsbDeviceConfig>> files_;
  // lower-cased path -> the path as the caller first wrote it
  std::map<std::wstring, std::wstring> spellings_;
};

// The process-wide registry, made on first use; programs call Shutdown before they
// end so that no source thread outlives main.
ConfigDeviceRegistry& GetConfigDeviceRegistry();

// The configured device names of service.jyx in the program folder, appended to
// `out`; returns their count.
int LoadServiceDeviceFile(std::vector<std::wstring>* out);

}  // namespace device
