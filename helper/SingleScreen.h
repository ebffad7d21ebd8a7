// One physical frame that is a member of the composite screen.
//
// The member opens its frame by device path through the screen factory, binds it to
// a digitizer output (the virtual digitizer of its place in the grid, else the
// frame's own digitizer), queues every touch event of the frame to its own worker
// and keeps the frame's current touches there: slot n of its point frame holds the
// last event of touch id n. At each frame end it calls its owner's ScanFrame, from
// which the composite screen takes the members' snapshots and maps their points into
// the composite's space.
//
// Mapping a point (0..32767 over the member's frame):
//   raw flag set       unchanged;
//   monitor number < 0 grid placement: x = (x + column x 32768) / total columns,
//                      y = (y + row x 32768) / total rows, sizes divided likewise;
//   monitor number >= 0 placement on the member's part of its monitor, relative to
//                      the virtual desktop (MapToDesktop) or to the reference
//                      rectangle the owner gives (MapToReference).
// Results saturate at the int32 range; a placement over an empty rectangle leaves the
// point unchanged.
//
// Locks, in this order: the owner lock, then the point lock. The state lock guards
// the placement, the names and the digitizer output; it is taken alone and never held
// while calling out. No lock is held while calling into the frame.
//
// Threads: Configure, Open, Close, ApplyOptions, SetTransform, BindInfoHandler,
// ReattachDigitizer and the raw flag run on command threads (one at a time, under the
// engine's composite lock); OnTouchEvent on the frame's thread; Handle on the
// member's worker; GetSnapshot and the mappings on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/base/RateLimitedError.h"
#include "foundation/DataHandlerThread.h"
#include "helper/GestureLayer.h"
#include "helper/SingleScreenMember.h"
#include "records/FrameBatch.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

// The member's touch state handed to its owner (copied as one unit).
using PointFrame = MemberFrame;

class SingleScreen : public DataHandlerThread<TouchPointData>, public SingleScreenMember {
 public:
  // `factory` and `pool` must outlive the screen; `info_handler` may be null.
  SingleScreen(IScreenFactory& factory, IDigitizerPool& pool, ScreenInfoFn info_handler);
  ~SingleScreen() override;

  // ---- the member's own operations ----
  // Stores the placement; computes the monitor area and reads the virtual desktop.
  void Configure(const device::PhysicalScreenConfig& config, int total_row, int total_col,
                 const ScreenRect& reference) override;
  // False (logged "open device:%s fail:%d") when the frame cannot be opened. A missing
  // digitizer output is logged but is no failure.
  bool Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions& options) override;
  void Close() override;
  void ApplyOptions(const ScreenOptions& options);
  // The 4 x 4 calibration matrix, row by row; nothing while closed.
  void SetTransform(const double (&matrix)[16]);
  // Installs the information handler with `owner` in the frame (which reports at once
  // when its description is known); false (logged) while closed.
  bool BindInfoHandler(void* owner);
  // Takes the virtual digitizer of the member's index again; false when closed or
  // when the pool has none (no fall-back to the frame's own digitizer).
  bool ReattachDigitizer();
  PointFrame GetSnapshot() const;
  MappedItem MapToDesktop(const PointItem& item) const override;
  MappedItem MapToReference(const PointItem& item) const;
  // Reads the monitor's rectangle (kept when the monitor is not there) and the virtual
  // desktop.
  void ComputeMonitorArea();

  // The frame's touch event consumer (context: the screen): queues a copy.
  static void OnTouchEvent(const TouchPointData& event, void* context);
  // The application lookup installed in the frame: maps (x, y) to the desktop and asks
  // the caller's lookup; false when the caller gave none.
  static bool LookupApplication(void* context, std::string& app_name, int32_t x, int32_t y);

  // ---- the composite screen's member interface ----
  MemberFrame GetFrame() const override { return GetSnapshot(); }
  MappedItem MapToCompositeArea(const PointItem& item) const override { return MapToReference(item); }
  void SetCalibration(const double (&matrix)[16]) override { SetTransform(matrix); }
  bool ReportScreenDescriptor(void* owner) override { return BindInfoHandler(owner); }
  void Relayout(const ScreenRect& reference) override;
  void RebindDigitizer() override { ReattachDigitizer(); }
  void SetOwner(ScreenScanner* owner) override;
  void ApplyOpenOptions(const ScreenOptions& options) override { ApplyOptions(options); }
  IOpenedScreen* OpenedScreen() const override { return device_.get(); }
  void SetRawMode(bool on) override;

  std::wstring Serial() const override;
  std::wstring Path() const override;
  bool IsClosed() const override;
  bool IsRawMode() const override;
  int MonitorNumber() const override;
  int VirtualDigitizerId() const override;
  std::array<double, 4> MonitorBounds() const override;
  std::shared_ptr<IDigitizerDevice> Digitizer() const override;

  // Read by tests.
  struct Placement {
    int32_t row = 0;
    int32_t column = 0;
    int32_t total_rows = 1;
    int32_t total_columns = 1;
    int32_t digitizer_index = -1;
    int64_t row_offset = 0;
    int64_t column_offset = 0;
    bool raw = false;
    int32_t monitor = -1;
    double left_in_monitor = -1.0;
    double right_in_monitor = -1.0;
    double top_in_monitor = -1.0;
    double bottom_in_monitor = -1.0;
    ScreenRect desktop;    // the virtual desktop
    ScreenRect reference;  // given by the owner
    int32_t area_left = 0;  // the member's part of its monitor
    int32_t area_top = 0;
    int32_t area_width = 0;
    int32_t area_height = 0;
  };
  Placement CurrentPlacement() const;

 protected:
  void Handle(const TouchPointData& event) override;

 private:
  MappedItem Map(const PointItem& item, bool to_reference) const;
  void LogMissingDigitizer(const Placement& p, const std::wstring& serial) const;

  IScreenFactory& factory_;
  IDigitizerPool& pool_;
  ScreenInfoFn info_handler_;

  std::unique_ptr<IOpenedScreen> device_;  // command threads only

  std::mutex owner_mutex_;
  ScreenScanner* owner_ = nullptr;

  mutable std::mutex point_mutex_;
  PointFrame frame_;

  mutable std::mutex state_mutex_;
  std::shared_ptr<IDigitizerDevice> digitizer_;
  std::wstring serial_;
  std::wstring path_;
  bool closed_ = false;
  Placement placement_;
  ResolveAppAtPointFn lookup_ = nullptr;  // the caller's lookup and its context
  void* lookup_context_ = nullptr;

  device::RateLimitedError bad_ids_;
  FrameBatch batch_;  // OnTouchEvent's, on the frame's thread
};

}  // namespace JY_KV_Service
