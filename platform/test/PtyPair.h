// A pseudo-terminal pair for serial-port tests: the slave's path stands for a serial
// device, the test plays the peer on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ptytest {

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof(name)) == 0) slave_path_ = name;
  }
  ~PtyPair() {
    if (master_ >= 0) close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  const std::string& slave_path() const { return slave_path_; }

  void Send(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 1000);
      }
    }
  }

  // Reads until `count` bytes came or `timeout_ms` passed.
  std::vector<uint8_t> Receive(size_t count, int timeout_ms = 5000) const {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      std::array<uint8_t, 256> buffer{};
      const ssize_t got = read(master_, buffer.data(), std::min(buffer.size(), count - out.size()));
      if (got > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// Runs a command and returns its standard output ("" when it cannot run).
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// True when `stty -a` output lists `flag` (such as "cs8" or "-icanon") as a word.
inline bool SttyHasFlag(const std::string& output, const std::string& flag) {
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find_first_of(" \n;", start);
    const size_t stop = end == std::string::npos ? output.size() : end;
    if (output.compare(start, stop - start, flag) == 0) return true;
    start = stop + 1;
  }
  return false;
}

}  // namespace ptytest
