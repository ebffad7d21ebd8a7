#include "host/ui/WidgetView.h"

#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QPalette>
#include <QUrl>

namespace hostui {

WidgetView::~WidgetView() {
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

void WidgetView::SetStatusColour(bool error) {
  status_error_ = error;
  if (QWidget* w = Widget(kStatusBoxId)) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Text, error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    palette.setColor(QPalette::WindowText, error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    w->setPalette(palette);
  }
}

void WidgetView::Flash() {
  if (window_) QApplication::alert(window_);
}

void WidgetView::SetWaitCursor(bool on) {
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void WidgetView::MinimizeWindow() {
  if (window_) window_->showMinimized();
}

void WidgetView::RaiseTopmost() {
  if (!window_) return;
  if (!topmost_) {
    topmost_ = true;
    const bool visible = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides the window
    if (visible) window_->show();
  }
  window_->raise();
  window_->activateWindow();
}

bool WidgetView::OpenUrl(const std::string& url) {
  if (url_opener_) return url_opener_(url);
  return QDesktopServices::openUrl(QUrl(ToQ(url)));
}

}  // namespace hostui
