/*
 * Building, wiring and deciding are kept apart here. The constructor creates the controls,
 * registers them with the view under their ids and only then calls the logic's OnInitDialog, since
 * the logic reaches the controls through that view. Clicks and the filtered events go on to the
 * logic; after each call that may start or finish something, the window asks whether the logic has
 * ended and closes if so.
 */
#include "medic/ui/BVKDialogWindow.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "medic/ui/MedicImages.h"

namespace medicui {

// logic_ takes view_ in its constructor, so view_ has to stay declared before logic_ in the class:
// it is then built first and destroyed last.
BVKDialogWindow::BVKDialogWindow(JY_ANE::MedicDialogState& state, JY_ANE::IStartTool& tool,
                                 const std::string& serial, const std::optional<std::string>& expert_code,
                                 QWidget* parent)
    : QDialog(parent), view_(this), logic_(view_, state, tool, serial, expert_code) {
  Build();
  setWindowTitle(ui::ToQ(logic_.Title()));
  logic_.OnInitDialog();
}

BVKDialogWindow::~BVKDialogWindow() = default;

void BVKDialogWindow::Build() {
  setWindowIcon(MedicIcon());
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* image = new QLabel(this);
  image->setFixedSize(48, 48);
  view_.Register(JY_ANE::kIdBvkImage, image);
  row->addWidget(image);
  auto* found = new QLabel(this);
  view_.Register(JY_ANE::kIdBvkNothingFound, found);
  row->addWidget(found, 1);
  top->addLayout(row);

  auto* grid = new QGridLayout();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* expert = new QPushButton(this);
  for (QPushButton* button : {ok, expert}) {
    button->setIcon(InspectionIcon());
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the code field
    // would then click one of them.
    button->setAutoDefault(false);
  }
  view_.Register(JY_ANE::kIdBvkOk, ok);
  view_.Register(JY_ANE::kIdBvkExpert, expert);
  // A push button emits clicked for the left button only, so the right press has to be caught in
  // eventFilter.
  expert->installEventFilter(this);
  auto* code_label = new QLabel(this);
  view_.Register(JY_ANE::kIdBvkCodeLabel, code_label);
  auto* code = new QLineEdit(this);
  QPalette palette = code->palette();
  palette.setColor(QPalette::Text, QColor(127, 127, 127));
  code->setPalette(palette);
  code->installEventFilter(this);
  view_.Register(JY_ANE::kIdBvkCodeEdit, code);
  grid->addWidget(ok, 0, 0, 1, 2);
  grid->addWidget(expert, 1, 0, 1, 2);
  grid->addWidget(code_label, 2, 0);
  grid->addWidget(code, 2, 1);
  top->addLayout(grid);

  // The pass image at the image control's size.
  image->setPixmap(StepImagePixmap(JY_ANE::StepImage::kPass, image->size()));

  connect(ok, &QPushButton::clicked, this, [this] {
    logic_.OnOk();
    EndIfDone();
  });
  connect(expert, &QPushButton::clicked, this, [this] {
    logic_.OnExpert();
    EndIfDone();
  });
  resize(370, 160);
}

// Both buttons and the right press end in accept(), so the dialog's result doesn't tell which of
// them was used.
void BVKDialogWindow::EndIfDone() {
  if (logic_.Ended()) accept();
}

bool BVKDialogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_.Widget(JY_ANE::kIdBvkCodeEdit)) {
    if (event->type() == QEvent::FocusIn) logic_.OnCodeFocus();
    // FocusOut also arrives when the whole window loses activation, not just when the user moves
    // to another control.
    if (event->type() == QEvent::FocusOut) logic_.OnCodeBlur();
  } else if (watched == view_.Widget(JY_ANE::kIdBvkExpert) && event->type() == QEvent::MouseButtonPress &&
             static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    // The right button on the expert button: expert mode whatever the code field holds.
    logic_.OnExpertRightClick();
    EndIfDone();
    // True swallows the press, so the button never sees it; the focus events above fall through,
    // because the line edit needs them itself.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace medicui
