// The SDK user-interface commands: a "ui_command" invoke of an SDK client carries a
// code and argument values; the answer goes back to that client as "reply_to_ui" with
// the code and the answer values.
//
// | code | command                     | arguments                                   | answer                 |
// |------|-----------------------------|---------------------------------------------|------------------------|
// | 1    | UICT_BEGIN_CALIBRATION      | serial                                      | status, orientation    |
// | 2    | UICT_END_CALIBRATION        | mode, serial, kind, points...               | status                 |
// | 3    | UICT_QUERY_SCREEN_INFO      | -                                           | device notice, or 1    |
// | 4    | UICT_RESCALE                | serial                                      | status, serial         |
// | 5    | UICT_RESET_CALIBRATION      | -                                           | status                 |
// | 6    | UICT_GET_OPTIONS            | -                                           | 22 option values       |
// | 7    | UICT_SET_OPTIONS            | 8, 9, 19 or 20 option values                | status                 |
// | 8    | UICT_QUERY_DEVICE_SCALED    | serial                                      | 0 scaled, 1 not        |
// | 9    | UICT_SET_DEVICE_SCALED      | serial                                      | 0                      |
// | 11   | UICT_ACKNOWLEDGE            | text                                        | 0                      |
// | 12   | UICT_BUILD_COMPOSITE        | -                                           | layout, or 1           |
// | 13   | UICT_APPLY_COMPOSITE_LAYOUT | flag, dissolve, group, rows, cols, serials, bounds | status          |
// | 14   | UICT_DISSOLVE_COMPOSITE     | serial                                      | none                   |
// | 15   | UICT_QUERY_STATUS_HINT      | -                                           | none (the tray answers)|
// | 16   | UICT_START_RAW_RECORDING    | serial                                      | status                 |
// | 17   | UICT_STOP_RAW_RECORDING     | serial                                      | none                   |
// Code 10 and every other code get no answer.
//
// Every argument is checked for its kind before anything is done; a request with a
// missing or mistyped argument is answered as the table's "missing argument" case and
// changes nothing. Runs on the client's SDK socket thread; one command at a time.
#include <cmath>
#include <cstring>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/DisplayOrientation.h"
#include "foundation/ErrorLogImpl.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/ConsoleServer.h"

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalResult;
using JY_KV_Service::ExternalValue;

namespace {

// Clients send these numbers and get the same number back in the answer, so changing a value would
// turn one command into another for them.
enum UiCommand : int32_t {
  UICT_BEGIN_CALIBRATION = 1,
  UICT_END_CALIBRATION = 2,
  UICT_QUERY_SCREEN_INFO = 3,
  UICT_RESCALE = 4,
  UICT_RESET_CALIBRATION = 5,
  UICT_GET_OPTIONS = 6,
  UICT_SET_OPTIONS = 7,
  UICT_QUERY_DEVICE_SCALED = 8,
  UICT_SET_DEVICE_SCALED = 9,
  UICT_ACKNOWLEDGE = 11,
  UICT_BUILD_COMPOSITE = 12,
  UICT_APPLY_COMPOSITE_LAYOUT = 13,
  UICT_DISSOLVE_COMPOSITE = 14,
  UICT_QUERY_STATUS_HINT = 15,
  UICT_START_RAW_RECORDING = 16,
  UICT_STOP_RAW_RECORDING = 17,
};

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;
// Only a return value of HandleUiCommand, meaning that it sent no reply itself; it is not sent to
// the client.
constexpr int kNoAnswer = -1;

// Argument `index` as a string / int / array; false when missing or of another kind.
bool ArgString(const std::vector<ExternalValue>& args, size_t index, std::string& out) {
  // The size test comes first, so a short argument list gives false instead of a read past its
  // end.
  return index < args.size() && args[index].ToString(out) == ExternalResult::kOk;
}
bool ArgInt(const std::vector<ExternalValue>& args, size_t index, int32_t& out) {
  return index < args.size() && args[index].ToInt(out) == ExternalResult::kOk;
}
// A bool, or a number (non-zero is true).
bool ArgBool(const std::vector<ExternalValue>& args, size_t index, bool& out) {
  if (index >= args.size()) return false;
  // A real bool is taken as it is; anything else must convert to an int, so 5 gives true and 0
  // gives false. On failure `out` keeps its value.
  if (const bool* value = args[index].IfBool()) {
    out = *value;
    return true;
  }
  int32_t number = 0;
  if (args[index].ToInt(number) != ExternalResult::kOk) return false;
  out = number != 0;
  return true;
}

// Writes eight of the option fields. The auto scale value appears as stored, not inverted as the
// client sees it.
void LogOptions(const char* name, const OptionBlock& block) {
  ErrorLogImpl::Instance().Write("%s Param: %d %s %d %d %d %d %d %d \n", name, block.tuio_support,
                                 block.TuioHost().c_str(), block.udp_port, block.flash_tuio_support,
                                 block.tcp_port, block.data, block.enable_mouse_key_simulation,
                                 block.enable_auto_scale);
}

// The position of each value is the protocol. The list differs from what ReadOptionValues takes:
// it starts with a status 0 and carries is_hc_mode twice, so bound_with_display is value 11 here
// but value 9 there. A client must drop those extra values before sending the options back.
std::vector<ExternalValue> OptionValues(const OptionBlock& b) {
  // A ratio that is not finite is reported as 0. The answer carries whole numbers only, so 2.75
  // goes out as 2, while ReadOptionValues accepts the fraction.
  const auto pressure = std::isfinite(b.pressure_ratio) ? b.pressure_ratio : 0.0f;
  ExternalValue truncated = ExternalValue{static_cast<double>(pressure)};
  int32_t pressure_int = 0;
  truncated.ToInt(pressure_int);  // truncated and held at the int range
  return {ExternalValue{int32_t{0}},
          ExternalValue{b.tuio_support},
          ExternalValue{b.TuioHost()},
          ExternalValue{b.udp_port},
          ExternalValue{b.flash_tuio_support},
          ExternalValue{b.tcp_port},
          ExternalValue{b.data},
          ExternalValue{b.enable_mouse_key_simulation},
          ExternalValue{int32_t{b.enable_auto_scale == 0 ? 1 : 0}},
          ExternalValue{int32_t{b.is_hc_mode}},
          ExternalValue{int32_t{b.is_hc_mode}},
          ExternalValue{b.bound_with_display},
          ExternalValue{b.enable_self_checking},
          ExternalValue{b.dbclick_optimize},
          ExternalValue{b.writing_optimize},
          ExternalValue{b.fps},
          ExternalValue{b.enable_touch},
          ExternalValue{b.enable_global_gesture},
          ExternalValue{b.enable_error_twinkle},
          ExternalValue{b.enable_passive_pen},
          ExternalValue{b.disable_border_touch},
          ExternalValue{pressure_int}};
}

// Overwrites the fields the values give (8, 9, 19 or 20 or more of them); false, with
// the block half-written, when a value has the wrong kind or the host is too long.
bool ReadOptionValues(const std::vector<ExternalValue>& v, OptionBlock& b) {
  // Fields without a value keep what the block already holds, so the caller passes in the current
  // options. Counts between the steps fall back to the lower one: 10 to 18 values are read as 9,
  // and values after the twentieth are ignored.
  if (v.size() < 8) return false;
  std::string host;
  int32_t auto_scale_off = 0;
  if (!ArgInt(v, 0, b.tuio_support) || !ArgString(v, 1, host) || !ArgInt(v, 2, b.udp_port) ||
      !ArgInt(v, 3, b.flash_tuio_support) || !ArgInt(v, 4, b.tcp_port) || !ArgInt(v, 5, b.data) ||
      !ArgInt(v, 6, b.enable_mouse_key_simulation) || !ArgInt(v, 7, auto_scale_off)) {
    return false;
  }
  // The field holds 32 characters; a longer host would be cut into another name.
  if (host.size() > OptionBlock::kHostSize) return false;
  b.SetTuioHost(host);
  // The client sends this switch the other way round: 0 means auto scale on and is stored as 1.
  b.enable_auto_scale = auto_scale_off == 0 ? 1 : 0;
  if (v.size() >= 9) {
    int32_t hc = 0;
    if (!ArgInt(v, 8, hc)) return false;
    b.is_hc_mode = hc != 0 ? 1 : 0;
  }
  if (v.size() >= 19) {
    // The order of this list is the order of values 9 to 18. Ten fields after nine values make the
    // 19 tested above, so a new field needs a new limit and must not be put in the middle.
    int32_t* fields[] = {&b.bound_with_display, &b.enable_self_checking, &b.dbclick_optimize,
                         &b.writing_optimize,   &b.fps,                  &b.enable_touch,
                         &b.enable_global_gesture, &b.enable_error_twinkle, &b.enable_passive_pen,
                         &b.disable_border_touch};
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (!ArgInt(v, 9 + i, *fields[i])) return false;
    }
  }
  if (v.size() >= 20) {
    double ratio = 0;
    if (v[19].ToDouble(ratio) != ExternalResult::kOk) return false;
    // Whether the ratio is finite is not tested here; ApplyOptionBlock refuses such a block before
    // it stores anything.
    b.pressure_ratio = static_cast<float>(ratio);
  }
  return true;
}

// Four ints [left, top, right, bottom].
bool ReadBound(const ExternalValue& value, JY_KV_Service::ScreenRect& out) {
  ExternalArray array;
  // Exactly four entries are required. When a later entry has the wrong kind, `out` is already
  // partly written and the caller must drop it.
  if (value.ToArray(array) != ExternalResult::kOk || array.size() != 4) return false;
  int32_t* fields[] = {&out.left, &out.top, &out.right, &out.bottom};
  for (size_t i = 0; i < 4; ++i) {
    if (array[i].ToInt(*fields[i]) != ExternalResult::kOk) return false;
  }
  return true;
}

}  // namespace

void ConsoleServer::UiCommandCallback(int socket, int32_t command, const std::vector<ExternalValue>& args,
                                      void* context) {
  // The context is the ConsoleServer the callback was registered with; without one the command is
  // dropped. The code returned by the handler is not used here.
  if (context != nullptr) static_cast<ConsoleServer*>(context)->HandleUiCommand(socket, command, args);
}

// Runs one command and returns the status it sent, or kNoAnswer when the reply is left to someone
// else or there is none. Each case replies at most once.
int ConsoleServer::HandleUiCommand(int client, int32_t code, const std::vector<ExternalValue>& args) {
  // This test must stay ahead of everything else, since the reply below goes through kv_server_
  // without a further check.
  if (!kv_server_) return kNoAnswer;
  // Held for the whole command, including its waits: while a composite build waits up to five
  // seconds for the tray program, commands of other clients queue here. It is taken before the
  // settings, single-screen and composite locks.
  std::lock_guard ui_lock(ui_command_mutex_);
  const auto reply = [&](std::vector<ExternalValue> values) { kv_server_->ReplyToUi(client, code, values); };
  // Turns success into the wire status, where 0 is good and 1 is failure, sends it and hands the
  // same number back as the return value.
  const auto status = [&](bool ok) {
    reply({ExternalValue{ok ? kOk : kFailed}});
    return ok ? kOk : kFailed;
  };
  std::string serial;
  switch (code) {
    case UICT_BEGIN_CALIBRATION: {
      if (!ArgString(args, 0, serial)) {
        // A missing serial is answered with an empty list, not with status 1, so a client can tell
        // it from a calibration that failed to begin.
        reply({});
        return kFailed;
      }
      const bool ok = BeginCalibration(serial);
      int orientation = 0;
      // The orientation is sent even if the calibration did not begin; when it cannot be queried,
      // 0 is reported.
      if (!QueryDisplayOrientation(&orientation)) orientation = 0;
      reply({ExternalValue{ok ? kOk : kFailed}, ExternalValue{int32_t{orientation}}});
      return ok ? kOk : kFailed;
    }
    case UICT_END_CALIBRATION: {
      {
        // Calibration mode is switched off before the arguments are looked at, so a refused or
        // failed end does not leave the composite in it. The lock is released before
        // EndCalibration runs.
        std::lock_guard lock(composite_mutex_);
        if (composite_screen_) composite_screen_->SetCalibrationMode(false, {});
      }
      return status(EndCalibration(args));
    }
    case UICT_QUERY_SCREEN_INFO: {
      {
        // The kinds of screen are tried in turn: single, composite, multi-display. The first one
        // present reports through a handler of this server, hence no direct answer; status 1 is
        // sent only when none of them has a frame.
        std::lock_guard lock(single_mutex_);
        if (single_screen_) {
          screen_factory_->BindScreenInfoHandler(*single_screen_, &ConsoleServer::GetDevInfo, this);
          return kNoAnswer;
        }
      }
      {
        std::lock_guard lock(composite_mutex_);
        if (composite_screen_ && composite_screen_->HasMembers()) {
          composite_screen_->ReportScreenDescriptors(this);
          return kNoAnswer;
        }
      }
      {
        // The multi-display screen is looked at under the single-screen lock, taken afresh after
        // the composite lock was released, so the two are not held together here.
        std::lock_guard lock(single_mutex_);
        JY_KV_Service::IOpenedScreen* frame =
            multi_display_screen_ && multi_display_screen_->IsOpen() ? multi_display_screen_->OpenedScreen() : nullptr;
        if (frame != nullptr) {
          screen_factory_->BindScreenInfoHandler(*frame, &ConsoleServer::GetDevInfo, this);
          return kNoAnswer;
        }
      }
      return status(false);
    }
    case UICT_RESCALE: {
      if (!ArgString(args, 0, serial)) return status(false);
      const bool ok = Rescale(device::WideFromNarrow(serial));
      if (!ok) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("Rescale failed:%s\n", serial.c_str());
      }
      // The serial goes back in the client's own spelling, also on failure, so that the answer can
      // be matched to the frame.
      reply({ExternalValue{ok ? kOk : kFailed}, ExternalValue{serial}});
      return ok ? kOk : kFailed;
    }
    case UICT_RESET_CALIBRATION:
      return status(ResetCalibration());
    case UICT_GET_OPTIONS: {
      OptionBlock block;
      {
        // The block is copied under the lock; logging and the reply to the client then work on the
        // copy without holding up other settings changes.
        std::lock_guard settings_lock(SettingsMutex());
        kv_server_->GetOptionBlock(block);
      }
      const std::vector<ExternalValue> values = OptionValues(block);
      LogOptions("UICT_GET_OPTIONS", block);
      reply(values);
      return kOk;
    }
    case UICT_SET_OPTIONS: {
      // Reading, changing and storing the block happen under one hold of the lock; otherwise a
      // change made in between would be overwritten with the older values.
      std::lock_guard settings_lock(SettingsMutex());
      OptionBlock block;
      // Starting from the stored block lets a client that sends only 8 values keep all the other
      // options. A refused request may leave this local copy half-written, but it is dropped and
      // never stored.
      kv_server_->GetOptionBlock(block);
      if (!ReadOptionValues(args, block)) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("UICT_SET_OPTIONS refused: %d values, or one of the wrong kind\n",
                                       static_cast<int>(args.size()));
        return status(false);
      }
      LogOptions("UICT_SET_OPTIONS", block);
      return status(ApplyOptionBlock(block));
    }
    case UICT_QUERY_DEVICE_SCALED:
      if (!ArgString(args, 0, serial)) return status(false);
      // A missing serial also gives 1, so the client cannot tell it from a frame that is not
      // scaled.
      return status(kv_server_->IsDeviceScaled(device::WideFromNarrow(serial)));
    case UICT_SET_DEVICE_SCALED:
      if (!ArgString(args, 0, serial)) return status(false);
      {
        // The lock covers only the store and is released before the reply is sent.
        std::lock_guard settings_lock(SettingsMutex());
        kv_server_->SetDeviceScaled(device::WideFromNarrow(serial));
      }
      return status(true);
    case UICT_ACKNOWLEDGE:
      // Only the presence of a text argument counts; its content is not used.
      return status(ArgString(args, 0, serial));
    case UICT_BUILD_COMPOSITE: {
      device::CompositeScreen record;
      bool created = false;
      if (!BuildCompositeFromAttachedScreens(record, created)) return status(false);
      // Touch and mouse/key output go off once the composite stands, and
      // UICT_APPLY_COMPOSITE_LAYOUT brings them back. When the build fails they stay as they were.
      SetTouchOutput(false, false);
      std::vector<std::pair<std::wstring, JY_KV_Service::ScreenRect>> rects;
      JY_KV_Service::CompositeScreen::ComputeScreenRects(record, &rects);
      ExternalArray serials;
      ExternalArray bounds;
      // Both arrays are filled in the same pass, so serial i belongs to bound i. The client has to
      // keep this pairing when it sends them back with UICT_APPLY_COMPOSITE_LAYOUT.
      for (const auto& [wide, rect] : rects) {
        serials.emplace_back(device::NarrowFromWide(wide));
        bounds.emplace_back(ExternalArray{ExternalValue{rect.left}, ExternalValue{rect.top},
                                          ExternalValue{rect.right}, ExternalValue{rect.bottom}});
      }
      reply({ExternalValue{kOk}, ExternalValue{created}, ExternalValue{int32_t{record.group_id}},
             ExternalValue{int32_t{record.total_row}}, ExternalValue{int32_t{record.total_col}},
             ExternalValue{std::move(serials)}, ExternalValue{std::move(bounds)}});
      return kOk;
    }
    case UICT_APPLY_COMPOSITE_LAYOUT: {
      // Output is restored from the options before the arguments are checked, so a refused request
      // does not leave the touch output off after a composite build.
      const OptionBlock current = Options();
      SetTouchOutput(current.enable_touch != 0, current.enable_mouse_key_simulation != 0);
      int32_t flag = 0;
      bool dissolve = false;
      int32_t group = 0;
      if (!ArgInt(args, 0, flag) || !ArgBool(args, 1, dissolve) || !ArgInt(args, 2, group)) {
        // Only the first three arguments lead to the empty answer; a fault in the later ones is
        // answered with status 1.
        reply({});
        return kFailed;
      }
      // A non-zero flag means that no layout is applied: with flag 1, dissolve true and group 5,
      // group 5 is dissolved. The answer is 1 in this branch whether or not anything was
      // dissolved.
      if (flag != 0) {
        if (dissolve) DissolveComposite(group);
        reply({ExternalValue{kFailed}});
        return kFailed;
      }
      int32_t rows = 0;
      int32_t columns = 0;
      ExternalArray serial_values;
      ExternalArray bound_values;
      // The count is tested before args[5] and args[6] are read directly. Serials and bounds must
      // be equally many because they are paired by index.
      if (!ArgInt(args, 3, rows) || !ArgInt(args, 4, columns) || args.size() < 7 ||
          args[5].ToArray(serial_values) != ExternalResult::kOk ||
          args[6].ToArray(bound_values) != ExternalResult::kOk || bound_values.size() != serial_values.size()) {
        return status(false);
      }
      std::vector<std::wstring> serials;
      std::vector<JY_KV_Service::ScreenRect> bounds;
      // All pairs are read before anything is applied, so one bad entry refuses the whole layout
      // and leaves the composite as it was.
      for (size_t i = 0; i < serial_values.size(); ++i) {
        JY_KV_Service::ScreenRect bound;
        if (serial_values[i].ToString(serial) != ExternalResult::kOk || !ReadBound(bound_values[i], bound)) {
          return status(false);
        }
        serials.push_back(device::WideFromNarrow(serial));
        bounds.push_back(bound);
      }
      device::CompositeScreen record;
      // The group id is all that is needed here, as MapBoundsToMonitors loads the stored composite
      // by it.
      record.group_id = group;
      return status(MapBoundsToMonitors(record, serials, bounds));
    }
    case UICT_DISSOLVE_COMPOSITE:
      // A missing serial is ignored silently, since this command has no answer to report it in.
      if (ArgString(args, 0, serial)) DissolveCompositeOfSerial(device::WideFromNarrow(serial));
      return kNoAnswer;
    case UICT_QUERY_STATUS_HINT: {
      static constexpr char kQueryStatusHint[] = "QueryStatusHint";
      // The size includes the closing NUL, so 16 bytes are sent, the same form as the other
      // name-only messages to the tray program.
      Send(kQueryStatusHint, sizeof kQueryStatusHint);
      return kNoAnswer;
    }
    case UICT_START_RAW_RECORDING:
      if (!ArgString(args, 0, serial)) return status(false);
      return status(StartRawRecording(device::WideFromNarrow(serial)));
    case UICT_STOP_RAW_RECORDING:
      if (ArgString(args, 0, serial)) StopRawRecording(device::WideFromNarrow(serial));
      return kNoAnswer;
    default:
      return kNoAnswer;
  }
}

// ---- raw-data recording ----

bool ConsoleServer::StartRawRecording(const std::wstring& serial) {
  {
    // An open single screen is recorded whatever serial was asked for; the serial matters only for
    // a composite or multi-display screen.
    std::lock_guard lock(single_mutex_);
    if (single_screen_) {
      JY_KV_Service::StartRawDataRecording(single_screen_.get());
      return true;
    }
  }
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_ && composite_screen_->IsMemberSerial(serial)) {
      if (JY_KV_Service::SingleScreenMember* member = composite_screen_->FindMember(serial)) {
        JY_KV_Service::StartRawDataRecording(member->OpenedScreen());
      }
      return true;
    }
  }
  // The single-screen lock is taken a second time rather than kept, so that it is not held while
  // the composite lock is.
  std::lock_guard lock(single_mutex_);
  if (multi_display_screen_ && multi_display_screen_->IsOpen() && multi_display_screen_->IsMember(serial)) {
    JY_KV_Service::StartRawDataRecording(multi_display_screen_->OpenedScreen());
    return true;
  }
  // No open screen matches the serial, which the client sees as status 1.
  return false;
}

// Unlike the start, this does not end at the first match but goes through all three kinds of
// screen, so a recording also ends if another kind of screen has been opened since it began. An
// open single screen is stopped whatever the serial.
void ConsoleServer::StopRawRecording(const std::wstring& serial) {
  {
    std::lock_guard lock(single_mutex_);
    if (single_screen_) single_screen_->StopRawDataRecording();
  }
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_) {
      if (JY_KV_Service::SingleScreenMember* member = composite_screen_->FindMember(serial)) {
        // A member can be in the composite without an opened frame, so the frame is tested before
        // it is used.
        if (JY_KV_Service::IOpenedScreen* frame = member->OpenedScreen()) frame->StopRawDataRecording();
      }
    }
  }
  std::lock_guard lock(single_mutex_);
  if (multi_display_screen_ && multi_display_screen_->IsOpen() && multi_display_screen_->IsMember(serial)) {
    if (JY_KV_Service::IOpenedScreen* frame = multi_display_screen_->OpenedScreen()) frame->StopRawDataRecording();
  }
}
