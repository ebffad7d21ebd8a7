// One physical touch frame as the rest of the suite sees it.
//
// This class holds what the screen knows about its frame and decides from it:
//   - the version words, feature bytes and per-screen values every model rule reads,
//     and the named rules themselves (pure, lock-free, callable from any thread);
//   - the device commands it sends, built as exact byte strings and handed to an
//     ICommandSender by route (HID direct, command ring, bulk);
//   - the device property block and the three forms of the device description
//     that fill it, with the services derived from it (resolution mode, model series
//     name, frame sizes);
//   - the axis layout tables derived from the properties.
// It also declares the virtual slots through which the device side hands what it
// receives to the parser (slots 0 to 6 come from CUsbHid, 7 to 37 are declared here);
// the parser's screen overrides them. A slot whose base does nothing is empty here;
// ProcessPointBlock and ForwardPointBlock return 0.
//
// Locks of a screen, its bulk channel and its parser, in the one order every path
// takes them (a thread that holds one may take only those further down the list):
//   1. Outside the screen: the stylus device manager's listener mutex (held while a
//      pen report is handed to OnStylusData) and the parser's digitizer mutex (held
//      while the release frames go out).
//   2. The output mutex (CUsbHid::OutputMutex). It guards every call into the parser
//      slots and the frame data: the geometry block (properties, description, version
//      words as written, axis layout tables, frame-size cache, history entries), the
//      light tables, the HID stream assembler, the axis blocks, the raw-axis and scan
//      buffers. The HID reader holds it for each report, the processing thread for
//      each frame it decodes and the data thread for each frame it corrects. A
//      description of any form is applied under it, so the geometry never changes
//      under a frame. Entry points that may be reached with it held or not take it
//      with device::LockUnlessHeld.
//   3. The parser's hardware-data mutex (the saving of hardware data, which starts
//      and stops the USB data log and the exception recording under it), then the
//      stored device data mutex (device_data_mutex_), the recorder's mutexes
//      (UsbKVScreenWithLog, in the order its header gives) and the parser's own
//      mutexes (stylus and force, notices, idle copy): taken inside the slots, none
//      of them held while taking the output mutex.
//   4. The channel's correction mutex (BulkDataChannel::CorrectionMutex): the ambient
//      correction, the shadow extraction and the channel auto scaler. Always inside
//      the output mutex when both are needed; nothing that takes the output mutex or
//      calls a parser slot runs while it is held.
//   5. Leaves, held only for their own short work and never while taking another
//      lock: the USB data log mutex, the command ring, the channel's ring and device
//      mutexes, CUsbHid's device, command and path mutexes, the bulk path mutex, the
//      panel-math engine mutex.
// Model rules read only the version words, feature bytes and flags (atomics or fixed
// while open) and take no lock. Nothing blocks on a thread of its own screen while
// holding the output mutex, except the bounded waits of a command write (pacing, at
// most 100 ms) and of ReadProperties (about 100 ms), which only the parser's request
// for a second description reaches from under it.
//
// Version thresholds are BCD as stored: "B12 at least 0x120" means the last three
// build digits read 120 or more. M is the hardware type (firmware word's high byte),
// B the build word, B12 = B & 0x0FFF, F0 the first feature byte.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/hid/UsbHid.h"
#include "device/light/AxisScanBlock.h"
#include "device/light/LightGeometry.h"
#include "device/light/LightTables.h"
#include "device/points/DevicePoint.h"
#include "device/points/DeviceReportSink.h"
#include "device/points/PanelMathBinding.h"
#include "device/points/ScreenListeners.h"
#include "device/protocol/CommandPacketRing.h"
#include "device/protocol/DeviceCommands.h"
#include "device/protocol/DeviceProperties.h"
#include "device/protocol/FrameModel.h"
#include "device/protocol/UsbDataLog.h"

struct ForceTableSet;
class AutoScaler;
class BulkDataChannel;
namespace platform {
class Event;
class Thread;
}  // namespace platform

// A layout group: group number, LED count along (n), LED count across (m), axes.
struct LayoutGroupRecord {
  int32_t group = 0;
  int32_t along = 0;
  int32_t across = 0;
  int32_t axis_count = 0;
};

class CUsbKVScreen : public CUsbHid, public IStylusDataListener, public ITouchPointHandler {
 public:
  static constexpr size_t kDescriptionBlockSize = 540;
  static constexpr int kMaxAxes = 64;
  static constexpr int kLayoutGroups = 6;
  static constexpr int kHistoryEntries = 128;
  // What a frame can have. A description (or an axis-count change) outside these is
  // refused with a logged error and changes nothing the screen holds:
  //   - at most kMaxLedCount LEDs a side (a segment word carries LED numbers in 12
  //     bits, the end one past the last);
  //   - at least one axis a side (the Y side of type-29-class frames has none), and
  //     at most kMaxAxes axes in all with the further axes of its type (a segment
  //     word carries the axis index in 6 bits);
  //   - the light samples of one frame, all groups at their sample width, within one
  //     light table (kMaxSampleBytes).
  // So no frame's geometry sizes anything beyond a few megabytes.
  static constexpr int kMaxLedCount = 4095;
  static constexpr size_t kMaxSampleBytes = LightTables::kTableBytes;

  CUsbKVScreen();
  ~CUsbKVScreen() override;

  // ---- Slots 7 to 37 (slots 0 to 6: CUsbHid). ----
  virtual void RecordRawData(const uint8_t* frame, int length);
  virtual void OnDataRateState(int state);
  virtual void OnSignalFault();
  virtual void OnCommandAck();
  virtual void OnExtraData(const uint8_t* data, int count);
  virtual void SetForceParameter(int index, float value);
  virtual void OnAxisReport(const uint8_t* data, int length);
  virtual void OnScanFrameData(const uint8_t* data, int length);
  virtual void OnScanFrame(const uint8_t* packet, int length);
  virtual void OnModeReport(const uint8_t* packet, int length);
  virtual void SetSectionValue(float value);
  virtual void LoadForceTable(const ForceTableSet& table);
  virtual void OnDeviceFileRemoved(int value);
  virtual void OnDeviceDataBlock(const uint8_t* data, int length);
  virtual void StoreDeviceData(const uint8_t* data, int length);
  virtual void DecodeFrame(const uint8_t* reference_block, int length);
  virtual void OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error);
  virtual void ProcessAxisValues(const AxisScanBlock* blocks, int count);
  virtual int ProcessPointBlock(const uint8_t* records, int count);
  virtual int ForwardPointBlock(const uint8_t* records, int count);
  virtual void ProcessPointRange(int first, int second, int third);
  virtual void ProcessTouchRecord(const uint8_t* record);
  virtual void OnDeviceRecord(const uint8_t* data, int value);
  virtual int OnTouchPoints(const uint8_t* points, int count, const uint8_t* info);
  virtual void OnScanModeChange(const uint8_t* mode_record);
  virtual void OnLightLevels(const uint8_t* levels, int length);
  virtual void SetDeviceTransform(const double* coefficients, int count);
  virtual void OnCommandReply(const std::array<uint16_t, 8>& reply,
                              const std::array<uint16_t, 8>& data);
  virtual void OnCommandDone();
  virtual void OnBulkFrame(const uint8_t* frame, int length);
  virtual void ReleaseAllTouches();
  // Slots 0 and 4 of CUsbHid: HID input reports (reader thread) and value words
  // (processing thread), both called under the output mutex.
  void OnInputReport(const uint8_t* report, int length) override;
  void OnValueWords(const uint32_t* words, int byte_count) override;
  // Slots 5 and 6 of CUsbHid, given their bodies here.
  void OnBulkInterfaceArrival(const std::wstring& path) override;
  void OnBulkInterfaceRemoval(const std::wstring& path) override;

  // ---- IStylusDataListener / ITouchPointHandler ----
  void OnStylusData(const uint8_t* data, int length) override;
  void SetHardwareType(uint16_t firmware_word) override;
  void OnHardwareProperties(const DeviceProperties& properties) override;
  int HandleTouchPoints(const uint8_t* points, int count, const uint8_t* info,
                        uint8_t* scratch, uint16_t counter) override;

  // ---- Model rules (1 = holds, 0 = does not) ----
  // Each is the rule of the frame's model (device::FrameModel) on the words this
  // screen holds now; WantsGainTable, IsLaterHwGroupOrForced and SetModeValue also
  // read the screen's settings.
  // The whole model: the version words, feature bytes, flag byte, forced flag and
  // protocol level. The feature and flag bytes are written by a description (under the
  // output mutex): read them from the threads that may run while one is applied only
  // through the version model.
  device::FrameModel Model() const;
  // The model of the version words, the forced flag and the protocol level alone
  // (atomics, or fixed while open): for rules that read nothing else, from any thread.
  device::FrameModel VersionModel() const;
  int IsHwType07() const;
  int IsHwType08() const;
  int IsHwType09() const;
  int IsHwType10or13() const;
  int IsHwType11() const;
  int IsHwType12() const;
  int IsHwType14() const;
  int IsHwType16or20() const;  // frames that deliver 2-byte samples
  int IsHwType18or29() const;
  int IsHwType19() const;
  int IsHwType24() const;
  int IsHwType25() const;
  int IsHwType28() const;
  int IsHwType31() const;
  int IsHwType33() const;
  int IsHwType19Group() const;
  int IsType29Class() const;
  int IsHwType31Feature4() const;
  int IsHwType31Fw2Above117() const;
  int IsHwType31Build154() const;
  int IsHwType31Build6114() const;
  int IsHwType09From026() const;
  int WantsGainTable() const;
  int SupportsIdleCommand() const;
  int SendsLedLevelFrames() const;
  int IsHwGroup24to35() const;
  int IsBulkCheckedGroup() const;
  int IsFirmwareLevel2() const;
  int IsFirmwareLevel1() const;
  int IsFirmwareModeCapable() const;
  int IsFirmwareLevel3() const;
  int IsModeAHwGroup() const;
  int IsModeBHwGroup() const;
  int HasFeatureBit0() const;
  int SupportsStoredDeviceData() const;
  int IsEarlyHwGroup() const;
  int IsLaterHwGroup() const;
  int IsLaterHwGroupOrForced() const;
  int IsNotHw03to08() const;
  int IsNewerThanHw03Fw17() const;
  int IsHwType25OrForced() const;
  // F0 bits 0 and 1 both set.
  int HasDeviceFile() const;
  // The rules above that geometry checks need for words a description has not yet
  // applied: IsType29Class and the sample width (2 for IsHwType16or20, else 1).
  static bool Type29ClassOf(uint16_t firmware_word, uint16_t build_word);
  static int SampleWidthOf(uint16_t firmware_word);

  // Stores the auto-scale mode value and sets the frame-skip counter: 0, then, when
  // v is non-zero or the frame is neither early nor of type 0x03, 5 for level-1
  // firmware and 100 otherwise.
  void SetModeValue(int32_t v);
  int32_t ModeValue() const { return mode_value_.load(); }
  int32_t FrameSkipCount() const { return frame_skip_count_.load(); }
  void SetFrameSkipCount(int32_t count) { frame_skip_count_.store(count); }
  void SetBulkOnly(bool bulk_only) { bulk_only_ = bulk_only ? 1 : 0; }
  bool IsBulkOnly() const { return bulk_only_ != 0; }
  void SetGainAdjustOption(int32_t on) { gain_adjust_option_ = on; }

  // ---- Commands ----
  // Not owned; must outlive the screen or be replaced. Without one every side is
  // closed and every sender is a no-op.
  void SetCommandSender(device::ICommandSender* sender) { sender_ = sender; }
  // Delivers one command when the handle of its route is open. Returns the
  // sender's status, or device::kHandleNotOpen when the handle is closed.
  int SendCommand(const UsbCommandReport& command);
  void SendCommandBC();
  void SendCommand10On();
  void SendCommand10Off();
  void SendCommandEA(uint32_t value);
  // Returns the write's status, or device::kHandleNotOpen when the HID side is closed.
  int SendFrameRate(int frames_per_second);
  void QueueCommand40On();
  void QueueCommand40Off();
  void QueueCommandDB(uint32_t value);
  void QueueCommandE9();
  void SendIdleCommand();
  // Queues 11 DE 01 for level-1 firmware; for level 2 the panel-computation mode
  // becomes 1 (start requested). Returns whether level 2 holds.
  bool QueueCommandDEOn();
  // Queues 11 DE 00; for level 2 the mode becomes -1 (stop requested).
  bool QueueCommandDEOff();
  int32_t PanelComputationMode() const { return panel_mode_.load(); }
  bool GainReceived() const { return gain_received_.load(); }
  // Stores the weak-LED mode value and its four LED index lists.
  void SetWeakLedTables(int32_t mode, const std::vector<int32_t>& x_first,
                        const std::vector<int32_t>& x_second,
                        const std::vector<int32_t>& y_first,
                        const std::vector<int32_t>& y_second);
  int32_t WeakLedMode() const { return weak_led_mode_; }

  // ---- Description and properties ----
  // The 540-byte bulk description block (the body of configuration packet 02 01 01).
  // Ignored (false) unless the frame is bulk-only or of type 0x25; refused with a
  // logged error (false) when it is not exactly 540 bytes or an axis-count byte is 0.
  bool ApplyBulkDescription(const uint8_t* block, size_t size);
  // A complete FF FF record of the HID report stream: 4-byte head (FF FF, 16-bit
  // remaining length) and the fields up to the flag byte at 46. Refused with a logged
  // error (false) unless its size is the head's length plus 4, at least 47 and at
  // most 256 bytes.
  bool ApplyHidDescription(const uint8_t* record, size_t size);
  // The oldest description form (HID report 03 FF FF of firmware below 0x130), read
  // from the report as received. Refused (false) when shorter than 35 or longer than
  // 64 bytes. Resets the block, rebuilds the axis tables and hands the block to
  // OnHardwareProperties; UpdateDeviceProperties is not run.
  bool ApplyOldestDescription(const uint8_t* report, size_t size);
  // The common tail of the bulk and HID forms. Every form takes the output mutex
  // unless the caller holds it (the HID reader does) and raises the
  // description-received flag only once its fields are written.
  void UpdateDeviceProperties();
  // The count checks of the three forms, run before a form changes anything: false
  // (the fault logged, rate-limited) when the geometry the form carries is outside
  // the bounds above. The form's own size checks come first.
  bool CheckBulkDescription(const uint8_t* block) const;
  bool CheckHidDescription(const uint8_t* record) const;
  bool CheckOldestDescription(const uint8_t* report) const;

  const DeviceProperties& Properties() const { return properties_; }
  DeviceProperties& MutableProperties() { return properties_; }
  const DeviceProperties& LastAppliedProperties() const { return last_applied_; }
  const std::array<uint8_t, kDescriptionBlockSize>& DescriptionBlock() const {
    return description_;
  }
  bool DescriptionReceived() const { return description_received_.load() != 0; }
  void ClearDescriptionReceived() { description_received_.store(0); }
  bool PropertiesValid() const { return properties_valid_.load() != 0; }
  // What opening the screen does to the description state.
  void ResetForOpen();
  bool FlagByteKnown() const { return flag_byte_known_; }
  // Takes the description's flag byte as another process reported it (for a screen
  // object that only evaluates the model predicates of reported words).
  void SetReportedFlagByte(uint8_t flag) {
    properties_.flag_byte = flag;
    flag_byte_known_ = true;
  }
  bool Is4K() const { return is_4k_ != 0; }
  const std::vector<std::vector<uint8_t>>& HistoryEntries() const { return history_; }

  // The feature bytes as the description report line prints them: from the last
  // non-zero byte down to the first, the first printed as "0x%x", the others as
  // "%02x"; "" when all are zero.
  static std::string FormatFeatureText(const std::array<uint8_t, kFeatureByteCount>& features);

  // False, leaving `mode` alone, for level-1 mode-capable firmware whose flag byte
  // has not arrived; else 16 unless both hold, else (level 3) the flag byte's high
  // nibble mapped 1 -> 1 (4K), 2 -> 2, other -> 0, else the flag byte's bit 0.
  bool GetResolutionMode(int* mode) const;
  std::string GetModelSeriesName() const;
  // Header and data sizes of a touch frame; both 0 while the properties are not valid.
  // The caller holds the output mutex (the sizes are cached with the geometry).
  void GetFrameSizes(int* header_size, int* data_size);

  // ---- Axis layout ----
  // The further axes (one each) that frames of a type have between adjacent sides:
  // group 2 for type-29-class frames, group 4 for types 0x24, 0x28, 0x31 and 0x35,
  // group 5 for both.
  struct FurtherAxes {
    bool group2 = false;
    bool group4 = false;
    bool group5 = false;
    int Count() const { return int{group2} + int{group4} + int{group5}; }
  };
  static FurtherAxes FurtherAxesOf(uint16_t firmware_word, uint16_t build_word);
  // Why a frame of these version words cannot have these LED and axis counts (the
  // bounds above), or "" when it can. Type-29-class frames may have no Y axes (their
  // descriptions set the Y axis count to 0: check them with 0).
  static std::string GeometryFault(int x_leds, int y_leds, int x_axes, int y_axes,
                                   uint16_t firmware_word, uint16_t build_word);
  void BuildLedLayout();
  void BuildAxisTables();
  // The first axis number of group g (0 to 6).
  int GroupAxisStart(int group) const;
  // 0 and 1 for groups 0 and 1 (2 and 3 with the flag), 4 to 7 for groups 2 to 5,
  // -1 otherwise.
  int AxisOrderIndex(int group, bool flag) const;
  // The LED range [first, end) of axis k of group g, mirrored on the group's LED
  // count for groups 2 to 5 whose side has reverse code 3. False for a group or axis
  // that does not exist.
  bool GetAxisRange(int group, int axis, int* first, int* end) const;
  // r and the edge value o of position b on an axis of group j with offset a.
  void MapGroupPosition(int group, int offset, int position, int* r, int* o) const;
  // The two segments of LED positions a and b for an axis of group j with offset c,
  // the lower position first. Groups other than 2 to 5 give an empty record.
  void GetLedSpan(int a, int b, int group, int offset, AxisSecondRecord* out) const;

  const std::array<LayoutGroupRecord, kLayoutGroups>& LayoutGroups() const { return groups_; }
  // Per axis (all groups): LED offset and LED range; entries past the axes are 0.
  const std::array<int32_t, kMaxAxes>& LedOffsets() const { return led_offset_; }
  const std::array<int32_t, kMaxAxes>& FirstLeds() const { return first_led_; }
  const std::array<int32_t, kMaxAxes>& EndLeds() const { return end_led_; }
  // Per main axis: slope, kind and maximum run length.
  const std::vector<int32_t>& AxisSlopes() const { return axis_slope_; }
  const std::vector<int32_t>& AxisKinds() const { return axis_kind_; }
  const std::vector<int32_t>& AxisMaxRuns() const { return axis_max_run_; }
  // Main-axis counts as the tables use them (bounded to kMaxAxes in all).
  int MainAxisCountX() const { return main_x_; }
  int MainAxisCountY() const { return main_y_; }

  // ---- Runtime: open and close, the bulk channel, the screen's threads ----
  static constexpr size_t kPointBufferBytes = 228004;
  static constexpr int kSegmentTableRecords = 100;
  static constexpr size_t kSegmentRecordBytes = 12;

  // Opens a bulk-only path (the channel alone, -1 when it cannot be opened; the open
  // asks for the description itself, so its caller does not) or a HID path
  // (CUsbHid::Open's error returned unchanged; the bulk side follows for firmware
  // words of 0x130 and above; the caller asks for the description). 0 on success.
  int Open(const std::wstring& path);
  // Stops the property thread and the bulk channel, cancels a waiting maximum-light
  // measurement and closes the HID side. The screen can be opened again.
  void Close();
  // Asks the frame for its description; starts the property thread when none came
  // within ten 10-ms polls.
  void ReadProperties();
  bool IsPropertyThreadRunning() const;
  // The device-manager problem code of the node that carries the bulk interface
  // (the screen's node for bulk-only and type-0x25 frames, else its next sibling);
  // 0 when there is none or it cannot be read.
  uint32_t QueryDriverProblem();
  // Whether a path names a bulk-only frame (vendor id 7a3c, product id 0011).
  static bool IsBulkOnlyPath(const std::wstring& path);

  BulkDataChannel& Channel() { return *channel_; }
  CommandPacketRing& CommandRing() { return command_ring_; }
  LightTables& Lights() { return lights_; }
  std::wstring BulkPath() const;
  void SetBulkPath(const std::wstring& path);
  bool ChannelRunning() const { return channel_running_.load(); }
  void SetChannelRunning(bool running) { channel_running_.store(running); }
  bool Paused() const { return paused_.load(); }
  void SetPaused(bool paused) { paused_.store(paused); }
  bool AveragingFlag() const { return averaging_flag_.load(); }
  void SetAveragingFlag(bool on) { averaging_flag_.store(on); }
  uint16_t ProtocolLevel() const { return protocol_level_.load(); }
  void SetProtocolLevel(uint16_t level) { protocol_level_.store(level); }
  const LightThresholds& Thresholds() const { return thresholds_; }
  void SetThresholds(const LightThresholds& thresholds) { thresholds_ = thresholds; }
  uint16_t TrailingStatusWord() const { return trailing_status_.load(); }
  void SetTrailingStatusWord(uint16_t word) { trailing_status_.store(word); }
  int DeviceDataTransferState() const { return device_data_state_.load(); }
  void SetDeviceDataTransferState(int state) { device_data_state_.store(state); }
  int32_t ParserRunLimit() const { return run_limit_; }
  void SetParserRunLimit(int32_t limit) { run_limit_ = limit; }
  // The device node of the screen: the bulk-only device's own node, else the parent
  // node of the HID interface.
  uint32_t NodeOfScreen() const { return bulk_only_ ? bulk_node_ : DeviceNode(); }

  // The segment table of kind 0x28282828 (written on the bulk data thread).
  struct SegmentTable {
    std::array<std::array<uint8_t, kSegmentRecordBytes>, kSegmentTableRecords> records{};
    uint16_t count = 0;
    uint16_t first = 0;
    uint16_t second = 0;
  };
  SegmentTable& Segments() { return segment_table_; }
  std::vector<uint8_t>& PointBuffer() { return point_buffer_; }

  // Report lines: the common report file and the frame's own report file. Empty
  // sinks drop the lines.
  void SetReportSinks(DeviceReportSink common, DeviceReportSink frame);
  // The sinks a screen starts with: Report/common.sqm and Report/<serial>.sqm under the
  // data folder (a serial that is not a safe file name writes no frame report).
  void SetDefaultReportSinks();
  void CommonReport(const std::string& text) const;
  void FrameReport(const std::string& text) const;

  // The maximum-light handshake (its thread runs from construction to destruction).
  platform::Event& MaxLightStartEvent();
  platform::Event& MaxLightAnswerEvent();
  platform::Event& MaxLightDoneEvent();
  platform::Event& MaxLightCancelEvent();
  // Maximum-light requests (11 BE) the handshake thread has sent since construction.
  int MaxLightRequestsWritten() const { return max_light_requests_.load(); }

  // Senders that need the bulk channel.
  void SetIdle(bool on);
  void SetIdleFrameInterval(uint32_t ms);
  void SetLightErrorThreshold(int threshold);
  // Pipe reset for hardware types 0x10, 0x13, 0x18 and 0x29; raises the frame skip
  // counter to at least 10.
  void ResetBulkPipe();
  void RestartAutoScale();
  void StopAutoScale();

  // Light tables on the frame's axis counts and masks. Each takes the output mutex
  // unless the caller holds it; counts outside the geometry bounds are refused
  // (rate-limited log) and change nothing.
  void SetAxisCounts(int x_axes, int y_axes);
  // The axis counts of the last applied description, or of a frame, when they differ
  // from the current ones (SetAxisCounts). True when they changed.
  bool FollowAppliedAxisCounts();
  bool FollowFrameAxisCounts(int x_axes, int y_axes);
  void ApplyMaxLight(std::span<uint8_t> table);
  void OnGainComplete(const uint8_t* data, size_t length);
  // One step of the gain adjustment; the gain table write it asks for, if any, for
  // the caller to send once it holds no lock.
  std::optional<UsbCommandReport> RunGainAdjustment(std::span<const uint8_t> reference,
                                                    std::span<const uint8_t> samples);
  // Writes one record of kind `kind` to the USB data log; every USB data log write of
  // the screen goes through here (see WriteUsbDataRecord).
  void LogUsbData(int kind, const uint8_t* data, size_t length);
  // Kind 4 of type 0x07 frames: `count` axis scan blocks in their log record form.
  void LogSegmentRecords(const AxisScanBlock* blocks, int count);

  // ---- The USB data log and the error-signal file ----
  // Opens `path` as the screen's USB data log (closing an open one), writes the
  // header, then a kind 3 record of the current level table and applies the maximum
  // light to it. False when the stream could not be opened (logging stays off).
  bool StartUsbDataLog(const std::wstring& path);
  // One record under the log mutex, time from the clock (or the device-frame counter
  // for frames that satisfy IsNotHw03to08), gated by the frame-logging flag. Does
  // nothing while no log is open.
  void WriteUsbDataRecord(const uint8_t* data, int length, int kind);
  // Finishes and closes the log; true.
  bool StopUsbDataLog();
  device::UsbDataLog& DataLog() { return *usb_data_log_; }
  // The maximum-light measurement of early frames: 11 BD, then the handshake
  // thread's 11 BE requests; waits up to 20 s for the end (never call it on a
  // window's thread). True when done or not needed; false when cancelled or failed.
  bool MeasureMaxLight();
  bool MaxLightPending() const { return max_light_pending_.load(); }
  // Appends one record to this frame's error-signal file (the data log is untouched).
  bool WriteErrorSignalRecord(const uint8_t* frame, int length, bool after_reset);


  // ---- Frame data into the parser slots ----
  static constexpr int kDevicePointSlots = 256;
  static constexpr size_t kStatusRecordBytes = 512;
  static constexpr int kStreamRecordBytes = 256;
  // Resets the blocks of the layout's axes for a new frame of value words.
  void InitAxisBlocks();
  const AxisScanBlock* Blocks() const { return blocks_.data(); }
  // Sends 11 CB 00 AA AA 02 and sizes the raw-axis buffer from the current
  // properties (again on every call). The buffer keeps the LED total it was sized
  // for: reports 06 01 and 06 02 are laid out by that and checked against the
  // buffer's own size, whatever later descriptions change. False when the HID side
  // is closed. Takes the output mutex unless the caller holds it.
  bool StartRawAxisData();
  bool IsStylusDeviceOpen() const;
  // The frame's own point packets (and the panel-math path's): unpacked into 18-byte
  // records for OnTouchPoints. `empty_count` is the source's empty-packet counter.
  void ProcessDevicePointPacket(const uint8_t* data, int length, int* empty_count);
  // A 4-byte head and 8-byte point blocks for ProcessPointBlock.
  void ProcessPointRange4(const uint8_t* body, int length);
  // True when the frame was consumed by the panel-math path.
  bool ProcessPanelMathPacket(const uint8_t* frame, int length);
  uint16_t DeviceFrameCounter() const { return device_frame_counter_.load(); }
  PanelMathBinding& PanelMath() { return panel_math_; }
  int32_t PanelStatus() const { return panel_status_; }
  int32_t PanelPreviousStatus() const { return panel_previous_status_; }
  // The frame-logging flag of the USB data log (set by the data log).
  void SetFrameLogging(bool on) { frame_logging_.store(on); }
  bool FrameLogging() const { return frame_logging_.load(); }
  // Set by report 06 05: the frame acknowledged a maximum-light step.
  platform::Event& MaxLightStepEvent();

  // Report 02 of newer frames: a stored device data transfer, read by the state.
  void HandleStoredDataReport(const uint8_t* report, int length);

  // ---- Stored device data (the frame's flash block and its backup file) ----
  // Transfer state: 0 idle, 1 download, 2 finished or aborted, 3 upload.
  static constexpr size_t kDeviceDataBufferSize = 0x20000;
  int GetDeviceDataState() const;
  void SetDeviceDataState(int state);
  // "<data folder>/Reserved/<serial>.ufd" (Reserved created when missing); "" when
  // the serial is not a safe file name (no file then; the block still comes from the
  // frame).
  std::string GetDeviceFilePath();
  bool HasDeviceFile();
  // At the end of a description of a newer frame: loads the file, else starts the
  // download from the frame when idle.
  void StartDeviceDataTransfer();
  // Queues 10 02 02 n (base + 4) with n = min(count, 60); returns n.
  int QueueDeviceDataRead(uint32_t base, int count);
  void ApplyDeviceData();
  // The pressure calibration tool's upload: clears bit 1 of byte 19, replaces the
  // type-1 record with `table` (appending one when the block has none), saves the
  // file (deleted again when a write falls short; the upload still starts) and queues
  // 10 04. False (nothing changed) when no block is held, a transfer runs, or the new
  // block would not fit.
  bool StartDeviceDataUpload(const uint8_t* table, int length);
  void FinishDeviceDataUpload(bool success);
  // The number of device data bytes held: 0 before a read from the frame (or the
  // file) finished and while an upload runs.
  int64_t DeviceDataByteCount() const;
  // Whether the command sender's HID side is open (the frame is open for commands).
  bool CommandSideOpen() const;
  // The block held (its bytes done), for the tool and tests.
  std::vector<uint8_t> DeviceDataBlock() const;
  // Hooks the device data paths fill in. The bases consume nothing and report no
  // fault. The processing thread calls CheckBoardSignal under the output mutex.
  bool CheckBoardSignal(const uint8_t* frame, int length);
  void RunComPowerTest();
  // Called on the bulk data thread with each packet of six bytes or more.
  void OnBulkDataArrived();
  // Asks the bulk device registry to look at this screen's bulk path again (after
  // the data thread of a bulk-only frame ended by a read failure).
  void RequestBulkCheck();

  // ---- The HID side as the runtime uses it ----
  bool IsHidHandleOpen() const;
  // Writes one command on the HID side (direct route). 0, or the write's error.
  int WriteHidCommand(const UsbCommandReport& command);
  // The HID serial text 3 of the frame (its serial prefix). False when unreadable.
  bool ReadSerialPrefixText(std::wstring* text);
  // The bulk interface path on the sibling of the screen's HID device node.
  bool FindBulkInterfacePath(std::wstring* path);
  // Reads HID indexed string 14 (the oldest frames then send their description).
  bool ReadHidDescriptionString();
  // CUsbHid::Open / Close as the screen's open and close use them.
  int OpenHidSide(const std::wstring& path);
  void CloseHidSide();

 private:
  unsigned M() const { return firmware_word_ >> 8; }
  unsigned B() const { return build_word_; }
  unsigned B12() const { return build_word_ & 0x0FFFu; }
  unsigned F0() const { return feature_bytes_[0]; }
  int FlagMode() const { return properties_.flag_byte & 6; }
  bool ModeLayout() const;
  void BoundMainAxes();

  // Model state.
  uint8_t bulk_only_ = 0;
  std::atomic<int32_t> mode_value_{0};  // set from the parser settings, read by the data thread
  std::atomic<int32_t> gain_adjust_option_{0};  // parser settings; read by the data threads
  std::atomic<int32_t> frame_skip_count_{0};

  // Commands.
  device::ICommandSender* sender_ = nullptr;
  std::atomic<int32_t> panel_mode_{0};
  std::atomic<bool> gain_received_{false};
  int32_t weak_led_mode_ = 0;
  std::array<std::vector<int32_t>, 4> weak_led_lists_;

  // Description and properties.
  DeviceProperties properties_;
  DeviceProperties last_applied_;
  std::array<uint8_t, kDescriptionBlockSize> description_{};
  std::atomic<int32_t> description_received_{0};
  std::atomic<int32_t> properties_valid_{0};
  bool flag_byte_known_ = false;
  uint8_t is_4k_ = 0;
  bool frame_sizes_valid_ = false;
  int frame_header_size_ = 0;
  int frame_data_size_ = 0;
  std::vector<std::vector<uint8_t>> history_;

  // Axis layout.
  std::array<LayoutGroupRecord, kLayoutGroups> groups_{};
  std::array<int32_t, kMaxAxes> led_offset_{};
  std::array<int32_t, kMaxAxes> first_led_{};
  std::array<int32_t, kMaxAxes> end_led_{};
  std::vector<int32_t> axis_slope_;
  std::vector<int32_t> axis_kind_;
  std::vector<int32_t> axis_max_run_;
  int main_x_ = 1;
  int main_y_ = 1;

  // Runtime.
  void MaxLightHandshakeThread();
  void PropertyThread();
  void SendDescriptionRequest(bool repeat);
  void StopPropertyThread();
  // Step 8 of the property update: the channel's ambient correction, shadow
  // extraction and auto scaler on the new geometry.
  void ConfigureChannelCorrections();

  // Frame data into the parser slots (UsbKVScreenReports.cpp, UsbKVScreenValueWords.cpp,
  // DevicePointPackets.cpp).
  struct StreamAssembler {
    uint8_t last_sequence = 0xFF;
    int expected = 0;  // bytes still missing of the current record (head included)
    std::array<uint8_t, kStreamRecordBytes> record{};
    int position = 0;
    int blocks = 0;
    int axis0_block = -1;
    int first_y_block = -1;
    bool resync = false;
  };
  void HandleMaxLightChunk(const uint8_t* report, int length);
  void HandleRawAxisReport(const uint8_t* report, int length);
  void HandleOldestTouchReport(const uint8_t* copy);
  void HandleReportStream(const uint8_t* copy);
  void StreamFault();
  void StreamRecordComplete();
  void HandleCommandReplyReport(const uint8_t* report, int length);
  void AddExtraAxisWord(int a, int f, int s, int e);

  std::vector<AxisScanBlock> blocks_;
  StreamAssembler stream_;
  std::vector<uint8_t> raw_axis_;
  size_t raw_axis_leds_ = 0;  // X + Y LED count the raw-axis buffer was sized for
  bool first_light_levels_ = true;
  std::vector<uint8_t> scan_line_, scan_frame_;
  std::unique_ptr<AutoScaler> scan_scaler_;
  std::atomic<uint16_t> device_frame_counter_{0};
  std::atomic<bool> frame_logging_{false};
  std::vector<uint8_t> device_points_;  // kDevicePointSlots records of 18 bytes
  std::vector<uint8_t> point_blocks_;
  PanelMathBinding panel_math_;
  int32_t panel_status_ = -1;
  int32_t panel_previous_status_ = -1;
  std::array<int32_t, kStatusRecordBytes / 4> status_record_{};
  std::vector<uint8_t> panel_points_;  // kPointBufferBytes
  int panel_point_bytes_ = 0;
  std::vector<uint8_t> panel_work_;
  std::vector<uint8_t> panel_frame_;
  std::unique_ptr<platform::Event> ml_step_;
  device::RateLimitedError bad_report_;
  device::RateLimitedError bad_point_packet_;
  device::RateLimitedError bad_panel_answer_;
  device::RateLimitedError bad_axis_counts_;
  // A frame asked again answers again: refused descriptions are logged rate-limited.
  mutable device::RateLimitedError bad_description_;

  CommandPacketRing command_ring_;
  LightTables lights_;
  std::unique_ptr<device::ICommandSender> own_sender_;
  std::unique_ptr<BulkDataChannel> channel_;
  mutable std::mutex path_mutex_;
  std::wstring bulk_path_;
  std::atomic<bool> channel_running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> averaging_flag_{false};
  std::atomic<uint16_t> protocol_level_{0};
  LightThresholds thresholds_;
  std::atomic<uint16_t> trailing_status_{0};
  std::atomic<int> device_data_state_{0};
  std::atomic<int32_t> run_limit_{0};  // parser settings; read by the data threads
  uint32_t bulk_node_ = 0;
  SegmentTable segment_table_;
  std::vector<uint8_t> point_buffer_;
  DeviceReportSink common_report_, frame_report_;
  std::unique_ptr<device::UsbDataLog> usb_data_log_;
  // Stored device data, under the transfer lock (the state itself is atomic so the
  // bulk check thread reads it without the lock).
  mutable std::recursive_mutex device_data_mutex_;
  std::vector<uint8_t> dd_buffer_;
  int64_t dd_expected_ = 0, dd_remaining_ = 0, dd_done_ = 0;
  int64_t dd_record_offset_ = 0, dd_record_length_ = 0;
  // The board signal check's state (used only on the bulk processing thread).
  struct BoardSignalState {
    std::string serial;
    bool known = false;
    int attempts = 1;
    int bad_frames = 0;
    int examined = 0;
    bool after_reset = false;
  };
  BoardSignalState board_signal_;
  std::atomic<bool> max_light_pending_{false};
  std::atomic<bool> unsafe_serial_logged_{false};
  // Events: max-light start, thread stop, max-light answer, second stop, done,
  // cancel; and the property thread's stop event.
  std::unique_ptr<platform::Event> ml_start_, ml_stop_, ml_answer_, ml_stop2_, ml_done_,
      ml_cancel_, property_stop_;
  std::unique_ptr<platform::Thread> handshake_thread_, property_thread_;
  std::atomic<int> max_light_requests_{0};
};

// The geometry of the screen's current properties and axis tables.
LightGeometry MakeLightGeometry(const CUsbKVScreen& screen);
