/*
 * Carries out view calls on real Qt widgets, which are looked up by numeric id. The control
 * methods find the widget, cast it to the kinds they support, and do nothing or return a neutral
 * value (empty text, false, 0 or -1) when the id is unknown or the kind does not fit. Changes made
 * by the program to check boxes, combo boxes and sliders run under a signal blocker, so connected
 * handlers react to the user only. The remaining methods act on the window or the application and
 * remember the status colour, wait cursor and topmost state in members.
 */
#include "host/ui/WidgetView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QTextEdit>
#include <QUrl>

namespace hostui {

// Passing the size keeps embedded null characters and avoids relying on a terminator.
QString ToQ(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

WidgetView::~WidgetView() {
  // The override cursor belongs to the whole application, so a view destroyed while waiting would
  // otherwise leave it in place.
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

// Registering an id again replaces the earlier widget.
void WidgetView::Register(int id, QWidget* widget) { widgets_[id] = widget; }

// Callers may pass the result straight to qobject_cast, which turns a null pointer into null.
QWidget* WidgetView::Widget(int id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second.data();
}

std::vector<int> WidgetView::Ids() const {
  std::vector<int> ids;
  for (const auto& [id, w] : widgets_) ids.push_back(id);
  return ids;
}

// Signals are not blocked here, so a line edit's textChanged still fires when its text changes.
void WidgetView::SetText(int id, const std::string& text) {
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
    // The pair is replaced before the single newline, so "a\r\nb\nc" becomes "a b c"; the other
    // order would leave a stray carriage return.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    e->setText(line);
    // setText leaves the cursor at the end, which would scroll a long text to its tail.
    e->setCursorPosition(0);
  } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
    t->setPlainText(q);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    // QPlainTextEdit does not derive from QTextEdit, so it needs a branch of its own.
    p->setPlainText(q);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(q);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // A fixed list ignores SetText; its choice is changed with SelectComboItem.
    if (c->isEditable()) c->setEditText(q);
  }
}

// Returns what the widget holds, which can differ from what was set: a line edit given "a\nb"
// returns "a b". A combo box returns its current text even when it is not editable.
std::string WidgetView::GetText(int id) const {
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

// State 0 is unchecked, 1 checked and 2 partially checked. Buttons other than check boxes have no
// middle state, so both 1 and 2 check them.
void WidgetView::SetCheck(int id, int state) {
  if (auto* c = qobject_cast<QCheckBox*>(Widget(id))) {
    const QSignalBlocker block(c);  // a program change is no click
    // Tristate stays on afterwards, so the user's clicks can reach the middle state too.
    if (state == 2) c->setTristate(true);
    c->setCheckState(state == 2 ? Qt::PartiallyChecked : state == 1 ? Qt::Checked : Qt::Unchecked);
  } else if (auto* b = qobject_cast<QAbstractButton*>(Widget(id))) {
    const QSignalBlocker block(b);
    b->setChecked(state != 0);
  }
}

int WidgetView::GetCheck(int id) const {
  if (auto* c = qobject_cast<QCheckBox*>(Widget(id))) {
    // Qt numbers partially checked as 1 and checked as 2, the reverse of the values used here, so
    // a plain cast would swap them.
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

void WidgetView::Enable(int id, bool enabled) {
  if (QWidget* w = Widget(id)) w->setEnabled(enabled);
}

bool WidgetView::IsEnabled(int id) const {
  QWidget* w = Widget(id);
  return w != nullptr && w->isEnabled();
}

void WidgetView::Show(int id, bool shown) {
  if (QWidget* w = Widget(id)) w->setVisible(shown);
}

bool WidgetView::IsShown(int id) const {
  QWidget* w = Widget(id);
  // isHidden() is used because isVisible() would be false for every control while the window
  // itself is not shown yet.
  return w != nullptr && !w->isHidden();
}

void WidgetView::ClearCombo(int id) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    c->clear();
  }
}

int WidgetView::AddComboItem(int id, const std::string& text) {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  if (c == nullptr) return -1;
  const QSignalBlocker block(c);
  c->addItem(ToQ(text));
  // addItem appends, so the new item has the last index: 0 for the first one, which Qt also makes
  // the current item.
  return c->count() - 1;
}

void WidgetView::RemoveComboItem(int id, int index) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    c->removeItem(index);
  }
}

int WidgetView::FindComboItem(int id, const std::string& text) const {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  // MatchFixedString compares whole texts without regard to case, so "auto" finds "Auto" but "au"
  // does not. No match gives -1.
  return c == nullptr ? -1 : c->findText(ToQ(text), Qt::MatchFixedString);
}

void WidgetView::SelectComboItem(int id, int index) {
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    const QSignalBlocker block(c);
    // An index of -1 leaves the combo box with no selection.
    c->setCurrentIndex(index);
  }
}

int WidgetView::ComboSelection(int id) const {
  auto* c = qobject_cast<QComboBox*>(Widget(id));
  return c == nullptr ? -1 : c->currentIndex();
}

std::vector<std::string> WidgetView::ComboItems(int id) const {
  std::vector<std::string> items;
  if (auto* c = qobject_cast<QComboBox*>(Widget(id))) {
    for (int i = 0; i < c->count(); ++i) items.push_back(FromQ(c->itemText(i)));
  }
  return items;
}

void WidgetView::SetSliderRange(int id, int low, int high) {
  if (auto* s = qobject_cast<QSlider*>(Widget(id))) {
    const QSignalBlocker block(s);
    // Narrowing the range can move the slider's value; the blocker keeps that silent.
    s->setRange(low, high);
  } else if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) {
    p->setRange(low, high);
  }
}

void WidgetView::SetSliderPos(int id, int position) {
  if (auto* s = qobject_cast<QSlider*>(Widget(id))) {
    const QSignalBlocker block(s);
    // The value is clamped to the current range, so the range has to be set first: a new QSlider
    // covers 0 to 99 and would turn 150 into 99.
    s->setValue(position);
  }
}

int WidgetView::GetSliderPos(int id) const {
  auto* s = qobject_cast<QSlider*>(Widget(id));
  return s == nullptr ? 0 : s->value();
}

void WidgetView::SetProgressPos(int id, int position) {
  // QProgressBar ignores a value outside its range instead of clamping it.
  if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) p->setValue(position);
}

void WidgetView::StepProgress(int id) {
  // A step of 10; past the end the bar starts again from its low end.
  if (auto* p = qobject_cast<QProgressBar*>(Widget(id))) {
    int next = p->value() + 10;
    // With a range of 0 to 100, 90 steps to 100, which is kept, and the next step gives 110 and
    // wraps to 10.
    if (next > p->maximum()) next = p->minimum() + (next - p->maximum());
    p->setValue(next);
  }
}

void WidgetView::SetTooltip(int id, const std::string& text) {
  if (QWidget* w = Widget(id)) w->setToolTip(ToQ(text));
}

void WidgetView::SetStatusColour(bool error) {
  status_error_ = error;
  if (QWidget* w = Widget(kStatusBoxId)) {
    QPalette palette = w->palette();
    // Line edits draw with Text and labels with WindowText, so setting both works for either kind
    // of status box.
    palette.setColor(QPalette::Text, error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    palette.setColor(QPalette::WindowText, error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    w->setPalette(palette);
  }
}

void WidgetView::SetTitle(const std::string& title) {
  if (window_) window_->setWindowTitle(ToQ(title));
}

std::string WidgetView::Title() const { return window_ ? FromQ(window_->windowTitle()) : std::string(); }

// Qt still counts a minimised window as visible, hence the separate check.
bool WidgetView::IsWindowVisible() const { return window_ && window_->isVisible() && !window_->isMinimized(); }

void WidgetView::Flash() {
  // Has no effect while the window is already the active one.
  if (window_) QApplication::alert(window_);
}

void WidgetView::SetWaitCursor(bool on) {
  // Qt stacks override cursors. Ignoring repeated requests keeps one push matched by one pop.
  if (on == wait_cursor_) return;
  wait_cursor_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void WidgetView::ShowWindow(bool shown) {
  if (!window_) return;
  if (!shown) {
    window_->hide();
    return;
  }
  // show() alone would keep the minimised state.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void WidgetView::MinimizeWindow() {
  if (window_) window_->showMinimized();
}

void WidgetView::RaiseTopmost() {
  if (!window_) return;
  if (!topmost_) {
    topmost_ = true;
    // Read before the flag changes, since the change hides the window and the answer would then be
    // false.
    const bool visible = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides the window
    if (visible) window_->show();
  }
  // Later calls come directly here, because topmost_ stays true and the window is not hidden and
  // shown again.
  window_->raise();
  window_->activateWindow();
}

bool WidgetView::OpenUrl(const std::string& url) {
  if (url_opener_) return url_opener_(url);
  return QDesktopServices::openUrl(QUrl(ToQ(url)));
}

void WidgetView::EndDialog() {
  if (window_) window_->hide();
  // Runs with the window already hidden. The callback is kept, so a second call runs it again.
  if (on_end_) on_end_();
}

void WidgetView::AppendListLine(int id, const std::string& line) {
  if (auto* l = qobject_cast<QListWidget*>(Widget(id))) {
    l->addItem(ToQ(line));
    // Making the newest line current also scrolls a visible list to it.
    l->setCurrentRow(l->count() - 1);
  }
}

void WidgetView::ClearList(int id) {
  if (auto* l = qobject_cast<QListWidget*>(Widget(id))) l->clear();
}

}  // namespace hostui
