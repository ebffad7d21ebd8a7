/*
 * Joins the touch engine to the gesture recogniser, the window server and the settings document. A
 * point enters through OnPoint, passes the recogniser and comes back through a hook that hands the
 * whole point item to the window server; gestures come back through a sink, which shows them to an
 * observer before the window server gets them. InitKVServer must load both configurations and
 * build the recogniser before points have any effect, and Shutdown takes the recogniser down
 * before the window server. Option and screen records are edited in the XML document under the
 * settings mutex and then saved. Loading a configuration takes the window server's locks, so it is
 * done without that mutex.
 */
#include "gestures/server/KVServerImpl.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/config/HelperSettings.h"

namespace JY_KV_Service {
namespace {

// The touch point of the feed in progress on this thread: the recogniser hands its
// hook the record it was fed, which is the head of this whole point item.
thread_local const PointItem* t_feeding = nullptr;

// Copies the seven fields a recogniser record has, with its action becoming the item's kind.
// Whatever else a PointItem holds keeps its default value.
PointItem ItemFromGesturePoint(const GesturePoint& point) {
  PointItem item;
  item.id = point.id;
  item.x = point.x;
  item.y = point.y;
  item.width = point.width;
  item.height = point.height;
  item.kind = point.action;
  return item;
}

// Accepts a null element and then writes nothing, so callers can pass the result of a settings
// lookup unchecked. Any non-zero value counts as true, for example 2 or -1.
void WriteBool(TiXmlElement* element, const char* name, int32_t value) {
  if (element != nullptr) element->SetAttribute(name, value != 0 ? "true" : "false");
}

// An empty text passes. Bytes from 0x80 up are refused whether char is signed or not: as negative
// values they fall below 0x20, as positive ones they lie above 0x7E.
bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Seventeen significant digits are enough for a double to read back as exactly the same value;
// 0.1, for instance, is written as 0.10000000000000001. The longest such text is about 24
// characters, well within the buffer.
void SetDoubleAttribute(TiXmlElement& element, const char* name, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.17g", value);
  element.SetAttribute(name, text);
}

// The physical_screen element of a record (the monitor number is written 1-based).
void WritePhysicalScreen(const device::PhysicalScreenConfig& record, TiXmlElement& element) {
  element.SetAttribute("serial_number", WideToAnsi(record.serial));
  element.SetAttribute("row_in_matrix", record.row_in_matrix);
  element.SetAttribute("col_in_matrix", record.col_in_matrix);
  element.SetAttribute("virtual_digitizer_id", record.virtual_digitizer_id);
  // A negative number is written unchanged, so it is not turned into a valid monitor: 0 becomes 1
  // and 2 becomes 3, but -1 stays -1.
  element.SetAttribute("monitor_number", record.monitor_number < 0 ? record.monitor_number : record.monitor_number + 1);
  SetDoubleAttribute(element, "left_in_monitor", record.left_in_monitor);
  SetDoubleAttribute(element, "right_in_monitor", record.right_in_monitor);
  SetDoubleAttribute(element, "top_in_monitor", record.top_in_monitor);
  SetDoubleAttribute(element, "bottom_in_monitor", record.bottom_in_monitor);
  // An element already in the document keeps its calibration child, whose parameters are
  // overwritten below; adding a second one would leave the old values first in line. A newly built
  // element has none yet. LinkEndChild takes ownership of the new node, so it is not deleted here.
  TiXmlElement* calibration = element.FirstChildElement("calibration");
  if (calibration == nullptr) {
    calibration = element.LinkEndChild(new TiXmlElement("calibration"))->ToElement();
  }
  // The attributes run from param0 to param15, in the index order of the transform array.
  for (int i = 0; i < 16; ++i) {
    const std::string name = "param" + std::to_string(i);
    SetDoubleAttribute(*calibration, name.c_str(), record.transform[i]);
  }
}

// Builds the element detached from any document. InsertEndChild stores a copy of each physical
// screen, so the local one may go out of scope, and the caller likewise inserts a copy of the
// result.
TiXmlElement BuildCompositeScreen(const device::CompositeScreen& record) {
  TiXmlElement element("composite_screen");
  element.SetAttribute("group_id", record.group_id);
  element.SetAttribute("total_row", record.total_row);
  element.SetAttribute("total_col", record.total_col);
  // Mode 1 alone is written as "respective"; every other value is saved as "blent".
  element.SetAttribute("display_monitor_mode", record.display_monitor_mode == 1 ? "respective" : "blent");
  for (const device::PhysicalScreenConfig& screen : record.screens) {
    TiXmlElement physical("physical_screen");
    WritePhysicalScreen(screen, physical);
    element.InsertEndChild(physical);
  }
  return element;
}

}  // namespace

KVServerImpl::KVServerImpl(HelperSettings& settings, Options options)
    : settings_(settings),
      options_(options),
      system_(options.system != nullptr ? *options.system : SystemInfo()),
      window_server_(GestureWindowServer::Ports{options.factory, options.executor, options.windows,
                                                options.processes}) {}

// Also covers an owner that has already called Shutdown: resetting the empty recogniser pointers a
// second time does nothing.
KVServerImpl::~KVServerImpl() { Shutdown(); }

int KVServerImpl::InitKVServer(const std::string& gestureFile, const std::string& settingsFile) {
  // 1. The file that options are reloaded from.
  gesture_file_ = settingsFile;
  // 2, 3. The default configuration, then the settings file on top of it.
  if (window_server_.LoadConfig(gestureFile) != 0) {
    LogError(" load cfg fail\n");
    return -1;
  }
  if (window_server_.LoadConfig(settingsFile) != 0) return -1;
  // 4. The recogniser and its queue.
  std::unique_lock lock(recogniser_mutex_);
  // A repeated call keeps the existing pair. The action comes first because the manager is
  // constructed with a reference to it.
  if (!action_) {
    const platform::Clock& clock = options_.clock != nullptr ? *options_.clock : platform::CurrentClock();
    action_ = std::make_unique<TouchAction>(clock, options_.driver);
    manager_ = std::make_unique<TouchManager>(*action_, clock);
  }
  if (!action_ || !manager_) return -1;
  // 5. Hook and sink.
  manager_->SetPointHook([this](const GesturePoint* point) { return ForwardTouchPoint(point); });
  // The flag lets Start run on the first call only; a later call just sets the hook and the sink
  // again.
  if (!sink_installed_) manager_->Start();
  manager_->SetGestureSink([this](const GestureEvent* event) { ForwardGestureEvent(event); });
  sink_installed_ = true;
  return 0;
}

// Runs inside the manager's feed. The result travels back through FeedGesturePoint to OnPoint's
// caller, where 1 means that the point is left to system touch; a null record is answered that way
// too.
uint8_t KVServerImpl::ForwardTouchPoint(const GesturePoint* point) {
  if (point == nullptr) return 1;
  // The point handlers feed whole point items (OnPoint); another feeder's record is
  // widened to one.
  if (t_feeding != nullptr) return window_server_.OnTouchPoint(t_feeding);
  const PointItem item = ItemFromGesturePoint(*point);
  return window_server_.OnTouchPoint(&item);
}

// The observer is called first, so it sees the gesture before a translator can act on it.
void KVServerImpl::ForwardGestureEvent(const GestureEvent* event) {
  if (event == nullptr) return;
  ObserveGesture(*event);
  window_server_.OnGestureEvent(event);
}

void KVServerImpl::ObserveGesture(const GestureEvent& event) {
  const GestureObserverFn observer = observer_.load();
  if (observer == nullptr) return;
  const uint32_t time = action_ ? action_->StepTime() : platform::NowMs();
  observer(event, time, observer_context_.load());
}

// The shared lock lets several point workers be in here together, while InitKVServer and Shutdown
// take it exclusively, so the manager cannot disappear during a feed. Before initialisation and
// after shutdown the answer is 1.
uint8_t KVServerImpl::OnPoint(const PointItem& item) {
  std::shared_lock lock(recogniser_mutex_);
  if (!manager_) return 1;
  GesturePoint point;
  point.id = item.id;
  point.x = item.x;
  point.y = item.y;
  point.width = item.width;
  point.height = item.height;
  point.action = item.kind;
  // The hook runs on this thread within the feed and picks the item up from here, since the
  // smaller record lacks part of it. The pointer is cleared right after the feed because the item
  // belongs to the caller and may be gone once this returns.
  t_feeding = &item;
  const uint8_t result = FeedGesturePoint(*manager_, &point);
  t_feeding = nullptr;
  return result;
}

void KVServerImpl::Shutdown() {
  {
    // Waits for feeds in progress to finish; later OnPoint calls find no manager and return 1. The
    // block ends before the window server is shut down, so that step runs without this lock.
    std::unique_lock lock(recogniser_mutex_);
    action_.reset();  // its worker stops first; events still queued are dropped
    manager_.reset();
  }
  window_server_.Shutdown();
}

// ---- callbacks ----

void KVServerImpl::SetApplicationCallback(ApplicationFn callback, void* context) {
  {
    std::lock_guard lock(callback_mutex_);
    app_callback_ = callback;
    app_context_ = context;
  }
  // A null pointer has to become an empty function. Wrapped in the lambda below it would look like
  // a callback that is set, and the call would go through null.
  if (callback == nullptr) {
    window_server_.SetApplicationCallback({});
    return;
  }
  // The function and its context are captured together by value, so a call cannot mix one
  // registration with another. The context must stay valid for as long as the callback is
  // installed.
  window_server_.SetApplicationCallback(
      [callback, context](const std::string& name, uint32_t pid) { callback(name, pid, context); });
}

void KVServerImpl::SetUiCommandCallback(UiCommandFn callback, void* context) {
  {
    std::lock_guard lock(callback_mutex_);
    ui_callback_ = callback;
    ui_context_ = context;
  }
  // As with the application callback, an empty function is what lets a test for a set callback
  // come out false.
  if (callback == nullptr) {
    window_server_.SetUiCommandCallback({});
    return;
  }
  window_server_.SetUiCommandCallback(
      [callback, context](int socket, int32_t command, const std::vector<ExternalValue>& args) {
        callback(socket, command, args, context);
      });
}

void KVServerImpl::SetGestureObserver(GestureObserverFn observer, void* context) {
  // The context is stored before the function, so a thread that already loads the new function
  // does not find the context from before this call.
  observer_context_.store(context);
  observer_.store(observer);
}

// ---- user-interface replies ----

void KVServerImpl::SendUiReply(const std::vector<int>& sockets, int32_t code,
                               const std::vector<ExternalValue>& values) {
  // Each client's sender writes "reply_to_ui" in its own protocol version.
  if (!window_server_.IsListening()) return;
  for (int socket : sockets) {
    // The shared pointer keeps the client alive during the send even if it disconnects meanwhile.
    // A socket that has no client any more is skipped.
    if (std::shared_ptr<SdkClient> client = window_server_.FindClient(socket)) client->SendUiReply(code, values);
  }
}

void KVServerImpl::ReplyToUi(int socket, int32_t code, const std::vector<ExternalValue>& values) {
  SendUiReply({socket}, code, values);
}

// UiClients returns a list of its own, so no lock on the collection is held while sending, and a
// socket in it may have closed by the time its turn comes.
void KVServerImpl::NotifyUi(int32_t code, const std::vector<ExternalValue>& values) {
  SendUiReply(window_server_.UiClients(), code, values);
}

// ---- screens and sizes ----

void KVServerImpl::SetPhysicalSize(int32_t width, int32_t height) {
  SetPhysicalScreenSize(width, height);
  UpdateGestureThresholds();
}

// A size configured for the name wins over the one passed in and is written back to the caller
// even if a side is 0, but only a size with both sides non-zero is applied. A configured 1200 x 0
// is thus returned while the size in force stays. Without a configured size, 600 x 340 is applied
// and returned unchanged.
void KVServerImpl::SettleSize(const std::string& name, int& width, int& height) {
  PhysicalSize size;
  if (FindPhysicalSizeForSerial(name, size)) {
    if (size.x != 0 && size.y != 0) SetPhysicalSize(size.x, size.y);
    width = size.x;
    height = size.y;
    return;
  }
  if (width != 0 && height != 0) SetPhysicalSize(width, height);
}

// The size is settled before the report is passed on, so the window server receives the size
// actually used. A screen that goes away is passed on as it came and does not alter the size in
// force.
void KVServerImpl::OnScreenInfo(ScreenInfo& info) {
  if (info.event == 0) SettleSize(info.serial, info.widthMm, info.heightMm);
  window_server_.UpdateScreenInfo(info);
}

void KVServerImpl::UseCompositePhysicalSize(int& width, int& height) { SettleSize("composite", width, height); }

void KVServerImpl::SetDisplayMode(int mode, int primaryOnly) {
  // 1, 2. The mapping follows the mode (2 is kept as 1).
  StoreDisplayMode(mode == 2 ? 1 : mode, -1);
  // Must follow the storing of the mode, which the mapping is computed from.
  UpdateDesktopMapping(-1);
  // 3. Absolute input addresses the whole virtual desktop unless the primary display only.
  if (options_.executor != nullptr) options_.executor->SetAbsoluteExtraFlags(primaryOnly == 0 ? 0x4000u : 0u);
  // 4. The clients learn the new size.
  const DesktopMapping mapping = CurrentDesktopMapping();
  // The mapping is read once, after its update, so all clients are sent the same size. The sends
  // run under the window server's client mutex.
  window_server_.ForEachClient([&](SdkClient& client) { client.SendResolution(mapping.width, mapping.height); });
  // 5. The relay program only runs on Windows 8 and later.
  uint32_t major = 0, minor = 0;
  // Version 6.1 gives false, 6.2 and 10.0 give true. If the version cannot be read, the earlier
  // answer stands.
  if (system_.OsVersion(major, minor)) windows8_.store(major > 6 || (major == 6 && minor >= 2));
  if (!windows8_.load()) return;
  // 6.
  if (mode != 2) system_.SendToRelay("setdisplay", mode);
}

// ---- option block ----

void KVServerImpl::GetOptionBlock(OptionBlock& block) {
  {
    std::lock_guard lock(settings_mutex_);
    settings_.ReadOptionBlock(block);
  }
  touch_enabled_.store(block.enable_touch != 0);
}

// Works in two phases: the document is changed and saved under the settings mutex, then the window
// server reloads from the path the first phase returned. That path is set only if the save
// succeeded.
bool KVServerImpl::SetOptionBlock(const OptionBlock& block) {
  std::string reload;
  if (!WriteOptionBlock(block, reload)) {
    // The flag follows the block even after a failed save, because the settings in memory have
    // already been changed by then.
    touch_enabled_.store(block.enable_touch != 0);
    return false;
  }
  // 10 (continued). The reload takes the window server's locks: the settings mutex is
  // not held meanwhile (a point thread takes them in the other order).
  const bool ok = window_server_.LoadConfig(reload) == 0;
  // 11.
  touch_enabled_.store(block.enable_touch != 0);
  return ok;
}

// A field with an unusable value keeps its stored one and does not reject the rest of the block.
// The result is false only when saving fails, and the changes then remain in the document in
// memory.
bool KVServerImpl::WriteOptionBlock(const OptionBlock& block, std::string& reload) {
  std::lock_guard lock(settings_mutex_);
  // 1. Logging and recording.
  TiXmlElement* record = settings_.Element(HelperSettings::kRecordOption);
  WriteBool(record, "log", block.log);
  WriteBool(record, "data", block.data);
  // 2. TUIO; a host that is not printable text and ports outside 0..65535 keep the
  // values the settings hold.
  {
    int32_t old_tuio = 0, old_flash = 0, old_udp = 0, old_tcp = 0;
    std::string old_host;
    // All the TUIO values are written back in one call, so the stored ones are read first to have
    // a replacement for each field that is refused.
    settings_.ReadTuioSettings(old_tuio, old_flash, old_host, old_udp, old_tcp);
    std::string host = block.TuioHost();
    if (!IsPrintableAscii(host)) {
      LogError("option block: tuio_host is not printable text, kept\n");
      host = old_host;
    }
    int32_t udp = block.udp_port;
    int32_t tcp = block.tcp_port;
    // Both ends of the range are accepted: 0 and 65535 are stored, while -1 or 65536 leaves the
    // old port in place.
    if (udp < 0 || udp > 65535) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("option block: udp_port %d out of range, kept\n", udp);
      udp = old_udp;
    }
    if (tcp < 0 || tcp > 65535) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("option block: tcp_port %d out of range, kept\n", tcp);
      tcp = old_tcp;
    }
    settings_.WriteTuioSettings(block.tuio_support != 0 ? 1 : 0, block.flash_tuio_support != 0 ? 1 : 0, host, udp,
                                tcp);
  }
  // 3, 4.
  WriteBool(settings_.Element(HelperSettings::kCoordinateOption), "bound_with_display", block.bound_with_display);
  TiXmlElement* ui = settings_.Element(HelperSettings::kUiOptions);
  WriteBool(ui, "enable_self_checking", block.enable_self_checking);
  WriteBool(ui, "enable_error_twinkle", block.enable_error_twinkle);
  // 5, 6, 7. Native touch, passive pen, border, and the digitizer optimisations.
  settings_.WriteDigitizerTouchOptions(block.enable_touch != 0, block.enable_passive_pen);
  settings_.WriteBorderTouchOption(block.disable_border_touch);
  settings_.ApplyOptimizeFlags(block.dbclick_optimize, block.writing_optimize);
  // 8. Device options; a pressure ratio that is not a finite number keeps its value.
  {
    // Only the ratio from this read is used, as the fallback; the other variables are there
    // because the reader fills all the options at once. The write below takes everything else from
    // the block.
    bool auto_scale = true, detect = false, hf = false, hc = false;
    float ratio = 0.0f;
    int32_t fps = 0;
    settings_.ReadDeviceOptions(auto_scale, fps, ratio, detect, hf, hc);
    if (std::isfinite(block.pressure_ratio)) {
      ratio = block.pressure_ratio;
    } else {
      LogError("option block: pressure_ratio is not a finite number, kept\n");
    }
    settings_.WriteDeviceOptions(ratio, block.enable_auto_scale != 0, block.fps, block.detect_non_usb_device != 0,
                                 block.is_hf_table_mode != 0, block.is_hc_mode != 0);
  }
  // 9. Gestures.
  TiXmlElement* server = settings_.Element(HelperSettings::kServer);
  WriteBool(server, "enable_mouse_key_simulation", block.enable_mouse_key_simulation);
  WriteBool(server, "enable_global_gesture", block.enable_global_gesture);
  // 10. Save; the gesture configuration is then reloaded from the file just written.
  if (!settings_.Save()) return false;
  // Without a save path, the reload falls back to the settings file name that InitKVServer was
  // given.
  reload = settings_.SavePath().empty() ? gesture_file_ : settings_.SavePath();
  return true;
}

// ---- settings records ----

namespace {

// The first composite_screen element directly under the root with that group_id (one
// without the attribute counts as group 0, as the configuration reader takes it).
TiXmlElement* FindCompositeElement(TiXmlElement& root, int group_id) {
  for (TiXmlElement* element = root.FirstChildElement("composite_screen"); element != nullptr;
       element = element->NextSiblingElement("composite_screen")) {
    int32_t id = 0;
    if (!ReadIntAttribute(element, "group_id", id)) id = 0;
    if (id == group_id) return element;
  }
  return nullptr;
}

}  // namespace

bool KVServerImpl::SaveCompositeScreen(const device::CompositeScreen& record) {
  std::lock_guard lock(settings_mutex_);
  TiXmlElement* root = settings_.Document().RootElement();
  if (root == nullptr) return false;
  const TiXmlElement built = BuildCompositeScreen(record);
  // The element of the record's own group: replacing whichever came first would drop
  // another group that the configuration in memory still holds.
  TiXmlNode* placed = nullptr;
  // ReplaceChild puts a copy of the built element in the same position and deletes the old one, so
  // `existing` must not be used afterwards. Physical screens that the record does not list
  // disappear with the old element.
  if (TiXmlElement* existing = FindCompositeElement(*root, record.group_id)) {
    placed = root->ReplaceChild(existing, built);
  } else {
    placed = root->InsertEndChild(built);
  }
  if (placed == nullptr) return false;
  return settings_.Save();
}

bool KVServerImpl::RemoveCompositeScreen(int group_id) {
  std::lock_guard lock(settings_mutex_);
  TiXmlElement* root = settings_.Document().RootElement();
  if (root == nullptr) return false;
  bool removed = false;
  // The search starts again from the root after each removal, because RemoveChild deletes the
  // element and its sibling link with it. All duplicates of the group go; for group 0 that
  // includes elements without a group_id.
  while (TiXmlElement* element = FindCompositeElement(*root, group_id)) {
    root->RemoveChild(element);
    removed = true;
  }
  // When nothing matched, the file is not written again.
  if (!removed) return false;
  return settings_.Save();
}

// Updates the first physical_screen with the record's serial number, whichever composite it is
// under. It does not add one: an unknown serial gives false and nothing is saved.
bool KVServerImpl::SavePhysicalScreen(const device::PhysicalScreenConfig& record) {
  std::lock_guard lock(settings_mutex_);
  TiXmlElement* root = settings_.Document().RootElement();
  if (root == nullptr) return false;
  const std::string serial = WideToAnsi(record.serial);
  for (TiXmlElement* composite = root->FirstChildElement("composite_screen"); composite != nullptr;
       composite = composite->NextSiblingElement("composite_screen")) {
    for (TiXmlElement* physical = composite->FirstChildElement("physical_screen"); physical != nullptr;
         physical = physical->NextSiblingElement("physical_screen")) {
      const char* text = physical->Attribute("serial_number");
      // An element without the attribute yields null, which has to be ruled out before the
      // comparison with a string.
      if (text == nullptr || serial != text) continue;
      // The element is edited in place, so attributes and children that the record does not cover
      // are kept.
      WritePhysicalScreen(record, *physical);
      return settings_.Save();
    }
  }
  return false;
}

bool KVServerImpl::GetCalibrationExpectedPoints(int32_t (&points)[8]) {
  std::lock_guard lock(settings_mutex_);
  if (settings_.Element(HelperSettings::kUiConfig) == nullptr) return false;
  const device::ExpectedPoints expected = settings_.ExpectedPoints();
  // Stores x and y alternately: the third point (i = 2) lands in points[4] and points[5].
  for (size_t i = 0; i < 4; ++i) {
    points[2 * i] = expected[i].x;
    points[2 * i + 1] = expected[i].y;
  }
  return true;
}

// Without device_option every device counts as scaled, which fits SetDeviceScaled, as that has
// nowhere to list a serial then.
bool KVServerImpl::IsDeviceScaled(const std::wstring& serial) {
  std::lock_guard lock(settings_mutex_);
  TiXmlElement* device = settings_.Element(HelperSettings::kDeviceOption);
  if (device == nullptr) return true;
  return HelperSettings::FindSerialElement(device, WideToAnsi(serial)) != nullptr;
}

void KVServerImpl::SetDeviceScaled(const std::wstring& serial) {
  std::lock_guard lock(settings_mutex_);
  TiXmlElement* device = settings_.Element(HelperSettings::kDeviceOption);
  if (device == nullptr) return;
  const std::string narrow = WideToAnsi(serial);
  // A serial already listed ends the call here, so repeated calls neither add duplicates nor
  // rewrite the file.
  if (HelperSettings::FindSerialElement(device, narrow) != nullptr) return;
  if (HelperSettings::AddSerialElement(device, narrow) == nullptr) return;
  settings_.Save();
}

// ---- switches ----

bool KVServerImpl::MouseKeyEnabled() const {
  // With no executor, the fallback flag remembers what SetMouseKeyEnabled last stored, so the
  // getter and the setter still agree.
  return options_.executor != nullptr ? options_.executor->IsEnabled() : mouse_key_fallback_.load();
}

void KVServerImpl::SetMouseKeyEnabled(bool enabled) {
  if (options_.executor != nullptr) {
    options_.executor->SetEnabled(enabled);
  } else {
    mouse_key_fallback_.store(enabled);
  }
}

// The option set is returned by value, so the caller can go on using it after the settings mutex
// is released.
DigitizerOptionSet KVServerImpl::DigitizerOptionsFor(const std::string& app_name) {
  std::lock_guard lock(settings_mutex_);
  return settings_.DigitizerOptionsFor(app_name);
}

}  // namespace JY_KV_Service
