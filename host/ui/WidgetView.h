// The tray program's view over a Qt window: the shared control view
// (ui/ControlWidgetView.h) with the tray program's own parts (status colour, wait
// cursor, flashing, minimising, raising, opening addresses).
//
// On the GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "host/TrayView.h"
#include "ui/ControlWidgetView.h"

namespace hostui {

using ui::FromQ;
using ui::ToQ;

class WidgetView : public ui::ControlWidgetView, public host::ITrayView {
 public:
  explicit WidgetView(QWidget* window) : ui::ControlWidgetView(window) {}
  ~WidgetView() override;

  // Replaces the desktop's URL handler (tests).
  void SetUrlOpener(std::function<bool(const std::string&)> opener) { url_opener_ = std::move(opener); }

  void SetStatusColour(bool error) override;
  void Flash() override;
  void SetWaitCursor(bool on) override;
  void MinimizeWindow() override;
  void RaiseTopmost() override;
  bool HasTrayHost() const override { return false; }
  void ShowTrayMenu() override {}
  bool OpenUrl(const std::string& url) override;
  void SetTrayIcon(int, const std::string&, const std::string&, bool) override {}

  // The status box (its colour follows SetStatusColour).
  static constexpr int kStatusBoxId = 1120;
  bool StatusColourIsError() const { return status_error_; }

 private:
  std::function<bool(const std::string&)> url_opener_;
  bool status_error_ = false;
  bool wait_cursor_ = false;
  bool topmost_ = false;
};

}  // namespace hostui
