/*
 * Runs AES-128-CBC in place over whole pieces and computes the checksums and seeds of the
 * transfers. Both cipher directions share one routine that hands the next chaining value back, so
 * one chain can run on over several calls. The word CRC works from a table built at compile time,
 * while the byte CRC is zlib's.
 */
#include "unitprofile/Cipher.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <memory>

namespace unitprofile {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One CBC run over whole pieces with a fresh context.
bool RunCbc(const DeviceKey& key, Piece& chain, std::span<uint8_t> data, bool encipher) {
  if (data.size() % kPieceBytes != 0) return false;
  if (data.empty()) return true;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), chain.data(),
                        encipher ? 1 : 0) != 1)
    return false;
  // With padding on, enciphering would add a piece that the caller's buffer has no room for; with
  // it off, the final call must yield no bytes.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Piece next_chain{};
  if (!encipher)  // the last enciphered piece, before it is overwritten
    std::copy(data.end() - kPieceBytes, data.end(), next_chain.begin());
  int out = 0;
  if (EVP_CipherUpdate(ctx.get(), data.data(), &out, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<size_t>(out) != data.size())
    return false;
  int tail = 0;
  uint8_t rest[kPieceBytes];
  if (EVP_CipherFinal_ex(ctx.get(), rest, &tail) != 1 || tail != 0) return false;
  if (encipher) std::copy(data.end() - kPieceBytes, data.end(), next_chain.begin());
  // The caller's chain changes only on success, even if a failed run has already altered the data.
  chain = next_chain;
  return true;
}

}  // namespace

bool EncipherPieces(const DeviceKey& key, Piece& chain, std::span<uint8_t> data) {
  return RunCbc(key, chain, data, true);
}

bool DecipherPieces(const DeviceKey& key, Piece& chain, std::span<uint8_t> data) {
  return RunCbc(key, chain, data, false);
}

namespace {

// The MSB-first table of polynomial 0x04C11DB7, one byte at a time.
constexpr std::array<uint32_t, 256> MakeWordCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    // For i = 1 the set bit reaches the top after seven shifts, and the eighth drops it and leaves
    // 0x04C11DB7 as table[1].
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kWordCrcTable = MakeWordCrcTable();

// Feeds one word, most significant bit first (its bytes high to low).
inline uint32_t FeedWord(uint32_t crc, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8)
    crc = (crc << 8) ^ kWordCrcTable[((crc >> 24) ^ (w >> shift)) & 0xFFu];
  return crc;
}

}  // namespace

uint32_t WordCrc(std::span<const uint32_t> words) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t w : words) crc = FeedWord(crc, w);
  return crc;
}

uint32_t WordCrcBytes(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + 4 * i;
    // Bytes 01 02 03 04 make the word 0x04030201, so FeedWord takes the 04 first.
    crc = FeedWord(crc, static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
  return crc;
}

uint32_t Crc32Of(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

uint32_t Crc32Seed(const uint8_t* bytes24) { return Crc32Of({bytes24, 24}); }

uint32_t RandomSeed() {
  uint32_t seed = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting when the system's source is not ready
  // yet; the clock then serves.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace unitprofile
