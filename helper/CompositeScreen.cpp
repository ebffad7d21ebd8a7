/*
 * Merges the touch frames of several member screens into one stream of points with ids unique
 * across the members. The first member added selects the composite from the configuration, later
 * ones must belong to it, and the removal of the last clears it. A member's scan enters ScanFrame,
 * where one driving member at a time sets the pace; MergeMember compares each member's new frame
 * with its snapshot, and the resulting events are pushed between a begin and an end event. Handle
 * passes a point on to the registered callback. member_mutex_ guards the member tables, the ids
 * and the driving member, while opening, closing and relayout of members run outside it.
 */
#include "helper/CompositeScreen.h"

#include <algorithm>
#include <cmath>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace JY_KV_Service {
namespace {

constexpr uint32_t kRelayRecheckMs = 10000;
// Composite ids passed on stay below this; MergeMember drops a touch that would get a higher one.
constexpr int32_t kMaxCompositeIds = 128;

struct Desktop {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The bounding box of every display.
Desktop CompositeVirtualDesktop() {
  const std::vector<platform::DisplayInfo> list = platform::CurrentDisplays().List();
  if (list.empty()) return {};
  // Starts from the first display, not from zero, since displays may lie left of or above the
  // origin: one at x 0, 1920 wide, and one at x -1280, 1280 wide, give left -1280 and width 3200.
  int32_t l = list[0].x, t = list[0].y, r = list[0].x + list[0].width,
          b = list[0].y + list[0].height;
  for (const platform::DisplayInfo& d : list) {
    l = std::min(l, d.x);
    t = std::min(t, d.y);
    r = std::max(r, d.x + d.width);
    b = std::max(b, d.y + d.height);
  }
  return {l, t, r - l, b - t};
}

// Windows 8 or later in the reported system version; nullopt when it cannot be read.
std::optional<bool> SystemHasRelaySupport() {
  OsVersionInfo info;
  if (!GetOsVersionInfo(&info)) return std::nullopt;
  // Version 6.1 gives false, 6.2 and 10.0 give true.
  return info.major_version > 6 || (info.major_version == 6 && info.minor_version >= 2);
}

PointItem EmptyItem() { return PointItem{}; }

MemberFrame EmptyFrame() {
  MemberFrame frame;
  frame.items.fill(EmptyItem());
  return frame;
}

// -1 marks a member's touch id without a composite id: not touching, or its touch was dropped.
std::array<int32_t, kMemberSlotCount> EmptyIdMap() {
  std::array<int32_t, kMemberSlotCount> map;
  map.fill(-1);
  return map;
}

// Takes every word of the item, then id, position and size from the mapped copy.
TouchPointData EventFromItem(const PointItem& item, int32_t composite_id, int32_t kind,
                             const MappedItem& mapped) {
  TouchPointData e;
  e.point_class = item.pointClass;
  e.kind = kind;
  e.pressure = item.extraValue;
  e.time = item.extraInt;
  e.angle = item.angle;
  e.device_flags = static_cast<uint8_t>(item.status);
  e.auxiliary = item.immediateUpdate;
  e.id = composite_id;
  // A negative coordinate wraps here, -5 to 4294967291; a reader gets it back by casting to
  // int32_t.
  e.x = static_cast<uint32_t>(mapped.x);
  e.y = static_cast<uint32_t>(mapped.y);
  e.width = static_cast<uint32_t>(mapped.width);
  e.height = static_cast<uint32_t>(mapped.height);
  return e;
}

MappedItem AsMapped(const PointItem& item) {
  return {item.id, item.x, item.y, item.width, item.height};
}

}  // namespace

CompositeScreen::CompositeScreen() {
  factory_ = [] { return MakeSingleScreenMember(); };
  relay_probe_ = [] { return IsRelayProgramRunning(); };
}

CompositeScreen::~CompositeScreen() {
  // The members hold this object as their owner, so they are closed before it stops.
  CloseAllMembers();
  Stop();
}

void CompositeScreen::SetPointCallback(PointCallback callback, void* context) {
  std::lock_guard lock(member_mutex_);
  callback_ = callback;
  callback_context_ = context;
}

void CompositeScreen::SetConfiguration(const device::CompositeScreenConfig& config) {
  std::lock_guard lock(member_mutex_);
  config_ = config;
}

bool CompositeScreen::ProbeRelay() const { return relay_probe_ && relay_probe_(); }

// Called when the first member is added, with no composite selected yet. The area depends only on
// the record and the displays, so it is computed before the lock is taken.
void CompositeScreen::SelectComposite(const device::CompositeScreen& record) {
  const ScreenRect area = ComputeCompositeArea(record);
  std::lock_guard lock(member_mutex_);
  current_ = record;
  composite_area_ = area;
  const std::optional<bool> supported = SystemHasRelaySupport();
  // An unreadable version keeps the earlier answer.
  if (supported) relay_os_ok_ = *supported;
  if (relay_os_ok_) {
    relay_ = ProbeRelay();
    last_relay_check_ = platform::NowMs();
  }
}

// Looks up with a key that has only its serial filled, so the set must order its screens by serial
// alone. The result points into current_.screens and is good only until that element is erased or
// the composite is reset. Takes no lock itself.
const device::PhysicalScreenConfig* CompositeScreen::FindPhysicalScreen(
    const std::wstring& serial) const {
  device::PhysicalScreenConfig key;
  key.serial = serial;
  auto it = current_.screens.find(key);
  return it == current_.screens.end() ? nullptr : &*it;
}

// With duplication on, each member is set up as the only cell of a 1 by 1 matrix without a
// monitor, the layout ComputeScreenRect resolves to the whole virtual desktop, and with virtual
// digitizer 0. The change is made on a copy, so current_ keeps the real layout for when
// duplication is switched off.
void CompositeScreen::ConfigureMember(SingleScreenMember& member,
                                      const device::PhysicalScreenConfig& config) {
  if (config_.IsDisplayDuplicate()) {
    device::PhysicalScreenConfig copy = config;
    copy.monitor_number = -1;
    copy.row_in_matrix = 0;
    copy.col_in_matrix = 0;
    copy.virtual_digitizer_id = 0;
    member.Configure(copy, 1, 1, composite_area_);
  } else {
    member.Configure(config, current_.total_row, current_.total_col, composite_area_);
  }
}

bool CompositeScreen::AddMemberScreen(const std::wstring& path, const std::wstring& serial,
                                      const ScreenOptions& options) {
  const std::string narrow = platform::WideToUtf8(serial);
  if (current_.screens.empty()) {
    int group = -1;
    device::CompositeScreen record;
    if (!config_.FindGroupOfSerial(serial, &group) || !config_.FindComposite(group, &record)) {
      ErrorLogImpl::Instance().Write("device with sn:%s is not physcial device of composite screen\n",
                                     narrow.c_str());
      return false;
    }
    SelectComposite(record);
  }
  const device::PhysicalScreenConfig* found = FindPhysicalScreen(serial);
  if (found == nullptr) {
    ErrorLogImpl::Instance().Write(
        "device with sn:%s is not physcial device of current composite screen[%d]\n",
        narrow.c_str(), current_.group_id);
    return false;
  }
  {
    std::lock_guard lock(member_mutex_);
    // Adding a present member again succeeds and changes nothing; the new options are not applied
    // to it.
    if (member_index_.count(serial) != 0) return true;
  }
  // A copy, because the set element behind the pointer can be erased by UpdatePhysicalScreen or
  // ResetToIdle.
  const device::PhysicalScreenConfig physical = *found;
  std::unique_ptr<SingleScreenMember> member = factory_ ? factory_() : nullptr;
  if (!member) return false;
  ConfigureMember(*member, physical);
  // A member that fails to open is destroyed here, before it has entered any table.
  if (!member->Open(path, serial, options)) return false;
  member->SetCalibration(physical.transform);
  member->SetOwner(this);
  std::lock_guard lock(member_mutex_);
  path_index_[path] = serial;
  // The size before push_back is the position the new slot will get.
  member_index_[serial] = members_.size();
  members_.push_back(MemberSlot{std::move(member), EmptyFrame(), EmptyIdMap()});
  return true;
}

bool CompositeScreen::OpenConfiguredMembers(const ScreenOptions& options) {
  device::DeviceList devices;
  device::EnumerateHidDevices(device::kMakerVendorId, 0, &devices, 0x8C, 1);
  device::AppendBulkDevices(&devices);
  for (const device::DeviceListEntry& d : devices) {
    const std::wstring serial = device::GetDeviceSerialByPath(d.path);
    // The result is ignored on purpose of the loop: a device outside the composite is refused and
    // logged, and the next one is tried. Success means that at least one member exists afterwards,
    // even one added earlier.
    AddMemberScreen(d.path, serial, options);
  }
  return HasMembers();
}

// Call with member_mutex_ held and no members left. Clearing current_ lets the next added member
// select another composite.
void CompositeScreen::ResetToIdle() {
  frame_counter_ = 0;
  current_ = device::CompositeScreen{};
}

void CompositeScreen::RemoveMember(const std::wstring& serial) {
  SingleScreenMember* member = nullptr;
  {
    std::lock_guard lock(member_mutex_);
    auto it = member_index_.find(serial);
    if (it == member_index_.end()) return;
    member = members_[it->second].screen.get();
  }
  // Closed without the mutex, so that a ScanFrame under way can still take it and finish.
  member->Close();
  std::unique_ptr<SingleScreenMember> removed;
  {
    std::lock_guard lock(member_mutex_);
    path_index_.erase(member->Path());
    // Looked up again, because the lock was released during Close and another removal may have
    // moved the slot or taken it.
    auto it = member_index_.find(serial);
    if (it == member_index_.end()) return;
    const size_t pos = it->second;
    const size_t last = members_.size() - 1;
    // The last slot fills the gap, so only one index entry needs correcting: removing position 0
    // of three moves the member at 2 to 0, and the one at 1 stays.
    if (members_.size() > 1 && pos != last) {
      std::swap(members_[pos], members_[last]);
      member_index_[members_[pos].screen->Serial()] = pos;
    }
    member_index_.erase(serial);
    // Taken out of the slot so that the member is destroyed after the lock is released.
    removed = std::move(members_.back().screen);
    members_.pop_back();
    if (members_.empty()) ResetToIdle();
  }
  const SingleScreenMember* gone = removed.get();
  removed.reset();
  std::lock_guard lock(member_mutex_);
  if (driving_ == gone) driving_ = nullptr;
}

void CompositeScreen::CloseAllMembers() {
  std::vector<MemberSlot> taken;
  {
    std::lock_guard lock(member_mutex_);
    // Emptying the tables in one step under the lock means a concurrent ScanFrame finds either the
    // full set or none, and the slow closing can follow without the lock.
    taken.swap(members_);
    member_index_.clear();
    path_index_.clear();
    driving_ = nullptr;
  }
  for (MemberSlot& slot : taken) {
    slot.screen->Close();
    slot.screen.reset();
  }
  // The vector keeps its slots after their screens are reset, so this still tells whether there
  // were members. Without any, a selected composite is left alone.
  if (!taken.empty()) {
    std::lock_guard lock(member_mutex_);
    ResetToIdle();
  }
}

void CompositeScreen::SetDuplicate(bool on) {
  {
    std::lock_guard lock(member_mutex_);
    config_.SetDisplayDuplicate(on);
  }
  if (!HasMembers()) return;
  for (const device::PhysicalScreenConfig& physical : current_.screens) {
    SingleScreenMember* member = FindMember(physical.serial);
    // A configured screen need not be connected; it gets the current mode from ConfigureMember
    // when it is added.
    if (member == nullptr) continue;
    ConfigureMember(*member, physical);
    // Follows ConfigureMember, which may have changed the virtual digitizer id the member is to be
    // bound to.
    member->RebindDigitizer();
  }
}

void CompositeScreen::UpdatePhysicalScreen(const device::PhysicalScreenConfig& config) {
  SingleScreenMember* member = FindMember(config.serial);
  // Only the calibration reaches the open member at once; a changed monitor or matrix cell is
  // passed to it by the next ConfigureMember.
  if (member != nullptr && !member->IsClosed()) member->SetCalibration(config.transform);
  if (FindPhysicalScreen(config.serial) != nullptr) {
    std::lock_guard lock(member_mutex_);
    // Erase before insert: a set keeps its old element when an equal one is inserted, so the new
    // values would be lost.
    current_.screens.erase(config);
    current_.screens.insert(config);
  }
}

void CompositeScreen::OnDisplayChanged() {
  if (!HasMembers()) return;
  const ScreenRect area = ComputeCompositeArea(current_);
  std::vector<SingleScreenMember*> list;
  {
    std::lock_guard lock(member_mutex_);
    composite_area_ = area;
    for (MemberSlot& slot : members_) list.push_back(slot.screen.get());
  }
  // Relayout runs on a list taken under the lock, so the mutex is free meanwhile. The members must
  // not be removed until the loop ends.
  for (SingleScreenMember* member : list) member->Relayout(area);
}

void CompositeScreen::ApplyOpenOptions(const ScreenOptions& options) {
  std::lock_guard lock(member_mutex_);
  for (MemberSlot& slot : members_) slot.screen->ApplyOpenOptions(options);
}

bool CompositeScreen::ReportScreenDescriptors(void* owner) {
  std::vector<SingleScreenMember*> list;
  {
    std::lock_guard lock(member_mutex_);
    for (MemberSlot& slot : members_) list.push_back(slot.screen.get());
  }
  for (SingleScreenMember* member : list) {
    // The first failure ends the round; the members after it are not asked.
    if (!member->ReportScreenDescriptor(owner)) return false;
  }
  return true;
}

bool CompositeScreen::ReportMemberScreenDescriptor(void* owner, const std::wstring& serial) {
  SingleScreenMember* member = FindMember(serial);
  // A serial without a member counts as success, as there is nothing to report.
  if (member == nullptr) return true;
  return member->ReportScreenDescriptor(owner);
}

bool CompositeScreen::HasMembers() const {
  std::lock_guard lock(member_mutex_);
  return !members_.empty();
}

// The pointer is used after the lock is released and is good only until the member is removed.
SingleScreenMember* CompositeScreen::FindMember(const std::wstring& serial) const {
  std::lock_guard lock(member_mutex_);
  auto it = member_index_.find(serial);
  return it == member_index_.end() ? nullptr : members_[it->second].screen.get();
}

// A position is not lasting: RemoveMember moves the last member into the gap, so position 2 can
// become 0. -1 means no such member.
int CompositeScreen::MemberPosition(const std::wstring& serial) const {
  std::lock_guard lock(member_mutex_);
  auto it = member_index_.find(serial);
  return it == member_index_.end() ? -1 : static_cast<int>(it->second);
}

bool CompositeScreen::IsMemberSerial(const std::wstring& serial) const {
  // Once a composite is selected only its own screens count; before that, a screen of any
  // configured group does.
  if (!current_.screens.empty()) return FindPhysicalScreen(serial) != nullptr;
  int group = -1;
  return config_.FindGroupOfSerial(serial, &group);
}

std::vector<std::string> CompositeScreen::GetMemberSerials() const {
  std::lock_guard lock(member_mutex_);
  std::vector<std::string> serials;
  for (const MemberSlot& slot : members_) serials.push_back(platform::WideToUtf8(slot.screen->Serial()));
  return serials;
}

bool CompositeScreen::FindConfiguredComposite(const std::wstring& serial,
                                              device::CompositeScreen* record) const {
  int group = -1;
  if (!config_.FindGroupOfSerial(serial, &group)) return false;
  device::CompositeScreen found;
  if (!config_.FindComposite(group, &found)) return false;
  // Written only on success; a null record merely asks whether the composite exists.
  if (record != nullptr) *record = found;
  return true;
}

void CompositeScreen::ForEachMemberDigitizer(
    const std::function<void(int, const std::shared_ptr<IDigitizerDevice>&)>& fn) const {
  std::lock_guard lock(member_mutex_);
  // fn runs under member_mutex_, which keeps the members in place but holds up ScanFrame, so it
  // should be brief.
  for (const MemberSlot& slot : members_) fn(slot.screen->VirtualDigitizerId(), slot.screen->Digitizer());
}

void CompositeScreen::SetCalibrationMode(bool on, const std::wstring& serial) {
  std::lock_guard lock(member_mutex_);
  if (on) {
    SingleScreenMember* member = nullptr;
    if (const auto found = member_index_.find(serial); found != member_index_.end()) {
      member = members_[found->second].screen.get();
      member->SetRawMode(true);
    }
    // The calibrated member takes over the driving at once, and keeps it between touches, since
    // ScanFrame gives up an idle driver only outside calibration. With an unknown serial the mode
    // is still switched on, but ScanFrame then finds no member to merge.
    if (member != nullptr) driving_ = member;
    calibration_serial_ = serial;
  } else {
    // The member under calibration maps its points again.
    if (const auto found = member_index_.find(calibration_serial_); found != member_index_.end()) {
      members_[found->second].screen->SetRawMode(false);
    }
    // The next member to scan becomes the driver.
    driving_ = nullptr;
  }
  calibration_mode_ = on;
}

bool CompositeScreen::CalibrationMode() const {
  std::lock_guard lock(member_mutex_);
  return calibration_mode_;
}

ScreenRect CompositeScreen::CompositeArea() const {
  std::lock_guard lock(member_mutex_);
  return composite_area_;
}

int32_t CompositeScreen::FrameCounter() const {
  std::lock_guard lock(member_mutex_);
  return frame_counter_;
}

const SingleScreenMember* CompositeScreen::DrivingMember() const {
  std::lock_guard lock(member_mutex_);
  return driving_;
}

void CompositeScreen::Handle(const CompositeScreenPoint& point) {
  PointCallback callback;
  void* context;
  {
    std::lock_guard lock(member_mutex_);
    // Copied under the lock and called without it, so the callback may use methods here that take
    // the mutex.
    callback = callback_;
    context = callback_context_;
  }
  if (callback != nullptr) callback(point, context);
}

// ---- merging ----

int CompositeScreen::ScanFrame(SingleScreenMember* caller) {
  // Gathered under the lock and pushed after its release, so the queue is never entered with
  // member_mutex_ held.
  std::vector<CompositeScreenPoint> events;
  {
    std::lock_guard lock(member_mutex_);
    if (current_.total_row == 0 || current_.total_col == 0) return 0;
    // Only the driver's scans produce composite frames, and each merges every member; otherwise
    // two touched screens would each send a frame for the same moment. Other callers return at
    // once, except a closed one, whose last changes still have to be merged.
    if (driving_ == nullptr) {
      driving_ = caller;
    } else if (driving_ != caller && !(caller != nullptr && caller->IsClosed())) {
      return 0;
    }
    CompositeScreenPoint begin;
    // The begin event reuses point fields: the id carries the frame counter, and x and desktop_x
    // the time in milliseconds. desktop_x is signed and turns negative for times above 2147483647.
    begin.event.id = frame_counter_;
    begin.event.kind = kFrameBegin;
    const uint32_t now = platform::NowMs();
    begin.event.x = now;
    begin.desktop_x = static_cast<int32_t>(now);
    events.push_back(begin);
    if (calibration_mode_) {
      MergeCalibrationMember(events);
    } else {
      // Ids lifted in this frame return to the pool only after all members are merged. Otherwise a
      // finger lifted on one screen and another set down on the next could share an id within one
      // frame.
      std::vector<int32_t> freed;
      for (MemberSlot& slot : members_) MergeMember(slot, events, freed);
      for (int32_t id : freed) id_pool_.Release(id);
      // A driver without touches gives up the role, so whichever member scans next can take it.
      // MergeMember may have changed the driver just before.
      if (driving_ != nullptr && driving_->GetFrame().point_count == 0) driving_ = nullptr;
    }
    // A copy of the begin event, so both carry the same counter and time. The pair is sent even
    // when no point lies between.
    CompositeScreenPoint end = begin;
    end.event.kind = kFrameEnd;
    events.push_back(end);
    ++frame_counter_;
  }
  // While the queue is not running the events are discarded, though snapshots, ids and the counter
  // have already moved on.
  if (IsRunning()) PushAll(events);
  return 0;
}

// Compares the member's new frame with the snapshot slot by slot: filled in both is a move, only
// in the new one a touch down, only in the old one a lift. This relies on a touch keeping its slot
// k for its whole life. id_map, however, is indexed by the member's touch id, not by k. Call with
// member_mutex_ held; lifted ids go to `freed` for the caller to release.
void CompositeScreen::MergeMember(MemberSlot& slot, std::vector<CompositeScreenPoint>& events,
                                  std::vector<int32_t>& freed) {
  SingleScreenMember& member = *slot.screen;
  const MemberFrame frame = member.GetFrame();
  const MemberFrame& previous = slot.snapshot;
  // An unchanged frame number means nothing to do, unless the snapshot is still at number 0. From
  // 7 to 9 the frame is merged and its member becomes the driver; from 7 to 1, a restarted count,
  // it is merged without taking the role.
  const int32_t delta = frame.frame_number - previous.frame_number;
  if (delta > 0) driving_ = &member;
  if (delta == 0 && previous.frame_number != 0) return;
  // Touches left to account for in both frames, which ends the loop early. With 2 touches before
  // and 3 now it starts at 5: two moves take 4, one touch down takes the last.
  int32_t remaining = previous.point_count + frame.point_count;
  for (int k = 0; k < kMemberSlotCount && remaining > 0; ++k) {
    const PointItem& n = frame.items[static_cast<size_t>(k)];
    const PointItem& p = previous.items[static_cast<size_t>(k)];
    const PointItem* source = nullptr;
    int32_t kind = 0;
    int32_t composite_id = -1;
    if (n.id >= 0 && p.id >= 0) {
      if (n.id >= kMemberSlotCount) continue;
      composite_id = slot.id_map[static_cast<size_t>(n.id)];
      kind = kTouchMove;
      source = &n;
      remaining -= 2;
      if (composite_id < 0) continue;  // a dropped touch
    } else if (n.id >= 0) {
      if (n.id >= kMemberSlotCount) continue;
      remaining -= 1;
      composite_id = id_pool_.AcquireLowest();
      // The id_map entry stays -1 here, which is how the later moves and the lift of this touch
      // are recognised and skipped.
      if (composite_id >= kMaxCompositeIds) {
        // Every composite id is taken: the touch is dropped whole.
        id_pool_.Release(composite_id);
        dropped_touches_.Log("composite touch dropped: no free id");
        continue;
      }
      slot.id_map[static_cast<size_t>(n.id)] = composite_id;
      kind = kTouchDown;
      source = &n;
    } else if (p.id >= 0) {
      if (p.id >= kMemberSlotCount) continue;
      composite_id = slot.id_map[static_cast<size_t>(p.id)];
      remaining -= 1;
      if (composite_id < 0) continue;  // a dropped touch
      // The mapping ends now, so the member may reuse its id, while the composite id waits in
      // `freed`.
      slot.id_map[static_cast<size_t>(p.id)] = -1;
      freed.push_back(composite_id);
      kind = kTouchUp;
      // The new slot is empty, so a lift is reported at the last known position.
      source = &p;
    } else {
      continue;
    }
    // The event's position follows the display mode and relay state through MapPoint, while the
    // desktop fields below use the desktop mapping in every mode.
    const MappedItem output = MapPoint(member, *source);
    CompositeScreenPoint point;
    point.event = EventFromItem(*source, composite_id, kind, output);
    point.event.digitizer = member.Digitizer();
    const MappedItem desktop = member.MapToDesktop(*source);
    point.desktop_x = desktop.x;
    point.desktop_y = desktop.y;
    point.desktop_width = desktop.width;
    point.desktop_height = desktop.height;
    point.area_item = member.MapToCompositeArea(*source);
    events.push_back(point);
  }
  // Must come after the loop, because `previous` refers to this snapshot.
  slot.snapshot = frame;
}

void CompositeScreen::MergeCalibrationMember(std::vector<CompositeScreenPoint>& events) {
  std::vector<int32_t> freed;
  for (MemberSlot& slot : members_) {
    // Other members keep their old snapshots during calibration, so what changed on them
    // meanwhile, such as a lift, is reported by the first normal frame afterwards.
    if (CompareNoCaseW(slot.screen->Serial(), calibration_serial_) != 0) continue;
    MergeMember(slot, events, freed);
  }
  for (int32_t id : freed) id_pool_.Release(id);
}

// Chooses the event's coordinates. Display mode 0 uses the desktop mapping; otherwise a member
// with a monitor is scaled into that monitor's bounds, and a member in raw mode or without a
// monitor keeps the item's own values.
MappedItem CompositeScreen::MapPoint(const SingleScreenMember& member, const PointItem& item) {
  MappedItem out = AsMapped(item);
  if (current_.display_monitor_mode == 0) {
    out = member.MapToDesktop(item);
  } else if (!member.IsRawMode() && member.MonitorNumber() >= 0) {
    const std::array<double, 4> b = member.MonitorBounds();  // left, right, top, bottom
    const double l = b[0], r = b[1], t = b[2], bo = b[3];
    // Casting a double outside the int32_t range, or one that is not finite, is undefined, so the
    // value is clamped first and a non-finite one becomes 0.
    auto trunc = [](double v) {
      return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
    };
    // Scales, then shifts: with l 0.5 and r 1.0, x 16384 becomes 8192 + 16384 = 24576. Sizes are
    // scaled but not shifted, so a width of 100 becomes 50.
    out.x = trunc(item.x * (r - l) + l * 32768.0);
    out.y = trunc(item.y * (bo - t) + t * 32768.0);
    out.width = trunc(item.width * (r - l));
    out.height = trunc(item.height * (bo - t));
    // While the relay program runs, items of point class 0 take the desktop mapping instead.
    if (relay_ && item.pointClass == 0) out = member.MapToDesktop(item);
  }
  // Checked after the mapping, so a change of the relay state applies from the next point on.
  RecheckRelay();
  return out;
}

void CompositeScreen::RecheckRelay() {
  const std::optional<bool> supported = SystemHasRelaySupport();
  if (supported) relay_os_ok_ = *supported;
  if (!relay_os_ok_) return;
  const uint32_t now = platform::NowMs();
  // This runs for each mapped point, so the probe is limited by time. The unsigned difference
  // survives the wrap of the clock: from 4294967290 to 10 it is 16.
  if (now - last_relay_check_ > kRelayRecheckMs) {
    relay_ = ProbeRelay();
    last_relay_check_ = now;
  }
}

// ---- layout ----

bool CompositeScreen::ComputeScreenRect(const device::PhysicalScreenConfig& config,
                                        int total_row, int total_col, ScreenRect* rect) {
  // A screen without a monitor gets its cell of the matrix laid over the whole virtual desktop.
  if (config.monitor_number < 0) {
    const Desktop v = CompositeVirtualDesktop();
    // A count of zero or less is taken as 1, which avoids a division by zero. The 64-bit type
    // keeps the products below from overflowing.
    const int64_t rows = total_row > 0 ? total_row : 1;
    const int64_t cols = total_col > 0 ? total_col : 1;
    const int64_t row = config.row_in_matrix;
    const int64_t col = config.col_in_matrix;
    // Multiplying before dividing makes neighbouring cells share their edge, with no gap or
    // overlap: 1000 pixels in 3 columns give the edges 0, 333, 666 and 1000.
    rect->left = static_cast<int32_t>(v.left + col * v.width / cols);
    rect->right = static_cast<int32_t>(v.left + (col + 1) * v.width / cols);
    rect->top = static_cast<int32_t>(v.top + row * v.height / rows);
    rect->bottom = static_cast<int32_t>(v.top + (row + 1) * v.height / rows);
    return true;
  }
  int l = 0, r = 0, t = 0, b = 0;
  // A nonzero result means the display was found.
  if (GetDisplayRect(config.monitor_number, l, r, t, b) != 0) {
    // Four negative values together mean the whole display. Otherwise they are fractions of it: on
    // a display from 1920 to 3840, a left of 0.5 gives 1920 + 960 = 2880.
    if (config.left_in_monitor < 0 && config.right_in_monitor < 0 && config.top_in_monitor < 0 &&
        config.bottom_in_monitor < 0) {
      *rect = {l, t, r, b};
    } else {
      rect->left = l + static_cast<int32_t>((r - l) * config.left_in_monitor);
      rect->top = t + static_cast<int32_t>((b - t) * config.top_in_monitor);
      rect->right = l + static_cast<int32_t>((r - l) * config.right_in_monitor);
      rect->bottom = t + static_cast<int32_t>((b - t) * config.bottom_in_monitor);
    }
    return true;
  }
  // The configured monitor is absent, so the primary display's size at the origin stands in, or an
  // empty rectangle when there is no primary.
  const std::optional<platform::DisplayInfo> primary = platform::PrimaryDisplay();
  *rect = {0, 0, primary ? primary->width : 0, primary ? primary->height : 0};
  return true;
}

bool CompositeScreen::ComputeScreenRects(const device::CompositeScreen& record,
                                         std::vector<std::pair<std::wstring, ScreenRect>>* rects) {
  rects->clear();
  for (const device::PhysicalScreenConfig& physical : record.screens) {
    ScreenRect rect;
    // The result needs no check, since each path of ComputeScreenRect fills the rectangle and
    // returns true.
    ComputeScreenRect(physical, record.total_row, record.total_col, &rect);
    rects->emplace_back(physical.serial, rect);
  }
  return true;
}

ScreenRect CompositeScreen::ComputeCompositeArea(const device::CompositeScreen& record) {
  std::vector<std::pair<std::wstring, ScreenRect>> rects;
  ComputeScreenRects(record, &rects);
  // A record without screens covers the whole virtual desktop.
  if (rects.empty()) {
    const Desktop v = CompositeVirtualDesktop();
    return {v.left, v.top, v.left + v.width, v.top + v.height};
  }
  // Starts from the first rectangle, because a start at zero would stretch an area from 1920 to
  // 3840 back to the origin.
  ScreenRect area = rects.front().second;
  for (const auto& [serial, r] : rects) {
    area.left = std::min(area.left, r.left);
    area.top = std::min(area.top, r.top);
    area.right = std::max(area.right, r.right);
    area.bottom = std::max(area.bottom, r.bottom);
  }
  return area;
}

}  // namespace JY_KV_Service
