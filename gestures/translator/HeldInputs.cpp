/*
 * Records what is pressed so that it can be let go later, even by a caller that did not press it.
 * Press and release calls edit two maps, and TakeReleases turns what is left in them into up
 * records for the caller to submit.
 */
#include "gestures/translator/HeldInputs.h"

#include "gestures/input/MousePosEngine.h"

namespace JY_KV_Service {

HeldInputs& HeldInputs::Process() {
  static HeldInputs sets;
  return sets;
}

bool HeldInputs::PressKey(const platform::InputRecord& key) {
  std::lock_guard lock(mutex_);
  return keys_.emplace(key.ki.virtual_key, key).second;
}

bool HeldInputs::ReleaseKey(uint16_t virtual_key) {
  std::lock_guard lock(mutex_);
  return keys_.erase(virtual_key) != 0;
}

bool HeldInputs::IsKeyHeld(uint16_t virtual_key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(virtual_key) != 0;
}

void HeldInputs::HoldButtons(uint32_t flags, const platform::InputRecord& mouse) {
  std::lock_guard lock(mutex_);
  buttons_.emplace(flags, mouse);
}

void HeldInputs::ReleaseButtons(uint32_t down_flags) {
  std::lock_guard lock(mutex_);
  buttons_.erase(down_flags);
}

std::vector<platform::InputRecord> HeldInputs::TakeReleases() {
  // Swapping under the lock hands each held entry to one caller only, so two concurrent calls
  // cannot release it twice.
  std::map<uint16_t, platform::InputRecord> keys;
  std::map<uint32_t, platform::InputRecord> buttons;
  {
    std::lock_guard lock(mutex_);
    keys.swap(keys_);
    buttons.swap(buttons_);
  }
  std::vector<platform::InputRecord> out;
  out.reserve(keys.size() + buttons.size());
  for (const auto& [code, record] : keys) {
    platform::InputRecord up = record;
    up.ki.flags |= platform::kKeyUp;
    out.push_back(up);
  }
  for (const auto& [flags, record] : buttons) {
    platform::InputRecord up = record;
    // Each up bit lies one place above its down bit: left down 2 becomes left up 4. The mask comes
    // first because a move bit of 1 would double into left down.
    up.mi.flags = (flags & kButtonDownFlags) * 2;
    out.push_back(up);
  }
  return out;
}

size_t HeldInputs::KeyCount() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

size_t HeldInputs::ButtonCount() const {
  std::lock_guard lock(mutex_);
  return buttons_.size();
}

void HeldInputs::Clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
  buttons_.clear();
}

}  // namespace JY_KV_Service
