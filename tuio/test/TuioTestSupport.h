// Helpers shared by the TUIO tests: golden datagram files, a loopback UDP capture,
// a log file to read back, and a small OSC encoder for hand-made input packets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ErrorLogImpl.h"

namespace tuio_test {

using Bytes = std::vector<uint8_t>;

// Reads test/data/<name>: hex bytes, '#' comments, datagrams separated by "--".
inline std::vector<Bytes> ReadGolden(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<Bytes> out(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "--") {
      out.emplace_back();
      continue;
    }
    std::istringstream words(line);
    std::string hex;
    while (words >> hex) out.back().push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
  }
  return out;
}

inline std::string Hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", bytes[i]);
    s += buf;
    s += (i % 16 == 15) ? '\n' : ' ';
  }
  return s;
}

// A UDP socket on 127.0.0.1 with a free port that collects datagrams.
class UdpCapture {
 public:
  // Bound to `address` (host order) and `port` (0: a free one).
  explicit UdpCapture(int port = 0, uint32_t address = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpCapture() { close(fd_); }
  int Port() const { return port_; }
  int Handle() const { return fd_; }
  bool Bound() const { return bound_; }

  // The next datagram, or nothing after `timeout_ms`.
  std::optional<Bytes> Receive(int timeout_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Bytes data(65536);
    const ssize_t n = recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<size_t>(n));
    return data;
  }

  // True when nothing arrived before a marker datagram sent now from another socket
  // (loopback keeps the order, so no waiting for absence is needed).
  bool NothingMore() {
    const char marker[] = "marker";
    SendTo(port_, marker, sizeof(marker));
    const std::optional<Bytes> next = Receive();
    return next && next->size() == sizeof(marker) &&
           std::memcmp(next->data(), marker, sizeof(marker)) == 0;
  }

  static void SendTo(int port, const void* data, size_t size) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    close(fd);
  }

 private:
  int fd_;
  int port_;
  bool bound_ = false;
};

// A port that was free a moment ago.
inline int FreeUdpPort() {
  UdpCapture probe;
  return probe.Port();
}

// A temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tuio-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Opens the process log in a temporary folder; Text() stops it and returns its lines.
class LogCapture {
 public:
  LogCapture() { ErrorLogImpl::Instance().StartLog(dir_.Path(), "tuio-test.log"); }
  ~LogCapture() { ErrorLogImpl::Instance().StopLog(); }
  std::string Text() {
    const std::string path = ErrorLogImpl::Instance().FilePath();
    ErrorLogImpl::Instance().StopLog();
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
};

// A small OSC 1.0 encoder for input packets made by hand.
class Osc {
 public:
  static void String(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    while (out.size() % 4) out.push_back(0);
  }
  static void Int(Bytes& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  }
  static void Float(Bytes& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Int(out, static_cast<int32_t>(u));
  }

  // A message: `tags` lists one letter per argument ('s', 'i', 'f'); the values
  // come as text and are converted by their tag.
  static Bytes Message(const std::string& address, const std::string& tags,
                       const std::vector<std::string>& values) {
    Bytes out;
    EXPECT_EQ(tags.size(), values.size()) << address;
    if (tags.size() != values.size()) return out;
    String(out, address);
    String(out, "," + tags);
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == 's') String(out, values[i]);
      if (tags[i] == 'i') Int(out, std::stoi(values[i]));
      if (tags[i] == 'f') Float(out, std::stof(values[i]));
    }
    return out;
  }

  static Bytes Bundle(const std::vector<Bytes>& elements) {
    Bytes out;
    String(out, "#bundle");
    Int(out, 0);
    Int(out, 1);
    for (const Bytes& e : elements) {
      Int(out, static_cast<int32_t>(e.size()));
      out.insert(out.end(), e.begin(), e.end());
    }
    return out;
  }
};

}  // namespace tuio_test
