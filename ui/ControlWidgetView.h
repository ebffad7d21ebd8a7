// A control view over a Qt window: the controls are widgets registered under their
// dialog ids, and each call is carried out on the widget of that kind (buttons and
// check boxes, labels, line and text edits, group boxes, combo boxes, sliders,
// progress bars, list widgets). A call for an id without a widget does nothing (a
// getter gives the empty value), as a missing control does in a dialog. A program
// change of a control is no click: its signals are blocked meanwhile.
//
// On the GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/ControlView.h"

namespace ui {

QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

class ControlWidgetView : public virtual foundation::IControlView {
 public:
  explicit ControlWidgetView(QWidget* window) : window_(window) {}

  void Register(int id, QWidget* widget);
  QWidget* Widget(int id) const;
  std::vector<int> Ids() const;
  QWidget* Window() const { return window_; }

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
  void AppendListLine(int id, const std::string& line) override;
  void ClearList(int id) override;
  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  bool IsWindowVisible() const override;
  void ShowWindow(bool shown) override;
  void EndDialog() override;
  // What EndDialog does besides hiding the window (the program's main window ends
  // the program).
  void SetOnEnd(std::function<void()> on_end) { on_end_ = std::move(on_end); }

 protected:
  QPointer<QWidget> window_;

 private:
  std::map<int, QPointer<QWidget>> widgets_;
  std::function<void()> on_end_;
};

}  // namespace ui
