#include "medic/ui/MedicDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/UIStringImpl.h"
#include "medic/ui/MedicImages.h"

namespace medicui {

MedicAboutDialog::MedicAboutDialog(const std::string& text, QWidget* parent) : QDialog(parent), view_(this) {
  setWindowTitle(ui::ToQ(std::string("About ") + JY_KV_Service::UIStringImpl::Instance()->A(125)));
  setWindowIcon(MedicIcon());
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(MedicIcon().pixmap(32, 32));
  row->addWidget(icon);
  auto* label = new QLabel(this);
  view_.Register(kIdText, label);
  row->addWidget(label, 1);
  top->addLayout(row);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  top->addWidget(ok, 0, Qt::AlignRight);
  view_.SetText(kIdText, text);
}

HintWindow::HintWindow(const std::string& caption, const std::string& text, int countdown_seconds, QWidget* parent)
    : QDialog(parent), view_(this), countdown_(countdown_seconds) {
  setWindowTitle(ui::ToQ(caption));
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  view_.Register(kIdIcon, icon);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* message = new QLabel(this);
  message->setWordWrap(true);
  view_.Register(kIdText, message);
  row->addWidget(message, 1);
  top->addLayout(row);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* ok = new QPushButton(this);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  view_.Register(kIdOk, ok);
  view_.Register(kIdCancel, cancel);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  top->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, [this] {
    timer_.stop();
    reject();
  });
  connect(&timer_, &QTimer::timeout, this, &HintWindow::Tick);
  view_.SetText(kIdText, text);
  if (countdown_ <= 0) {
    view_.SetText(kIdOk, "&OK");
    view_.Enable(kIdOk, true);
  } else {
    view_.SetText(kIdOk, "&OK(" + std::to_string(countdown_) + ")");
    view_.Enable(kIdOk, false);
    timer_.start(kCountdownMs);
  }
}

void HintWindow::Tick() {
  if (countdown_ > 0) {
    --countdown_;
    view_.SetText(kIdOk, "&OK(" + std::to_string(countdown_) + ")");
    return;
  }
  timer_.stop();
  view_.SetText(kIdOk, "&OK");
  view_.Enable(kIdOk, true);
}

}  // namespace medicui
