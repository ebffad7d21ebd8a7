/*
 * Runs a command line that removes bulk devices and driver packages or installs inf sections, with
 * the system work done by the driver store passed in. Run gathers option letters, inf names and
 * sections in one pass, then acts, then pauses if details are shown. Removal takes the devices
 * first and then purges the named packages from the reinstall backups and the driver store, both
 * through UninstallOemInfCopy. The exit code comes from the device removals alone; package and
 * install failures don't change it.
 */
#include "tools/JYDrvSetup/DrvSetupMain.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/DriverStore.h"

namespace drvsetup {
namespace {

// The store's error numbers are read as errno values, so 2 becomes "No such file or directory".
std::string ErrorText(uint32_t error) { return std::strerror(static_cast<int>(error)); }

}  // namespace

DrvSetup::DrvSetup(platform::DriverStore& store, std::string program_folder, std::ostream& out,
                   std::istream& in)
    : store_(store), program_folder_(std::move(program_folder)), out_(out), in_(in) {}

// Formats twice: the first vsnprintf measures the text, the second writes it into a buffer of that
// size, so messages have no fixed length limit.
void DrvSetup::PrintDetail(const char* format, ...) {
  if (!show_details_) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and leaves the original for the real
  // formatting.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    // vsnprintf also writes a terminating zero, hence one extra byte, which the resize below cuts
    // off again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    out_ << text;
  }
  va_end(args);
}

void DrvSetup::PrintUsage() {
  out_ << "DrvSetup: 1.1.1.2334\n"
       << "DrvSetup            -- show the usage.\n"
       << "DrvSetup -[r|i] [NAME.inf [SECTION]]...  -- remove/install the frames' bulk devices and "
          "driver packages.\n"
       << "   -- when installing, each package name is followed by its section name, such as: "
          "-i \"jybulkplus.inf\" \"jybulk.dev\"\n"
       << "DrvSetup -s         -- show the details.\n"
       << "   This system keeps no driver packages: the frames work through libusb and udev, so\n"
       << "   nothing is removed or installed here.\n"
       << "press Enter to exit...";
}

// The flush comes first so that the prompt is visible while the program waits.
void DrvSetup::ReadOneCharacter() {
  out_.flush();
  in_.get();  // the end of the input ends the wait too
}

// Order matters while parsing, since an inf name takes a section just when the install letter has
// already been seen. In "a.inf sec -i" the name is kept without a section and "sec" is skipped,
// which leaves one name and no sections.
int DrvSetup::Run(const std::vector<std::string>& args) {
  bool install = false;
  bool remove = false;
  bool faulty = false;
  std::vector<std::string> infs;
  std::vector<std::string> sections;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() >= 2 && arg[0] == '-') {
      // Letters can be combined, so "-is" sets both options. A lone "-" is too short to get here
      // and is skipped further down.
      for (size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'i': case 'I': install = true; break;
          case 'r': case 'R': remove = true; break;
          case 's': case 'S': show_details_ = true; break;
          default: faulty = true; break;
        }
      }
      continue;
    }
    // The search is case-sensitive and finds ".inf" anywhere in the argument, so "a.inf" passes
    // while "A.INF" is dropped without a message.
    if (arg.size() < 4 || arg.find(".inf") == std::string::npos) continue;
    infs.push_back(arg);
    if (!install) continue;
    // The last name has no section after it, so it is taken back out; the pairs before it stay
    // matched and are still installed.
    if (i + 1 == args.size()) {
      PrintDetail("no section name for [%s]\n", arg.c_str());
      infs.pop_back();
      break;
    }
    // The next argument is taken as the section whatever it looks like: in "-is a.inf -x" the
    // section is "-x", not a faulty option.
    sections.push_back(args[++i]);
  }

  // Execution goes on after the usage text, so "-rx" prints it, reads a character and then
  // removes.
  if (args.empty() || faulty) {
    PrintUsage();
    ReadOneCharacter();
  }

  int result = kDone;
  // Removal wins when both letters are given. With "-ri a.inf sec" the section has been parsed but
  // goes unused.
  if (remove) {
    result = RemoveBulkDevices();
    for (const std::string& inf : infs) {
      CleanReinstallBackups(inf);
      CleanDriverStore(inf);
    }
  } else if (install) {
    // The lists differ when a name came before the install letter. Nothing is installed then,
    // because position i would no longer pair a name with its own section.
    if (infs.size() != sections.size()) {
      PrintDetail(" the inf name and section name should be in pairs when installing\n");
    } else {
      for (size_t i = 0; i < infs.size(); ++i) InstallInfSection(infs[i], sections[i]);
    }
  }

  // This wait is separate from the one after the usage text, so "-sx" reads two characters.
  if (show_details_) {
    out_ << "press Enter to exit...";
    ReadOneCharacter();
  }
  out_.flush();
  return result;
}

// Copies the inf into the store and installs the section if the copy worked. The folder and name
// are joined without a separator, so the folder must end with one.
void DrvSetup::InstallInfSection(const std::string& inf_name, const std::string& section) {
  const std::string path = program_folder_ + inf_name;
  const platform::InfHandle inf = store_.OpenInf(path);
  // An inf that can't be opened is passed over without a message, and there is no handle to close.
  if (inf == platform::kNoInf) return;
  std::string destination;
  uint32_t error = 0;
  bool copied = store_.CopyOemInf(path, platform::InfMedia::kPath,
                                  platform::InfCopyStyle::kNoOverwrite, destination, error);
  // Just the "exists" error leads to a second try, now replacing the stored copy; other errors are
  // reported as they are.
  if (!copied && error == platform::kStoreFileExists) {
    PrintDetail("alreadt exist,name of \"%s\", overwrite\n", inf_name.c_str());
    copied = store_.CopyOemInf(path, platform::InfMedia::kPath,
                               platform::InfCopyStyle::kReplaceOnly, destination, error);
  }
  if (!copied) {
    PrintDetail("SetupCopyOEMInf fail:%d\n", static_cast<int>(error));
  } else {
    PrintDetail("name of \"%s\" is\n\"%s\"\n", inf_name.c_str(), destination.c_str());
    store_.InstallInfSection(inf, section, platform::kInstallSectionNoCopy);
  }
  // Reached after a failed copy too, so an opened inf is closed on both paths.
  store_.CloseInf(inf);
}

// Combines the results by importance and not by number: a restart (1) outranks a failure (2).
// Failed, restart, failed gives 1.
int DrvSetup::RemoveBulkDevices() {
  std::vector<std::string> devices;
  // Without a device list the result is still done, and Run goes on to purge the packages.
  if (!store_.DevicesOfInterfaceClass(platform::kBulkInterfaceClass, devices)) return kDone;
  int result = kDone;
  for (const std::string& device : devices) {
    const int one = RemoveDevice(device);
    if (one == kNeedRestart) {
      result = kNeedRestart;
    } else if (one == kRemoveFailed && result != kNeedRestart) {
      result = kRemoveFailed;
    }
  }
  return result;
}

int DrvSetup::RemoveDevice(const std::string& device) {
  uint32_t error = 0;
  if (!store_.SetRemoveParameters(device, error)) {
    PrintDetail("SetupDiSetClassInstallParams FAILED:%d\n", static_cast<int>(error));
    return kRemoveFailed;
  }
  if (!store_.CallRemoveInstaller(device, error)) {
    PrintDetail("SetupDiCallClassInstaller FAILED:%d\n", static_cast<int>(error));
    return kRemoveFailed;
  }
  uint32_t flags = 0;
  // The removal has already succeeded here, so unreadable flags lose the restart hint but don't
  // make it a failure.
  if (!store_.GetInstallFlags(device, flags, error)) {
    PrintDetail("SetupDiGetDeviceInstallParams FAILED:%d\n", static_cast<int>(error));
    return kDone;
  }
  if (flags & (platform::kDeviceNeedRestart | platform::kDeviceNeedReboot)) {
    PrintDetail("Need Restart Computer\n");
    return kNeedRestart;
  }
  return kDone;
}

bool DrvSetup::SystemFolder(std::string& folder) {
  uint32_t error = 0;
  if (!store_.SystemFolder(folder, error)) {
    PrintDetail("getsystemdir fail:%d\n", static_cast<int>(error));
    return false;
  }
  PrintDetail("systemdir:%s\n", folder.c_str());
  return true;
}

// Looks in each backup folder for DriverFiles with the given inf in it, and deletes the folders
// that have one.
void DrvSetup::CleanReinstallBackups(const std::string& inf_name) {
  std::string system;
  if (!SystemFolder(system)) return;
  const std::string pattern = system + "\\ReinstallBackups\\*";
  std::vector<std::string> entries;
  uint32_t error = 0;
  if (!store_.ListFolder(pattern, entries, error)) {
    PrintDetail("not found dir:%s\n", pattern.c_str());
    return;
  }
  bool uninstalled = false;
  for (const std::string& entry : entries) {
    const std::string folder = system + "\\ReinstallBackups\\" + entry;
    const std::string candidate = folder + "\\DriverFiles\\" + inf_name;
    if (!store_.FileExists(candidate)) continue;
    // One successful uninstall is enough for the package, so later folders skip it; after a
    // failure the next matching folder tries again. The folder is deleted in either case.
    if (!uninstalled) {
      uninstalled = UninstallOemInfCopy(candidate);
      if (uninstalled) {
        PrintDetail("succeed.\n");
      } else {
        PrintDetail("failed:%s.\n", ErrorText(last_error_).c_str());
      }
    }
    PrintDetail("try to delete folder:%s\n", folder.c_str());
    if (store_.DeleteFolder(folder, platform::kDeleteFolderFlags, error)) {
      PrintDetail("done\n");
    } else {
      PrintDetail("fail:%s\n", ErrorText(error).c_str());
    }
  }
}

// Repository folders carry a suffix after the inf name, so "a.inf*" finds "a.inf_amd64_1". Unlike
// the backups, each match is uninstalled, and its folder isn't deleted here.
void DrvSetup::CleanDriverStore(const std::string& inf_name) {
  std::string system;
  if (!SystemFolder(system)) return;
  const std::string repository = system + "\\DriverStore\\FileRepository";
  const std::string pattern = repository + "\\" + inf_name + "*";
  std::vector<std::string> entries;
  uint32_t error = 0;
  if (!store_.ListFolder(pattern, entries, error)) {
    PrintDetail("findfirst(%s) fail:%s\n", pattern.c_str(), ErrorText(error).c_str());
    return;
  }
  for (const std::string& entry : entries) {
    const std::string candidate = repository + "\\" + entry + "\\" + inf_name;
    PrintDetail("remove :%s,", candidate.c_str());
    if (UninstallOemInfCopy(candidate)) {
      PrintDetail("succeed.\n");
    } else {
      PrintDetail("failed:%s.\n", ErrorText(last_error_).c_str());
    }
  }
}

// Uninstalling needs the name the store gave the package, which the caller doesn't know. Copying
// the inf in again reveals it as the destination: "C:\Windows\INF\oem7.inf" gives "oem7.inf".
bool DrvSetup::UninstallOemInfCopy(const std::string& inf_path) {
  std::string destination;
  uint32_t error = 0;
  // "Exists" counts as success here, since the package being in the store already is the expected
  // case and the destination is still used.
  if (!store_.CopyOemInf(inf_path, platform::InfMedia::kNone, platform::InfCopyStyle::kNoOverwrite,
                         destination, error) &&
      error != platform::kStoreFileExists) {
    // The result is a bool, so the error is kept in the member for the callers, which print it
    // right after a false return.
    last_error_ = error;
    PrintDetail("SetupCopyOEMInf fail:%d\n", static_cast<int>(error));
    return false;
  }
  PrintDetail("name of \"%s\" is\n\"%s\"\n", inf_path.c_str(), destination.c_str());
  const size_t slash = destination.rfind('\\');
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  PrintDetail("destInfName:%s\n", name.c_str());
  if (store_.UninstallOemInf(name, true, error)) {
    PrintDetail("SetupUninstallOEMInf succeed\n");
    return true;
  }
  last_error_ = error;
  PrintDetail("SetupUninstallOEMInf fail:%d\n", static_cast<int>(error));
  return false;
}

int DrvSetupMain(const std::vector<std::string>& args, platform::DriverStore& store,
                 const std::string& program_folder, std::ostream& out, std::istream& in) {
  DrvSetup setup(store, program_folder, out, in);
  return setup.Run(args);
}

}  // namespace drvsetup
