// The driver setup utility's command line: the bytes split at NULs into arguments, run
// over a scripted driver store with a device of each kind and listings for "a.inf".
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/FakeDriverStore.h"
#include "tools/JYDrvSetup/DrvSetupMain.h"

KAVREL_FUZZ_ENTRY {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  platform::RecordingDriverStore store;
  store.devices = std::vector<platform::RecordingDriverStore::Device>{
      {"d1", 0, 0, 0, 0x80}, {"d2", 0, 5, 0, 0}, {"d3", 0, 0, 6, 0}};
  store.openable_infs = {"/fuzz/a.inf"};
  store.copies[{"/fuzz/a.inf", platform::InfCopyStyle::kNoOverwrite}] = {platform::kStoreFileExists, "oem1.inf"};
  store.listings["C:\\Windows\\system32\\ReinstallBackups\\*"] = {"1", "2"};
  store.files = {"C:\\Windows\\system32\\ReinstallBackups\\1\\DriverFiles\\a.inf"};
  std::istringstream in("x");
  std::ostringstream out;
  const int code = drvsetup::DrvSetupMain(args, store, "/fuzz/", out, in);
  FUZZ_CHECK(code == 0 || code == 1);
  return 0;
}
