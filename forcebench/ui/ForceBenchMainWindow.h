// The pressure tool's window in Qt: frameless, black, over the primary display; it
// forwards keys, the settings shortcut (Alt+"?" and Alt+"/") and paints to the
// headless ForceBenchWindow and draws through QtCalibrationPainter.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

#include "forcebench/ForceBenchWindow.h"
#include "foundation/TrayLoop.h"

namespace forcebenchui {

class ForceBenchMainWindow : public QWidget, public forcebench::IForceBenchView {
  Q_OBJECT
 public:
  explicit ForceBenchMainWindow(foundation::ITrayLoop& loop, QWidget* parent = nullptr);

  forcebench::ForceBenchWindow& Core() { return core_; }
  // What Confirm replays when a frame is attached (the device manager's Replay).
  void SetReplay(std::function<void()> replay) { replay_ = std::move(replay); }
  // Runs the settings dialog (modal).
  void RunSettings();
  // Covers the primary display and shows the window.
  void ShowFullScreen();
  // Without a start picture the start screen is not drawn (the countdown still runs).
  void SetStartPicture(const QImage& picture) { start_picture_ = picture; }

  // IForceBenchView
  void Invalidate(const forcebench::PaintRect* rect) override;
  void Close() override;
  void ShowMessage(const std::string& text) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  forcebench::ForceBenchWindow core_;
  std::function<void()> replay_;
  QImage start_picture_;
  QImage finish_picture_;
};

}  // namespace forcebenchui
