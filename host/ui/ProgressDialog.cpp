/*
 * Builds the progress window and registers its bar and text in the view before the logic that
 * works on them starts.
 */
#include "host/ui/ProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace hostui {

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent), bar_(new QProgressBar(this)), text_(new QLabel(this)), view_(this) {
  auto* layout = new QVBoxLayout(this);
  text_->setWordWrap(true);
  layout->addWidget(text_);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  view_.Register(host::ProgressDialogLogic::kIdBar, bar_);
  view_.Register(host::ProgressDialogLogic::kIdText, text_);
  setModal(false);
  setMinimumWidth(360);
  logic_ = std::make_unique<host::ProgressDialogLogic>(loop_, view_);
  logic_->OnInitDialog();
}

// The loop is stopped while the logic and view still exist; members are destroyed after this body.
ProgressDialog::~ProgressDialog() { loop_.Stop(); }

}  // namespace hostui
