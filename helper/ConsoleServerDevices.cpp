// Opening and closing frames, the device-information report and the removal of
// devices, for the console server.
//
// Lock order: the composite lock before the composite screen's member lock; the
// single-screen lock is re-entrant because an opened screen reports its description
// (GetDevInfo, which sets the digitizer's size) on the thread that binds the handler.
#include <tinyxml.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "device/base/SimFrameInstall.h"
#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "gestures/base/DesktopMapping.h"
#include "helper/ConsoleServer.h"
#include "platform/Clock.h"
#include "platform/Pipe.h"
#include "platform/Text.h"

namespace {

// Starting size for a newly opened frame. It holds until GetDevInfo passes the frame's own
// reported size to SetScreenSize. 700 by 394 mm is close to a 16:9 surface (700 / 394 is about
// 1.777).
constexpr int32_t kDigitizerWidthMm = 700;
constexpr int32_t kDigitizerHeightMm = 394;
constexpr wchar_t kUsbServerPipePath[] = L"\\\\.\\pipe\\USBServerPipe";

std::string Narrow(const std::wstring& text) { return device::NarrowFromWide(text); }

// Appends four bytes, lowest first, whatever the byte order of the host. The value goes through
// uint32_t so that shifting a negative number is well defined: 1 becomes 01 00 00 00 and -1
// becomes FF FF FF FF.
void AppendLe(std::vector<uint8_t>& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Appends UTF-16 units low byte first, then a two-byte zero terminator. "A" gives 41 00 00 00, and
// an empty text still gives the terminator, so a reader can find the end of the string in either
// case.
void AppendWide(std::vector<uint8_t>& out, const std::wstring& text) {
  for (char16_t unit : platform::WideToUtf16(text)) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// The screen record of a frame that went (event 1) or reported itself (event 0).
// `kind` is where the frame sits (DeviceLocation: 0 single, 1 multi-display, 2
// composite member); the record says 0 single, 1 composite member, 2 multi-display.
JY_KV_Service::ScreenInfo MakeScreenInfo(int event, int kind, const std::string& serial, int width, int height,
                                         int row, int column, int rows, int columns) {
  JY_KV_Service::ScreenInfo info;
  info.event = event;
  info.screenType = kind == 2 ? 1 : kind == 1 ? 2 : 0;
  info.serial = serial;
  info.widthMm = width;
  info.heightMm = height;
  // Each layout field is one byte, so positions and totals must lie between 0 and 255 to survive
  // the casts.
  info.layout = {static_cast<uint8_t>(row), static_cast<uint8_t>(column), static_cast<uint8_t>(rows),
                 static_cast<uint8_t>(columns)};
  return info;
}

}  // namespace

using JY_KV_Service::ExternalValue;

// The assignment destroys the previous factory, so the multi-display screen has to be handed its
// services again. That covers the pool too, because DigitizerPool() falls back to the factory
// itself when no separate pool is set.
void ConsoleServer::SetScreenFactoryForTesting(std::unique_ptr<JY_KV_Service::IScreenFactory> factory) {
  screen_factory_ = std::move(factory);
  if (multi_display_screen_) multi_display_screen_->SetServices(*screen_factory_, DigitizerPool());
}

void ConsoleServer::SetDigitizerPoolForTesting(std::unique_ptr<JY_KV_Service::IDigitizerPool> pool) {
  digitizer_pool_ = std::move(pool);
  if (multi_display_screen_) multi_display_screen_->SetServices(*screen_factory_, DigitizerPool());
}

// A pool set on its own wins; otherwise the factory serves as the pool. The reference is good only
// until one of the two setters above replaces the object behind it, so fetch it anew for each use
// instead of keeping it.
JY_KV_Service::IDigitizerPool& ConsoleServer::DigitizerPool() {
  if (digitizer_pool_) return *digitizer_pool_;
  return *screen_factory_;
}

bool ConsoleServer::HasSingleScreen() const {
  std::lock_guard lock(single_mutex_);
  return single_screen_ != nullptr;
}

// Returns a copy taken under the lock. GetDevInfo writes the serial for single frames only, and
// closing the frame does not clear it, which is why CloseSingleScreen can still name the frame in
// its notice after the screen object is gone.
std::string ConsoleServer::LastSingleSerial() const {
  std::lock_guard lock(info_mutex_);
  return last_single_serial_;
}

void ConsoleServer::DetectNativeTouchSupport() {
  ErrorLogImpl::Instance().Write("native touch support:");
  // The maker's frames: product 2 or 1 through the vendor collection 0xFF00 / 1.
  device::DeviceList list;
  for (uint16_t product : {uint16_t{2}, uint16_t{1}}) {
    device::DeviceList found;
    device::EnumerateHidDevices(device::kMakerVendorId, product, &found, 0xFF00, 1);
    list.insert(list.end(), found.begin(), found.end());
  }
  // The newest system branch: no embedded edition, so a frame is all it takes.
  const bool supported = !list.empty();
  ErrorLogImpl::Instance().Write(supported ? "true\n" : "false\n");
  // The server stores the opposite sense, hence the negation: one frame found under either product
  // number is enough to clear the "unavailable" flag.
  if (kv_server_) kv_server_->SetNativeTouchUnavailable(!supported);
}

// Opens the frame at a given path and pairs it with a digitizer, all under one hold of the
// single-screen lock. A non-zero result from the factory means failure, and then neither the path
// nor the digitizer is touched.
bool ConsoleServer::OpenSingleScreen(const std::wstring& path) {
  ScreenOptions options;
  FillOpenOptions(Options(), 1, options);
  std::lock_guard lock(single_mutex_);
  const int result = screen_factory_->OpenScreenByPath(path, options, single_screen_);
  if (result != 0) return false;
  // RunPendingDeviceEvents compares removal events with this path, so it must be recorded with
  // each successful open; without it the removal of the open frame would not be recognised.
  single_path_ = path;
  OpenDigitizer(*single_screen_);
  return true;
}

// Replaces the digitizer of the single frame: the old one is given up first, then virtual
// digitizer 0 is tried, then a physical one. If both fail, single_digitizer_ stays null and the
// frame remains open without a digitizer; SetScreenSize then has nothing to resize.
void ConsoleServer::OpenDigitizer(JY_KV_Service::IOpenedScreen& screen) {
  // Caller holds the single-screen lock.
  std::shared_ptr<IDigitizerDevice> held;
  {
    // The swap leaves the member null and moves the old digitizer into a local, so the release
    // below runs without holding the info lock.
    std::lock_guard lock(info_mutex_);
    held.swap(single_digitizer_);
  }
  screen_factory_->ReleaseDigitizer(held);
  std::shared_ptr<IDigitizerDevice> digitizer;
  if (DigitizerPool().GetVirtualDigitizer(0, digitizer) == 0 && digitizer) {
    DigitizerPool().AttachDigitizer(screen, digitizer);
  } else {
    ErrorLogImpl::Instance().Write("try to open virtual digitizer fail\n");
    // The virtual attempt may have failed with the pointer filled in; clearing it lets the check
    // below judge the physical attempt alone.
    digitizer.reset();
    if (DigitizerPool().CreatePhysicalDigitizer(&screen, digitizer) != 0 || !digitizer) {
      ErrorLogImpl::Instance().Write("try to open physical digitizer fail\n");
      return;
    }
  }
  // The size is set before the digitizer is published in single_digitizer_, so another thread that
  // picks it up there finds it already sized.
  digitizer->SetPhysicalSize(kDigitizerWidthMm, kDigitizerHeightMm);
  std::lock_guard lock(info_mutex_);
  single_digitizer_ = digitizer;
}

// Tries the sources in a fixed order and stops at the first that opens: the configured composite,
// a configured multi-display frame, the USB server pipe, then the first frame the factory can
// find. The lock of each step is released before the next begins.
bool ConsoleServer::OpenDevices() {
  ErrorLogImpl::Instance().Write("try to open:%s, %d\n", GetTimeStampString().c_str(),
                                 static_cast<int>(platform::NowMs()));
  DetectNativeTouchSupport();
  ScreenOptions options;
  FillOpenOptions(Options(), 1, options);

  bool opened = false;
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_ && composite_screen_->OpenConfiguredMembers(options)) {
      kv_server_->SetDisplayMode(0, 0);  // a composite spans the virtual desktop
      composite_screen_->ReportScreenDescriptors(this);
      opened = true;
    }
  }
  if (!opened && multi_display_screen_ && multi_display_screen_->OpenFirstConfigured(options)) {
    multi_display_screen_->SetPhysicalSize(kDigitizerWidthMm, kDigitizerHeightMm);
    opened = true;
  }
  if (!opened) opened = OpenSingleScreen(kUsbServerPipePath);
  if (!opened) {
    std::lock_guard lock(single_mutex_);
    // A fresh set of options, because the open call's result is read back from it: after success,
    // first.text is taken as the path of the frame that was opened and is kept for matching
    // removal events.
    ScreenOptions first;
    FillOpenOptions(Options(), 1, first);
    const int result = screen_factory_->OpenFirstScreen(first, single_screen_);
    if (result == 0) {
      single_path_ = device::WideFromNarrow(first.text);
      OpenDigitizer(*single_screen_);
      opened = true;
    } else {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" open first screen fail:%d\n", result);
    }
  }
  if (!opened) {
    ErrorLogImpl::Instance().Write(" no device is opened\n");
    return false;
  }
  ErrorLogImpl::Instance().Write(" open device success\n");
  // The result is that of the binding step, so false from here does not mean that nothing is open:
  // a multi-display frame without a stored configuration stays open and still gives false.
  return AfterDeviceOpened();
}

bool ConsoleServer::OpenServiceConfigDevices(const std::string&) {
  if (Options().detect_non_usb_device == 0) return true;
  DetectNativeTouchSupport();
  // The configured (non-USB) devices of the service file come with their registry;
  // until then the list is empty.
  return AfterDeviceOpened();
}

// Connects callbacks and stored calibration to whatever was opened. An open multi-display frame is
// handled first and ends the method; otherwise the single screen is bound. With neither, as after
// opening a composite, there is nothing to do and the result is true.
bool ConsoleServer::AfterDeviceOpened() {
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    multi_display_screen_->SetOutputCallback(&ConsoleServer::OnMultiDisplayScreenPoint, this);
    // The point callback is set just above, and the information handler is bound before the
    // calibration lookup, so the frame still reports its description when no stored configuration
    // is found.
    if (JY_KV_Service::IOpenedScreen* frame = multi_display_screen_->OpenedScreen()) {
      screen_factory_->BindScreenInfoHandler(*frame, &ConsoleServer::GetDevInfo, this);
    }
    // The stored per-display calibration of the frame's configuration.
    device::MdsConfiguration configuration;
    if (settings_.Element(HelperSettings::kMultiDisplayScreenManager) == nullptr ||
        !multi_display_screen_->FindOpenConfiguration(&configuration)) {
      return false;
    }
    std::vector<JY_KV_Service::SubDisplayConfig> cells;
    // Each configured sub-screen becomes one calibration entry, in the iteration order of the
    // configuration's container.
    for (const auto& [cell, sub] : configuration.sub_screens) {
      cells.push_back(JY_KV_Service::SubDisplayConfig::From(sub));
    }
    return multi_display_screen_->SetTrans(cells);
  }
  std::lock_guard lock(single_mutex_);
  if (!single_screen_) return true;
  screen_factory_->BindScreenDataHandler(single_screen_.get(), &ConsoleServer::OnSingleScreenPoint, this);
  single_screen_->SetDebugTextCallback(&ConsoleServer::OnScreenDebugText, this);
  screen_factory_->BindScreenInfoHandler(*single_screen_, &ConsoleServer::GetDevInfo, this);

  // The matrix starts as zeros, so a profile that leaves it untouched fails the test below and no
  // calibration is sent or applied. An identity matrix passes, because its diagonal entries of 1
  // exceed 1e-8.
  double matrix[16] = {};
  settings_.GetCurrentCalibrationProfile(matrix);
  bool any = false;
  for (double v : matrix) any = any || v > 1e-8;
  if (!any) return true;
  // Sixteen values below 10 in size take at most 23 characters each; with 15 commas and three
  // 10-character separators that is about 413, well inside the buffer. The text is queued with its
  // terminating zero, hence the + 1 on the length.
  char text[1024];
  std::snprintf(text, sizeof(text),
                "%.20f,%.20f,%.20f,%.20f, \t\t\t\t\t\t   %.20f,%.20f,%.20f,%.20f, \t\t\t\t\t\t   "
                "%.20f,%.20f,%.20f,%.20f, \t\t\t\t\t\t   %.20f,%.20f,%.20f,%.20f",
                matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5], matrix[6], matrix[7],
                matrix[8], matrix[9], matrix[10], matrix[11], matrix[12], matrix[13], matrix[14],
                matrix[15]);
  // The digitizer service applies the same transform to the frames it handles.
  if (service_link_) service_link_->Queue("calibration", text, std::strlen(text) + 1);
  screen_factory_->SetScreenCalibration(matrix, *single_screen_);
  return true;
}

// Closes the single frame, its digitizer and also an open multi-display frame. Each part checks
// whether there is something to close, so calling it with nothing open sends no notices. The info
// lock is taken inside the single-screen lock here, as in OpenDigitizer; keep that order.
void ConsoleServer::CloseSingleScreen() {
  std::lock_guard lock(single_mutex_);
  if (single_screen_) {
    single_screen_->Close();
    single_screen_.reset();
    single_path_.clear();
    // The leading 1 marks a frame that went; GetDevInfo sends the same message number with a
    // leading 0 and the full description.
    if (kv_server_) kv_server_->NotifyUi(3, {ExternalValue{int32_t{1}}});
    DeviceClosedNotice(LastSingleSerial());
  }
  std::shared_ptr<IDigitizerDevice> held;
  {
    std::lock_guard info_lock(info_mutex_);
    held.swap(single_digitizer_);
  }
  screen_factory_->ReleaseDigitizer(held);
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    // The serial is read for the notice while the frame is still open, ahead of Close.
    DeviceClosedNotice(Narrow(multi_display_screen_->Serial()));
    multi_display_screen_->Close();
  }
}

// Collects the serials before closing, since they are needed for the notices, and sends those only
// after the composite lock is released. The composite object itself is kept, so OpenDevices can
// open its members again.
void ConsoleServer::CloseCompositeMembers() {
  std::vector<std::string> serials;
  {
    std::lock_guard lock(composite_mutex_);
    if (!composite_screen_) return;
    serials = composite_screen_->GetMemberSerials();
    composite_screen_->CloseAllMembers();
  }
  for (const std::string& serial : serials) DeviceClosedNotice(serial);
}

// Announces a closed frame twice, as a UI message with the serial and as a screen record with
// event 1. The record has the same form for every kind of frame: size -1 by -1, cell 0,0 of a 1 by
// 1 layout. The serial alone tells which frame went.
void ConsoleServer::DeviceClosedNotice(const std::string& serial) {
  if (!kv_server_) return;
  kv_server_->NotifyUi(10, {ExternalValue{serial}});
  JY_KV_Service::ScreenInfo info = MakeScreenInfo(1, 0, serial, -1, -1, 0, 0, 1, 1);
  kv_server_->OnScreenInfo(info);
}

// An open multi-display frame takes the size itself and the single digitizer is left alone.
// Otherwise the digitizer is copied under the lock and resized outside it; the copied shared
// pointer keeps it alive if CloseSingleScreen drops the member meanwhile.
void ConsoleServer::SetScreenSize(int32_t width_mm, int32_t height_mm) {
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    multi_display_screen_->SetPhysicalSize(width_mm, height_mm);
    return;
  }
  std::shared_ptr<IDigitizerDevice> digitizer;
  {
    std::lock_guard lock(info_mutex_);
    digitizer = single_digitizer_;
  }
  if (digitizer) digitizer->SetPhysicalSize(width_mm, height_mm);
}

// Finds where a serial belongs in the configuration: composite member first, then multi-display
// frame. A serial listed in neither returns the location as constructed, which callers treat as a
// single frame.
ConsoleServer::DeviceLocation ConsoleServer::LocateDevice(const std::wstring& serial) const {
  DeviceLocation location;
  device::CompositeScreen record;
  if (composite_screen_ && composite_screen_->FindConfiguredComposite(serial, &record)) {
    for (const device::PhysicalScreenConfig& screen : record.screens) {
      // Two serials match, ignoring case, when neither sorts before the other; if either
      // comparison is true they differ and the next screen is tried.
      if (device::NoCaseLess{}(screen.serial, serial) ||
          device::NoCaseLess{}(serial, screen.serial)) {
        continue;
      }
      location.kind = 2;
      location.row = screen.row_in_matrix;
      location.column = screen.col_in_matrix;
      location.rows = record.total_row;
      location.columns = record.total_col;
      JY_KV_Service::CompositeScreen::ComputeScreenRect(screen, record.total_row, record.total_col,
                                                        &location.member_rect);
      return location;
    }
  }
  device::MdsConfiguration mds;
  if (multi_display_config_.FindScreen(serial, &mds)) {
    location.kind = 1;
    location.rows = mds.total_row;
    location.columns = mds.total_col;
  }
  return location;
}

// Handles the description a frame reports once its handler is bound. It settles the display mode,
// tells the relay, the UI and the pipe client about the frame, and finally sizes the digitizer.
// The context must be the server that bound the handler; null is ignored.
void ConsoleServer::GetDevInfo(const ScreenDescriptor& d, void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  const std::string serial = d.SerialText();
  const std::wstring wide_serial = device::WideFromNarrow(serial);
  ErrorLogImpl::Instance().Write("GetDevInfo: X %dmm Y %dmm SN: %s\n", d.width_mm, d.height_mm,
                                 serial.c_str());
  const int32_t bound_with_display = self->Options().bound_with_display;
  JY_KV_Service::UpdateDisplayOrientation(bound_with_display != 0);
  self->RebuildSideMap(bound_with_display);

  const auto entry = self->display_mode_config_.screens.find(wide_serial);
  const bool has_entry = entry != self->display_mode_config_.screens.end();
  int mode = self->display_mode_config_.default_mode;
  // A frame with its own entry gets its mode at once. For the others the mode depends on where the
  // frame sits, so SetDisplayMode waits until LocateDevice has answered.
  if (has_entry) {
    self->kv_server_->SetDisplayMode(entry->second.jysdk_resolution, entry->second.mouse_input);
    mode = entry->second.calibration;
  }

  std::vector<ExternalValue> values{ExternalValue{int32_t{0}}};
  const DeviceLocation where = self->LocateDevice(wide_serial);
  self->NotifyRelayScreenType(where.kind);

  // The screen summary array, written out in line (see the closing list below).
  if (where.kind == 0) {
    std::lock_guard lock(self->info_mutex_);
    self->last_single_serial_ = serial;
  } else {
    // Calibration modes apply to single frames only, so a multi-display frame or composite member
    // without an entry ends up with SetDisplayMode(0, 0).
    mode = 0;
  }
  values.push_back(ExternalValue{int32_t{where.kind}});
  values.push_back(ExternalValue{int32_t{where.kind == 0 ? mode : 0}});
  values.push_back(ExternalValue{int32_t{where.kind == 0 ? 1 : where.rows}});
  values.push_back(ExternalValue{int32_t{where.kind == 0 ? 1 : where.columns}});
  // The second argument only says whether the mode is non-zero: a default mode of 2 gives (2, 1),
  // and 0 gives (0, 0).
  if (!has_entry) self->kv_server_->SetDisplayMode(mode, mode == 0 ? 0 : 1);
  // Four points as x, y pairs. Those of an entry are scaled to fractions, so a stored 16384 goes
  // out as 0.5; the server's own points go out as unscaled integers. The receiver has to accept
  // both types in these positions.
  for (int i = 0; i < 4; ++i) {
    if (has_entry) {
      values.push_back(ExternalValue{entry->second.expected_points[static_cast<size_t>(i)].x / 32768.0});
      values.push_back(ExternalValue{entry->second.expected_points[static_cast<size_t>(i)].y / 32768.0});
    } else {
      values.push_back(ExternalValue{int32_t{self->expected_points_[static_cast<size_t>(i)].x}});
      values.push_back(ExternalValue{int32_t{self->expected_points_[static_cast<size_t>(i)].y}});
    }
  }
  JY_KV_Service::ScreenInfo info = MakeScreenInfo(0, where.kind, serial, d.width_mm, d.height_mm, where.row,
                                                  where.column, where.rows, where.columns);
  self->kv_server_->OnScreenInfo(info);
  values.push_back(ExternalValue{serial});
  values.push_back(ExternalValue{int32_t{d.hardware_version}});
  values.push_back(ExternalValue{int32_t{d.device_string_word}});
  values.push_back(ExternalValue{int32_t{where.row}});
  values.push_back(ExternalValue{int32_t{where.column}});
  // Packs two fields into one integer, the mode above the low eight bits: a resolution byte of 3
  // with mode 1 gives 3 + 256 = 259.
  values.push_back(ExternalValue{int32_t{d.resolution_byte | (d.resolution_mode << 8)}});
  // The UI reads this list by position. Nineteen values precede this point, so the product text is
  // the 20th value for most frames and the 24th for a composite member, whose rectangle comes
  // first. Insert nothing earlier without changing the reader.
  if (where.kind == 2) {
    for (int32_t v : {where.member_rect.left, where.member_rect.top, where.member_rect.right,
                      where.member_rect.bottom}) {
      values.push_back(ExternalValue{v});
    }
  }
  values.push_back(ExternalValue{d.ProductText()});
  self->kv_server_->NotifyUi(3, values);

  std::vector<uint8_t> message(std::begin("GetHardwareProperty"), std::end("GetHardwareProperty"));
  const auto bytes = d.ToBytes();
  message.insert(message.end(), bytes.begin(), bytes.end());
  self->Send(message.data(), message.size());
  // Replaces the default size given at opening with the one the frame reported.
  self->SetScreenSize(d.width_mm, d.height_mm);
}

void ConsoleServer::NotifyRelayScreenType(int kind) {
  // "notifyscreentype", NUL, int32 kind to the relay program's pipe.
  if (!SendToRelayPipe("notifyscreentype", kind)) {
    relay_absent_.Note("relay pipe %s not available", kRelayPipeName);
  }
}

void ConsoleServer::OnBulkDeviceRemoved(const std::wstring& path) {
  ErrorLogImpl::Instance().Write("onlybulk disconnect:%s\n", Narrow(path).c_str());
  std::vector<uint8_t> message(std::begin("DevicePlugInOut"), std::end("DevicePlugInOut"));
  AppendWide(message, path);
  AppendLe(message, 1);
  // A path too long for one pipe message is not sent at all, but the removal is still queued below
  // and handled locally.
  if (message.size() <= kPipeDataSize) Send(message.data(), message.size());
  QueueDeviceEvent(false, path);
}

void ConsoleServer::OnBulkDeviceArrived(const std::wstring& path) { QueueDeviceEvent(true, path); }

// Only records the event and wakes the main loop; opening and closing are left to
// RunPendingDeviceEvents, so device callbacks stay short. The event is stored before the wake, so
// the woken loop finds it, and the wake happens after the lock is released.
void ConsoleServer::QueueDeviceEvent(bool arrival, const std::wstring& path) {
  {
    std::lock_guard lock(device_events_mutex_);
    device_events_.emplace_back(arrival, path);
  }
  main_wake_.Set();
}

void ConsoleServer::WatchDevices() {
  // Bulk-only frames come through the bulk device registry, which announces them
  // once their identity is known; the HID frames are watched here.
  watcher_ = device::WatcherBackend();
  if (!watcher_) return;
  uint32_t error = 0;
  const uint64_t id = watcher_->Subscribe(
      platform::DeviceInterfaceClass::kHid,
      [this](const platform::DeviceEvent& event) {
        QueueDeviceEvent(event.kind == platform::DeviceEventKind::kArrival, event.path);
      },
      &error);
  // An id of 0 means the subscription failed. The watcher is kept even so, and UnwatchDevices
  // later stops it with no ids to unsubscribe.
  if (id == 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("device watcher not available:%d\n", static_cast<int>(error));
    return;
  }
  watch_ids_.push_back(id);
}

// Subscriptions go first, then the watcher's thread, then the object. The subscribed callback
// captures this server, so this has to run before the server is destroyed.
void ConsoleServer::UnwatchDevices() {
  if (!watcher_) return;
  for (uint64_t id : watch_ids_) watcher_->Unsubscribe(id);
  watch_ids_.clear();
  // The engine is the watcher's only user in its process: its thread ends here.
  watcher_->Stop();
  watcher_.reset();
}

// Works through the queued arrivals and removals in order. Removals act at once, while arrivals
// only request one reopening at the end, so a frame unplugged and plugged in again within one
// batch is closed first and then opened once.
void ConsoleServer::RunPendingDeviceEvents() {
  std::vector<std::pair<bool, std::wstring>> events;
  {
    std::lock_guard lock(device_events_mutex_);
    // Swapping empties the queue in one step, so new events can be queued while this batch is
    // handled. While a client is connected the batch taken here is discarded, not kept for later.
    events.swap(device_events_);
  }
  if (events.empty() || connected_.load()) return;  // hosted: the tray program decides
  bool reopen = false;
  for (const auto& [arrival, path] : events) {
    if (arrival) {
      reopen = true;
      continue;
    }
    std::wstring open_path;
    {
      std::lock_guard lock(single_mutex_);
      // Read anew for each event, because CloseSingleScreen clears the path; a second removal of
      // the same path in one batch no longer matches.
      open_path = single_path_;
    }
    const bool ours = !open_path.empty() && device::NarrowFromWide(open_path) == Narrow(path);
    if (ours) {
      ErrorLogImpl::Instance().Write("open device removed:%s\n", Narrow(path).c_str());
      CloseSingleScreen();
    }
    // With nothing open, a frame of the maker that goes away (the one that could not
    // be opened) counts as the one served.
    std::string lower = Narrow(path);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII text.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool makers = lower.find("vid_7a3c") != std::string::npos;
    if ((ours || (open_path.empty() && makers)) && exit_on_removal_.load()) {
      ErrorLogImpl::Instance().Write("device removed: quitting\n");
      // Quitting drops the rest of the batch, including a reopening already requested by an
      // earlier arrival. Without exit_on_removal_ the frame is merely closed and the loop goes on.
      stop_ = true;
      return;
    }
  }
  if (reopen && !HasSingleScreen() && (!composite_screen_ || !composite_screen_->HasMembers())) {
    OpenDevices();
  }
}
