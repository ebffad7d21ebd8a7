/*
 * Passes status messages to registered callbacks synchronously. The typed Post variants only build
 * a message and hand it to Post, which copies the callback list under the lock and makes the calls
 * without it, so a callback may itself register, unregister or post. A pair removed while a Post
 * is running can still be called from that copy, so its context must stay valid until then.
 */
#include "foundation/NotificationCenter.h"

NotificationCenter& NotificationCenter::Instance() {
  static std::mutex creation;
  static NotificationCenter* instance = nullptr;
  std::lock_guard lock(creation);
  if (!instance) instance = new NotificationCenter();  // lives until the process ends
  return *instance;
}

void NotificationCenter::Register(NotifyCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  callbacks_.emplace_back(callback, context);
}

void NotificationCenter::Unregister(NotifyCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    if (callbacks_[i].first == callback && callbacks_[i].second == context) {
      callbacks_[i] = callbacks_.back();
      callbacks_.pop_back();
      return;
    }
  }
}

NotifyMessage NotificationCenter::Post(const NotifyMessage& message) {
  NotifyMessage copy(message);
  // Only the message's own flag is cleared; the items of a list keep theirs.
  copy.SetFlag(0);
  std::vector<Entry> callbacks;
  {
    std::lock_guard lock(mutex_);
    callbacks = callbacks_;
  }
  for (const Entry& entry : callbacks) {
    if (entry.first) entry.first(copy, entry.second);
  }
  return copy;
}

NotifyMessage NotificationCenter::PostInt(int32_t category, int32_t code, int32_t value) {
  return Post(NotifyMessage(category, code, NotifyValue::MakeInt(value)));
}

NotifyMessage NotificationCenter::PostText(int32_t category, int32_t code, const char* text) {
  return Post(NotifyMessage(category, code, NotifyValue::MakeText(text)));
}

NotifyMessage NotificationCenter::PostWideText(int32_t category, int32_t code, const wchar_t* text) {
  return Post(NotifyMessage(category, code, NotifyValue::MakeWideText(text)));
}

NotifyMessage NotificationCenter::PostList(int32_t category, int32_t code,
                                           const std::vector<NotifyValue>& items) {
  NotifyMessage message;
  message.SetCategory(category);
  message.SetCode(code);
  // The kind must be set by hand, because size, byte form and comparison use the item list only
  // for this kind.
  message.SetKind(kNotifyList);
  message.List() = items;
  return Post(message);
}
