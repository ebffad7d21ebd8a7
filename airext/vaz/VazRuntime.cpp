/*
 * Holds the process-wide state behind the extension calls: an arena of objects, a set of contexts
 * and a queue of status events, each under its own mutex. A handle is the address of a heap record
 * and is looked up in its table before use, so an unknown one yields an error code instead of
 * being followed. Objects live until the whole arena is cleared, typically once a call's result
 * has been described. Events pass from the dispatching thread through the bounded queue to whoever
 * waits for or takes them.
 */
#include "airext/vaz/VazRuntime.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace vaz {
namespace {

struct Object {
  Value value;
};

struct ContextRecord {
  uint64_t id = 0;
};

// Lock order: arena, then nothing; events, then nothing (never held together).
struct Runtime {
  std::mutex arena_mutex;
  // Keyed by the object's own address. The map owns the objects through pointers, so growing it
  // does not move them and handles stay valid.
  std::unordered_map<const void*, std::unique_ptr<Object>> objects;
  std::mutex context_mutex;
  std::unordered_set<const void*> contexts;
  // Owns the records whose addresses are the context handles; nothing removes one, so a context
  // stays known even after Reset.
  std::deque<std::unique_ptr<ContextRecord>> context_records;
  std::mutex event_mutex;
  std::condition_variable event_cv;
  std::deque<StatusEvent> events;
  // Events refused because the queue was full, counted since the start or the last Reset; guarded
  // by the event mutex.
  size_t dropped = 0;
};

Runtime& Rt() {
  // Made on first use and never destroyed: an extension's threads may still queue an
  // event while the process ends.
  static Runtime* runtime = new Runtime;
  return *runtime;
}

FREObject Add(Value value) {
  auto object = std::make_unique<Object>();
  object->value = std::move(value);
  // Read before the pointer is moved into the map; the move leaves the object at the same address.
  FREObject handle = object.get();
  Runtime& rt = Rt();
  std::lock_guard lock(rt.arena_mutex);
  rt.objects.emplace(handle, std::move(object));
  return handle;
}

// Runs `read` on the live object under the arena lock.
template <typename Read>
FREResult WithObject(FREObject handle, Read read) {
  // The lock is held while `read` runs, so `read` must not make, look up or clear objects: the
  // mutex is not recursive and the thread would block on itself.
  Runtime& rt = Rt();
  std::lock_guard lock(rt.arena_mutex);
  const auto it = rt.objects.find(handle);
  if (it == rt.objects.end()) return VAZ_NOT_AN_OBJECT;
  return read(it->second->value);
}

bool KnownContext(FREContext context) {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.context_mutex);
  return rt.contexts.count(context) != 0;
}

}  // namespace

FREContext NewContext() {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.context_mutex);
  rt.context_records.push_back(std::make_unique<ContextRecord>());
  // Taken after the record is added, so the first id is 1.
  rt.context_records.back()->id = rt.context_records.size();
  FREContext context = rt.context_records.back().get();
  rt.contexts.insert(context);
  return context;
}

FREObject NewNull() { return Add(Value{}); }

FREObject NewBool(bool value) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = value;
  return Add(std::move(v));
}

FREObject NewInt(int32_t value) {
  Value v;
  v.kind = Kind::kInt;
  v.integer = value;
  return Add(std::move(v));
}

FREObject NewString(const std::string& text) {
  Value v;
  v.kind = Kind::kString;
  v.text = text;
  return Add(std::move(v));
}

FREObject NewArray(const std::vector<FREObject>& items) {
  Value v;
  v.kind = Kind::kArray;
  // The element handles are stored unchecked; one that names no object shows up only when it is
  // read later.
  v.items = items;
  return Add(std::move(v));
}

// Copies the value out under the lock, so the caller can use it after the arena is cleared. For an
// array the copy holds element handles, which do not outlast the clearing. On false the output is
// untouched.
bool Describe(FREObject object, Value* value) {
  return WithObject(object, [&](const Value& v) {
           *value = v;
           return VAZ_OK;
         }) == VAZ_OK;
}

// Ends all object handles at once, along with the text pointers handed out by FREGetObjectAsUTF8.
// A later object may get a freed address, so a handle kept across this call may name a different
// object.
void ClearObjects() {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.arena_mutex);
  rt.objects.clear();
}

size_t ObjectCount() {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.arena_mutex);
  return rt.objects.size();
}

bool WaitEvent(StatusEvent* event, uint32_t timeout_ms) {
  Runtime& rt = Rt();
  std::unique_lock lock(rt.event_mutex);
  // The condition is tested before sleeping and after each wake-up, so an event already queued is
  // returned even with a time-out of 0, and a spurious wake-up does not end the wait.
  if (!rt.event_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return !rt.events.empty(); })) {
    return false;
  }
  *event = std::move(rt.events.front());
  rt.events.pop_front();
  return true;
}

std::vector<StatusEvent> TakeEvents() {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.event_mutex);
  std::vector<StatusEvent> taken(std::make_move_iterator(rt.events.begin()),
                                 std::make_move_iterator(rt.events.end()));
  // Moving the events out leaves emptied entries behind, which must be removed or they would be
  // delivered again.
  rt.events.clear();
  return taken;
}

size_t DroppedEvents() {
  Runtime& rt = Rt();
  std::lock_guard lock(rt.event_mutex);
  return rt.dropped;
}

void Reset() {
  // Takes and releases the arena lock itself, before the event lock is taken below.
  ClearObjects();
  Runtime& rt = Rt();
  std::lock_guard lock(rt.event_mutex);
  rt.events.clear();
  rt.dropped = 0;
}

}  // namespace vaz

using vaz::Kind;
using vaz::Value;

extern "C" {

FREResult FRENewObjectFromBool(uint32_t value, FREObject* object) {
  if (object == nullptr) return VAZ_NULL_ARGUMENT;
  *object = vaz::NewBool(value != 0);
  return VAZ_OK;
}

FREResult FRENewObjectFromInt32(int32_t value, FREObject* object) {
  if (object == nullptr) return VAZ_NULL_ARGUMENT;
  *object = vaz::NewInt(value);
  return VAZ_OK;
}

FREResult FRENewObjectFromUTF8(uint32_t length, const uint8_t* value, FREObject* object) {
  // A null text is accepted with length 0 and gives an empty string. Otherwise the length is an
  // upper bound: 6 with the bytes of "ab\0cd" and its terminator gives "ab".
  if (object == nullptr || (value == nullptr && length != 0)) return VAZ_NULL_ARGUMENT;
  const char* text = reinterpret_cast<const char*>(value);
  // The length counts the terminating zero: the text is cut at the first zero.
  const size_t n = text == nullptr ? 0 : strnlen(text, length);
  *object = vaz::NewString(std::string(text == nullptr ? "" : text, n));
  return VAZ_OK;
}

FREResult FREGetObjectAsInt32(FREObject object, int32_t* value) {
  if (value == nullptr) return VAZ_NULL_ARGUMENT;
  return vaz::WithObject(object, [&](const Value& v) {
    if (v.kind != Kind::kInt) return VAZ_WRONG_KIND;
    *value = v.integer;
    return VAZ_OK;
  });
}

FREResult FREGetObjectAsUTF8(FREObject object, uint32_t* length, const uint8_t** value) {
  if (length == nullptr || value == nullptr) return VAZ_NULL_ARGUMENT;
  // The pointer handed out stays good after the lock is released because no call changes an object
  // once it is in the arena.
  return vaz::WithObject(object, [&](const Value& v) {
    if (v.kind != Kind::kString) return VAZ_WRONG_KIND;
    // The object keeps its text until the arena is cleared.
    *length = static_cast<uint32_t>(v.text.size());
    *value = reinterpret_cast<const uint8_t*>(v.text.c_str());
    return VAZ_OK;
  });
}

FREResult FREGetArrayLength(FREObject array, uint32_t* length) {
  if (length == nullptr) return VAZ_NULL_ARGUMENT;
  return vaz::WithObject(array, [&](const Value& v) {
    if (v.kind != Kind::kArray) return VAZ_WRONG_KIND;
    *length = static_cast<uint32_t>(v.items.size());
    return VAZ_OK;
  });
}

FREResult FREGetArrayElementAt(FREObject array, uint32_t index, FREObject* value) {
  if (value == nullptr) return VAZ_NULL_ARGUMENT;
  return vaz::WithObject(array, [&](const Value& v) {
    if (v.kind != Kind::kArray) return VAZ_WRONG_KIND;
    // An array of 3 takes 0 to 2; an empty one refuses every index.
    if (index >= v.items.size()) return VAZ_OUT_OF_RANGE;
    *value = v.items[index];
    return VAZ_OK;
  });
}

FREResult FREDispatchStatusEventAsync(FREContext context, const uint8_t* code, const uint8_t* level) {
  if (code == nullptr || level == nullptr) return VAZ_NULL_ARGUMENT;
  // The context lock is already released when this returns, so it is not held together with the
  // event lock below.
  if (!vaz::KnownContext(context)) return VAZ_UNKNOWN_CONTEXT;
  vaz::StatusEvent event{context, reinterpret_cast<const char*>(code),
                         reinterpret_cast<const char*>(level)};
  vaz::Runtime& rt = vaz::Rt();
  {
    std::lock_guard lock(rt.event_mutex);
    // A full queue keeps its older events and drops the new one. The caller still gets VAZ_OK, so
    // DroppedEvents is where the loss can be seen.
    if (rt.events.size() >= vaz::kMaxQueuedEvents) {
      ++rt.dropped;
      return VAZ_OK;
    }
    rt.events.push_back(std::move(event));
  }
  // Called after the block has released the mutex, so a woken waiter can take it at once. A waiter
  // arriving in between finds the event through its condition.
  rt.event_cv.notify_all();
  return VAZ_OK;
}

}  // extern "C"
