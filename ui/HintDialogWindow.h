// The hint dialog (153) as a Qt window, shared by the programs: a thin view over
// foundation::HintDialogLogic with a loop of its own for the count-down's timer. The
// caption, the warning icon (1078), the message (1071), OK (1) and Cancel (2).
//
// On the GUI thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "foundation/HintDialogLogic.h"
#include "ui/ControlWidgetView.h"
#include "ui/QtTrayLoop.h"

namespace ui {

class HintDialogWindow : public QDialog {
  Q_OBJECT
 public:
  explicit HintDialogWindow(QWidget* parent = nullptr);
  ~HintDialogWindow() override;

  // Before Init: caption, text and count-down in seconds (0: OK at once).
  void SetContent(const std::string& caption, const std::string& text, int countdown_seconds = 0) {
    logic_->SetContent(caption, text, countdown_seconds);
  }
  // OnInitDialog.
  void Init() { logic_->OnInitDialog(); }
  ControlWidgetView& View() { return view_; }
  QtTrayLoop& Loop() { return loop_; }
  foundation::HintDialogLogic& Logic() { return *logic_; }

 public slots:
  void reject() override;

 private:
  ControlWidgetView view_;
  QtTrayLoop loop_;
  std::unique_ptr<foundation::HintDialogLogic> logic_;
};

}  // namespace ui
