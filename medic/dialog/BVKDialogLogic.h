// The inspection dialog (151) shown after a problem-free interactive diagnosis: it
// says nothing was found and offers the inspection tool for the diagnosed frame.
//
// OK (1043) ends the dialog. The expert button (1049) starts the tool in expert mode
// when the code field (1050) holds the expert code of medic.conf (trimmed), else in
// select mode; a right click on it starts the expert mode whatever the field holds.
// Every start ends the dialog. Without a configured code the field never matches.
#pragma once

#include <optional>
#include <string>

#include "foundation/ControlView.h"

namespace JY_ANE {

class IStartTool;
class MedicDialogState;

enum BVKControl : int {
  kIdBvkOk = 1043,
  kIdBvkExpert = 1049,
  kIdBvkCodeEdit = 1050,
  kIdBvkImage = 1052,
  kIdBvkNothingFound = 1066,
  kIdBvkCodeLabel = 1067,
};

inline constexpr char kDefaultExpertCodeText[] = "000 (default)";

class BVKDialogLogic {
 public:
  // `view` draws the dialog; `state` is the main dialog's (its message box and
  // KeepSuiteClosed); all must outlive the object.
  BVKDialogLogic(foundation::IControlView& view, MedicDialogState& state, IStartTool& tool,
                 std::string serial, std::optional<std::string> expert_code);

  // The window's title (text 125) and the texts of 1066, 1049, 1067 and 1050.
  std::string Title() const;
  void OnInitDialog();
  // The code field gets or loses the focus.
  void OnCodeFocus();
  void OnCodeBlur();
  void OnOk();
  void OnExpert();
  void OnExpertRightClick();

  // The dialog has ended (OK or a start).
  bool Ended() const { return ended_; }

 private:
  foundation::IControlView& view_;
  MedicDialogState& state_;
  IStartTool& tool_;
  const std::string serial_;
  const std::optional<std::string> expert_code_;
  bool ended_ = false;
};

}  // namespace JY_ANE
