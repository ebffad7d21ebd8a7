// The simulated frame's program-mode firmware: its work mode, its flash and the
// flash transfers of the device parameter library, written from the frame's side.
//
//   10 01 01 / 10 01 00   enter / leave program mode (no answer); the work mode shows
//                         in unit 14 of string 4 (low byte K or P, high byte 1 for a
//                         high-density frame)
//   10 06 <32-byte key>   answered with 02 0A; in program mode the frame is keyed when
//                         the key matches its configured key, or (with none
//                         configured) adopts the one sent
//   10 02 k s FF..FF      plain dump of kind k (0 user block, 1 entry table) from
//                         where the type's writer keeps them: chunk s as
//                         02 06|07 00 s <60 bytes>, past the end 02 06|07 08 s
//   10 02 <14 filler> <48-byte header>   in program mode: secure read. Header piece 2
//                         (AES-128-CBC, chain piece 1) holds address and word count;
//                         the range goes back enciphered (chain: piece 2 as sent) in
//                         02 01 reports of 48 bytes at 16..63. Without the right key,
//                         or for a header that does not name a range of the flash,
//                         the answer is 02 0F. (In program mode every other 10 02 is
//                         taken for a secure read.)
//   10 03 xx xx <address> 48 <crc> <48 bytes>   a unit write (outside an upload):
//                         each unit checked with the word CRC and written at its
//                         address, answered 02 03 (02 04 on a bad CRC, a wrong
//                         length or an address outside the flash, which ends the
//                         write); the close 10 07 naming the region (the first
//                         unit's address - 4) is answered 02 05, any other 02 04
//   10 03 00 <filler>     in keyed program mode (and not a well-formed unit): starts
//                         a block set, whose stream follows 48 bytes at a time in
//                         13 03 reports (bytes 16..63): a header and 192-byte blocks,
//                         clear or enciphered (AES-128-CBC, chain header bytes 0-15,
//                         over header bytes 16-31 and every block). Decoys (address
//                         below the flash) are skipped; the real blocks must lie in
//                         the header's range, the block count match the stream and
//                         the word CRC over the range match: then the range is
//                         erased and the blocks written (clipped to the range), 02 03.
//                         Any mismatch: 02 04, nothing written.
//   10 07 <first> <second>   in program mode without a unit write open: the flash
//                         backup, answered 02 07 echoing both parameters
// Flash: 1 MiB from 0x08000000, erased (0xFF), seeded per hardware type with a valid
// user block (byte 0 0xDD, X entries 93 and 92, Y entry 104) and its entry table:
//   0x10 0x13 0x18 0x29  block 0x08008000, table 0x08008800
//   0x16                 block 0x08008000, table 0x08008800
//   0x17                 block 0x08003000, table 0x08003200
//   other types in the list of 0x0800F000 types: block 0x0800F000, table 0x0800F800
//   the rest             block 0x08003E00, table 0x08004000
// (bytes 140-143 of each block name its table). This code shares nothing with the
// library's; its AES is OpenSSL's, driven here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace simframe {

inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr uint32_t kFlashBytes = 1024 * 1024;
using FrameReport = std::array<uint8_t, 64>;
using FrameKey = std::array<uint8_t, 32>;

// Faults a test switches on.
struct FirmwareFaults {
  int lose_answers = 0;        // the next N dump or secure answers are not sent
  bool wrong_final = false;    // a secure read's last report is 02 05 instead of data
  bool ignore_mode = false;    // program-mode requests are ignored
  int crc_error_after_units = -1;    // unit writes: the unit after this many gets 02 04
  bool lose_final_answer = false;    // the close's 02 05 / a block set's 02 03 is not sent
  bool flip_after_block_set = false; // a block set's first byte is flipped once written
  bool backup_mismatch = false;      // the backup answer names other parameters
};

// What the firmware took in (tests).
struct FirmwareCounters {
  int units = 0;       // unit reports written to the flash
  int block_sets = 0;  // block sets written
  int backups = 0;     // backups answered
  std::vector<std::pair<uint32_t, uint32_t>> secure_reads;  // (address, words) served
  std::vector<std::pair<uint32_t, uint32_t>> set_ranges;    // (address, words) written
};

class ProgramFirmware {
 public:
  // `firmware` is string 4's "hh.hh.hh"; its first field is the hardware type.
  ProgramFirmware(const std::string& firmware, bool high_density);

  // Handles a command that belongs to this firmware; false leaves it to the frame.
  bool Handle(std::span<const uint8_t> command, std::vector<FrameReport>* replies);

  // String 4 with the work mode in unit 14.
  std::wstring String4() const;
  uint8_t HardwareType() const { return type_; }
  uint16_t Minor() const { return minor_; }
  bool InProgramMode() const { return program_mode_; }
  bool Keyed() const { return keyed_; }

  void SetConfiguredKey(std::optional<FrameKey> key) { configured_key_ = key; }
  FirmwareFaults& Faults() { return faults_; }
  const FirmwareCounters& Counters() const { return counters_; }
  void WriteFlash(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> ReadFlash(uint32_t address, size_t count) const;
  // Where this type keeps its user block.
  uint32_t BlockAddress() const;

 private:
  void Seed();
  void PlainDump(uint8_t kind, uint8_t sequence, std::vector<FrameReport>* replies);
  void SecureRead(std::span<const uint8_t> command, std::vector<FrameReport>* replies);
  bool LoseAnswer();
  void Unit(std::span<const uint8_t> command, std::vector<FrameReport>* replies);
  void CloseOrBackup(std::span<const uint8_t> command, std::vector<FrameReport>* replies);
  void BlockSetPart(std::span<const uint8_t> command, std::vector<FrameReport>* replies);
  // Checks and writes the block set received; false on any mismatch.
  bool CommitBlockSet();

  std::string firmware_;
  bool high_density_;
  uint8_t type_ = 0;
  uint16_t minor_ = 0;
  bool program_mode_ = false;
  bool keyed_ = false;
  std::optional<FrameKey> configured_key_;
  std::optional<FrameKey> key_;
  FirmwareFaults faults_;
  FirmwareCounters counters_;
  std::vector<uint8_t> flash_;
  // The open unit write: units taken and the region the first one named.
  int units_taken_ = 0;
  uint32_t unit_region_ = 0;
  // The open block set: the stream so far (empty before the start report).
  bool set_open_ = false;
  std::vector<uint8_t> set_stream_;
  size_t set_expected_ = 0;  // stream bytes, once the header is known
};

// The frame's own AES-128-CBC over whole 16-byte pieces; `chain` runs on.
bool FrameCbc(const FrameKey& key, std::array<uint8_t, 16>& chain, uint8_t* data, size_t size,
              bool encipher);
// The frame's word CRC: `count` little-endian words fed most significant bit first,
// polynomial 0x04C11DB7, initial 0xFFFFFFFF, no final XOR.
uint32_t FrameWordCrc(const uint8_t* bytes, size_t count);

}  // namespace simframe
