/*
 * Builds small dialogs in code and runs them for the main dialog. The constructors create widgets,
 * register them in the dialog's view under numeric ids and then write texts through that view, so
 * a widget has to be registered before its first SetText. QtTrayDialogs mostly puts a dialog on
 * the stack, blocks in exec() and turns the outcome into a plain return value. The update hint is
 * the exception: it lives on the heap, is shown without blocking, and is tracked by a QPointer
 * that becomes null once the hint is destroyed.
 */
#include "host/ui/SmallDialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "host/DialogText.h"
#include "host/ui/SendReportDialog.h"

namespace hostui {

namespace {

// Serves as both the target and the visible text of the link in the update hint.
constexpr char kDriverKitAddress[] = "https://www.ondrel.example/driver-kit";

// Auto-default is switched off because a QDialog would otherwise let Enter in a text box press the
// button. The dialog is the button's Qt parent and deletes it; the layout only places it. A caller
// that leaves the text empty sets it later through the view.
QPushButton* AddButton(ViewDialog* dialog, QLayout* layout, int id, const QString& text = {}) {
  auto* button = new QPushButton(text, dialog);
  button->setAutoDefault(false);
  dialog->View().Register(id, button);
  layout->addWidget(button);
  return button;
}

}  // namespace

// The QDialog base is fully built before view_ is, so the view receives a usable window pointer.
ViewDialog::ViewDialog(QWidget* parent) : QDialog(parent), view_(this) {}

// ---- AdjustHeightDlg ----

AdjustHeightDialog::AdjustHeightDialog(const std::string& serial, int32_t height, QWidget* parent)
    : ViewDialog(parent) {
  auto* grid = new QGridLayout(this);
  auto* serial_box = new QLineEdit(this);
  serial_box->setReadOnly(true);
  view_.Register(kIdSerial, serial_box);
  auto* height_box = new QLineEdit(this);
  view_.Register(kIdHeight, height_box);
  grid->addWidget(new QLabel(QStringLiteral("Serial Number"), this), 0, 0);
  grid->addWidget(serial_box, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Height (mm)"), this), 1, 0);
  grid->addWidget(height_box, 1, 1);
  auto* buttons = new QHBoxLayout();
  QPushButton* ok = AddButton(this, buttons, host::kIdDialogOk, QStringLiteral("OK"));
  QPushButton* cancel = AddButton(this, buttons, host::kIdDialogCancel, QStringLiteral("Cancel"));
  // Row 2, starting in column 0 and spanning one row and two columns, so the buttons sit under
  // both the captions and the boxes.
  grid->addLayout(buttons, 2, 0, 1, 2);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  view_.SetText(kIdSerial, serial);
  view_.SetText(kIdHeight, std::to_string(height));
}

// Parses the box's current text on every call. Text that is no number comes back as 0, as the
// dialog's test expects, and not as an error.
int32_t AdjustHeightDialog::Height() const { return host::ReadHeightBox(view_.GetText(kIdHeight)); }

void AdjustHeightDialog::keyPressEvent(QKeyEvent* event) {
  // Only the OK button confirms.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  // Other keys keep QDialog's handling, which is what lets Escape still reject the dialog.
  QDialog::keyPressEvent(event);
}

// ---- CAboutDlg ----

AboutDialog::AboutDialog(const host::AboutTexts& texts, QWidget* parent) : ViewDialog(parent) {
  // An ampersand marks the shortcut letter in menu and button texts but would show literally in a
  // window title; "&Info" would become "Info".
  setWindowTitle(ToQ(host::UiText(10)).remove('&'));
  auto* grid = new QGridLayout(this);
  auto add_label = [&](int id, int row, int column) {
    auto* l = new QLabel(this);
    view_.Register(id, l);
    grid->addWidget(l, row, column);
  };
  // Boxes go in column 1, beside the caption label placed in column 0 of the same row.
  auto add_box = [&](int id, int row) {
    auto* e = new QLineEdit(this);
    e->setReadOnly(true);
    view_.Register(id, e);
    grid->addWidget(e, row, 1);
  };
  add_label(1031, 0, 0);
  add_label(1132, 1, 0);
  add_box(1026, 1);
  add_label(1133, 2, 0);
  add_box(1040, 2);
  add_label(1094, 3, 0);
  add_label(1095, 4, 0);
  auto* buttons = new QHBoxLayout();
  QPushButton* ok = AddButton(this, buttons, host::kIdDialogOk, QStringLiteral("OK"));
  grid->addLayout(buttons, 5, 0, 1, 2);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // OnInitDialog.
  view_.SetText(1026, texts.serial);
  view_.SetText(1031, texts.version_line);
  view_.SetText(1132, host::UiText(29));
  view_.SetText(1133, host::UiText(30));
  view_.SetText(1040, texts.firmware);
  view_.SetText(1094, host::UiText(99));
  view_.SetText(1095, host::UiText(100));
}

// ---- ToolsDialog2 ----

ToolsDialog::ToolsDialog(const std::string& serial, QWidget* parent) : ViewDialog(parent), serial_(serial) {
  auto* top = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setWordWrap(true);
  view_.Register(1134, text);
  top->addWidget(text);
  auto* buttons = new QHBoxLayout();
  // Created without text; the caption is written below under kIdStart.
  QPushButton* start = AddButton(this, buttons, kIdStart);
  QPushButton* close = AddButton(this, buttons, host::kIdDialogCancel, QStringLiteral("Close"));
  top->addLayout(buttons);
  // Start is not tied to accept(), so the dialog stays open and the tool can be started again.
  connect(start, &QPushButton::clicked, this, &ToolsDialog::Start);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  view_.SetTitle(host::UiText(90));
  view_.SetText(1134, host::UiText(91));
  view_.SetText(kIdStart, host::UiText(92));
}

void ToolsDialog::Start() { host::StartTool("KavrelMedic", host::DiagnoseArguments(serial_)); }

// ---- PadLinkRemoteDlg ----

PadLinkRemoteDialog::PadLinkRemoteDialog(QWidget* parent) : ViewDialog(parent) {
  auto* top = new QVBoxLayout(this);
  auto* address = new QLineEdit(this);
  // Each 0 allows a digit without requiring one, the dots are fixed, and "_" marks an empty place.
  // The mask limits a group to three digits, not to a value range.
  address->setInputMask(QStringLiteral("000.000.000.000;_"));
  view_.Register(1115, address);
  top->addWidget(address);
  auto* buttons = new QHBoxLayout();
  QPushButton* connect_button = AddButton(this, buttons, 1117, QStringLiteral("Connect"));
  QPushButton* cancel = AddButton(this, buttons, host::kIdDialogCancel, QStringLiteral("Cancel"));
  top->addLayout(buttons);
  // Connect only closes the dialog with Accepted; PadLinkRemoteDlg passes that on as true.
  connect(connect_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- CUpdateHint ----

UpdateHintDialog::UpdateHintDialog(QWidget* parent) : ViewDialog(parent) {
  auto* top = new QVBoxLayout(this);
  for (int id : {1135, 1136}) {
    auto* l = new QLabel(this);
    l->setWordWrap(true);
    view_.Register(id, l);
    top->addWidget(l);
  }
  auto* link = new QLabel(this);
  // arg() replaces every %1, so a single argument fills both the href and the shown text.
  link->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000FF\">%1</a>").arg(kDriverKitAddress));
  // Lets the label open the address itself instead of emitting linkActivated.
  link->setOpenExternalLinks(true);
  view_.Register(1119, link);
  top->addWidget(link);
  auto* buttons = new QHBoxLayout();
  QPushButton* ok = AddButton(this, buttons, host::kIdDialogOk, QStringLiteral("OK"));
  top->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  view_.SetTitle(host::UiText(93));
  view_.SetText(1135, host::UiText(94));
  view_.SetText(1136, host::UiText(96));
}

// ---- QtTrayDialogs ----

QtTrayDialogs::~QtTrayDialogs() { EndUpdateHint(); }

// Writes *entered only after OK; on cancel it returns false and leaves the caller's value
// untouched.
bool QtTrayDialogs::AdjustHeightDlg(const std::wstring& serial, int32_t height, int32_t* entered) {
  AdjustHeightDialog dialog(host::Narrow(serial), height, parent_);
  if (dialog.exec() != QDialog::Accepted) return false;
  *entered = dialog.Height();
  return true;
}

bool QtTrayDialogs::HintDialog(const std::string& title, const std::string& text) {
  HintDialogWindow dialog(parent_);
  dialog.SetContent(title, text);
  // Init starts the countdown on the OK button, so the content is set first and exec() follows at
  // once.
  dialog.Init();
  return dialog.exec() == QDialog::Accepted;
}

void QtTrayDialogs::ShowUpdateHint() {
  // One hint at a time: a second one would overwrite update_hint_, and EndUpdateHint could no
  // longer reach the first.
  if (update_hint_) return;
  // UpdateHintThread: the main window shows first.
  if (parent_) {
    parent_->show();
    parent_->raise();
  }
  auto* hint = new UpdateHintDialog(parent_);
  // Released when it ends, however it ends, and only then.
  QObject::connect(hint, &QDialog::finished, hint, &QObject::deleteLater);
  update_hint_ = hint;
  hint->show();
}

// After the user closes the hint this stays true until the event loop carries out the deferred
// deletion. After EndUpdateHint it is false immediately.
bool QtTrayDialogs::IsUpdateHintShowing() const { return !update_hint_.isNull(); }

void QtTrayDialogs::EndUpdateHint() {
  // If the parent window was destroyed first, it took the hint with it and the pointer is already
  // null, so nothing happens here.
  if (update_hint_) update_hint_->reject();  // ends it, and so releases it
  // Cleared without waiting for the deferred deletion, so ShowUpdateHint can create a new hint
  // straight away.
  update_hint_.clear();
}

void QtTrayDialogs::AboutDlg(const host::AboutTexts& texts) {
  AboutDialog dialog(texts, parent_);
  dialog.exec();
}

bool QtTrayDialogs::SendReportDialog(const std::vector<std::string>& attachments) {
  // The hostui:: prefix is needed because the method of the same name hides the class inside this
  // scope.
  hostui::SendReportDialog dialog(attachments, parent_);
  dialog.exec();
  // The answer is whether a report went out, not how the window was closed, so exec()'s result is
  // ignored.
  return dialog.Sent();
}

void QtTrayDialogs::ToolsDialog2(const std::string& serial) {
  ToolsDialog dialog(serial, parent_);
  dialog.exec();
}

bool QtTrayDialogs::PadLinkRemoteDlg() {
  PadLinkRemoteDialog dialog(parent_);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace hostui
