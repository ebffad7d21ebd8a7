// The one object behind the native extension's functions: it binds the guard and
// parameter libraries from the extension's own folder, keeps the report log, hosts
// the report side (mail queue, report package, native-touch check) and the log
// replayer, and hands every event to the extension's dispatcher.
//
// It is itself the mail queue (a worker queue of EmailReport records): the worker is
// started by RegisterEventTarget and stopped by Shutdown.
//
// Frames: ScanDevices (once at registration, then every second on the monitor thread)
// opens one UsbDevice per frame path; a frame in state 1 or 2 is entered in the
// working map under its serial text (lower case), which the functions address without
// regard to case. Unplugged or closed frames leave both maps.
//
// Threads and locks (outermost first): the extension mutex (held by every caller of
// the public functions except the mail worker), the working mutex (the working map),
// a frame's own mutexes; the event mutex (guards the callback and its context; held
// while OnMailProgress runs the callback, and around a frame's SetEventCallback). A
// function looks a frame up under the working mutex and acts on it after releasing
// it (commands and recordings start with no manager mutex held). The path map is
// touched by the registering thread before the monitor starts, then by the monitor
// only, and by Shutdown after the monitor has ended. The monitor thread never takes
// the extension mutex, so Shutdown may wait for it without a limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "airext/LogReplayer.h"
#include "device/protocol/DeviceParamBlocks.h"
#include "foundation/DataHandlerThread.h"
#include "foundation/SmtpClient.h"
#include "gestures/base/ExternalValue.h"
#include "medic/DeviceEventSink.h"
#include "medic/InstallInfo.h"
#include "medic/NativeTouchFacts.h"
#include "medic/UsbDevice.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_ANE {

// One queued report of "SendReport".
struct EmailReport {
  std::string SenderName;
  std::string SenderAddress;
  std::string Recipient;  // "" = the mailbox of the mail settings
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;
};

// The library file names of the two helper libraries.
inline constexpr const char* kGuardLibraryName = "KavrelProcGuard.dll";
inline constexpr const char* kProfileLibraryName = "UnitProfile.dll";
// The extension's report log in the report folder.
inline constexpr const char* kExtensionReportName = "KavrelBVK.report";

class UsbDeviceManager : public JY_KV_Service::DataHandlerThread<EmailReport> {
 public:
  // Results of the frame functions.
  static constexpr int kDone = 0;
  static constexpr int kNotWorking = 1;
  static constexpr int kUnknownId = 2;
  // A frame count outside 1..kMaxLogFrames (the bounds of frame sampling).
  static constexpr int kBadArgument = -1;
  static constexpr int32_t kMaxLogFrames = 100000;

  // `touch_facts` and `install_info` answer the native-touch check and the system
  // information (the Linux ones when null).
  explicit UsbDeviceManager(std::unique_ptr<INativeTouchFacts> touch_facts = nullptr,
                            std::unique_ptr<IInstallInfo> install_info = nullptr);
  ~UsbDeviceManager() override;

  // Loads the two helper libraries from `library_folder` (absolute, ending with '/';
  // "" loads nothing), each missing one shown once as an "Error" alert; makes the
  // mail sender; loads the firmware table and the serial prefixes from the folder;
  // starts the report log on Report/KavrelBVK.report and writes the system block.
  void Init(const std::string& library_folder);
  // Ends the suite's programs once (guard), registers `callback` with `context` for
  // every event, starts the monitor thread and the mail worker. Nothing when the
  // monitor thread already runs.
  void RegisterEventTarget(void* context, DeviceEventCallback callback);
  // Restores the suite's programs (every call), stops the monitor thread and the mail
  // worker (queued reports are still handled) and drops every frame. The libraries,
  // the callback and the replayer stay.
  void Shutdown();

  // "TerminateKVApps": 0 when the guard's terminate function was called now; 1 when
  // it was called before or the guard lacks it.
  int TerminateKVApps();
  // One array [serial, check step, ordinal] per working frame.
  JY_KV_Service::ExternalArray EnumerateDevices();

  // The frame functions; `id` is matched without regard to case (kUnknownId when no
  // working frame has it).
  int SampleDeviceRawFrame(const std::string& id, int32_t frames);
  int CancelSampleDeviceRawFrame(const std::string& id);
  int ShowRawFrame(const std::string& id);
  int CancelShowRawFrame(const std::string& id);
  // kNotWorking also for a serial that cannot name a file; kBadArgument (logged) for
  // a frame count outside 1..kMaxLogFrames, whatever the id. The recording is written
  // as it goes, so a long one holds no text in memory.
  int StartLog(const std::string& id, int32_t frames);
  int StopLog(const std::string& id);
  int ReportUsbState(const std::string& id, bool on);
  // Sends 11 E6 (all axes) or 11 E7 (main axes) and 62 zero bytes to a known frame
  // whose HID side is open; false when nothing was sent.
  bool SampleAxis(const std::string& id, bool all_axes);
  // 0 with `properties` copied from a working frame; 1 not working; kUnknownId.
  int GetDeviceProperty(const std::string& id, DeviceProperties* properties);
  // One ScanDevices pass and one ProcessPendingDevices pass (the monitor's step).
  void ScanDevices();
  void ProcessPendingDevices();
  void SetDriverLessSwitch(bool on) { driver_less_ = on; }
  bool DriverLessSwitch() const { return driver_less_; }
  LogReplayer& Replayer() { return replayer_; }

  // Queues a report for the mail worker; false (nothing queued) when the worker does
  // not run.
  bool QueueEmailReport(const EmailReport& report);
  // Packs the report files of `serials` into one package; its path (one item). It
  // first waits until the report log has written every line queued so far, so the
  // package holds them (the frames' current state among them); the log goes on
  // running and loses no line meanwhile.
  std::vector<std::string> CollectReportFiles(const std::vector<std::string>& serials);
  // The native-touch check of the monitor thread; its findings go to the report log.
  bool CheckWindowsNativeTouch();
  // The system block at the head of the report log.
  void WriteSystemInfo();
  // The mail sender's progress: event 7 [code, text] under the event mutex.
  static void OnMailProgress(int code, const char* text, void* manager);

  // The guard's calls so far (tests): whether the terminate call was made.
  bool ProgramsEnded() const { return programs_ended_; }
  const DeviceParamHooks& ProfileFunctions() const { return profile_; }

 protected:
  void Handle(const EmailReport& report) override { SendEmailReport(report); }

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  // One opened frame: its path, its serial text once known, its connection ordinal.
  struct Frame {
    std::wstring path;
    std::shared_ptr<UsbDevice> device;
    std::string serial;
    int32_t ordinal = 0;
  };
  using FrameMap = std::map<std::string, std::shared_ptr<Frame>, NoCaseLess>;

  void SendEmailReport(const EmailReport& report);
  void DeviceMonitorThread();
  void PrimeDevices();
  FrameMap ListDevicePaths();
  void AddWorkingDevice(const std::shared_ptr<Frame>& frame);
  // The working frame of `id` (null when none), looked up under the working mutex.
  std::shared_ptr<Frame> FindDevice(const std::string& id);
  // Works out the serial text of a frame in state 1 or 2 once, and its ordinal.
  void KeepSerial(Frame& frame, int32_t state);
  void CloseAllDevices();
  void RaiseEvent(int32_t code, const JY_KV_Service::ExternalArray& values);

  FrameMap paths_;
  std::mutex working_mutex_;
  FrameMap working_;
  std::map<std::string, int32_t> ordinals_;  // by the scanning thread only
  std::unique_ptr<INativeTouchFacts> touch_facts_;
  std::unique_ptr<IInstallInfo> install_info_;
  platform::Event monitor_stop_;
  std::unique_ptr<platform::Thread> monitor_;
  std::unique_ptr<platform::DynamicLibrary> guard_;
  std::unique_ptr<platform::DynamicLibrary> profile_library_;
  bool programs_ended_ = false;
  using GuardFunction = unsigned char (*)();
  GuardFunction terminate_ = nullptr;
  GuardFunction restore_ = nullptr;
  DeviceParamHooks profile_;
  std::mutex event_mutex_;
  DeviceEventCallback callback_ = nullptr;
  void* context_ = nullptr;
  LogReplayer replayer_;
  std::unique_ptr<SmtpClient> mailer_;
  std::atomic<bool> driver_less_{false};
};

}  // namespace JY_ANE
