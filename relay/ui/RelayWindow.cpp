/*
 * Builds the relay's window and its About box from Qt widgets and wires them to the dialog logic.
 * The window's constructor lays out the controls, registers them by id with the control view and
 * connects their signals to the logic's handlers. The logic answers by writing to the same
 * controls through the view, so the window keeps no settings itself. The attached logic is looked
 * up when a signal arrives, so the window can be built first and attached later. OK, Escape and
 * closing the window all lead to the logic's OnOK.
 */
#include "relay/ui/RelayWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "relay/CKavrelRelayDlg.h"

namespace relayui {

// The build number is two integers printed back to back: 1 and 13479 read as 113479. A leading
// zero in the second one would be lost.
QString AboutVersionText() {
  return QString::asprintf("KavrelRelay Version:%d.%d ( build %d%d )", 4, 2104, 1, 13479);
}

RelayAboutDialog::RelayAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About KavrelRelay"));
  auto* layout = new QVBoxLayout(this);
  auto* version = new QLabel(this);
  layout->addWidget(version);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  layout->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // The label must be registered before the next line, which reaches it by its id.
  view_.Register(kIdVersion, version);
  view_.SetText(kIdVersion, AboutVersionText().toStdString());
}

RelayWindow::RelayWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("KavrelRelay"));
  auto* layout = new QVBoxLayout(this);

  auto* display = new QGroupBox(QStringLiteral("Display Screen"), this);
  auto* display_layout = new QVBoxLayout(display);
  auto* autoset = new QCheckBox(QStringLiteral("Auto set display screen by KavrelHost. "), display);
  auto* display_combo = new QComboBox(display);
  auto* area = new QLineEdit(display);
  area->setReadOnly(true);
  auto* note = new QLabel(
      QStringLiteral("*Display Screen will be set after replug touchscreen or reboot the KavrelHost."), display);
  note->setWordWrap(true);
  display_layout->addWidget(autoset);
  display_layout->addWidget(display_combo);
  display_layout->addWidget(area);
  display_layout->addWidget(note);
  layout->addWidget(display);

  auto* orientation = new QGroupBox(QStringLiteral("Display Orientation"), this);
  auto* orientation_layout = new QHBoxLayout(orientation);
  auto* orientation_combo = new QComboBox(orientation);
  auto* orientation_edit = new QLineEdit(orientation);
  orientation_edit->setReadOnly(true);
  orientation_layout->addWidget(orientation_combo);
  orientation_layout->addWidget(orientation_edit);
  layout->addWidget(orientation);

  auto* adjust = new QGroupBox(QStringLiteral("Calibrate Adjust"), this);
  auto* adjust_layout = new QFormLayout(adjust);
  // These four rows differ in id and label alone, so one loop creates, registers and connects
  // them.
  const struct {
    int id;
    const char* label;
  } edits[] = {{relay::kIdLeftOffset, "Left Offset:"},
               {relay::kIdTopOffset, "Top Offset:"},
               {relay::kIdWidthDelta, "Width Delta:"},
               {relay::kIdHeightDelta, "Height Delta:"}};
  for (const auto& e : edits) {
    auto* edit = new QLineEdit(adjust);
    adjust_layout->addRow(QString::fromUtf8(e.label), edit);
    view_.Register(e.id, edit);
    // The lambda takes a copy of the id because the table is a local of the constructor and is
    // gone by the time the user types.
    const int id = e.id;
    // textEdited is emitted for the user's typing and not for setText, so a value the logic writes
    // into the field doesn't come back as a change.
    connect(edit, &QLineEdit::textEdited, this, [this, id] {
      if (dlg_) dlg_->OnOffsetChanged(id);
    });
  }
  auto* notes = new QLabel(QStringLiteral(
                               "* Positive number in \"Left Offset\" will make the touch position more left.\n"
                               "* Positive number in \"Width/Hieght Delta\" will make the touch position more far "
                               "from center than finger, \nwhile negative make it more close to center."),
                           adjust);
  notes->setWordWrap(true);
  adjust_layout->addRow(notes);
  layout->addWidget(adjust);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  layout->addWidget(ok, 0, Qt::AlignRight);

  // The logic finds the controls by these ids, so they have to be registered before it starts
  // drawing.
  view_.Register(relay::kIdOk, ok);
  view_.Register(relay::kIdDisplayCombo, display_combo);
  view_.Register(relay::kIdOrientationCombo, orientation_combo);
  view_.Register(relay::kIdOrientationEdit, orientation_edit);
  view_.Register(relay::kIdAreaEdit, area);
  view_.Register(relay::kIdAutoSetDisplay, autoset);
  view_.Register(relay::kIdAutoSetNote, note);

  // activated reports a choice made by the user, not a change of index made in code, so the logic
  // can fill and select entries without calling itself.
  connect(display_combo, &QComboBox::activated, this, [this] {
    if (dlg_) dlg_->OnDisplayChoiceChanged();
  });
  connect(orientation_combo, &QComboBox::activated, this, [this] {
    if (dlg_) dlg_->OnOrientationChoiceChanged();
  });
  // clicked isn't emitted by setChecked, so the logic can set the box without a call back.
  connect(autoset, &QCheckBox::clicked, this, [this] {
    if (dlg_) dlg_->OnAutoSetDisplayClicked();
  });
  // The button isn't connected to QDialog::accept; what happens to the window is left to the
  // logic.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (dlg_) dlg_->OnOK();
  });

  // The About item, in the window's context menu.
  auto* about = new QAction(QStringLiteral("&About KavrelRelay..."), this);
  connect(about, &QAction::triggered, this, &RelayWindow::ShowAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void RelayWindow::ShowAbout() {
  // exec runs a nested event loop, so the box can live on the stack until it is dismissed.
  RelayAboutDialog about(this);
  about.exec();
}

void RelayWindow::closeEvent(QCloseEvent* event) {
  // Closing the window ends the relay, as the OK button does.
  event->ignore();
  // The event was ignored above, so without attached logic the window simply stays open.
  if (dlg_) dlg_->OnOK();
}

// QDialog calls this for the Escape key. The base version isn't called, as it would hide the
// window while the relay went on running.
void RelayWindow::reject() {
  if (dlg_) dlg_->OnOK();
}

}  // namespace relayui
