/*
 * Stands in for a window by keeping the state of its controls in memory, keyed by control id.
 * Setters create the entry for an id on first use, while getters only look it up and fall back to
 * a fixed answer, so reading never adds a control. Some of the changes also add a line to a log,
 * in the order they were made. Each method holds the one mutex for its whole run, and getters
 * return copies, so threads can share the object.
 */
#include "foundation/ControlView.h"

#include <algorithm>

namespace foundation {

void RecordingControlView::SetText(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].text = text;
  // For id 7 and text "abc" the entry reads "text 7: abc"; the text is logged even when it did not
  // change.
  log_.push_back("text " + std::to_string(id) + ": " + text);
}

std::string RecordingControlView::GetText(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::string() : it->second.text;
}

// Check states are stored as given and leave no log entry.
void RecordingControlView::SetCheck(int id, int state) {
  std::lock_guard lock(mutex_);
  controls_[id].check = state;
}

int RecordingControlView::GetCheck(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.check;
}

void RecordingControlView::Enable(int id, bool enabled) {
  std::lock_guard lock(mutex_);
  controls_[id].enabled = enabled;
  log_.push_back("enable " + std::to_string(id) + ": " + (enabled ? "1" : "0"));
}

bool RecordingControlView::IsEnabled(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  // A control that was never touched counts as enabled; IsShown answers the same way.
  return it == controls_.end() ? true : it->second.enabled;
}

void RecordingControlView::Show(int id, bool shown) {
  std::lock_guard lock(mutex_);
  controls_[id].shown = shown;
  log_.push_back("show " + std::to_string(id) + ": " + (shown ? "1" : "0"));
}

bool RecordingControlView::IsShown(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? true : it->second.shown;
}

void RecordingControlView::ClearCombo(int id) {
  std::lock_guard lock(mutex_);
  controls_[id].items.clear();
  // The selection goes with the items, as its index would point at nothing.
  controls_[id].selection = -1;
}

int RecordingControlView::AddComboItem(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].items.push_back(text);
  // The new item is last, so its index is the new size less one: the first item gets 0.
  return static_cast<int>(controls_[id].items.size()) - 1;
}

void RecordingControlView::RemoveComboItem(int id, int index) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  // An index outside the list changes nothing.
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items.erase(c.items.begin() + index);
  // Removing the selected item leaves no selection. Removing one before it moves the index down so
  // that it names the same item: with 3 selected, removing 1 gives 2.
  if (c.selection == index) c.selection = -1;
  else if (c.selection > index) --c.selection;
}

int RecordingControlView::FindComboItem(int id, const std::string& text) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end()) return -1;
  const auto& items = it->second.items;
  // Takes the first exact match, so with duplicates the lowest index is returned.
  auto found = std::find(items.begin(), items.end(), text);
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

void RecordingControlView::SelectComboItem(int id, int index) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  // An index outside the list clears the selection, so a stored one is either -1 or valid at that
  // moment.
  c.selection = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
}

int RecordingControlView::ComboSelection(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? -1 : it->second.selection;
}

std::vector<std::string> RecordingControlView::ComboItems(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::vector<std::string>() : it->second.items;
}

// Sets the limits only; the current position is not moved into them until the next SetSliderPos.
void RecordingControlView::SetSliderRange(int id, int low, int high) {
  std::lock_guard lock(mutex_);
  controls_[id].slider_low = low;
  controls_[id].slider_high = high;
}

void RecordingControlView::SetSliderPos(int id, int position) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  // Needs low not above high, as std::clamp is undefined otherwise. With a range of 0 to 10,
  // position 15 is stored as 10.
  c.slider = std::clamp(position, c.slider_low, c.slider_high);
}

int RecordingControlView::GetSliderPos(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.slider;
}

// Stored without a limit, unlike the slider position.
void RecordingControlView::SetProgressPos(int id, int position) {
  std::lock_guard lock(mutex_);
  controls_[id].progress = position;
}

void RecordingControlView::StepProgress(int id) {
  std::lock_guard lock(mutex_);
  // Steps through 0, 10, up to 100 and then back to 0, since 110 % 110 is 0.
  controls_[id].progress = (controls_[id].progress + 10) % 110;
}

void RecordingControlView::SetTooltip(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].tooltip = text;
}

void RecordingControlView::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
  log_.push_back("title: " + title);
}

std::string RecordingControlView::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

bool RecordingControlView::IsWindowVisible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void RecordingControlView::ShowWindow(bool shown) {
  std::lock_guard lock(mutex_);
  visible_ = shown;
  // Logged on each call, even when the visibility stays the same.
  log_.push_back(std::string("window: ") + (shown ? "1" : "0"));
}

// Also hides the window, but without a "window" line in the log. No method here sets ended_ back,
// so the dialog counts as ended from then on.
void RecordingControlView::EndDialog() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  visible_ = false;
}

bool RecordingControlView::DialogEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void RecordingControlView::AppendListLine(int id, const std::string& line) {
  std::lock_guard lock(mutex_);
  controls_[id].lines.push_back(line);
}

void RecordingControlView::ClearList(int id) {
  std::lock_guard lock(mutex_);
  controls_[id].lines.clear();
}

// Sets the same flag as ShowWindow but logs nothing, so a test can prepare the state without
// disturbing the log.
void RecordingControlView::SetWindowVisible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

std::string RecordingControlView::Tooltip(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::string() : it->second.tooltip;
}

int RecordingControlView::ProgressPos(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.progress;
}

std::vector<std::string> RecordingControlView::ListLines(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::vector<std::string>() : it->second.lines;
}

// The copy is a snapshot; entries added later do not appear in it.
std::vector<std::string> RecordingControlView::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Puts a caller's own line among the recorded ones, as given, so its place shows what came before
// and after it.
void RecordingControlView::AppendLog(const std::string& line) {
  std::lock_guard lock(mutex_);
  log_.push_back(line);
}

}  // namespace foundation
