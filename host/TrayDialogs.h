// The main dialog's small modal dialogs: the height dialog (AdjustHeightDlg), the
// hint with OK and Cancel (HintDialog) and the incompatible-driver hint (CUpdateHint).
// The program shows them with its window; tests answer them with
// RecordingTrayDialogs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class ITrayDialogs {
 public:
  virtual ~ITrayDialogs() = default;
  // Asks for the height of frame `serial` in millimetres, starting from `height`.
  // True on OK with the entered height in *entered; false on Cancel.
  virtual bool AdjustHeightDlg(const std::wstring& serial, int32_t height, int32_t* entered) = 0;
  // A hint with OK and Cancel; true on OK.
  virtual bool HintDialog(const std::string& title, const std::string& text) = 0;
  // Shows the incompatible-driver hint without waiting for it; it is showing until the
  // user closes it.
  virtual void ShowUpdateHint() = 0;
  virtual bool IsUpdateHintShowing() const = 0;
};

// Answers as preset and records what was asked.
class RecordingTrayDialogs : public ITrayDialogs {
 public:
  bool AdjustHeightDlg(const std::wstring& serial, int32_t height, int32_t* entered) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("height:" + std::string(serial.begin(), serial.end()) + ":" + std::to_string(height));
    if (height_ok_) *entered = height_answer_;
    return height_ok_;
  }
  bool HintDialog(const std::string& title, const std::string&) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("hint:" + title);
    return hint_ok_;
  }
  void ShowUpdateHint() override {
    std::lock_guard lock(mutex_);
    asked_.push_back("update-hint");
    update_hint_showing_ = true;
  }
  bool IsUpdateHintShowing() const override {
    std::lock_guard lock(mutex_);
    return update_hint_showing_;
  }

  void AnswerHeight(bool ok, int32_t height) {
    std::lock_guard lock(mutex_);
    height_ok_ = ok;
    height_answer_ = height;
  }
  void AnswerHint(bool ok) {
    std::lock_guard lock(mutex_);
    hint_ok_ = ok;
  }
  void CloseUpdateHint() {
    std::lock_guard lock(mutex_);
    update_hint_showing_ = false;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  bool height_ok_ = true;
  int32_t height_answer_ = 0;
  bool hint_ok_ = true;
  bool update_hint_showing_ = false;
};

}  // namespace host
