/*
 * Reads flash ranges from a HID device by request and answer reports, and moves the device into
 * and out of program mode. A dump sizes the buffer under transfer_mutex_, turns dumping_ on, sends
 * its requests and waits on response_, while OnInputReport stores the answers and sets that event.
 * Once a transfer has announced its start, it ends through FinishDump, which turns dumping_ off
 * and notifies the sink of the outcome. A secure read sends the device key first and deciphers the
 * collected data at the end.
 */
#include "unitprofile/HidLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "unitprofile/LittleEndian.h"

namespace unitprofile {
namespace {

// An address not listed gives 0xFF, which DumpRange does not refuse: it goes into the request as
// the kind.
uint8_t PacedKind(uint32_t address) {
  if (address == 0x08004400 || address == 0x08003000) return 0;
  if (address == 0x08003200) return 1;
  return 0xFF;
}

uint8_t CheckedKind(uint32_t address) {
  if (address == 0x08020800 || address == 0x08008000) return 0;
  if (address == 0x08008800) return 1;
  return 0xFF;
}

std::array<uint8_t, kReportBytes> ModeReport(uint32_t seed, uint8_t on) {
  std::array<uint8_t, kReportBytes> r{};
  CRandom random(seed);
  // The filler is drawn for the whole report and the first three bytes are then overwritten, so
  // byte 3 is the fourth draw of the seed.
  for (auto& b : r) b = random.NextByte();
  r[0] = 0x10;
  r[1] = 0x01;
  r[2] = on;
  return r;
}

std::string FinishText(uint32_t elapsed_ms, double kbytes) {
  char text[96];
  std::snprintf(text, sizeof text, "Dump finish in  %.2f s (%.2f KBytes)", elapsed_ms / 1000.0, kbytes);
  return text;
}

}  // namespace

// QueryWorkMode passes 0 when the device gives no usable mode string, which ends in the default
// text.
const char* WorkModeText(uint8_t letter) {
  switch (letter) {
    case 'C': return "Touch screen firmware crashed!";
    case 'D': return "Work under debug mode!";
    case 'E': return "Touch screen firmware upadte error!";
    case 'K': return "Touch screen work OK!";
    case 'L': return "Work under lock mode!";
    case 'P': return "Work under program mode!";
    case 'T': return "Touch screen firmware not Installed!";
    default: return "Work mode unknown!";
  }
}

bool IsKeyVendor(uint16_t vendor_id) {
  return vendor_id == 0x7A3C || vendor_id == 0x4B6D || vendor_id == 0x2C98;
}

CHidLoader::CHidLoader() : seed_source_(&RandomSeed) {}

CHidLoader::~CHidLoader() {
  // Waits and a read in progress are told to end before the reader is stopped.
  Cancel();
  StopReader();
}

void CHidLoader::Cancel() {
  // The event is set before the read is cancelled, so code woken by the cancelled read already
  // finds it set.
  cancel_.Set();
  if (auto device = Device()) device->CancelRead();
}

void CHidLoader::Post(const std::string& text) {
  Notification n;
  n.code = kNotifyStatusText;
  n.text = text;
  Notify(std::move(n));
}

void CHidLoader::Notify(Notification n) {
  if (sink_) sink_(n);
}

void CHidLoader::DebugLine(const char* line) { ErrorLogImpl::Instance().Write("UnitProfile: %s", line); }

bool CHidLoader::WaitResponse(uint32_t timeout_ms) {
  // Index 1 is response_. A timeout and a cancel both give false, so a caller that must tell them
  // apart asks Cancelled().
  return platform::WaitAny({&cancel_, &response_}, timeout_ms) == 1;
}

void CHidLoader::Pause(uint32_t ms) {
  // Waiting on cancel_ instead of sleeping lets Cancel cut the pause short.
  if (ms) cancel_.Wait(ms);
}

bool CHidLoader::SendCommand(const std::array<uint8_t, kReportBytes>& report) {
  if (Cancelled()) return false;
  return SendReport(report.data(), timeouts_.send_ms) == 0;
}

std::vector<uint8_t> CHidLoader::TransferBuffer() const {
  std::lock_guard lock(transfer_mutex_);
  return buffer_;
}

std::array<uint8_t, kReportBytes> CHidLoader::LastReport() const {
  std::lock_guard lock(transfer_mutex_);
  return last_report_;
}

// Puts the object in the state of a running dump, so that OnInputReport can be driven without a
// device.
void CHidLoader::PrepareTransferForTesting(uint32_t units, size_t bytes) {
  std::lock_guard lock(transfer_mutex_);
  unit_count_ = units;
  counter_ = 0;
  buffer_.assign(bytes, 0xFF);
  dumping_ = true;
}

// ---- Reports ------------------------------------------------------------------

void CHidLoader::OnInputReport(const uint8_t* report, size_t length) {
  if (length == 0) return;
  length = std::min(length, kReportBytes);
  {
    std::lock_guard lock(transfer_mutex_);
    if (dumping_) {
      CollectDumpData(report, length);
      return;
    }
    // A short report replaces only its own bytes; those behind them stay from the report before.
    std::memcpy(last_report_.data(), report, length);
  }
  // Set only after the report is stored, so a woken waiter reads the new one. During a dump
  // CollectDumpData decides when to set it.
  response_.Set();
}

// Called with transfer_mutex_ held (from OnInputReport) or by tests through
// OnInputReport. Secure data (02 01): 48 bytes at 48 + 4 x counter, stored only while
// they fit the buffer. Plain data (02 06/07): chunk i of (length - 4) bytes at
// i x (length - 4), stored only with 4 bytes or more, i below the unit count and
// room in the buffer.
void CHidLoader::CollectDumpData(const uint8_t* r, size_t length) {
  length = std::min(length, kReportBytes);
  if (length >= 2 && r[0] == 0x02 && r[1] == 0x01) {
    // The counter runs in words: after one report of 48 bytes it is 12, and the next data goes to
    // byte 96.
    const size_t at = kSecureHeaderBytes + size_t{4} * counter_;
    if (length >= 16 && at + 48 <= buffer_.size()) std::memcpy(&buffer_[at], r + 16, length - 16);
    counter_ += 12;
    // For 30 words the counter goes 12, 24, 36, so the third report ends the wait.
    if (counter_ < unit_count_) return;  // more to come: not kept, no event
  } else if (length >= 2 && r[0] == 0x02 && (r[1] == 0x06 || r[1] == 0x07)) {
    // A plain report with 08 in byte 2 is the end mark: its data is not stored, but it is still
    // kept as the last report. A 64-byte report with index 2 puts its 60 data bytes at byte 120.
    if (length >= 4 && r[2] != 0x08 && r[3] < unit_count_ && length > 4) {
      const size_t chunk = length - 4;
      const size_t at = size_t{r[3]} * chunk;
      if (at + chunk <= buffer_.size()) std::memcpy(&buffer_[at], r + 4, chunk);
    }
  }
  // Reports of other kinds arrive here too and wake the waiter, so the dump methods check the last
  // report before they call a dump complete.
  counter_ = 0;
  std::memcpy(last_report_.data(), r, length);
  response_.Set();
}

// ---- Strings and modes ------------------------------------------------------------

bool CHidLoader::ReadSerialRecord(std::array<char16_t, 15>* record) {
  record->fill(0);
  std::u16string text;
  if (!ReadString(3, &text)) return false;
  // Copies at most 15 characters and leaves zeros behind a shorter string. Index 12 is then
  // cleared whatever the device sent there, so the text ends after 12 characters at the latest.
  for (size_t i = 0; i < record->size() && i < text.size(); ++i) (*record)[i] = text[i];
  (*record)[12] = 0;
  return true;
}

// Gives 'U' when no device is open and 0 when string 4 cannot be read or has fewer than 15
// characters. Otherwise character 14 holds both answers: 0x0150 means letter 'P' in the low byte
// and high density from the nonzero high byte.
uint8_t CHidLoader::QueryWorkMode() {
  uint8_t letter = 'U';
  bool high_density = false;
  if (IsOpen()) {
    std::u16string text;
    letter = 0;
    if (ReadString(4, &text) && text.size() > 14) {
      letter = static_cast<uint8_t>(text[14] & 0xFF);
      high_density = (text[14] >> 8) != 0;
    }
    Post(WorkModeText(letter));
  }
  letter_ = letter;
  high_density_ = high_density;
  return letter;
}

bool CHidLoader::EnsureProgramMode(bool force) {
  // Without force this relies on the letter of the last query and does not ask the device again.
  if (!force && letter_ == 'P') return true;
  // The result of the send is not looked at, because the query after the pause decides.
  SendCommand(ProgramModeRequest(NextSeed()));
  Pause(timeouts_.pause_ms);
  return QueryWorkMode() == 'P';
}

// True means only that a device was open; the mode it ended up in is in letter_.
bool CHidLoader::LeaveProgramMode() {
  if (!IsOpen()) return false;
  SendCommand(LeaveRequest(NextSeed()));
  Pause(timeouts_.pause_ms);
  QueryWorkMode();
  return true;
}

// The text is thrown away; EnsureProgramModeStrong does this read between its two requests.
void CHidLoader::ReadIndexedString26() {
  std::u16string unused;
  ReadString(26, &unused);
}

// Makes at most two mode requests and asks for the mode after each step, so it stops as soon as
// the device reports 'P'. A device already in that mode gets no request.
bool CHidLoader::EnsureProgramModeStrong() {
  if (QueryWorkMode() == 'P') return true;
  SendCommand(ProgramModeRequest(NextSeed()));
  Pause(timeouts_.pause_ms);
  if (QueryWorkMode() == 'P') return true;
  ReadIndexedString26();
  if (QueryWorkMode() == 'P') return true;
  SendCommand(ProgramModeRequest(NextSeed()));
  Pause(timeouts_.pause_ms);
  if (QueryWorkMode() == 'P') return true;
  DebugLine("fail to enter program mode\n");
  Post("fail to enter program mode");
  return false;
}

// Guards the key: EnterProgramMode sends it only if both the vendor and the usage page match.
// Attributes that cannot be read count as a refusal.
bool CHidLoader::KeyAllowed() {
  const auto device = Device();
  platform::HidAttributes attributes;
  platform::HidCaps caps;
  if (!device || !device->GetAttributes(&attributes) || !device->GetCaps(&caps)) return false;
  return IsKeyVendor(attributes.vendor_id) && caps.usage_page == 0x8C;
}

bool EnterProgramMode(CHidLoader& loader) {
  loader.SendCommand(CHidLoader::ProgramModeRequest(loader.NextSeed()));
  loader.Pause(loader.timeouts_.pause_ms);
  if (loader.QueryWorkMode() != 'P') {
    loader.Post("Fail to enter program mode!");
    return false;
  }
  // Clears an answer left from earlier, which would otherwise pass for the device's answer to the
  // key.
  loader.response_.Reset();
  // ReadSecure uses the key after this function succeeds without testing it again, so a missing
  // key has to fail here.
  if (!loader.key_) {
    loader.DebugLine("no device key configured (see KAVREL_UNITPROFILE_KEY)\n");
    loader.Post("Fail to set default key!");
    return false;
  }
  if (!loader.KeyAllowed()) {
    loader.DebugLine("the interface is not a frame's command interface: no key sent\n");
    loader.Post("Fail to set default key!");
    return false;
  }
  if (!loader.SendCommand(CHidLoader::KeyReport(*loader.key_))) {
    loader.Post("Fail to set default key!");
    return false;
  }
  if (!loader.WaitResponse(loader.timeouts_.answer_ms)) {
    loader.RecordError(258);
    loader.DebugLine("wait device response Timeout\n");
    return false;
  }
  return true;
}

// ---- Command reports ----------------------------------------------------------

std::array<uint8_t, kReportBytes> CHidLoader::ProgramModeRequest(uint32_t seed) { return ModeReport(seed, 1); }

std::array<uint8_t, kReportBytes> CHidLoader::LeaveRequest(uint32_t seed) { return ModeReport(seed, 0); }

std::array<uint8_t, kReportBytes> CHidLoader::KeyReport(const DeviceKey& key) {
  std::array<uint8_t, kReportBytes> r{};
  r[0] = 0x10;
  r[1] = 0x06;
  // The key fills bytes 2 to 33; the rest of the report stays zero.
  std::copy(key.begin(), key.end(), r.begin() + 2);
  return r;
}

std::array<uint8_t, kReportBytes> CHidLoader::DumpRequest(uint8_t kind, uint8_t sequence) {
  std::array<uint8_t, kReportBytes> r;
  r.fill(0xFF);
  r[0] = 0x10;
  r[1] = 0x02;
  r[2] = kind;
  r[3] = sequence;
  return r;
}

bool CHidLoader::BuildSecureHeader(const DeviceKey& key, uint32_t seed, uint32_t address,
                                   uint32_t words, std::array<uint8_t, kSecureHeaderBytes>* header) {
  CRandom random(seed);
  // Twelve draws fill all 48 bytes, then the address and word count replace bytes 16 to 23. Bytes
  // 0 to 15 stay clear as the chaining value, and only bytes 16 to 31 are enciphered.
  for (int i = 0; i < 12; ++i) PutLe32(header->data() + 4 * i, static_cast<uint32_t>(random.Next()));
  PutLe32(header->data() + 16, address);
  PutLe32(header->data() + 20, words);
  Piece chain;
  std::copy_n(header->begin(), kPieceBytes, chain.begin());
  return EncipherPieces(key, chain, {header->data() + 16, kPieceBytes});
}

std::array<uint8_t, kReportBytes> CHidLoader::SecureRequest(
    uint32_t seed, const std::array<uint8_t, kSecureHeaderBytes>& header) {
  std::array<uint8_t, kReportBytes> r{};
  CRandom random(seed);
  for (size_t i = 2; i < 16; ++i) r[i] = random.NextByte();
  r[0] = 0x10;
  r[1] = 0x02;
  std::copy(header.begin(), header.end(), r.begin() + 16);
  return r;
}

bool CHidLoader::HeaderNamesAddress(const DeviceKey& key,
                                    const std::array<uint8_t, kSecureHeaderBytes>& header,
                                    uint32_t address) {
  Piece chain;
  std::copy_n(header.begin(), kPieceBytes, chain.begin());
  uint8_t piece[kPieceBytes];
  // Works on copies, because ReadSecure still needs the enciphered bytes 16 to 31 as its chaining
  // value.
  std::copy_n(header.begin() + 16, kPieceBytes, piece);
  if (!DecipherPieces(key, chain, piece)) return false;
  return Le32(piece) == address;
}

// ---- Plain dumps ----------------------------------------------------------------

bool CHidLoader::DumpRangePaced(uint32_t address, uint32_t length, uint8_t* output) {
  return DumpRange(address, length, output, false);
}

bool CHidLoader::DumpRangeChecked(uint32_t address, uint32_t length, uint8_t* output) {
  return DumpRange(address, length, output, true);
}

bool CHidLoader::DumpRange(uint32_t address, uint32_t length, uint8_t* output, bool checked) {
  if (!IsOpen() || !output || length == 0 || uint64_t{address} + length > kFlashEnd) return false;
  {
    std::lock_guard lock(transfer_mutex_);
    // The extra chunk is added even for an exact multiple, so the buffer is always longer than the
    // range.
    unit_count_ = length / kChunkBytes + 1;
    buffer_.assign(size_t{unit_count_} * kChunkBytes, 0xFF);
    // The start address stays here only until chunk 0 is stored over it.
    PutLe32(buffer_.data(), address);
  }
  const int result = checked ? DumpChecked(CheckedKind(address)) : DumpPaced(PacedKind(address));
  if (result != 0) return false;
  std::lock_guard lock(transfer_mutex_);
  if (buffer_.size() < length) return false;
  std::memcpy(output, buffer_.data(), length);
  return true;
}

int CHidLoader::FinishDump(bool success, uint32_t start_ms, double kbytes) {
  std::vector<uint8_t> copy;
  {
    std::lock_guard lock(transfer_mutex_);
    // From here on, reports take the ordinary path again and no longer touch the buffer.
    dumping_ = false;
    counter_ = 0;
    if (success) copy = buffer_;
  }
  if (success) {
    DebugLine("Dump device success\n");
    // The sink is called after the lock is released and gets its own copy of the data. On success
    // the dump notification comes before the one that ends the transfer.
    Post(FinishText(platform::ElapsedMs(platform::NowMs(), start_ms), kbytes));
    Notification n;
    n.code = kNotifyDumpComplete;
    n.value = static_cast<int64_t>(copy.size());
    n.data = std::move(copy);
    Notify(std::move(n));
  }
  Notification end;
  end.code = kNotifyTransferEnd;
  end.value = success ? 0 : -1;
  Notify(std::move(end));
  return success ? 0 : -1;
}

bool CHidLoader::SendAndAwait(const std::array<uint8_t, kReportBytes>& request, uint32_t pause_ms,
                              uint32_t answer_ms) {
  if (!SendCommand(request)) {
    DebugLine("fail to start write device\n");
    Post("fail to start write device");
    return false;
  }
  Pause(pause_ms);
  if (!WaitResponse(answer_ms)) {
    RecordError(258);
    DebugLine("Dump device response Timeout\n");
    Post("Dump device response Timeout");
    return false;
  }
  return true;
}

uint32_t CHidLoader::BeginUnitDump(bool clear_last_report) {
  Post("Start dumping ...");
  // The old event is cleared before dumping starts, so the first wait cannot end on an earlier
  // report.
  response_.Reset();
  std::lock_guard lock(transfer_mutex_);
  dumping_ = true;
  // DumpChecked compares fields of the last report, so it starts from a cleared one.
  if (clear_last_report) last_report_.fill(0);
  return unit_count_;
}

int CHidLoader::DumpPaced(uint8_t kind) {
  Notify({kNotifyTransferStart, 0, {}, {}});
  const uint32_t start = platform::NowMs();
  const uint32_t units = BeginUnitDump(false);
  // Sequences 0 to 254 are requested in turn, each once, until the end mark comes. The answer's
  // own index is not compared here; CollectDumpData uses it to place the data.
  for (int s = 0; s < 255; ++s) {
    if (!SendAndAwait(DumpRequest(kind, static_cast<uint8_t>(s)), timeouts_.pause_ms, timeouts_.answer_ms))
      return FinishDump(false, start, 0);
    const auto last = LastReport();
    if (last[0] == 0x02 && last[2] == 0x08) return FinishDump(true, start, units * 4 / 1024.0);
  }
  DebugLine("Event initial fail\n");
  Post("Event initial fail");
  return FinishDump(false, start, 0);
}

int CHidLoader::DumpChecked(uint8_t kind) {
  Notify({kNotifyTransferStart, 0, {}, {}});
  const uint32_t start = platform::NowMs();
  const uint32_t units = BeginUnitDump(true);
  int allowance = 2;
  int repeats = 0;
  // The loop has no step of its own: s moves on only after a matching answer, so a timeout or a
  // wrong answer repeats the same request.
  for (int s = 0; s < 255;) {
    if (!SendCommand(DumpRequest(kind, static_cast<uint8_t>(s)))) {
      DebugLine("fail to start write device\n");
      Post("fail to start write device");
      return FinishDump(false, start, 0);
    }
    if (!WaitResponse(timeouts_.checked_answer_ms)) {
      // The two spare timeouts are for the whole dump and are not refilled, so the third one ends
      // it. A cancelled wait is not retried.
      if (allowance > 0 && !Cancelled()) {
        --allowance;
        continue;
      }
      RecordError(258);
      DebugLine("Dump device response Timeout\n");
      Post("Dump device response Timeout");
      return FinishDump(false, start, 0);
    }
    const auto last = LastReport();
    // Kind 0 must be answered by type 06 and kind 1 by type 07, both with the requested sequence
    // in byte 3. Sequence 5 answered with index 4 is asked again. A kind above 1, such as 0xFF,
    // accepts whatever answer came.
    const bool answers = kind > 1 || (last[1] == (kind == 0 ? 0x06 : 0x07) && last[3] == s);
    if (!answers) {
      if (++repeats > kCheckedRepeatLimit) {
        DebugLine("Dump device response Timeout\n");
        Post("Dump device response Timeout");
        return FinishDump(false, start, 0);
      }
      continue;
    }
    // The limit counts wrong answers in a row, so a matching one starts the count again.
    repeats = 0;
    if (last[0] == 0x02 && last[2] == 0x08) return FinishDump(true, start, units * 4 / 1024.0);
    ++s;
  }
  DebugLine("Event initial fail\n");
  Post("Event initial fail");
  return FinishDump(false, start, 0);
}

// ---- Secure read ------------------------------------------------------------------

bool CHidLoader::ReadSecure(uint32_t address, uint32_t length, uint8_t* output) {
  if (!IsOpen() || address < kFlashStart || uint64_t{address} + length > kFlashEnd ||
      length > kSecureReadMax)
    return false;
  const uint32_t words = (length + 3) / 4;
  std::array<uint8_t, kSecureHeaderBytes> header{};
  // Without a key the header stays zero, but EnterProgramMode then fails, so no request carries
  // it.
  if (key_ && !BuildSecureHeader(*key_, NextSeed(), address, words, &header)) return false;
  if (!EnterProgramMode(*this)) return false;
  // A null output or zero length is refused only here, after the device has entered program mode
  // and taken the key.
  if (!output || words == 0) return false;
  {
    std::lock_guard lock(transfer_mutex_);
    unit_count_ = words;
    // Each report stores a full 48 bytes, even the last one. For 13 words the second report ends
    // at byte 144 of 148, so the 96 extra bytes cover the header and that overhang.
    buffer_.assign(size_t{4} * words + 96, 0x00);
    std::fill_n(buffer_.begin(), size_t{4} * words + 48, 0xFF);
    // Data reports are stored from byte 48 on, so the header stays in front for the address check
    // and the chaining value.
    std::copy(header.begin(), header.end(), buffer_.begin());
  }
  if (TransferSecureDump(header, words) != 0) return false;
  std::vector<uint8_t> data;
  {
    std::lock_guard lock(transfer_mutex_);
    data = buffer_;
  }
  std::array<uint8_t, kSecureHeaderBytes> kept;
  std::copy_n(data.begin(), kSecureHeaderBytes, kept.begin());
  if (!HeaderNamesAddress(*key_, kept, address)) {
    Post("Dump data unknown!");
    return false;
  }
  Piece chain;
  // The data continues the header's CBC chain, so its first piece needs the header's enciphered
  // bytes 16 to 31.
  std::copy_n(kept.begin() + 16, kPieceBytes, chain.begin());
  // Rounds up to whole pieces: 5 words are deciphered as 2 pieces, 32 bytes, of which only the
  // requested length is copied out.
  const size_t pieces = (words + 3) / 4;
  if (!DecipherPieces(*key_, chain, {data.data() + kSecureHeaderBytes, pieces * kPieceBytes})) return false;
  std::memcpy(output, data.data() + kSecureHeaderBytes, length);
  return true;
}

int CHidLoader::TransferSecureDump(const std::array<uint8_t, kSecureHeaderBytes>& header, uint32_t words) {
  Notify({kNotifyTransferStart, 0, {}, {}});
  const uint32_t start = platform::NowMs();
  if (!EnsureProgramModeStrong()) return FinishDump(false, start, 0);
  Post("Start dumping ...");
  // Cleared after the mode exchange, whose reports may have set it.
  response_.Reset();
  {
    std::lock_guard lock(transfer_mutex_);
    dumping_ = true;
    counter_ = 0;
  }
  // One request brings all the data; the wait ends when the counter reaches the word count, so the
  // timeout covers the whole transfer.
  if (!SendAndAwait(SecureRequest(NextSeed(), header), 0, timeouts_.secure_answer_ms))
    return FinishDump(false, start, 0);
  const auto last = LastReport();
  // Another kind of report can also end the wait, so the type bytes decide whether the dump
  // succeeded.
  if (last[0] == 0x02 && last[1] == 0x01) return FinishDump(true, start, words * 4 / 1024.0);
  DebugLine("Dump device fail\n");
  Post("Dump device fail");
  return FinishDump(false, start, 0);
}

}  // namespace unitprofile
