// The diagnostics dialog's view over its Qt window: the controls by id (the shared
// control view) and the dialog's own parts (step images, progress, timers, the wait
// cursor, the Close command, message boxes, the hint and the dialogs it opens).
//
// Any thread may call it. On the GUI thread every call is carried out at once. From
// another thread (the diagnosis, the reset, the USB check):
//   - a change (a text, an enabling, an image, ...) is posted to the GUI thread and
//     the caller goes on; changes are carried out in the order they were made;
//   - a question (a control's text, the combo box's items, ...) and a modal window
//     (a message box, the hint, a dialog) wait for the GUI thread's answer.
// Once closing has begun (BeginClosing) nothing waits any more: an open box or dialog
// is closed as cancelled, a later one is not shown, and every wait answers at once
// (Cancel, false, or the empty value), so a worker that the closing dialog joins
// never hangs. The view is also the program's alert sink, with the same rule.
//
// The view lives as long as its window (the window owns it); the workers must be
// joined before both go.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TrayLoop.h"
#include "medic/MedicView.h"
#include "medic/dialog/MedicDialogView.h"
#include "platform/Alert.h"
#include "ui/ControlWidgetView.h"

class QDialog;

namespace JY_ANE {
class IStartTool;
class MedicDialogState;
}  // namespace JY_ANE

namespace medicui {

class MedicWindow;

class MedicWindowView : public ui::ControlWidgetView, public JY_ANE::IMedicDialogView, public platform::AlertSink {
 public:
  // `window` owns the view.
  explicit MedicWindowView(MedicWindow* window);
  ~MedicWindowView() override;
  MedicWindowView(const MedicWindowView&) = delete;
  MedicWindowView& operator=(const MedicWindowView&) = delete;

  // IControlView.
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetCheck(int id, int state) override;
  int GetCheck(int id) const override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void Show(int id, bool shown) override;
  bool IsShown(int id) const override;
  void ClearCombo(int id) override;
  // The serial combo box (1045) is sorted without regard to case and shows upper
  // case, as its dialog resource says: the item goes to its place, its index returned.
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
  // One step of the range's step; past the end the bar starts again from its low end.
  void StepProgress(int id) override;
  void SetTooltip(int id, const std::string& text) override;
  void AppendListLine(int id, const std::string& line) override;
  void ClearList(int id) override;
  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  bool IsWindowVisible() const override;
  void ShowWindow(bool shown) override;
  void EndDialog() override;

  // IMedicView.
  void SetStepImage(int id, JY_ANE::StepImage image) override;
  void SetProgressRange(int id, int low, int high, int step) override;
  // The timers run on `SetTimerLoop`'s loop (the dialog logic's): its handler ticks.
  void StartTimer(int timer_id, int period_ms) override;
  void KillTimer(int timer_id) override;
  void SetWaitCursor(bool on) override;
  void EnableCloseCommand(bool enabled) override;
  platform::AlertResult MessageBox(const platform::AlertRequest& request) override;
  bool ConfirmHint(const std::string& caption, const std::string& text, int countdown_seconds) override;

  // platform::AlertSink: as MessageBox.
  platform::AlertResult Show(const platform::AlertRequest& request) override { return MessageBox(request); }

  // IMedicDialogView: the main dialog's own parts.
  // The tray icon (132) with its tip; RemoveTrayIcon takes it away.
  void AddTrayIcon(int icon, const std::string& tip) override;
  void RemoveTrayIcon() override;
  // A separator and the About item with `text` in the window and tray menus.
  void AddAboutMenuItem(const std::string& text) override;
  // The silent start's style (out of the task bar, transparent), or the normal one.
  void SetSilentStyle(bool silent) override;

  // The dialogs the main dialog opens, modal over it. Each returns when its dialog
  // has ended (at once, with false, once closing has begun).
  // The inspection dialog (151) for the diagnosed frame `serial`, on the parts given
  // by SetInspectionParts (nothing without them).
  void ShowInspectionDialog(const std::string& serial) override;
  // The Send Report dialog with one attachment; true when the mail was sent.
  bool ShowSendReport(const std::string& attachment) override;
  // The About box (100) with `text` in its label 1028.
  void ShowAbout(const std::string& text) override;

  // What the inspection dialog works with (the dialog logic's state, the tool starter
  // and the expert code of medic.conf); they must outlive the view's use.
  void SetInspectionParts(JY_ANE::MedicDialogState* state, JY_ANE::IStartTool* tool,
                          std::optional<std::string> expert_code);
  // Replaces the Send Report dialog (tests): runs on the GUI thread, true when sent.
  void SetSendReportRunner(std::function<bool(const std::vector<std::string>&)> runner) {
    send_report_runner_ = std::move(runner);
  }

  // The loop whose timers StartTimer and KillTimer set (GUI thread; before the first).
  void SetTimerLoop(foundation::ITrayLoop* loop) { timer_loop_ = loop; }
  // Called on the GUI thread as each box or dialog opens (before it can be answered),
  // with its caption and text.
  void SetOnShow(std::function<void(const std::string& caption, const std::string& text)> on_show) {
    on_show_ = std::move(on_show);
  }
  // Replaces the hint window (tests): runs on the GUI thread, true for OK.
  void SetHintRunner(std::function<bool(const std::string&, const std::string&, int)> runner) {
    hint_runner_ = std::move(runner);
  }

  // From now on nothing waits (see above). Any thread; on the GUI thread the open
  // boxes and dialogs close at once, from another one as soon as the GUI thread runs.
  void BeginClosing() override;
  bool Closing() const;

  // Runs `dialog` modally on the GUI thread as a window of this view: BeginClosing
  // closes it as rejected. QDialog::Rejected once closing has begun.
  int ExecTracked(QDialog& dialog);

  // Test side: the step image shown by an image control, if any.
  std::optional<JY_ANE::StepImage> StepImageOf(int id) const;
  int ProgressStep(int id) const;

 private:
  struct Sync {
    std::mutex mutex;
    std::condition_variable cv;
    bool closing = false;
  };

  bool OnGuiThread() const;
  // Carries `change` out on the GUI thread (at once when on it).
  void Change(std::function<void()> change) const;
  // The answer of `question` on the GUI thread; `when_closing` once closing has begun.
  template <typename T>
  T Ask(std::function<T()> question, T when_closing) const;
  void CloseOpenWindows();
  bool RunHint(const std::string& caption, const std::string& text, int countdown_seconds);

  QPointer<MedicWindow> main_;  // the window: posted calls die with it
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  foundation::ITrayLoop* timer_loop_ = nullptr;
  JY_ANE::MedicDialogState* inspection_state_ = nullptr;
  JY_ANE::IStartTool* inspection_tool_ = nullptr;
  std::optional<std::string> expert_code_;
  std::function<bool(const std::vector<std::string>&)> send_report_runner_;
  std::function<void(const std::string&, const std::string&)> on_show_;
  std::function<bool(const std::string&, const std::string&, int)> hint_runner_;
  // GUI thread only.
  std::vector<QPointer<QDialog>> open_;
  std::map<int, int> progress_steps_;
  std::map<int, JY_ANE::StepImage> step_images_;
  bool wait_cursor_ = false;
};

}  // namespace medicui
