// The three exports of libinstaller.so; everything else in the library is hidden.
#include "tools/installer/InstallerApi.h"

#include <string>

#include "platform/Paths.h"
#include "tools/installer/DeviceAndProcessQueries.h"
#include "tools/installer/OptionTable.h"
#include "tools/installer/ProgramLines.h"

namespace {

// The suite's programs and rules files lie beside this library, whoever loads it.
std::string LibraryFolder() { return platform::FolderOfLoadedFile(reinterpret_cast<const void*>(&Execute)); }

int ExecuteLine(const std::string& line) {
  return installer::ExecuteProgramLine(line, installer::DefaultSystemToolContext(LibraryFolder()));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int MyDllMain(const char* command_line) {
  return installer::RunOptionLine(command_line, installer::DefaultInstallerServices(ExecuteLine));
}

__attribute__((visibility("default"))) int Execute(const char* command_line) {
  if (command_line == nullptr) return -1;
  return ExecuteLine(command_line);
}

__attribute__((visibility("default"))) bool CheckAndTerminateBVK(void) {
  (void)installer::EndProcessesByName("Brevik.exe");
  (void)installer::EndProcessesByName("BVK.exe");
  return true;
}

}  // extern "C"
