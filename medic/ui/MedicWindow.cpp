/*
 * Lays out the main window and turns what the user does into calls of the callbacks in handlers_;
 * the work behind a command is done elsewhere. Controls are registered with the view under their
 * ids, and a button passes its id to the command callback. Each callback is tested when its event
 * arrives, so an unset one just means that nothing happens. The Close command, Escape and the
 * window's own close button all go through RequestClose, which lets one flag block them together.
 */
#include "medic/ui/MedicWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/UIStringImpl.h"
#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "medic/ui/MedicImages.h"

namespace medicui {

namespace {

// These ids go into the same view as the JY_ANE ids used in Build, so a new one must differ from
// those as well.
constexpr int kIdInfoGroup = 1055;
constexpr int kIdSerialLabel = 1054;
constexpr int kIdFirmwareLabel = 1053;
constexpr int kIdPreparationGroup = 1056;
constexpr int kIdStepsGroup = 1057;
constexpr int kIdDetailsGroup = 1058;
// The step images' client area (the pass and fail images are drawn at its size).
constexpr int kStepImageSize = 18;

std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

}  // namespace

// The view has to exist before Build, which registers every control with it.
MedicWindow::MedicWindow() : view_(std::make_unique<MedicWindowView>(this)) {
  setWindowIcon(MedicIcon());
  setWindowTitle(ui::ToQ(Ui(125)));
  Build();
  window_menu_ = new QMenu(this);
  close_action_ = window_menu_->addAction(QStringLiteral("&Close"));
  connect(close_action_, &QAction::triggered, this, [this] { RequestClose(); });
  // Made here and not in AddTray, so that AddAboutItem can fill it whether or not there is a tray
  // icon yet.
  tray_menu_ = new QMenu(this);
}

MedicWindow::~MedicWindow() { RemoveTray(); }

// Any widget is registered, but only a push button is connected. Auto-default is switched off so
// that Enter doesn't click a button that merely has the focus nearby.
void MedicWindow::AddButton(QWidget* widget, int id) {
  view_->Register(id, widget);
  auto* button = qobject_cast<QPushButton*>(widget);
  if (button == nullptr) return;
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, id] {
    if (handlers_.command) handlers_.command(id);
  });
}

void MedicWindow::Build() {
  using namespace JY_ANE;
  auto* top = new QVBoxLayout(this);
  // The step rows pass false for enabled, so their captions start greyed; the other labels start
  // enabled.
  auto label = [this](int id, int text, bool enabled = true) {
    auto* l = new QLabel(ui::ToQ(Ui(text)), this);
    l->setEnabled(enabled);
    view_->Register(id, l);
    return l;
  };
  auto group = [this](int id, int text) {
    auto* g = new QGroupBox(ui::ToQ(Ui(text)), this);
    view_->Register(id, g);
    return g;
  };
  auto image = [this](int id) {
    auto* l = new QLabel(this);
    l->setFixedSize(kStepImageSize, kStepImageSize);
    // Hidden until a step sets its image; the row keeps its place meanwhile.
    QSizePolicy policy = l->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    l->setSizePolicy(policy);
    l->hide();
    view_->Register(id, l);
    return l;
  };
  auto button = [this](int id, const std::string& text) {
    auto* b = new QPushButton(ui::ToQ(text), this);
    AddButton(b, id);
    return b;
  };

  // Touchscreen information: the serial numbers and the selected frame's firmware.
  QGroupBox* info = group(kIdInfoGroup, 28);
  auto* info_row = new QHBoxLayout(info);
  info_row->addWidget(label(kIdSerialLabel, 29));
  auto* combo = new QComboBox(this);
  combo->setMinimumContentsLength(16);
  view_->Register(kIdSerialCombo, combo);
  // CBN_SELENDOK: the user's choice only (program changes are no selection).
  connect(combo, &QComboBox::activated, this, [this] {
    if (handlers_.combo_select) handlers_.combo_select();
  });
  info_row->addWidget(combo, 1);
  info_row->addWidget(label(kIdFirmwareLabel, 30));
  auto* firmware = new QLineEdit(this);
  firmware->setReadOnly(true);
  view_->Register(kIdFirmwareEdit, firmware);
  info_row->addWidget(firmware, 1);
  top->addWidget(info);

  // The steps: the preparation on the left, the diagnose steps on the right.
  auto* steps_row = new QHBoxLayout();
  struct StepRow {
    int label;
    int image;
    int text;
  };
  // Puts each row's image in column 0 and its caption in column 1, in list order, and returns the
  // grid so that the caller can add to it.
  auto step_rows = [&](QGroupBox* box, std::initializer_list<StepRow> rows) {
    auto* grid = new QGridLayout(box);
    int r = 0;
    for (const StepRow& row : rows) {
      grid->addWidget(image(row.image), r, 0);
      grid->addWidget(label(row.label, row.text, false), r, 1);
      ++r;
    }
    grid->setColumnStretch(1, 1);
    return grid;
  };
  QGroupBox* preparation = group(kIdPreparationGroup, 126);
  QGridLayout* prep = step_rows(
      preparation, {{kIdCloseAppsLabel, kIdCloseAppsImage, 130}, {kIdNativeTouchLabel, kIdNativeTouchImage, 131}});
  QPushButton* retry = button(kIdNativeTouchRetry, "-->");
  retry->setFixedWidth(40);
  retry->hide();
  // Row 1 is the native touch row, the second in the list above; column 2 is free because
  // step_rows fills only 0 and 1.
  prep->addWidget(retry, 1, 2);
  // Row 2 is empty and takes the spare height, which keeps the two steps together at the top.
  prep->setRowStretch(2, 1);
  steps_row->addWidget(preparation, 1);
  QGroupBox* steps = group(kIdStepsGroup, 128);
  step_rows(steps,
            {{kIdCompatibilityLabel, kIdCompatibilityImage, 132},
             {kIdOpenBulkLabel, kIdOpenBulkImage, 133},
             {kIdPowerLabel, kIdPowerImage, 134},
             {kIdTouchDataLabel, kIdTouchDataImage, 135},
             {kIdAmbientLightLabel, kIdAmbientLightImage, 137}});
  steps_row->addWidget(steps, 1);
  top->addLayout(steps_row);

  // Details: the notes and advice, and the progress bar.
  QGroupBox* details = group(kIdDetailsGroup, 127);
  auto* details_col = new QVBoxLayout(details);
  auto* notes = new QLabel(ui::ToQ(Ui(157)), this);
  notes->setWordWrap(true);
  notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notes->setMinimumHeight(110);
  view_->Register(kIdNotes, notes);
  details_col->addWidget(notes, 1);
  auto* progress = new QProgressBar(this);
  progress->setTextVisible(false);
  progress->hide();
  view_->Register(kIdProgress, progress);
  details_col->addWidget(progress);
  top->addWidget(details, 1);

  // The buttons; Check USB Connection and its image stay hidden.
  auto* buttons = new QHBoxLayout();
  QPushButton* usb = button(kIdCheckUsb, MedicDialogState::kCheckUsbText);
  usb->hide();
  buttons->addWidget(usb);
  // Even while hidden this image takes up its 18 pixels, since image() retains the size; the
  // hidden button beside it takes none.
  QLabel* usb_image = image(kIdUsbCheckImage);
  buttons->addWidget(usb_image);
  buttons->addStretch();
  button(kIdDiagnose, Ui(37));
  buttons->addWidget(view_->Widget(kIdDiagnose));
  // setEnabled returns nothing, so the button can't be handed to addWidget in the same expression
  // and is fetched back from the view by its id.
  button(kIdCancel, Ui(40))->setEnabled(false);
  buttons->addWidget(view_->Widget(kIdCancel));
  buttons->addWidget(button(kIdResetTouchData, Ui(20)));
  button(kIdSendReport, Ui(129))->setEnabled(false);
  buttons->addWidget(view_->Widget(kIdSendReport));
  top->addLayout(buttons);
  resize(560, 420);
}

// True means that the request was passed on, not that the window has gone. The view is told first,
// so it already knows of the closing when the callback runs. While closing is disabled nothing is
// called and the result is false.
bool MedicWindow::RequestClose() {
  if (!close_enabled_) return false;
  view_->BeginClosing();
  if (handlers_.close) handlers_.close();
  return true;
}

// The flag stops Escape and the close button, and the disabled action shows the same state in the
// menu.
void MedicWindow::SetCloseEnabled(bool enabled) {
  close_enabled_ = enabled;
  close_action_->setEnabled(enabled);
}

void MedicWindow::accept() {
  // Enter never closes the window.
}

void MedicWindow::reject() {
  // Escape takes the Close command's way.
  RequestClose();
}

// Because the event is always ignored, QWidget::close() returns false even when the request went
// through.
void MedicWindow::closeEvent(QCloseEvent* event) {
  // The window goes when the dialog logic ends it (the view's EndDialog hides it).
  event->ignore();
  RequestClose();
}

void MedicWindow::contextMenuEvent(QContextMenuEvent* event) { window_menu_->popup(event->globalPos()); }

// The first call creates the icon and connects it; a further call only renews the tip and tries
// again to show it. A plain click reaches the callback as false and a context request as true,
// while double and middle clicks are dropped.
void MedicWindow::AddTray(const std::string& tip) {
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(MedicIcon());
    tray_->setContextMenu(tray_menu_);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
      if (handlers_.tray_click) handlers_.tray_click(reason == QSystemTrayIcon::Context);
    });
  }
  // Keeps at most the first 127 bytes: a tip of 200 loses its last 73.
  tray_->setToolTip(ui::ToQ(tip.substr(0, 127)));
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

// May be called repeatedly, as the destructor does after an earlier removal. The menu stays, so a
// later AddTray shows the same items.
void MedicWindow::RemoveTray() {
  if (!tray_) return;
  tray_->hide();
  tray_.reset();
}

// Only the first call counts; a later text is ignored. Both menus share the one action, which
// arrives at the command callback as kAboutCommand, just like a button's id.
void MedicWindow::AddAboutItem(const std::string& text) {
  if (about_action_ != nullptr) return;
  about_action_ = new QAction(ui::ToQ(text), this);
  connect(about_action_, &QAction::triggered, this, [this] {
    if (handlers_.command) handlers_.command(kAboutCommand);
  });
  window_menu_->addSeparator();
  window_menu_->addAction(about_action_);
  tray_menu_->addAction(about_action_);
}

// A call that changes nothing returns at once, because setting the flag again could hide a visible
// window. After a real change the window is hidden in both directions, and the caller has to show
// it again.
void MedicWindow::SetSilentStyle(bool silent) {
  if (silent == silent_) return;
  silent_ = silent;
  // Read before the flag changes, since isVisible() would be false afterwards.
  const bool shown = isVisible();
  setWindowFlag(Qt::Tool, silent);  // hides the window
  // Zero opacity lets the window count as shown while the user sees nothing of it.
  setWindowOpacity(silent ? 0.0 : 1.0);
  if (shown && !silent) hide();
}

}  // namespace medicui
