/*
 * Builds a dialog with three edit boxes and hands their parsed values to a callback that decides
 * whether the dialog closes. The boxes keep the order sections, rows, columns throughout, and the
 * dialog filters their events to turn wheel steps into new text. The text in the boxes is the only
 * copy of the counts until Confirm reads it.
 */
#include "forcebench/ui/SettingsDialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace forcebenchui {

SettingsDialog::SettingsDialog(const forcebench::GridCounts& counts,
                               std::function<bool(const forcebench::GridCounts&)> confirm, QWidget* parent)
    : QDialog(parent), confirm_(std::move(confirm)) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("KavrelForceBench Version 1.2"), this));
  layout->addWidget(
      new QLabel(QStringLiteral(" Focus the edit box and roll the mouse wheel\n can modify the count also."), this));
  auto* form = new QFormLayout;
  const QString labels[3] = {QStringLiteral("Section Count\uFF1A"), QStringLiteral("Row Count\uFF1A"),
                             QStringLiteral("Column Count\uFF1A")};
  const int values[3] = {counts.sections, counts.rows, counts.columns};
  for (int i = 0; i < 3; ++i) {
    boxes_[i] = new QLineEdit(QString::number(values[i]), this);
    boxes_[i]->setMaxLength(15);
    // Lets eventFilter see wheel events before the box does.
    boxes_[i]->installEventFilter(this);
    form->addRow(labels[i], boxes_[i]);
  }
  layout->addLayout(form);
  auto* button = new QPushButton(QStringLiteral("Confirm"), this);
  button->setDefault(true);
  layout->addWidget(button);
  connect(button, &QPushButton::clicked, this, &SettingsDialog::Confirm);
  boxes_[0]->setFocus();
}

// The order must match the one in which the constructor filled boxes_.
forcebench::GridCounts SettingsDialog::TypedCounts() const {
  return {forcebench::TypedCount(boxes_[0]->text().toStdString()),
          forcebench::TypedCount(boxes_[1]->text().toStdString()),
          forcebench::TypedCount(boxes_[2]->text().toStdString())};
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    for (QLineEdit* box : boxes_) {
      // A box without focus is left alone, so rolling over it changes nothing.
      if (watched != box || !box->hasFocus()) continue;
      const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      const int now = forcebench::TypedCount(box->text().toStdString());
      box->setText(QString::number(forcebench::WheelCount(now, delta)));
      // The event is used up here and does not reach the box.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void SettingsDialog::Confirm() {
  // Without a callback the dialog just closes; when the callback returns false it stays open with
  // the typed text intact.
  if (!confirm_ || confirm_(TypedCounts())) accept();
}

}  // namespace forcebenchui
