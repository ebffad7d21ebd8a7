/*
 * Fetches a unit's parameter block and its axis entry table into the loader. ReaderFor maps a
 * hardware type to one of four readers, which differ in read method and addresses but share
 * ReadBlock and ReadTable. The block has to come first, because its two counts give the table's
 * length and its bytes 140-143 the fallback address. The loader's Params() is the shared state,
 * and a failed read does not reach it.
 */
#include "unitprofile/ParamReaders.h"

#include <vector>

namespace unitprofile {
namespace {

using ReadFn = bool (CHidLoader::*)(uint32_t, uint32_t, uint8_t*);

// Table size when both counts are usable, else 0.
size_t TableBytes(const DeviceUserParam& p) {
  // Counts of 3 and 2 give 5 * 12 = 60 bytes; 3 and 0 give 0, as one empty axis means no table is
  // read. The limit is tested before the addition, so x + y is at most 512.
  const int32_t x = p.XCount(), y = p.YCount();
  if (x <= 0 || y <= 0 || x > kMaxAxisEntries || y > kMaxAxisEntries) return 0;
  return static_cast<size_t>(x + y) * kAxisEntryBytes;
}

void StoreTable(DeviceUserParam& p, const std::vector<uint8_t>& bytes) {
  p.entries.assign(bytes.size() / kAxisEntryBytes, AxisEntry{});
  for (size_t i = 0; i < p.entries.size(); ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kAxisEntryBytes), kAxisEntryBytes,
                p.entries[i].bytes.begin());
}

// Reads into a local array first, so a failed read leaves the loader's previous block whole.
bool ReadBlock(CUnitProfileLoader& l, ReadFn read, uint32_t address) {
  std::array<uint8_t, kUserBlockBytes> block;
  if (!(l.*read)(address, kUserBlockBytes, block.data())) return false;
  l.Params().block = block;
  return true;
}

// The entry table; secure reads fall back to the address in bytes 140-143 when the
// copy read first begins with 0xFF.
bool ReadTable(CUnitProfileLoader& l, ReadFn read, uint32_t address, bool fallback) {
  const size_t size = TableBytes(l.Params());
  if (size == 0) return true;
  std::vector<uint8_t> table(size);
  const auto length = static_cast<uint32_t>(size);
  if (!(l.*read)(address, length, table.data())) return false;
  // Only the first read is tested: the repeat overwrites the same buffer and is stored even if it
  // too begins with 0xFF.
  if (fallback && table[0] == 0xFF &&
      !(l.*read)(l.Params().TableAddress(), length, table.data()))
    return false;
  StoreTable(l.Params(), table);
  return true;
}

void RequestProgramMode(CUnitProfileLoader& l) {
  if (l.QueryWorkMode() != 'P') l.EnsureProgramMode(true);
}

}  // namespace

bool InListL(uint8_t type, uint16_t minor) {
  switch (type) {
    case 0x03: return minor >= 16;
    case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x10: case 0x11:
    case 0x12: case 0x13: case 0x14: case 0x16: case 0x17: case 0x18: case 0x21: case 0x22:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x35: case 0x39:
      return true;
    default: return false;
  }
}

ParamReader ReaderFor(uint8_t type) {
  switch (type) {
    case 0x10: case 0x13: case 0x18: case 0x29:
      return &ReadParamsSecure;
    case 0x16: case 0x19: case 0x20: case 0x21: case 0x22: case 0x24: case 0x25: case 0x28:
    case 0x31: case 0x33: case 0x35: case 0x39:
      return &ReadParamsChecked;
    case 0x17: case 0x26: case 0x27: case 0x30: case 0x32:
      return &ReadParamsPaced;
    default: return &ReadParamsDefault;
  }
}

int ReadParamsSecure(CUnitProfileLoader& l) {
  RequestProgramMode(l);
  if (!ReadBlock(l, &CHidLoader::ReadSecure, 0x08008000)) return -1;
  // With any first byte but 0xDD, the block at the second address replaces the one just stored.
  if (l.Params().block[0] != 0xDD && !ReadBlock(l, &CHidLoader::ReadSecure, 0x08020800)) return -1;
  if (!ReadTable(l, &CHidLoader::ReadSecure, 0x08008800, true)) return -1;
  l.LeaveProgramMode();
  return 0;
}

int ReadParamsChecked(CUnitProfileLoader& l) {
  if (!ReadBlock(l, &CHidLoader::DumpRangeChecked, 0x08020800)) return -1;
  return ReadTable(l, &CHidLoader::DumpRangeChecked, 0x08008800, false) ? 0 : -1;
}

int ReadParamsPaced(CUnitProfileLoader& l) {
  if (!ReadBlock(l, &CHidLoader::DumpRangePaced, 0x08004400)) return -1;
  return ReadTable(l, &CHidLoader::DumpRangePaced, 0x08003200, false) ? 0 : -1;
}

int ReadParamsDefault(CUnitProfileLoader& l) {
  RequestProgramMode(l);
  const auto type = static_cast<uint8_t>(l.VersionWord() >> 8);
  int result = 0;
  if (InListL(type, l.MinorNumber())) {
    const bool primary = ReadBlock(l, &CHidLoader::ReadSecure, 0x0800F000);
    const bool erased = primary && l.Params().block[0] == 0xFF;
    // An erased block was read without error, so only that case gets a second try at 0x08003E00;
    // after a failed primary read one attempt decides.
    if (!primary || erased) {
      bool ok = ReadBlock(l, &CHidLoader::ReadSecure, 0x08003E00);
      if (!ok && erased) ok = ReadBlock(l, &CHidLoader::ReadSecure, 0x08003E00);
      if (!ok) result = -1;
    }
  } else if (!ReadBlock(l, &CHidLoader::ReadSecure, 0x08003E00)) {
    result = -1;
  }
  // A zero count is a failure here, while the other readers accept it and skip the table.
  if (result == 0 && (l.Params().XCount() == 0 || l.Params().YCount() == 0)) result = -1;
  if (result == 0 && !ReadTable(l, &CHidLoader::ReadSecure, 0x0800F800, true)) result = -1;
  // Failures are kept in result instead of returned early, so that this call is reached after them
  // too.
  l.LeaveProgramMode();
  return result;
}

}  // namespace unitprofile
