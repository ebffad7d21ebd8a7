// The block cipher and the checksums of the flash transfers.
//
// AES-128-CBC works on whole 16-byte pieces, padding off, through OpenSSL's EVP
// interface; every call makes its own context, so nothing of the cipher is shared
// between calls or threads. Only the first 16 bytes of the 32-byte device key are
// the AES key.
//
// Error contract: the cipher calls return false (buffer untouched or partly done)
// only when OpenSSL refuses; the checksums cannot fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace unitprofile {

inline constexpr size_t kPieceBytes = 16;
inline constexpr size_t kDeviceKeyBytes = 32;
using DeviceKey = std::array<uint8_t, kDeviceKeyBytes>;
using Piece = std::array<uint8_t, kPieceBytes>;

// Enciphers `data` in place (its size a multiple of 16) in CBC with `chain` as the
// first chaining value; on return `chain` holds the last enciphered piece.
bool EncipherPieces(const DeviceKey& key, Piece& chain, std::span<uint8_t> data);
// Deciphers `data` in place; `chain` becomes the last enciphered piece read.
bool DecipherPieces(const DeviceKey& key, Piece& chain, std::span<uint8_t> data);

// CRC over 32-bit little-endian words fed most significant bit first: polynomial
// 0x04C11DB7, initial 0xFFFFFFFF, no final XOR.
uint32_t WordCrc(std::span<const uint32_t> words);
// The same over `count` words read little-endian from `bytes` (4 x count bytes).
uint32_t WordCrcBytes(const uint8_t* bytes, size_t count);

// CRC-32 (ISO-HDLC, as zlib) of exactly 24 bytes; seeds a block set's generator.
uint32_t Crc32Seed(const uint8_t* bytes24);
// The same over any length (the worked value of three bytes "abc").
uint32_t Crc32Of(std::span<const uint8_t> bytes);

// The C standard's example generator: values 0 to 32767.
class CRandom {
 public:
  explicit CRandom(uint32_t seed) : state_(seed) {}
  int Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ / 65536u) % 32768u);
  }
  uint8_t NextByte() { return static_cast<uint8_t>(Next() & 0xFF); }

 private:
  uint32_t state_;
};

// A seed from the system's random source (getrandom); never fails (falls back to
// the monotonic clock).
uint32_t RandomSeed();

}  // namespace unitprofile
