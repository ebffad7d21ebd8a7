// What feeds the hook pipe: the hook queue that translators with the "directinput"
// input engine append their mouse records to, the button latches, and the text record
// the writer sends for each input record.
//
// The text is seven decimal integers separated by single spaces ("%d %d %d %d %d %d
// %d"): the movement in pixels (x, y), the mouse data, left, right and middle button
// (128 while down, else 0) and 0; no NUL, no line end.
//
// The queue holds at most kMaxHookRecords records and takes none while no writer
// exists (the hook library is missing): more are dropped, logged rate-limited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/Event.h"
#include "platform/InputSender.h"

namespace JY_KV_Service {

using platform::InputRecord;

inline constexpr size_t kMaxHookRecords = 4096;
inline constexpr size_t kMaxHookText = 1023;

class HookQueue {
 public:
  static HookQueue& Instance();

  // Appends a record for the writer. False when it was dropped (no writer, or full).
  bool Append(const InputRecord& record);
  // Takes the first record; false when empty.
  bool Take(InputRecord& record);
  size_t Size();
  void Clear();

  // Set by the link while its writer runs.
  void SetWriterPresent(bool present);
  // Signalled when a record is appended to an empty queue.
  platform::Event& DataEvent() { return data_; }

 private:
  std::mutex mutex_;
  std::deque<InputRecord> records_;
  bool writer_present_ = false;
  uint64_t dropped_ = 0;
  uint32_t last_drop_log_ = 0;
  bool drop_logged_ = false;
  platform::Event data_;
};

// Appends to the process's hook queue.
inline bool AppendHookRecord(const InputRecord& record) { return HookQueue::Instance().Append(record); }

// The left, right and middle button latches (the writer's own).
struct ButtonLatches {
  bool left = false;
  bool right = false;
  bool middle = false;
};

// The movement of a record from cursor (cx, cy): an absolute record (0x8000) is turned
// back to touch units (display-to-touch rotation in a 65536 space, halved) and mapped
// to the desktop pixel it names; other records keep their dx, dy.
void HookMovement(const InputRecord& record, int32_t cx, int32_t cy, int32_t& dx, int32_t& dy);

// Updates the latches from the record's flags and formats the text of the record with
// movement (dx, dy) into `text` (at most kMaxHookText characters, NUL-terminated).
// Returns the text's length.
size_t FormatHookText(const InputRecord& record, int32_t dx, int32_t dy, ButtonLatches& latches,
                      char (&text)[kMaxHookText + 1]);

}  // namespace JY_KV_Service
