/*
 * Copies each command into a fixed-size packet in a mutex-guarded queue, so a caller may reuse its
 * buffer once Push returns.
 */
#include "device/protocol/CommandPacketRing.h"

#include <algorithm>
#include <cstring>

void CommandPacketRing::Push(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  // The packet is filled before locking, so the mutex covers just the append.
  Packet packet;
  packet.length = static_cast<uint32_t>(std::min(length, kPacketBytes));
  std::memcpy(packet.bytes.data(), bytes, packet.length);
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.push_back(packet);
}

size_t CommandPacketRing::Peek(uint8_t* buffer, size_t size) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packets_.empty()) return 0;
  const Packet& front = packets_.front();
  // The returned length can exceed what was copied: a 64-byte packet read with size 16 copies 16
  // bytes and returns 64.
  if (buffer != nullptr) std::memcpy(buffer, front.bytes.data(), std::min<size_t>(front.length, size));
  return front.length;
}

void CommandPacketRing::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!packets_.empty()) packets_.pop_front();
}

size_t CommandPacketRing::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_.size();
}

void CommandPacketRing::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}
