// A running process of another user, for tests of what the suite may end.
//
// As root: a child that gave up root for the user nobody (65534) and then runs the
// given program, so that it bears that program's name. Otherwise no such child can be
// made; tests fall back to process 1 when it is not this user's.
#pragma once

#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessQuery.h"

namespace platformtest {

class OtherUserProcess {
 public:
  static constexpr int kNobody = 65534;

  // Runs `path` (with `args`) as nobody and waits until the process runs that program.
  // nullptr when this process is not root or the child did not come up; `why` says so.
  // The program's folders must be open to others.
  static std::unique_ptr<OtherUserProcess> Start(const std::string& path, const std::vector<std::string>& args,
                                                 std::string* why) {
    if (::geteuid() != 0) {
      *why = "only root can run a child as another user";
      return nullptr;
    }
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      *why = "fork failed";
      return nullptr;
    }
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::unique_ptr<OtherUserProcess> child(new OtherUserProcess(pid));
    char real[PATH_MAX];
    const std::string program = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto exe = platform::ProcessExePath(pid);
      const auto uid = platform::ProcessUid(pid);
      if (exe && *exe == program && uid && *uid == kNobody) return child;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        child->reaped_ = true;
        *why = "the child as nobody ended with status " + std::to_string(status);
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "the child as nobody did not start " + path;
    return nullptr;
  }

  ~OtherUserProcess() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  int Id() const { return pid_; }
  // True while the child runs (not ended, not a zombie).
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }

 private:
  explicit OtherUserProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace platformtest
