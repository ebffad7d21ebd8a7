/*
 * Creates, converts and frees the shared text. Both conversions run under mutex_ and return
 * copies, so a caller's string stays valid after the holder is gone. Callers need a reference of
 * their own during each call.
 */
#include "foundation/SharedText.h"

#include "platform/Text.h"

SharedText* SharedText::FromNarrow(const char* text) {
  auto* holder = new SharedText();
  if (text) holder->narrow_ = std::make_unique<std::string>(text);
  return holder;
}

SharedText* SharedText::FromWide(const wchar_t* text) {
  auto* holder = new SharedText();
  if (text) holder->wide_ = std::make_unique<std::wstring>(text);
  return holder;
}

void SharedText::Release() {
  // fetch_sub returns the count before the drop, so 1 means the last reference. Acquire-release
  // ordering makes other threads' earlier writes visible before the delete.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::string SharedText::ToString() {
  std::lock_guard lock(mutex_);
  if (!narrow_) {
    if (!wide_) return {};
    narrow_ = std::make_unique<std::string>(platform::WideToUtf8(*wide_));
  }
  return *narrow_;
}

std::wstring SharedText::ToWString() {
  std::lock_guard lock(mutex_);
  if (!wide_) {
    if (!narrow_) return {};
    wide_ = std::make_unique<std::wstring>(platform::Utf8ToWide(*narrow_));
  }
  return *wide_;
}

bool SharedText::HasNarrow() const {
  std::lock_guard lock(mutex_);
  return narrow_ != nullptr;
}

bool SharedText::HasWide() const {
  std::lock_guard lock(mutex_);
  return wide_ != nullptr;
}
