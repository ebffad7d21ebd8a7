// Where the installed driver package and touch engine are, and their versions, for
// the system block of a report.
//
// On this system a brand's install folder is <system root>opt/<folder name in lower
// case>/ (the system root is $KAVREL_SYSTEM_ROOT, default "/"); its VERSION file
// (its first line, read by foundation's ReadVersionFile) gives the version. The
// driver package counts as installed when the frames' udev rules
// (<system root>etc/udev/rules.d/70-kavrel-touch.rules) are there; the
// touch engine is the folder's bin/KavrelHelper. A lookup fails (outputs untouched)
// when its file or the VERSION file is missing.
#pragma once

#include <memory>
#include <string>

namespace JY_ANE {

class IInstallInfo {
 public:
  virtual ~IInstallInfo() = default;
  virtual bool GetDriverPackageInfo(const std::string& folder_name, std::string* path,
                                    std::string* version) = 0;
  virtual bool GetTouchEngineInfo(const std::string& folder_name, std::string* path,
                                  std::string* version) = 0;
};

// The lookups above, under the system root.
std::unique_ptr<IInstallInfo> MakeLinuxInstallInfo();

// The folder of the hosting program's executable (not of a library), ending with
// '/'; worked out once per process.
const std::string& GetHostProgramFolder();

}  // namespace JY_ANE
