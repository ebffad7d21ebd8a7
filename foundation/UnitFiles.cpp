/*
 * Installs systemd service files below a chosen root folder. Text files are written under a
 * temporary name and renamed into place, units are enabled through a symbolic link, and the shared
 * group and runtime folder are declared and, on the live system, applied by running two systemd
 * tools. Nothing is kept between calls. Making and checking the enable link build the same two
 * strings, so both agree on where the link lies and where it points.
 */
#include "foundation/UnitFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/ServiceControl.h"

bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = path.substr(0, slash);
  // Makes each parent in turn: for "/etc/tmpfiles.d" first "/etc", then the whole. The results are
  // ignored because an existing folder fails too; a folder that is really missing makes fopen
  // fail.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') ::mkdir(folder.substr(0, pos).c_str(), 0755);
  }
  // Lies in the same folder, hence on the same file system, so rename can replace the old file in
  // one step.
  const std::string temporary = path + ".new";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Buffered bytes may reach the disk only here, so a full disk can first show as a failed close.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || ::chmod(temporary.c_str(), mode) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error != 0 ? error : EIO;
    return false;
  }
  return true;
}

std::string UnitWantsLink(const std::string& root, const std::string& unit) {
  return platform::UnitFolder(root) + "multi-user.target.wants/" + unit;
}

std::string UnitLinkTarget(const std::string& unit) { return "/etc/systemd/system/" + unit; }

bool MakeUnitWantsLink(const std::string& root, const std::string& unit) {
  const std::string link = UnitWantsLink(root, unit);
  ::mkdir(link.substr(0, link.rfind('/')).c_str(), 0755);
  ::unlink(link.c_str());
  // The target leaves out the root, so a link made under another root fits once that tree is the
  // system's own.
  return ::symlink(UnitLinkTarget(unit).c_str(), link.c_str()) == 0;
}

bool UnitWantsLinkPointsAtUnit(const std::string& root, const std::string& unit) {
  char buffer[4096];
  // readlink adds no NUL; only the returned length marks the end.
  const ssize_t n = ::readlink(UnitWantsLink(root, unit).c_str(), buffer, sizeof(buffer));
  return n > 0 && std::string(buffer, static_cast<size_t>(n)) == UnitLinkTarget(unit);
}

std::string UnitExecPath(const std::string& path) {
  std::string out;
  bool plain = true;
  for (char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!safe) plain = false;
    // systemd expands % and $ in command lines, so both are doubled: /opt/a b/50% becomes "/opt/a
    // b/50%%", quoted for its space.
    if (c == '%') {
      out += "%%";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return plain ? out : "\"" + out + "\"";
}

bool WriteSharedServiceFiles(const std::string& root, std::vector<std::string>* tool_errors) {
  const std::string tmpfiles = root + "etc/tmpfiles.d/kavrel.conf";
  const std::string sysusers = root + "etc/sysusers.d/kavrel.conf";
  const bool written = WriteFileAtomic(sysusers, kSysusersLine) && WriteFileAtomic(tmpfiles, kTmpfilesLine);
  if (root == "/") {
    // The group comes first, because the runtime folder is given to it.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/systemd-sysusers", sysusers},
          std::vector<std::string>{"/usr/bin/systemd-tmpfiles", "--create", tmpfiles}}) {
      std::string error;
      if (!RunSystemTool(argv, &error) && tool_errors) tool_errors->push_back(error);
    }
  }
  return written;
}

bool RunSystemTool(const std::vector<std::string>& argv, std::string* error) {
  std::string reason;
  std::unique_ptr<platform::Process> process = platform::Process::Start(argv, &reason);
  if (!process) {
    if (error) *error = reason;
    return false;
  }
  process->Wait(platform::kInfinite);
  const std::optional<int> code = process->ExitCode();
  if (code && *code == 0) return true;
  if (error) *error = argv[0] + " ended with " + std::to_string(code ? *code : -1);
  return false;
}
