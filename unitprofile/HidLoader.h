// The loader chain over CUsbHid: work mode, program mode, the plain dumps and the
// secure flash read, and the parameter state of one opened frame.
//
//   CUsbHid <- CHidLoader <- CDataLoader <- CUnitProfileLoader
//
// Threads. The reader thread (CUsbHid) delivers input reports to OnInputReport; the
// operation's worker thread runs the commands and transfers. They meet in the
// transfer state below, guarded by transfer_mutex_, and through the response event
// (auto-reset). Every wait also watches the cancel event, which Cancel sets (and
// which ends the reader's pending read), so that CloseDevice never waits out a
// device time-out. Locks: transfer_mutex_ is a leaf; no callback runs under it.
//
// Texts. "Post" is notification 3 with a status text; debug lines go to the log.
// Notifications go to the sink set with SetNotificationSink (none by default).
//
// Writes (HidLoaderWrites.cpp): the unit write, the clear and enciphered block sets
// with the flash backup of high-density frames, and the verified writes that read
// the range back. They check the flash window (0x08003000..0x08100000) themselves;
// which parameter windows a caller may write is the writers' business
// (ParamWriters.h). A failure after some units or blocks went out leaves the flash
// partly written: nothing is rolled back, and the write reports failure.
//
// Error contract: the Dump*/Read*/Write* functions return true/false (or 0/-1 for the
// transfers, as named); a failed read leaves its output untouched. Bounds: a report
// never writes outside the transfer buffer (see CollectDumpData).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "unitprofile/Cipher.h"
#include "unitprofile/UsbHid.h"

namespace unitprofile {

inline constexpr uint32_t kFlashStart = 0x08003000;
inline constexpr uint32_t kFlashEnd = 0x08100000;
inline constexpr uint32_t kSecureReadMax = 0x80000;
inline constexpr size_t kChunkBytes = 60;
inline constexpr size_t kSecureHeaderBytes = 48;
inline constexpr int kCheckedRepeatLimit = 16;
inline constexpr size_t kUnitBytes = 48;
inline constexpr uint32_t kRegionBytes = 0x4000;
inline constexpr uint32_t kPageBytes = 1024;
inline constexpr uint32_t kHighDensityPageBytes = 2048;

// The time profile of a unit write (long: 5000 ms, short: 2000 ms per send and for
// the closing answer).
enum class WriteProfile { kLong, kShort };

// Notification codes (the second value as the table of the library gives it).
enum NotificationCode : int {
  kNotifyTransferStart = 1,
  kNotifyTransferEnd = 2,    // value: 0 success, -1 failure
  kNotifyStatusText = 3,     // text
  kNotifyDumpComplete = 4,   // value: transfer buffer size; data: the buffer
  kNotifyPageModified = 5,
};

struct Notification {
  int code = 0;
  int64_t value = 0;
  std::string text;
  std::vector<uint8_t> data;
};
using NotificationSink = std::function<void(const Notification&)>;

// The status text of a work-mode letter ("Work mode unknown!" for any other).
const char* WorkModeText(uint8_t letter);

// Frame vendors whose command interface may receive the device key.
bool IsKeyVendor(uint16_t vendor_id);

class CHidLoader : public CUsbHid {
 public:
  CHidLoader();
  ~CHidLoader() override;

  void OnInputReport(const uint8_t* report, size_t length) override;
  // Stores a dump's data report (the dumping flag is set); see the .cpp for bounds.
  void CollectDumpData(const uint8_t* report, size_t length);

  // The 30-byte record of string 3 (units 0-14, unit 12 cleared). False when the
  // string cannot be read (the record is then zeros).
  bool ReadSerialRecord(std::array<char16_t, 15>* record);
  uint8_t QueryWorkMode();
  bool EnsureProgramMode(bool force);
  bool LeaveProgramMode();
  void ReadIndexedString26();
  // The strong entry of the secure read and the writes.
  bool EnsureProgramModeStrong();

  bool DumpRangePaced(uint32_t address, uint32_t length, uint8_t* output);
  bool DumpRangeChecked(uint32_t address, uint32_t length, uint8_t* output);
  int DumpPaced(uint8_t kind);
  int DumpChecked(uint8_t kind);
  bool ReadSecure(uint32_t address, uint32_t length, uint8_t* output);
  int TransferSecureDump(const std::array<uint8_t, kSecureHeaderBytes>& header, uint32_t words);

  // ---- Writes --------------------------------------------------------------------
  // `length` bytes of `data` in 48-byte units from data byte 4 (unit i at region + 4
  // + 48 x i; data bytes 0-3 are never sent; 0xFF fills the last unit), then the
  // close naming the region. True on the device's 02 05.
  bool WriteUnits(const uint8_t* data, uint32_t length, uint32_t region, WriteProfile profile);
  bool WriteClearBlockSet(uint32_t address, uint32_t length, const uint8_t* data);
  // Also refuses a closed device and an address or length off the page size.
  bool WriteCipheredBlockSet(uint32_t length, uint32_t address, const uint8_t* data);
  // Sends the stream in the transfer buffer: 0 on the device's 02 03, else -1.
  int WriteBlockSet();
  bool BackupFlash(uint32_t first, uint32_t second);
  // `length` bytes of `content` at the start of the 16 KiB region (the rest zeros),
  // written clear and read back.
  bool WriteRegionVerified(const uint8_t* content, size_t length, uint32_t region);
  // Whole pages from the page-aligned `address` (the rest of the last page zeros),
  // enciphered, read back.
  bool WritePagesVerified(uint32_t address, uint32_t length, const uint8_t* data);
  // The pages around the range read, patched, written enciphered and read back.
  bool ModifyPagesVerified(uint32_t address, uint32_t length, const uint8_t* data);
  // 1024, or 2048 when the last work-mode query showed high density.
  uint32_t PageSize() const { return high_density_ ? kHighDensityPageBytes : kPageBytes; }

  // Unit report `index` of a unit write of `buffer` (the transfer buffer: region + 4,
  // then the data padded with 0xFF to units x 48 + 4 bytes); bytes 2-3 from `seed`.
  static std::array<uint8_t, kReportBytes> UnitReport(const std::vector<uint8_t>& buffer, uint32_t region,
                                                      uint32_t index, uint32_t seed);
  static std::array<uint8_t, kReportBytes> StartReport(uint32_t seed);
  static std::array<uint8_t, kReportBytes> BackupReport(uint32_t seed, uint32_t first, uint32_t second);

  // The 64-byte command reports (filler from `seed`).
  static std::array<uint8_t, kReportBytes> ProgramModeRequest(uint32_t seed);
  static std::array<uint8_t, kReportBytes> LeaveRequest(uint32_t seed);
  static std::array<uint8_t, kReportBytes> KeyReport(const DeviceKey& key);
  static std::array<uint8_t, kReportBytes> DumpRequest(uint8_t kind, uint8_t sequence);
  // The secure-read header for `address` and `words`, its 12 words from `seed`,
  // piece 2 enciphered.
  static bool BuildSecureHeader(const DeviceKey& key, uint32_t seed, uint32_t address,
                                uint32_t words, std::array<uint8_t, kSecureHeaderBytes>* header);
  static std::array<uint8_t, kReportBytes> SecureRequest(
      uint32_t seed, const std::array<uint8_t, kSecureHeaderBytes>& header);
  // True when piece 2 of `header` deciphers to `address` first.
  static bool HeaderNamesAddress(const DeviceKey& key,
                                 const std::array<uint8_t, kSecureHeaderBytes>& header,
                                 uint32_t address);

  void SetKey(std::optional<DeviceKey> key) { key_ = key; }
  bool HasKey() const { return key_.has_value(); }
  void SetNotificationSink(NotificationSink sink) { sink_ = std::move(sink); }
  // Tests: every generator of the loader takes its seed from here.
  void SetSeedSource(std::function<uint32_t()> source) { seed_source_ = std::move(source); }

  // Ends every wait at once and every later one (CloseDevice).
  void Cancel();
  bool Cancelled() const { return cancel_.IsSet(); }

  uint8_t WorkModeLetter() const { return letter_; }
  bool HighDensity() const { return high_density_; }
  // The transfer buffer as it is now (tests).
  std::vector<uint8_t> TransferBuffer() const;
  std::array<uint8_t, kReportBytes> LastReport() const;
  // Tests: a transfer of `units` units into `bytes` bytes of 0xFF, dumping flag set.
  void PrepareTransferForTesting(uint32_t units, size_t bytes);

  friend bool EnterProgramMode(CHidLoader& loader);

 protected:
  void Post(const std::string& text);
  void Notify(Notification n);
  void DebugLine(const char* line);
  uint32_t NextSeed() { return seed_source_(); }
  // Waits for the response event; false on time-out or cancel.
  bool WaitResponse(uint32_t timeout_ms);
  void Pause(uint32_t ms);
  bool SendCommand(const std::array<uint8_t, kReportBytes>& report);
  int FinishDump(bool success, uint32_t start_ms, double kbytes);

 private:
  bool DumpRange(uint32_t address, uint32_t length, uint8_t* output, bool checked);
  // Sends `request`, pauses `pause_ms` (0: none) and waits up to `answer_ms` for the
  // answer. False, with the fault posted (a time-out also recorded as error 258), when
  // the send fails or no answer comes.
  // Starts a dump of the units set for it: posts the start, clears the answer event,
  // marks the transfer as dumping (and clears the last report when asked). Returns the
  // unit count.
  uint32_t BeginUnitDump(bool clear_last_report);
  bool SendAndAwait(const std::array<uint8_t, kReportBytes>& request, uint32_t pause_ms, uint32_t answer_ms);
  bool KeyAllowed();
  // One report with its own time limit (false when cancelled or not sent).
  bool SendTimed(const std::array<uint8_t, kReportBytes>& report, uint32_t timeout_ms);
  // A transfer buffer and unit count for a write (no dump running).
  void SetWriteTransfer(std::vector<uint8_t> buffer, uint32_t units);
  int FinishWrite(bool success);
  // The working area of a new block set: 24 bytes from the seed source.
  void FillWorkingArea(std::array<uint8_t, 24>* area);
  bool BuildWriteSet(uint32_t address, uint32_t length, const uint8_t* data, bool ciphered);
  // The pages of a verified write: zeroed buffers, or "System memory is not enough!".
  bool TakeBuffers(size_t bytes, std::vector<uint8_t>* first, std::vector<uint8_t>* second);
  // The end of a verified write (`written`: whether the write went through): reads the
  // written bytes back into `read_back` (as long as `expected`) and compares them,
  // posting the outcome.
  bool ReadBackAndCompare(bool written, uint32_t address, const std::vector<uint8_t>& expected,
                          std::vector<uint8_t>* read_back);

  // Transfer state, shared with the reader thread.
  mutable std::mutex transfer_mutex_;
  std::vector<uint8_t> buffer_;
  uint32_t unit_count_ = 0;
  uint32_t counter_ = 0;  // secure words received
  std::array<uint8_t, kReportBytes> last_report_{};
  bool dumping_ = false;

  platform::Event response_{platform::Event::Mode::kAutoReset};
  platform::Event cancel_{platform::Event::Mode::kManualReset};
  std::atomic<uint8_t> letter_{0};
  std::atomic<bool> high_density_{false};
  std::optional<DeviceKey> key_;
  // The backup parameters (0 in every write) and the flash size the backup text shows.
  uint32_t backup_first_ = 0;
  uint32_t backup_second_ = 0;
  int flash_kib_ = 0;
  NotificationSink sink_;
  std::function<uint32_t()> seed_source_;
};

// The key handshake: program-mode request, key report, any answer.
bool EnterProgramMode(CHidLoader& loader);

class CDataLoader : public CHidLoader {};

}  // namespace unitprofile
