// The relay's dialog logic without a window: the running relay.
//
// It owns the command pipe's reader, the settings, the mapping of touches onto the
// chosen display area, the TUIO input on 127.0.0.1 and the injection of each TUIO
// frame as touch contacts. Its window is an IControlView (dialog 102's controls by
// id); everything the window shows or the commands change runs on one loop
// (ITrayLoop). Two other threads only post to that loop: the pipe reader and the
// TUIO input, which also injects (OnTuioEvent, InjectTouches) with the mapping
// snapshot it reads once per frame.
//
// Window messages are numbered as below; WindowProc takes them on the loop's thread.
//   kRelayMessage (code, value): the commands 0..5 of the command pipe
//   kQueryEndSession (0, kEndSessionLogoff or 0): the session ends; a log-off tells
//       the digitizer service "notifylogoff" on its note pipe
//   kDisplayChange: the displays changed: the geometry is refreshed, the TUIO input
//       closed and the relay closes 200 ms later (timer 2), so that the service starts
//       a fresh one for the new desktop
//   kDeviceChange (7): the display sizes are compared with the mapping's
//   kTimer (id): timer 2 closes the dialog
//
// Lock order: inject_mutex_ (the TUIO frame being collected) is the only lock of the
// dialog; nothing else is called while it is held but the injector.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"
#include "parser/SharedSlot.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Event.h"
#include "platform/Pipe.h"
#include "platform/TouchInjector.h"
#include "records/TouchEventRecords.h"
#include "relay/KavrelRelaySettings.h"
#include "relay/RelayMapping.h"

class TuioSourceRelay;

namespace relay {

// Dialog 102's controls.
enum RelayDialogControl : int {
  kIdOk = 1,
  kIdDisplayCombo = 1000,
  kIdOrientationCombo = 1001,
  kIdLeftOffset = 1006,
  kIdTopOffset = 1007,
  kIdWidthDelta = 1008,
  kIdHeightDelta = 1009,
  kIdOrientationEdit = 1010,
  kIdAreaEdit = 1011,
  kIdAutoSetDisplay = 1012,
  kIdAutoSetNote = 1013,
};

enum RelayWindowMessage : uint32_t {
  kRelayMessage = 0xC000,
  kQueryEndSession = 0x0011,
  kDisplayChange = 0x007E,
  kDeviceChange = 0x0219,
  kTimer = 0x0113,
};
inline constexpr int64_t kEndSessionLogoff = 0x80000000LL;
inline constexpr int64_t kDeviceNodesChanged = 7;
inline constexpr int kTimerClose = 2;
inline constexpr uint32_t kCloseDelayMs = 200;
inline constexpr size_t kMaxContactsPerFrame = 256;

inline constexpr char kRelayTitle[] = "KavrelRelay";
inline constexpr char kRelayOldSystemTitle[] = "KavrelRelay: Only Windows 8 Supported";

// What the dialog uses of the system; tests replace each part.
struct RelaySetup {
  foundation::ITrayLoop* loop = nullptr;      // required
  foundation::IControlView* view = nullptr;   // required
  const platform::Displays* displays = nullptr;  // nullptr: platform::CurrentDisplays()
  platform::TouchInjector* injector = nullptr;   // nullptr: platform::CurrentTouchInjector()
  platform::Clock* clock = nullptr;              // for rate-limited errors; nullptr: the system clock
  // Whether the system shuts down (a session end that is no log-off).
  std::function<bool()> shutting_down;  // nullptr: platform::SystemPreparingForShutdown
  // Whether touch injection can be initialised; nullptr: /dev/uinput writable and
  // system input allowed.
  std::function<bool()> injection_ready;
  // The input-desktop switch; there are no input desktops here, so the program's
  // port does nothing; tests count the calls.
  std::function<void()> desktop_switch;
  // Error lines besides the debug log (the program: standard error), rate-limited.
  std::function<void(const std::string&)> error_sink;
  std::string pipe_name;       // "" : the relay pipe
  std::string note_pipe_name;  // "" : the service's note pipe
  platform::PipeScope note_pipe_scope = platform::PipeScope::kSystem;
  bool silent = false;         // started with /s: the window stays hidden until "display"
  bool open_tuio = true;       // false: no TUIO input (tests that inject directly)
};

// Creates the server end of the relay pipe `name` in `pipe`; false when it cannot.
bool CreateRelayPipe(std::shared_ptr<platform::PipeServer>& pipe, const std::string& name);

class CKavrelRelayDlg {
 public:
  explicit CKavrelRelayDlg(RelaySetup setup);
  ~CKavrelRelayDlg();  // OnDestroy when the dialog still runs
  CKavrelRelayDlg(const CKavrelRelayDlg&) = delete;
  CKavrelRelayDlg& operator=(const CKavrelRelayDlg&) = delete;

  // On the loop's thread: fills the controls, starts the pipe reader, prepares the
  // injection, loads the settings, maps, opens the TUIO input. Always true.
  bool OnInitDialog();
  // On the loop's thread; the result is the message's answer (1 for a query end session).
  int64_t WindowProc(uint32_t message, int64_t wparam, int64_t lparam);
  // Posts a window message to the loop (any thread).
  void PostMessage(uint32_t message, int64_t wparam, int64_t lparam);
  // The session ends (a signal or the desktop's request; any thread): a log-off note
  // unless the system shuts down, then the dialog closes as on "quit".
  void OnSessionEnd();

  void LoadSettings();
  void SaveSettings();
  void ApplyDisplayMode();
  void RefreshDisplayGeometry();
  int32_t CurrentOrientation();
  void UpdateControls();

  // Control handlers (the window calls them on the loop's thread).
  void OnOffsetChanged(int id);
  void OnDisplayChoiceChanged();
  void OnOrientationChoiceChanged();
  void OnAutoSetDisplayClicked();
  // OK button and close: the dialog ends (OnDestroy, then the view's EndDialog).
  void OnOK();
  // Closes the TUIO input, reads the choices back, saves, stops the pipe reader.
  void OnDestroy();

  // The TUIO input's callback (its receive thread).
  void OnTuioEvent(const TouchPointData& event);
  // Maps and injects one frame (at most 256 contacts) in one call.
  void InjectTouches(const std::vector<TouchPointData>& events);
  void SwitchToInputDesktop();

  // The state (loop thread, or tests).
  const KavrelRelaySettings& Settings() const { return settings_; }
  std::shared_ptr<const RelayMapping> Mapping() const { return mapping_.load(); }
  bool Silent() const { return silent_; }
  bool Ended() const { return destroyed_; }
  bool InjectionAvailable() const { return injection_available_.load(); }
  int TuioLocalPort() const;

 private:
  void PipeReader();
  void StartPipeReader();
  void StopPipeReader();
  void CloseTuio();
  void OpenTuio();
  // The orientation to use; nothing when the system cannot say (the rotation in use stays).
  std::optional<int32_t> QueryOrientation();
  void Publish(std::optional<int32_t> orientation);
  void ShowMapping(bool orientation_too);
  void InjectLocked(const std::vector<TouchPointData>& events);
  void ReadDisplayChoice();
  void ReadOrientationChoice();
  void WriteLogoffNote();
  void OnRelayCommand(int32_t code, int32_t value);
  void ReportError(const std::string& line);
  std::vector<platform::DisplayInfo> DisplayList() const;
  static void TuioCallback(const TouchPointData* event, void* user);

  RelaySetup setup_;
  foundation::ITrayLoop& loop_;
  foundation::IControlView& view_;
  platform::Clock& clock_;

  // Loop thread.
  KavrelRelaySettings settings_;
  std::vector<platform::DisplayInfo> displays_found_;  // at start: index -> rectangle
  int32_t orientation_ = 0;                            // the rotation in use
  bool silent_ = false;
  bool destroyed_ = false;
  bool initialised_ = false;
  std::unique_ptr<TuioSourceRelay> tuio_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // tasks posted to the loop check it

  // Cleared when the system has no injection and when the dialog ends (any thread reads).
  std::atomic<bool> injection_available_{true};

  // Published by the loop thread, read by the TUIO threads.
  parser::SharedSlot<const RelayMapping> mapping_;

  // The TUIO frame being collected (the TUIO threads).
  std::mutex inject_mutex_;
  std::vector<TouchPointData> frame_events_;
  std::vector<int32_t> active_ids_;
  std::vector<platform::TouchContact> contacts_;
  bool no_display_logged_ = false;
  bool input_off_logged_ = false;  // injection refused: system input off by choice

  // Rate limit of error lines (any thread).
  std::mutex error_mutex_;
  uint32_t error_window_start_ = 0;
  int errors_in_window_ = 0;

  // The pipe reader.
  std::shared_ptr<platform::PipeServer> pipe_;
  platform::Event stop_;
  std::thread reader_;
};

}  // namespace relay
