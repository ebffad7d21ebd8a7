// The receive loop of the socket layer (poll, recvmsg and an eventfd for Break).
#include "tuio/UdpListeningReceiveSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

// Non-blocking, so that neither signalling nor draining the event can stall a thread.
ReceiveMultiplexer::ReceiveMultiplexer() : break_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReceiveMultiplexer::~ReceiveMultiplexer() {
  if (break_fd_ >= 0) close(break_fd_);
}

void ReceiveMultiplexer::AttachSocketListener(UdpSocket* socket, PacketListener* listener) {
  pairs_.emplace_back(listener, socket);
}

void ReceiveMultiplexer::DetachSocketListener(UdpSocket* socket, PacketListener* listener) {
  // Removes every equal pair, so a pair attached twice is gone after one call.
  std::erase(pairs_, std::make_pair(listener, socket));
}

void ReceiveMultiplexer::Break() {
  // The flag is set before the event is signalled, so a loop woken by the event already sees it.
  // It is not cleared again: a later Run on this object returns at once.
  break_.store(true);
  if (break_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(break_fd_, &one, sizeof(one));
  }
}

void ReceiveMultiplexer::ReportOversized(size_t size) {
  // A flood of oversized datagrams logs at most one line a second.
  const uint32_t now = platform::NowMs();
  // The separate flag lets the first report through, since a last time of 0 cannot tell "not yet
  // logged" from a real clock value.
  if (oversize_logged_ && platform::ElapsedMs(now, last_oversize_log_ms_) < 1000) return;
  oversize_logged_ = true;
  last_oversize_log_ms_ = now;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("udp datagram of %zu bytes is longer than %zu, dropped\n", size,
                                 kReceiveBufferSize);
}

void ReceiveMultiplexer::Run() {
  if (break_fd_ < 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("udp receive loop has no break event\n");
    return;
  }
  std::vector<pollfd> fds;
  // Entry i of `fds` belongs to pairs_[i], and the list is built once. Attaching or detaching
  // while Run is active would break that match, so the pairs must stay fixed until it returns.
  for (const auto& pair : pairs_) fds.push_back({pair.second->Handle(), POLLIN, 0});
  fds.push_back({break_fd_, POLLIN, 0});
  std::vector<char> buffer(kReceiveBufferSize);

  while (!break_.load()) {
    for (pollfd& p : fds) p.revents = 0;
    // Waits with no timeout; the break event in the last entry is what wakes an idle loop.
    const int ready = poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("udp receive wait failed: %d\n", errno);
      break;
    }
    if (break_.load()) break;
    if (fds.back().revents != 0) {
      uint64_t count;
      // Reading resets the event counter; otherwise poll would keep returning immediately.
      [[maybe_unused]] ssize_t ignored = read(break_fd_, &count, sizeof(count));
    }
    // The bound leaves out the last entry, the break event, which has no listener.
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      // POLLERR is let through as well because recvmsg fetches and clears a pending socket error,
      // which would otherwise wake poll again and again.
      if ((fds[i].revents & (POLLIN | POLLERR)) == 0) continue;
      sockaddr_in from{};
      iovec io{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      // MSG_TRUNC makes the result the datagram's real length, so an oversized one
      // is recognised instead of being handed on cut short.
      const ssize_t length = recvmsg(fds[i].fd, &message, MSG_DONTWAIT | MSG_TRUNC);
      if (length < 0) continue;
      // A datagram of 5000 bytes gives length 5000 against a buffer of 4098 and is dropped.
      if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(length) > buffer.size()) {
        ReportOversized(static_cast<size_t>(length));
        continue;
      }
      if (length == 0) continue;
      const IpEndpoint source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
      // The buffer is reused for the next datagram, so the listener must copy whatever it wants to
      // keep after returning.
      pairs_[i].first->ProcessPacket(buffer.data(), static_cast<int>(length), source);
      // Looked at after each delivery too, so a Break during ProcessPacket keeps the remaining
      // ready sockets from being served.
      if (break_.load()) break;
    }
  }
}

std::unique_ptr<UdpListeningReceiveSocket> UdpListeningReceiveSocket::Create(
    const IpEndpoint& local, PacketListener* listener, std::string* error) {
  const int fd = OpenDescriptor();
  if (fd < 0) {
    *error = "unable to create udp socket\n";
    return nullptr;
  }
  // The object owns the descriptor from here on, so a failed Bind closes it on return.
  std::unique_ptr<UdpListeningReceiveSocket> socket(new UdpListeningReceiveSocket(fd, listener));
  if (!socket->Bind(local, error)) return nullptr;
  return socket;
}

UdpListeningReceiveSocket::UdpListeningReceiveSocket(int fd, PacketListener* listener)
    : UdpSocket(fd), listener_(listener) {
  multiplexer_.AttachSocketListener(this, listener_);
}

UdpListeningReceiveSocket::~UdpListeningReceiveSocket() {
  // Runs before the multiplexer member is destroyed and before the base class closes the
  // descriptor. Run must have returned by then.
  multiplexer_.DetachSocketListener(this, listener_);
}

}  // namespace JY_KV_Service
