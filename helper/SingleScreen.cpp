/*
 * Runs one touch frame as a member of a larger screen: it opens the device, finds it a digitizer
 * output, collects its touches and maps them into desktop or reference coordinates. Configure
 * stores the placement, from which Open takes the digitizer index and Map its arithmetic. Events
 * go from OnTouchEvent through the queue to Handle, which updates the point frame and, at a frame
 * end, calls the owner, which can then read GetSnapshot. Configure must come before Open, and
 * again after Close, because Close clears the grid place.
 */
#include "helper/SingleScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "gestures/base/ErrorLine.h"
#include "platform/Displays.h"
#include "platform/Text.h"

namespace JY_KV_Service {
namespace {

constexpr int64_t kSpan = 32768;

// Sums and products here are formed in 64 bits and narrowed once at the end, so an oversized
// result sticks at the int32 limit instead of wrapping to the other sign.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// (int)v with the result held in the int32 range; a value that is not finite gives 0.
int32_t TruncToInt(double v) {
  // Converting NaN or an infinity to an integer is undefined in C++, and clamp would let NaN
  // through, so this test comes first.
  if (!std::isfinite(v)) return 0;
  // Both bounds are exactly representable as doubles, so the clamped value can be cast; the
  // fraction is cut toward zero, 2.9 to 2 and -2.9 to -2.
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The union of every display, as left, top, right, bottom.
ScreenRect VirtualDesktop() {
  const std::vector<platform::DisplayInfo> list = platform::CurrentDisplays().List();
  // With no displays the rectangle is all zero; Map sees its zero width and leaves monitor-placed
  // points as they are.
  if (list.empty()) return {};
  ScreenRect r{list[0].x, list[0].y, list[0].x + list[0].width, list[0].y + list[0].height};
  // Edges may be negative: displays spanning -1280..0 and 0..1920 give left -1280 and right 1920.
  for (const platform::DisplayInfo& d : list) {
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + d.width);
    r.bottom = std::max(r.bottom, d.y + d.height);
  }
  return r;
}

PointItem ItemFromEvent(const TouchPointData& e) { return FromTouchPointData(e); }

}  // namespace

SingleScreen::SingleScreen(IScreenFactory& factory, IDigitizerPool& pool, ScreenInfoFn info_handler)
    : factory_(factory), pool_(pool), info_handler_(info_handler) {
  frame_.items.fill(PointItem{});
}

SingleScreen::~SingleScreen() {
  Close();
  std::shared_ptr<IDigitizerDevice> held;
  {
    std::lock_guard lock(state_mutex_);
    // Close leaves digitizer_ set, so the output is taken out here. Swapping under the lock and
    // closing after it keeps the state lock from being held during a call into the device.
    held.swap(digitizer_);
  }
  if (held) held->Close();
  Stop();
}

// ---- configuration ----

void SingleScreen::Configure(const device::PhysicalScreenConfig& config, int total_row, int total_col,
                             const ScreenRect& reference) {
  {
    std::lock_guard lock(state_mutex_);
    Placement& p = placement_;
    p.row = config.row_in_matrix;
    p.column = config.col_in_matrix;
    p.monitor = config.monitor_number;
    p.left_in_monitor = config.left_in_monitor;
    p.right_in_monitor = config.right_in_monitor;
    p.top_in_monitor = config.top_in_monitor;
    p.bottom_in_monitor = config.bottom_in_monitor;
    // A grid of no rows or columns would divide by zero: it counts as one.
    p.total_rows = total_row > 0 ? total_row : 1;
    p.total_columns = total_col > 0 ? total_col : 1;
    p.reference = reference;
    // A negative configured id means numbering by grid place, row by row: row 1, column 2 in a
    // grid of 3 columns gives 2 + 3 x 1 = 5.
    p.digitizer_index = config.virtual_digitizer_id >= 0
                            ? config.virtual_digitizer_id
                            : Saturate(int64_t{p.column} + int64_t{p.total_columns} * p.row);
    // The offsets are whole frame spans, so column 2 starts at 65536; Map adds them before
    // dividing by the grid size.
    p.row_offset = int64_t{p.row} * kSpan;
    p.column_offset = int64_t{p.column} * kSpan;
  }
  // Called after the block has released state_mutex_, since ComputeMonitorArea locks the same
  // non-recursive mutex.
  ComputeMonitorArea();
}

void SingleScreen::Relayout(const ScreenRect& reference) {
  {
    std::lock_guard lock(state_mutex_);
    placement_.reference = reference;
  }
  ComputeMonitorArea();
}

void SingleScreen::ComputeMonitorArea() {
  const ScreenRect desktop = VirtualDesktop();
  std::lock_guard lock(state_mutex_);
  Placement& p = placement_;
  int left = 0, right = 0, top = 0, bottom = 0;
  if (GetDisplayRect(p.monitor, left, right, top, bottom) != 0) {
    const double w = right - left;
    const double h = bottom - top;
    // The bounds are fractions of the monitor. On a monitor from 1920 to 3840 with left 0.5 and
    // right 1.0, area_left is 1920 + 960 = 2880 and area_width is 960.
    p.area_left = Saturate(int64_t{left} + TruncToInt(p.left_in_monitor * w));
    p.area_top = Saturate(int64_t{top} + TruncToInt(p.top_in_monitor * h));
    p.area_width = TruncToInt((p.right_in_monitor - p.left_in_monitor) * w);
    p.area_height = TruncToInt((p.bottom_in_monitor - p.top_in_monitor) * h);
  }
  p.desktop = desktop;
}

// ---- open and close ----

bool SingleScreen::Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions& options) {
  if (device_) Close();
  ScreenOptions copy = options;
  {
    std::lock_guard lock(state_mutex_);
    lookup_ = options.resolve_app;
    lookup_context_ = options.resolve_app_context;
  }
  // The frame gets our own lookup with this screen as context, while the caller's pair stays in
  // lookup_. LookupApplication can then convert the frame's coordinates to desktop ones before it
  // asks the caller.
  copy.resolve_app = &SingleScreen::LookupApplication;
  copy.resolve_app_context = this;

  std::unique_ptr<IOpenedScreen> opened;
  const int result = factory_.OpenScreenByPath(path, copy, opened);
  // A zero result without an object counts as a failure too, as device_ is used without a further
  // check below.
  if (result != 0 || !opened) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("open device:%s fail:%d\n", platform::WideToUtf8(path).c_str(), result);
    return false;
  }
  device_ = std::move(opened);
  Start();
  Placement placement;
  {
    std::lock_guard lock(state_mutex_);
    serial_ = serial;
    path_ = path;
    closed_ = false;
    placement = placement_;
  }

  std::shared_ptr<IDigitizerDevice> digitizer;
  if (pool_.GetVirtualDigitizer(placement.digitizer_index, digitizer) == 0 && digitizer) {
    pool_.AttachDigitizer(*device_, digitizer);
  } else {
    LogMissingDigitizer(placement, serial);
    digitizer.reset();
    // If the fall-back fails as well, the pointer is cleared so that digitizer_ holds null and no
    // half-made output; Open still succeeds.
    if (pool_.CreatePhysicalDigitizer(device_.get(), digitizer) != 0) digitizer.reset();
  }
  {
    std::lock_guard lock(state_mutex_);
    digitizer_ = digitizer;
  }

  // Installed last: by now the worker has been started and the digitizer choice is stored, so the
  // first event finds both in place.
  device_->SetPointCallback(&SingleScreen::OnTouchEvent, this);
  return true;
}

void SingleScreen::LogMissingDigitizer(const Placement& p, const std::wstring& serial) const {
  char text[1024];
  std::snprintf(text, sizeof(text),
                "Fail to open expected digitizer [%d,%d].\nMake sure there are more than %d jy kv "
                "digitizers installed.\nAnd this physical_screen:[%s] won't touching as a digitizer.\n",
                p.row, p.column, Saturate(int64_t{p.total_rows} * p.total_columns),
                platform::WideToUtf8(serial).c_str());
  LogError(text);
}

void SingleScreen::Close() {
  {
    std::lock_guard lock(state_mutex_);
    closed_ = true;
  }
  // The frame feeds the queue, so it is closed before the worker that drains it is stopped.
  if (device_) {
    device_->Close();
    device_.reset();
  }
  Stop();
  {
    std::lock_guard lock(owner_mutex_);
    // The owner is forgotten on every close, so SetOwner must be called again before frame ends
    // are reported after a new Open.
    owner_ = nullptr;
  }
  std::lock_guard lock(state_mutex_);
  // Only the grid place goes back to its defaults. The monitor number, raw flag, monitor bounds
  // and computed areas stay, as do the serial and path.
  Placement& p = placement_;
  p.row = 0;
  p.column = 0;
  p.row_offset = 0;
  p.column_offset = 0;
  p.total_rows = 1;
  p.total_columns = 1;
  p.digitizer_index = -1;
}

void SingleScreen::ApplyOptions(const ScreenOptions& options) {
  if (!device_) return;
  ScreenOptions copy = options;
  {
    std::lock_guard lock(state_mutex_);
    lookup_ = options.resolve_app;
    lookup_context_ = options.resolve_app_context;
  }
  copy.resolve_app = &SingleScreen::LookupApplication;
  copy.resolve_app_context = this;
  device_->ApplyOpenOptions(copy);
}

void SingleScreen::SetTransform(const double (&matrix)[16]) {
  if (!device_) return;
  factory_.SetScreenCalibration(matrix, *device_);
}

bool SingleScreen::BindInfoHandler(void* owner) {
  if (!device_) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read device info fail:%d\n", 0);
    return false;
  }
  factory_.BindScreenInfoHandler(*device_, info_handler_, owner);
  return true;
}

bool SingleScreen::ReattachDigitizer() {
  if (!device_) return false;
  std::shared_ptr<IDigitizerDevice> held;
  Placement placement;
  std::wstring serial;
  {
    // Copies are taken so that the pool and the log are called without the state lock.
    std::lock_guard lock(state_mutex_);
    held = digitizer_;
    placement = placement_;
    serial = serial_;
  }
  if (held) {
    // Our reference goes; the next binding replaces the frame's.
    held.reset();
    std::lock_guard lock(state_mutex_);
    digitizer_.reset();
  }
  std::shared_ptr<IDigitizerDevice> digitizer;
  // On failure digitizer_ stays empty, because the old reference was already dropped above.
  if (pool_.GetVirtualDigitizer(placement.digitizer_index, digitizer) != 0 || !digitizer) {
    LogMissingDigitizer(placement, serial);
    return false;
  }
  pool_.AttachDigitizer(*device_, digitizer);
  std::lock_guard lock(state_mutex_);
  digitizer_ = digitizer;
  return true;
}

void SingleScreen::SetOwner(ScreenScanner* owner) {
  std::lock_guard lock(owner_mutex_);
  owner_ = owner;
}

void SingleScreen::SetRawMode(bool on) {
  std::lock_guard lock(state_mutex_);
  placement_.raw = on;
}

// ---- touch events ----

void SingleScreen::OnTouchEvent(const TouchPointData& event, void* context) {
  auto* self = static_cast<SingleScreen*>(context);
  // A frame's events come at once: the worker wakes for its end.
  if (self->batch_.Holds(event.kind)) {
    self->PushHeld(event);
  } else {
    self->Push(event);
  }
}

void SingleScreen::Handle(const TouchPointData& event) {
  const bool touch = event.kind == kTouchDown || event.kind == kTouchMove || event.kind == kTouchUp;
  // The id indexes the slot array below, so it is checked first. Other kinds, such as a frame end,
  // use no slot and pass whatever their id is.
  if (touch && (event.id < 0 || event.id >= kMemberSlotCount)) {
    bad_ids_.Log("single screen: touch id %d outside 0..127 dropped", event.id);
    return;
  }
  {
    std::lock_guard lock(point_mutex_);
    switch (event.kind) {
      case kTouchDown:
        ++frame_.point_count;
        frame_.items[static_cast<size_t>(event.id)] = ItemFromEvent(event);
        break;
      case kTouchMove:
        frame_.items[static_cast<size_t>(event.id)] = ItemFromEvent(event);
        break;
      case kTouchUp: {
        PointItem& slot = frame_.items[static_cast<size_t>(event.id)];
        // An up for a touch that is not down changes no count.
        if (slot.id >= 0) --frame_.point_count;
        // An id of -1 is what marks the slot free. Fields not cleared here, such as action and
        // time stamp, keep their last values, so readers must test the id first.
        slot.id = -1;
        slot.x = 0;
        slot.y = 0;
        slot.width = 0;
        slot.height = 0;
        break;
      }
      case kFrameEnd:
        ++frame_.frame_number;
        break;
      default:
        break;
    }
  }
  // The point lock is released by now, which lets the owner call GetSnapshot from ScanFrame; with
  // the lock still held that would deadlock.
  if (event.kind != kFrameEnd) return;
  // Held for the whole ScanFrame call, so once SetOwner(nullptr) returns, no call into the old
  // owner is running. For the same reason ScanFrame must not call SetOwner or Close on this
  // member.
  std::lock_guard lock(owner_mutex_);
  if (owner_ != nullptr) owner_->ScanFrame(this);
}

PointFrame SingleScreen::GetSnapshot() const {
  std::lock_guard lock(point_mutex_);
  return frame_;
}

// ---- mapping ----

MappedItem SingleScreen::MapToDesktop(const PointItem& item) const { return Map(item, false); }

MappedItem SingleScreen::MapToReference(const PointItem& item) const { return Map(item, true); }

MappedItem SingleScreen::Map(const PointItem& item, bool to_reference) const {
  MappedItem out{item.id, item.x, item.y, item.width, item.height};
  Placement p;
  {
    // One copy gives the whole calculation a consistent placement, even if Configure or Relayout
    // runs meanwhile.
    std::lock_guard lock(state_mutex_);
    p = placement_;
  }
  if (p.raw) return out;
  if (p.monitor < 0) {
    // In column 1 of 2, x = 16384 becomes (16384 + 32768) / 2 = 24576, three quarters of the way
    // across the whole grid.
    out.x = Saturate((int64_t{item.x} + p.column_offset) / p.total_columns);
    out.y = Saturate((int64_t{item.y} + p.row_offset) / p.total_rows);
    out.width = Saturate(int64_t{item.width} / p.total_columns);
    out.height = Saturate(int64_t{item.height} / p.total_rows);
    return out;
  }
  const ScreenRect& v = to_reference ? p.reference : p.desktop;
  const int64_t vw = int64_t{v.right} - v.left;
  const int64_t vh = int64_t{v.bottom} - v.top;
  if (vw <= 0 || vh <= 0) return out;  // nothing to place the point in
  // Subtracting the rectangle's left edge handles desktops that begin at a negative coordinate.
  // For a desktop 0..3840 and an area at 1920 of width 1920, x = 16384 gives (1920 x 32768 + 16384
  // x 1920) / 3840 = 24576.
  out.x = Saturate(((int64_t{p.area_left} - v.left) * kSpan + int64_t{item.x} * p.area_width) / vw);
  out.y = Saturate(((int64_t{p.area_top} - v.top) * kSpan + int64_t{item.y} * p.area_height) / vh);
  // Sizes are scaled without an offset, and multiplied before dividing to keep precision: width
  // 100 in that example becomes 50.
  out.width = Saturate(int64_t{item.width} * p.area_width / vw);
  out.height = Saturate(int64_t{item.height} * p.area_height / vh);
  return out;
}

bool SingleScreen::LookupApplication(void* context, std::string& app_name, int32_t x, int32_t y) {
  auto* self = static_cast<SingleScreen*>(context);
  if (self == nullptr) return false;
  ResolveAppAtPointFn lookup;
  void* lookup_context;
  {
    // The pair is read together, so a function is not matched with another call's context. The
    // lock ends before MapToDesktop, which takes it again, and before the caller's lookup runs.
    std::lock_guard lock(self->state_mutex_);
    lookup = self->lookup_;
    lookup_context = self->lookup_context_;
  }
  if (lookup == nullptr) return false;
  PointItem item;
  item.id = -1;
  item.x = x;
  item.y = y;
  const MappedItem mapped = self->MapToDesktop(item);
  return lookup(lookup_context, app_name, mapped.x, mapped.y);
}

// ---- state ----

std::wstring SingleScreen::Serial() const {
  std::lock_guard lock(state_mutex_);
  return serial_;
}

std::wstring SingleScreen::Path() const {
  std::lock_guard lock(state_mutex_);
  return path_;
}

bool SingleScreen::IsClosed() const {
  std::lock_guard lock(state_mutex_);
  // Starts false, turns true in Close and false again in a successful Open, so a screen that has
  // not yet been opened also answers false.
  return closed_;
}

bool SingleScreen::IsRawMode() const {
  std::lock_guard lock(state_mutex_);
  return placement_.raw;
}

int SingleScreen::MonitorNumber() const {
  std::lock_guard lock(state_mutex_);
  return placement_.monitor;
}

int SingleScreen::VirtualDigitizerId() const {
  std::lock_guard lock(state_mutex_);
  // This is -1 before the first Configure and after Close.
  return placement_.digitizer_index;
}

std::array<double, 4> SingleScreen::MonitorBounds() const {
  std::lock_guard lock(state_mutex_);
  return {placement_.left_in_monitor, placement_.right_in_monitor, placement_.top_in_monitor,
          placement_.bottom_in_monitor};
}

std::shared_ptr<IDigitizerDevice> SingleScreen::Digitizer() const {
  std::lock_guard lock(state_mutex_);
  // The caller receives a shared reference, so the object outlives a later rebinding for as long
  // as the caller keeps it.
  return digitizer_;
}

SingleScreen::Placement SingleScreen::CurrentPlacement() const {
  std::lock_guard lock(state_mutex_);
  return placement_;
}

}  // namespace JY_KV_Service
