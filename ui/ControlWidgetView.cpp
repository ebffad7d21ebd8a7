/*
 * Lets code that knows only integer ids and UTF-8 strings read and change Qt widgets. Register
 * fills the id table, and the other per-control calls look the widget up there and cast it to the
 * class they need. When the id is unknown or the class doesn't fit, setters do nothing and getters
 * return an empty or default value. Setters for check states, combo lists and sliders block the
 * widget's signals, while SetText and the progress calls do not. The title and visibility calls
 * for the window work on window_ and accept that it is null.
 */
#include "ui/ControlWidgetView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QTextEdit>

namespace ui {

QString ToQ(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

// Registering an id again replaces its earlier widget.
void ControlWidgetView::Register(int id, QWidget* widget) { widgets_[id] = widget; }

// Callers may pass the null result straight to qobject_cast, which returns null for it.
QWidget* ControlWidgetView::Widget(int id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second.data();
}

// Lists the ids without looking at the widgets, so an id registered with a null widget is
// included.
std::vector<int> ControlWidgetView::Ids() const {
  std::vector<int> ids;
  for (const auto& [id, w] : widgets_) ids.push_back(id);
  return ids;
}

// The classes tested don't derive from one another, so the order of the branches doesn't matter.
// QAbstractButton covers push buttons, check boxes and radio buttons alike.
void ControlWidgetView::SetText(int id, const std::string& text) {
  QWidget* w = Widget(id);
  const QString q = ToQ(text);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(q);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(q);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // One line shown from its start: a text longer than the box is cut at its end,
    // never at its beginning (the status box's tooltip holds it whole).
    QString line = q;
    // The pair is replaced first, so "a\r\nb" becomes "a b"; the other order would leave a stray
    // carriage return.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    e->setText(line);
    e->setCursorPosition(0);
  } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
    t->setPlainText(q);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    p->setPlainText(q);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // Only an editable box can take free text; a fixed list is changed through SelectComboItem.
    if (c->isEditable()) c->setEditText(q);
  }
}

// A line edit returns the flattened text, so line breaks given to SetText come back as spaces.
std::string ControlWidgetView::GetText(int id) const {
  QWidget* w = Widget(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQ(b->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->text());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQ(e->text());
  if (auto* t = qobject_cast<QTextEdit*>(w)) return FromQ(t->toPlainText());
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return FromQ(p->toPlainText());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
  return std::string();
}

// State 0 is unchecked, 1 checked and 2 partial. Other buttons have no partial state, so any
// nonzero value checks them.
void ControlWidgetView::SetCheck(int id, int state) {
  if (auto* c = qobject_cast<QCheckBox*>(Widget(id))) {
    const QSignalBlocker block(c);  // a program change is no click
    // Tristate is not switched off again here, so later clicks by the user also pass through the
    // partial state.
    if (state == 2) c->setTristate(true);
    c->setCheckState(state == 2 ? Qt::PartiallyChecked : state == 1 ? Qt::Checked : Qt::Unchecked);
  } else if (auto* b = qobject_cast<QAbstractButton*>(Widget(id))) {
    const QSignalBlocker block(b);
    b->setChecked(state != 0);
  }
}

int ControlWidgetView::GetCheck(int id) const {
  if (auto* c = qobject_cast<QCheckBox*>(Widget(id))) {
    // Qt numbers partial as 1 and checked as 2, the reverse of the values used here, so a plain
    // cast would swap them.
    switch (c->checkState()) {
      case Qt::Unchecked:
        return 0;
      case Qt::PartiallyChecked:
        return 2;
      case Qt::Checked:
        return 1;
    }
  }
  if (auto* b = qobject_cast<QAbstractButton*>(Widget(id))) return b->isChecked() ? 1 : 0;
  return 0;
}

void ControlWidgetView::Enable(int id, bool enabled) {
  if (QWidget* w = Widget(id)) w->setEnabled(enabled);
}

// Also false when the widget itself was left enabled but a parent is disabled.
bool ControlWidgetView::IsEnabled(int id) const {
  QWidget* w = Widget(id);
  return w != nullptr && w->isEnabled();
}

void ControlWidgetView::Show(int id, bool shown) {
  if (QWidget* w = Widget(id)) w->setVisible(shown);
}

// Asks for the widget's own hidden flag, so a control counts as shown even while its window is
// hidden.
bool ControlWidgetView::IsShown(int id) const {
  QWidget* w = Widget(id);
  return w != nullptr && !w->isHidden();
}

void ControlWidgetView::ClearCombo(int id) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    c->clear();
  }
}

int ControlWidgetView::AddComboItem(int id, const std::string& text) {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  if (c == nullptr) return -1;
  const QSignalBlocker block(c);
  c->addItem(ToQ(text));
  return c->count() - 1;
}

// Later entries move down by one, so indexes kept from AddComboItem or FindComboItem may no longer
// fit.
void ControlWidgetView::RemoveComboItem(int id, int index) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    c->removeItem(index);
  }
}

// MatchFixedString compares the whole text but ignores case: "abc" finds "ABC" but not "ABCD".
int ControlWidgetView::FindComboItem(int id, const std::string& text) const {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  return c == nullptr ? -1 : c->findText(ToQ(text), Qt::MatchFixedString);
}

void ControlWidgetView::SelectComboItem(int id, int index) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    c->setCurrentIndex(index);
  }
}

// -1 means either that nothing is selected or that the id has no combo box.
int ControlWidgetView::ComboSelection(int id) const {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  return c == nullptr ? -1 : c->currentIndex();
}

std::vector<std::string> ControlWidgetView::ComboItems(int id) const {
  std::vector<std::string> items;
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    for (int i = 0; i < c->count(); ++i) items.push_back(FromQ(c->itemText(i)));
  }
  return items;
}

void ControlWidgetView::SetSliderRange(int id, int low, int high) {
  if (auto* s = qobject_cast<QSlider*>(Widget(id))) {
    const QSignalBlocker block(s);
    s->setRange(low, high);
  } else if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) {
    p->setRange(low, high);
  }
}

// Qt clamps the value to the current range, so SetSliderRange has to come first: with a range of 0
// to 99, position 500 ends at 99.
void ControlWidgetView::SetSliderPos(int id, int position) {
  if (auto* s = qobject_cast<QSlider*>(Widget(id))) {
    const QSignalBlocker block(s);
    s->setValue(position);
  }
}

int ControlWidgetView::GetSliderPos(int id) const {
  auto* s = qobject_cast<QSlider*>(Widget(id));
  return s == nullptr ? 0 : s->value();
}

// Unlike a slider, a progress bar ignores a value outside its range and keeps the old one.
void ControlWidgetView::SetProgressPos(int id, int position) {
  if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) p->setValue(position);
}

void ControlWidgetView::StepProgress(int id) {
  // A step of 10; past the end the bar starts again from its low end.
  if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) {
    int next = p->value() + 10;
    // The overshoot is carried over: with a range of 0 to 100, 95 steps to 105 and wraps to 5,
    // while 90 steps to 100 and stays there.
    if (next > p->maximum()) next = p->minimum() + (next - p->maximum());
    p->setValue(next);
  }
}

void ControlWidgetView::SetTooltip(int id, const std::string& text) {
  if (QWidget* w = Widget(id)) w->setToolTip(ToQ(text));
}

void ControlWidgetView::SetTitle(const std::string& title) {
  if (window_) window_->setWindowTitle(ToQ(title));
}

std::string ControlWidgetView::Title() const { return window_ ? FromQ(window_->windowTitle()) : std::string(); }

// Qt still reports a minimized window as visible, hence the extra test.
bool ControlWidgetView::IsWindowVisible() const { return window_ && window_->isVisible() && !window_->isMinimized(); }

void ControlWidgetView::ShowWindow(bool shown) {
  if (!window_) return;
  if (!shown) {
    window_->hide();
    return;
  }
  // show() alone would leave a minimized window minimized.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// The window is only hidden, so ShowWindow can bring it back. The callback runs last, and also
// when there is no window.
void ControlWidgetView::EndDialog() {
  if (window_) window_->hide();
  if (on_end_) on_end_();
}

void ControlWidgetView::AppendListLine(int id, const std::string& line) {
  if (auto* l = qobject_cast<QListWidget*>(Widget(id))) {
    l->addItem(ToQ(line));
    // Making the new line current scrolls the list to it.
    l->setCurrentRow(l->count() - 1);
  }
}

void ControlWidgetView::ClearList(int id) {
  if (auto* l = qobject_cast<QListWidget*>(Widget(id))) l->clear();
}

}  // namespace ui
