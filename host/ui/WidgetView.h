// An ITrayView over a Qt window: the controls are widgets registered under their
// dialog ids, and each call is carried out on the widget of that kind (buttons and
// check boxes, labels, line and text edits, group boxes, combo boxes, sliders,
// progress bars, list widgets). A call for an id without a widget does nothing (a
// getter gives the empty value), as a missing control does in a dialog.
//
// On the GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/TrayView.h"

namespace hostui {

QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

class WidgetView : public host::ITrayView {
 public:
  explicit WidgetView(QWidget* window) : window_(window) {}
  ~WidgetView() override;

  void Register(int id, QWidget* widget);
  QWidget* Widget(int id) const;
  std::vector<int> Ids() const;
  QWidget* Window() const { return window_; }
  // Replaces the desktop's URL handler (tests).
  void SetUrlOpener(std::function<bool(const std::string&)> opener) { url_opener_ = std::move(opener); }

  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetCheck(int id, int state) override;
  int GetCheck(int id) const override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void Show(int id, bool shown) override;
  bool IsShown(int id) const override;
  void ClearCombo(int id) override;
  int AddComboItem(int id, const std::string& text) override;
  void RemoveComboItem(int id, int index) override;
  int FindComboItem(int id, const std::string& text) const override;
  void SelectComboItem(int id, int index) override;
  int ComboSelection(int id) const override;
  std::vector<std::string> ComboItems(int id) const override;
  void SetSliderRange(int id, int low, int high) override;
  void SetSliderPos(int id, int position) override;
  int GetSliderPos(int id) const override;
  void SetProgressPos(int id, int position) override;
  void StepProgress(int id) override;
  void SetTooltip(int id, const std::string& text) override;
  void SetStatusColour(bool error) override;
  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  bool IsWindowVisible() const override;
  void Flash() override;
  void SetWaitCursor(bool on) override;
  void ShowWindow(bool shown) override;
  void MinimizeWindow() override;
  void RaiseTopmost() override;
  bool HasTrayHost() const override { return false; }
  void ShowTrayMenu() override {}
  bool OpenUrl(const std::string& url) override;
  void EndDialog() override;
  // What EndDialog does besides closing the window (the program's main window ends
  // the program).
  void SetOnEnd(std::function<void()> on_end) { on_end_ = std::move(on_end); }
  void SetTrayIcon(int, const std::string&, const std::string&, bool) override {}
  void AppendListLine(int id, const std::string& line) override;
  void ClearList(int id) override;

  // The status box (its colour follows SetStatusColour).
  static constexpr int kStatusBoxId = 1120;
  bool StatusColourIsError() const { return status_error_; }

 private:
  QPointer<QWidget> window_;
  std::map<int, QPointer<QWidget>> widgets_;
  std::function<bool(const std::string&)> url_opener_;
  std::function<void()> on_end_;
  bool status_error_ = false;
  bool wait_cursor_ = false;
  bool topmost_ = false;
};

}  // namespace hostui
