// The table of user-interface texts in the system's language.
//
// 179 texts numbered 1 to 179. Each is a wide or a narrow text (fixed per number,
// the same in both languages); both forms can be read for every number, and a
// number outside 1..179 reads as an empty text, so no read ever gives null.
//
// Language: Chinese when both the system locale and the user-interface language are
// zh_CN (language id 2052), otherwise English; chosen once, when Instance first
// makes the table. See platform::SystemLocaleName and UiLanguageName for how the two
// are read from the environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace JY_KV_Service {

class UIStringImpl {
 public:
  static constexpr int kTextCount = 179;

  // The process's table, made on first use.
  static UIStringImpl* Instance();
  // True when the texts for this system locale and interface language id are Chinese.
  static bool UseChinese(uint32_t system_language_id, uint32_t ui_language_id);

  UIStringImpl();  // empty until one of the Init calls
  virtual ~UIStringImpl();

  void InitChinese();
  void InitEnglish();
  bool IsChinese() const { return chinese_; }

  // Text `index` in wide and in narrow (UTF-8) form.
  const wchar_t* W(int index) const;
  const char* A(int index) const;
  // True when users read text `index` as a wide text.
  bool IsWide(int index) const;

 private:
  struct Slot {
    bool wide = true;
    std::wstring wide_text;
    std::string narrow_text;
  };
  void Fill(bool chinese);

  bool chinese_ = false;
  std::vector<Slot> slots_;  // [0] is the empty text for numbers out of range
};

}  // namespace JY_KV_Service
