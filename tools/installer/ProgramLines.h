// Running one program line of the installer (Execute).
//
// The line is cut into words (SplitProgramWords). A first word "sc.exe" or
// "devcon.exe" (any case) runs the tool's Linux form in this library
// (SystemToolLines.h). Any other first word names a program of the program folder (the
// library's own folder): the word without a final ".exe". The program is started with
// the other words as its arguments, its standard streams on /dev/null, this process's
// environment and working folder, and waited for without a time limit; its exit code
// is returned unchanged (128 + the signal when a signal ended it).
//
// -1, with nothing started: an empty line, a first word holding a folder ('/' or '\'),
// a command script (".cmd"), a name that is no executable file of the program folder,
// or a program that cannot be started. Neither the search path nor the working folder
// is ever looked in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/installer/SystemToolLines.h"

namespace installer {

// The program a first word names: its absolute path in `program_folder`, or "" when
// the word does not name a program there (see above). Tool words give "".
std::string ResolveProgram(const std::string& first_word, const std::string& program_folder);

// What a line does, without running it.
enum class LineKind { kRefused, kServiceTool, kDeviceTool, kProgram };
LineKind ClassifyLine(const std::vector<std::string>& words);

// Runs one line as described above.
int ExecuteProgramLine(const std::string& line, const SystemToolContext& context);

}  // namespace installer
