// Program and data folders, and path joining.
//
// The program folder holds what the suite ships (configuration, plug-ins, libraries
// loaded by name) and is only read. Files the suite writes (log, Report, Reserved,
// saved settings) go under the data folder. KAVREL_HOME, when set, is both.
// Folder texts returned here end with '/', so a file name can be appended directly.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder of the running executable (or $KAVREL_HOME), ending with '/'.
std::string ProgramDir();

// The folder a test program keeps everything it writes under: $KAVREL_TEST_ROOT when
// it is an absolute path, ending with '/'; "" otherwise. When it is set, the runtime,
// system runtime, registry and data folders that no setting of their own names lie
// under it (run/, system/, registry/, data/), so that a test never reaches the
// machine's service, registry or data.
std::string TestRootDir();
// The real folder of the loaded file (the executable or a shared library) whose code
// or data holds `address`, ending with '/'; "" when it cannot be told. A library finds
// its own folder with the address of one of its functions, whatever program loaded it.
std::string FolderOfLoadedFile(const void* address);

// Where written files go, ending with '/': $KAVREL_DATA_DIR when set; else
// $KAVREL_HOME when set; else data/ under the test root when there is one; else the
// program folder when it is writable; else /var/lib/kavrel/ for root and
// $XDG_STATE_HOME/kavrel/ (default ~/.local/state/kavrel/) for everyone else.
// The folder is created when missing.
std::string DataDir();

// Joins two path pieces with exactly one '/' between them. An empty piece adds nothing.
std::string JoinPath(std::string_view a, std::string_view b);

// Creates `path` and every missing parent (mode 0755, or 0700 when `private_dir`).
// True when the folder exists afterwards.
bool MakeDirectories(const std::string& path, bool private_dir = false);

// True when `path` names an existing regular file / folder.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace platform
