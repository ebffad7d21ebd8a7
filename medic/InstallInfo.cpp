/*
 * Finds the installed driver package and touch engine by testing for a file that marks each one
 * and reading the version from the brand's install folder. Both lookups need both parts and write
 * their outputs only once both are found.
 */
#include "medic/InstallInfo.h"

#include <cctype>

#include "foundation/VersionFile.h"
#include "platform/Paths.h"
#include "platform/ServiceControl.h"

namespace JY_ANE {

namespace install_info {

std::string InstallFolder(const std::string& folder_name) {
  std::string lower = folder_name;
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return platform::JoinPath(platform::JoinPath(platform::SystemRoot(), "opt"), lower);
}

bool ReadVersion(const std::string& folder, std::string* version) {
  return foundation::ReadVersionFile(folder, version);
}

class LinuxInstallInfo : public IInstallInfo {
 public:
  bool GetDriverPackageInfo(const std::string& folder_name, std::string* path,
                            std::string* version) override {
    // The rules path is the same for every brand; folder_name decides only where the version is
    // read. The text is appended directly, so the system root must end with a slash.
    const std::string rules = platform::SystemRoot() + "etc/udev/rules.d/70-kavrel-touch.rules";
    std::string found;
    if (!platform::FileExists(rules) || !ReadVersion(InstallFolder(folder_name), &found)) return false;
    *path = rules;
    *version = found;
    return true;
  }
  bool GetTouchEngineInfo(const std::string& folder_name, std::string* path,
                          std::string* version) override {
    const std::string folder = InstallFolder(folder_name);
    const std::string engine = platform::JoinPath(folder, "bin/KavrelHelper");
    std::string found;
    if (!platform::FileExists(engine) || !ReadVersion(folder, &found)) return false;
    *path = engine;
    *version = found;
    return true;
  }
};

}  // namespace install_info

std::unique_ptr<IInstallInfo> MakeLinuxInstallInfo() {
  return std::make_unique<install_info::LinuxInstallInfo>();
}

const std::string& GetHostProgramFolder() {
  // A local static is initialised once, even with several threads calling, and the returned
  // reference stays valid until the program exits.
  static const std::string folder = platform::ProgramDir();
  return folder;
}

}  // namespace JY_ANE
