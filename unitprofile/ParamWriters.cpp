/*
 * Writes the loader's parameter block and axis entries back to the device, in the layout its
 * hardware type uses. WriterFor picks the writer, and each writer starts with Prepare, which runs
 * CheckUserParamsWrite so that a bad count or address is refused before any data is written. Three
 * writers then send one image holding block and entries together; the default writer sends the
 * block and the entries as two separate writes. The table address in block bytes 140-143 ties the
 * two parts together and is set by the writer wherever the layout fixes it.
 */
#include "unitprofile/ParamWriters.h"

#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "unitprofile/ParamReaders.h"

namespace unitprofile {
namespace {

constexpr uint32_t kRegionAddress = 0x08008000;
constexpr uint32_t kRegionTable = 0x08008800;
constexpr uint32_t kImage17Address = 0x08003000;
constexpr uint32_t kImage17Table = 0x08003200;
constexpr uint32_t kDefaultBlockL = 0x0800F000;
constexpr uint32_t kDefaultTableL = 0x0800F800;
constexpr uint32_t kDefaultBlock = 0x08003E00;
constexpr size_t kImageBytes4096 = 4096;
constexpr size_t kImageEntriesAt = 2048;
constexpr size_t kImage17EntriesAt = 512;
constexpr uint32_t kImage17Written = 1792;
// Integer division drops the 8 bytes left over after the last whole entry; the limit for type 0x17
// rounds down the same way.
constexpr int64_t kImageEntries = (kImageBytes4096 - kImageEntriesAt) / kAxisEntryBytes;         // 170
constexpr int64_t kImage17Entries = (kImage17Written - kImage17EntriesAt) / kAxisEntryBytes;      // 106

// Half-open range: `end` is the first address past the window, so a write may finish exactly on
// it.
struct Window {
  uint32_t first;
  uint32_t end;
};
constexpr Window kWindows[] = {{0x08003000, 0x08004000}, {0x08008000, 0x0800C000}, {0x0800F000, 0x08010000}};

// Low byte first: 0x08008800 is stored as 00 88 00 08.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t Int(const std::array<uint8_t, kUserBlockBytes>& b, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                              static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// The bytes a unit write of `length` bytes puts on the flash, from the region.
uint64_t UnitSpan(uint64_t length) { return 4 + (length + kUnitBytes - 1) / kUnitBytes * kUnitBytes; }

// The entry table's range: null when it lies in a window, else `refusal`.
const char* CheckEntries(uint32_t address, uint64_t length, uint32_t page, const char* refusal) {
  // Without entries nothing is written to the table, so its address is not judged.
  return length == 0 || InParameterWindows(address, length, page) ? nullptr : refusal;
}

// Learns the page size from the frame and checks the loader's block; posts the
// refusal.
bool Prepare(CUnitProfileLoader& l) {
  if (l.IsOpen()) l.QueryWorkMode();
  const char* why = CheckUserParamsWrite(static_cast<uint8_t>(l.VersionWord() >> 8), l.MinorNumber(),
                                         l.Params().block, l.PageSize());
  // The counts go out inside the block while the writers walk the entry vector, so the two must
  // agree or the stored counts would describe another table. The check above has already ruled out
  // negative counts, and the 64-bit sum cannot overflow.
  if (!why && l.Params().entries.size() != static_cast<size_t>(int64_t{l.Params().XCount()} + l.Params().YCount()))
    why = kEntryCountText;
  if (why) {
    ErrorLogImpl::Instance().Write("UnitProfile: user parameters refused: %s\n", why);
    l.Post(why);
    return false;
  }
  return true;
}

// A 4096-byte image of 0xFF: the block (bytes 140-143 = `table`, also in the
// loader's block) at 0 and the entries at `entries_at`.
std::vector<uint8_t> Image(CUnitProfileLoader& l, uint32_t table, size_t entries_at) {
  DeviceUserParam& p = l.Params();
  // This changes the loader's own block, not just the image, so Params() afterwards names the
  // table address that was written.
  Put32(&p.block[140], table);
  std::vector<uint8_t> image(kImageBytes4096, 0xFF);
  std::copy(p.block.begin(), p.block.end(), image.begin());
  size_t at = entries_at;
  for (const AxisEntry& e : p.entries) {
    if (at + kAxisEntryBytes > image.size()) break;  // refused before: cannot happen
    std::copy(e.bytes.begin(), e.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    at += kAxisEntryBytes;
  }
  return image;
}

}  // namespace

// Rounds the start down and the end up, since whole pages are affected. With a page of 0x400, 144
// bytes at 0x08003E00 become 0x08003C00 to 0x08004000, which just fits the first window. The sums
// are 64-bit, so a range near the top of the address space cannot wrap into a window. An unknown
// page size of 0 refuses everything.
bool InParameterWindows(uint32_t address, uint64_t length, uint32_t page) {
  if (page == 0) return false;
  const uint64_t first = address / page * uint64_t{page};
  const uint64_t end = (uint64_t{address} + length + page - 1) / page * page;
  for (const Window& w : kWindows)
    if (first >= w.first && end <= w.end && first < end) return true;
  return false;
}

const char* CheckUserParamsWrite(uint8_t type, uint16_t minor, const std::array<uint8_t, kUserBlockBytes>& block,
                                 uint32_t page) {
  const int32_t x = Int(block, 132), y = Int(block, 136);
  if (x < 0 || y < 0) return kEntryCountText;
  // Summed in 64 bits, because two large positive counts read from the block could overflow 32.
  const int64_t n = int64_t{x} + y;
  const uint64_t table_bytes = static_cast<uint64_t>(n) * kAxisEntryBytes;
  switch (type) {
    case 0x10: case 0x13:
      if (n > kImageEntries) return kEntryCountText;
      // The whole region is tested, not only the 4096-byte image, because the region write covers
      // all of it.
      return InParameterWindows(kRegionAddress, kRegionBytes, page) ? nullptr : kInvalidAddressText;
    case 0x16:
      if (n > kImageEntries) return kEntryCountText;
      return InParameterWindows(kRegionAddress, UnitSpan(kImageBytes4096), page) ? nullptr : kInvalidAddressText;
    case 0x17:
      if (n > kImage17Entries) return kEntryCountText;
      return InParameterWindows(kImage17Address, UnitSpan(kImage17Written), page) ? nullptr : kInvalidAddressText;
    default: break;
  }
  if (InListL(type, minor)) {
    if (!InParameterWindows(kDefaultBlockL, kUserBlockBytes, page)) return kInvalidAddressText;
    // The window leaves 2048 bytes from 0x0800F800, so 170 entries (2040 bytes) fit and 171 (2052)
    // do not. As the address is fixed, only the count can be at fault, hence that text.
    return CheckEntries(kDefaultTableL, table_bytes, page, kEntryCountText);  // a fixed address
  }
  if (!InParameterWindows(kDefaultBlock, kUserBlockBytes, page)) return kInvalidAddressText;
  // Here the caller's block names the table address, so a range outside the windows is reported as
  // a bad address.
  return CheckEntries(static_cast<uint32_t>(Int(block, 140)), table_bytes, page, kInvalidAddressText);
}

// Types 0x10, 0x13, 0x16 and 0x17 are also in list L, but their own cases come first, here as in
// CheckUserParamsWrite; the two switches have to stay in step.
ParamWriter WriterFor(uint8_t type) {
  switch (type) {
    case 0x10: case 0x13: return &WriteUserParamsRegion;
    case 0x16: return &WriteUserParams16;
    case 0x17: return &WriteUserParams17;
    default: return &WriteUserParamsDefault;
  }
}

// The block is written even without entries (so that saving a block with no axis
// entries is not reported as done while nothing was written).
int WriteUserParamsRegion(CUnitProfileLoader& l) {
  if (!Prepare(l)) return -1;
  const std::vector<uint8_t> image = Image(l, kRegionTable, kImageEntriesAt);
  if (!l.WriteRegionVerified(image.data(), image.size(), kRegionAddress)) return -1;
  l.LeaveProgramMode();
  return 0;
}

int WriteUserParams16(CUnitProfileLoader& l) {
  if (!Prepare(l)) return -1;
  const std::vector<uint8_t> image = Image(l, kRegionTable, kImageEntriesAt);
  const bool ok = l.IsOpen() &&
                  l.WriteUnits(image.data(), static_cast<uint32_t>(image.size()), kRegionAddress, WriteProfile::kShort);
  l.Post(ok ? "Modify Data success!" : "Fail to write data back!");
  return ok ? 0 : -1;
}

int WriteUserParams17(CUnitProfileLoader& l) {
  if (!Prepare(l)) return -1;
  const std::vector<uint8_t> image = Image(l, kImage17Table, kImage17EntriesAt);
  // Only the first 1792 bytes are sent. A full table of 106 entries ends at 512 + 1272 = 1784, so
  // no entry is cut off.
  const bool ok = l.IsOpen() && l.WriteUnits(image.data(), kImage17Written, kImage17Address, WriteProfile::kLong);
  l.Post(ok ? "Modify Data success!" : "Fail to write data back!");
  return ok ? 0 : -1;
}

int WriteUserParamsDefault(CUnitProfileLoader& l) {
  if (!Prepare(l)) return -1;
  DeviceUserParam& p = l.Params();
  const bool list_l = InListL(static_cast<uint8_t>(l.VersionWord() >> 8), l.MinorNumber());
  bool ok = false;
  if (list_l) {
    // Has to precede the block write and the TableAddress() call below, so that the stored block
    // and the entry write use the same address.
    Put32(&p.block[140], kDefaultTableL);
    ok = l.IsOpen() && l.WritePagesVerified(kDefaultBlockL, kUserBlockBytes, p.block.data());
  } else {
    ok = l.ModifyPagesVerified(kDefaultBlock, kUserBlockBytes, p.block.data());
  }
  if (!ok) return -1;
  // The block is already on the device at this point; if the entry write fails, the new block
  // stays there.
  if (!p.entries.empty()) {
    std::vector<uint8_t> copies;
    copies.reserve(p.entries.size() * kAxisEntryBytes);
    // Each entry is taken by value, so the changed byte 7 goes to the device while the loader's
    // entries keep theirs.
    for (AxisEntry e : p.entries) {
      if (!list_l) e.bytes[7] = 5;
      copies.insert(copies.end(), e.bytes.begin(), e.bytes.end());
    }
    const uint32_t at = p.TableAddress();
    const auto size = static_cast<uint32_t>(copies.size());
    ok = list_l ? l.IsOpen() && l.WritePagesVerified(at, size, copies.data())
                : l.ModifyPagesVerified(at, size, copies.data());
    if (!ok) return -1;
  }
  l.LeaveProgramMode();
  return 0;
}

}  // namespace unitprofile
