/*
 * Checks the table that pairs dialog controls with string indexes against both language tables.
 * Each control may appear once, and its index must lead to a wide, non-empty text in English and
 * in Chinese. The lookup function has to agree with the table entry by entry.
 */
#include "host/MainDialogTexts.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/UIStringImpl.h"

namespace host_main_dialog_texts_test {
namespace {

TEST(MainDialogTextsTest, EachControlNamesAWideTextOfBothTables) {
  std::set<int> controls;
  JY_KV_Service::UIStringImpl english;
  english.InitEnglish();
  JY_KV_Service::UIStringImpl chinese;
  chinese.InitChinese();
  for (const host::ControlText& entry : host::kMainDialogControlTexts) {
    // insert reports false in second when the id is already in the set, which exposes a duplicate.
    EXPECT_TRUE(controls.insert(entry.control_id).second) << "control " << entry.control_id << " twice";
    for (const auto* table : {&english, &chinese}) {
      EXPECT_TRUE(table->IsWide(entry.text_index)) << entry.text_index;
      EXPECT_NE(std::wstring(table->W(entry.text_index)), L"") << entry.text_index;
    }
    EXPECT_EQ(host::MainDialogControlTextIndex(entry.control_id), entry.text_index);
  }
  EXPECT_EQ(controls.size(), 34u);
  // The first and last pairs, and a few the dialog's layout depends on.
  EXPECT_EQ(host::kMainDialogControlTexts.front().control_id, 1125);
  EXPECT_EQ(host::kMainDialogControlTexts.front().text_index, 28);
  EXPECT_EQ(host::kMainDialogControlTexts.back().control_id, 1012);
  EXPECT_EQ(host::kMainDialogControlTexts.back().text_index, 40);
  EXPECT_STREQ(english.W(host::MainDialogControlTextIndex(1019)), L"Ca&librate Position");
  EXPECT_STREQ(english.W(host::MainDialogControlTextIndex(1035)), L"Launch When I Log In");
  EXPECT_STREQ(english.W(host::MainDialogControlTextIndex(1131)), L"Status");
  // A control that is not in the table gives index 0.
  EXPECT_EQ(host::MainDialogControlTextIndex(1), 0);
}

}  // namespace
}  // namespace host_main_dialog_texts_test
