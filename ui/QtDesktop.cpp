/*
 * Connects the program's platform interfaces to Qt: alert requests become message boxes, and Qt's
 * screens become a list of displays. An alert goes from Show to the GUI thread, where
 * ShowOnGuiThread runs the box in a nested event loop and turns the pressed button into an answer.
 * open_ holds the boxes for CancelAll, and the atomic cancelling_ is read before and after a box
 * is shown. For displays, Qt's signals lead to Refresh, which stores a new list under mutex_ for
 * List to copy.
 */
#include "ui/QtDesktop.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "foundation/ErrorLogImpl.h"
#include "ui/ControlWidgetView.h"

namespace ui {

void SetUpAlertBox(QMessageBox& box, const platform::AlertRequest& request) {
  box.setWindowTitle(ToQ(request.caption));
  box.setText(ToQ(request.text));
  switch (request.icon) {
    case platform::AlertIcon::kNone:
      break;
    case platform::AlertIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case platform::AlertIcon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case platform::AlertIcon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case platform::AlertIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  using B = QMessageBox::StandardButton;
  switch (request.buttons) {
    case platform::AlertButtons::kOk:
      box.setStandardButtons(B::Ok);
      break;
    case platform::AlertButtons::kOkCancel:
      box.setStandardButtons(B::Ok | B::Cancel);
      break;
    case platform::AlertButtons::kYesNo:
      box.setStandardButtons(B::Yes | B::No);
      break;
    case platform::AlertButtons::kYesNoCancel:
      box.setStandardButtons(B::Yes | B::No | B::Cancel);
      break;
    case platform::AlertButtons::kRetryCancel:
      box.setStandardButtons(B::Retry | B::Cancel);
      break;
    case platform::AlertButtons::kAbortRetryIgnore:
      box.setStandardButtons(B::Abort | B::Retry | B::Ignore);
      break;
  }
}

platform::AlertResult AlertResultOf(int answer) {
  using B = QMessageBox::StandardButton;
  switch (answer) {
    case B::Ok:
      return platform::AlertResult::kOk;
    case B::Yes:
      return platform::AlertResult::kYes;
    case B::No:
      return platform::AlertResult::kNo;
    case B::Retry:
      return platform::AlertResult::kRetry;
    case B::Abort:
      return platform::AlertResult::kAbort;
    case B::Ignore:
      return platform::AlertResult::kIgnore;
    default:
      return platform::AlertResult::kCancel;
  }
}

platform::AlertResult QtAlertSink::ShowOnGuiThread(const platform::AlertRequest& request) {
  // Checked again here, because a request from another thread may be queued before CancelAll and
  // reach the GUI thread only after it.
  if (cancelling_.load()) return platform::AlertResult::kCancel;
  QMessageBox box;
  SetUpAlertBox(box, request);
  open_.emplace_back(&box);
  if (on_show_) on_show_(request);
  const int answer = box.exec();
  // The box lives in this stack frame, so its entry goes before the function returns. Boxes nested
  // inside this one have removed theirs already, as their exec() had to return first.
  open_.erase(std::remove(open_.begin(), open_.end(), QPointer<QMessageBox>(&box)), open_.end());
  // The flag outranks the button: an outer box answered Yes while an inner one held it up still
  // gives Cancel once CancelAll has run.
  if (cancelling_.load()) return platform::AlertResult::kCancel;
  return AlertResultOf(answer);
}

platform::AlertResult QtAlertSink::Show(const platform::AlertRequest& request) {
  if (cancelling_.load()) return platform::AlertResult::kCancel;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return platform::DefaultAlertResult(request.buttons);
  if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request);
  platform::AlertResult result = platform::DefaultAlertResult(request.buttons);
  // The GUI thread has to take the branch above, as a blocking queued call to one's own thread
  // deadlocks. The lambda can use references because the caller waits until it has run.
  QMetaObject::invokeMethod(
      app, [&] { result = ShowOnGuiThread(request); }, Qt::BlockingQueuedConnection);
  return result;
}

void QtAlertSink::CancelAll() {
  // Set before any box closes, so the code that resumes after exec() already sees it.
  cancelling_.store(true);
  // The innermost box first: each one's nested loop returns in turn.
  const std::vector<QPointer<QMessageBox>> open = open_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (*it) (*it)->done(QMessageBox::Cancel);
  }
}

namespace {

// A variable set to an empty string counts as unset, which is why the setenv below overwrites.
bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void UseOffscreenWithoutDisplay() {
  if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ErrorLogImpl::Instance().Write("no display: the windows use the offscreen platform\n");
  }
}

void RejectOpenDialogs() {
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (!popup->close()) break;
  }
  // The innermost modal dialog first; one that stays open ends the walk.
  while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    dialog->reject();
    // SendReportDialog::reject, for one, returns without closing while a test or send runs;
    // without this check the loop would spin for ever.
    if (QApplication::activeModalWidget() == dialog) break;
  }
}

QtDisplays::QtDisplays(std::function<void()> on_change) : on_change_(std::move(on_change)) {
  for (QScreen* screen : QGuiApplication::screens()) Watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    Watch(screen);
    Refresh();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { Refresh(); });
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { Refresh(); });
  Refresh();
  // Construction is no change.
}

void QtDisplays::Watch(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { Refresh(); });
  connect(screen, &QScreen::orientationChanged, this, [this] { Refresh(); });
}

void QtDisplays::Refresh() {
  std::vector<platform::DisplayInfo> displays;
  QScreen* primary = QGuiApplication::primaryScreen();
  QList<QScreen*> screens = QGuiApplication::screens();
  if (primary != nullptr) {
    // Moves the primary screen to the front; with screens A, B, C and B primary the order becomes
    // B, A, C.
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (QScreen* screen : screens) {
    const QRect g = screen->geometry();
    platform::DisplayInfo d;
    d.x = g.x();
    d.y = g.y();
    d.width = g.width();
    d.height = g.height();
    const int angle = screen->angleBetween(screen->nativeOrientation(), screen->orientation());
    // Quarter turns from the native orientation, kept within 0 to 3: 270 gives 3, and -90 would
    // give -1 % 4 = -1, then 3 as well.
    d.orientation = ((angle / 90) % 4 + 4) % 4;
    displays.push_back(d);
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // The first refresh finds displays_ empty and so reports nothing; later ones report only a
    // list that differs.
    changed = !displays_.empty() && displays != displays_;
    displays_ = std::move(displays);
  }
  // Called after the lock is released, so the callback can call List, which takes the same mutex.
  if (changed && on_change_) on_change_();
}

std::vector<platform::DisplayInfo> QtDisplays::List() const {
  std::lock_guard lock(mutex_);
  return displays_;
}

}  // namespace ui
