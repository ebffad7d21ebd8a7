// The keys and mouse buttons the system translators hold down, one set for the whole
// process (every translator presses into it; "touchend" and some console commands
// release everything in it).
//
// Keys are kept by virtual-key code with the keyboard record that pressed them;
// buttons by their down flags with the mouse record that pressed them. The sets are
// used from the gesture queue's worker, from the auto-back mover and from the console
// server's reader thread, so every call takes the sets' own mutex (taken alone; no
// call of another object is made under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/InputSender.h"

namespace JY_KV_Service {

class HeldInputs {
 public:
  // The process's sets.
  static HeldInputs& Process();

  // Adds a pressed key; false (nothing changed) when that key is already held.
  bool PressKey(const platform::InputRecord& key);
  // Removes a key; false when it was not held.
  bool ReleaseKey(uint16_t virtual_key);
  bool IsKeyHeld(uint16_t virtual_key) const;

  // Adds the buttons pressed by `mouse` under `flags`; an entry with the same flags
  // stays as it was.
  void HoldButtons(uint32_t flags, const platform::InputRecord& mouse);
  // Removes the entry whose flags equal `down_flags`, if any.
  void ReleaseButtons(uint32_t down_flags);

  // Empties both sets and gives the records that let go of what they held, in order:
  // every key (by virtual-key code) with the key-up flag, then every button entry (by
  // flags) with its down bits turned into the matching up bits.
  std::vector<platform::InputRecord> TakeReleases();

  size_t KeyCount() const;
  size_t ButtonCount() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<uint16_t, platform::InputRecord> keys_;
  std::map<uint32_t, platform::InputRecord> buttons_;
};

}  // namespace JY_KV_Service
