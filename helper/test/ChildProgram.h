// Runs a program for a test with its standard input and output on pipes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace helpertest {

class ChildProgram {
 public:
  // Starts argv[0] (found on PATH when not absolute); stderr is inherited unless
  // `capture_errors` keeps it for Errors().
  explicit ChildProgram(const std::vector<std::string>& argv, bool capture_errors = false) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (capture_errors && pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture_errors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (capture_errors) {
      close(err[1]);
      err_ = err[0];
    }
  }
  ~ChildProgram() {
    CloseInput();
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  void Write(const std::string& text) {
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void Signal(int signal_number) { kill(pid_, signal_number); }

  // Reads output until `done` holds for what has come, or `limit` passes.
  template <typename Done>
  std::string ReadUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(output_) && std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(p, err_ >= 0 ? 2 : 1, 50) <= 0) continue;
      char buffer[4096];
      if (err_ >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t e = read(err_, buffer, sizeof(buffer));
        if (e > 0) errors_.append(buffer, static_cast<size_t>(e));
        if (e <= 0) {
          close(err_);
          err_ = -1;
        }
      }
      if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = read(out_, buffer, sizeof(buffer));
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return output_;
  }
  // Reads one line (without its end) or nothing within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    ReadUntil([](const std::string& s) { return s.find('\n') != std::string::npos; }, limit);
    const size_t end = output_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = output_.substr(0, end);
    output_.erase(0, end + 1);
    return line;
  }
  const std::string& Output() const { return output_; }
  // What came on standard error (with capture_errors) while the output was read.
  const std::string& Errors() const { return errors_; }

  // The exit status, waiting up to `limit`; nullopt when it still runs or was killed by a signal.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
  std::optional<int> status_;
};

// A UDP port that was free a moment ago on the loopback address.
inline int FreeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline void SendUdp(int port, const std::string& bytes) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  close(s);
}

}  // namespace helpertest
