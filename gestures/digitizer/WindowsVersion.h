// The system-version branches of the digitizer output, from the platform's version
// setting (10.0 unless KAVREL_OS_VERSION asks for an older system).
#pragma once

namespace JY_KV_Service {

// Windows 8 or later (6.2 and up). Each call refreshes one process-wide atomic flag;
// when the version cannot be read the last answer is kept (false at first).
bool IsWindows8OrLater();
// Windows Vista (6.0): the single-touch virtual digitizer. False when unreadable.
bool IsWindowsVista();

}  // namespace JY_KV_Service
