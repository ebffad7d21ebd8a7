/*
 * Delivers messages to registered listeners and hands out numeric ids for topic names. The state
 * is split between two locks: one guards the listener list, the other the topic map and the id
 * counter, and no method takes both. Publish works from a snapshot of the list but checks the live
 * list again before each call. Subscribe and Unsubscribe calls have to balance, since a topic's
 * entry lives only as long as its user count is above zero.
 */
#include "foundation/MessageBusImpl.h"

#include <algorithm>
#include <atomic>

#include "platform/Clock.h"

namespace JY_KV_Service {
namespace {

std::atomic<int> g_creating{0};
std::atomic<MessageBusImpl*> g_bus{nullptr};

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

MessageBusImpl& MessageBusImpl::Instance() {
  if (MessageBusImpl* bus = g_bus.load(std::memory_order_acquire)) return *bus;
  while (g_creating.exchange(1, std::memory_order_acquire) == 1) platform::SleepMs(0);
  // A thread that waited for the flag may find the bus already built by the one before it, so the
  // pointer is tested again. Relaxed order suffices here because taking the flag synchronizes with
  // its release.
  if (!g_bus.load(std::memory_order_relaxed)) {
    g_bus.store(new MessageBusImpl(), std::memory_order_release);  // never destroyed
  }
  g_creating.store(0, std::memory_order_release);
  return *g_bus.load(std::memory_order_acquire);
}

bool MessageBusImpl::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts make bytes from 0x80 up sort the same whether plain char is signed or not.
        return Fold(static_cast<unsigned char>(x)) < Fold(static_cast<unsigned char>(y));
      });
}

void MessageBusImpl::Register(IMessageListener* listener) {
  std::lock_guard lock(listener_mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void MessageBusImpl::Unregister(IMessageListener* listener) {
  std::lock_guard lock(listener_mutex_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  *it = listeners_.back();
  listeners_.pop_back();
}

int32_t MessageBusImpl::Subscribe(const std::string& topic) {
  std::lock_guard lock(topic_mutex_);
  auto it = topics_.find(topic);
  if (it != topics_.end()) {
    ++it->second.users;
    return it->second.id;
  }
  const int32_t id = next_topic_id_++;
  topics_.emplace(topic, Topic{id, 1});
  return id;
}

void MessageBusImpl::Unsubscribe(const std::string& topic) {
  std::lock_guard lock(topic_mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return;
  // Once the entry is gone, subscribing the same name yields a new id, so an id kept from before
  // no longer matches.
  if (--it->second.users <= 0) topics_.erase(it);
}

int32_t MessageBusImpl::TopicId(const std::string& topic) const {
  std::lock_guard lock(topic_mutex_);
  auto it = topics_.find(topic);
  return it == topics_.end() ? -1 : it->second.id;
}

int32_t MessageBusImpl::TopicIdBound() const {
  std::lock_guard lock(topic_mutex_);
  return next_topic_id_;
}

void MessageBusImpl::Publish(const BusMessage& message) {
  std::vector<IMessageListener*> receivers;
  {
    std::lock_guard lock(listener_mutex_);
    receivers = listeners_;
  }
  for (IMessageListener* listener : receivers) {
    if (listener == message.sender) continue;
    if (message.addressee && listener != message.addressee) continue;
    {
      // A listener that an earlier handler of this message unregistered (and may
      // have destroyed) is not called any more.
      std::lock_guard lock(listener_mutex_);
      // The lock ends with this block, before OnMessage runs; std::mutex is not recursive, so a
      // handler calling Register or Unregister would otherwise block on it.
      if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    }
    listener->OnMessage(message);
  }
}

}  // namespace JY_KV_Service
