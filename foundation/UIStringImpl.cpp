/*
 * Builds the table of interface texts on first use and hands out pointers into it. Instance picks
 * the language and Fill copies that language's rows into the slots; W and A then read by number,
 * falling back to slot 0. The pointers they return belong to the table and must not be kept across
 * another Init call, which assigns the strings anew.
 */
#include "foundation/UIStringImpl.h"

#include "foundation/SpinLockedSingleton.h"
#include "foundation/UIStringTexts.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace JY_KV_Service {
namespace {

constexpr uint32_t kChineseLanguageId = 2052;

SpinLockedSingleton<UIStringImpl>& Holder() {
  static SpinLockedSingleton<UIStringImpl> holder;
  return holder;
}

}  // namespace

UIStringImpl* UIStringImpl::Instance() {
  return Holder().Get([] {
    auto table = std::make_unique<UIStringImpl>();
    const uint32_t system = platform::LanguageIdOf(platform::SystemLocaleName());
    const uint32_t ui = platform::LanguageIdOf(platform::UiLanguageName());
    if (UseChinese(system, ui)) table->InitChinese();
    else table->InitEnglish();
    return table;
  });
}

bool UIStringImpl::UseChinese(uint32_t system_language_id, uint32_t ui_language_id) {
  return system_language_id == kChineseLanguageId && ui_language_id == kChineseLanguageId;
}

// One slot more than there are texts, so that text n sits at slots_[n] and slot 0 stays free.
UIStringImpl::UIStringImpl() : slots_(kTextCount + 1) {}
UIStringImpl::~UIStringImpl() = default;

void UIStringImpl::InitChinese() { Fill(true); }
void UIStringImpl::InitEnglish() { Fill(false); }

void UIStringImpl::Fill(bool chinese) {
  const UIStringRow* rows = chinese ? kChineseUIStrings : kEnglishUIStrings;
  for (int i = 0; i < kUIStringCount; ++i) {
    const UIStringRow& row = rows[i];
    // Skips rows without a slot of their own; a row numbered 0 would put text into the empty
    // fallback slot.
    if (row.index < 1 || row.index > kTextCount) continue;
    Slot& slot = slots_[static_cast<size_t>(row.index)];
    slot.wide = row.wide;
    slot.narrow_text = row.text;
    // Both forms come from the same UTF-8 text; `wide` only records which one readers of this
    // number use.
    slot.wide_text = platform::Utf8ToWide(row.text);
  }
  chinese_ = chinese;
}

const wchar_t* UIStringImpl::W(int index) const {
  const bool in_range = index >= 1 && index <= kTextCount;
  return slots_[in_range ? static_cast<size_t>(index) : 0].wide_text.c_str();
}

const char* UIStringImpl::A(int index) const {
  const bool in_range = index >= 1 && index <= kTextCount;
  return slots_[in_range ? static_cast<size_t>(index) : 0].narrow_text.c_str();
}

bool UIStringImpl::IsWide(int index) const {
  return index >= 1 && index <= kTextCount && slots_[static_cast<size_t>(index)].wide;
}

}  // namespace JY_KV_Service
