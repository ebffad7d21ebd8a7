// Building the bytes of a pipe command in tests: its NUL-ended name, little-endian
// integers, wide (UTF-16LE, NUL-ended) strings, joined in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace helpertest {

using Bytes = std::vector<uint8_t>;

inline Bytes Le(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

inline Bytes Wide(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  b.insert(b.end(), {0, 0});
  return b;
}

inline Bytes Name(const std::string& name) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace helpertest
