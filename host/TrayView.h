// What the main dialog logic draws, addressed by the dialog's control ids, and the
// tray icon. The program draws it with its window; tests use RecordingTrayView.
// Every call comes from the dialog's one thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

class ITrayView {
 public:
  virtual ~ITrayView() = default;

  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) const = 0;
  // 0 unchecked, 1 checked, 2 indeterminate.
  virtual void SetCheck(int id, int state) = 0;
  virtual int GetCheck(int id) const = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void Show(int id, bool shown) = 0;
  virtual bool IsShown(int id) const = 0;

  // Combo boxes: items in order; -1 is no item.
  virtual void ClearCombo(int id) = 0;
  virtual int AddComboItem(int id, const std::string& text) = 0;
  virtual void RemoveComboItem(int id, int index) = 0;
  virtual int FindComboItem(int id, const std::string& text) const = 0;
  virtual void SelectComboItem(int id, int index) = 0;
  virtual int ComboSelection(int id) const = 0;
  virtual std::vector<std::string> ComboItems(int id) const = 0;

  virtual void SetSliderRange(int id, int low, int high) = 0;
  virtual void SetSliderPos(int id, int position) = 0;
  virtual int GetSliderPos(int id) const = 0;

  virtual void SetProgressPos(int id, int position) = 0;
  virtual void StepProgress(int id) = 0;

  // The tooltip of a control (the status box's "status detail").
  virtual void SetTooltip(int id, const std::string& text) = 0;
  // The status box's colour: the error colour or the normal one.
  virtual void SetStatusColour(bool error) = 0;

  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual bool IsWindowVisible() const = 0;
  virtual void Flash() = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Shows the window and makes it the foreground window, or hides it.
  virtual void ShowWindow(bool shown) = 0;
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
  // Destroys the window: the program's dialog ends.
  virtual void EndDialog() = 0;

  // The tray icon: icon id, tip, balloon text and whether the balloon shows now.
  virtual void SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                           bool show_balloon) = 0;

  // The message list: appends a line and selects it.
  virtual void AppendListLine(int id, const std::string& line) = 0;
  virtual void ClearList(int id) = 0;
};

// Keeps the state of every control and a log of the calls that change what the user
// sees, for tests. Thread-safe (tests read it while a ThreadLoop draws).
class RecordingTrayView : public ITrayView {
 public:
  struct TrayIcon {
    int icon = 0;
    std::string tip;
    std::string balloon;
    bool show_balloon = false;
    int updates = 0;
  };

  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetCheck(int id, int state) override;
  int GetCheck(int id) const override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void Show(int id, bool shown) override;
  bool IsShown(int id) const override;
  void ClearCombo(int id) override;
  int AddComboItem(int id, const std::string& text) override;
  void RemoveComboItem(int id, int index) override;
  int FindComboItem(int id, const std::string& text) const override;
  void SelectComboItem(int id, int index) override;
  int ComboSelection(int id) const override;
  std::vector<std::string> ComboItems(int id) const override;
  void SetSliderRange(int id, int low, int high) override;
  void SetSliderPos(int id, int position) override;
  int GetSliderPos(int id) const override;
  void SetProgressPos(int id, int position) override;
  void StepProgress(int id) override;
  void SetTooltip(int id, const std::string& text) override;
  void SetStatusColour(bool error) override;
  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  bool IsWindowVisible() const override;
  void Flash() override;
  void SetWaitCursor(bool on) override;
  void ShowWindow(bool shown) override;
  void MinimizeWindow() override;
  void RaiseTopmost() override;
  bool HasTrayHost() const override;
  void ShowTrayMenu() override;
  bool OpenUrl(const std::string& url) override;
  void EndDialog() override;
  void SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                   bool show_balloon) override;
  void AppendListLine(int id, const std::string& line) override;
  void ClearList(int id) override;

  // Test side.
  void SetWindowVisible(bool visible);
  void SetTrayHost(bool present);
  bool WaitCursor() const;
  bool Minimized() const;
  int TrayMenuCount() const;
  int RaiseCount() const;
  bool DialogEnded() const;
  std::vector<std::string> OpenedUrls() const;
  std::string Tooltip(int id) const;
  int ProgressPos(int id) const;
  int FlashCount() const;
  TrayIcon Icon() const;
  std::vector<std::string> ListLines(int id) const;
  bool StatusColourIsError() const;
  // Every titled, text, enable and show change as "title: T", "text ID: T",
  // "enable ID: 0|1", "show ID: 0|1", in order.
  std::vector<std::string> Log() const;

 private:
  struct Control {
    std::string text;
    int check = 0;
    bool enabled = true;
    bool shown = true;
    std::vector<std::string> items;
    int selection = -1;
    int slider_low = 0;
    int slider_high = 100;
    int slider = 0;
    int progress = 0;
    std::string tooltip;
    std::vector<std::string> lines;
  };
  mutable std::mutex mutex_;
  std::map<int, Control> controls_;
  std::string title_;
  bool visible_ = false;
  bool minimized_ = false;
  bool tray_host_ = true;
  bool wait_cursor_ = false;
  int tray_menus_ = 0;
  int raises_ = 0;
  bool ended_ = false;
  std::vector<std::string> urls_;
  bool status_error_ = false;
  int flashes_ = 0;
  TrayIcon icon_;
  std::vector<std::string> log_;
};

}  // namespace host
