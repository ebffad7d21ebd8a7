// The host side of the VAZ runtime stand-in (libVazRuntime.so): what a program that
// loads an extension (AirExtHost, the tests, the benchmark) uses besides the calls of
// VazExtensionApi.h.
//
// State is process-wide, as the runtime's is:
// - Contexts: made by NewContext and never reused; a dispatch to a context that was
//   never made is refused (VAZ_UNKNOWN_CONTEXT).
// - The object arena: null, Boolean, int32, UTF-8 string and array objects, kept
//   until ClearObjects. Handles are checked on every call (a stale or foreign handle
//   gives VAZ_NOT_AN_OBJECT, never a read of freed memory).
// - The event queue: FREDispatchStatusEventAsync appends (from any thread) under one
//   mutex and wakes waiters through a condition variable; at most kMaxQueuedEvents
//   wait, later ones are counted as dropped.
// Everything here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "airext/vaz/VazExtensionApi.h"

namespace vaz {

enum class Kind { kNull, kBool, kInt, kString, kArray };

// What an object holds (a copy), for the host to print or compare.
struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  int32_t integer = 0;
  std::string text;
  std::vector<FREObject> items;  // the elements of an array
};

struct StatusEvent {
  FREContext context = nullptr;
  std::string code;
  std::string level;
};

inline constexpr size_t kMaxQueuedEvents = 65536;

FREContext NewContext();

FREObject NewNull();
FREObject NewBool(bool value);
FREObject NewInt(int32_t value);
FREObject NewString(const std::string& text);
FREObject NewArray(const std::vector<FREObject>& items);

// False (and `value` untouched) for a handle that names no live object.
bool Describe(FREObject object, Value* value);
// Frees every object made so far; their handles become invalid.
void ClearObjects();
size_t ObjectCount();

// Takes the oldest queued event; waits up to `timeout_ms` for one. False on time-out.
bool WaitEvent(StatusEvent* event, uint32_t timeout_ms);
// Takes every queued event at once.
std::vector<StatusEvent> TakeEvents();
// Events refused because the queue was full, since the last Reset.
size_t DroppedEvents();
// Forgets every object and event (tests); contexts stay known.
void Reset();

}  // namespace vaz
