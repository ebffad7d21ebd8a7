// A stand-in for the relay program in the relay keeper's tests, run from a copy in a
// test's own folder. Like the relay, one instance runs at a time and a later one
// hands its switch to it:
//   /s  when no instance answers on the socket "relay.sock" beside the program, serves
//       it until a connection writes "quit", then ends 0; otherwise ends 0 at once
//   /q  writes "quit" to the running instance (trying for up to 5 s while it is still
//       starting) and waits up to 5 s for it to end; 0 when it ended, 1 otherwise
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr int kWaitMs = 5000;

std::string SocketPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "relay.sock";
}

bool Address(const std::string& path, sockaddr_un* address) {
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

int Connect(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int Serve(const sockaddr_un& address) {
  const int other = Connect(address);
  if (other >= 0) {  // another instance runs: hand it nothing, as "/s" does
    close(other);
    return 0;
  }
  unlink(address.sun_path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 8) != 0) {
    return 3;
  }
  for (;;) {
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) continue;
    char buffer[16] = {};
    const ssize_t n = read(peer, buffer, sizeof(buffer) - 1);
    if (n == 4 && std::memcmp(buffer, "quit", 4) == 0) {
      unlink(address.sun_path);
      _exit(0);  // the peer sees its connection close when this process is gone
    }
    close(peer);
  }
}

int Quit(const sockaddr_un& address) {
  const long deadline = NowMs() + kWaitMs;
  int fd = -1;
  while ((fd = Connect(address)) < 0) {
    if (NowMs() >= deadline) return 1;
    usleep(10 * 1000);
  }
  if (write(fd, "quit", 4) != 4) return 1;
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  const bool ended = poll(&p, 1, kWaitMs) == 1 && read(fd, &byte, 1) == 0;
  close(fd);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_un address{};
  if (argc < 2 || !Address(SocketPath(), &address)) return 2;
  const std::string command = argv[1];
  if (command == "/s") return Serve(address);
  if (command == "/q") return Quit(address);
  return 2;
}
