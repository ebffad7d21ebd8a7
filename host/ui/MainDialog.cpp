/*
 * Builds the main window and its tray icon and turns what the user does with them into calls on
 * the controller. Control signals, tray events and window events don't call the controller
 * directly: they go through Act, which posts the call to the controller's loop. In the other
 * direction, the controller reaches the controls through the view, where each is registered under
 * its id. The view must exist before Build runs, since Build registers the controls in it, and
 * actions are dropped until Attach has supplied the controller and the loop.
 */
#include "host/ui/MainDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>

#include "foundation/ErrorLogImpl.h"
#include "host/DialogText.h"

namespace hostui {

namespace {

constexpr int kIdCancel = 1012;
constexpr int kIdTogglePadLink = 1114;
constexpr int kIdInfoGroup = 1125;
constexpr int kIdCalibrationGroup = 1126;
constexpr int kIdUtilityGroup = 1127;
constexpr int kIdOptionsGroup = 1128;
constexpr int kIdSerialLabel = 1129;
constexpr int kIdFirmwareLabel = 1130;
constexpr int kIdDescriptionLabel = 1061;
constexpr int kIdStatusLabel = 1131;
constexpr int kStatusTipMs = 30000;

}  // namespace

// An id other than the error and client ones gets the blue disc.
QIcon TrayIconImage(int icon) {
  // Drawn here: a disc in the icon's colour with a white touch mark.
  QColor colour(0x20, 0x60, 0xC0);
  if (icon == host::kIconError) colour = QColor(0xD0, 0x20, 0x20);
  if (icon == host::kIconClient) colour = QColor(0x20, 0x90, 0x40);
  QIcon result;
  for (int size : {16, 32, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, size - 2, size - 2);
    painter.setBrush(Qt::white);
    // The mark is a quarter of the size and centred: at 32 pixels it starts at 12 and is 8 wide,
    // so it ends at 20, leaving 12 on each side.
    painter.drawEllipse(size * 3 / 8, size * 3 / 8, size / 4, size / 4);
    result.addPixmap(pixmap);
  }
  return result;
}

// ---- MainView ----

MainView::MainView(MainDialog* dialog) : WidgetView(dialog), dialog_(dialog) {}

MainView::~MainView() = default;

bool MainView::HasTrayHost() const {
  const bool present = QSystemTrayIcon::isSystemTrayAvailable();
  // The absence is logged once per view, however often this is asked. The flag is mutable because
  // the method is const.
  if (!present && !tray_host_logged_) {
    tray_host_logged_ = true;
    ErrorLogImpl::Instance().Write("no system tray: the window stays reachable as a window\n");
  }
  return present;
}

QMenu* MainView::BuildTrayMenu() {
  auto* menu = new QMenu(dialog_);
  // The menu frees itself when closed, so a caller must not keep the pointer after that.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const struct {
    int text;
    int command;
  } items[] = {{8, host::kCommandOpen}, {9, host::kCommandHomepage}, {10, host::kCommandAbout}, {11, host::kCommandExit}};
  bool first = true;
  for (const auto& item : items) {
    if (!first) menu->addSeparator();
    first = false;
    QAction* action = menu->addAction(ToQ(host::UiText(item.text)));
    action->setData(item.command);
    const int command = item.command;
    // The command is captured by value, as the loop variable is gone by the time an entry is
    // clicked.
    QObject::connect(action, &QAction::triggered, dialog_,
                     [this, command] { dialog_->Act([command](host::CKavrelServerDlg& d) { d.OnCommand(command); }); });
  }
  return menu;
}

void MainView::ShowTrayMenu() {
  dialog_->activateWindow();
  QMenu* menu = BuildTrayMenu();
  // Blocks in the menu's own event loop until the menu is dismissed. A chosen entry only posts its
  // command, so the controller's action is not called directly from the menu's signal.
  menu->exec(QCursor::pos());
  menu->close();
}

void MainView::SetTrayIcon(int icon, const std::string& tip, const std::string& balloon, bool show_balloon) {
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, dialog_, [this](QSystemTrayIcon::ActivationReason r) {
      const host::TrayNotify event = r == QSystemTrayIcon::Context ? host::TrayNotify::kRightButtonUp
                                                                   : host::TrayNotify::kLeftButtonUp;
      // Only a right click (Context) and a single left click (Trigger) are passed on. Double and
      // middle clicks end here, though `event` already has a value for them.
      if (r != QSystemTrayIcon::Context && r != QSystemTrayIcon::Trigger) return;
      // Read when the event arrives, so the controller gets the id of the icon shown at that
      // moment, not the one present when the signal was connected. The copy keeps it fixed until
      // the posted action runs.
      const int id = icon_;
      dialog_->Act([id, event](host::CKavrelServerDlg& d) { d.OnTrayNotify(id, event); });
    });
    QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, dialog_, [this] {
      const int id = icon_;
      dialog_->Act([id](host::CKavrelServerDlg& d) { d.OnTrayNotify(id, host::TrayNotify::kBalloonClick); });
    });
  }
  // The image is drawn anew only when the id changes; the tip is updated on every call.
  if (icon != icon_) {
    icon_ = icon;
    tray_->setIcon(TrayIconImage(icon));
  }
  // Longer text is cut to 127 here, and to 63 and 255 for the balloon's title and text. Shorter or
  // empty strings pass unchanged.
  tray_->setToolTip(ToQ(tip.substr(0, 127)));
  // Tried on every call, so an icon that found no system tray at first appears on a later update
  // once there is one.
  if (!tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  // Without a visible icon the balloon is dropped, not kept for later.
  if (show_balloon && tray_->isVisible()) {
    tray_->showMessage(dialog_->windowTitle().left(63), ToQ(balloon.substr(0, 255)), TrayIconImage(icon));
  }
}

void MainView::EndDialog() {
  // The icon is removed before the window is ended, so no more tray events arrive for a closing
  // dialog.
  if (tray_) tray_->hide();
  tray_.reset();
  WidgetView::EndDialog();
}

// ---- MainDialog ----

MainDialog::MainDialog() : view_(std::make_unique<MainView>(this)) {
  setWindowIcon(TrayIconImage(host::kIconApplication));
  Build();
}

MainDialog::~MainDialog() = default;

// Returns at once; the action runs later on the controller's loop. Without a controller or loop it
// is silently dropped. The posted task holds a plain pointer, so the controller must outlive the
// tasks in the loop.
void MainDialog::Act(std::function<void(host::CKavrelServerDlg&)> action) {
  if (dlg_ == nullptr || loop_ == nullptr) return;
  host::CKavrelServerDlg* dlg = dlg_;
  loop_->Post([dlg, action = std::move(action)] {
    // Checked when the task runs, not when it is posted: of two queued actions, the first may make
    // the controller exit, and the second must then do nothing.
    if (!dlg->Exited()) action(*dlg);
  });
}

// Neither pointer is owned.
void MainDialog::Attach(host::CKavrelServerDlg* dlg, host::ITrayLoop* loop) {
  dlg_ = dlg;
  loop_ = loop;
}

// Registers the control and connects the signal that fits its type; any other widget is only
// registered. Qt emits clicked for a button the user presses but not for setChecked(), whereas
// currentIndexChanged and valueChanged also follow changes made by code unless signals are
// blocked.
void MainDialog::AddCommand(QWidget* widget, int id) {
  view_->Register(id, widget);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then press one of
    // them.
    if (auto* push = qobject_cast<QPushButton*>(widget)) push->setAutoDefault(false);
    connect(button, &QAbstractButton::clicked, this,
            [this, id] { Act([id](host::CKavrelServerDlg& d) { d.OnCommand(id); }); });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, id] { Act([id](host::CKavrelServerDlg& d) { d.OnCommand(id); }); });
  } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
    connect(slider, &QSlider::valueChanged, this,
            [this] { Act([](host::CKavrelServerDlg& d) { d.OnPressureSliderScroll(); }); });
  }
}

// Creates the controls from top to bottom. The helpers below make a control and register its id in
// one step; those for check boxes and buttons also connect it through AddCommand. Most captions
// stay empty here, and those passed in are the exceptions.
void MainDialog::Build() {
  auto* top = new QVBoxLayout(this);
  auto label = [this](int id) {
    auto* l = new QLabel(this);
    view_->Register(id, l);
    return l;
  };
  auto line = [this](int id) {
    auto* e = new QLineEdit(this);
    e->setReadOnly(true);
    view_->Register(id, e);
    return e;
  };
  auto box = [this](int id, bool tristate = false) {
    auto* c = new QCheckBox(this);
    c->setTristate(tristate);
    AddCommand(c, id);
    return c;
  };
  auto button = [this](int id, const char* text = "") {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    AddCommand(b, id);
    return b;
  };

  // Touchscreen information.
  auto* info = new QGroupBox(this);
  view_->Register(kIdInfoGroup, info);
  auto* grid = new QGridLayout(info);
  grid->addWidget(label(kIdSerialLabel), 0, 0);
  auto* combo = new QComboBox(this);
  AddCommand(combo, host::kIdDeviceCombo);
  grid->addWidget(combo, 0, 1);
  grid->addWidget(label(kIdFirmwareLabel), 1, 0);
  grid->addWidget(line(host::kIdFirmwareBox), 1, 1);
  grid->addWidget(label(kIdDescriptionLabel), 2, 0);
  grid->addWidget(line(host::kIdDescriptionBox), 2, 1);
  grid->addWidget(label(host::kIdPositionLabel), 3, 0);
  grid->addWidget(line(host::kIdPositionBox), 3, 1);
  grid->addWidget(label(kIdStatusLabel), 4, 0);
  QLineEdit* status = line(host::kIdStatusBox);
  // Sends the box's tooltip events through eventFilter().
  status->installEventFilter(this);
  grid->addWidget(status, 4, 1);
  auto* progress = new QProgressBar(this);
  progress->setRange(0, 100);
  progress->setTextVisible(false);
  progress->hide();
  view_->Register(host::kIdProgressBar, progress);
  grid->addWidget(progress, 5, 0, 1, 2);
  grid->addWidget(label(host::kIdVersionLabel), 6, 0, 1, 2);
  auto* list = new QListWidget(this);
  list->hide();
  view_->Register(host::kIdMessageList, list);
  grid->addWidget(list, 7, 0, 1, 2);
  top->addWidget(info);

  // Calibration and utility.
  auto* row = new QHBoxLayout();
  auto* calibration = new QGroupBox(this);
  view_->Register(kIdCalibrationGroup, calibration);
  auto* cal = new QVBoxLayout(calibration);
  cal->addWidget(button(host::kIdCalibratePosition));
  cal->addWidget(button(host::kIdResetCalibration));
  cal->addWidget(button(host::kIdCalibratePressure));
  QPushButton* height = button(host::kIdHeightSetting, "Height Setting");
  // Hidden and disabled, yet registered like the others, so its id can still be looked up in the
  // view. The PadLink button below is treated the same way.
  height->hide();
  height->setEnabled(false);
  cal->addWidget(height);
  row->addWidget(calibration);
  auto* utility = new QGroupBox(this);
  view_->Register(kIdUtilityGroup, utility);
  auto* util = new QVBoxLayout(utility);
  util->addWidget(button(host::kIdDiagnose));
  util->addWidget(button(host::kIdSendLog));
  QPushButton* padlink = button(kIdTogglePadLink, "Connect PadLink");
  padlink->hide();
  padlink->setEnabled(false);
  util->addWidget(padlink);
  row->addWidget(utility);
  top->addLayout(row);

  // Options.
  auto* options = new QGroupBox(this);
  view_->Register(kIdOptionsGroup, options);
  auto* opt = new QGridLayout(options);
  // Each pair is a control id and whether the box has a third, partly checked state. The order
  // sets the place in the grid.
  const int boxes[][2] = {
      {host::kIdWindowsNativeTouch, 0}, {host::kIdPassivePen, 1},          {host::kIdDisableBorderTouch, 1},
      {host::kIdTuioSupport, 0},        {host::kIdFlashTuioSupport, 0},    {host::kIdDoubleClickOptimize, 0},
      {host::kIdWritingOptimize, 0},    {host::kIdNightClubMode, 0},       {host::kIdLogTouchData, 0},
      {host::kIdTableMode, 0},          {host::kIdHcMode, 0},              {host::kIdMouseKeySimulation, 0},
      {host::kIdGlobalGesture, 0},      {host::kIdDetectNonUsb, 0},
  };
  int n = 0;
  for (const auto& b : boxes) {
    QCheckBox* c = box(b[0], b[1] != 0);
    if (b[0] == host::kIdDetectNonUsb) c->hide();  // shown when non-USB devices are configured
    // Two boxes per row: the sixth one (n = 5) goes to row 2, column 1.
    opt->addWidget(c, n / 2, n % 2);
    ++n;
  }
  auto* pressure = new QGroupBox(this);
  view_->Register(host::kIdPressureGroup, pressure);
  auto* press = new QHBoxLayout(pressure);
  press->addWidget(label(host::kIdLessSensitive));
  auto* slider = new QSlider(Qt::Horizontal, this);
  // Set before AddCommand connects the slider, so setting it up sends no scroll action.
  slider->setRange(0, 6);
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  AddCommand(slider, host::kIdPressureSlider);
  press->addWidget(slider);
  press->addWidget(label(host::kIdMoreSensitive));
  // Rounding up gives the first free row, also for an odd count. With the 14 boxes above, rows 0
  // to 6 are taken, this group gets row 7 and the last two controls row 8.
  opt->addWidget(pressure, (n + 1) / 2, 0, 1, 2);
  opt->addWidget(box(host::kIdLaunchAtLogon), (n + 1) / 2 + 1, 0);
  opt->addWidget(button(host::kIdResetDefaults), (n + 1) / 2 + 1, 1);
  top->addWidget(options);

  // OK, Cancel, Apply.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(button(host::kIdOk));
  buttons->addWidget(button(kIdCancel));
  buttons->addWidget(button(host::kIdApply, "&Apply"));
  top->addLayout(buttons);
}

// QDialog's own accept() is not called, so the window stays open until the controller decides. The
// OK button doesn't come this way; it sends its id through OnCommand.
void MainDialog::accept() { Act([](host::CKavrelServerDlg& d) { d.OnOK(); }); }

// Escape arrives here through QDialog and, like accept(), only informs the controller.
void MainDialog::reject() { Act([](host::CKavrelServerDlg& d) { d.OnCancel(); }); }

void MainDialog::closeEvent(QCloseEvent* event) {
  // While the controller is active, the close is refused and passed on as a request. Once it has
  // exited, or if none was attached, QDialog handles the event.
  if (dlg_ != nullptr && !dlg_->Exited()) {
    event->ignore();
    Act([](host::CKavrelServerDlg& d) { d.OnSysCommand(host::SysCommand::kClose); });
    return;
  }
  QDialog::closeEvent(event);
}

void MainDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The tray is checked last, so its absence is logged only on a real minimize. Without a tray the
  // window is simply minimized and the controller is not told.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && view_->HasTrayHost()) {
    Act([](host::CKavrelServerDlg& d) { d.OnSysCommand(host::SysCommand::kMinimize); });
  }
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  // The status box's tip: as wide as the box plus 100 pixels, shown for 30 s.
  QWidget* status = view_->Widget(host::kIdStatusBox);
  // The null check covers a status box that isn't registered.
  if (watched == status && status != nullptr && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // A box 200 pixels wide gives a tip of 300. The text is escaped because it is placed inside
    // HTML, where characters such as < would be read as markup.
    const QString text = QStringLiteral("<div style=\"width:%1px\">%2</div>")
                             .arg(status->width() + 100)
                             .arg(status->toolTip().toHtmlEscaped());
    QToolTip::showText(help->globalPos(), text, status, QRect(), kStatusTipMs);
    // Stops Qt from showing its standard tip as well.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace hostui
