// The screen's queue of device commands waiting for the bulk data thread.
//
// Any thread pushes; only the bulk data thread peeks and pops, one command after
// each completed read (so the packet it peeked is the one it pops). First in, first
// out, unbounded; a packet holds 1 to 64 bytes and longer commands are cut at 64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class CommandPacketRing {
 public:
  static constexpr size_t kPacketBytes = 64;

  // Queues the first min(length, 64) bytes. Nothing for a null or empty command.
  void Push(const uint8_t* bytes, size_t length);
  // The front packet's length (0 when empty); copies min(length, size) bytes into
  // `buffer` when one is given. The packet stays queued.
  size_t Peek(uint8_t* buffer, size_t size) const;
  // Removes the front packet when there is one.
  void Pop();
  size_t Size() const;
  void Clear();

 private:
  struct Packet {
    std::array<uint8_t, kPacketBytes> bytes{};
    uint32_t length = 0;
  };
  mutable std::mutex mutex_;
  std::deque<Packet> packets_;
};
