/*
 * Stands in for the tray program's window by recording calls instead of drawing. Setters store the
 * latest value, or count or list the calls, under mutex_, and the test-side getters return copies
 * taken under the same lock.
 */
#include "host/TrayView.h"

namespace host {

void RecordingTrayView::ShowWindow(bool shown) {
  // The base runs before mutex_ is taken, so the two classes' locks don't nest.
  RecordingControlView::ShowWindow(shown);
  std::lock_guard lock(mutex_);
  // Only showing clears the flag; hiding a minimised window leaves it set.
  if (shown) minimized_ = false;
}

void RecordingTrayView::SetStatusColour(bool error) {
  std::lock_guard lock(mutex_);
  status_error_ = error;
}

void RecordingTrayView::Flash() {
  std::lock_guard lock(mutex_);
  ++flashes_;
}

void RecordingTrayView::SetWaitCursor(bool on) {
  std::lock_guard lock(mutex_);
  wait_cursor_ = on;
}

void RecordingTrayView::MinimizeWindow() {
  {
    // The inner scope releases mutex_ before AppendLog is called.
    std::lock_guard lock(mutex_);
    minimized_ = true;
  }
  AppendLog("window: minimised");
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
  // Addresses are kept in call order, repeats included, and the call reports success each time.
  urls_.push_back(url);
  return true;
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
  // The copy lets a test walk the list while the dialog's thread adds to it.
  return urls_;
}

void RecordingTrayView::SetTrayIcon(int icon, const std::string& tip, const std::string& balloon,
                                    bool show_balloon) {
  std::lock_guard lock(mutex_);
  icon_.icon = icon;
  icon_.tip = tip;
  icon_.balloon = balloon;
  icon_.show_balloon = show_balloon;
  // Counts every call, even one that changes nothing, so a test can tell a repeated update from
  // none.
  ++icon_.updates;
}

int RecordingTrayView::FlashCount() const {
  std::lock_guard lock(mutex_);
  return flashes_;
}

RecordingTrayView::TrayIcon RecordingTrayView::Icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

bool RecordingTrayView::StatusColourIsError() const {
  std::lock_guard lock(mutex_);
  return status_error_;
}

}  // namespace host
