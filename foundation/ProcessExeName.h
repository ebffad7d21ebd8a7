// The executable file name of a process.
#pragma once

#include <cstdint>
#include <string>

// The file name (without folder) of the executable of process `pid` in `name`.
// True when the process list could be read; a process id that names no process
// leaves `name` empty and still returns true.
bool GetProcessExeName(uint32_t pid, std::string& name);
