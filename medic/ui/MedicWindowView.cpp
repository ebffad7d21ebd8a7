/*
 * Routes calls on the dialog's controls, from whatever thread, to widgets that only the GUI thread
 * may touch. Two helpers carry nearly all of it: Change posts work and returns, Ask posts work and
 * waits for its value. Most methods wrap the base class's version in one of them. Modal windows
 * run inside an Ask, are listed in open_ while they run, and check the closing flag before and
 * after. BeginClosing sets that flag in the shared Sync, which wakes the waiting threads, and then
 * ends the listed windows.
 */
#include "medic/ui/MedicWindowView.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <cctype>

#include "medic/ui/BVKDialogWindow.h"
#include "medic/ui/MedicDialogs.h"
#include "medic/ui/MedicImages.h"
#include "medic/ui/MedicWindow.h"
#include "ui/SendReportDialog.h"
#include "ui/HintDialogWindow.h"
#include "ui/QtDesktop.h"

namespace medicui {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for a negative char, which
// a byte above 127 may be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

MedicWindowView::MedicWindowView(MedicWindow* window) : ui::ControlWidgetView(window), main_(window) {}

MedicWindowView::~MedicWindowView() {
  // The override cursor belongs to the whole application, so one left pushed here would outlast
  // the window.
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

bool MedicWindowView::OnGuiThread() const {
  QCoreApplication* app = QCoreApplication::instance();
  // With no application object there is no GUI thread to post to, so the call counts as being on
  // it and runs directly.
  return app == nullptr || QThread::currentThread() == app->thread();
}

// The work may run after the caller has returned, so a change must capture its arguments by value.
// Once the window is gone, a change from another thread is dropped.
void MedicWindowView::Change(std::function<void()> change) const {
  if (OnGuiThread()) {
    change();
    return;
  }
  QObject* context = main_.data();
  if (context == nullptr) return;
  // Queued calls to one object run in the order they were posted.
  QMetaObject::invokeMethod(context, std::move(change), Qt::QueuedConnection);
}

// Works by posting `question` to the window's thread and sleeping on the condition variable until
// the answer is stored or closing begins. On the GUI thread it calls the question directly, since
// waiting there would block the very loop that has to answer.
template <typename T>
T MedicWindowView::Ask(std::function<T()> question, T when_closing) const {
  if (OnGuiThread()) return question();
  // The posted call shares ownership of sync and answer: closing can send this caller away first,
  // and a late answer then still has somewhere to go.
  std::shared_ptr<Sync> sync = sync_;
  auto answer = std::make_shared<std::optional<T>>();
  {
    std::lock_guard lock(sync->mutex);
    if (sync->closing) return when_closing;
  }
  QObject* context = main_.data();
  if (context == nullptr) return when_closing;
  QMetaObject::invokeMethod(
      context,
      [sync, answer, question = std::move(question)] {
        // Runs without the mutex: a question may be a modal window with its own event loop, and
        // BeginClosing has to take the mutex to end it.
        T value = question();
        std::lock_guard lock(sync->mutex);
        *answer = std::move(value);
        sync->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(sync->mutex);
  // The predicate is tested under the mutex before sleeping, so an answer or a closing that came
  // between the post and this line is not missed.
  sync->cv.wait(lock, [&] { return answer->has_value() || sync->closing; });
  // An answer that is already there wins over closing.
  if (answer->has_value()) return std::move(**answer);
  return when_closing;
}

void MedicWindowView::BeginClosing() {
  {
    std::lock_guard lock(sync_->mutex);
    if (!sync_->closing) {
      sync_->closing = true;
      sync_->cv.notify_all();
    }
  }
  // Called after the mutex is released: on the GUI thread this runs at once, and code that resumes
  // there may call Closing(), which locks the same non-recursive mutex. The flag is set first, so
  // a window ended here finds Closing() true when its exec returns.
  Change([this] { CloseOpenWindows(); });
}

bool MedicWindowView::Closing() const {
  std::lock_guard lock(sync_->mutex);
  return sync_->closing;
}

// Works on a copy because the windows take themselves out of open_ as their loops return; the
// QPointer skips one already destroyed.
void MedicWindowView::CloseOpenWindows() {
  // The innermost first: each one's nested loop returns in turn.
  const std::vector<QPointer<QDialog>> open = open_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (*it) (*it)->done(QDialog::Rejected);
  }
}

// The dialog is listed only while exec runs. It is removed by its pointer, not by position, so
// other open windows keep their entries.
int MedicWindowView::ExecTracked(QDialog& dialog) {
  if (Closing()) return QDialog::Rejected;
  open_.emplace_back(&dialog);
  const int result = dialog.exec();
  open_.erase(std::remove(open_.begin(), open_.end(), QPointer<QDialog>(&dialog)), open_.end());
  // Even an accepted dialog counts as rejected if closing began while it was open.
  return Closing() ? static_cast<int>(QDialog::Rejected) : result;
}

// ---- IControlView ----

void MedicWindowView::SetText(int id, const std::string& text) {
  // The qualified name matters: an unqualified SetText would call this override again, without end
  // on the GUI thread. The other wrappers below follow the same pattern.
  Change([this, id, text] { ControlWidgetView::SetText(id, text); });
}

std::string MedicWindowView::GetText(int id) const {
  // The question joins the same queue as the changes, so a worker that calls SetText and then
  // GetText reads its own new text.
  return Ask<std::string>([this, id] { return ControlWidgetView::GetText(id); }, std::string());
}

void MedicWindowView::SetCheck(int id, int state) {
  Change([this, id, state] { ControlWidgetView::SetCheck(id, state); });
}

int MedicWindowView::GetCheck(int id) const {
  return Ask<int>([this, id] { return ControlWidgetView::GetCheck(id); }, 0);
}

void MedicWindowView::Enable(int id, bool enabled) {
  Change([this, id, enabled] { ControlWidgetView::Enable(id, enabled); });
}

bool MedicWindowView::IsEnabled(int id) const {
  return Ask<bool>([this, id] { return ControlWidgetView::IsEnabled(id); }, false);
}

void MedicWindowView::Show(int id, bool shown) {
  Change([this, id, shown] { ControlWidgetView::Show(id, shown); });
}

bool MedicWindowView::IsShown(int id) const {
  return Ask<bool>([this, id] { return ControlWidgetView::IsShown(id); }, false);
}

void MedicWindowView::ClearCombo(int id) {
  Change([this, id] { ControlWidgetView::ClearCombo(id); });
}

int MedicWindowView::AddComboItem(int id, const std::string& text) {
  if (id != JY_ANE::kIdSerialCombo) {
    // The -1 given once closing has begun is no valid index, so callers must be ready for it.
    return Ask<int>([this, id, text] { return ControlWidgetView::AddComboItem(id, text); }, -1);
  }
  return Ask<int>(
      [this, id, text] {
        auto* combo = qobject_cast<QComboBox*>(Widget(id));
        if (combo == nullptr) return -1;
        const QString item = ui::ToQ(Upper(text));
        int index = 0;
        // Finds the first item that sorts after the new one, so an equal text goes behind its
        // equals. With "A1" and "C3" in the box, "b2" becomes "B2", passes "A1", stops at "C3" and
        // returns 1. This relies on the items already being in order.
        while (index < combo->count() && QString::compare(combo->itemText(index), item, Qt::CaseInsensitive) <= 0) {
          ++index;
        }
        const QSignalBlocker block(combo);  // a program change is no selection
        combo->insertItem(index, item);
        return index;
      },
      -1);
}

void MedicWindowView::RemoveComboItem(int id, int index) {
  Change([this, id, index] { ControlWidgetView::RemoveComboItem(id, index); });
}

int MedicWindowView::FindComboItem(int id, const std::string& text) const {
  return Ask<int>([this, id, text] { return ControlWidgetView::FindComboItem(id, text); }, -1);
}

void MedicWindowView::SelectComboItem(int id, int index) {
  Change([this, id, index] { ControlWidgetView::SelectComboItem(id, index); });
}

int MedicWindowView::ComboSelection(int id) const {
  return Ask<int>([this, id] { return ControlWidgetView::ComboSelection(id); }, -1);
}

std::vector<std::string> MedicWindowView::ComboItems(int id) const {
  return Ask<std::vector<std::string>>([this, id] { return ControlWidgetView::ComboItems(id); }, {});
}

void MedicWindowView::SetSliderRange(int id, int low, int high) {
  Change([this, id, low, high] { ControlWidgetView::SetSliderRange(id, low, high); });
}

void MedicWindowView::SetSliderPos(int id, int position) {
  Change([this, id, position] { ControlWidgetView::SetSliderPos(id, position); });
}

int MedicWindowView::GetSliderPos(int id) const {
  return Ask<int>([this, id] { return ControlWidgetView::GetSliderPos(id); }, 0);
}

void MedicWindowView::SetProgressPos(int id, int position) {
  Change([this, id, position] { ControlWidgetView::SetProgressPos(id, position); });
}

void MedicWindowView::StepProgress(int id) {
  Change([this, id] {
    auto* bar = qobject_cast<QProgressBar*>(Widget(id));
    if (bar == nullptr) return;
    auto it = progress_steps_.find(id);
    // A bar whose range was never set through SetProgressRange moves by 10.
    const int step = it == progress_steps_.end() ? 10 : it->second;
    int next = bar->value() + step;
    // The overshoot carries over past the low end. In a range of 0 to 100 with step 10, 95 goes to
    // 105 and so to 5; exactly 100 is still shown, and the next step gives 10.
    if (next > bar->maximum()) next = bar->minimum() + (next - bar->maximum());
    bar->setValue(next);
  });
}

void MedicWindowView::SetTooltip(int id, const std::string& text) {
  Change([this, id, text] { ControlWidgetView::SetTooltip(id, text); });
}

void MedicWindowView::AppendListLine(int id, const std::string& line) {
  Change([this, id, line] { ControlWidgetView::AppendListLine(id, line); });
}

void MedicWindowView::ClearList(int id) {
  Change([this, id] { ControlWidgetView::ClearList(id); });
}

void MedicWindowView::SetTitle(const std::string& title) {
  Change([this, title] { ControlWidgetView::SetTitle(title); });
}

std::string MedicWindowView::Title() const {
  return Ask<std::string>([this] { return ControlWidgetView::Title(); }, std::string());
}

bool MedicWindowView::IsWindowVisible() const {
  return Ask<bool>([this] { return ControlWidgetView::IsWindowVisible(); }, false);
}

void MedicWindowView::ShowWindow(bool shown) {
  Change([this, shown] { ControlWidgetView::ShowWindow(shown); });
}

void MedicWindowView::EndDialog() {
  Change([this] { ControlWidgetView::EndDialog(); });
}

// ---- IMedicView ----

void MedicWindowView::SetStepImage(int id, JY_ANE::StepImage image) {
  Change([this, id, image] {
    auto* label = qobject_cast<QLabel*>(Widget(id));
    if (label == nullptr) return;
    // Remembered because the label keeps only a pixmap, from which StepImageOf could not tell
    // which image it is.
    step_images_[id] = image;
    // At the size of the control's client area.
    label->setPixmap(StepImagePixmap(image, label->contentsRect().size()));
  });
}

void MedicWindowView::SetProgressRange(int id, int low, int high, int step) {
  Change([this, id, low, high, step] {
    progress_steps_[id] = step;
    if (auto* bar = qobject_cast<QProgressBar*>(Widget(id))) {
      bar->setRange(low, high);
      // A bar that never moved stands at its low end (Qt's reset state is below it).
      if (bar->value() < low) bar->setValue(low);
    }
  });
}

void MedicWindowView::StartTimer(int timer_id, int period_ms) {
  Change([this, timer_id, period_ms] {
    // A period of zero or less becomes 1 ms; without the clamp, -1 would turn into a huge unsigned
    // period.
    if (timer_loop_ != nullptr) timer_loop_->SetTimer(timer_id, static_cast<uint32_t>(std::max(period_ms, 1)));
  });
}

void MedicWindowView::KillTimer(int timer_id) {
  Change([this, timer_id] {
    if (timer_loop_ != nullptr) timer_loop_->KillTimer(timer_id);
  });
}

void MedicWindowView::SetWaitCursor(bool on) {
  Change([this, on] {
    // Qt keeps override cursors on a stack, so repeated calls with the same value must not push or
    // pop again. Two calls with true need just one with false.
    if (on == wait_cursor_) return;
    wait_cursor_ = on;
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
}

void MedicWindowView::EnableCloseCommand(bool enabled) {
  Change([this, enabled] {
    // The check covers calls made directly on the GUI thread, where Change does not look at the
    // window first.
    if (main_) main_->SetCloseEnabled(enabled);
  });
}

// Does the listing itself instead of using ExecTracked, because the button code from exec has to
// be translated and closing must give kCancel, not QDialog::Rejected.
platform::AlertResult MedicWindowView::MessageBox(const platform::AlertRequest& request) {
  return Ask<platform::AlertResult>(
      [this, request] {
        if (Closing()) return platform::AlertResult::kCancel;
        QMessageBox box(Window());
        ui::SetUpAlertBox(box, request);
        open_.emplace_back(&box);
        // Called before exec, so a zero timer started in the hook fires inside the box's own loop,
        // when the box can be answered.
        if (on_show_) on_show_(request.caption, request.text);
        const int answer = box.exec();
        open_.erase(std::remove(open_.begin(), open_.end(), QPointer<QDialog>(&box)), open_.end());
        return Closing() ? platform::AlertResult::kCancel : ui::AlertResultOf(answer);
      },
      platform::AlertResult::kCancel);
}

bool MedicWindowView::ConfirmHint(const std::string& caption, const std::string& text, int countdown_seconds) {
  return Ask<bool>([this, caption, text, countdown_seconds] { return RunHint(caption, text, countdown_seconds); },
                   false);
}

bool MedicWindowView::RunHint(const std::string& caption, const std::string& text, int countdown_seconds) {
  if (Closing()) return false;
  // The replacement runs in place of the window, so on_show_ is not called for it.
  if (hint_runner_) return hint_runner_(caption, text, countdown_seconds);
  ui::HintDialogWindow hint(Window());
  hint.SetContent(caption, text, countdown_seconds);
  hint.Init();
  if (on_show_) on_show_(caption, text);
  return ExecTracked(hint) == QDialog::Accepted;
}

void MedicWindowView::AddTrayIcon(int, const std::string& tip) {
  Change([this, tip] {
    if (main_) main_->AddTray(tip);
  });
}

void MedicWindowView::RemoveTrayIcon() {
  Change([this] {
    if (main_) main_->RemoveTray();
  });
}

void MedicWindowView::AddAboutMenuItem(const std::string& text) {
  Change([this, text] {
    if (main_) main_->AddAboutItem(text);
  });
}

void MedicWindowView::SetSilentStyle(bool silent) {
  Change([this, silent] {
    if (main_) main_->SetSilentStyle(silent);
  });
}

void MedicWindowView::SetInspectionParts(JY_ANE::MedicDialogState* state, JY_ANE::IStartTool* tool,
                                         std::optional<std::string> expert_code) {
  // Plain writes with no lock or posting: set these before a worker can ask for the inspection
  // dialog.
  inspection_state_ = state;
  inspection_tool_ = tool;
  expert_code_ = std::move(expert_code);
}

void MedicWindowView::ShowInspectionDialog(const std::string& serial) {
  if (inspection_state_ == nullptr || inspection_tool_ == nullptr) return;
  // The bool carries nothing; it gives Ask a value to wait for, so that the caller stays here
  // until the dialog has ended.
  Ask<bool>(
      [this, serial] {
        if (Closing()) return false;
        BVKDialogWindow dialog(*inspection_state_, *inspection_tool_, serial, expert_code_, Window());
        if (on_show_) on_show_(ui::FromQ(dialog.windowTitle()), serial);
        ExecTracked(dialog);
        return true;
      },
      false);
}

bool MedicWindowView::ShowSendReport(const std::string& attachment) {
  return Ask<bool>(
      [this, attachment] {
        if (Closing()) return false;
        const std::vector<std::string> attachments{attachment};
        if (send_report_runner_) return send_report_runner_(attachments);
        ui::SendReportDialog dialog(attachments, Window());
        if (on_show_) on_show_(ui::FromQ(dialog.windowTitle()), attachment);
        ExecTracked(dialog);
        // Once closing has begun the answer is false, whatever the dialog did.
        return !Closing() && dialog.Sent();
      },
      false);
}

void MedicWindowView::ShowAbout(const std::string& text) {
  Ask<bool>(
      [this, text] {
        if (Closing()) return false;
        MedicAboutDialog about(text, Window());
        if (on_show_) on_show_(ui::FromQ(about.windowTitle()), text);
        ExecTracked(about);
        return true;
      },
      false);
}

std::optional<JY_ANE::StepImage> MedicWindowView::StepImageOf(int id) const {
  // Reads the widget and the map directly, without Ask, so it belongs on the GUI thread. A label
  // whose pixmap is null gives no image even if one was recorded.
  auto* label = qobject_cast<QLabel*>(Widget(id));
  auto it = step_images_.find(id);
  if (label == nullptr || it == step_images_.end() || label->pixmap().isNull()) return std::nullopt;
  return it->second;
}

int MedicWindowView::ProgressStep(int id) const {
  auto it = progress_steps_.find(id);
  // The same fallback of 10 that StepProgress uses.
  return it == progress_steps_.end() ? 10 : it->second;
}

}  // namespace medicui
