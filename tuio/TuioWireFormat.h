// TUIO 1.1 over OSC 1.0 in UDP datagrams: the profile addresses, the datagram
// limits and the room one "set" message needs in each profile.
//
// A sender never builds a datagram above kMaxDatagramSize bytes: before each "set"
// it checks that the profile's budget (one "set" plus the closing "fseq") is still
// free, and otherwise closes the bundle, sends it and starts a new one that repeats
// the whole "alive" list. So that the "alive" list itself always leaves that room,
// a sender holds at most kMaxItemsPerProfile items of one profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace TUIO {

inline constexpr char kCursorProfile[] = "/tuio/2Dcur";
inline constexpr char kObjectProfile[] = "/tuio/2Dobj";
inline constexpr char kBlobProfile[] = "/tuio/2Dblb";
inline constexpr char kRectProfile[] = "/tuio/_rect";

inline constexpr size_t kMaxDatagramSize = 1500;
inline constexpr size_t kCursorSetBudget = 88;
inline constexpr size_t kObjectSetBudget = 108;
inline constexpr size_t kBlobSetBudget = 116;
inline constexpr size_t kRectSetBudget = 108;
inline constexpr size_t kMaxItemsPerProfile = 256;

// OSC string length with its NUL, padded to 4 bytes.
constexpr size_t OscStringSize(size_t length) { return (length + 4) & ~size_t{3}; }
// Bytes of "#bundle" and the time tag.
inline constexpr size_t kBundleHeadSize = 16;
// Bytes of an "alive" element (with its size word) listing `count` ids.
constexpr size_t AliveElementSize(std::string_view address, size_t count) {
  return 4 + OscStringSize(address.size()) + OscStringSize(2 + count) + OscStringSize(5) +
         4 * count;
}

static_assert(kBundleHeadSize + AliveElementSize(kCursorProfile, kMaxItemsPerProfile) +
                  kCursorSetBudget <= kMaxDatagramSize);
static_assert(kBundleHeadSize + AliveElementSize(kBlobProfile, kMaxItemsPerProfile) +
                  kBlobSetBudget <= kMaxDatagramSize);
static_assert(kBundleHeadSize + AliveElementSize(kRectProfile, kMaxItemsPerProfile) +
                  kRectSetBudget <= kMaxDatagramSize);
static_assert(AliveElementSize(kCursorProfile, 30) == 180);

}  // namespace TUIO
