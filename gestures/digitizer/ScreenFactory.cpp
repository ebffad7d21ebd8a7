/*
 * Turns a device path into an opened screen and connects that screen to its callers' handlers,
 * recording and digitizer outputs. Both open calls check the caller's slot and the device's
 * presence, make a screen, and pass it to OpenInto, which fills the slot only after the device has
 * opened. Serial reading picks its route by the kind of path: bulk, config name or HID. Facts read
 * from an open screen feed the descriptor, the recording's file name and the choice of a physical
 * digitizer. Virtual digitizers come from a pool that the factory points to, normally the one
 * shared by the process.
 */
#include "gestures/digitizer/ScreenFactory.h"

#include <cwchar>

#include "device/base/SafeFileName.h"
#include "device/base/SimFrameInstall.h"
#include "device/config/ConfigDeviceName.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/hid/UsbHid.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/digitizer/DigitizerRelayLink.h"
#include "gestures/digitizer/PhysicalDigitizerDevice.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Win32Error.h"

namespace JY_KV_Service {
namespace {

constexpr uint16_t kTouchProductId = 0x0001;
constexpr uint16_t kTouchUsagePage = 0x8C;
constexpr uint16_t kTouchUsage = 1;
constexpr int kSerialAttempts = 3;
constexpr size_t kSerialBufferBytes = 520;

bool StartsWithConfigPrefix(const std::wstring& path) {
  if (path.size() < device::kConfigDevicePrefix.size()) return false;
  for (size_t i = 0; i < device::kConfigDevicePrefix.size(); ++i) {
    // Only the path is lower-cased, so the prefix constant itself must stay in lower case.
    if (static_cast<wchar_t>(std::towlower(path[i])) != device::kConfigDevicePrefix[i]) return false;
  }
  return true;
}

bool SamePathNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace

ScreenFactory::ScreenFactory(ScreenMaker make_screen, PresenceTest is_present, VirtualDigitizerPool* pool)
    : make_screen_(std::move(make_screen)), is_present_(std::move(is_present)), pool_(pool) {
  // Filling the defaults here lets the other methods use both members without testing them.
  if (!is_present_) is_present_ = &ScreenFactory::IsDevicePresent;
  if (pool_ == nullptr) pool_ = &VirtualDigitizerPool::Instance();
}

std::vector<std::wstring> ScreenFactory::ListTouchDevicePaths() {
  device::DeviceList list;
  device::EnumerateHidDevices(device::kMakerVendorId, kTouchProductId, &list, kTouchUsagePage,
                              kTouchUsage);
  device::AppendBulkDevices(&list);
  std::vector<std::wstring> paths;
  for (const device::DeviceListEntry& entry : list) paths.push_back(entry.path);
  return paths;
}

bool ScreenFactory::IsAnyTouchDevicePresent() { return !ListTouchDevicePaths().empty(); }

bool ScreenFactory::IsDevicePresent(const std::wstring& path) {
  // A config name is accepted without enumerating devices; whether it can be opened is left to
  // OpenDevice.
  if (StartsWithConfigPrefix(path)) return true;
  for (const std::wstring& present : ListTouchDevicePaths()) {
    if (SamePathNoCase(present, path)) return true;
  }
  return false;
}

ScreenDescriptor ScreenFactory::BuildScreenDescriptor(const ScreenFacts& facts) {
  ScreenDescriptor d;
  d.SetSerial(facts.serial);
  // Orientations 0 and 2 keep the sides and any other value swaps them: a frame of 1200 by 700 mm
  // with orientation 1 is described as 700 by 1200.
  const bool quarter_turn = facts.orientation != 0 && facts.orientation != 2;
  const auto width = static_cast<uint16_t>(facts.width_mm);
  const auto height = static_cast<uint16_t>(facts.height_mm);
  d.width_mm = quarter_turn ? height : width;
  d.height_mm = quarter_turn ? width : height;
  // Firmware word 0x0512 and build word 0x0003 give 0x05120003, so the top byte is the one
  // HardwareType returns. The shift is done unsigned because a firmware word from 0x8000 up
  // reaches the sign bit.
  d.hardware_version = static_cast<int32_t>((static_cast<uint32_t>(facts.firmware_word) << 16) |
                                            facts.build_word);
  d.device_string_word = facts.device_string_word;
  d.resolution_byte = facts.resolution_byte;
  // A negative resolution_mode means the frame gave none, and the firmware level then decides
  // between 0 and 16. With -1 and firmware_level1 false the result is 16; with 3 it is 3 whatever
  // the level.
  int32_t mode = facts.firmware_level1 ? 0 : 16;
  if (facts.resolution_mode >= 0) mode = facts.resolution_mode;
  d.resolution_mode = static_cast<uint8_t>(mode & 0xFF);
  d.firmware_info = facts.firmware_info;
  d.SetProduct(facts.model_series);
  return d;
}

int ScreenFactory::OpenInto(std::unique_ptr<IOpenedScreen> screen, const std::wstring& path,
                            const ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out) {
  if (!screen->OpenDevice(path)) return 5;  // the screen is destroyed here
  // Options of another size are ignored without an error, and the open still succeeds. They are
  // applied before the properties are requested.
  if (options.size == 56) screen->ApplyOpenOptions(options);
  out = std::move(screen);
  // A bulk-only frame's open asks for the description itself; a second request would
  // have it applied again while the first frames are decoded.
  if (!CUsbKVScreen::IsBulkOnlyPath(path)) out->ReadProperties();
  return 0;
}

int ScreenFactory::OpenScreenByPath(const std::wstring& path, const ScreenOptions& options,
                                    std::unique_ptr<IOpenedScreen>& out) {
  // The checks run from cheap to costly and fix which code wins: a filled slot gives 4 even when
  // the device is absent too. On every failure the caller's slot is left as it was.
  if (out) return 4;
  if (!is_present_(path)) return 8;
  std::unique_ptr<IOpenedScreen> screen = make_screen_ ? make_screen_() : nullptr;
  if (!screen) return 7;
  return OpenInto(std::move(screen), path, options, out);
}

int ScreenFactory::OpenFirstScreen(ScreenOptions& options, std::unique_ptr<IOpenedScreen>& out) {
  if (out) return 4;
  // This asks the device list directly, so a presence test given to the constructor has no say
  // here and config names are not considered.
  if (!IsAnyTouchDevicePresent()) return 8;
  std::unique_ptr<IOpenedScreen> screen = make_screen_ ? make_screen_() : nullptr;
  if (!screen) return 7;
  const std::vector<std::wstring> paths = ListTouchDevicePaths();
  // The list is read a second time after the screen is made; a frame unplugged in between gives 5
  // rather than 8.
  if (paths.empty()) return 5;
  // HID interfaces lead the list, so a bulk device is opened only when there is no HID one. If
  // this first path fails to open, the others are not tried.
  const int result = OpenInto(std::move(screen), paths.front(), options, out);
  // The caller learns through its own options which path was chosen, and only when the open
  // succeeded.
  if (result == 0) options.text = device::NarrowFromWide(paths.front());
  return result;
}

int ScreenFactory::ReadDeviceSerial(const std::wstring& path, std::wstring& serial) {
  if (device::IsBulkDevicePath(path)) {
    return device::GetBulkDeviceIdentity(path, &serial, nullptr, nullptr) ? 0 : 5;
  }
  if (StartsWithConfigPrefix(path)) return device::GetConfigDeviceSerial(path, &serial) ? 0 : 5;
  uint32_t error = 0;
  std::unique_ptr<platform::HidDevice> hid = device::HidBackend()->Open(
      path, platform::HidAccess::kReadWrite, platform::HidShare::kShared, &error);
  if (!hid) {
    LogError(" create file fail:%d\n", static_cast<int>(error));
    // This is the system's error code, which can be equal to one of the factory's own results, so
    // callers should rely only on zero or non-zero.
    return static_cast<int>(error);
  }
  int result = static_cast<int>(platform::kErrorGenFailure);
  for (int attempt = 0; attempt < kSerialAttempts; ++attempt) {
    // The pause falls between attempts only, so three failures cost two pauses.
    if (attempt > 0) platform::SleepMs(1);
    // 260 characters, the 520-byte string buffer of the HID string request.
    wchar_t buffer[kSerialBufferBytes / 2] = {};
    // Zero means the request failed. The buffer is declared inside the loop, so each attempt
    // starts from zeros and keeps nothing of the one before.
    if (::ReadHidInfoString(hid.get(), buffer, sizeof(buffer)) != 0) {
      // The bounded length also covers a string that fills the buffer without a terminator.
      serial.assign(buffer, wcsnlen(buffer, kSerialBufferBytes / 2));
      return 0;
    }
    LogError(" get serial string failed:%d\n", result);
  }
  return result;
}

int ScreenFactory::BindScreenInfoHandler(IOpenedScreen& screen, ScreenInfoFn handler, void* owner) {
  // The handler is installed before the facts are read, so a property record arriving meanwhile is
  // not missed; the handler may then be called twice.
  screen.SetScreenInfoHandler(handler, owner);
  ScreenFacts facts;
  if (!screen.IsOpen() || !screen.ReadFacts(facts)) return 0;
  const ScreenDescriptor descriptor = BuildScreenDescriptor(facts);
  // This call runs on the binding thread, before the method returns. A null handler just unbinds.
  if (handler != nullptr) handler(descriptor, owner);
  return 0;
}

int ScreenFactory::SetScreenCalibration(const double (&matrix)[16], IOpenedScreen& screen) {
  screen.SetCalibration(matrix);
  return 0;
}

void ScreenFactory::UseOwnDigitizerPoolForTesting(DigitizerSinkOpener opener) {
  own_pool_ = std::make_shared<VirtualDigitizerPool>();
  own_pool_->SetSinkOpenerForTesting(std::move(opener));
  // The factory keeps a plain pointer to the pool in use, and own_pool_ is what keeps this one
  // alive.
  pool_ = own_pool_.get();
}

void ShutdownDigitizerOutputs() {
  // Only the process's pool is reached; a pool passed to a factory or made by its test hook is not
  // shut down here.
  VirtualDigitizerPool::Instance().Shutdown();
  DigitizerRelayLink::Instance().Shutdown();
}

bool ScreenFactory::IsVistaOrLater() { return IsOsMajorAbove5(); }

int ScreenFactory::BindScreenDataHandler(IOpenedScreen* screen, TouchPointFn handler, void* owner) {
  if (screen == nullptr) return 4;
  // The handler is in place before recording is considered, and it stays bound when no recording
  // starts.
  screen->SetPointCallback(handler, owner);
  return StartRawDataRecording(screen);
}

int StartRawDataRecording(IOpenedScreen* screen) {
  if (screen == nullptr) return 4;
  if (!screen->RawDataLoggingOn()) return 0;
  ScreenFacts facts;
  screen->ReadFacts(facts);
  // The serial names the file only when it is a safe file name.
  const std::string name = device::SafeFileNamePiece(facts.serial);
  if (name.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    // A serial that cannot name a file costs only the recording; touch data still flows, so the
    // result stays 0.
    ErrorLogImpl::Instance().Write(" no raw data recording: the serial names no file\n");
    return 0;
  }
  const std::string folder = platform::JoinPath(platform::DataDir(), "log");
  platform::MakeDirectories(folder);
  // The path is passed without an extension, as a base for the screen to build on.
  screen->StartRawDataRecording(platform::JoinPath(folder, name));
  return 0;
}

int ScreenFactory::CreatePhysicalDigitizer(IOpenedScreen* screen, std::shared_ptr<IDigitizerDevice>& out) {
  if (screen == nullptr) return 4;
  if (!IsVistaOrLater()) return 5;
  ScreenFacts facts;
  if (!screen->ReadFacts(facts)) return 5;
  const uint8_t type = HardwareType(facts);
  // Firmware word 0x0512 has type 0x05 and passes; 0x0812 has type 0x08 and is refused.
  if (type < 0x04 || type > 0x07) return 5;
  auto device = std::make_shared<PhysicalDigitizerDevice>();
  // Open also returns true when only its reopen thread is running, so a result of 0 does not mean
  // the interface is open yet.
  if (!device->Open(platform::Utf8ToWide(facts.serial))) return 5;  // destroyed here
  // The device goes to the screen as well as to the caller, so dropping the caller's pointer need
  // not end it.
  screen->StoreDigitizer(device);
  out = device;
  return 0;
}

int ScreenFactory::GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) {
  if (!IsVistaOrLater()) return 5;
  std::shared_ptr<VirtualDigitizerDevice> device;
  // The pool fills a pointer of the concrete type, so a local takes it first; on failure the
  // caller's pointer is left untouched.
  if (!pool_->Get(index, device)) return 5;
  out = device;
  return 0;
}

int ScreenFactory::AttachDigitizer(IOpenedScreen& screen, const std::shared_ptr<IDigitizerDevice>& device) {
  screen.SetDigitizer(device);
  return 0;
}

int ScreenFactory::ReleaseDigitizer(std::shared_ptr<IDigitizerDevice>& device) {
  // Others may still share the device, so it is closed explicitly rather than by dropping the
  // pointer. For a virtual digitizer this releases one counted open, and the device stays open
  // while other opens remain.
  if (device) device->Close();
  device.reset();
  return 0;
}

}  // namespace JY_KV_Service
