// The composite screen: several physical frames joined into one touch surface.
//
// The frames sit in a grid of total_row x total_col cells (a composite record of the
// settings). The process keeps one composite screen; it is idle until a member is
// added. The first member selects the composite of its serial; while members exist
// only frames of that composite are taken.
//
// Each member ends its frames by calling ScanFrame. The member whose frames currently
// drive the merge (the driving member) merges every member's latest frame into one
// composite frame: a frame begin, the downs, moves and ups of all members with
// composite touch ids unique across the members, and a frame end. The frame is queued
// as a whole to the composite screen's own worker, which hands each event to the point
// callback.
//
// Threads: AddMemberScreen, RemoveMember, CloseAllMembers, SetDuplicate,
// UpdatePhysicalScreen, OnDisplayChanged and the reports run on the command threads
// (their callers hold the engine's composite lock); ScanFrame on the members' frame
// threads; Handle on the worker. The member lock guards the member containers only;
// members are opened, closed and deleted outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/config/CompositeScreenConfig.h"
#include "foundation/DataHandlerThread.h"
#include "helper/SingleScreenMember.h"
#include "records/IdBitmap.h"
#include "records/ScreenOptions.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

// One merged event with its three positions.
struct CompositeScreenPoint {
  TouchPointData event;      // in the member digitizer's output space
  int32_t desktop_x = 0;     // 0..32768 of the virtual desktop
  int32_t desktop_y = 0;
  int32_t desktop_width = 0;
  int32_t desktop_height = 0;
  MappedItem area_item;      // 0..32768 of the composite area
};

class CompositeScreen : public ScreenScanner, public DataHandlerThread<CompositeScreenPoint> {
 public:
  using PointCallback = void (*)(const CompositeScreenPoint& point, void* context);
  using MemberFactory = std::function<std::unique_ptr<SingleScreenMember>()>;
  // Whether the relay program runs (probed at most every 10 s while members map).
  using RelayProbe = std::function<bool()>;

  CompositeScreen();
  ~CompositeScreen() override;

  void SetPointCallback(PointCallback callback, void* context);
  void SetMemberFactory(MemberFactory factory) { factory_ = std::move(factory); }
  void SetRelayProbe(RelayProbe probe) { relay_probe_ = std::move(probe); }
  // Replaces the configuration copy as a whole.
  void SetConfiguration(const device::CompositeScreenConfig& config);

  bool AddMemberScreen(const std::wstring& path, const std::wstring& serial,
                       const ScreenOptions& options);
  bool OpenConfiguredMembers(const ScreenOptions& options);
  void RemoveMember(const std::wstring& serial);
  void CloseAllMembers();
  void SetDuplicate(bool on);
  void UpdatePhysicalScreen(const device::PhysicalScreenConfig& config);
  void OnDisplayChanged();
  // Hands new open options to every member's frame (under the member lock).
  void ApplyOpenOptions(const ScreenOptions& options);
  bool ReportScreenDescriptors(void* owner);
  bool ReportMemberScreenDescriptor(void* owner, const std::wstring& serial);

  bool HasMembers() const;
  SingleScreenMember* FindMember(const std::wstring& serial) const;
  bool IsMemberSerial(const std::wstring& serial) const;
  std::vector<std::string> GetMemberSerials() const;
  bool FindConfiguredComposite(const std::wstring& serial,
                               device::CompositeScreen* record = nullptr) const;

  // Under the member lock: each member in list order with its virtual digitizer id and
  // digitizer output.
  void ForEachMemberDigitizer(
      const std::function<void(int digitizer_id, const std::shared_ptr<IDigitizerDevice>&)>& fn) const;

  // Calibration of one member: while on, only that member is merged. Switching on puts
  // the member of `serial` (when there is one) into raw mode and makes it the driving
  // member; switching off (the serial is not used) takes the calibrated member out of
  // raw mode and forgets the driving member.
  void SetCalibrationMode(bool on, const std::wstring& serial);
  bool CalibrationMode() const;

  int ScanFrame(SingleScreenMember* member) override;

  static bool ComputeScreenRect(const device::PhysicalScreenConfig& config, int total_row,
                                int total_col, ScreenRect* rect);
  static bool ComputeScreenRects(const device::CompositeScreen& record,
                                 std::vector<std::pair<std::wstring, ScreenRect>>* rects);
  static ScreenRect ComputeCompositeArea(const device::CompositeScreen& record);

  // State read by tests and the command handlers.
  const device::CompositeScreen& CurrentComposite() const { return current_; }
  ScreenRect CompositeArea() const;
  int32_t FrameCounter() const;
  int MemberPosition(const std::wstring& serial) const;  // -1 when not a member
  const SingleScreenMember* DrivingMember() const;

 protected:
  void Handle(const CompositeScreenPoint& point) override;

 private:
  struct MemberSlot {
    std::unique_ptr<SingleScreenMember> screen;
    MemberFrame snapshot;
    std::array<int32_t, kMemberSlotCount> id_map;
  };

  void SelectComposite(const device::CompositeScreen& record);
  void ConfigureMember(SingleScreenMember& member, const device::PhysicalScreenConfig& config);
  const device::PhysicalScreenConfig* FindPhysicalScreen(const std::wstring& serial) const;
  void ResetToIdle();
  void MergeMember(MemberSlot& slot, std::vector<CompositeScreenPoint>& events,
                   std::vector<int32_t>& freed);
  void MergeCalibrationMember(std::vector<CompositeScreenPoint>& events);
  MappedItem MapPoint(const SingleScreenMember& member, const PointItem& item);
  void RecheckRelay();
  bool ProbeRelay() const;

  mutable std::mutex member_mutex_;
  std::map<std::wstring, size_t, device::NoCaseLess> member_index_;
  std::vector<MemberSlot> members_;
  IdBitmap id_pool_;
  device::CompositeScreen current_;
  ScreenRect composite_area_;
  std::map<std::wstring, std::wstring, device::NoCaseLess> path_index_;
  PointCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
  const SingleScreenMember* driving_ = nullptr;
  device::CompositeScreenConfig config_;
  int32_t frame_counter_ = 0;
  bool calibration_mode_ = false;
  std::wstring calibration_serial_;
  bool relay_ = false;
  uint32_t last_relay_check_ = 0;
  bool relay_os_ok_ = true;  // the last answer of the system version test
  MemberFactory factory_;
  RelayProbe relay_probe_;
  device::RateLimitedError dropped_touches_;
};

}  // namespace JY_KV_Service
