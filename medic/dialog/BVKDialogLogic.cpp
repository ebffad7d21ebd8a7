/*
 * Fills the dialog's texts, keeps a placeholder in the code field while nothing is typed, and
 * turns the expert button into a start of the inspection tool. The typed code is looked at only
 * when that button is pressed. Both ways of starting set the ended flag once the launch call
 * returns, whatever came of it.
 */
#include "medic/dialog/BVKDialogLogic.h"

#include <string_view>
#include <utility>

#include "foundation/UIStringImpl.h"
#include "medic/dialog/InspectionLauncher.h"

namespace JY_ANE {
namespace {

std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

std::string TrimCode(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

}  // namespace

BVKDialogLogic::BVKDialogLogic(foundation::IControlView& view, MedicDialogState& state,
                               IStartTool& tool, std::string serial,
                               std::optional<std::string> expert_code)
    : view_(view), state_(state), tool_(tool), serial_(std::move(serial)),
      expert_code_(std::move(expert_code)) {}

std::string BVKDialogLogic::Title() const { return Ui(125); }

void BVKDialogLogic::OnInitDialog() {
  view_.SetText(kIdBvkNothingFound, Ui(141));
  view_.SetText(kIdBvkExpert, Ui(142));
  view_.SetText(kIdBvkCodeLabel, Ui(143));
  view_.SetText(kIdBvkCodeEdit, kDefaultExpertCodeText);
}

void BVKDialogLogic::OnCodeFocus() {
  if (view_.GetText(kIdBvkCodeEdit) == kDefaultExpertCodeText) view_.SetText(kIdBvkCodeEdit, "");
}

void BVKDialogLogic::OnCodeBlur() {
  // A blank field gets the placeholder back; " 12 " is stored as "12".
  const std::string code = TrimCode(view_.GetText(kIdBvkCodeEdit));
  view_.SetText(kIdBvkCodeEdit, code.empty() ? std::string(kDefaultExpertCodeText) : code);
}

void BVKDialogLogic::OnOk() { ended_ = true; }

void BVKDialogLogic::OnExpert() {
  // Without a configured code the test stops before the comparison and gives select mode. Only the
  // field is trimmed, not the configured code, and case counts.
  const bool expert = expert_code_ && TrimCode(view_.GetText(kIdBvkCodeEdit)) == *expert_code_;
  LaunchInspectionTool(state_, tool_, serial_, expert);
  ended_ = true;
}

void BVKDialogLogic::OnExpertRightClick() {
  LaunchInspectionTool(state_, tool_, serial_, true);
  ended_ = true;
}

}  // namespace JY_ANE
