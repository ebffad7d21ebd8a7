// Touch injection: contacts of a frame become system touch input.
//
// `TouchContact` is the pointer touch information of a contact: its id, its pixel
// position on the desktop, its pointer flags (kPointerDown, kPointerUpdate, kPointerUp
// with in range and in contact), the touch mask (contact rectangle, orientation,
// pressure) and those values. The Linux injector plays a frame on one direct
// multitouch uinput device (protocol B, made on first use); the recording fake keeps
// the frames. With KAVREL_SYSTEM_INPUT=off the Linux injector is not available.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

inline constexpr uint32_t kPointerInRange = 0x00002;
inline constexpr uint32_t kPointerInContact = 0x00004;
inline constexpr uint32_t kPointerDown = 0x10000;
inline constexpr uint32_t kPointerUpdate = 0x20000;
inline constexpr uint32_t kPointerUp = 0x40000;

inline constexpr uint32_t kTouchMaskContactArea = 1;
inline constexpr uint32_t kTouchMaskOrientation = 2;
inline constexpr uint32_t kTouchMaskPressure = 4;

// The error of a contact list that breaks the sequence (invalid parameter).
inline constexpr int kInjectInvalidParameter = 87;
// The error when no device can take the contacts (not available, no /dev/uinput).
inline constexpr int kInjectNotAvailable = 50;

struct TouchContact {
  uint32_t pointer_id = 0;
  int32_t x = 0;  // desktop pixels
  int32_t y = 0;
  uint32_t pointer_flags = 0;
  uint32_t touch_flags = 0;
  uint32_t touch_mask = 0;
  int32_t left = 0;  // contact rectangle, desktop pixels
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint32_t orientation = 0;  // degrees, 0..359
  uint32_t pressure = 0;     // 0..1024
  bool operator==(const TouchContact&) const = default;
};

class TouchInjector {
 public:
  virtual ~TouchInjector() = default;
  // Injects the contacts of one frame in one call. 0 when done, else an error
  // (kInjectInvalidParameter for a broken sequence, in which case nothing is sent).
  virtual int Inject(std::span<const TouchContact> contacts) = 0;
};

// The process's injector: the test override if one is installed, else the uinput one.
TouchInjector& CurrentTouchInjector();

class ScopedTouchInjectorOverride {
 public:
  explicit ScopedTouchInjectorOverride(TouchInjector& injector);
  ~ScopedTouchInjectorOverride();
  ScopedTouchInjectorOverride(const ScopedTouchInjectorOverride&) = delete;
  ScopedTouchInjectorOverride& operator=(const ScopedTouchInjectorOverride&) = delete;

 private:
  TouchInjector* previous_;
};

// Keeps every frame; answers with a preset result (0 by default).
class RecordingTouchInjector : public TouchInjector {
 public:
  int Inject(std::span<const TouchContact> contacts) override;
  std::vector<std::vector<TouchContact>> Frames() const;
  void SetResult(int result);

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<TouchContact>> frames_;
  int result_ = 0;
};

}  // namespace platform
