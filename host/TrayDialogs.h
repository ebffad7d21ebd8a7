// The main dialog's dialogs: the height dialog (AdjustHeightDlg), the hint with OK
// and Cancel (HintDialog), the incompatible-driver hint (CUpdateHint), the About box,
// the Send Log dialog, the diagnostics start (ToolsDialog2) and the remote-stick
// address (PadLinkRemoteDlg).
// The program shows them with its window; tests answer them with
// RecordingTrayDialogs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/SmallDialogs.h"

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
  // Ends a shown incompatible-driver hint with Cancel and releases it.
  virtual void EndUpdateHint() = 0;
  virtual void AboutDlg(const AboutTexts& texts) = 0;
  // Mails `attachments`; true when the report was sent.
  virtual bool SendReportDialog(const std::vector<std::string>& attachments) = 0;
  // Offers to start the diagnostics program for `serial` ("" without a selection).
  virtual void ToolsDialog2(const std::string& serial) = 0;
  // True on OK (connect).
  virtual bool PadLinkRemoteDlg() = 0;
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

  void EndUpdateHint() override {
    std::lock_guard lock(mutex_);
    if (update_hint_showing_) asked_.push_back("update-hint-cancel");
    update_hint_showing_ = false;
  }
  void AboutDlg(const AboutTexts& texts) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("about:" + texts.serial + ":" + texts.version_line + ":" + texts.firmware);
  }
  bool SendReportDialog(const std::vector<std::string>& attachments) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("send-report:" + std::to_string(attachments.size()));
    attachments_ = attachments;
    return report_sent_;
  }
  void ToolsDialog2(const std::string& serial) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("tools:" + serial);
  }
  bool PadLinkRemoteDlg() override {
    std::lock_guard lock(mutex_);
    asked_.push_back("padlink");
    return padlink_ok_;
  }

  void AnswerReport(bool sent) {
    std::lock_guard lock(mutex_);
    report_sent_ = sent;
  }
  void AnswerPadLink(bool ok) {
    std::lock_guard lock(mutex_);
    padlink_ok_ = ok;
  }
  std::vector<std::string> Attachments() const {
    std::lock_guard lock(mutex_);
    return attachments_;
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
  bool report_sent_ = false;
  bool padlink_ok_ = true;
  std::vector<std::string> attachments_;
};

}  // namespace host
