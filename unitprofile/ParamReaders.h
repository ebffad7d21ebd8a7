// Where each hardware type keeps its parameter blocks, and the four readers.
//
// Readers (by hardware type, the high byte of the version word):
//   ReadParamsSecure   0x10 0x13 0x18 0x29       secure reads at 0x08008000 (0xDD
//                                                first, else 0x08020800) and 0x08008800
//   ReadParamsChecked  0x16 0x19 0x20 0x21 0x22 0x24 0x25 0x28 0x31 0x33 0x35 0x39
//                                                checked dumps, kind 0 then kind 1
//   ReadParamsPaced    0x17 0x26 0x27 0x30 0x32  paced dumps, kind 0 then kind 1
//   ReadParamsDefault  every other type           secure reads at 0x0800F000 (list L)
//                                                or 0x08003E00, table at 0x0800F800
// Each fills the loader's user block and, when both counts are in 1..256, replaces its
// entry table. They return 0 when every read they made succeeded and -1 otherwise
// (the exports turn -1 into a failed query whatever the type). A secure table read
// whose first byte is 0xFF is repeated at the address in user block bytes 140-143.
#pragma once

#include <cstdint>

#include "unitprofile/UnitProfileLoader.h"

namespace unitprofile {

inline constexpr int kMaxAxisEntries = 256;

// True for the types whose user block lies at 0x0800F000 (list L); `minor` matters
// only for type 0x03 (16 or more).
bool InListL(uint8_t type, uint16_t minor);

using ParamReader = int (*)(CUnitProfileLoader& loader);
// The reader of a hardware type.
ParamReader ReaderFor(uint8_t type);

int ReadParamsSecure(CUnitProfileLoader& loader);
int ReadParamsChecked(CUnitProfileLoader& loader);
int ReadParamsPaced(CUnitProfileLoader& loader);
int ReadParamsDefault(CUnitProfileLoader& loader);

}  // namespace unitprofile
