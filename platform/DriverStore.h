// The driver store and device installer of the system: one call per step the driver
// setup utility makes. Windows keeps driver packages in a store and removes devices
// through their class installer; this system has no such facility, so its back end
// fails every call with ENOTSUP. Tests use RecordingDriverStore.
//
// Error codes are the store's own numbers (errno values on this system).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Store error code of an inf copy that already exists in the store.
inline constexpr uint32_t kStoreFileExists = 80;

// Install flags of a device that needs a restart or a reboot after its removal.
inline constexpr uint32_t kDeviceNeedRestart = 0x80;
inline constexpr uint32_t kDeviceNeedReboot = 0x100;

// Every section operation except file copying.
inline constexpr uint32_t kInstallSectionNoCopy = 0x3EF;

// Folder deletion flags: allow undo, no confirmation.
inline constexpr uint32_t kDeleteFolderFlags = 0x50;

// The device interface class of the frame's bulk driver.
inline constexpr char kBulkInterfaceClass[] = "{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}";

using InfHandle = intptr_t;
inline constexpr InfHandle kNoInf = 0;

enum class InfMedia { kPath, kNone };
enum class InfCopyStyle { kNoOverwrite, kReplaceOnly };

class DriverStore {
 public:
  virtual ~DriverStore() = default;

  // Opens an inf file of the current style; kNoInf when it cannot be opened.
  virtual InfHandle OpenInf(const std::string& path) = 0;
  virtual void CloseInf(InfHandle inf) = 0;
  // Copies an inf into the store. `destination` receives the name of the store's copy
  // (also when the copy fails with kStoreFileExists); on failure `error` is set.
  virtual bool CopyOemInf(const std::string& path, InfMedia media, InfCopyStyle style,
                          std::string& destination, uint32_t& error) = 0;
  virtual bool InstallInfSection(InfHandle inf, const std::string& section, uint32_t flags) = 0;
  // The devices of an interface class, absent ones included; false when the set cannot
  // be built.
  virtual bool DevicesOfInterfaceClass(const std::string& class_guid,
                                       std::vector<std::string>& devices) = 0;
  // Removal of one device: the global remove parameters, the class installer's removal,
  // then the device's install flags.
  virtual bool SetRemoveParameters(const std::string& device, uint32_t& error) = 0;
  virtual bool CallRemoveInstaller(const std::string& device, uint32_t& error) = 0;
  virtual bool GetInstallFlags(const std::string& device, uint32_t& flags, uint32_t& error) = 0;
  // The system folder of the store's host.
  virtual bool SystemFolder(std::string& folder, uint32_t& error) = 0;
  // Names of the entries matching a folder pattern; false with `error` when none match
  // or the listing fails.
  virtual bool ListFolder(const std::string& pattern, std::vector<std::string>& names,
                          uint32_t& error) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DeleteFolder(const std::string& path, uint32_t flags, uint32_t& error) = 0;
  // Removes a package from the store by the name of its copy (oemNN.inf).
  virtual bool UninstallOemInf(const std::string& name, bool force, uint32_t& error) = 0;
};

// The system's driver store: here every call fails with ENOTSUP, and the first call
// reports "driver store: not available on this platform" through `log` once.
std::unique_ptr<DriverStore> MakeSystemDriverStore(std::function<void(const std::string&)> log);

}  // namespace platform
