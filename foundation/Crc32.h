// CRC-32 as used by ZIP, gzip and PNG: reflected polynomial 0xEDB88320, the running
// value inverted before and after each update, so updates chain:
//   Crc32Update(Crc32Update(0, a, n), b, m) == Crc32Update(0, a+b, n+m).
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC of the bytes so far (start with 0). No bytes (a null pointer)
// gives 0, the starting value; a length of 0 returns `crc` unchanged.
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t length);

// One step of the bare register (no inversion): the table update for one byte, as
// the traditional ZIP encryption uses it on its keys.
uint32_t Crc32Step(uint32_t register_value, uint8_t byte);
