// The small dialogs' logic on the manual loop.
#include "host/SmallDialogs.h"

#include <gtest/gtest.h>

#include "foundation/UIStringImpl.h"

namespace host_small_dialogs_test {
namespace {

// Expected texts are looked up by index in the shared string table, so the tests don't repeat its
// wording.
std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

TEST(ProgressDialogLogicTest, StepsAndRaisesEveryHalfSecond) {
  host::ManualLoop loop;
  host::RecordingTrayView view;
  host::ProgressDialogLogic progress(loop, view);
  progress.OnInitDialog();
  EXPECT_EQ(Ui(98), view.GetText(host::ProgressDialogLogic::kIdText));
  // The loop's time is moved by hand: 1500 ms at one raise per 500 ms gives 3.
  loop.Advance(1500);
  EXPECT_EQ(3, view.RaiseCount());
}

TEST(SmallDialogsTest, AboutTextsHeightBoxAndDiagnoseArguments) {
  const host::AboutTexts about = host::MakeAboutTexts("SN1", "4.2104 (build 1fd2ad)", 0x3100, 0x42);
  EXPECT_EQ("SN1", about.serial);
  EXPECT_EQ(Ui(4) + " 4.2104 (build 1fd2ad)", about.version_line);
  // Both numbers appear in hexadecimal: 0x3100 gives "31.00" and 0x42 adds "42".
  EXPECT_EQ("31.0042", about.firmware);

  EXPECT_EQ(0, host::ReadHeightBox(""));
  EXPECT_EQ(0, host::ReadHeightBox("abc"));
  EXPECT_EQ(1200, host::ReadHeightBox("1200mm"));
  // Leading digits are read and the rest is dropped; a number too large for int32 stops at its
  // maximum instead of wrapping.
  EXPECT_EQ(INT32_MAX, host::ReadHeightBox("99999999999"));

  EXPECT_TRUE(host::DiagnoseArguments("").empty());
  EXPECT_EQ((std::vector<std::string>{"/diagnose", "SN1"}), host::DiagnoseArguments("SN1"));
}

}  // namespace
}  // namespace host_small_dialogs_test
