// DrvSetup: removes the frame's bulk devices and driver packages, or installs inf
// sections, through the system's driver store.
//
//   DrvSetup -r a.inf b.inf ...           remove every bulk device, then purge each
//                                         package from the store and its reinstall backups
//   DrvSetup -i a.inf sectionA b.inf ...  copy each inf into the store, install its section
//   DrvSetup -s ...                       show the details and wait for a key at the end
//
// Option letters are gathered from every argument beginning with '-' (either case); any
// other letter prints the usage text and waits for one character, after which the actions
// still run. Exit code: 0 done, 1 a removed device needs a restart, 2 a removal failed.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/DriverStore.h"

namespace drvsetup {

// Exit codes (also RemoveDevice's results).
inline constexpr int kDone = 0;
inline constexpr int kNeedRestart = 1;
inline constexpr int kRemoveFailed = 2;

class DrvSetup {
 public:
  // `program_folder` ends with '/'; inf files to install are looked up there.
  DrvSetup(platform::DriverStore& store, std::string program_folder, std::ostream& out,
           std::istream& in);

  // `args` without the program name; returns the exit code.
  int Run(const std::vector<std::string>& args);

  void SetShowDetails(bool show) { show_details_ = show; }
  // printf-style message, written only when details are shown.
  void PrintDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void InstallInfSection(const std::string& inf_name, const std::string& section);
  int RemoveBulkDevices();
  int RemoveDevice(const std::string& device);
  void CleanReinstallBackups(const std::string& inf_name);
  void CleanDriverStore(const std::string& inf_name);
  bool UninstallOemInfCopy(const std::string& inf_path);

 private:
  void PrintUsage();
  void ReadOneCharacter();
  bool SystemFolder(std::string& folder);

  platform::DriverStore& store_;
  std::string program_folder_;
  std::ostream& out_;
  std::istream& in_;
  bool show_details_ = false;
  uint32_t last_error_ = 0;
};

int DrvSetupMain(const std::vector<std::string>& args, platform::DriverStore& store,
                 const std::string& program_folder, std::ostream& out, std::istream& in);

}  // namespace drvsetup
