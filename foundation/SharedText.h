// A reference-counted text shared by the copies of a notification value.
//
// A holder is made from one form of a text, narrow (UTF-8) or wide, with a count of
// 1. The other form is made on first request and kept, so a text posted narrow and
// read wide is converted once. A holder with neither form reads as the empty text.
// The count changes atomically, so values holding the text may travel between
// threads; the lazy conversion is guarded by the holder's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SharedText {
 public:
  // A new holder (count 1) with a copy of `text` up to its NUL; a null text gives a
  // holder without that form. Never fails.
  static SharedText* FromNarrow(const char* text);
  static SharedText* FromWide(const wchar_t* text);
  static SharedText* FromNarrow(const std::string& text) { return FromNarrow(text.c_str()); }
  static SharedText* FromWide(const std::wstring& text) { return FromWide(text.c_str()); }

  // Adds a reference (what copying a value does).
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; the last one frees both texts and the holder.
  void Release();
  int32_t RefCount() const { return refs_.load(); }

  // The narrow form, made from the wide form and kept when missing; "" when neither exists.
  std::string ToString();
  // The wide form, made from the narrow form and kept when missing; L"" when neither exists.
  std::wstring ToWString();

  bool HasNarrow() const;
  bool HasWide() const;

  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

 private:
  SharedText() = default;
  ~SharedText() = default;

  std::atomic<int32_t> refs_{1};
  mutable std::mutex mutex_;  // guards the lazily made form
  std::unique_ptr<std::string> narrow_;
  std::unique_ptr<std::wstring> wide_;
};
