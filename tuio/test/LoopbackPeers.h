// Small loopback peers and waiting helpers for the socket tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace looptest {

inline constexpr int kWaitMs = 10000;

// A blocking TCP connection to 127.0.0.1:port; -1 when it fails.
inline int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1 with a free port (written to `port`).
inline int ListenOnFreePort(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// A port that was free a moment ago (bound, then released).
inline int FreePort() {
  int port = 0;
  const int fd = ListenOnFreePort(&port);
  close(fd);
  return port;
}

inline int AcceptWithin(int listener, int timeout_ms = kWaitMs) {
  pollfd entry{listener, POLLIN, 0};
  if (poll(&entry, 1, timeout_ms) <= 0) return -1;
  return accept(listener, nullptr, nullptr);
}

inline bool SendAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Reads until `count` NUL-ended messages arrived, the peer closed, or the time is up.
inline std::vector<std::string> ReadMessages(int fd, size_t count, int timeout_ms = kWaitMs) {
  std::vector<std::string> messages;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<char> buffer(65536);
  while (messages.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) break;
    for (ssize_t i = 0; i < received; ++i) {
      if (buffer[i] == '\0') {
        messages.push_back(pending);
        pending.clear();
      } else {
        pending.push_back(buffer[i]);
      }
    }
  }
  return messages;
}

// True when the peer closed (or reset) the connection within the time.
inline bool PeerClosedWithin(int fd, int timeout_ms = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    if (recv(fd, buffer, sizeof(buffer), 0) <= 0) return true;
  }
}

// Runs a shell command and returns what it wrote to standard output (binary safe).
inline std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// A list of events that test threads wait on.
template <typename T>
class Recorder {
 public:
  void Add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  // Waits until at least `count` items were added; true when they were.
  bool WaitForCount(size_t count, int timeout_ms = kWaitMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return items_.size() >= count; });
  }
  std::vector<T> Items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Polls `condition` until it holds or the time is up (for state that has no event).
inline bool Eventually(const std::function<bool()>& condition, int timeout_ms = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
    usleep(1000);
  }
  return true;
}

}  // namespace looptest
