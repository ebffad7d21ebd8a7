// The launch-at-logon flag file "startup.dat" in the data folder: one decimal number,
// no line end; the program writes only "0" or "1". Non-zero means the program is to
// run at logon, where it is started with the switch "startup".
#pragma once

#include <string>

namespace host {

// "<data folder>/startup.dat".
std::string StartupFlagPath();

// The number the file starts with (optional blanks and sign, then digits; saturated
// at the int range). 0 when the file is missing or unreadable, is not a regular file,
// or does not start with a number.
int ReadStartupFlag();

// Writes "1" for any non-zero flag, else "0" (the file created or truncated). False
// when it could not be written; callers may ignore it.
bool WriteStartupFlag(int flag);

}  // namespace host
