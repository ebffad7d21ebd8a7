// The progress window shown while a frame's touch data are reset (dialog 176):
// modeless, above every window, its bar stepping every 500 ms while it exists. Its
// creator sets the title and hides it when the frame is ready.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "host/SmallDialogs.h"
#include "ui/QtTrayLoop.h"
#include "host/ui/WidgetView.h"

class QLabel;
class QProgressBar;

namespace hostui {

class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ProgressDialog(QWidget* parent = nullptr);
  ~ProgressDialog() override;

  void SetTitle(const std::string& title) { setWindowTitle(ToQ(title)); }
  WidgetView& View() { return view_; }
  ui::QtTrayLoop& Loop() { return loop_; }

 private:
  QProgressBar* bar_;
  QLabel* text_;
  ui::QtTrayLoop loop_;
  WidgetView view_;
  std::unique_ptr<host::ProgressDialogLogic> logic_;
};

}  // namespace hostui
