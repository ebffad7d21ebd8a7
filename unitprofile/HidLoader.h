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
// Error contract: the Dump*/Read* functions return true/false (or 0/-1 for the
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
  NotificationSink sink_;
  std::function<uint32_t()> seed_source_;
};

// The key handshake: program-mode request, key report, any answer.
bool EnterProgramMode(CHidLoader& loader);

class CDataLoader : public CHidLoader {};

}  // namespace unitprofile
