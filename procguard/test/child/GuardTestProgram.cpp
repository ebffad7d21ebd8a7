// A stand-in for the suite's programs in the guard's tests, copied under their names.
//
//   <copy> [/s] [ignore-term]   runs until it is asked to quit (SIGUSR1) or ended
//                               (SIGTERM, unless "ignore-term"; SIGKILL always)
//   <copy> /q                   asks every running copy at the same path to quit,
//                               as the tray program's second instance does, and ends
//
// Each event is one line "<name> <event>" appended to $KAVREL_GUARD_TEST_LOG; once a
// running copy is ready for signals it writes its process id as a line into the
// FIFO $KAVREL_GUARD_TEST_READY.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string ExePath(int pid) {
  char buffer[4096];
  const std::string link = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void Append(const char* variable, const std::string& line) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = ExePath(0);
  const std::string name = self.substr(self.rfind('/') + 1);
  bool quit = false;
  bool ignore_term = false;
  std::string start = "start";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/q") == 0) quit = true;
    if (std::strcmp(argv[i], "ignore-term") == 0) ignore_term = true;
    if (std::strcmp(argv[i], "/s") == 0) start += " /s";
  }
  const auto log = [&name](const std::string& event) { Append("KAVREL_GUARD_TEST_LOG", name + " " + event + "\n"); };

  if (quit) {
    log("/q");
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 1;
    while (dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0 || pid == ::getpid()) continue;
      if (ExePath(pid) == self) ::kill(pid, SIGUSR1);
    }
    ::closedir(proc);
    return 0;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  log(start);
  Append("KAVREL_GUARD_TEST_READY", std::to_string(::getpid()) + "\n");
  for (;;) {
    const int signal = sigwaitinfo(&set, nullptr);
    if (signal == SIGUSR1) {
      log("quit");
      return 0;
    }
    if (signal == SIGTERM && ignore_term) {
      log("ignored term");
      continue;
    }
    if (signal == SIGTERM) {
      log("term");
      return 0;
    }
    if (signal == SIGINT) return 0;
  }
}
