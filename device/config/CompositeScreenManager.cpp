/*
 * Builds the byte messages that have the touch engine open, place and close the physical screens
 * of a composite screen, and tracks each screen in two steps. OpenPhysicalScreen identifies a
 * frame, checks its membership and records it in opened_ under its serial; RegisterOpenedScreen
 * then finds the device path there and adds it to registered_. A serial without an opened_ record
 * is therefore ignored by both registration and unregistration. The first registration selects
 * current_, and removing the last one resets it. Closing only sends messages; the records stay
 * until UnregisterScreen drops them.
 */
#include "device/config/CompositeScreenManager.h"

#include <cstring>

#include "device/base/ByteReader.h"
#include "device/config/ConfigDeviceName.h"
#include "device/config/ConfigDeviceRegistry.h"
#include "foundation/CConsole.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/PerspectiveMapping.h"
#include "foundation/PipeMessage.h"
#include "foundation/SystemServices.h"
#include "platform/Text.h"

namespace device {
namespace {

// Collects one message front to back. The order of the calls is the layout on the wire, since
// nothing marks where a field starts or what type it has.
class MessageBuilder {
 public:
  // The + 1 copies the terminating NUL too, so "OpenComposite" takes 14 bytes and the payload
  // starts right after it.
  explicit MessageBuilder(const char* command) : bytes_(command, command + std::strlen(command) + 1) {}
  MessageBuilder& Wide(const std::wstring& text) {
    platform::AppendUtf16Le(bytes_, platform::WideToUtf16(text));
    // The 16-bit terminator, written as two bytes: "A1" becomes 41 00 31 00 00 00, and an empty
    // text is just 00 00.
    bytes_.push_back(0);
    bytes_.push_back(0);
    return *this;
  }
  MessageBuilder& Int(int32_t value) {
    // Shifting the unsigned bits gives the same bytes whatever the sign or the host's byte order:
    // 255 becomes FF 00 00 00 and -1 becomes FF FF FF FF.
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
  }
  MessageBuilder& Double(double value) {
    uint64_t bits = 0;
    // Copies the bit pattern rather than converting the number, so 1.0 goes out as six zero bytes,
    // then F0 3F.
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
  }
  // Moves the bytes out, so it has to be the last call on a builder.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

void ConsoleSender::Send(const void* bytes, size_t length) { console_.Send(bytes, length); }

bool IdentifyConfiguredFrame(const std::wstring& path, FrameIdentity* identity) {
  std::wstring serial;
  if (GetConfigDeviceSerial(path, &serial)) {
    identity->serial = serial;
    // A configured path carries neither word. Both are cleared so that an identity the caller
    // reuses keeps nothing from an earlier frame.
    identity->firmware_word = 0;
    identity->build_word = 0;
    return true;
  }
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("compiste: open hid device failed\n");
  return false;
}

std::vector<uint8_t> MakeOpenCompositeMessage(const std::wstring& path, const std::wstring& serial, int32_t value) {
  return MessageBuilder("OpenComposite").Wide(path).Wide(serial).Int(value).Take();
}

std::vector<uint8_t> MakeCloseCompositeMessage(const std::wstring& serial, int32_t value) {
  return MessageBuilder("CloseComposite").Wide(serial).Int(value).Take();
}

// Everything but the serial has a fixed size: 19 bytes of name with its NUL, 128 of transform, 16
// of ints and 32 of doubles. A serial of 8 UTF-16 units adds 18, which makes 213 bytes.
std::vector<uint8_t> MakeSingleScreenConfigMessage(const PhysicalScreenConfig& screen, const double transform[16]) {
  MessageBuilder message("SetSingleScreenCfg");
  message.Wide(screen.serial);
  for (int i = 0; i < 16; ++i) message.Double(transform[i]);
  message.Int(screen.row_in_matrix).Int(screen.col_in_matrix).Int(screen.virtual_digitizer_id).Int(screen.monitor_number);
  message.Double(screen.left_in_monitor)
      .Double(screen.right_in_monitor)
      .Double(screen.top_in_monitor)
      .Double(screen.bottom_in_monitor);
  return message.Take();
}

CompositeScreenManager::CompositeScreenManager() : identifier_(&IdentifyConfiguredFrame) {}

void CompositeScreenManager::SetFrameIdentifier(FrameIdentifier identifier) {
  // An empty function falls back to the built-in identifier, so OpenPhysicalScreen can call
  // identifier_ without testing it.
  identifier_ = identifier ? std::move(identifier) : FrameIdentifier(&IdentifyConfiguredFrame);
}

void CompositeScreenManager::SendMessage(IConsoleSender& console, const std::vector<uint8_t>& message,
                                         const char* command) {
  // A message of exactly kPipeDataSize bytes still goes out; a longer one is dropped whole, never
  // cut short.
  if (message.size() > kPipeDataSize) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" %s of %zu bytes is longer than the pipe takes, not sent\n", command,
                                   message.size());
    return;
  }
  console.Send(message.data(), message.size());
}

bool CompositeScreenManager::IsCompositeEnabled() const {
  std::lock_guard lock(registration_mutex_);
  return !registered_.empty();
}

bool CompositeScreenManager::IsCompositeMember(const std::wstring& serial) const {
  {
    std::lock_guard lock(registration_mutex_);
    if (!registered_.empty()) {
      // The probe carries only a serial, so this lookup relies on the set ordering its screens by
      // serial alone. GetPhysicalScreen relies on the same.
      PhysicalScreenConfig key;
      key.serial = serial;
      return current_.screens.count(key) != 0;
    }
  }
  return FindGroupOfSerial(serial, nullptr);
}

bool CompositeScreenManager::IsScreenOpened(const std::wstring& path) const {
  std::lock_guard lock(registration_mutex_);
  return registered_.count(path) != 0;
}

bool CompositeScreenManager::LookupOpenedPath(const std::wstring& serial, std::wstring* path) const {
  std::lock_guard lock(open_mutex_);
  const auto found = opened_.find(serial);
  if (found == opened_.end()) return false;
  if (path != nullptr) *path = found->second.device_path;
  return true;
}

bool CompositeScreenManager::LookupOpenedScreen(const std::wstring& serial, OpenedScreenRecord* record) const {
  std::lock_guard lock(open_mutex_);
  const auto found = opened_.find(serial);
  if (found == opened_.end()) return false;
  if (record != nullptr) *record = found->second;
  return true;
}

void CompositeScreenManager::GetMatrixSize(int* rows, int* columns, bool* duplicate) const {
  std::lock_guard lock(registration_mutex_);
  if (registered_.empty()) return;
  if (rows != nullptr) *rows = current_.total_row;
  if (columns != nullptr) *columns = current_.total_col;
  // Runs with the registration mutex held, so IsDisplayDuplicate must not lock that mutex again:
  // std::mutex is not recursive.
  if (duplicate != nullptr) *duplicate = IsDisplayDuplicate();
}

void CompositeScreenManager::GetScreenPosition(const std::wstring& serial, int* row, int* column) const {
  PhysicalScreenConfig record;
  if (!GetPhysicalScreen(serial, &record)) return;
  if (row != nullptr) *row = record.row_in_matrix;
  if (column != nullptr) *column = record.col_in_matrix;
}

// Goes from serial to group, from group to composite screen, and from there to the record. It
// reads the configuration and not current_, so it also answers before any screen is registered.
// The two log texts tell a serial that is in no group from one whose group lacks its record.
bool CompositeScreenManager::GetPhysicalScreen(const std::wstring& serial, PhysicalScreenConfig* record) const {
  const std::string narrow = WideToAnsi(serial);
  int group = 0;
  if (!FindGroupOfSerial(serial, &group)) {
    ErrorLogImpl::Instance().Write(" the serialNumber:[%s] is not composite_screen\n", narrow.c_str());
    return false;
  }
  CompositeScreen composite;
  if (FindComposite(group, &composite)) {
    PhysicalScreenConfig key;
    key.serial = serial;
    const auto found = composite.screens.find(key);
    if (found != composite.screens.end()) {
      if (record != nullptr) *record = *found;
      return true;
    }
  }
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" the sn:[%s] is not found in composite_screen:[%d]\n", narrow.c_str(), group);
  return false;
}

bool CompositeScreenManager::OpenPhysicalScreen(const std::wstring& path, IConsoleSender& console, int32_t value) {
  // Tests registered_, not opened_: a path that was asked for but not yet registered passes, has
  // its record replaced and is sent again.
  if (IsScreenOpened(path)) return true;
  GetConfigDeviceRegistry();  // the registry exists before any frame is identified
  FrameIdentity identity;
  if (!identifier_(path, &identity)) return false;
  if (!IsCompositeMember(identity.serial)) return false;
  OpenedScreenRecord record;
  record.device_path = path;
  record.serial = identity.serial;
  record.firmware_word = identity.firmware_word;
  record.build_word = identity.build_word;
  {
    std::lock_guard lock(open_mutex_);
    // Stored before the message leaves, because RegisterOpenedScreen does nothing for a serial
    // that has no record here.
    opened_[identity.serial] = record;
  }
  SendMessage(console, MakeOpenCompositeMessage(path, identity.serial, value), "OpenComposite");
  return true;
}

bool CompositeScreenManager::OpenPhysicalScreens(const std::vector<std::wstring>& paths, IConsoleSender& console,
                                                 int32_t value) {
  if (CompositeScreens().empty()) return false;
  // Single results are ignored, so one refused path does not stop the rest. The final answer also
  // counts screens recorded by earlier calls.
  for (const std::wstring& path : paths) OpenPhysicalScreen(path, console, value);
  std::lock_guard lock(open_mutex_);
  return !opened_.empty();
}

void CompositeScreenManager::RegisterOpenedScreen(const std::wstring& serial) {
  std::wstring path;
  if (!LookupOpenedPath(serial, &path)) return;
  std::lock_guard lock(registration_mutex_);
  // Only the first registration chooses the composite screen; later ones leave current_ as it is,
  // whichever group their serial belongs to.
  if (registered_.empty()) {
    int group = 0;
    CompositeScreen composite;
    if (FindGroupOfSerial(serial, &group) && FindComposite(group, &composite)) {
      current_ = composite;
    } else {
      LogDeviceErrorDetail(" the opened physical screen:[%s] is not found in the configure.\n", WideToAnsi(serial));
    }
  }
  // A second report for the same path changes nothing, as emplace keeps the existing entry.
  registered_.emplace(path, serial);
}

void CompositeScreenManager::UnregisterScreen(const std::wstring& serial) {
  std::wstring path;
  // The path has to be fetched before the record is erased below, since registered_ is keyed by
  // path and not by serial.
  if (!LookupOpenedPath(serial, &path)) return;
  {
    std::lock_guard lock(registration_mutex_);
    registered_.erase(path);
    if (registered_.empty()) current_ = CompositeScreen();
  }
  std::lock_guard lock(open_mutex_);
  opened_.erase(serial);
}

// Returns a copy so that callers can loop without the lock. UnregisterScreen locks the same mutex
// and erases from opened_, which a loop over the map itself would not survive.
std::vector<std::wstring> CompositeScreenManager::OpenedSerials() const {
  std::lock_guard lock(open_mutex_);
  std::vector<std::wstring> serials;
  for (const auto& [serial, record] : opened_) serials.push_back(serial);
  return serials;
}

void CompositeScreenManager::UnregisterAllScreens() {
  for (const std::wstring& serial : OpenedSerials()) UnregisterScreen(serial);
}

void CompositeScreenManager::SendCloseComposite(const std::wstring& serial, IConsoleSender& console, int32_t value) {
  if (!IsCompositeMember(serial)) return;
  SendMessage(console, MakeCloseCompositeMessage(serial, value), "CloseComposite");
}

void CompositeScreenManager::CloseCompositeScreens(IConsoleSender& console, int32_t value) {
  for (const std::wstring& serial : OpenedSerials()) SendCloseComposite(serial, console, value);
}

bool CompositeScreenManager::SendSingleScreenConfig(const std::wstring& serial, const double* calibration,
                                                    IConsoleSender& console) {
  PhysicalScreenConfig screen;
  if (!GetPhysicalScreen(serial, &screen)) return false;
  double transform[16];
  if (calibration != nullptr) {
    // Copies 128 bytes, so a calibration that is given must point to 16 readable doubles.
    std::memcpy(transform, calibration, sizeof(transform));
  } else {
    foundation::ComputeDefaultScreenTransform(transform);  // the file's transform is not sent
  }
  SendMessage(console, MakeSingleScreenConfigMessage(screen, transform), "SetSingleScreenCfg");
  return true;
}

CompositeScreen CompositeScreenManager::CurrentComposite() const {
  std::lock_guard lock(registration_mutex_);
  return current_;
}

void CompositeScreenManager::OnReloaded() {
  std::lock_guard lock(registration_mutex_);
  current_ = CompositeScreen();
}

}  // namespace device
