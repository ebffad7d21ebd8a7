// What the composite screen needs of one member screen: the frame it took last, the
// mappings of its points and the calls that configure, open and close it.
//
// A member owns one opened frame and optionally one digitizer output. At the end of
// each of its frames it calls its owner's ScanFrame with itself. The single screen
// proper implements this interface; until it exists, MakeSingleScreenMember gives a
// stand-in whose Open logs and fails, so no member can be added.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/config/CompositeScreenConfig.h"
#include "records/ScreenOptions.h"

class IDigitizerDevice;

namespace JY_KV_Service {

inline constexpr int kMemberSlotCount = 128;

// A rectangle in desktop pixels.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// One point of a member's frame; the words after `action` are laid out like the TUIO
// output's touch point.
struct MemberPointItem {
  int16_t id = -1;  // -1: free slot
  int32_t x = 0;    // 0..32768 across the member's touch area
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t action = 0;  // 0 down, 1 move, 2 up
  float extra_value = 0;  // pressure
  int32_t extra_int = 0;  // time stamp
  float angle = 0;
  int32_t status = 0;  // device flags
  int32_t immediate_update = 0;
  int32_t point_class = 0;
};

// A member's latest frame: slot k holds the member's touch with id k.
struct MemberFrame {
  int32_t frame_number = 0;  // counts the member's frame ends
  int32_t point_count = 0;
  std::array<MemberPointItem, kMemberSlotCount> items{};
};

// A point item placed in a reference area: the item's id word, then position and size
// in 0..32768 units of that area.
struct MappedItem {
  int32_t id_word = -1;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class SingleScreenMember;

// The owner a member reports its frame ends to.
class ScreenScanner {
 public:
  virtual ~ScreenScanner() = default;
  virtual int ScanFrame(SingleScreenMember* member) = 0;
};

class SingleScreenMember {
 public:
  virtual ~SingleScreenMember() = default;

  virtual void Configure(const device::PhysicalScreenConfig& config, int total_row, int total_col,
                         const ScreenRect& composite_area) = 0;
  virtual bool Open(const std::wstring& path, const std::wstring& serial,
                    const ScreenOptions& options) = 0;
  virtual void Close() = 0;
  virtual MemberFrame GetFrame() const = 0;
  virtual MappedItem MapToDesktop(const MemberPointItem& item) const = 0;
  virtual MappedItem MapToCompositeArea(const MemberPointItem& item) const = 0;
  virtual void SetCalibration(const double (&matrix)[16]) = 0;
  // Makes the opened frame report its device description to `owner`; false when no
  // frame is open.
  virtual bool ReportScreenDescriptor(void* owner) = 0;
  // Recomputes the monitor rectangles and takes the new composite area.
  virtual void Relayout(const ScreenRect& composite_area) = 0;
  virtual void RebindDigitizer() = 0;
  // Under the member's own lock.
  virtual void SetOwner(ScreenScanner* owner) = 0;

  virtual std::wstring Serial() const = 0;
  virtual std::wstring Path() const = 0;
  virtual bool IsClosed() const = 0;
  virtual bool IsRawMode() const = 0;
  virtual int MonitorNumber() const = 0;
  // The configured virtual digitizer id, or column + total_col x row when it is -1.
  virtual int VirtualDigitizerId() const = 0;
  // left, right, top, bottom in the monitor, as fractions of its size.
  virtual std::array<double, 4> MonitorBounds() const = 0;
  virtual std::shared_ptr<IDigitizerDevice> Digitizer() const = 0;
};

// A member screen as the process builds it (the stand-in until the single screen exists).
std::unique_ptr<SingleScreenMember> MakeSingleScreenMember();

}  // namespace JY_KV_Service
