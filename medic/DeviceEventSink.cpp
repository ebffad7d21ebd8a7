/*
 * Hands device events to one registered callback and turns raw frames into LED tables and a text.
 * SetProperties shapes the buffers and tables that frames are later copied into; the constructor
 * calls it with a default record, so they exist from the start. RaiseFrameData checks a frame's
 * size, fills the tables, builds the text and raises the event. The mutex covers only the callback
 * and its user data, not the buffers or tables.
 */
#include "medic/DeviceEventSink.h"

#include <algorithm>

namespace JY_ANE {

DeviceEventSink::DeviceEventSink() { SetProperties(DeviceProperties()); }

void DeviceEventSink::SetEventCallback(DeviceEventCallback callback, void* user_data) {
  std::lock_guard lock(mutex_);
  callback_ = callback;
  user_data_ = user_data;
}

void DeviceEventSink::RaiseEvent(int32_t code, const JY_KV_Service::ExternalArray& values) {
  // Held while the callback runs, so SetEventCallback on another thread waits for it, and the old
  // user data is out of use once that call returns.
  std::lock_guard lock(mutex_);
  if (callback_ != nullptr) callback_(code, values, user_data_);
}

void DeviceEventSink::SetProperties(const DeviceProperties& properties) {
  auto copy = std::make_unique<DeviceProperties>(properties);
  BoundDeviceProperties(*copy, /*report=*/false);  // the analyser of the record reports
  if (copy->XReceiverOffsets.empty() || copy->YReceiverOffsets.empty()) {
    DeviceProperties computed = *copy;
    computed.ComputeReceiverOffsets();
    if (copy->XReceiverOffsets.empty()) copy->XReceiverOffsets = computed.XReceiverOffsets;
    if (copy->YReceiverOffsets.empty()) copy->YReceiverOffsets = computed.YReceiverOffsets;
  }
  const DeviceProperties& p = *copy;
  x_leds_.assign(static_cast<size_t>(p.X), 0);
  y_leds_.assign(static_cast<size_t>(p.Y), 0);
  // Levels start at -1 and not at 0, which a frame could really contain.
  x_levels_.assign(static_cast<size_t>(p.X) * static_cast<size_t>(p.XAxis), -1);
  y_levels_.assign(static_cast<size_t>(p.Y) * static_cast<size_t>(p.YAxis), -1);
  // One table for the whole axis, where the analyser keeps one per board.
  x_emitter_ = {LedLevelTable::Zero(p.X, p.XAxis)};
  x_receiver_ = {LedLevelTable::Zero(p.X, p.XAxis)};
  y_emitter_ = {LedLevelTable::Zero(p.Y, p.YAxis)};
  y_receiver_ = {LedLevelTable::Zero(p.Y, p.YAxis)};
  // Only the pointer moves, so the record that `p` refers to stays where it is.
  properties_ = std::move(copy);
}

// Longer input is accepted and its surplus ignored; only a frame that is too short is refused.
bool DeviceEventSink::Holds(std::span<const int32_t> leds, std::span<const int32_t> levels) const {
  return leds.size() >= x_leds_.size() + y_leds_.size() &&
         levels.size() >= x_levels_.size() + y_levels_.size();
}

void DeviceEventSink::FillLedTables(std::span<const int32_t> leds,
                                    std::span<const int32_t> levels) {
  if (!Holds(leds, levels)) return;
  const DeviceProperties& p = *properties_;
  std::copy_n(leds.begin(), x_leds_.size(), x_leds_.begin());
  std::copy_n(leds.begin() + static_cast<std::ptrdiff_t>(x_leds_.size()), y_leds_.size(),
              y_leds_.begin());
  std::copy_n(levels.begin(), x_levels_.size(), x_levels_.begin());
  std::copy_n(levels.begin() + static_cast<std::ptrdiff_t>(x_levels_.size()), y_levels_.size(),
              y_levels_.begin());
  // Stores where the analyser adds: these tables show a single frame, not a sum.
  FillEmitterView(x_leds_, x_levels_, p.XAxis, p.XReceiverOffsets, x_emitter_,
                  LevelCombine::kStore);
  FillReceiverView(x_leds_, x_levels_, p.XAxis, p.XReceiverOffsets, x_receiver_,
                   LevelCombine::kStore);
  FillEmitterView(y_leds_, y_levels_, p.YAxis, p.YReceiverOffsets, y_emitter_,
                  LevelCombine::kStore);
  FillReceiverView(y_leds_, y_levels_, p.YAxis, p.YReceiverOffsets, y_receiver_,
                   LevelCombine::kStore);
}

// front() needs a table in each list, which SetProperties provides from the constructor on.
std::string DeviceEventSink::LedText() const {
  return BuildLedText(x_emitter_.front(), y_emitter_.front(), x_receiver_.front(),
                      y_receiver_.front());
}

void DeviceEventSink::RaiseFrameData(const std::string& serial, std::span<const int32_t> leds,
                                     std::span<const int32_t> levels) {
  std::string text;
  // A frame that is too short still raises the event, with an empty text and not with that of the
  // frame before.
  if (Holds(leds, levels)) {
    FillLedTables(leds, levels);
    text = LedText();
  }
  RaiseEvent(kFrameDataEvent,
             {JY_KV_Service::ExternalValue(serial), JY_KV_Service::ExternalValue(std::move(text))});
}

}  // namespace JY_ANE
