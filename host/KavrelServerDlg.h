// KavrelHost's main dialog without its window: everything between the tray, the
// touch engine KavrelHelper and the frames.
//
// It starts, watches and stops KavrelHelper over the pipe link, sends the engine's
// commands and handles its replies and requests, keeps the device information and
// the status line, opens and closes the frames as they arrive and leave, and shares
// a frame with in-process tools over the message bus.
//
// One thread. Everything runs on the loop's thread (the program's GUI thread):
// messages from the engine are copied by the link's reader and posted, device
// events and bus messages are posted, and timers tick there. So messages are handled
// one at a time in the order they came, and one that arrives while a modal box is
// open waits for it. Only the shutting-down flag is read from other threads.
//
// Life: construct (joins the bus and the bulk-device registry), then Init on the
// loop's thread (starts KavrelHelper). Before destruction call Shutdown on the
// loop's thread (stops KavrelHelper) and stop the loop.
//
// Messages to the engine longer than 1024 bytes are refused with a logged error.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/config/CompositeScreenManager.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "device/config/DisplayModeConfig.h"
#include "device/hid/UsbHid.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/BusMessage.h"
#include "foundation/MessageBusImpl.h"
#include "foundation/NotifyValue.h"
#include "foundation/OptionBlock.h"
#include "foundation/PipeMessage.h"
#include "foundation/VersionBlock.h"
#include "host/CalDialog.h"
#include "host/HelperLink.h"
#include "host/TrayDialogs.h"
#include "host/TrayFrames.h"
#include "host/TrayLoop.h"
#include "host/TrayView.h"
#include "platform/SessionWatcher.h"

namespace host {

// Timer ids of the main dialog.
enum MainDialogTimer : int {
  kTimerGetVersion = 25,
  kTimerGetParam = 26,
  kTimerWatchdog = 31,
  kTimerRescaleProgress = 36,
  kTimerPrepareProgress = 37,
  kTimerPrepareEnd = 38,
  kTimerNightClubCheck = 42,
  kTimerOpenRetry = 44,
  kTimerIncompatibleDriver = 45,
  kTimerUnsupportedWatch = 48,
  kTimerTrayWarning = 49,
  kTimerOpenAfterStatus = 50,
  kTimerBlink = 51,
  // Ours: the wait after a resume and the wait cursor before a Night Club rescale
  // (the window thread never sleeps).
  kTimerResumeOpen = 52,
  kTimerNightClubRescale = 53,
};

// Menu commands of the tray menu (and command 1000, open the frames).
enum TrayMenuCommand : int {
  kCommandExit = 32775,
  kCommandAbout = 32776,
  kCommandOpen = 32777,
  kCommandHomepage = 32779,
  kCommandOpenDevices = 1000,
};

// Mouse and balloon events of the tray icon.
enum class TrayNotify { kLeftButtonUp, kRightButtonUp, kBalloonClick };
// The window's system commands the dialog handles.
enum class SysCommand { kClose, kMinimize };

// Settings of one dialog.
struct HostSettings {
  bool client_mode = false;
  // KavrelHelper's absolute path; empty: "KavrelHelper" in the program folder.
  std::string helper_program;
  // The folder of the settings file; empty: the program folder.
  std::string settings_folder;
  // Follow device arrival and removal (the device watcher and the bulk registry).
  bool watch_devices = true;
  // How long StopHelper waits for KavrelHelper to end after "quit".
  uint32_t helper_exit_wait_ms = 6000;
};

// How the dialog finds frames (the device layer's enumeration by default).
struct DeviceQueries {
  std::function<std::vector<std::wstring>()> list_supported;
  std::function<std::vector<std::wstring>()> list_unsupported;
  std::function<std::vector<std::wstring>()> list_touch_hid;
  std::function<std::vector<std::wstring>()> list_all_hid;      // for the foreign driver check
  std::function<std::vector<std::wstring>()> list_non_usb;      // configured non-USB devices
  std::function<std::wstring(const std::wstring& path)> serial_of_path;
  std::function<void(const std::wstring& path)> prime_strings;
  std::function<void(const std::wstring& path)> request_bulk_check;
  static DeviceQueries Default();
};

// The parts the dialog works with; all must outlive it.
struct TrayParts {
  ITrayLoop& loop;
  ITrayView& view;
  ITrayDialogs& dialogs;
  IHelperLink& link;
  platform::SessionWatcher& session;
  JY_KV_Service::MessageBusImpl& bus;
};

class CKavrelServerDlg : public JY_KV_Service::IMessageListener, public IOnlyBulkDeviceListener {
 public:
  // The six bus topics, in subscription order.
  static const char* const kTopics[6];
  // The 17 commands of PipeCommandMap, in map order.
  static std::vector<std::string> PipeCommandNames();
  // The pressure factors of slider positions 0..6.
  static constexpr float kPressureFactors[7] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

  CKavrelServerDlg(TrayParts parts, HostSettings settings = {},
                   DeviceQueries queries = DeviceQueries::Default());
  ~CKavrelServerDlg() override;
  CKavrelServerDlg(const CKavrelServerDlg&) = delete;
  CKavrelServerDlg& operator=(const CKavrelServerDlg&) = delete;

  // OnInitDialog steps 2 to 13: controls, texts, settings, KavrelHelper, sessions and
  // device notifications. On the loop's thread.
  void Init();
  // The Exit path: sets the shutting-down flag, then StopHelper; ends the device
  // notifications. On the loop's thread.
  void Shutdown();

  // ---- KavrelHelper supervision and the pipe link ----
  void StartHelper();
  void StopHelper();
  void RestartHelper();
  bool HelperStopped() const { return helper_stopped_; }
  // Posts a copy of a message from the engine (any thread).
  void OnPipeData(const uint8_t* bytes, size_t length);
  // Handles one message from the engine.
  void HandlePipeData(const PipeData& message);
  // Sends one message to the engine; false (logged) when longer than 1024 bytes.
  bool SendCommand(const Bytes& message);
  void SendTransform(CalibrationBlock& block);
  void SendServiceToHandleDevice(bool to_service);
  void SendQueryStatusHint(const std::string& text);
  void SendDevHeight(const std::wstring& serial, int32_t height);
  void SetShuttingDown() { shutting_down_.store(true); }
  bool ShuttingDown() const { return shutting_down_.load(); }

  // ---- Reply and request handlers (the payload behind the name's NUL) ----
  void OnOpenUSBReply(const uint8_t* payload, size_t length);
  void OnCloseUSBReply(const uint8_t* payload, size_t length);
  void FinishDeviceClose(const std::wstring& serial, int32_t result, int32_t reason);
  void OnGetHardwarePropertyReply(const uint8_t* payload, size_t length);
  void OnSetTransReply(const uint8_t* payload, size_t length);
  void OnSetCalibrationProfileReply(const uint8_t* payload, size_t length);
  void OnSetParamReply(const uint8_t* payload, size_t length);
  void OnOpenCompositeReply(const uint8_t* payload, size_t length);
  void OnCloseCompositeReply(const uint8_t* payload, size_t length);
  void OnStatusReport(const uint8_t* payload, size_t length);
  void OnRescaleReply(const uint8_t* payload, size_t length);
  void OnQueryDevScaledReply(const uint8_t* payload, size_t length);
  void OnQueryDevHeightReply(const uint8_t* payload, size_t length);
  void OnDevicePlugInOut(const uint8_t* payload, size_t length);
  void OnQueryStatusHint(const uint8_t* payload, size_t length);
  void OnCloseDeviceForConsole(const uint8_t* payload, size_t length);
  void OnOpenDeviceForConsole(const uint8_t* payload, size_t length);

  // ---- Device information and statuses ----
  void HandleStatus(const NotifyMessage& message);
  void UpdateStatus();
  void ResetStatus();
  void ClearStatuses();
  bool FindPressureStatus(std::string* text);
  void RemoveStatusesOfDevice(const std::wstring& name);
  void RemoveCategory3Statuses();
  void ShowDeviceDetails(const std::wstring& serial, uint16_t type_word, uint16_t firmware_word,
                         uint8_t property, const uint8_t* features, size_t feature_count);
  void ShowCompositeDeviceDetails(const std::wstring& serial);
  void UpdatePressureLabel();
  // The shown status line, and the status override text.
  std::string LastStatus() const { return last_status_; }
  void SetStatusOverride(const std::string& text) { status_override_ = text; }

  // ---- Timers ----
  void OnTimer(int id);
  void StartPrepareProgress();

  // ---- Device arrival, removal and arbitration ----
  void OpenDevices(int32_t reason);
  void OpenDeviceByPath(const std::wstring& path, int32_t reason);
  void OpenDeviceBySerial(const std::wstring& serial, int32_t reason);
  void CloseDevice(const std::wstring& serial, int32_t reason);
  void CloseCurrentDevice(int32_t reason);
  void PlugIn(const std::wstring& path);
  void PlugOut(const std::wstring& path);
  void OnDeviceClosedUi(int32_t reason);
  void Rescale(const std::wstring& serial);
  void CheckForeignDriver();
  void UnsupportedDeviceScan();
  int OnMessage(const BusMessage& message) override;
  void OnBulkDeviceArrived(const std::wstring& path) override;
  void OnBulkDeviceRemoved(const std::wstring& path) override;

  // ---- Window messages, tray icon and menu ----
  // The tray icon's callback; icons other than 128, 210 and 211 are ignored.
  void OnTrayNotify(int icon, TrayNotify event);
  // A menu command, or a click on a button or box of the dialog (by control id).
  void OnCommand(int id);
  void OnSysCommand(SysCommand command);
  void OnOK();
  void OnCancel();
  void ShowMainWindow();
  // Ends the program: stops KavrelHelper, ends the hint and the window.
  void ExitApplication();
  bool Exited() const { return exited_; }
  // A request of a later instance (codes 0..7; others are ignored).
  void OnHostRequest(int32_t code, int32_t value);
  // The displays changed: point order, display metrics and "DisplayChanged".
  void OnDisplayChange();
  // The pressure slider moved.
  void OnPressureSliderScroll();
  // The screen selector's selection changed.
  void OnScreenSelectionChange();
  // The session ends (log-off, or the program is asked to end).
  void OnEndSession();
  bool SessionActive() const { return session_active_; }
  // The Send Log dialog over the collected log files, then logging on again.
  void CollectAndSendLogs();
  void TogglePadLink();
  bool PadLinkConnected() const { return padlink_connected_; }
  int LastOptionsAction() const { return update_button_; }

  // ---- Options and screen settings ----
  void ShowOptions();
  void ApplyOptions();
  void SendOptions();
  void SetPointOrderForOrientation(bool bound_with_display);
  void LoadScreenSettings(const std::string& file_name);
  void SetUpdateButton(int button) { update_button_ = button; }
  void SetLastCalibrationCommand(int command) { last_calibration_command_ = command; }

  // ---- Position calibration ----
  // The window runner (the program's Qt window); without one Calibrate Position
  // only logs. Must outlive the dialog.
  void SetCalibrationRunner(ICalibrationRunner* runner) { calibration_runner_ = runner; }
  // "Calibrate Position" (button 1019, command-line code 2).
  void OnCalibratePosition();
  // "Reset Calibration": button 1020 asks first; the command-line code 3 does not.
  void ResetCalibration(bool ask);
  void ResetMultiDisplayCalibration(const device::MdsConfiguration& screen);
  // "SetMultiDisplayScreenTrans" with `cells` (frame order) and the screen's cell
  // entries; false (logged) when it does not fit in one command.
  bool SendMultiDisplayTrans(const std::map<std::pair<int32_t, int32_t>, CalQuad>& cells,
                             const device::MdsConfiguration& screen);
  const CalQuad& ExpectedQuad() const { return expected_quad_; }
  double EdgeRatio() const { return edge_ratio_; }
  const CalQuad& MeasuredQuad() const { return measured_quad_; }
  const CalQuad& MeasuredDisplayQuad() const { return measured_display_quad_; }
  const std::map<std::pair<int32_t, int32_t>, CalQuad>& PendingCalibrationCells() const { return pending_cells_; }
  const std::set<std::wstring>& ResetList() const { return reset_list_; }
  int LastCalibrationCommand() const { return last_calibration_command_; }

  // ---- State, for the window and for tests ----
  const OptionBlock& Options() const { return options_; }
  bool OptionsReceived() const { return options_received_; }
  bool DeviceOpened() const { return device_opened_; }
  std::wstring OpenSerial() const { return open_serial_; }
  std::wstring OpenPath() const { return open_path_; }
  int32_t OpenRetryCount() const { return open_retry_count_; }
  bool HardwarePropertyReceived() const { return hardware_property_received_; }
  const VersionBlock& HelperVersion() const { return helper_version_; }
  std::array<int32_t, 4> PointOrder() const { return point_order_; }
  std::set<std::wstring> ScaledDevices() const;
  std::map<std::wstring, int32_t> DeviceHeights() const { return device_heights_; }
  std::vector<std::string> ErrorStatuses() const;
  std::vector<std::string> InfoStatuses() const;
  device::CompositeScreenManager& Composite() { return composite_; }
  device::MultiDisplayScreenConfig& MultiDisplay() { return multi_display_; }
  std::string SettingsFileName() const { return settings_file_; }
  // Where the settings file `file_name` is read for the screen sections: in the
  // settings folder when one is set; else the engine's saved copy in the data folder,
  // or the shipped one of the program folder while the engine has saved none (as the
  // engine reads it).
  std::string SettingsFilePath(const std::string& file_name) const;
  // A failed option or calibration's message: `failure`, then its likely cause (the
  // settings file or data folder at fault, else where the engine said why).
  std::string SettingsFailure(const std::string& failure) const;
  std::string HelperCommandPath() const;
  // The file where the started engine's process id is kept (server mode).
  std::string HelperPidFile() const;
  bool StopConnecting() const { return stop_connecting_; }
  int32_t UnsupportedState() const { return unsupported_state_; }

 private:
  using Handler = void (CKavrelServerDlg::*)(const uint8_t*, size_t);
  class NotificationHook;
  class CompositeSender;

  void Post(std::function<void()> task);
  void FillPipeCommandMap();
  void EndStaleHelper();
  void SetTitleSuffix(int ui_text);
  void AppendListLine(const std::string& line);
  void OnSessionEvent(platform::SessionEvent event);
  void OnOptionBox(int id);
  void ResetDefaults();
  void SendLogButton();
  void HeightSetting();
  void WriteLaunchAtLogon(int checked);
  void ResumeOpen();
  void NightClubRescale();
  void ListAndPrimeTouchPaths();
  // Bus handlers.
  void OnRequestOpenDevice(const BusMessage& message);
  void OnDeviceOpenedMessage(const BusMessage& message);
  void OnDeviceClosedMessage(const BusMessage& message);
  void OnStopPlatformMessage(const BusMessage& message);
  void OnCalibrationDoneMessage(const BusMessage& message);
  // Owners of frames (serial -> the listener that opened it).
  JY_KV_Service::IMessageListener* OwnerOf(const std::wstring& serial) const;
  void SetOwner(const std::wstring& serial, JY_KV_Service::IMessageListener* owner);
  void ForgetOwner(const std::wstring& serial);
  std::vector<std::wstring> CandidatePaths() const;
  void ResetRetry();
  // A single frame or a composite screen's frame is open.
  bool AnyFrameOpen() const { return device_opened_ || !open_composites_.empty(); }
  void HandleStatusUnlocked(const NotifyMessage& message);
  std::string StatusOf(const NotifyMessage& message, int* table) const;
  void CheckIncompatibleDriver();
  void NightClubCheck();
  void TrayWarning();
  void Blink();
  void OpenRetryTick();
  void Watchdog();
  int SliderPositionOf(float ratio) const;
  void StartOrStopLog(int32_t log);
  void PublishDeviceClosed(const std::wstring& serial, int32_t reason);
  // Calibration.
  enum class CalibrationLayout { kNone, kSingle, kMultiDisplay, kComposite };
  bool CalibrateSingle(CalibrationSetup& setup);
  bool CalibrateComposite(CalibrationSetup& setup);
  // Sends the held cells' transform after the frame reopened with reason 2.
  void SendCalibrationResults(const std::wstring& serial);
  void SendCompositeCalibration(const std::wstring& serial);
  bool CheckCalibrationCells(const std::map<std::pair<int32_t, int32_t>, CalQuad>& cells) const;
  void CalibrationFailed(const std::string& text);

  TrayParts parts_;
  HostSettings settings_;
  DeviceQueries queries_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // posted tasks hold a weak copy

  std::map<std::string, Handler> pipe_command_map_;  // PipeCommandMap
  std::atomic<bool> shutting_down_{false};
  bool helper_stopped_ = true;  // HelperStopped
  int application_icon_ = kIconApplication;
  std::string title_;
  std::string running_text_;
  std::string settings_file_;
  int launch_at_logon_ = 0;
  std::atomic<bool> initialised_{false};

  OptionBlock options_{};
  bool options_received_ = false;
  VersionBlock helper_version_{};
  int last_calibration_command_ = 0;
  int update_button_ = -1;  // UpdateButton
  std::array<int32_t, 4> point_order_{0, 1, 2, 3};

  // The open single frame.
  std::wstring open_serial_;
  std::wstring open_path_;
  bool device_opened_ = false;
  int32_t last_open_reason_ = 0;
  bool hardware_property_received_ = false;
  uint16_t type_word_ = 0;
  uint16_t firmware_word_ = 0;
  int32_t open_retry_count_ = 0;
  bool stop_connecting_ = false;

  // Position calibration.
  ICalibrationRunner* calibration_runner_ = nullptr;
  CalQuad expected_quad_ = CCalDialog::kStockQuad;
  double edge_ratio_ = 0;
  CalQuad measured_quad_ = CCalDialog::kStockQuad;
  CalQuad measured_display_quad_ = CCalDialog::kStockQuad;
  std::map<std::pair<int32_t, int32_t>, CalQuad> pending_cells_;
  std::set<std::wstring> reset_list_;
  CalibrationLayout calibration_layout_ = CalibrationLayout::kNone;
  std::wstring calibration_serial_;
  int32_t calibration_rows_ = 1;
  int32_t calibration_columns_ = 1;

  device::CompositeScreenManager composite_;
  device::MultiDisplayScreenConfig multi_display_;
  device::DisplayModeConfig display_modes_;
  std::unique_ptr<device::IConsoleSender> composite_sender_;
  std::set<std::wstring, device::NoCaseLess> open_composites_;  // reported open by the engine

  // Statuses.
  mutable std::mutex status_mutex_;
  std::map<NotifyMessage, std::string, NotifyMessageLess> error_statuses_;  // ErrorStatusTable
  std::map<NotifyMessage, std::string, NotifyMessageLess> info_statuses_;   // InfoStatusTable
  std::string status_override_;
  std::string last_status_;
  bool error_shown_ = false;
  bool compatibility_noted_ = false;
  bool last_status_warning_ = false;
  bool low_voltage_shown_ = false;
  uint32_t low_voltage_time_ = 0;
  std::string tray_tip_;
  std::string tray_balloon_;
  int tray_icon_ = kIconApplication;

  mutable std::mutex scaled_mutex_;
  std::set<std::wstring, device::NoCaseLess> scaled_devices_;  // ScaledDeviceSet
  std::map<std::wstring, int32_t> device_heights_;             // DeviceHeightTable

  // Message bus.
  std::array<int32_t, 6> topic_ids_{};
  std::map<int32_t, void (CKavrelServerDlg::*)(const BusMessage&)> topic_handlers_;
  std::map<std::wstring, JY_KV_Service::IMessageListener*, device::NoCaseLess> device_owners_;

  // Timers' state.
  int32_t blink_count_ = 0;
  bool blink_phase_ = true;
  bool unsupported_watch_armed_ = false;
  int32_t unsupported_state_ = -1;
  std::mutex unsupported_mutex_;
  std::map<std::wstring, uint32_t> unsupported_devices_;

  // Window, tray and session.
  bool balloon_armed_ = true;
  bool exited_ = false;
  bool session_active_ = true;
  bool padlink_connected_ = false;
  std::wstring night_club_serial_;  // the frame a Night Club rescale waits for

  // Device notifications and sessions.
  std::unique_ptr<NotificationHook> notifications_;
  bool bulk_listening_ = false;
  uint64_t session_subscription_ = 0;
  bool session_subscribed_ = false;
};

}  // namespace host
