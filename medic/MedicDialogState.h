// What the diagnostics dialog shares with its worker threads (the diagnosis, the
// reset of the touch data and the USB connection check): the tuning values, the four
// events, the flags, the lists of the run's files, and the helpers that write the
// report, show advice and step images and begin and end a device job.
//
// The dialog owns one object for its life and draws through the IMedicView it was
// given; the attached frames are its business, reached through IDeviceJobPort. The
// window program extends this class (device list, tray, timers); the worker routines
// see only what is here.
//
// Threads: every member may be used from any thread. The flags are atomics; the
// current job (path and serial) is under the job mutex, the lists and the advice text
// under the list mutex. The two mutexes are never held together, and neither is held
// while the view or the port is called.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "medic/MedicView.h"
#include "platform/Event.h"

namespace JY_ANE {

// One attached frame.
struct DeviceRecord {
  std::wstring path;
  std::wstring serial;
  uint16_t hardware_word = 0;  // high byte: the hardware type
  uint16_t firmware_word = 0;
  std::array<uint8_t, 16> feature_block{};
};

// The dialog's list of attached frames, as a device job sees it.
class IDeviceJobPort {
 public:
  virtual ~IDeviceJobPort() = default;
  // The record of `serial` (compared without case); false when no such frame is
  // attached.
  virtual bool FindDeviceBySerial(const std::string& serial, DeviceRecord* out) = 0;
  // Whether any frame is attached.
  virtual bool HasDevices() = 0;
};

// Fixed for a run; tests shorten the waits.
struct MedicTuning {
  int sample_frames = 100;                     // frames per touch-screen data sampling
  uint32_t sample_start_timeout_ms = 150000;   // until the first sampled frame
  int usb_check_seconds = 300;                 // length of the USB connection check
  int read_fail_percent = 2;                   // failed reads that fail it, per interval
  int power_fail_percent = 4;                  // low power reports that fail it
  uint32_t device_ready_wait_ms = 500;         // one wait for the monitor's ready state
  int device_ready_waits = 40;                 // ... and how many
  uint32_t power_wait_ms = 20000;              // for a power report
  uint32_t usb_check_tick_ms = 1000;           // one second of the USB check
  uint32_t wait_cursor_ms = 500;               // the reset's wait cursor
};

class MedicDialogState {
 public:
  static constexpr const char* kCheckUsbText = "Check &USB Connection";

  // `view` and `port` must outlive the object.
  MedicDialogState(IMedicView& view, IDeviceJobPort& port, const MedicTuning& tuning = {});
  MedicDialogState(const MedicDialogState&) = delete;
  MedicDialogState& operator=(const MedicDialogState&) = delete;

  IMedicView& View() { return view_; }
  const MedicTuning& Tuning() const { return tuning_; }

  // Auto-reset: a sampling's first frame arrived; a sampling finished.
  platform::Event& SampleStartedEvent() { return sample_started_; }
  platform::Event& SampleDoneEvent() { return sample_done_; }
  // Manual-reset: the job is cancelled (Cancel, the window closing, the frame gone);
  // the USB check is to stop.
  platform::Event& CancelEvent() { return cancel_; }
  platform::Event& StopEvent() { return stop_; }

  bool Cancelled() const { return cancelled_.load(); }
  void SetCancelled(bool on) { cancelled_.store(on); }
  bool UsbCheckRunning() const { return usb_check_running_.load(); }
  void SetUsbCheckRunning(bool on) { usb_check_running_.store(on); }
  bool KeepSuiteClosed() const { return keep_suite_closed_.load(); }
  void SetKeepSuiteClosed(bool on) { keep_suite_closed_.store(on); }
  // The last touch-screen data check failed: the reset then asks no confirmation.
  bool TouchDataFailed() const { return touch_data_failed_.load(); }
  void SetTouchDataFailed(bool on) { touch_data_failed_.store(on); }

  // The Cancel button: sets Cancelled and the cancel event, disables Cancel.
  void Cancel();
  // A frame went away: when it is the current job's, the job ends as cancelled
  // (Cancelled, the cancel and the stop event). True when it was.
  bool OnDeviceRemoved(const std::wstring& path);

  // One report line, printf-style (cut at 4095 bytes).
  void WriteReportLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Keeps the text (cut at 1023 bytes) as the advice, shows it in the notes area and
  // writes "\t[AdviceHint:\n%s]\n" with it to the report.
  void ShowAdvice(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string AdviceText() const;
  // Shows the step image control and sets its bitmap.
  void SetStepImage(int id, StepImage image);

  // Takes the serial selected in the combo box; false when there is none or no such
  // frame is attached. Otherwise clears Cancelled, resets the cancel event, makes the
  // frame the current job, disables Send Report, the combo box, Reset, Diagnose, Check
  // USB Connection and the Close command, and copies the record out.
  bool BeginDeviceJob(DeviceRecord* out);
  // Ends the current job: clears it and UsbCheckRunning, gives button 1043 its text
  // back, enables Reset, Diagnose and Check USB Connection when a frame is attached,
  // and always Send Report, the combo box and the Close command.
  void EndDeviceJob();
  // The current job's path and serial; empty when no job runs.
  std::wstring CurrentJobPath() const;
  std::wstring CurrentJobSerial() const;

  // The dumps written by this run's diagnoses (each path once), the event-record
  // files of the last diagnosis and the report archive of the last one.
  void AddDumpFile(const std::string& path);
  std::vector<std::string> DumpFiles() const;
  void ClearDumpFiles();
  void AddSqmFile(const std::string& path);
  std::vector<std::string> SqmFiles() const;
  void ClearSqmFiles();
  void SetReportArchivePath(const std::string& path);
  std::string ReportArchivePath() const;

 private:
  IMedicView& view_;
  IDeviceJobPort& port_;
  const MedicTuning tuning_;

  platform::Event sample_started_{platform::Event::Mode::kAutoReset};
  platform::Event sample_done_{platform::Event::Mode::kAutoReset};
  platform::Event cancel_{platform::Event::Mode::kManualReset};
  platform::Event stop_{platform::Event::Mode::kManualReset};

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> usb_check_running_{false};
  std::atomic<bool> keep_suite_closed_{false};
  std::atomic<bool> touch_data_failed_{false};

  mutable std::mutex job_mutex_;
  std::wstring job_path_;
  std::wstring job_serial_;

  mutable std::mutex list_mutex_;
  std::string advice_text_;
  std::vector<std::string> dump_files_;
  std::vector<std::string> sqm_files_;
  std::string report_archive_path_;
};

}  // namespace JY_ANE
