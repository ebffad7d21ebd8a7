/*
 * Puts the tool's core into a frameless black Qt window. Key presses, the settings shortcuts and
 * paint events go into the core, which decides what happens and answers through Invalidate, Close
 * and ShowMessage. Painting therefore runs in a circle: the core invalidates, Qt sends a paint
 * event, and the core draws through a painter made for that event. Only the start picture is drawn
 * here, after the core has reported the start screen.
 */
#include "forcebench/ui/ForceBenchMainWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

#include <algorithm>

#include "forcebench/ui/QtCalibrationPainter.h"
#include "forcebench/ui/SettingsDialog.h"

namespace forcebenchui {

ForceBenchMainWindow::ForceBenchMainWindow(foundation::ITrayLoop& loop, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint),
      core_(loop, *this),
      start_picture_(MakeStartPicture()),
      finish_picture_(MakeFinishPicture()) {
  setWindowTitle(QStringLiteral("KavrelForceBench"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  for (const char* keys : {"Alt+?", "Alt+/"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
    connect(shortcut, &QShortcut::activated, this, &ForceBenchMainWindow::RunSettings);
  }
}

void ForceBenchMainWindow::ShowFullScreen() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
  show();
  raise();
  activateWindow();
}

void ForceBenchMainWindow::RunSettings() {
  const forcebench::GridCounts counts = core_.OpenSettings();
  // The callback runs inside exec, and its result tells the dialog whether the core took the
  // counts. Any other ending has to be reported with CancelSettings, since OpenSettings has
  // already marked the dialog as open.
  SettingsDialog dialog(
      counts, [this](const forcebench::GridCounts& typed) { return core_.ConfirmSettings(typed, replay_); }, this);
  if (dialog.exec() != QDialog::Accepted) core_.CancelSettings();
}

void ForceBenchMainWindow::Invalidate(const forcebench::PaintRect* rect) {
  if (rect == nullptr) {
    update();
  } else {
    // A QRect made from two corner points includes both, so left 10 and right 20 repaint 11
    // columns.
    update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right, rect->bottom)));
  }
}

void ForceBenchMainWindow::Close() { close(); }

void ForceBenchMainWindow::ShowMessage(const std::string& text) {
  // A hidden window is not used as parent, so the box then stands on its own.
  QMessageBox::warning(isVisible() ? this : nullptr, QStringLiteral("KavrelForceBench"),
                       QString::fromStdString(text));
}

void ForceBenchMainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QtCalibrationPainter port(painter, *this, &finish_picture_);
  const auto what = core_.Paint(port, !start_picture_.isNull());
  if (what != forcebench::ForceBenchWindow::PaintCase::kStartScreen) return;
  // The picture below the text, centred, its own size narrowed to the window and
  // shortened to the height left.
  const int top = core_.CountdownRect().bottom - core_.CountdownRect().top + 20;
  const int width = std::min(start_picture_.width(), this->width());
  // The inner max stops a window shorter than top from giving a negative height; the check below
  // then skips the drawing.
  const int height = std::min(start_picture_.height(), std::max(0, this->height() - top));
  if (width <= 0 || height <= 0) return;
  painter.drawImage(QRect((this->width() - width) / 2, top, width, height), start_picture_);
}

void ForceBenchMainWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      core_.OnEnter();
      return;
    case Qt::Key_Escape:
      core_.OnEscape();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace forcebenchui
