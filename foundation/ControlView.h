// What a dialog's logic draws, addressed by the dialog's control ids, and the window
// itself. A program draws it with its window (ui/ControlWidgetView.h); tests use
// RecordingControlView. Every call comes from the dialog's one thread.
//
// A program's own view interface (the tray program's, with its tray icon) derives
// from IControlView virtually, so that one view class can implement both.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class IControlView {
 public:
  virtual ~IControlView() = default;

  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) const = 0;
  // 0 unchecked, 1 checked, 2 indeterminate.
  virtual void SetCheck(int id, int state) = 0;
  virtual int GetCheck(int id) const = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void Show(int id, bool shown) = 0;
  virtual bool IsShown(int id) const = 0;

  // Combo boxes: items in order; -1 is no item.
  virtual void ClearCombo(int id) = 0;
  virtual int AddComboItem(int id, const std::string& text) = 0;
  virtual void RemoveComboItem(int id, int index) = 0;
  virtual int FindComboItem(int id, const std::string& text) const = 0;
  virtual void SelectComboItem(int id, int index) = 0;
  virtual int ComboSelection(int id) const = 0;
  virtual std::vector<std::string> ComboItems(int id) const = 0;

  virtual void SetSliderRange(int id, int low, int high) = 0;
  virtual void SetSliderPos(int id, int position) = 0;
  virtual int GetSliderPos(int id) const = 0;

  virtual void SetProgressPos(int id, int position) = 0;
  virtual void StepProgress(int id) = 0;

  // The tooltip of a control.
  virtual void SetTooltip(int id, const std::string& text) = 0;

  // A list box: appends a line and selects it.
  virtual void AppendListLine(int id, const std::string& line) = 0;
  virtual void ClearList(int id) = 0;

  // The window.
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual bool IsWindowVisible() const = 0;
  // Shows the window and makes it the foreground window, or hides it.
  virtual void ShowWindow(bool shown) = 0;
  // Destroys the window: the program's dialog ends.
  virtual void EndDialog() = 0;
};

// Keeps the state of every control and a log of the calls that change what the user
// sees, for tests. Thread-safe (tests read it while a ThreadLoop draws).
class RecordingControlView : public virtual IControlView {
 public:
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

  // Test side.
  void SetWindowVisible(bool visible);
  bool DialogEnded() const;
  std::string Tooltip(int id) const;
  int ProgressPos(int id) const;
  std::vector<std::string> ListLines(int id) const;
  // Every title, text, enable, show and window change as "title: T", "text ID: T",
  // "enable ID: 0|1", "show ID: 0|1", "window: 0|1", in order.
  std::vector<std::string> Log() const;

 protected:
  // Adds a line to the log (a derived view's own changes).
  void AppendLog(const std::string& line);

 private:
  struct Control {
    std::string text;
    int check = 0;
    bool enabled = true;
    bool shown = true;
    std::vector<std::string> items;
    int selection = -1;
    int slider_low = 0;
    int slider_high = 100;
    int slider = 0;
    int progress = 0;
    std::string tooltip;
    std::vector<std::string> lines;
  };
  mutable std::mutex mutex_;
  std::map<int, Control> controls_;
  std::string title_;
  bool visible_ = false;
  bool ended_ = false;
  std::vector<std::string> log_;
};

}  // namespace foundation
