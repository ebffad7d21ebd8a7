// The four user-parameter writers of SaveDeviceUserParam, chosen by hardware type,
// and the parameter windows they may write.
//
//   WriteUserParamsRegion   0x10 0x13  a 4096-byte image (block at 0, bytes 140-143 =
//                                      0x08008800, entries at 2048) as the start of the
//                                      16 KiB region 0x08008000, written clear and read back
//   WriteUserParams16       0x16       the same image, unit write (short) to 0x08008000
//   WriteUserParams17       0x17       block at 0 (0x08003200), entries at 512; the
//                                      first 1792 bytes, unit write (long) to 0x08003000
//   WriteUserParamsDefault  the rest   list L: the block at 0x0800F000 (bytes 140-143 =
//                                      0x0800F800) and the entries there, whole pages;
//                                      others: the block at 0x08003E00 and the entries
//                                      (byte 7 = 5) at bytes 140-143, pages patched
// Every write stays inside the parameter windows 0x08003000-0x08003FFF,
// 0x08008000-0x0800BFFF and 0x0800F000-0x0800FFFF: each writer checks every range it
// will write (page-rounded), and the counts of the caller's block, before it sends
// anything. The writers take the loader's block and entries (the entries being X count
// + Y count of the block) and return 0 only when every write succeeded (verified
// writes read back equal; unit writes answered 02 05), -1 otherwise. Program mode is
// left after a successful region or page write; after a failure the frame stays in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "unitprofile/UnitProfileLoader.h"

namespace unitprofile {

inline constexpr char kInvalidAddressText[] = "Invalid data address!";
inline constexpr char kEntryCountText[] = "Entry count out of range!";

// True when [address, address + length), rounded out to `page`, lies in one window.
bool InParameterWindows(uint32_t address, uint64_t length, uint32_t page);

// Null when the writer of (type, minor) may write `block` with its X + Y entries;
// otherwise the status text of the refusal: "Entry count out of range!" for negative
// counts or more entries than the type's image or table window takes,
// "Invalid data address!" for an entry range (types outside list L name it in bytes
// 140-143) that leaves the windows.
const char* CheckUserParamsWrite(uint8_t type, uint16_t minor, const std::array<uint8_t, kUserBlockBytes>& block,
                                 uint32_t page);

using ParamWriter = int (*)(CUnitProfileLoader& loader);
ParamWriter WriterFor(uint8_t type);

int WriteUserParamsRegion(CUnitProfileLoader& loader);
int WriteUserParams16(CUnitProfileLoader& loader);
int WriteUserParams17(CUnitProfileLoader& loader);
int WriteUserParamsDefault(CUnitProfileLoader& loader);

}  // namespace unitprofile
