/*
 * Answers the command reports of a simulated frame in program mode and keeps the flash that they
 * read and change. Handle sorts each command by its leading bytes and the current mode, key and
 * open transfer, then passes it to a dump, a secure read, a unit write, a close or backup, or a
 * block set. A secure read or block set needs a key first, and both run their AES through
 * FrameCbc. Units reach the flash one by one as they arrive, while a block set is gathered in
 * memory and written only once its checks have passed.
 */
#include "platform/simframe/ProgramFirmware.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/simframe/FramePackets.h"

namespace simframe {
namespace {

int HexField(const std::string& s, size_t at) {
  int v = 0;
  for (size_t i = at; i < at + 2; ++i) {
    if (i >= s.size()) return -1;
    const char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Type 0x03 keeps its block here from minor 16 on, written "10" in the version because that field
// is read as hex. BlockAddress asks only after its own cases, so 0x10, 0x13, 0x16, 0x17 and 0x18
// never get this far.
bool BlockAt0x0800F000(uint8_t type, uint16_t minor) {
  static constexpr uint8_t kTypes[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14,
                                       0x16, 0x17, 0x18, 0x21, 0x22, 0x30, 0x31, 0x32, 0x33, 0x35, 0x39};
  if (type == 0x03) return minor >= 16;
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

// Works in place. AES-128 takes 16 key bytes, so just the first half of the 32-byte key has an
// effect. A size that is not a multiple of 16 fails, an empty run succeeds, and on failure `chain`
// keeps its old value.
bool FrameCbc(const FrameKey& key, std::array<uint8_t, 16>& chain, uint8_t* data, size_t size,
              bool encipher) {
  if (size % 16 != 0) return false;
  if (size == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), chain.data(),
                                encipher ? 1 : 0) != 1)
    return false;
  // With padding on, deciphering would hold back the last block and enciphering would want an
  // extra one, so output and input would no longer match in size.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::array<uint8_t, 16> last{};
  // The next chain value is the last ciphertext block. When deciphering it has to be saved now,
  // because the update overwrites it with plaintext; when enciphering it exists only afterwards.
  if (!encipher) std::memcpy(last.data(), data + size - 16, 16);
  int out = 0;
  if (EVP_CipherUpdate(ctx.get(), data, &out, data, static_cast<int>(size)) != 1) return false;
  if (encipher) std::memcpy(last.data(), data + size - 16, 16);
  chain = last;
  return true;
}

uint32_t FrameWordCrc(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t w = 0; w < count; ++w) {
    crc ^= Le32(bytes + 4 * w);
    for (int b = 0; b < 32; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

ProgramFirmware::ProgramFirmware(const std::string& firmware, bool high_density)
    : firmware_(firmware), high_density_(high_density), flash_(kFlashBytes, 0xFF) {
  // In "hh.hh.hh" the first field starts at 0 and the last at 6. Text that does not parse gives 0,
  // and type 0 falls to the default block address.
  const int type = HexField(firmware, 0), minor = HexField(firmware, 6);
  type_ = static_cast<uint8_t>(type < 0 ? 0 : type);
  minor_ = static_cast<uint16_t>(minor < 0 ? 0 : minor);
  Seed();
}

uint32_t ProgramFirmware::BlockAddress() const {
  switch (type_) {
    case 0x10: case 0x13: case 0x18: case 0x29: case 0x16: return 0x08008000;
    case 0x17: return 0x08003000;
    default: return BlockAt0x0800F000(type_, minor_) ? 0x0800F000 : 0x08003E00;
  }
}

void ProgramFirmware::Seed() {
  const uint32_t block_at = BlockAddress();
  uint32_t table_at = 0x08004000;
  if (block_at == 0x08008000) table_at = 0x08008800;
  else if (block_at == 0x08003000) table_at = 0x08003200;
  else if (block_at == 0x0800F000) table_at = 0x0800F800;
  std::array<uint8_t, 144> block{};
  block[0] = 0xDD;
  for (size_t i = 1; i < 108; ++i) block[i] = static_cast<uint8_t>(i);
  PutLe32(&block[108], 185);
  PutLe32(&block[112], 104);
  PutLe32(&block[124], 12);
  PutLe32(&block[128], 34);
  // The words at 132 and 136 count the X and Y entries, 2 + 1, and the word at 140 says where they
  // are. PlainDump finds the table through these three, so they have to agree with the table
  // written below.
  PutLe32(&block[132], 2);
  PutLe32(&block[136], 1);
  PutLe32(&block[140], table_at);
  WriteFlash(block_at, block);
  const uint16_t values[] = {93, 92, 104};
  std::vector<uint8_t> table(3 * 12);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t e[12] = {static_cast<uint8_t>(i), 0xA0, static_cast<uint8_t>(values[i]),
                           static_cast<uint8_t>(values[i] >> 8), 1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(e, e + 12, table.begin() + static_cast<std::ptrdiff_t>(i * 12));
  }
  WriteFlash(table_at, table);
}

void ProgramFirmware::WriteFlash(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The sum is taken in 64 bits so that an address near the top of the 32-bit range cannot wrap
    // round. Bytes outside are dropped one by one, so a straddling write still lands in part.
    const uint64_t at = uint64_t{address} + i;
    if (at >= kFlashBase && at < uint64_t{kFlashBase} + kFlashBytes) flash_[at - kFlashBase] = bytes[i];
  }
}

std::vector<uint8_t> ProgramFirmware::ReadFlash(uint32_t address, size_t count) const {
  std::vector<uint8_t> out(count, 0xFF);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{address} + i;
    if (at >= kFlashBase && at < uint64_t{kFlashBase} + kFlashBytes) out[i] = flash_[at - kFlashBase];
  }
  return out;
}

std::wstring ProgramFirmware::String4() const {
  std::wstring text(firmware_.begin(), firmware_.end());
  text.resize(14, L'\0');
  text.push_back(static_cast<wchar_t>((high_density_ ? 0x100 : 0) | (program_mode_ ? 'P' : 'K')));
  return text;
}

bool ProgramFirmware::LoseAnswer() {
  if (faults_.lose_answers <= 0) return false;
  --faults_.lose_answers;
  return true;
}

bool ProgramFirmware::Handle(std::span<const uint8_t> c, std::vector<FrameReport>* replies) {
  if (c.size() >= 64 && c[0] == 0x13 && c[1] == 0x03) {
    BlockSetPart(c, replies);
    return true;
  }
  if (c.size() < 4 || c[0] != 0x10) return false;
  if (c[1] == 0x01 && (c[2] == 0x00 || c[2] == 0x01)) {
    if (faults_.ignore_mode) return true;
    // A repeated request in program mode keeps the key; leaving forgets it.
    if (c[2] == 0x00 || !program_mode_) {
      keyed_ = false;
      set_open_ = false;
    }
    program_mode_ = c[2] == 0x01;
    return true;
  }
  if (c.size() >= 64 && c[1] == 0x03) {
    // A length word of 48 marks a unit write, even in keyed program mode. Anything else with byte
    // 2 zero opens a set there; without a key it goes to Unit, which refuses it with 02 04.
    const bool unit_form = Le32(&c[8]) == 48;
    if (program_mode_ && keyed_ && c[2] == 0x00 && !unit_form) {
      set_open_ = true;
      set_stream_.clear();
      set_expected_ = 0;
    } else {
      Unit(c, replies);
    }
    return true;
  }
  if (c.size() >= 64 && c[1] == 0x07 && (units_taken_ > 0 || program_mode_)) {
    CloseOrBackup(c, replies);
    return true;
  }
  if (c[1] == 0x06 && c.size() >= 34) {
    FrameKey sent;
    std::copy_n(c.begin() + 2, 32, sent.begin());
    if (program_mode_) {
      if (configured_key_) {
        keyed_ = sent == *configured_key_;
        key_ = configured_key_;
      } else {
        key_ = sent;
        keyed_ = true;
      }
    }
    FrameReport answer{};
    answer[0] = 0x02;
    answer[1] = 0x0A;
    replies->push_back(answer);
    return true;
  }
  if (c[1] != 0x02) return false;
  const bool plain = c.size() >= 64 && (c[2] == 0x00 || c[2] == 0x01) &&
                     std::all_of(c.begin() + 4, c.begin() + 64, [](uint8_t b) { return b == 0xFF; });
  if (plain) {
    PlainDump(c[2], c[3], replies);
    return true;
  }
  if (program_mode_ && c.size() >= 64) {
    SecureRead(c, replies);
    return true;
  }
  return false;
}

void ProgramFirmware::PlainDump(uint8_t kind, uint8_t sequence, std::vector<FrameReport>* replies) {
  if (LoseAnswer()) return;
  const uint32_t block_at = BlockAddress();
  std::vector<uint8_t> data = ReadFlash(block_at, 144);
  if (kind == 1) {
    // The counts come from flash that units and block sets can change, so they are read as signed
    // and held to 0 to 256 each. Otherwise the table counts as empty and chunk 0 is already past
    // the end.
    const int64_t x = static_cast<int32_t>(Le32(&data[132])), y = static_cast<int32_t>(Le32(&data[136]));
    const int64_t n = (x < 0 || y < 0 || x > 256 || y > 256) ? 0 : x + y;
    data = ReadFlash(Le32(&data[140]), static_cast<size_t>(n * 12));
  }
  // Rounded up: 144 bytes make chunks of 60, 60 and 24, the last filled out with 0xFF, and
  // sequence 3 gets the past-the-end answer.
  const size_t chunks = (data.size() + 59) / 60;
  FrameReport r;
  r.fill(0xFF);
  r[0] = 0x02;
  r[1] = kind == 0 ? 0x06 : 0x07;
  r[3] = sequence;
  if (sequence < chunks) {
    r[2] = 0x00;
    const size_t from = size_t{sequence} * 60;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(60, data.size() - from),
                r.begin() + 4);
  } else {
    r[2] = 0x08;
  }
  replies->push_back(r);
}

void ProgramFirmware::SecureRead(std::span<const uint8_t> c, std::vector<FrameReport>* replies) {
  if (LoseAnswer()) return;
  std::array<uint8_t, 16> chain;
  std::copy_n(c.begin() + 16, 16, chain.begin());
  std::array<uint8_t, 16> piece;
  std::copy_n(c.begin() + 32, 16, piece.begin());
  // The answer's chain is this piece as ciphertext, and deciphering overwrites it in place, so a
  // copy is kept.
  const std::array<uint8_t, 16> sent_piece = piece;
  FrameReport refuse{};
  refuse[0] = 0x02;
  refuse[1] = 0x0F;
  if (!keyed_ || !key_ || !FrameCbc(*key_, chain, piece.data(), 16, false)) {
    replies->push_back(refuse);
    return;
  }
  const uint32_t address = Le32(&piece[0]);
  const uint32_t words = Le32(&piece[4]);
  if (address < 0x08003000 || words == 0 || words > 0x20000 ||
      uint64_t{address} + uint64_t{words} * 4 > uint64_t{kFlashBase} + kFlashBytes) {
    replies->push_back(refuse);
    return;
  }
  counters_.secure_reads.emplace_back(address, words);
  // AES needs whole blocks, so words beyond the request are read to fill the last one: 13 words
  // give 64 bytes. Those go out as two reports, of 48 bytes and 16.
  const size_t bytes = size_t{(words + 3) / 4} * 16;
  std::vector<uint8_t> data = ReadFlash(address, bytes);
  std::array<uint8_t, 16> data_chain = sent_piece;
  FrameCbc(*key_, data_chain, data.data(), data.size(), true);
  const size_t reports = (words + 11) / 12;
  for (size_t j = 0; j < reports; ++j) {
    FrameReport r{};
    r[0] = 0x02;
    r[1] = 0x01;
    const size_t from = j * 48;
    if (from < data.size())
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(48, data.size() - from),
                  r.begin() + 16);
    if (j + 1 == reports && faults_.wrong_final) {
      r.fill(0);
      r[0] = 0x02;
      r[1] = 0x05;
    }
    replies->push_back(r);
  }
}

namespace {

constexpr uint32_t kMaxSetBlocks = 2900;

// Header bytes 16-31 that name a range of the flash and a possible block count.
bool HeaderPlausible(const uint8_t* piece) {
  const uint32_t address = Le32(piece), words = Le32(piece + 4), blocks = Le32(piece + 8);
  return address >= 0x08003000 && words > 0 && words <= 0x20000 && blocks <= kMaxSetBlocks &&
         uint64_t{address} + uint64_t{words} * 4 <= uint64_t{kFlashBase} + kFlashBytes;
}

FrameReport Status(uint8_t code) {
  FrameReport r{};
  r[0] = 0x02;
  r[1] = code;
  return r;
}

}  // namespace

void ProgramFirmware::Unit(std::span<const uint8_t> c, std::vector<FrameReport>* replies) {
  const uint32_t address = Le32(&c[4]);
  const bool well_formed = Le32(&c[8]) == 48 && Le32(&c[12]) == FrameWordCrc(&c[16], 12) &&
                           address >= kFlashBase && uint64_t{address} + 48 <= uint64_t{kFlashBase} + kFlashBytes;
  // After a refusal the count is back to 0, so the next unit starts a new write, but units already
  // in the flash stay. The fault compares with the units taken: 2 refuses the third one, and -1
  // matches no count.
  if (!well_formed || faults_.crc_error_after_units == units_taken_) {
    units_taken_ = 0;
    replies->push_back(Status(0x04));
    return;
  }
  if (units_taken_ == 0) unit_region_ = address - 4;
  ++units_taken_;
  ++counters_.units;
  WriteFlash(address, c.subspan(16, 48));
  replies->push_back(Status(0x03));
}

void ProgramFirmware::CloseOrBackup(std::span<const uint8_t> c, std::vector<FrameReport>* replies) {
  // An open unit write takes the command as its close, right or wrong, and ends there. With none
  // open, Handle lets the command through only in program mode, so it is a backup.
  if (units_taken_ > 0) {
    const bool names_region = Le32(&c[4]) == unit_region_;
    units_taken_ = 0;
    if (!names_region) replies->push_back(Status(0x04));
    else if (!faults_.lose_final_answer) replies->push_back(Status(0x05));
    return;
  }
  FrameReport answer = Status(0x07);
  std::copy_n(c.begin() + 4, 8, answer.begin() + 4);
  if (faults_.backup_mismatch) ++answer[4];
  ++counters_.backups;
  replies->push_back(answer);
}

void ProgramFirmware::BlockSetPart(std::span<const uint8_t> c, std::vector<FrameReport>* replies) {
  if (!set_open_) return;  // no set started: dropped
  set_stream_.insert(set_stream_.end(), c.begin() + 16, c.begin() + 64);
  // The first 48 bytes are the header. Only a copy is deciphered here, because the commit has to
  // decipher header and blocks as one run.
  if (set_stream_.size() == 48) {
    // The block count, read clear or deciphered; the commit checks the rest.
    uint8_t piece[16];
    std::copy_n(set_stream_.begin() + 16, 16, piece);
    if (!HeaderPlausible(piece) && key_) {
      std::array<uint8_t, 16> chain;
      std::copy_n(set_stream_.begin(), 16, chain.begin());
      FrameCbc(*key_, chain, piece, 16, false);
    }
    if (!HeaderPlausible(piece)) {
      set_open_ = false;
      replies->push_back(Status(0x04));
      return;
    }
    // Two blocks make 48 + 384 = 432 bytes, or nine parts. 192 is a multiple of 48, so the stream
    // meets this size exactly; a count of 0 commits at once.
    set_expected_ = 48 + size_t{Le32(piece + 8)} * 192;
  }
  if (set_stream_.size() < set_expected_) return;
  set_open_ = false;
  const bool ok = CommitBlockSet();
  if (!ok) replies->push_back(Status(0x04));
  else if (!faults_.lose_final_answer) replies->push_back(Status(0x03));
}

bool ProgramFirmware::CommitBlockSet() {
  std::vector<uint8_t>& s = set_stream_;
  const auto plausible = [](const uint8_t* piece, size_t stream_bytes) {
    return HeaderPlausible(piece) && stream_bytes == 48 + size_t{Le32(piece + 8)} * 192;
  };
  if (!plausible(&s[16], s.size())) {
    // Enciphered: header bytes 16-31 and the blocks, one chain from bytes 0-15.
    if (!key_ || !keyed_) return false;
    // Header bytes 32-47 are outside the cipher run, so the first block's chain value is the
    // ciphertext of bytes 16-31. Joining the two pieces lets one call carry the chain across.
    std::vector<uint8_t> run(s.begin() + 16, s.begin() + 32);
    run.insert(run.end(), s.begin() + 48, s.end());
    std::array<uint8_t, 16> chain;
    std::copy_n(s.begin(), 16, chain.begin());
    if (!FrameCbc(*key_, chain, run.data(), run.size(), false)) return false;
    std::copy_n(run.begin(), 16, s.begin() + 16);
    std::copy(run.begin() + 16, run.end(), s.begin() + 48);
    if (!plausible(&s[16], s.size())) return false;
  }
  const uint32_t address = Le32(&s[16]), words = Le32(&s[20]), crc = Le32(&s[28]);
  const size_t range = size_t{words} * 4;
  std::vector<uint8_t> content(range, 0xFF);  // the range erased
  // A block is an address, the word 46 and 46 x 4 = 184 bytes of data. Decoys need the 46 too, and
  // a repeated address overwrites the earlier copy.
  for (size_t at = 48; at + 192 <= s.size(); at += 192) {
    const uint32_t block_at = Le32(&s[at]);
    if (Le32(&s[at + 4]) != 46) return false;
    if (block_at < kFlashBase) continue;  // a decoy
    // Blocks sit on a 184-byte grid from the header's address. With a range of 200 bytes the block
    // at offset 184 is accepted and only its first 16 bytes are kept.
    if (block_at < address || (block_at - address) % 184 != 0 || block_at - address >= range) return false;
    const size_t from = block_at - address;
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(at + 8), std::min<size_t>(184, range - from),
                content.begin() + static_cast<std::ptrdiff_t>(from));
  }
  // Gaps left by absent blocks count as 0xFF in the CRC. The flash is untouched until this passes.
  if (FrameWordCrc(content.data(), words) != crc) return false;
  WriteFlash(address, content);
  if (faults_.flip_after_block_set) flash_[address - kFlashBase] ^= 0x01;
  ++counters_.block_sets;
  counters_.set_ranges.emplace_back(address, words);
  return true;
}

}  // namespace simframe
