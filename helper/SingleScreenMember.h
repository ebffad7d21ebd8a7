// What the composite screen needs of one member screen: the frame it took last, the
// mappings of its points and the calls that configure, open and close it.
//
// A member owns one opened frame and optionally one digitizer output. At the end of
// each of its frames it calls its owner's ScanFrame with itself. The single screen
// (helper/SingleScreen.h) implements this interface; MakeSingleScreenMember builds one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/config/CompositeScreenConfig.h"
#include "gestures/base/PointItem.h"
#include "records/ScreenOptions.h"

class IDigitizerDevice;
struct ScreenDescriptor;

namespace JY_KV_Service {

class IOpenedScreen;
class IScreenFactory;
class IDigitizerPool;

inline constexpr int kMemberSlotCount = 128;

// A rectangle in desktop pixels.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// One point of a member's frame is the gesture layer's point item (id -1: free slot;
// x and y 0..32768 across the member's touch area).

// A member's latest frame: slot k holds the member's touch with id k.
struct MemberFrame {
  int32_t frame_number = 0;  // counts the member's frame ends
  int32_t point_count = 0;
  std::array<PointItem, kMemberSlotCount> items{};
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
  virtual MappedItem MapToDesktop(const PointItem& item) const = 0;
  virtual MappedItem MapToCompositeArea(const PointItem& item) const = 0;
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

  // Hands new open options to the opened frame; nothing while closed.
  virtual void ApplyOpenOptions(const ScreenOptions&) {}
  // The opened frame (owned by the member), null while closed. Command threads only:
  // the pointer is valid until the member's next Open or Close.
  virtual IOpenedScreen* OpenedScreen() const { return nullptr; }
  // While set, both mappings return the member's own frame coordinates.
  virtual void SetRawMode(bool) {}
};

using ScreenInfoFn = void (*)(const ScreenDescriptor& descriptor, void* owner);

// A single screen that opens its frame through `factory`, takes its digitizer output
// from `pool` and reports its frame's description to `info_handler` (with the owner
// given to ReportScreenDescriptor). Factory and pool must outlive the member.
std::unique_ptr<SingleScreenMember> MakeSingleScreenMember(IScreenFactory& factory, IDigitizerPool& pool,
                                                           ScreenInfoFn info_handler);
// The same with the process's own screen factory (the frame parser screen), the
// digitizer pool stand-in and no information handler.
std::unique_ptr<SingleScreenMember> MakeSingleScreenMember();

}  // namespace JY_KV_Service
