/*
 * Checks the numbered user interface texts, kept as parallel English and Chinese tables, and the
 * holder that creates an object once. Rows are first compared directly in the tables, then read
 * through UIStringImpl objects initialised for one language each. The last UIStringImpl test goes
 * through the process-wide Instance, whose language depends on the environment at its first use.
 * SpinLockedSingleton is then tested alone with competing threads.
 */
#include "foundation/UIStringImpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/SpinLockedSingleton.h"
#include "foundation/UIStringTexts.h"

namespace foundation_ui_string_impl_test {
namespace {

using JY_KV_Service::UIStringImpl;

TEST(UIStringImplTest, BothTablesHaveEveryNumberWithTheSameKinds) {
  for (int i = 0; i < JY_KV_Service::kUIStringCount; ++i) {
    const auto& en = JY_KV_Service::kEnglishUIStrings[i];
    const auto& zh = JY_KV_Service::kChineseUIStrings[i];
    // Numbers start at 1 while the arrays start at 0, so row 0 must carry number 1. The kinds must
    // match too, since a caller picks W or A by number without knowing the language.
    EXPECT_EQ(en.index, i + 1);
    EXPECT_EQ(zh.index, i + 1);
    EXPECT_EQ(en.wide, zh.wide) << en.index;
    ASSERT_NE(en.text, nullptr);
    ASSERT_NE(zh.text, nullptr);
    // Number 7 is the deliberately empty text, so only its pointer is checked.
    if (en.index != 7) {
      EXPECT_NE(*en.text, '\0') << en.index;
      EXPECT_NE(*zh.text, '\0') << zh.index;
    }
  }
}

TEST(UIStringImplTest, EnglishAndChineseRows) {
  UIStringImpl en, zh;
  en.InitEnglish();
  zh.InitChinese();
  EXPECT_FALSE(en.IsChinese());
  EXPECT_TRUE(zh.IsChinese());
  EXPECT_STREQ(en.W(1), L" (Device Connected)");
  EXPECT_STREQ(en.A(23), "Please check whether the file is missing or modified,\n you can reinstall to retrive the correct "
                         "file,\n and then you need restart the KavrelHost");
  EXPECT_FALSE(en.IsWide(23));
  EXPECT_TRUE(en.IsWide(22));
  EXPECT_STREQ(en.A(179), "Nothing unexpected found.\n\nIf the problem is not solved, click \"Send Report\" for turning to");
  EXPECT_STREQ(en.W(73), L"fail: open digitizer: /dev/uhid cannot be opened");
  struct Row {
    int index;
    const wchar_t* text;
  };
  for (Row r : {Row{26, L"请在\"+\"处触摸并保持1秒以上"}, Row{27, L"请抬起手指"}, Row{39, L"确认(&O)"},
                Row{40, L"取消(&E)"}, Row{63, L" 正常"}, Row{85, L" 正获取设备属性"}, Row{97, L"载入中 ..."}})
    EXPECT_STREQ(zh.W(r.index), r.text) << r.index;
  for (const UIStringImpl* t : {&en, &zh}) {
    EXPECT_STREQ(t->W(7), L"");  // used to clear boxes
    EXPECT_TRUE(t->IsWide(7));
    EXPECT_STREQ(t->W(65), t->W(66));
    EXPECT_STREQ(t->W(0), L"");  // out of range: empty, never null
    // 179 still gives a text above, so 180 tests the first number past the end, as 0 tests the one
    // before the start.
    EXPECT_STREQ(t->A(180), "");
    EXPECT_FALSE(t->IsWide(180));
  }
}

TEST(UIStringImplTest, ChineseOnlyWhenLocaleAndInterfaceAreBothChinese) {
  EXPECT_TRUE(UIStringImpl::UseChinese(2052, 2052));
  EXPECT_FALSE(UIStringImpl::UseChinese(2052, 1033));
  EXPECT_FALSE(UIStringImpl::UseChinese(1033, 2052));
  EXPECT_FALSE(UIStringImpl::UseChinese(0, 0));
}

TEST(UIStringImplTest, InstanceOfAChineseSystemWithAnEnglishInterfaceIsEnglish) {
  // The LC_ variables would take precedence over LANG, so they are cleared before it is set. This
  // must happen before Instance is first called, because the table then keeps its language.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "zh_CN.UTF-8", 1);
  setenv("LANGUAGE", "en_US", 1);
  UIStringImpl* table = UIStringImpl::Instance();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(UIStringImpl::Instance(), table);
  if (table->IsChinese()) GTEST_SKIP() << "the table was made earlier in this process";
  EXPECT_STREQ(table->W(27), L"Please release your finger.");
}

TEST(SpinLockedSingletonTest, MakesTheObjectOnceAcrossThreadsAndRetriesAfterAFailure) {
  JY_KV_Service::SpinLockedSingleton<int> holder;
  // A maker that returns null must not be remembered as the result, or the threads below would get
  // null as well.
  EXPECT_EQ(holder.Get([] { return std::unique_ptr<int>(); }), nullptr);  // making failed
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  std::vector<int*> seen(8, nullptr);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // `seen` has its full size beforehand and each thread writes only its own slot, so the
      // vector needs no lock. `made` is shared and therefore atomic.
      seen[i] = holder.Get([&] {
        ++made;
        return std::make_unique<int>(42);
      });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (int* p : seen) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*p, 42);
  }
}

}  // namespace
}  // namespace foundation_ui_string_impl_test
