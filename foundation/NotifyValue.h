// Status messages: one typed value, and a message made of a category, a code and a
// value (or a list of values).
//
// Byte form of a value (all integers little-endian, no gaps): kind (int32), flag
// (1 byte), then by kind: 1 and 3 the integer (4 bytes); 2 the double (8 bytes);
// 4 the narrow text and its NUL; 5 the wide text as UTF-16LE and a NUL code unit;
// any other kind nothing. So a value takes 9, 13, length + 6, 2 x length + 7 or 5 bytes.
//
// "StatusReport" (one pipe message): "StatusReport" and a NUL (13 bytes), then the
// body: category (int32), code (int32), then for a list kind 6 (int32), the item
// count (int32) and the items one after another; otherwise the one value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SharedText.h"

enum NotifyKind : int32_t {
  kNotifyInt = 1,
  kNotifyDouble = 2,
  kNotifyUInt = 3,
  kNotifyText = 4,
  kNotifyWideText = 5,
  kNotifyList = 6,  // only for a message
};

class NotifyValue {
 public:
  NotifyValue() = default;
  NotifyValue(const NotifyValue& other);
  NotifyValue(NotifyValue&& other) noexcept;
  NotifyValue& operator=(const NotifyValue& other);
  NotifyValue& operator=(NotifyValue&& other) noexcept;
  ~NotifyValue();

  static NotifyValue MakeInt(int32_t value, bool flag = false);
  static NotifyValue MakeUInt(uint32_t value, bool flag = false);
  static NotifyValue MakeDouble(double value, bool flag = false);
  static NotifyValue MakeText(const char* text, bool flag = false);
  static NotifyValue MakeWideText(const wchar_t* text, bool flag = false);

  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
  uint8_t Flag() const { return flag_; }
  void SetFlag(uint8_t flag) { flag_ = flag; }

  // The 8 value bytes read as kind 1, 3 or 2 would (whatever the kind is).
  int32_t IntValue() const;
  uint32_t UIntValue() const;
  double DoubleValue() const;
  void SetInt(int32_t value);
  void SetUInt(uint32_t value);
  void SetDouble(double value);

  // Sets the value to 0 and releases the text (the kind stays).
  void Clear();
  // Replace the text with a new holder made from a copy of `text` (count 1); a null
  // text gives a holder without that form. The kind stays.
  void SetText(const char* text);
  void SetWideText(const wchar_t* text);
  // The text in either form ("" without a text holder).
  std::string Text() const;
  std::wstring WideText() const;
  SharedText* Holder() const { return text_; }

  // The size of the byte form (see the header comment).
  size_t ByteSize() const;
  // Appends the byte form to `out`.
  void AppendTo(std::vector<uint8_t>& out) const;
  // Rebuilds one value from the byte form at `bytes`, reading no further than
  // `length` bytes. Returns the number of bytes read, or 0 (and leaves `out`
  // unchanged) when the bytes end before the value does.
  static size_t ReadFromBuffer(const uint8_t* bytes, size_t length, NotifyValue* out);

 private:
  int32_t kind_ = 0;
  uint8_t flag_ = 0;
  std::array<uint8_t, 8> value_{};
  SharedText* text_ = nullptr;  // one counted reference, or none
};

// The order of values: kind first; two values of which either is flagged are equal;
// then kind 1 as signed, 2 as double, 3 as unsigned integers, 4 and 5 as texts
// without regard to case; other kinds are equal. Returns <0, 0 or >0.
int CompareNotifyValues(const NotifyValue& a, const NotifyValue& b);

class NotifyMessage : public NotifyValue {
 public:
  NotifyMessage() = default;
  NotifyMessage(int32_t category, int32_t code, const NotifyValue& value);

  int32_t Category() const { return category_; }
  void SetCategory(int32_t category) { category_ = category; }
  int32_t Code() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }
  const std::vector<NotifyValue>& List() const { return list_; }
  std::vector<NotifyValue>& List() { return list_; }

  // The size of the "StatusReport" body: 16 plus the items' sizes for a list, else 8
  // plus the value's size.
  size_t BodySize() const;
  // The whole "StatusReport" pipe message (13 + BodySize() bytes).
  std::vector<uint8_t> ToStatusReport() const;
  // Reads a body of `length` bytes. False (and `out` unchanged) when a count, a
  // value or a text runs past the end. Bytes after the message are ignored.
  static bool ReadFromBuffer(const uint8_t* body, size_t length, NotifyMessage* out);
  // Reads a whole "StatusReport" pipe message; false when the name is not
  // "StatusReport" or the body is incomplete.
  static bool ReadStatusReport(const uint8_t* bytes, size_t length, NotifyMessage* out);

 private:
  int32_t category_ = 0;
  int32_t code_ = 0;
  std::vector<NotifyValue> list_;
};

inline constexpr char kStatusReportCommand[] = "StatusReport";
inline constexpr size_t kStatusReportHeaderSize = sizeof(kStatusReportCommand);  // with its NUL
static_assert(kStatusReportHeaderSize == 13);

// The order of messages, as the sets that keep them use it: category; kind; for a
// list the number of items (fewer first) and then the items in order; otherwise the
// value. The code takes no part.
int CompareNotifyMessages(const NotifyMessage& a, const NotifyMessage& b);

struct NotifyMessageLess {
  bool operator()(const NotifyMessage& a, const NotifyMessage& b) const {
    return CompareNotifyMessages(a, b) < 0;
  }
};
