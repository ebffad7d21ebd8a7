/*
 * Feeds touch input from an opened frame to a digitizer. OpenServiceScreen closes what was open,
 * opens the first screen through the factory, binds a digitizer and the callbacks, then applies
 * the stored calibration. From then on the screen calls the static thunks, which get the feed back
 * from their context pointer: touches collect in the edge assist until the frame end sends them
 * on, and the descriptor sets the size, serial and registry values. A bulk read failure naming the
 * open serial raises a reopen request, which stands until CloseServiceScreen clears it.
 */
#include "touchsvc/ServiceFeed.h"

#include <cmath>
#include <cstring>
#include <cwctype>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/SystemUtilities.h"
#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "platform/Text.h"
#include "touchsvc/ServiceLog.h"
#include "touchsvc/ServiceWorker.h"

namespace touchsvc {
namespace {

constexpr uint16_t kTouchUsagePage = 0x8C;
constexpr uint16_t kTouchUsage = 1;
constexpr size_t kRegistryTextMax = 254;  // a 255-byte buffer with its NUL
// Bulk read errors that mean the frame was unplugged (its removal event follows).
constexpr int32_t kUnpluggedErrors[] = {22, 995, 1167};

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter for bytes above 0x7F: tolower is undefined for negative values other than
    // EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void WriteDwordParam(const char* name, uint32_t value) {
  // Laid out low byte first, as WriteMachineRegistryValue expects: 32 becomes 20 00 00 00 in hex.
  // A failed write is dropped, so the frame works on without the registry value.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  (void)WriteMachineRegistryValue(kVDeviceKey, name, kRegDword, bytes, sizeof(bytes));
}

// The display size the feed's edge assist keeps: the setup's, or the primary display's.
int64_t DisplaySide(const ServiceFeedSetup& setup, bool width) {
  int64_t w = setup.display_width;
  int64_t h = setup.display_height;
  // One negative side is enough to ask for both, so a width of 1920 with a height of -1 is not a
  // partial override.
  if (w < 0 || h < 0) EdgeAssist::ReadPrimaryDisplay(&w, &h);
  return width ? w : h;
}

}  // namespace

platform::RegistryResult ReadMachineRegistryString(const std::string& key, const std::string& value,
                                                   std::string* text) {
  platform::RegistryKey k;
  platform::RegistryResult result = platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, key, &k);
  if (result != platform::RegistryResult::kOk) return result;
  std::string read;
  result = k.ReadString(value, &read);
  if (result != platform::RegistryResult::kOk) return result;
  // The cut counts bytes and is no error: a 300-byte value keeps its first 254 and still returns
  // kOk.
  if (read.size() > kRegistryTextMax) read.resize(kRegistryTextMax);
  *text = std::move(read);
  return result;
}

platform::RegistryResult WriteMachineRegistryValue(const std::string& key, const std::string& value,
                                                   uint32_t type, const uint8_t* data, size_t size) {
  // Checked before Create, so a refused request leaves no new key behind. Null data is accepted
  // only with size 0, which writes an empty binary value; DWORD data longer than 4 bytes is
  // accepted and only its first 4 are used.
  if ((type == kRegDword && size < 4) || (type != kRegDword && type != kRegBinary) || (size > 0 && data == nullptr)) {
    return platform::RegistryResult::kBadData;
  }
  platform::RegistryKey k;
  const platform::RegistryResult result =
      platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, key, &k);
  if (result != platform::RegistryResult::kOk) return result;
  if (type == kRegDword) {
    // Each byte is widened to unsigned before the shift; a top byte of 0x80 shifted by 24 would
    // not fit a signed int.
    const uint32_t dword = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return k.WriteDword(value, dword);
  }
  return k.WriteBinary(value, std::vector<uint8_t>(data, data + size));
}

bool IsWindowsSetupInProgress() {
  std::string state;
  // An unreadable state counts as setup finished, so PrimeTouchInterfaces still does its work
  // where the key does not exist.
  if (ReadMachineRegistryString(kSetupStateKey, "ImageState", &state) != platform::RegistryResult::kOk) return false;
  return !EqualsNoCase(state, "IMAGE_STATE_COMPLETE");
}

bool IsTouchProductPath(const std::wstring& path) {
  for (const uint16_t product : device::kTouchProductIds) {
    if (device::IsTouchInterfacePath(device::kMakerVendorId, product, path)) return true;
  }
  return false;
}

uint32_t HundredthsOfInch(int32_t millimetres) {
  // 1000 mm gives 3937.008, cut to 3937. Zero and negative sides end as 0, because converting a
  // negative double to an unsigned type is undefined.
  const double value = std::trunc(static_cast<double>(millimetres) * 0.03937008 * 100.0);
  return value <= 0 ? 0u : static_cast<uint32_t>(value);
}

ServiceFeed::ServiceFeed(ServiceFeedSetup setup)
    : factory_(setup.factory),
      windows8_or_later_(setup.windows8_or_later),
      notifications_(setup.notifications ? setup.notifications : &NotificationCenter::Instance()),
      hid_pass_(std::move(setup.hid_pass)),
      edge_(DisplaySide(setup, true), DisplaySide(setup, false), setup.clock ? *setup.clock : platform::CurrentClock(),
            setup.calibration_tool_running ? std::move(setup.calibration_tool_running)
                                         : std::function<bool()>(&IsDigitizerCalibrationToolRunning)) {
  // A factory passed in is borrowed and must stay valid while the feed uses it; the feed's own is
  // held by own_factory_, and factory_ points at whichever is in use.
  if (factory_ == nullptr) {
    own_factory_ = std::make_unique<JY_KV_Service::ScreenFactory>(
        [] { return std::make_unique<JY_KV_Service::ParserOpenedScreen>(); });
    factory_ = own_factory_.get();
  }
  if (!hid_pass_.list_touch_hid) {
    hid_pass_.list_touch_hid = [] {
      device::DeviceList list;
      device::ListTouchHidDevices(&list);
      std::vector<std::wstring> paths;
      for (const device::DeviceListEntry& entry : list) paths.push_back(entry.path);
      return paths;
    };
  }
  if (!hid_pass_.is_touch_product) hid_pass_.is_touch_product = &IsTouchProductPath;
  if (!hid_pass_.prime) hid_pass_.prime = &device::PrimeDeviceStrings;
}

ServiceFeed::~ServiceFeed() {
  // Both the notification centre and the screen hold a raw pointer to this object, so both ties
  // are cut before the members go.
  RemoveBulkReadCallback();
  CloseServiceScreen();
}

std::vector<std::wstring> ServiceFeed::ListServiceTouchDevicePaths() {
  return JY_KV_Service::ScreenFactory::ListTouchDevicePaths();
}

int ServiceFeed::OpenServiceScreen() {
  // Closing first drops the old screen, digitizer, serial and reopen request, which makes a call
  // on an open frame a clean reopen.
  CloseServiceScreen();
  const std::vector<std::wstring> paths = ListServiceTouchDevicePaths();
  if (!paths.empty() && !device::IsBulkDevicePath(paths.front())) {
    std::wstring serial;
    if (factory_->ReadDeviceSerial(paths.front(), serial) == 0 && serial.size() >= 2 &&
        std::towupper(static_cast<wint_t>(serial[0])) == L'Z' && std::towupper(static_cast<wint_t>(serial[1])) == L'R') {
      // Returns before screen_open_ is set: the caller sees success while IsScreenOpen stays
      // false. The prefix test ignores case, so "zr12" matches too.
      return kScreenOpened;  // never fed by the service; counted as done
    }
  }
  ScreenOptions options;
  options.size = 0;  // the service applies no screen options
  const int result = factory_->OpenFirstScreen(options, screen_);
  if (result == kScreenOpened) {
    BindDigitizer();
    ApplyCalibration();
  }
  // Raised only after binding and calibration; until then OnBulkReadNotification ignores read
  // failures, so one during the opening asks for no reopen.
  screen_open_.store(result == kScreenOpened);
  return result;
}

void ServiceFeed::BindDigitizer() {
  std::shared_ptr<IDigitizerDevice> device;
  // The virtual digitizer is preferred and has to be attached to the screen by a separate call.
  // The fallback is created from the screen itself. If neither works, digitizer_ stays null and
  // opening still succeeds.
  if (factory_->GetVirtualDigitizer(0, device) == 0 && device) {
    digitizer_ = device;
    factory_->AttachDigitizer(*screen_, digitizer_);
  } else if (factory_->CreatePhysicalDigitizer(screen_.get(), device) == 0 && device) {
    digitizer_ = device;
  }
  // Bound even without a digitizer, because the descriptor must still deliver the size and serial.
  factory_->BindScreenDataHandler(screen_.get(), &ServiceFeed::TouchThunk, this);
  factory_->BindScreenInfoHandler(*screen_, &ServiceFeed::DescriptorThunk, this);
}

// SetCalibrationTable only stores the table; it reaches the screen here, at the next open.
void ServiceFeed::ApplyCalibration() {
  bool any = false;
  bool finite = true;
  for (const double value : calibration_) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    // Tests the bits, not the value: sixteen +0.0 entries mean no calibration, while a single -0.0
    // already counts as a table.
    any = any || bits != 0;
    finite = finite && std::isfinite(value);
  }
  if (!any) return;
  if (!finite) {
    // Said once in the feed's lifetime, since each reopen comes through here with the same table.
    if (!bad_calibration_said_) ServiceWarning("the stored calibration holds a value that is not finite: not applied");
    bad_calibration_said_ = true;
    return;
  }
  double matrix[16];
  for (size_t i = 0; i < 16; ++i) matrix[i] = calibration_[i];
  factory_->SetScreenCalibration(matrix, *screen_);
}

void ServiceFeed::CloseServiceScreen() {
  screen_.reset();  // closes the device and joins its threads
  {
    // Must follow the join above: a descriptor callback still running could otherwise write the
    // old serial back.
    std::lock_guard lock(serial_mutex_);
    open_serial_.clear();
  }
  screen_open_.store(false);
  // Dropped last, when the serial is already empty, so a late failure notice naming the old serial
  // cannot raise the request again.
  reopen_requested_.store(false);
  if (digitizer_) {
    // Closed only after the screen's threads have ended, as they send frames to it.
    digitizer_->Close();
    digitizer_.reset();
  }
}

void ServiceFeed::PrimeTouchInterfaces() {
  if (!windows8_or_later_ || IsWindowsSetupInProgress()) return;
  for (const std::wstring& path : hid_pass_.list_touch_hid()) {
    if (hid_pass_.is_touch_product(path)) hid_pass_.prime(path);
  }
}

std::optional<int32_t> ServiceFeed::HandleDeviceEvent(uint32_t event_type, const platform::ServiceDeviceEvent* event) {
  if (event == nullptr) return std::nullopt;
  const bool arrival = event_type == platform::kDeviceEventArrival;
  if (!arrival && event_type != platform::kDeviceEventRemoveComplete) return std::nullopt;
  std::wstring name = event->path;
  // Matching uses an upper-case copy, so "vid_7a3c" is found as well.
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  if (name.find(L"VID_7A3C") == std::wstring::npos) return std::nullopt;
  const bool bulk_class = event->interface_class == platform::DeviceInterfaceClass::kBulkDevice ||
                          event->interface_class == platform::DeviceInterfaceClass::kBulkDriver;
  if (bulk_class && device::IsBulkDevicePath(name)) return arrival ? 0 : 1;
  if (event->interface_class == platform::DeviceInterfaceClass::kHid && name.find(L"PID_0001") != std::wstring::npos) {
    // A removed interface can no longer be opened to read its usage, so vendor and product id
    // decide alone.
    if (!arrival) return 1;
    // The path is opened as the system gave it.
    if (device::HidPathHasUsage(event->path, kTouchUsagePage, kTouchUsage)) return 0;
  }
  return std::nullopt;
}

void ServiceFeed::AddBulkReadCallback() {
  // Keeps the registration single, so that one Unregister with the same function and context
  // undoes it.
  if (callback_added_) return;
  notifications_->Register(&ServiceFeed::NotificationThunk, this);
  callback_added_ = true;
}

void ServiceFeed::RemoveBulkReadCallback() {
  if (!callback_added_) return;
  notifications_->Unregister(&ServiceFeed::NotificationThunk, this);
  callback_added_ = false;
}

void ServiceFeed::TouchThunk(const TouchPointData& event, void* context) {
  static_cast<ServiceFeed*>(context)->OnServiceTouchEvent(event);
}

void ServiceFeed::DescriptorThunk(const ScreenDescriptor& descriptor, void* owner) {
  static_cast<ServiceFeed*>(owner)->OnScreenDescriptor(&descriptor);
}

void ServiceFeed::NotificationThunk(const NotifyMessage& message, void* context) {
  static_cast<ServiceFeed*>(context)->OnBulkReadNotification(message);
}

void ServiceFeed::OnServiceTouchEvent(const TouchPointData& event) {
  if (!event.digitizer) return;
  if (!windows8_or_later_) {
    event.digitizer->SendFrame(event);
    return;
  }
  switch (event.kind) {
    // The begin event is not passed on. Its x is kept and repeated in the begin of every frame
    // built from this input frame.
    case kFrameBegin: frame_value_ = event.x; return;
    case kTouchDown:
    case kTouchMove:
    case kTouchUp: edge_.FilterEdgeEvent(event); return;
    case kFrameEnd: {
      IDigitizerDevice& out = *event.digitizer;
      // One input frame may yield several output frames, each sent below with its own begin and
      // end.
      edge_.BuildEdgeFrames(frames_);
      for (const std::vector<TouchPointData>& frame : frames_) {
        // fetch_add returns the old count, hence the + 1: with the counter at 7, two frames go out
        // as 8 and 9. Begin and end of a frame carry the same number.
        const uint32_t number = emitted_frames_.fetch_add(1) + 1;
        TouchPointData begin;
        begin.kind = kFrameBegin;
        begin.id = static_cast<int32_t>(number);
        begin.x = frame_value_;
        out.SendFrame(begin);
        for (const TouchPointData& point : frame) out.SendFrame(point);
        TouchPointData end;
        end.kind = kFrameEnd;
        end.id = static_cast<int32_t>(number);
        out.SendFrame(end);
      }
      for (std::vector<TouchPointData>& frame : frames_) frame.clear();  // no digitizer kept alive
      return;
    }
    default: return;  // no other kinds reach the feed
  }
}

void ServiceFeed::OnScreenDescriptor(const ScreenDescriptor* descriptor) {
  // With both sides unknown the whole descriptor is ignored, the serial included.
  if (descriptor == nullptr || (descriptor->width_mm == 0 && descriptor->height_mm == 0)) return;
  {
    std::lock_guard lock(serial_mutex_);
    open_serial_ = descriptor->SerialText();
  }
  if (descriptor->width_mm != 0 && descriptor->height_mm != 0) {
    edge_.SetScreenSizeMm(descriptor->width_mm, descriptor->height_mm);
  } else {
    // One missing side makes the edge assist take both defaults, while the registry still gets the
    // reported values: 1200 by 0 mm writes 4724 and 0.
    edge_.SetScreenSizeMm(kDefaultScreenWidthMm, kDefaultScreenHeightMm);
  }
  WriteDwordParam("Param1", HundredthsOfInch(descriptor->width_mm));
  WriteDwordParam("Param2", HundredthsOfInch(descriptor->height_mm));
  WriteDwordParam("Param3", 32);
  WriteDwordParam("Param4", 6);
}

void ServiceFeed::OnBulkReadNotification(const NotifyMessage& message) {
  if (message.Category() != kBulkReadCategory || message.Code() == 0 || message.Code() == 3) return;
  const std::vector<NotifyValue>& items = message.List();
  // The message must hold the serial first and the error number second; any other shape is
  // ignored.
  if (items.size() < 2) return;
  const NotifyValue& serial = items[0];
  if (serial.Kind() != kNotifyWideText && serial.Kind() != kNotifyText) return;
  if (items[1].Kind() != kNotifyInt && items[1].Kind() != kNotifyUInt) return;
  const int32_t error = items[1].IntValue();
  for (const int32_t unplugged : kUnpluggedErrors) {
    if (error == unplugged) return;  // the removal event closes the frame
  }
  if (!screen_open_.load()) return;
  std::lock_guard lock(serial_mutex_);
  // Failures of a frame with another serial are not this feed's concern. Only the flag is set
  // here, because this runs on the posting thread and the screen belongs to the worker.
  if (serial.Text() == open_serial_) reopen_requested_.store(true);
}

std::string ServiceFeed::OpenSerial() const {
  std::lock_guard lock(serial_mutex_);
  return open_serial_;
}

}  // namespace touchsvc
