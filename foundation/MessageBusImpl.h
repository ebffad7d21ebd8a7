// The in-process publish/subscribe bus between the tray program's windows.
//
// Listeners register to receive messages; every published message goes to every
// registered listener (whatever topics it subscribed) except its sender, or, when
// it is addressed, only to the addressee (and never back to the sender). Topics are
// named by text, matched without regard to case, and used by number: subscribing
// a topic hands out its id and counts its users.
//
// Topic ids come from a counter and are never handed out twice, even after a topic
// has been removed and another subscribed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/BusMessage.h"

namespace JY_KV_Service {

class MessageBusImpl {
 public:
  // The process's bus, created on first use and never destroyed while the program runs.
  static MessageBusImpl& Instance();

  // A bus of its own (tests); programs use Instance().
  MessageBusImpl() = default;
  virtual ~MessageBusImpl() = default;
  MessageBusImpl(const MessageBusImpl&) = delete;
  MessageBusImpl& operator=(const MessageBusImpl&) = delete;

  // Adds `listener` unless it is already registered.
  void Register(IMessageListener* listener);
  // Removes it (the last listener takes its place); nothing when absent.
  void Unregister(IMessageListener* listener);

  // The id of `topic`: a known topic keeps its id and gains a user; a new one gets
  // the next unused id.
  int32_t Subscribe(const std::string& topic);
  // Drops one user of `topic`; the topic is forgotten with its last user. Unknown
  // names are ignored.
  void Unsubscribe(const std::string& topic);
  // The id of a known topic, or -1.
  int32_t TopicId(const std::string& topic) const;
  // One more than the largest id handed out so far: the size of a table indexed by id.
  int32_t TopicIdBound() const;

  // Calls OnMessage of the receivers (see the header comment) in registration
  // order, on this thread. The listener lock is held only while the list is
  // copied, so a handler may publish, register or unregister; a listener that a
  // handler unregisters meanwhile is skipped.
  void Publish(const BusMessage& message);

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  struct Topic {
    int32_t id;
    int32_t users;
  };

  std::mutex listener_mutex_;
  std::vector<IMessageListener*> listeners_;
  mutable std::mutex topic_mutex_;
  std::map<std::string, Topic, NoCaseLess> topics_;
  int32_t next_topic_id_ = 0;
};

}  // namespace JY_KV_Service
