// The loader's writes to the frame's flash: unit writes, block sets with the flash
// backup, and the verified writes built on them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Clock.h"
#include "unitprofile/BlockSet.h"
#include "unitprofile/HidLoader.h"
#include "unitprofile/LittleEndian.h"

namespace unitprofile {
namespace {

// The elapsed time is divided by 1000.0, so 1500 ms shows as 1.50 s; snprintf cuts the text at the
// array size rather than overrunning it.
std::string ProgramFinishText(uint32_t elapsed_ms, double kbytes) {
  char text[96];
  std::snprintf(text, sizeof text, "Program finish in  %.2f s (%.2f KBytes)", elapsed_ms / 1000.0, kbytes);
  return text;
}

// The bytes depend only on the seed, so the same seed gives the same report. Callers write their
// fixed bytes over the filler afterwards.
std::array<uint8_t, kReportBytes> Filler(uint32_t seed) {
  std::array<uint8_t, kReportBytes> r;
  CRandom random(seed);
  for (auto& b : r) b = random.NextByte();
  return r;
}

// The sum is taken in 64 bits, so a large length cannot wrap round and pass. The end is exclusive:
// 0x080FFC00 with 0x400 bytes ends exactly at 0x08100000 and is accepted.
bool InFlashWindow(uint32_t address, uint64_t length) {
  return address >= kFlashStart && uint64_t{address} + length <= kFlashEnd;
}

}  // namespace

// ---- Reports ------------------------------------------------------------------

std::array<uint8_t, kReportBytes> CHidLoader::UnitReport(const std::vector<uint8_t>& buffer, uint32_t region,
                                                         uint32_t index, uint32_t seed) {
  std::array<uint8_t, kReportBytes> r{};
  // Seeding with seed + index makes each unit's report reproducible from its index alone, without
  // building the units before it.
  CRandom random(seed + index);
  r[0] = 0x10;
  r[1] = 0x03;
  r[2] = random.NextByte();
  r[3] = random.NextByte();
  const size_t from = 4 + size_t{index} * kUnitBytes;
  // A unit that does not lie wholly inside the buffer keeps a zero payload, and the check also
  // prevents a read past the end.
  if (from + kUnitBytes <= buffer.size()) std::memcpy(&r[16], &buffer[from], kUnitBytes);
  PutLe32(&r[4], region + 4 + static_cast<uint32_t>(kUnitBytes) * index);
  PutLe32(&r[8], static_cast<uint32_t>(kUnitBytes));
  // The checksum covers the 48 payload bytes at 16-63 as 12 words, so it has to come after the
  // copy above.
  PutLe32(&r[12], WordCrcBytes(&r[16], kUnitBytes / 4));
  return r;
}

// WriteBlockSet keeps this report as the template for its stream, so bytes 1-15 chosen here go out
// again with every unit.
std::array<uint8_t, kReportBytes> CHidLoader::StartReport(uint32_t seed) {
  auto r = Filler(seed);
  r[0] = 0x10;
  r[1] = 0x03;
  r[2] = 0x00;
  return r;
}

std::array<uint8_t, kReportBytes> CHidLoader::BackupReport(uint32_t seed, uint32_t first, uint32_t second) {
  auto r = Filler(seed);
  r[0] = 0x10;
  r[1] = 0x07;
  PutLe32(&r[4], first);
  PutLe32(&r[8], second);
  return r;
}

// ---- Helpers --------------------------------------------------------------------

bool CHidLoader::SendTimed(const std::array<uint8_t, kReportBytes>& report, uint32_t timeout_ms) {
  // Checking for cancel before the send means a loop over units stops at its next report instead
  // of starting another transfer.
  if (Cancelled()) return false;
  return SendReport(report.data(), timeout_ms) == 0;
}

void CHidLoader::SetWriteTransfer(std::vector<uint8_t> buffer, uint32_t units) {
  // All four fields change under one lock, so the reader thread cannot pair the new buffer with an
  // old unit count or a dumping flag still set.
  std::lock_guard lock(transfer_mutex_);
  dumping_ = false;
  counter_ = 0;
  unit_count_ = units;
  buffer_ = std::move(buffer);
}

// Sends the end notification that pairs with the start notification of the two transfer functions.
// The 0 or -1 it returns goes straight out of WriteBlockSet, while WriteUnits compares it with 0
// to get its bool.
int CHidLoader::FinishWrite(bool success) {
  Notify({kNotifyTransferEnd, success ? 0 : -1, {}, {}});
  return success ? 0 : -1;
}

void CHidLoader::FillWorkingArea(std::array<uint8_t, 24>* area) {
  // Each four bytes take a fresh seed, so one working area draws six values from the seed source.
  for (size_t i = 0; i < area->size(); i += 4) PutLe32(area->data() + i, NextSeed());
}

bool CHidLoader::TakeBuffers(size_t bytes, std::vector<uint8_t>* first, std::vector<uint8_t>* second) {
  try {
    first->assign(bytes, 0);
    second->assign(bytes, 0);
    return true;
  } catch (const std::bad_alloc&) {
    // If only the second allocation fails, the first buffer is already filled; clearing both
    // leaves the caller with two empty vectors.
    first->clear();
    second->clear();
    Post("System memory is not enough!");
    return false;
  }
}

// ---- Unit write -------------------------------------------------------------------

bool CHidLoader::WriteUnits(const uint8_t* data, uint32_t length, uint32_t region, WriteProfile profile) {
  if (!data || length == 0) return false;
  // Rounds up to whole units in 64 bits: 100 bytes give (100 + 47) / 48 = 3 units and a buffer of
  // 148 bytes.
  const uint32_t units = static_cast<uint32_t>((uint64_t{length} + kUnitBytes - 1) / kUnitBytes);
  // UnitReport computes unit addresses in 32 bits, so a range whose last unit would end beyond 4
  // GiB is refused here before anything is sent.
  if (uint64_t{region} + 4 + uint64_t{units} * kUnitBytes > 0x100000000ull) return false;
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(size_t{units} * kUnitBytes + 4, 0xFF);
  } catch (const std::bad_alloc&) {
    Post("System memory is not enough!");
    return false;
  }
  std::memcpy(buffer.data(), data, length);
  // This must follow the copy: it replaces the first four data bytes with the address of unit 0,
  // the layout UnitReport expects when it starts reading at byte 4.
  PutLe32(buffer.data(), region + 4);
  const bool long_profile = profile == WriteProfile::kLong;
  const uint32_t send_ms = long_profile ? timeouts_.write_long_ms : timeouts_.write_short_ms;
  const uint32_t seed = NextSeed();

  // The transfer state gets a copy, so the loop below can read the local buffer without taking the
  // lock.
  SetWriteTransfer(buffer, units);
  Notify({kNotifyTransferStart, 0, {}, {}});
  const uint32_t start = platform::NowMs();
  Post("Start programming ...");
  // Drops an answer left over from an earlier command, which would otherwise satisfy the wait for
  // the first unit. Later units need no reset, because each successful wait consumes its signal.
  response_.Reset();
  std::array<uint8_t, kReportBytes> report{};
  for (uint32_t i = 0; i < units; ++i) {
    report = UnitReport(buffer, region, i, seed);
    if (!SendTimed(report, send_ms)) {
      DebugLine("fail to write device\n");
      Post("fail to write device!");
      return FinishWrite(false) == 0;
    }
    // Units go in lockstep: the next one is not sent until this one is answered. The wait also
    // fails on cancel, so a cancelled write leaves through this branch too.
    if (!WaitResponse(timeouts_.unit_answer_ms)) {
      RecordError(258);
      DebugLine("write device response Timeout\n");
      Post("write device response Timeout!");
      return FinishWrite(false) == 0;
    }
    const auto last = LastReport();
    // Only 02 04 stops the loop; any other answer lets the next unit go out.
    if (last[0] == 0x02 && last[1] == 0x04) {
      Post("write device crc error!");
      return FinishWrite(false) == 0;
    }
  }
  // The close reuses the last unit's report, with only the command byte and the address changed;
  // its random bytes, length, checksum and payload stay. The report is always filled by now,
  // because a zero length was refused and at least one unit was sent.
  report[1] = 0x07;
  PutLe32(&report[4], region);
  if (!SendTimed(report, send_ms)) {
    DebugLine("fail to write device\n");
    Post("fail to write device!");
    return FinishWrite(false) == 0;
  }
  if (!WaitResponse(send_ms)) {
    RecordError(258);
    DebugLine("write device response Timeout\n");
    Post("write device response Timeout");
    return FinishWrite(false) == 0;
  }
  const auto last = LastReport();
  if (last[0] == 0x02 && last[1] == 0x05) {
    DebugLine("write device success\n");
    // The size shown counts whole units including the 0xFF fill, so 3 units print as 144 / 1024 =
    // 0.14 KBytes.
    Post(ProgramFinishText(platform::ElapsedMs(platform::NowMs(), start), units * kUnitBytes / 1024.0));
    return FinishWrite(true) == 0;
  }
  DebugLine("Event initial fail\n");
  Post("Event initial fail");
  return FinishWrite(false) == 0;
}

// ---- Block sets ---------------------------------------------------------------------

bool CHidLoader::BuildWriteSet(uint32_t address, uint32_t length, const uint8_t* data, bool ciphered) {
  BlockSet set;
  FillWorkingArea(&set.working);
  bool built = false;
  try {
    const std::vector<uint8_t> image = MakeFlashImage(address, data, length);
    // An empty image counts as a failed build, since built then stays false.
    if (!image.empty())
      built = ciphered ? BuildBlockSetWithDecoys(image, address, length, &set)
                       : BuildBlockSet(image, address, length, &set);
  } catch (const std::bad_alloc&) {
    Post("System memory is not enough!");
    return false;
  }
  if (!built) {
    Post("Fail to create block data!");
    return false;
  }
  // The test for a key comes first, so the empty optional is never dereferenced; an enciphered
  // write without a key ends here, before the handshake.
  if (ciphered && (!key_ || !EncryptBlockSet(*key_, &set))) {
    Post("Fail to create block data!");
    return false;
  }
  std::vector<uint8_t> stream = set.Stream();
  const auto units = static_cast<uint32_t>(stream.size() / kUnitBytes);
  SetWriteTransfer(std::move(stream), units);
  return true;
}

bool CHidLoader::WriteClearBlockSet(uint32_t address, uint32_t length, const uint8_t* data) {
  if (!data || !InFlashWindow(address, length) || length > kSecureReadMax) return false;
  // The set is built before the handshake, so a failed build sends nothing to the device.
  if (!BuildWriteSet(address, length, data, false)) return false;
  if (!EnterProgramMode(*this)) return false;
  return WriteBlockSet() == 0;
}

// Length comes before address here, the reverse of WriteClearBlockSet. Both are uint32_t, so the
// compiler does not notice swapped arguments.
bool CHidLoader::WriteCipheredBlockSet(uint32_t length, uint32_t address, const uint8_t* data) {
  const uint32_t page = PageSize();
  // Alignment depends on the device: 0x08004400 is a valid start with 1024-byte pages but is
  // refused with 2048-byte pages.
  if (!IsOpen() || !data || !InFlashWindow(address, length) || length > kSecureReadMax ||
      address % page != 0 || length % page != 0)
    return false;
  if (!BuildWriteSet(address, length, data, true)) return false;
  if (!EnterProgramMode(*this)) return false;
  return WriteBlockSet() == 0;
}

int CHidLoader::WriteBlockSet() {
  Notify({kNotifyTransferStart, 0, {}, {}});
  const uint32_t start = platform::NowMs();
  // When the normal entry fails, the mode letter decides: if it is not 'P', one bare request is
  // sent and the letter is queried again. The result of that send can be ignored, because the
  // second query shows whether it worked.
  if (!EnsureProgramMode(true)) {
    ReadIndexedString26();
    if (QueryWorkMode() != 'P') {
      SendCommand(ProgramModeRequest(NextSeed()));
      Pause(timeouts_.pause_ms);
      if (QueryWorkMode() != 'P') {
        DebugLine("fail to enter program mode\n");
        Post("fail to enter program mode");
        return FinishWrite(false);
      }
    }
  }
  // The backup has to succeed before the start report goes out; if it fails, no block of the new
  // set has been sent.
  if (!BackupFlash(backup_first_, backup_second_)) return FinishWrite(false);
  Post("Start programming ...");
  // Mode entry and backup use the same event, so it is cleared only after them and just before the
  // start report.
  response_.Reset();
  const auto start_report = StartReport(NextSeed());
  if (!SendTimed(start_report, timeouts_.stream_send_ms)) {
    DebugLine("fail to start write device\n");
    Post("fail to start write device");
    return FinishWrite(false);
  }
  std::vector<uint8_t> stream;
  uint32_t units = 0;
  {
    // The stream is copied out so that the slow sends below run without the lock, which the reader
    // thread also needs.
    std::lock_guard lock(transfer_mutex_);
    stream = buffer_;
    units = unit_count_;
  }
  // Limits the count to the whole units the copy really holds, so the loop cannot read past its
  // end; 100 bytes with a count of 3 would send 2 units.
  units = std::min<uint32_t>(units, static_cast<uint32_t>(stream.size() / kUnitBytes));
  auto report = start_report;
  report[0] = 0x13;
  // Unlike WriteUnits, this loop does not wait between units. The device's verdict is taken once,
  // after the last one.
  for (uint32_t i = 0; i < units; ++i) {
    std::memcpy(&report[16], &stream[size_t{i} * kUnitBytes], kUnitBytes);
    if (!SendTimed(report, timeouts_.stream_send_ms)) {
      DebugLine("fail to write device\n");
      Post("fail to write device");
      return FinishWrite(false);
    }
  }
  if (!WaitResponse(timeouts_.stream_answer_ms)) {
    RecordError(258);
    DebugLine("write device response Timeout\n");
    Post("write device response Timeout");
    return FinishWrite(false);
  }
  const auto last = LastReport();
  if (last[0] == 0x02 && last[1] == 0x03) {
    DebugLine("write device success\n");
    Post(ProgramFinishText(platform::ElapsedMs(platform::NowMs(), start), units * kUnitBytes / 1024.0));
    return FinishWrite(true);
  }
  DebugLine("Event initial fail\n");
  Post("Event initial fail");
  return FinishWrite(false);
}

bool CHidLoader::BackupFlash(uint32_t first, uint32_t second) {
  // Devices without high density need no backup, so true here means that the write may go on, not
  // that a backup was made.
  if (!high_density_) return true;
  char text[96];
  std::snprintf(text, sizeof text, "This is a High Density device(%d K), begin backup flash!", flash_kib_);
  Post(text);
  if (!EnsureProgramModeStrong()) return false;
  // Entering program mode can itself produce answers, so the event is cleared after it and before
  // the request.
  response_.Reset();
  if (!SendTimed(BackupReport(NextSeed(), first, second), timeouts_.send_ms)) {
    Post("Fail to start backup flash data!");
    return false;
  }
  if (!WaitResponse(timeouts_.stream_answer_ms)) {
    RecordError(258);
    DebugLine("Baclup device flash response Timeout\n");
    Post("Baclup device flash response Timeout");
    return false;
  }
  const auto last = LastReport();
  if (last[0] != 0x02 || last[1] != 0x07) {
    DebugLine("Event initial fail\n");
    Post("Event initial fail");
    return false;
  }
  DebugLine("Backup device flash finished\n");
  Post("Backup device flash finished");
  // Success needs both parameters echoed at bytes 4-7 and 8-11; an answer 02 07 with other values
  // still fails the write.
  if (Le32(&last[4]) == first && Le32(&last[8]) == second) {
    DebugLine("Backup device flash Success\n");
    Post("Backup device flash Success");
    return true;
  }
  DebugLine("Backup device flash Failed\n");
  Post("Backup device flash Failed");
  return false;
}

// ---- Verified writes ----------------------------------------------------------------

bool CHidLoader::WriteRegionVerified(const uint8_t* content, size_t length, uint32_t region) {
  if (!content || length > kRegionBytes) return false;
  std::vector<uint8_t> first, second;
  if (!TakeBuffers(kRegionBytes, &first, &second)) return false;
  std::memcpy(first.data(), content, length);
  // The write runs first, as an argument, and its result decides whether anything is read back.
  // The full 16 KiB goes out each time: 100 bytes of content are followed by 16284 zeros, which
  // replace what the region held.
  return ReadBackAndCompare(WriteClearBlockSet(region, kRegionBytes, first.data()), region, first, &second);
}

bool CHidLoader::WritePagesVerified(uint32_t address, uint32_t length, const uint8_t* data) {
  const uint32_t page = PageSize();
  // Every caller passes a page-aligned address; another one would shift the data.
  if (!data || !InFlashWindow(address, length) || address % page != 0) {
    Post("Invalid data address!");
    return false;
  }
  if (high_density_) backup_first_ = backup_second_ = 0;
  // Rounds up to whole pages: 2500 bytes become 3072 with 1024-byte pages and 4096 with 2048-byte
  // pages. The added bytes are written as zeros; ModifyPagesVerified is the one that keeps the
  // neighbouring contents.
  const uint32_t n = (length + page - 1) / page * page;
  std::vector<uint8_t> first, second;
  if (!TakeBuffers(n, &first, &second)) return false;
  std::memcpy(first.data(), data, length);
  return ReadBackAndCompare(WriteCipheredBlockSet(n, address, first.data()), address, first, &second);
}

bool CHidLoader::ReadBackAndCompare(bool written, uint32_t address, const std::vector<uint8_t>& expected,
                                    std::vector<uint8_t>* read_back) {
  if (!written) {
    Post("Fail to write data back!");
    return false;
  }
  if (!ReadSecure(address, static_cast<uint32_t>(expected.size()), read_back->data())) {
    Post("Fail to read data!");
    return false;
  }
  if (expected != *read_back) {
    Post("Data verify fail!");
    return false;
  }
  Post("Modify Data success!");
  return true;
}

bool CHidLoader::ModifyPagesVerified(uint32_t address, uint32_t length, const uint8_t* data) {
  if (!IsOpen() || !data) return false;
  // The notification value is 0 after a matching read-back and 1 at the failures that call this.
  const auto modified = [this](int64_t result) { Notify({kNotifyPageModified, result, {}, {}}); };
  if (!InFlashWindow(address, length)) {
    Post("Invalid data address!");
    modified(1);
    return false;
  }
  const uint32_t page = PageSize();
  if (high_density_) backup_first_ = backup_second_ = 0;
  const uint32_t start = address / page * page;
  // Rounds the end up and the start down. With 1024-byte pages, 0x400 bytes at 0x08004010 give
  // start 0x08004000, end 0x08004800 and n = 0x800, so two pages are rewritten.
  const uint32_t n = static_cast<uint32_t>((uint64_t{address} + length + page - 1) / page * page - start);
  std::vector<uint8_t> first, second;
  if (!TakeBuffers(n, &first, &second)) return false;
  // The old pages are read first because whole pages are rewritten, and the bytes around the patch
  // must survive. A failed read ends the call with the flash still unchanged.
  if (!ReadSecure(start, n, first.data())) {
    Post("Fail to read data!");
    modified(1);
    return false;
  }
  std::memcpy(first.data() + (address - start), data, length);
  if (!WriteCipheredBlockSet(n, start, first.data())) {
    Post("Fail to write data back!");
    modified(1);
    return false;
  }
  if (!ReadSecure(start, n, second.data())) {
    Post("Fail to read data!");
    modified(1);
    return false;
  }
  // Compares the full pages, so a changed neighbouring byte fails the check just as a wrong
  // patched byte does.
  if (first != second) {
    Post("Data verify fail!");
    modified(1);
    return false;
  }
  Post("Modify Data success!");
  modified(0);
  return true;
}

}  // namespace unitprofile
