// The position calibration window in Qt: a frameless black window on top that draws
// what CCalDialog computes (status text, hint, target, arrow), passes Enter and
// Escape to it and cancels it when closed. It also shows the progress window and the
// point chooser for it.
//
// QtCalibrationRunner runs one calibration modally for the main dialog: a window, a
// Qt loop of its own, the frame through FrameCalibrationDevice, and CCalDialog.
//
// On the GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/MessageBusImpl.h"
#include "host/CalDialog.h"
#include "host/ui/ProgressDialog.h"

namespace hostui {

class CalibrationWindow : public QWidget, public host::ICalView {
 public:
  explicit CalibrationWindow(QWidget* parent = nullptr);
  ~CalibrationWindow() override;

  // The dialog whose state is drawn; must outlive the window's use of it.
  void SetDialog(host::CCalDialog* dialog) { dialog_ = dialog; }
  // Called once when the dialog ends, with its result.
  void SetOnEnd(std::function<void(int result)> on_end) { on_end_ = std::move(on_end); }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }

  // host::ICalView
  void ShowProgress(const std::string& title) override;
  void SetProgressTitle(const std::string& title) override;
  void HideProgress() override;
  void SetWaitCursor(bool on) override;
  void ShowWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool full_screen) override;
  void Repaint() override;
  bool ChooseCandidate(const std::vector<TouchPointData>& candidates, const host::CalQuad& quad,
                       TouchPointData* chosen) override;
  void EndDialog(int result) override;

  ProgressDialog* Progress() const { return progress_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  host::CCalDialog* dialog_ = nullptr;
  std::unique_ptr<ProgressDialog> progress_;
  QImage target_normal_;
  QImage target_pressed_;
  QImage arrows_[5];  // by direction 1..4
  bool wait_cursor_ = false;
  bool ended_ = false;
  int result_ = 0;
  std::function<void(int)> on_end_;
};

// Shows the window without blocking the caller (the main dialog's loop keeps
// running, so it answers the window's requests); the run is deleted once it ends.
// One run at a time: a second start is refused while one runs.
class QtCalibrationRunner : public host::ICalibrationRunner {
 public:
  explicit QtCalibrationRunner(JY_KV_Service::MessageBusImpl& bus = JY_KV_Service::MessageBusImpl::Instance());
  ~QtCalibrationRunner() override;
  int RunCalibration(const host::CalibrationSetup& setup) override;
  bool Running() const { return run_ != nullptr; }
  // Puts the main dialog on top (true) and restores its z-order (false), for a run
  // whose setup asks for it.
  void SetMainTopmost(std::function<void(bool)> topmost) { topmost_ = std::move(topmost); }
  // The running window (tests).
  CalibrationWindow* Window() const;

 private:
  struct Run;
  JY_KV_Service::MessageBusImpl& bus_;
  std::unique_ptr<Run> run_;
  std::function<void(bool)> topmost_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace hostui
