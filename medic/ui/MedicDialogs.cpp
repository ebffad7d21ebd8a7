/*
 * Builds the whole About box in its constructor, with the icon and the text side by side above an
 * OK button that accepts the dialog.
 */
#include "medic/ui/MedicDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/UIStringImpl.h"
#include "medic/ui/MedicImages.h"

namespace medicui {

MedicAboutDialog::MedicAboutDialog(const std::string& text, QWidget* parent) : QDialog(parent), view_(this) {
  // UI string 125 is also the main window's title, so the two change together.
  setWindowTitle(ui::ToQ(std::string("About ") + JY_KV_Service::UIStringImpl::Instance()->A(125)));
  setWindowIcon(MedicIcon());
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(MedicIcon().pixmap(32, 32));
  row->addWidget(icon);
  auto* label = new QLabel(this);
  // The label has to be registered before SetText below can address it by kIdText.
  view_.Register(kIdText, label);
  row->addWidget(label, 1);
  top->addLayout(row);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  top->addWidget(ok, 0, Qt::AlignRight);
  view_.SetText(kIdText, text);
}

}  // namespace medicui
