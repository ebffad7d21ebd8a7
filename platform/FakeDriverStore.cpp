/*
 * Plays back scripted answers to driver-store calls. Each overridden method first appends its line
 * to `calls` and then looks up its answer in the public tables, so failed calls are logged too and
 * a test can check the exact order. With nothing scripted, opens, copies and listings fail, while
 * deletes and uninstalls succeed. There is no locking.
 */
#include "platform/FakeDriverStore.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

InfHandle RecordingDriverStore::OpenInf(const std::string& path) {
  calls.push_back("open " + path);
  if (!openable_infs.count(path)) return kNoInf;
  open_paths_.push_back(path);
  // The handle is the 1-based position in open_paths_: the first successful open gives 1, the
  // second 2, even for the same path. Closing removes nothing, so a handle is not given out twice.
  return static_cast<InfHandle>(open_paths_.size());
}

void RecordingDriverStore::CloseInf(InfHandle inf) { calls.push_back("close " + std::to_string(inf)); }

bool RecordingDriverStore::CopyOemInf(const std::string& path, InfMedia media, InfCopyStyle style,
                                      std::string& destination, uint32_t& error) {
  calls.push_back("copy " + path + (media == InfMedia::kPath ? " path" : " none") +
                  (style == InfCopyStyle::kNoOverwrite ? " noover" : " replace"));
  const auto it = copies.find({path, style});
  if (it == copies.end()) {
    destination.clear();
    error = 2;
    return false;
  }
  // Filled in even when the scripted answer is an error, so a test can pair a failure with a
  // destination.
  destination = it->second.destination;
  error = it->second.error;
  return error == 0;
}

bool RecordingDriverStore::InstallInfSection(InfHandle inf, const std::string& section, uint32_t flags) {
  char hex[16];
  // Flags of 16 are logged as "0x10", but 0 as plain "0": the # form adds no prefix to zero.
  std::snprintf(hex, sizeof hex, "%#x", flags);
  calls.push_back("section " + std::to_string(inf) + " " + section + " " + hex);
  return true;
}

bool RecordingDriverStore::DevicesOfInterfaceClass(const std::string& class_guid,
                                                   std::vector<std::string>& ids) {
  calls.push_back("devices " + class_guid);
  ids.clear();
  // The class is logged but does not filter: every scripted device is returned.
  if (!devices) return false;
  for (const Device& d : *devices) ids.push_back(d.id);
  return true;
}

const RecordingDriverStore::Device* RecordingDriverStore::Find(const std::string& id) const {
  if (!devices) return nullptr;
  for (const Device& d : *devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

bool RecordingDriverStore::SetRemoveParameters(const std::string& device, uint32_t& error) {
  calls.push_back("setremove " + device);
  const Device* d = Find(device);
  // A device that is not in the script fails with 2, as in the two methods below.
  error = d ? d->set_parameters_error : 2;
  return error == 0;
}

bool RecordingDriverStore::CallRemoveInstaller(const std::string& device, uint32_t& error) {
  calls.push_back("remove " + device);
  const Device* d = Find(device);
  error = d ? d->installer_error : 2;
  return error == 0;
}

bool RecordingDriverStore::GetInstallFlags(const std::string& device, uint32_t& flags, uint32_t& error) {
  calls.push_back("flags " + device);
  const Device* d = Find(device);
  error = d ? d->flags_error : 2;
  // Set apart from the error, so a known device's flags are returned even when the call fails.
  flags = d ? d->flags : 0;
  return error == 0;
}

bool RecordingDriverStore::SystemFolder(std::string& folder, uint32_t& error) {
  calls.push_back("systemdir");
  folder = system_folder_error == 0 ? system_folder : std::string();
  error = system_folder_error;
  return error == 0;
}

bool RecordingDriverStore::ListFolder(const std::string& pattern, std::vector<std::string>& names,
                                      uint32_t& error) {
  calls.push_back("list " + pattern);
  // The pattern is a plain key and its wildcards are not expanded. A listing scripted as empty
  // fails just like a missing one.
  const auto it = listings.find(pattern);
  names = it == listings.end() ? std::vector<std::string>() : it->second;
  error = names.empty() ? 2 : 0;
  return !names.empty();
}

bool RecordingDriverStore::FileExists(const std::string& path) {
  calls.push_back("exists " + path);
  return files.count(path) > 0;
}

bool RecordingDriverStore::DeleteFolder(const std::string& path, uint32_t flags, uint32_t& error) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", flags);
  calls.push_back("delete " + path + " " + hex);
  // Only the result is scripted: `files` and `listings` stay as they are, so FileExists answers
  // the same after a delete.
  const auto it = delete_errors.find(path);
  error = it == delete_errors.end() ? 0 : it->second;
  return error == 0;
}

bool RecordingDriverStore::UninstallOemInf(const std::string& name, bool force, uint32_t& error) {
  calls.push_back("uninstall " + name + (force ? " force" : ""));
  const auto it = uninstall_errors.find(name);
  error = it == uninstall_errors.end() ? 0 : it->second;
  return error == 0;
}

}  // namespace platform
