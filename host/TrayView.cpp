#include "host/TrayView.h"

#include <algorithm>

namespace host {

void RecordingTrayView::SetText(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].text = text;
  log_.push_back("text " + std::to_string(id) + ": " + text);
}

std::string RecordingTrayView::GetText(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::string() : it->second.text;
}

void RecordingTrayView::SetCheck(int id, int state) {
  std::lock_guard lock(mutex_);
  controls_[id].check = state;
}

int RecordingTrayView::GetCheck(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.check;
}

void RecordingTrayView::Enable(int id, bool enabled) {
  std::lock_guard lock(mutex_);
  controls_[id].enabled = enabled;
  log_.push_back("enable " + std::to_string(id) + ": " + (enabled ? "1" : "0"));
}

bool RecordingTrayView::IsEnabled(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? true : it->second.enabled;
}

void RecordingTrayView::Show(int id, bool shown) {
  std::lock_guard lock(mutex_);
  controls_[id].shown = shown;
  log_.push_back("show " + std::to_string(id) + ": " + (shown ? "1" : "0"));
}

bool RecordingTrayView::IsShown(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? true : it->second.shown;
}

void RecordingTrayView::ClearCombo(int id) {
  std::lock_guard lock(mutex_);
  controls_[id].items.clear();
  controls_[id].selection = -1;
}

int RecordingTrayView::AddComboItem(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].items.push_back(text);
  return static_cast<int>(controls_[id].items.size()) - 1;
}

void RecordingTrayView::RemoveComboItem(int id, int index) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items.erase(c.items.begin() + index);
  if (c.selection == index) c.selection = -1;
  else if (c.selection > index) --c.selection;
}

int RecordingTrayView::FindComboItem(int id, const std::string& text) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end()) return -1;
  const auto& items = it->second.items;
  auto found = std::find(items.begin(), items.end(), text);
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

void RecordingTrayView::SelectComboItem(int id, int index) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  c.selection = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
}

int RecordingTrayView::ComboSelection(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? -1 : it->second.selection;
}

std::vector<std::string> RecordingTrayView::ComboItems(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::vector<std::string>() : it->second.items;
}

void RecordingTrayView::SetSliderRange(int id, int low, int high) {
  std::lock_guard lock(mutex_);
  controls_[id].slider_low = low;
  controls_[id].slider_high = high;
}

void RecordingTrayView::SetSliderPos(int id, int position) {
  std::lock_guard lock(mutex_);
  Control& c = controls_[id];
  c.slider = std::clamp(position, c.slider_low, c.slider_high);
}

int RecordingTrayView::GetSliderPos(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.slider;
}

void RecordingTrayView::SetProgressPos(int id, int position) {
  std::lock_guard lock(mutex_);
  controls_[id].progress = position;
}

void RecordingTrayView::StepProgress(int id) {
  std::lock_guard lock(mutex_);
  controls_[id].progress = (controls_[id].progress + 10) % 110;
}

void RecordingTrayView::SetTooltip(int id, const std::string& text) {
  std::lock_guard lock(mutex_);
  controls_[id].tooltip = text;
}

void RecordingTrayView::SetStatusColour(bool error) {
  std::lock_guard lock(mutex_);
  status_error_ = error;
}

void RecordingTrayView::SetTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
  log_.push_back("title: " + title);
}

std::string RecordingTrayView::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

bool RecordingTrayView::IsWindowVisible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void RecordingTrayView::Flash() {
  std::lock_guard lock(mutex_);
  ++flashes_;
}

void RecordingTrayView::SetWaitCursor(bool on) {
  std::lock_guard lock(mutex_);
  wait_cursor_ = on;
}

void RecordingTrayView::ShowWindow(bool shown) {
  std::lock_guard lock(mutex_);
  visible_ = shown;
  if (shown) minimized_ = false;
  log_.push_back(std::string("window: ") + (shown ? "1" : "0"));
}

void RecordingTrayView::MinimizeWindow() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  log_.push_back("window: minimised");
}

void RecordingTrayView::RaiseTopmost() {
  std::lock_guard lock(mutex_);
  ++raises_;
}

bool RecordingTrayView::HasTrayHost() const {
  std::lock_guard lock(mutex_);
  return tray_host_;
}

void RecordingTrayView::ShowTrayMenu() {
  std::lock_guard lock(mutex_);
  ++tray_menus_;
}

bool RecordingTrayView::OpenUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
  return true;
}

void RecordingTrayView::EndDialog() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  visible_ = false;
}

bool RecordingTrayView::DialogEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void RecordingTrayView::SetTrayHost(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}

bool RecordingTrayView::WaitCursor() const {
  std::lock_guard lock(mutex_);
  return wait_cursor_;
}

bool RecordingTrayView::Minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

int RecordingTrayView::TrayMenuCount() const {
  std::lock_guard lock(mutex_);
  return tray_menus_;
}

int RecordingTrayView::RaiseCount() const {
  std::lock_guard lock(mutex_);
  return raises_;
}

std::vector<std::string> RecordingTrayView::OpenedUrls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

void RecordingTrayView::SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                                    bool show_balloon) {
  std::lock_guard lock(mutex_);
  icon_.icon = icon;
  icon_.tip = tip;
  icon_.balloon = balloon;
  icon_.show_balloon = show_balloon;
  ++icon_.updates;
}

void RecordingTrayView::AppendListLine(int id, const std::string& line) {
  std::lock_guard lock(mutex_);
  controls_[id].lines.push_back(line);
}

void RecordingTrayView::ClearList(int id) {
  std::lock_guard lock(mutex_);
  controls_[id].lines.clear();
}

void RecordingTrayView::SetWindowVisible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

std::string RecordingTrayView::Tooltip(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::string() : it->second.tooltip;
}

int RecordingTrayView::ProgressPos(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.progress;
}

int RecordingTrayView::FlashCount() const {
  std::lock_guard lock(mutex_);
  return flashes_;
}

RecordingTrayView::TrayIcon RecordingTrayView::Icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::vector<std::string> RecordingTrayView::ListLines(int id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  return it == controls_.end() ? std::vector<std::string>() : it->second.lines;
}

bool RecordingTrayView::StatusColourIsError() const {
  std::lock_guard lock(mutex_);
  return status_error_;
}

std::vector<std::string> RecordingTrayView::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace host
