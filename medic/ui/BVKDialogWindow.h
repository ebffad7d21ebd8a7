// The inspection dialog (151) as a Qt window: a thin view over BVKDialogLogic. OK
// ends it; the expert button starts the inspection tool (expert mode with the right
// code, else select mode) and a right button press on it starts the expert mode; each
// start ends the dialog. The code field empties when it gets the focus while it holds
// the default text, and gets that text back when it is left empty.
//
// On the GUI thread only.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "medic/dialog/BVKDialogLogic.h"
#include "ui/ControlWidgetView.h"

namespace JY_ANE {
class IStartTool;
class MedicDialogState;
}  // namespace JY_ANE

namespace medicui {

class BVKDialogWindow : public QDialog {
  Q_OBJECT
 public:
  // All references must outlive the dialog.
  BVKDialogWindow(JY_ANE::MedicDialogState& state, JY_ANE::IStartTool& tool, const std::string& serial,
                  const std::optional<std::string>& expert_code, QWidget* parent = nullptr);
  ~BVKDialogWindow() override;

  ui::ControlWidgetView& View() { return view_; }
  JY_ANE::BVKDialogLogic& Logic() { return logic_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void EndIfDone();

  ui::ControlWidgetView view_;
  JY_ANE::BVKDialogLogic logic_;
};

}  // namespace medicui
