// The tray program's commands. Each handler gets the payload (the bytes after the
// name's NUL) and how many bytes of the zero-filled receive buffer follow it, so a
// short payload reads as zeros and nothing is read past the buffer. A record that
// must arrive whole (a physical screen, a list of display transforms) is checked
// against the length of the received message.
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/CalibrationBlock.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/MultiDisplayTransformEntry.h"
#include "foundation/SystemServices.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "helper/ConsoleServer.h"
#include "platform/Text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one answer in a single buffer: the name with its NUL, then each field in the order of the
// chained calls. That order is the layout on the wire, so swapping two calls changes what the
// receiver reads.
class Reply {
 public:
  // The + 1 copies the terminating NUL too, so the receiver can tell the name from the fields:
  // "CloseUSB" takes 9 bytes.
  explicit Reply(const char* name) : bytes_(name, name + std::strlen(name) + 1) {}
  // Appends four bytes, lowest first, whatever the byte order of the host: 7 becomes 07 00 00 00.
  // The shifts work on the unsigned value, so -1 gives four FF bytes.
  Reply& Int(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // Appends the bytes with no length in front. The handlers pass strings from TakeWide, whose NUL
  // unit marks where the next field starts.
  Reply& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  void SendBy(ConsoleServer& server) const { server.Send(bytes_.data(), bytes_.size()); }

 private:
  Bytes bytes_;
};

// Reads a wide string (UTF-16LE code units up to a NUL unit) at `at`, bounded by
// `available`; returns its bytes with the NUL unit (added when the bytes end first)
// and advances `at` and `available` past it.
Bytes TakeWide(const uint8_t*& at, size_t& available) {
  Bytes out;
  // A code unit needs two bytes, so a single byte left at the end is neither read nor counted off.
  while (available >= 2) {
    const uint8_t lo = at[0], hi = at[1];
    at += 2;
    available -= 2;
    out.push_back(lo);
    out.push_back(hi);
    // Only a unit with both bytes zero ends the string; "A" is 41 00 and goes on. The NUL unit has
    // already been pushed, so the result carries it.
    if (lo == 0 && hi == 0) return out;
  }
  // The input ended without a NUL unit. Adding one keeps the result terminated when a reply echoes
  // it; with nothing available the result is just 00 00, an empty string.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Reads four bytes, lowest first, and moves past them. With fewer than four left it returns 0 and
// moves nothing, so a missing field cannot be told from a sent 0.
int32_t TakeInt(const uint8_t*& at, size_t& available) {
  if (available < 4) return 0;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  at += 4;
  available -= 4;
  return static_cast<int32_t>(u);
}

// These names key the handler table and fill CommandNames, and several also name the reply. The
// open and close handlers for USB and composite spell the reply name as a literal, so a renamed
// command has to change there as well.
constexpr char kOpenUSB[] = "OpenUSB";
constexpr char kCloseUSB[] = "CloseUSB";
constexpr char kGetHardwareProperty[] = "GetHardwareProperty";
constexpr char kSetTrans[] = "SetTrans";
constexpr char kSetCalibrationProfile[] = "SetCalibrationProfile";
constexpr char kSetParam[] = "SetParam";
constexpr char kOpenComposite[] = "OpenComposite";
constexpr char kCloseComposite[] = "CloseComposite";
constexpr char kSetSingleScreenCfg[] = "SetSingleScreenCfg";
constexpr char kEnableCompositeDuplicate[] = "EnableCompositeDuplicate";
constexpr char kSetMultiDisplayScreenTrans[] = "SetMultiDisplayScreenTrans";
constexpr char kDisplayChanged[] = "DisplayChanged";
constexpr char kQueryStatusHint[] = "QueryStatusHint";
constexpr char kRescale[] = "Rescale";
constexpr char kQueryDevScaled[] = "QueryDevScaled";
constexpr char kQueryDevHeight[] = "QueryDevHeight";
constexpr char kUpdateScaledDev[] = "UpdateScaledDev";
constexpr char kSetDevHeight[] = "SetDevHeight";
constexpr char kServiceToHandleDevice[] = "ServiceToHandleDevice";

// The text of a wide string's bytes (without its NUL unit).
std::wstring WideText(const Bytes& bytes) {
  // Collected as UTF-16 first, because wchar_t is not 16 bits wide on every platform; surrogate
  // pairs reach the conversion whole. The bytes 41 00 42 00 00 00 give "AB".
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return platform::Utf16ToWide(units);
}

// Gathers eight bytes, lowest first, into an integer and copies its bits into the double, which
// needs neither alignment nor a pointer cast: 00 00 00 00 00 00 F0 3F gives 1.0. With fewer than
// eight bytes it returns 0 and moves nothing.
double TakeDouble(const uint8_t*& at, size_t& available) {
  if (available < 8) return 0;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(at[i]) << (8 * i);
  at += 8;
  available -= 8;
  double d = 0;
  std::memcpy(&d, &u, sizeof(d));
  return d;
}

// Bytes that follow the serial in a SetSingleScreenCfg record: 16 doubles of transform (128), four
// ints (16) and four doubles for the edges (32), 176 together. It has to change along with the
// reads in CommandSetSingleScreenCfg.
constexpr size_t kPhysicalScreenTail = 176;

// The payload bytes of the dispatched message for a command name.
size_t PayloadInMessage(const ConsoleServer& server, const char* name) {
  const size_t name_size = std::strlen(name) + 1;
  // The comparison comes before the subtraction because size_t would wrap below zero. A 200-byte
  // SetSingleScreenCfg message, whose name takes 19 bytes with its NUL, has 181 payload bytes; a
  // message holding just the name has 0.
  return server.DispatchedLength() > name_size ? server.DispatchedLength() - name_size : 0;
}

}  // namespace

// Closes the single screen and the composite members, then opens the path as a multi-display frame
// or as a single screen. The reply puts the fields in another order than the request: serial,
// result, reason, path.
void ConsoleServer::CommandOpenUsb(const uint8_t* payload, size_t available) {
  // Each Take call moves payload and available forward, so the reads have to stay in the order of
  // the fields.
  const Bytes path_bytes = TakeWide(payload, available);
  const Bytes serial_bytes = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  const std::wstring path = WideText(path_bytes);
  const std::wstring serial = WideText(serial_bytes);
  const std::string narrow_path = device::NarrowFromWide(path);

  CloseSingleScreen();
  CloseCompositeMembers();
  DetectNativeTouchSupport();
  bool opened = false;
  // The serial alone picks the way of opening. If a multi-display member fails to open, it is not
  // tried again as a single screen.
  if (multi_display_screen_ && multi_display_screen_->IsMember(serial)) {
    ScreenOptions options;
    FillOpenOptions(Options(), 1, options);
    opened = multi_display_screen_->Open(path, options);
    if (!opened) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("open multi display device:%s, fail\n", narrow_path.c_str());
    }
  } else {
    opened = OpenSingleScreen(path);
    if (!opened) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("open device:%s, fail\n", narrow_path.c_str());
    }
  }
  // Set whether or not the open succeeded, and before the reply goes out.
  if (reason == 7) console_answer_.Set();
  // The result field is 0 for success and 1 for failure, as in the other replies that report an
  // outcome. Path and serial are echoed as the bytes received.
  Reply("OpenUSB").Raw(serial_bytes).Int(opened ? 0 : 1).Int(reason).Raw(path_bytes).SendBy(*this);
  // The reply is sent before AfterDeviceOpened runs, so the client gets its answer ahead of that
  // follow-up work.
  if (opened) {
    AfterDeviceOpened();
  } else {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("Open USB Device: %s\n", narrow_path.c_str());
  }
}

// Adds one member to the composite screen and, unlike CommandOpenUsb, closes nothing first. Its
// reply carries the serial but not the path.
void ConsoleServer::CommandOpenComposite(const uint8_t* payload, size_t available) {
  const Bytes path_bytes = TakeWide(payload, available);
  const Bytes serial_bytes = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  const std::wstring path = WideText(path_bytes);
  const std::wstring serial = WideText(serial_bytes);
  const std::string narrow_serial = device::NarrowFromWide(serial);
  ErrorLogImpl::Instance().Write(" devPath:%s, sn:%s\n", device::NarrowFromWide(path).c_str(),
                                 narrow_serial.c_str());
  // Held until the reply is sent, so no other holder of this lock can change the members between
  // the add, the descriptor report and the answer.
  std::lock_guard lock(composite_mutex_);
  DetectNativeTouchSupport();
  ScreenOptions options;
  FillOpenOptions(Options(), 1, options);
  // Starts as failed, so a missing composite screen and a refused member give the same answer.
  int32_t failed = 1;
  if (composite_screen_ && composite_screen_->AddMemberScreen(path, serial, options)) {
    composite_screen_->ReportMemberScreenDescriptor(this, serial);
    failed = 0;
  } else {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" open single screen fail:%s\n", narrow_serial.c_str());
  }
  if (reason == 7) console_answer_.Set();
  Reply("OpenComposite").Raw(serial_bytes).Int(failed).Int(reason).SendBy(*this);
}

// The serial does not choose what gets closed: CloseSingleScreen takes no argument. It serves the
// notice and the echo in the reply, and the result is 0 in every case.
void ConsoleServer::CommandCloseUsb(const uint8_t* payload, size_t available) {
  const Bytes serial_bytes = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  // The notice goes out before the screen is closed; CommandCloseComposite does it the other way
  // round.
  DeviceClosedNotice(device::NarrowFromWide(WideText(serial_bytes)));
  CloseSingleScreen();
  if (kv_server_) kv_server_->ClearScreenInfos();
  Reply("CloseUSB").Raw(serial_bytes).Int(0).Int(reason).SendBy(*this);
}

void ConsoleServer::CommandCloseComposite(const uint8_t* payload, size_t available) {
  const Bytes serial_bytes = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  {
    // Covers the removal and the notice; the reply is sent after the lock is released. The result
    // is 0 even when there is no composite screen.
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_) composite_screen_->RemoveMember(WideText(serial_bytes));
    DeviceClosedNotice(device::NarrowFromWide(WideText(serial_bytes)));
  }
  Reply("CloseComposite").Raw(serial_bytes).Int(0).Int(reason).SendBy(*this);
}

void ConsoleServer::CommandSetSingleScreenCfg(const uint8_t* payload, size_t available) {
  // TakeWide moves payload, so the start is kept to work out how many bytes the serial took, its
  // NUL unit included.
  const uint8_t* start = payload;
  const Bytes serial_bytes = TakeWide(payload, available);
  // The record must lie within the message: a serial without its NUL or a short
  // tail is refused.
  const size_t in_message = PayloadInMessage(*this, kSetSingleScreenCfg);
  const auto used = static_cast<size_t>(payload - start);
  // The first test catches a serial that ran on into the zero filling behind the message, and it
  // keeps the subtraction from wrapping. With the serial "AB" (6 bytes), a payload of 181 leaves
  // 175 and is refused, while 182 leaves exactly 176 and passes.
  if (used > in_message || in_message - used < kPhysicalScreenTail) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("SetSingleScreenCfg: %d payload bytes, a serial and %d expected\n",
                                   static_cast<int>(in_message), static_cast<int>(kPhysicalScreenTail));
    return;
  }
  device::PhysicalScreenConfig config;
  config.serial = WideText(serial_bytes);
  // The reference makes the loop fill the record itself. From here on the reads follow the wire
  // order, with left and right before top and bottom; a swapped pair of the same type would still
  // compile and store wrong values.
  for (double& v : config.transform) v = TakeDouble(payload, available);
  config.row_in_matrix = TakeInt(payload, available);
  config.col_in_matrix = TakeInt(payload, available);
  config.virtual_digitizer_id = TakeInt(payload, available);
  config.monitor_number = TakeInt(payload, available);
  config.left_in_monitor = TakeDouble(payload, available);
  config.right_in_monitor = TakeDouble(payload, available);
  config.top_in_monitor = TakeDouble(payload, available);
  config.bottom_in_monitor = TakeDouble(payload, available);
  // The record is handed to the settings first and then to the running composite screen. This
  // command sends no reply.
  if (kv_server_) kv_server_->SavePhysicalScreen(config);
  std::lock_guard lock(composite_mutex_);
  if (composite_screen_) composite_screen_->UpdatePhysicalScreen(config);
}

void ConsoleServer::CommandEnableCompositeDuplicate(const uint8_t* payload, size_t available) {
  // Any nonzero first byte turns duplication on; an empty payload turns it off.
  const bool on = available >= 1 && payload[0] != 0;
  {
    // As every composite change: the members must not come or go meanwhile.
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_) composite_screen_->SetDuplicate(on);
    if (composite_config_) composite_config_->SetDisplayDuplicate(on);
  }
  TiXmlElement* root = settings_.Document().RootElement();
  TiXmlElement* manager = root != nullptr ? root->FirstChildElement("composite_screen_manager") : nullptr;
  // Without a composite_screen_manager element nothing is created or saved. The running screen and
  // its configuration have already taken the new state by then.
  if (manager == nullptr) return;
  manager->SetAttribute("is_display_duplicate", on ? "true" : "false");
  settings_.Save();
}

// Sends no reply of its own: it binds GetDevInfo as the handler for the screen's information, with
// this server as its context. An open single screen is preferred to the multi-display frame.
void ConsoleServer::CommandGetHardwareProperty() {
  {
    std::lock_guard lock(single_mutex_);
    if (single_screen_) {
      screen_factory_->BindScreenInfoHandler(*single_screen_, &ConsoleServer::GetDevInfo, this);
      return;
    }
  }
  // Reached when there is no single screen. With no opened frame either, the command does nothing.
  JY_KV_Service::IOpenedScreen* frame = multi_display_screen_ ? multi_display_screen_->OpenedScreen() : nullptr;
  if (frame != nullptr) screen_factory_->BindScreenInfoHandler(*frame, &ConsoleServer::GetDevInfo, this);
}

// ---- calibration and option commands ----

void ConsoleServer::CommandSetParam(const uint8_t* payload, size_t available) {
  OptionBlock block;
  int32_t failed = 1;
  // Besides being readable, the block must state its own size as kWireSize; a block that states
  // another size is refused before any option is applied.
  if (!OptionBlock::FromBytes(payload, available, &block) || block.size != static_cast<int32_t>(OptionBlock::kWireSize)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("SetParam Fail for param size error:%d\n", block.size);
  } else if (!ApplyOptionBlock(block)) {
    JY_KV_Service::LogError("SetParam Fail for set cfg error\n");
    static constexpr char kFail[] = "SetParam Fail";
    // A refused option block is answered with two messages: this text, whose sizeof includes the
    // NUL, and then the usual reply with result 1. A size error gives the usual reply alone.
    Send(kFail, sizeof(kFail));
  } else {
    failed = 0;
  }
  Reply(kSetParam).Int(failed).SendBy(*this);
}

void ConsoleServer::CommandSetTrans(const uint8_t* payload, size_t available) {
  const CalibrationBlock block = CalibrationBlock::FromBytes(payload, available);
  int32_t failed = 1;
  // The size the block states about itself is the check here; on a mismatch the matrix is not used
  // and the reply carries 1.
  if (block.size == static_cast<int32_t>(CalibrationBlock::kWireSize)) {
    double matrix[16];
    std::copy(block.matrix.begin(), block.matrix.end(), matrix);
    failed = ApplyCalibration(matrix) ? 0 : 1;
  } else {
    JY_KV_Service::LogError("SetTrans Fail\n");
  }
  Reply(kSetTrans).Int(failed).SendBy(*this);
}

void ConsoleServer::CommandSetCalibrationProfile(const uint8_t* payload, size_t available) {
  const int32_t index = TakeInt(payload, available);
  int32_t failed = 1;
  {
    // Held over selecting the profile, reading it back and applying it, so another settings writer
    // cannot switch profiles in between. ApplyCalibration locks the settings again inside, which
    // works because that mutex is recursive.
    std::lock_guard lock(settings_mutex_);
    if (settings_.SetCalibrationProfile(index)) {
      double matrix[16] = {};
      settings_.GetCurrentCalibrationProfile(matrix);
      failed = ApplyCalibration(matrix) ? 0 : 1;
    } else {
      JY_KV_Service::LogError("SetCalibarionProfile Fail\n");
    }
  }
  Reply(kSetCalibrationProfile).Int(failed).SendBy(*this);
}

// ---- display, scaling and service commands ----

void ConsoleServer::CommandSetMultiDisplayScreenTrans(const uint8_t* payload, size_t available) {
  int32_t failed = 1;
  // The smaller of the two limits, so the list is taken neither from the zero filling behind the
  // message nor from beyond the buffer.
  const size_t in_message = std::min(PayloadInMessage(*this, kSetMultiDisplayScreenTrans), available);
  std::vector<MultiDisplayTransformEntry> entries;
  if (!multi_display_screen_ || !multi_display_screen_->IsOpen()) {
    JY_KV_Service::LogError("SetMultiDisplayScreenTrans: no multi-display frame is open\n");
  } else if (!MultiDisplayTransformEntry::ReadList(payload, in_message, entries)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(
        "SetMultiDisplayScreenTrans: count %d refused (0..%d entries of %d bytes within %d payload bytes)\n",
        TakeInt(payload, available), MultiDisplayTransformEntry::kMaxPerMessage,
        static_cast<int>(MultiDisplayTransformEntry::kWireSize), static_cast<int>(in_message));
  } else {
    // Ordered by (row, column); a repeated cell keeps its last entry.
    std::map<std::pair<int32_t, int32_t>, device::SubDisplayScreen> cells;
    for (const MultiDisplayTransformEntry& entry : entries) {
      device::SubDisplayScreen sub;
      sub.row_in_matrix = entry.row;
      sub.col_in_matrix = entry.column;
      for (size_t i = 0; i < 4; ++i) {
        sub.calibration_points[i] = {entry.measured[i].x, entry.measured[i].y};
        sub.expected_points[i] = {entry.expected[i].x, entry.expected[i].y};
      }
      // Only the value 1 marks the expected points as given by the client. They are copied in
      // either case, so this flag tells whether they count.
      sub.has_expected_points = entry.custom_expected == 1;
      cells[{entry.row, entry.column}] = sub;
    }
    // Two lists built from the same map, hence in the same cell order: configs goes to the open
    // frame, displays to the settings.
    std::vector<JY_KV_Service::SubDisplayConfig> configs;
    std::vector<device::SubDisplayScreen> displays;
    for (const auto& [cell, sub] : cells) {
      configs.push_back(JY_KV_Service::SubDisplayConfig::From(sub));
      displays.push_back(sub);
    }
    // The frame takes the transforms first and they are saved only if it accepts them. If the
    // saving fails, the reply says 1 although the frame already uses the new transforms.
    if (multi_display_screen_->SetTrans(configs)) {
      std::lock_guard lock(settings_mutex_);
      failed = settings_.SaveMultiDisplayTransforms(multi_display_screen_->Serial(), displays) ? 0 : 1;
    }
  }
  Reply(kSetMultiDisplayScreenTrans).Int(failed).SendBy(*this);
}

// Refreshes the display orientation before the composite screen is told of the change. A payload
// shorter than four bytes counts as 0, which passes false.
void ConsoleServer::CommandDisplayChanged(const uint8_t* payload, size_t available) {
  const int32_t bound_with_display = TakeInt(payload, available);
  JY_KV_Service::UpdateDisplayOrientation(bound_with_display != 0);
  std::lock_guard lock(composite_mutex_);
  if (composite_screen_) composite_screen_->OnDisplayChanged();
}

// Unlike the device commands, this one carries narrow text. It ends at the first zero byte, or at
// the end of the available bytes when there is none, so the string is never built past the buffer.
void ConsoleServer::CommandQueryStatusHint(const uint8_t* payload, size_t available) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(payload, 0, available));
  const size_t length = end != nullptr ? static_cast<size_t>(end - payload) : available;
  if (kv_server_) {
    kv_server_->NotifyUi(15, {JY_KV_Service::ExternalValue{std::string(reinterpret_cast<const char*>(payload), length)}});
  }
}

// The serial is echoed so that the client can match the answer to its device; the result is 0 when
// Rescale succeeded.
void ConsoleServer::CommandRescale(const uint8_t* payload, size_t available) {
  const Bytes serial_bytes = TakeWide(payload, available);
  const bool ok = Rescale(WideText(serial_bytes));
  Reply(kRescale).Raw(serial_bytes).Int(ok ? 0 : 1).SendBy(*this);
}

void ConsoleServer::CommandQueryDevScaled(const uint8_t* payload, size_t available) {
  const Bytes serial_bytes = TakeWide(payload, available);
  const bool scaled = kv_server_ && kv_server_->IsDeviceScaled(WideText(serial_bytes));
  // The number follows the result convention, not the truth value: 0 means scaled, 1 means not
  // scaled or no server to ask.
  Reply(kQueryDevScaled).Raw(serial_bytes).Int(scaled ? 0 : 1).SendBy(*this);
}

void ConsoleServer::CommandUpdateScaledDev(const uint8_t* payload, size_t available) {
  const Bytes serial_bytes = TakeWide(payload, available);
  // Taken before the mark is set, like the other settings changes here. No reply is sent; a client
  // can ask with QueryDevScaled.
  std::lock_guard lock(settings_mutex_);
  if (kv_server_) kv_server_->SetDeviceScaled(WideText(serial_bytes));
}

// Answers with the name, a result and the height. A stored height of 40 gives 0 and 40; a missing
// device, element or attribute gives 1 and 0.
void ConsoleServer::CommandQueryDevHeight(const uint8_t* payload, size_t available) {
  const Bytes name_bytes = TakeWide(payload, available);
  int32_t height = 0;
  {
    std::lock_guard lock(settings_mutex_);
    TiXmlElement* device = settings_.Element(HelperSettings::kDeviceOption);
    TiXmlElement* sides = device != nullptr ? device->FirstChildElement("only_x_side") : nullptr;
    const std::string name = WideToAnsi(WideText(name_bytes));
    // An empty name is not looked up and counts as not found.
    const TiXmlElement* entry = sides != nullptr && !name.empty() ? HelperSettings::FindSerialElement(sides, name) : nullptr;
    // A missing or non-numeric attribute puts the height back to 0, the value the reply treats as
    // unknown. A stored 0 therefore looks the same as no entry.
    if (entry != nullptr && entry->QueryIntAttribute("height", &height) != TIXML_SUCCESS) height = 0;
  }
  Reply(kQueryDevHeight).Raw(name_bytes).Int(height == 0 ? 1 : 0).Int(height).SendBy(*this);
}

// Sends no reply. A payload that ends before the height passes 0, the value CommandQueryDevHeight
// reports as not found.
void ConsoleServer::CommandSetDevHeight(const uint8_t* payload, size_t available) {
  const Bytes name_bytes = TakeWide(payload, available);
  const int32_t height = TakeInt(payload, available);
  std::lock_guard lock(settings_mutex_);
  settings_.SetDeviceHeight(WideText(name_bytes), height);
}

// A nonzero first byte sends the open request over the service link, zero or an empty payload the
// close request. Without a link the command does nothing.
void ConsoleServer::CommandServiceToHandleDevice(const uint8_t* payload, size_t available) {
  const bool to_service = available >= 1 && payload[0] != 0;
  if (!service_link_) return;
  if (to_service) {
    service_link_->SendOpenDevice();
  } else {
    service_link_->SendCloseDevice();
  }
}

// Lambdas without captures give every command the same signature, though the members differ:
// GetHardwareProperty drops its payload. A new command needs its name constant, an entry here and
// its name in CommandNames.
void ConsoleServer::BuildCommandMap() {
  const std::pair<const char*, Handler> entries[] = {
      {kOpenUSB, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandOpenUsb(p, n); }},
      {kCloseUSB, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandCloseUsb(p, n); }},
      {kGetHardwareProperty, [](ConsoleServer& s, const uint8_t*, size_t) { s.CommandGetHardwareProperty(); }},
      {kSetTrans, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetTrans(p, n); }},
      {kSetCalibrationProfile,
       [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetCalibrationProfile(p, n); }},
      {kSetParam, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetParam(p, n); }},
      {kOpenComposite, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandOpenComposite(p, n); }},
      {kCloseComposite, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandCloseComposite(p, n); }},
      {kSetSingleScreenCfg,
       [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetSingleScreenCfg(p, n); }},
      {kEnableCompositeDuplicate,
       [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandEnableCompositeDuplicate(p, n); }},
      {kSetMultiDisplayScreenTrans,
       [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetMultiDisplayScreenTrans(p, n); }},
      {kDisplayChanged, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandDisplayChanged(p, n); }},
      {kQueryStatusHint, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandQueryStatusHint(p, n); }},
      {kRescale, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandRescale(p, n); }},
      {kQueryDevScaled, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandQueryDevScaled(p, n); }},
      {kQueryDevHeight, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandQueryDevHeight(p, n); }},
      {kUpdateScaledDev, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandUpdateScaledDev(p, n); }},
      {kSetDevHeight, [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandSetDevHeight(p, n); }},
      {kServiceToHandleDevice,
       [](ConsoleServer& s, const uint8_t* p, size_t n) { s.CommandServiceToHandleDevice(p, n); }},
  };
  for (const auto& [name, handler] : entries) commands_.emplace(name, handler);
}

const std::vector<std::string>& ConsoleServer::CommandNames() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. It lists the same 19 names as the handler table, and nothing but care keeps the
  // two in step.
  static const std::vector<std::string> names = {
      kOpenUSB, kCloseUSB, kGetHardwareProperty, kSetTrans, kSetCalibrationProfile, kSetParam,
      kOpenComposite, kCloseComposite, kSetSingleScreenCfg, kEnableCompositeDuplicate,
      kSetMultiDisplayScreenTrans, kDisplayChanged, kQueryStatusHint, kRescale, kQueryDevScaled,
      kQueryDevHeight, kUpdateScaledDev, kSetDevHeight, kServiceToHandleDevice};
  return names;
}
