// The installer's option words and what each runs (MyDllMain).
//
// A line is split with SplitCommandLine; its word is compared with the table exactly,
// letter case included, and the first match runs its program lines one after another,
// each to its end whatever the one before gave; the result is the last line's. Words
// of the table take no arguments, except "-ishiddeviceexist" (IsHidDeviceStarted of
// its first argument; 0 without one). Any other word ends the processes named by its
// first argument (EndProcessesByName), or gives 0 without one.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/WindowMessenger.h"
#include "tools/installer/DeviceAndProcessQueries.h"

namespace installer {

struct OptionRow {
  const char* word;
  std::vector<const char*> lines;
  bool broadcast_settings_change = false;  // after the lines: WM_WININICHANGE to all windows
};

// The table, in its order of comparison.
std::span<const OptionRow> OptionRows();

// The message that tells every top-level window that system settings changed.
inline constexpr uint32_t kSettingsChangeMessage = 0x001A;

// What MyDllMain reaches; every member must be set (DefaultInstallerServices).
struct InstallerServices {
  std::function<int(const std::string& line)> execute;
  platform::PresentDeviceLister devices;
  ProcessLister processes;
  platform::ProcessOpener open_process;
  std::function<platform::WindowMessenger&()> messenger;
};

// Execute of this library (the program folder is the library's folder), the real
// devices and own-user processes, the platform's window messenger.
InstallerServices DefaultInstallerServices(std::function<int(const std::string& line)> execute);

// MyDllMain: -1 for a null line or one over kMaxCommandLine bytes (nothing runs).
int RunOptionLine(const char* command_line, const InstallerServices& services);

}  // namespace installer
