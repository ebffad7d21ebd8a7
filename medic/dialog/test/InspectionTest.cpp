// The inspection tool's launch, the inspection dialog and the expert code setting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/ControlView.h"
#include "foundation/UIStringImpl.h"
#include "medic/MedicView.h"
#include "medic/dialog/BVKDialogLogic.h"
#include "medic/dialog/InspectionLauncher.h"
#include "medic/dialog/MedicSettings.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/Paths.h"

namespace inspection_test {
namespace {

using namespace JY_ANE;
using Call = RecordingStartTool::Call;

// The temporary data folder is the program folder too; the combo box shows a serial
// with a blank, a ';' and a '%'.
class InspectionTest : public ::testing::Test {
 protected:
  std::string ToolPath() const { return data_.path() + "/Brevik"; }

  medic_test::TempDataDir data_;
  // Must stand after data_, since members are built in the order of declaration and this one needs
  // the folder's path.
  device_test::ScopedEnv home_env_{"KAVREL_HOME", data_.path()};
  medic_test::DialogFixture dialog_{L"/dev/frame", "A B;x%s"};
  RecordingStartTool tool_;
};

// The serial has to arrive as a single, unchanged argument. If it went through a shell or a format
// string, the blank, the ';' or the "%s" would change it.
TEST_F(InspectionTest, ToolGetsTheSerialAsOneArgumentAndKeepsTheSuiteClosed) {
  EXPECT_TRUE(LaunchInspectionTool(dialog_.state, tool_, "A B;x%s", false));
  EXPECT_FALSE(dialog_.view.Messages().size());
  EXPECT_TRUE(dialog_.state.KeepSuiteClosed());
  EXPECT_TRUE(LaunchInspectionTool(dialog_.state, tool_, "A B;x%s", true));
  EXPECT_EQ(tool_.Calls(), (std::vector<Call>{{"Brevik", {"/select", "A B;x%s"}},
                                              {"Brevik", {"/select", "A B;x%s", "/expert"}}}));
}

TEST_F(InspectionTest, FailedStartShowsTheErrorAndACancelledOneNothing) {
  // Not started, but marked as cancelled by the user: the launch returns false and shows no
  // message.
  tool_.SetResult({false, true, 0, {}});
  EXPECT_FALSE(LaunchInspectionTool(dialog_.state, tool_, "KSIMB00000001", false));
  EXPECT_TRUE(dialog_.view.Messages().empty());
  tool_.SetResult({false, false, ENOENT, "No such file or directory"});
  EXPECT_FALSE(LaunchInspectionTool(dialog_.state, tool_, "KSIMB00000001", true));
  const auto messages = dialog_.view.Messages();
  // Two launches failed, but only the second may leave a message. The assertion also guards the
  // access to messages[0] below.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].icon, platform::AlertIcon::kError);
  EXPECT_EQ(messages[0].text,
            "Start of " + ToolPath() + " failed: error 2, No such file or directory\n");
  // The suite is kept closed only for a tool that did start, and neither attempt got that far.
  EXPECT_FALSE(dialog_.state.KeepSuiteClosed());
}

// Takes away one precondition at a time: first the tool file is missing, then no serial is
// selected, then the selected serial is empty. None of the three may reach the starter.
TEST_F(InspectionTest, DetectModeNeedsASelectedSerialAndTheToolFile) {
  EXPECT_FALSE(LaunchInspectionDetect(dialog_.state, tool_));  // no Brevik yet
  medic_test::WriteFile(ToolPath(), "#!/bin/sh\n");
  dialog_.view.SelectComboItem(kIdSerialCombo, -1);
  EXPECT_FALSE(LaunchInspectionDetect(dialog_.state, tool_));
  dialog_.view.SelectComboItem(kIdSerialCombo, dialog_.view.AddComboItem(kIdSerialCombo, ""));
  EXPECT_FALSE(LaunchInspectionDetect(dialog_.state, tool_));
  EXPECT_TRUE(tool_.Calls().empty());
  EXPECT_FALSE(dialog_.state.KeepSuiteClosed());

  // Item 0 is the serial that the fixture put in the combo box.
  dialog_.view.SelectComboItem(kIdSerialCombo, 0);
  EXPECT_TRUE(LaunchInspectionDetect(dialog_.state, tool_));
  EXPECT_EQ(tool_.Calls(), (std::vector<Call>{{"Brevik", {"/detect", "A B;x%s", "/expert"}}}));
  EXPECT_TRUE(dialog_.state.KeepSuiteClosed());
}

TEST_F(InspectionTest, ProgramStartToolChecksTheFileThenStartsIt) {
  ProgramStartTool starter;
  // The bare name is looked up in the program folder, which KAVREL_HOME sets to the temporary
  // folder, still empty at this point.
  EXPECT_EQ(starter.Start("Brevik", {}).error, ENOENT);
  medic_test::WriteFile(ToolPath(), "#!/bin/sh\nexit 0\n");
  ::chmod(ToolPath().c_str(), 0600);
  // The file exists now but has no execute permission, so the error changes from ENOENT to EACCES
  // and comes with a reason.
  const ToolStartResult refused = starter.Start("Brevik", {});
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.error, EACCES);
  EXPECT_FALSE(refused.reason.empty());
  ::chmod(ToolPath().c_str(), 0700);
  EXPECT_TRUE(starter.Start("Brevik", {"/select", "A B;x"}).started);
}

// One press of the expert button: the code from the settings, the text in the field, and whether
// "/expert" must be passed on.
struct BvkCase {
  const char* what;
  std::optional<std::string> configured;
  std::string typed;  // the code field's text on the expert button
  bool expert;
};

TEST_F(InspectionTest, InspectionDialogStartsExpertModeOnlyForTheConfiguredCode) {
  // The code is compared without the blanks around it. When none is configured, no text can match,
  // not even "000", the digits that the untouched field shows.
  const BvkCase cases[] = {
      {"configured code, blanks around it", "123", "  123\t", true},
      {"wrong code", "123", "124", false},
      {"untouched field", "123", kDefaultExpertCodeText, false},
      {"no code configured", std::nullopt, "000", false},
  };
  for (const BvkCase& c : cases) {
    foundation::RecordingControlView view;
    RecordingStartTool tool;
    BVKDialogLogic dialog(view, dialog_.state, tool, "KSIMB 1", c.configured);
    dialog.OnInitDialog();
    // Set after OnInitDialog, which fills the field with its default text and would replace the
    // typed code.
    view.SetText(kIdBvkCodeEdit, c.typed);
    dialog.OnExpert();
    // A wrong code is not an error for the user: the dialog ends and the tool starts all the same,
    // just without "/expert".
    EXPECT_TRUE(dialog.Ended()) << c.what;
    std::vector<std::string> args = {"/select", "KSIMB 1"};
    if (c.expert) args.push_back("/expert");
    EXPECT_EQ(tool.Calls(), (std::vector<Call>{{"Brevik", args}})) << c.what;
  }
}

TEST_F(InspectionTest, InspectionDialogTextsCodeFieldRightClickAndOk) {
  foundation::RecordingControlView view;
  RecordingStartTool tool;
  BVKDialogLogic dialog(view, dialog_.state, tool, "KSIMB 1", std::nullopt);
  dialog.OnInitDialog();
  const auto* texts = JY_KV_Service::UIStringImpl::Instance();
  EXPECT_EQ(dialog.Title(), texts->A(125));
  EXPECT_EQ(view.GetText(kIdBvkNothingFound), texts->A(141));
  EXPECT_EQ(view.GetText(kIdBvkExpert), texts->A(142));
  EXPECT_EQ(view.GetText(kIdBvkCodeLabel), texts->A(143));
  EXPECT_EQ(view.GetText(kIdBvkCodeEdit), "000 (default)");

  dialog.OnCodeFocus();
  // Focus clears the field only while it shows the default text, so the user can type at once.
  EXPECT_EQ(view.GetText(kIdBvkCodeEdit), "");
  view.SetText(kIdBvkCodeEdit, "  \t ");
  // Leaving the field trims it. Blanks alone trim to nothing, which brings the default text back,
  // while " 42 " becomes "42".
  dialog.OnCodeBlur();
  EXPECT_EQ(view.GetText(kIdBvkCodeEdit), "000 (default)");
  dialog.OnCodeFocus();
  view.SetText(kIdBvkCodeEdit, " 42 ");
  dialog.OnCodeBlur();
  EXPECT_EQ(view.GetText(kIdBvkCodeEdit), "42");
  dialog.OnCodeFocus();  // a typed code stays
  EXPECT_EQ(view.GetText(kIdBvkCodeEdit), "42");
  EXPECT_FALSE(dialog.Ended());

  // The right click starts expert mode without looking at the code: none is configured here, and
  // "/expert" is passed even so.
  dialog.OnExpertRightClick();
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(tool.Calls(), (std::vector<Call>{{"Brevik", {"/select", "KSIMB 1", "/expert"}}}));

  BVKDialogLogic other(view, dialog_.state, tool, "KSIMB 1", "123");
  other.OnOk();
  EXPECT_TRUE(other.Ended());
  // Still the one call of the right click: OK ends the dialog without starting the tool.
  EXPECT_EQ(tool.Calls().size(), 1u);
}

TEST(MedicSettingsTest, ExpertCodeIsThreeDigitsOfAnOwnerOnlyFile) {
  medic_test::TempDataDir data;
  const std::string path = MedicSettingsPath();
  EXPECT_EQ(path, data.path() + "/medic.conf");
  EXPECT_EQ(ReadExpertCode(path), std::nullopt);  // no file
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  // A later line replaces an earlier one even when it is invalid, so "123" followed by "x" gives
  // no code. In the row with "\0003" the escape takes three octal digits, which makes the value
  // '1', a NUL and '3'. Its length is given because a plain C string would end at the NUL.
  const Case cases[] = {
      {"expert_code = 123\n", "123"},
      {"# a comment\r\n\r\n  expert_code=007  \r\nother = x\n", "007"},
      {"expert_code = 12\n", std::nullopt},
      {"expert_code = 1234\n", std::nullopt},
      {"expert_code = 12a\n", std::nullopt},
      {"expert_code = 123\nexpert_code = x\n", std::nullopt},
      {"# expert_code = 123\n", std::nullopt},
      {std::string("expert_code = 1\0003\n", 19), std::nullopt},
      {std::string(4096, '#') + "\nexpert_code = 123\n", std::nullopt},  // beyond the first 4096 bytes
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    medic_test::WriteFile(path, c.text);
    ::chmod(path.c_str(), 0600);
    // The mode was set to 0600 just before, so a missing code comes from the text and not from the
    // permissions.
    EXPECT_EQ(ReadExpertCode(path), c.code) << c.text.substr(0, 40);
  }
  medic_test::WriteFile(path, "expert_code = 123\n");
  ::chmod(path.c_str(), 0640);
  // The text is valid; the group's read permission in 0640 alone makes the file refused.
  EXPECT_EQ(ReadExpertCode(path), std::nullopt);
}

}  // namespace
}  // namespace inspection_test
