// The screen with raw-data recording: the link of the screen chain between
// CUsbKVScreen and the parser screen.
//
// Two recordings, both in the RawDataLogText format (a header of device values,
// then one block of lines per frame):
//   - The frame recording (StartRecording): skips the first 30 frames and writes the
//     next (total - 30) as they come into one ".log" entry of a password-protected
//     ZIP archive (ArchivePassword), deflated on the way, so that its memory stays
//     the same however long it runs (device/protocol/RecordingArchive.h). On the
//     total-th frame the archive is finished, its first bytes masked
//     (RawDataObfuscation.h) and it takes the starter's path; then
//     OnRecordCompleted(serial) is called. StopRecording saves what was kept;
//     DiscardRecording leaves no file.
//   - The exception recording (StartExceptionRecording(base)): opens "<base>.jyg"
//     (the text shifted, gzip) and "<base>.exc.gz" (plain gzip text). After the first
//     10 s it writes the maximum-light scale data into the archive; from then on, at
//     most once per 60 s, the first frame of the period with a near-saturated level
//     goes into the dump and a count line into the archive. The frame recording takes
//     precedence: while it runs no frame is examined for exceptions.
// Time is the platform's monotonic clock (platform/Clock.h).
//
// RecordRawData receives every accepted data frame (bulk data thread or HID reader).
// A frame shorter than the recorded geometry needs is skipped (rate-limited log) and
// not counted. The recorded geometry is fixed when a recording starts; frames are
// unpacked and written with it even when the frame's properties change later.
//
// Locks, in order: the record mutex or the exception mutex, then the text mutex,
// then the block mutex. OnRecordCompleted runs with no lock of this class held. The
// starters send device commands (bulk pipe reset, 11 BC; 11 CB for old frames).
// StartRecording may not be called while holding the output mutex; StartExceptionRecording
// may (the parser's saving of hardware data calls it so), its raw-axis start takes the
// output mutex only when the caller does not hold it.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/protocol/DeviceParamBlocks.h"
#include "device/protocol/RawDataLogText.h"
#include "device/protocol/RecordingArchive.h"
#include "device/screen/UsbKVScreen.h"

class UsbKVScreenWithLog : public CUsbKVScreen {
 public:
  static constexpr int kSkipFrames = 30;
  static constexpr int kDefaultTotalFrames = 130;
  static constexpr uint32_t kArmDelayMs = 10000;
  static constexpr uint32_t kSamplePeriodMs = 60000;

  UsbKVScreenWithLog();
  // Stops the frame recording (saving what was kept), the exception recording, and
  // the screen's reading threads, then frees the stored blocks.
  ~UsbKVScreenWithLog() override;

  // Slot 7: one accepted data frame. `length` bounds what is read.
  void RecordRawData(const uint8_t* frame, int length) override;
  // Added slot: a frame recording completed (the parser screen passes it on). Called
  // on the thread that delivered the last frame with no lock of this class held (the
  // HID reader still holds the screen's output mutex). Empty here.
  virtual void OnRecordCompleted(const std::string& serial);

  // Starts a frame recording of `total_count` frames (30 skipped) saved to `path`;
  // ignored while one runs.
  void StartRecording(const std::string& path, int total_count);
  // Saves a running frame recording, logs "Stop Save Rawdata completed.\n" and ends it.
  void StopRecording();
  // Ends a running frame recording without saving: what was kept is dropped and no
  // file is written. Logs "Discard Rawdata completed.\n". Nothing when none runs.
  void DiscardRecording();
  bool IsRecording() const;
  // Frames kept by the running (or last) frame recording.
  int RecordedCount() const;
  // Frames the running (or last) frame recording has seen, the skipped ones included.
  int SeenCount() const;

  // Unpacks one frame, as a recording would, into the caller's LED value and level
  // buffers, sized for the frame's geometry now (LED-major levels, X then Y). Needs no
  // recording and takes no lock of this class. False when the frame is shorter than
  // the geometry needs (the buffers are then sized but hold zeros); frames of types
  // that carry no levels give true with zeros.
  bool UnpackFrame(const uint8_t* frame, int length, std::vector<int>* led_values,
                   std::vector<int>* levels);

  // Starts the exception recording on "<base>.jyg" and "<base>.exc.gz"; ignored while
  // it runs. A file that cannot be opened is logged and skipped.
  void StartExceptionRecording(const std::string& base_path);
  // Ends the exception recording and closes both files (finishing the streams).
  void CloseRecordFiles();
  bool IsExceptionRecording() const;
  bool IsExceptionArmed() const;
  // Largest level of the recorded format (256 or 4096) and the level sum at which a
  // frame is exceptional (nine tenths of it, rounded down).
  int ExceptionFullScale() const;
  int ExceptionThreshold() const;
  // "<data folder>/log/<time stamp>", the log folder created when missing; the base
  // path the parser screen gives StartExceptionRecording.
  static std::string ExceptionRecordBasePath();

  // Fetches the parameter blocks through the hooks (HID paths only), stores them
  // (zeros where no hook answered) and opens the screen (CUsbKVScreen::Open's result).
  int OpenDevice(const std::wstring& path);
  // Fills `out` with the stored parameter block, making and storing one first when
  // none is held (see the source). Always true.
  bool GetDeviceParamBlock(DeviceParam* out);
  // The three blocks from the frame's properties and description block; null outputs
  // are skipped.
  void FillParamBlocksFromProperties(DeviceParam* param, UserParamBlock* user,
                                     BoardRecords* boards) const;
  void SetDeviceParamHooks(const DeviceParamHooks& hooks);
  DeviceParamHooks GetDeviceParamHooks() const;
  // The default block: one board per side holding the side's LED count.
  DeviceParam DefaultParamBlock() const;

 protected:
  // The ZIP save of the frame recording (takes the text mutex).
  void SaveRecording();

 private:
  // Sizes both buffers for the screen's geometry now; returns it.
  RawDataGeometry SizeRecordBuffers();
  // Sets full scale and threshold (text mutex held); true when the frame must be asked for raw axis
  // data over HID (type 0x03 frames), which the caller does with no lock held.
  bool SetExceptionThresholds();
  // Unpacks one frame into the LED value and level buffers. False (nothing changed)
  // when the frame is shorter than the geometry needs.
  bool AppendFrameToRecord(const uint8_t* frame, int length);
  // The unpacking of both: into `leds` and `levels`, sized for `g`.
  bool UnpackInto(const RawDataGeometry& g, const uint8_t* frame, int length,
                  std::vector<int>& leds, std::vector<int>& levels);
  // The header values of the screen with `param` and the stored user and board blocks.
  RawDataHeaderValues HeaderValues(const DeviceParam& param);
  std::vector<int> ScaleValues(const RawDataGeometry& geometry);
  bool IsExceptionalFrame() const;
  bool UsesParamQueryHook() const;
  void CloseFilesLocked();

  // Frame recording.
  mutable std::mutex record_mutex_;
  // Both flags change under their mutex; RecordRawData reads them without it first,
  // so that a frame while nothing records takes no lock.
  std::atomic<bool> recording_{false};
  int skip_count_ = kSkipFrames;
  int total_count_ = kDefaultTotalFrames;
  int recorded_count_ = 0;
  int seen_count_ = 0;
  uint32_t last_archive_result_ = 0;

  // Exception recording.
  mutable std::mutex exception_mutex_;
  std::atomic<bool> exception_recording_{false};
  bool armed_ = false;
  uint32_t period_start_ = 0;
  int exception_count_ = 0;

  // Text, paths, files, the frame buffers and what the exception test reads.
  mutable std::mutex text_mutex_;
  int full_scale_ = 256;
  int threshold_ = 230;
  std::vector<int> sample_led_values_;
  std::vector<int> sample_levels_;
  // The archive of the running frame recording (null when nothing records, or when
  // the recording has no path or its file could not be made).
  std::unique_ptr<device::RecordingArchiveStream> record_stream_;
  std::string record_path_;
  gzFile dump_file_ = nullptr;
  gzFile exception_archive_ = nullptr;
  RawDataGeometry geometry_;
  std::vector<int> led_values_;
  std::vector<int> levels_;

  // Hooks and stored blocks.
  mutable std::mutex hooks_mutex_;
  DeviceParamHooks hooks_;
  std::mutex block_mutex_;
  std::unique_ptr<DeviceParam> param_block_;
  std::unique_ptr<UserParamBlock> user_block_;
  std::unique_ptr<BoardRecords> board_records_;

  device::RateLimitedError short_frame_;
};
