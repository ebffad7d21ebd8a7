// What the main dialog logic draws: the dialog's controls by id (the shared control
// view) and the tray program's own parts, the tray icon among them. The program draws
// it with its window; tests use RecordingTrayView. Every call comes from the
// dialog's one thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ControlView.h"

namespace host {

// Control ids of the main dialog.
enum MainDialogControl : int {
  kIdMessageList = 1003,
  kIdSliderHidden1 = 1006,
  kIdSliderHidden2 = 1007,
  kIdLogTouchData = 1009,
  kIdSliderHidden3 = 1010,
  kIdOk = 1011,
  kIdApply = 1013,
  kIdDetectNonUsb = 1018,
  kIdCalibratePosition = 1019,
  kIdResetCalibration = 1020,
  kIdCalibratePressure = 1021,
  kIdResetDefaults = 1029,
  kIdLaunchAtLogon = 1035,
  kIdVersionLabel = 1036,
  kIdTuioSupport = 1042,
  kIdFlashTuioSupport = 1043,
  kIdDoubleClickOptimize = 1045,
  kIdFirmwareBox = 1046,
  kIdWritingOptimize = 1048,
  kIdDeviceCombo = 1049,
  kIdPositionLabel = 1056,
  kIdPositionBox = 1057,
  kIdDiagnose = 1059,
  kIdDescriptionBox = 1060,
  kIdProgressBar = 1080,
  kIdNightClubMode = 1099,
  kIdSendLog = 1102,
  kIdPressureSlider = 1103,
  kIdPressureGroup = 1104,
  kIdMouseKeySimulation = 1105,
  kIdGlobalGesture = 1106,
  kIdPassivePen = 1107,
  kIdHeightSetting = 1108,
  kIdMoreSensitive = 1110,
  kIdWindowsNativeTouch = 1118,
  kIdStatusBox = 1120,
  kIdLessSensitive = 1121,
  kIdTableMode = 1123,
  kIdHcMode = 1124,
  kIdDisableBorderTouch = 1144,
};

// Tray icons: the application's, the client mode's and the error icon.
inline constexpr int kIconApplication = 128;
inline constexpr int kIconError = 210;
inline constexpr int kIconClient = 211;

class ITrayView : public virtual foundation::IControlView {
 public:
  // The status box's colour: the error colour or the normal one.
  virtual void SetStatusColour(bool error) = 0;
  virtual void Flash() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Minimises the window (where no tray can take it, it stays reachable so).
  virtual void MinimizeWindow() = 0;
  // Puts the window above every other one and makes it the foreground window.
  virtual void RaiseTopmost() = 0;
  // Whether the desktop has a tray for the icon.
  virtual bool HasTrayHost() const = 0;
  // The tray menu at the cursor.
  virtual void ShowTrayMenu() = 0;
  // Opens an address with the desktop's handler; false when that failed.
  virtual bool OpenUrl(const std::string& url) = 0;

  // The tray icon: icon id, tip, balloon text and whether the balloon shows now.
  virtual void SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                           bool show_balloon) = 0;
};

// The recording control view with the tray program's own parts, for tests.
// Thread-safe (tests read it while a ThreadLoop draws).
class RecordingTrayView : public foundation::RecordingControlView, public ITrayView {
 public:
  struct TrayIcon {
    int icon = 0;
    std::string tip;
    std::string balloon;
    bool show_balloon = false;
    int updates = 0;
  };

  void ShowWindow(bool shown) override;
  void SetStatusColour(bool error) override;
  void Flash() override;
  void SetWaitCursor(bool on) override;
  void MinimizeWindow() override;
  void RaiseTopmost() override;
  bool HasTrayHost() const override;
  void ShowTrayMenu() override;
  bool OpenUrl(const std::string& url) override;
  void SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                   bool show_balloon) override;

  // Test side.
  void SetTrayHost(bool present);
  bool WaitCursor() const;
  bool Minimized() const;
  int TrayMenuCount() const;
  int RaiseCount() const;
  std::vector<std::string> OpenedUrls() const;
  int FlashCount() const;
  TrayIcon Icon() const;
  bool StatusColourIsError() const;

 private:
  mutable std::mutex mutex_;  // guards the members below; never held with the base's
  bool minimized_ = false;
  bool tray_host_ = true;
  bool wait_cursor_ = false;
  int tray_menus_ = 0;
  int raises_ = 0;
  std::vector<std::string> urls_;
  bool status_error_ = false;
  int flashes_ = 0;
  TrayIcon icon_;
};

}  // namespace host
