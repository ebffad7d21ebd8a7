// A driver store for tests: answers from a script and records every call in order as
// one line of text ("open <path>", "copy <path> path|none noover|replace", ...).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DriverStore.h"

namespace platform {

class RecordingDriverStore : public DriverStore {
 public:
  struct CopyAnswer {
    uint32_t error = 0;  // 0: the copy succeeds
    std::string destination;
  };
  struct Device {
    std::string id;
    uint32_t set_parameters_error = 0;  // 0: succeeds
    uint32_t installer_error = 0;
    uint32_t flags_error = 0;
    uint32_t flags = 0;
  };

  // Inf paths that open.
  std::set<std::string> openable_infs;
  // Copy answers by path and style; a copy without an answer fails with 2.
  std::map<std::pair<std::string, InfCopyStyle>, CopyAnswer> copies;
  // The bulk devices; none: the set cannot be built.
  std::optional<std::vector<Device>> devices;
  std::string system_folder = "C:\\Windows\\system32";
  uint32_t system_folder_error = 0;
  // Listings by pattern; a pattern without one fails with 2.
  std::map<std::string, std::vector<std::string>> listings;
  std::set<std::string> files;
  std::map<std::string, uint32_t> delete_errors;     // default: deleted
  std::map<std::string, uint32_t> uninstall_errors;  // default: uninstalled

  std::vector<std::string> calls;

  InfHandle OpenInf(const std::string& path) override;
  void CloseInf(InfHandle inf) override;
  bool CopyOemInf(const std::string& path, InfMedia media, InfCopyStyle style,
                  std::string& destination, uint32_t& error) override;
  bool InstallInfSection(InfHandle inf, const std::string& section, uint32_t flags) override;
  bool DevicesOfInterfaceClass(const std::string& class_guid,
                               std::vector<std::string>& ids) override;
  bool SetRemoveParameters(const std::string& device, uint32_t& error) override;
  bool CallRemoveInstaller(const std::string& device, uint32_t& error) override;
  bool GetInstallFlags(const std::string& device, uint32_t& flags, uint32_t& error) override;
  bool SystemFolder(std::string& folder, uint32_t& error) override;
  bool ListFolder(const std::string& pattern, std::vector<std::string>& names,
                  uint32_t& error) override;
  bool FileExists(const std::string& path) override;
  bool DeleteFolder(const std::string& path, uint32_t flags, uint32_t& error) override;
  bool UninstallOemInf(const std::string& name, bool force, uint32_t& error) override;

 private:
  const Device* Find(const std::string& id) const;
  std::vector<std::string> open_paths_;
};

}  // namespace platform
