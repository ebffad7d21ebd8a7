/*
 * Draws the calibration screen, hands its key presses to the calibration dialog and manages the
 * lifetime of one calibration run. The window keeps no calibration state: each paint asks the
 * dialog for a fresh description and draws it, and asks for another paint while an animation runs.
 * When the dialog ends, EndDialog hides the window and calls the end callback, through which the
 * runner schedules the deletion of the run. The dialog pointer must be cleared before the dialog
 * is destroyed, because paint, key and close events use it.
 */
#include "host/ui/CalibrationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "host/ui/CalibratePointChooseDlg.h"
#include "ui/QtTrayLoop.h"
#include "host/ui/WidgetView.h"

namespace hostui {

namespace {

// A target: a circle with a cross; white on black, or filled green when pressed.
QImage MakeTarget(bool pressed) {
  QImage image(host::CCalDialog::kTargetSize, host::CCalDialog::kTargetSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (pressed) p.setBrush(QColor(0, 160, 0));
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(QRectF(8, 8, 48, 48));
  p.drawLine(32, 0, 32, 64);
  p.drawLine(0, 32, 64, 32);
  return image;
}

// An arrow pointing in `direction` (1 down, 2 right, 3 up, 4 left): 32x48 or 48x32.
QImage MakeArrow(int direction) {
  const bool vertical = direction == 1 || direction == 3;
  QImage image(vertical ? 32 : 48, vertical ? 48 : 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 200, 0));
  QPainterPath path;
  // Drawn pointing down, then turned.
  path.moveTo(10, 0);
  path.lineTo(22, 0);
  path.lineTo(22, 28);
  path.lineTo(32, 28);
  path.lineTo(16, 48);
  path.lineTo(0, 28);
  path.lineTo(10, 28);
  path.closeSubpath();
  QTransform turn;
  switch (direction) {
    case 2: turn.translate(48, 0).rotate(90); break;
    // A half turn maps (x, y) to (-x, -y), and the shift brings the shape back into the 32x48
    // image. The tip at (16, 48) lands on (16, 0).
    case 3: turn.translate(32, 48).rotate(180); break;
    case 4: turn.translate(0, 32).rotate(270); break;
    default: break;
  }
  p.setTransform(turn);
  p.drawPath(path);
  return image;
}

}  // namespace

CalibrationWindow::CalibrationWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      target_normal_(MakeTarget(false)),
      target_pressed_(MakeTarget(true)) {
  for (int d = 1; d <= 4; ++d) arrows_[d] = MakeArrow(d);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setFocusPolicy(Qt::StrongFocus);
  QFont f = font();
  f.setFamily("calibri");
  f.setPixelSize(19);
  setFont(f);
}

CalibrationWindow::~CalibrationWindow() {
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

void CalibrationWindow::ShowProgress(const std::string& title) {
  if (!progress_) progress_ = std::make_unique<ProgressDialog>();
  progress_->SetTitle(title);
  progress_->show();
  progress_->raise();
}

void CalibrationWindow::SetProgressTitle(const std::string& title) {
  if (progress_) progress_->SetTitle(title);
}

void CalibrationWindow::HideProgress() {
  if (progress_) progress_->hide();
}

void CalibrationWindow::SetWaitCursor(bool on) {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore. Ignoring repeated
  // calls keeps the two balanced, also for the destructor.
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void CalibrationWindow::ShowWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool full_screen) {
  // The geometry first: a bare display server would otherwise give the default size.
  setGeometry(x, y, width, height);
  if (full_screen) {
    showFullScreen();
  } else {
    show();
  }
  raise();
  activateWindow();
  setFocus();
}

void CalibrationWindow::Repaint() { update(); }

bool CalibrationWindow::ChooseCandidate(const std::vector<TouchPointData>& candidates, const host::CalQuad& quad,
                                        TouchPointData* chosen) {
  CalibratePointChooseDlg dialog(candidates, quad, this);
  // Runs a nested event loop until the user decides. On Cancel, `chosen` is left as it was.
  if (dialog.exec() != QDialog::Accepted) return false;
  return dialog.Chosen(chosen);
}

void CalibrationWindow::EndDialog(int result) {
  // Only the first result counts. The flag is set before hiding and before the callback, so a
  // nested call or a close event can't end the dialog a second time.
  if (ended_) return;
  result_ = result;
  ended_ = true;
  HideProgress();
  hide();
  if (on_end_) on_end_(result);
}

void CalibrationWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (dialog_ == nullptr) return;
  const host::CalPaint paint = dialog_->Paint();
  p.setPen(Qt::white);
  p.setFont(font());
  const QString status = ToQ(paint.status_text);
  const QRect status_box = p.fontMetrics().boundingRect(status);
  // The text's y is its baseline, so half the height is added to centre it roughly. With a centre
  // of (500, 300) and a 100x20 box, drawing starts at (450, 310).
  p.drawText(paint.centre_x - status_box.width() / 2, paint.centre_y + status_box.height() / 2, status);
  // The hint's y is its top edge; adding the ascent gives the baseline that drawText expects.
  p.drawText(QPoint(paint.hint_x, paint.hint_y + p.fontMetrics().ascent()), QString::fromStdWString(paint.hint_text));
  p.drawImage(paint.target_x, paint.target_y, paint.pressed_target ? target_pressed_ : target_normal_);
  // The range check also guards the array index, since slot 0 holds no image.
  if (paint.arrow_visible && paint.arrow_direction >= 1 && paint.arrow_direction <= 4) {
    p.drawImage(paint.arrow.left, paint.arrow.top, arrows_[paint.arrow_direction]);
  }
  // Each paint asks for the next one, so the animation stops once the dialog no longer reports it.
  // With `this` as context, the timer is dropped if the window is destroyed.
  if (paint.animating) QTimer::singleShot(15, this, [this] { update(); });
}

void CalibrationWindow::keyPressEvent(QKeyEvent* event) {
  if (dialog_ == nullptr) return;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      dialog_->OnEnter();
      break;
    case Qt::Key_Escape:
      dialog_->OnEscape();  // swallowed while the frame is prepared
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

void CalibrationWindow::closeEvent(QCloseEvent* event) {
  if (dialog_ != nullptr && !ended_) dialog_->OnCancel();
  event->accept();
}

struct QtCalibrationRunner::Run {
  // Destroyed in reverse order: the dialog (joins its worker, releases the frame)
  // before the window, the frame and the loop.
  ui::QtTrayLoop loop;
  host::FrameCalibrationDevice device;
  CalibrationWindow window;
  std::unique_ptr<host::CCalDialog> dialog;
};

QtCalibrationRunner::QtCalibrationRunner(JY_KV_Service::MessageBusImpl& bus) : bus_(bus) {}

QtCalibrationRunner::~QtCalibrationRunner() {
  // Detach first: the dialog is destroyed before the window, which must not reach it in between.
  if (run_) run_->window.SetDialog(nullptr);
  run_.reset();
}

CalibrationWindow* QtCalibrationRunner::Window() const { return run_ ? &run_->window : nullptr; }

int QtCalibrationRunner::RunCalibration(const host::CalibrationSetup& setup) {
  if (run_) return host::kDialogCancel;
  run_ = std::make_unique<Run>();
  Run& r = *run_;
  r.dialog = std::make_unique<host::CCalDialog>(
      host::CalDialogParts{r.window, r.loop, platform::SystemClock(), r.device, bus_, {}, {}, {}}, setup.path,
      setup.serial, setup.default_quad, setup.edge_ratio);
  host::ApplyCalibrationSetup(*r.dialog, setup);
  r.window.SetDialog(r.dialog.get());
  // The timer below has no context object, so this token tells it whether the runner still exists.
  std::weak_ptr<int> life = life_;
  const bool topmost = setup.main_dialog_topmost && topmost_;
  if (topmost) topmost_(true);
  r.window.SetOnEnd([this, life, topmost](int) {
    if (topmost) topmost_(false);
    // Deleted after the call that ended it has returned.
    QTimer::singleShot(0, [this, life] {
      if (!life.lock() || !run_) return;
      run_->window.SetDialog(nullptr);
      run_.reset();
    });
  });
  // Called last, with the window and the end callback in place, because the dialog may end during
  // its own start. The run would still exist then, as its deletion waits for the event loop.
  r.dialog->OnInitDialog();
  return host::kDialogOk;
}

}  // namespace hostui
