/*
 * Builds a warning dialog from Qt widgets and registers each in view_ under the id HintDialogLogic
 * uses. logic_ is made last, since it works through loop_ and view_ and finds the widgets already
 * registered. Cancel, Escape and closing the window meet in reject, while OK goes straight to
 * QDialog::accept.
 */
#include "ui/HintDialogWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace ui {

HintDialogWindow::HintDialogWindow(QWidget* parent) : QDialog(parent), view_(this) {
  using Logic = foundation::HintDialogLogic;
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  view_.Register(Logic::kIdIcon, icon);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(this);
  text->setWordWrap(true);
  view_.Register(Logic::kIdText, text);
  row->addWidget(text, 1);
  top->addLayout(row);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  for (int id : {Logic::kIdOk, Logic::kIdCancel}) {
    auto* button = new QPushButton(this);
    button->setAutoDefault(false);
    view_.Register(id, button);
    buttons->addWidget(button);
  }
  top->addLayout(buttons);
  connect(qobject_cast<QPushButton*>(view_.Widget(Logic::kIdOk)), &QPushButton::clicked, this, &QDialog::accept);
  connect(qobject_cast<QPushButton*>(view_.Widget(Logic::kIdCancel)), &QPushButton::clicked, this,
          &HintDialogWindow::reject);
  logic_ = std::make_unique<Logic>(loop_, view_);
}

// Stopped first, so no timer or task runs while the members are being destroyed.
HintDialogWindow::~HintDialogWindow() { loop_.Stop(); }

// The logic hears of the cancel before the dialog is hidden.
void HintDialogWindow::reject() {
  logic_->OnCancel();
  QDialog::reject();
}

}  // namespace ui
