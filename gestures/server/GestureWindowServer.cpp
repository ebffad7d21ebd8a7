/*
 * Routes touch points and gestures to the translator chosen for the application under the first
 * finger, and to the SDK clients whose flags ask for them. LoadConfig fills the translator and
 * application tables; the first down of a sequence looks up window, process and translator there,
 * and later points and gestures use that choice. sequence_mutex_ guards this state and is locked
 * again on the same thread (OnTouchPoint, StartSequence, TranslatorForPid), so it has to be
 * recursive; the application, cache, name and client locks are taken inside it, not around it.
 * Listening on the SDK port is changed under port_mutex_, by a separate thread when a socket hook
 * asks.
 */
#include "gestures/server/GestureWindowServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "device/base/RateLimitedError.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureArgs.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GesturePoint.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/config/TranslatorConfig.h"
#include "gestures/server/QuestViewerHandler.h"
#include "platform/SocketPeer.h"

namespace JY_KV_Service {
namespace {

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
void LogWindowServerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Messages longer than 1023 characters are cut by vsnprintf. The finished text goes to the log as
// an argument of "%s", so a percent sign in a file name is not read as a format again.
void LogWindowServerError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

bool IsFrameEvent(int32_t kind) { return kind == kPointFrameBegin || kind == kPointFrameEnd; }

// The highest version that gets no frame events in BroadcastPoint: the test there is <=, so 0x101
// is still left out and 0x102 is the first to get them.
constexpr int32_t kClientVersionWithFrames = 0x101;
constexpr char kOverlayClass[] = "DIZiderAzadozudiWindow";
constexpr char kOverlayTitle[] = "DIZiderAzadozudi";

// The window server whose port hook runs on this thread (null outside the hooks).
thread_local const void* t_port_hook_owner = nullptr;

// Marks the current thread as running a socket hook of `owner` while it lives. ApplySdkPort reads
// the mark to see that it was called from inside the server it would have to stop. The previous
// mark is put back at the end, so scopes can be nested.
class PortHookScope {
 public:
  explicit PortHookScope(const void* owner) : saved_(t_port_hook_owner) { t_port_hook_owner = owner; }
  ~PortHookScope() { t_port_hook_owner = saved_; }
  PortHookScope(const PortHookScope&) = delete;
  PortHookScope& operator=(const PortHookScope&) = delete;

 private:
  const void* saved_;
};

}  // namespace

// Takes the system's window and process queries where the caller gives none. The factory is
// required: its built-in translator fills all three roles, so points and gestures arriving before
// the first LoadConfig have a translator to go to.
GestureWindowServer::GestureWindowServer(Ports ports)
    : ports_(ports),
      windows_(ports.windows != nullptr ? *ports.windows : SystemWindowLocator()),
      processes_(ports.processes != nullptr ? *ports.processes : SystemProcessQueries()) {
  builtin_ = ports_.factory->BuiltIn();
  current_ = builtin_;
  global_ = builtin_;
  default_ = builtin_;
}

// The changer thread goes first; if it were still running after Stop, it could start listening
// again on an object that is being destroyed.
GestureWindowServer::~GestureWindowServer() {
  StopPortChanger();
  // The socket hooks of this class must not run while its members go.
  TcpSocketServer::Stop();
}

// ---- configuration ----

int GestureWindowServer::LoadConfigChecked(const std::string& file) {
  const int result = LoadConfig(file);
  if (result != 0) LogWindowServerError(" load cfg fail\n");
  return result;
}

// Applies a configuration file on top of the present state; what the file leaves out mostly stays
// as it is. Steps take effect one by one and are not undone, so a -1 from step 8 leaves the
// priority, tolerance, executor, port and translator changes in place.
int GestureWindowServer::LoadConfig(const std::string& file, bool refuse_nothing_read) {
  // 1. The configuration record.
  TranslatorConfig config;
  if (config.Load(file) != 0) {
    LogWindowServerError(" load cfg error\n");
    return -1;
  }
  // Returns before step 2, so a refused file has changed nothing.
  if (config.read_nothing && refuse_nothing_read) return -1;
  // 2. Process priority.
  if (config.process_priority != 0 && !processes_.SetPriorityClass(config.process_priority)) {
    LogWindowServerError(" setprocess priority fail\n");
  }
  // 3. Thresholds and the hold-back delays that follow them.
  if (LoadGestureTolerance(file) == 0) InitGestureDelays();
  // 4. The input executor.
  if (ports_.executor != nullptr) {
    InputExecutorSettings settings;
    settings.key_send_interval = config.key_send_interval;
    settings.input_interval = config.input_interval;
    settings.restore_use = config.restore_hidden_mouse.use;
    settings.restore_only_on_apps = config.restore_hidden_mouse.restore_only_on_apps;
    settings.restore_apps = config.restore_hidden_mouse.applications;
    ports_.executor->ApplySettings(settings);
    // -1 means the file does not name the switch and the executor keeps its state; 0 turns it off,
    // other values turn it on.
    if (config.enable_mouse_key_simulation != -1) {
      ports_.executor->SetEnabled(config.enable_mouse_key_simulation != 0);
    }
  }
  // 5. Raw move tolerance (the sequence lock: the point path reads it).
  if (config.rawdata_move_tolerance >= 0) {
    // A negative value keeps the old tolerance. Zero is a real setting: it turns off the move
    // filter in OnTouchPoint, which works only above 0.
    std::lock_guard lock(sequence_mutex_);
    raw_move_tolerance_ = config.rawdata_move_tolerance;
  }
  // 6. The SDK port, from this file alone; a file that names neither port nor host
  // leaves it as it is (it never closes the port nobody asked to close).
  remote_commands_.store(config.socket_remote_commands);
  // Each half that is missing is filled from what was wanted before: a file with only a port keeps
  // the host, one with only a host keeps the port. This runs before the sequence lock of step 7 is
  // taken, so points need not wait while the socket is stopped or started.
  if (config.socket_port_given || config.socket_host_given) {
    std::string host = config.socket_host;
    if (!config.socket_host_given) {
      std::lock_guard lock(wanted_mutex_);
      host = wanted_host_;
    }
    ApplySdkPort(host, config.socket_port_given ? config.socket_port : sdk_port_.load());
  }

  // Held to the end of the function, so a point or gesture is handled either before steps 7 to 11
  // or after all of them, not with half the tables changed.
  std::lock_guard lock(sequence_mutex_);
  // 7. Translators in name order: configured again (as a fresh translator under the
  // same name, which the tables then point to) or created.
  for (const auto& [name, entry] : config.translators) {
    Translator made = ports_.factory->Create(entry, this);
    // An entry the factory cannot make is passed over; a translator of that name from an earlier
    // file stays in the table.
    if (!made) continue;
    auto it = translators_.find(name);
    if (it == translators_.end()) {
      translators_.emplace(name, made);
    } else {
      ReplaceTranslator(name, it->second, made);
    }
  }
  // 8. The default translator.
  auto found = translators_.find("default");
  // The table keeps the translators of earlier files, so a later file need not name a default.
  // This fails only when the table holds none at all.
  if (found == translators_.end()) {
    LogWindowServerError("not find default translator \n");
    return -1;
  }
  default_ = found->second;
  // 9. The global translator and its switch.
  if (auto global = translators_.find("global"); global != translators_.end()) global_ = global->second;
  // -1 leaves the switch as an earlier file or SetGlobalGestureEnabled set it.
  if (config.enable_global_gesture != -1) global_enabled_ = config.enable_global_gesture != 0;
  // 10. Assignments: the left translator takes a copy of the right one's configuration.
  for (const TranslatorTuple& tuple : config.tuples) {
    if (tuple.operation != TupleOperationOfName("assign")) {
      LogWindowServerError("translator cfg operation invalid\n");
      continue;
    }
    auto left = translators_.find(ToLowerAscii(tuple.left));
    auto right = translators_.find(ToLowerAscii(tuple.right));
    if (left == translators_.end() || right == translators_.end()) continue;
    Translator copy = ports_.factory->CopyAs(*right->second, left->first);
    if (copy) ReplaceTranslator(left->first, left->second, copy);
  }
  // 11. Applications, in file order.
  for (const ApplicationEntry& app : config.applications) {
    auto named = translators_.find(app.translator_name);
    if (named == translators_.end()) {
      LogWindowServerError(" not found gesture trans: %s\n", app.translator_name.c_str());
      std::lock_guard app_lock(app_mutex_);
      // The application gets an entry even so. Without one TranslatorForPid would find nothing for
      // it and use the default translator instead of the built-in one.
      apps_.push_back({app.app_name, app.description, app.version, builtin_});
      continue;
    }
    Translator replaced;
    {
      std::lock_guard app_lock(app_mutex_);
      // An entry is the same only if name, description and version all agree, ignoring case;
      // entries of one name with different versions stand side by side and FindAppTranslator
      // chooses between them.
      auto same = std::find_if(apps_.begin(), apps_.end(), [&](const AppEntry& e) {
        return EqualsNoCase(e.name, app.app_name) && EqualsNoCase(e.description, app.description) &&
               EqualsNoCase(e.version, app.version);
      });
      if (same == apps_.end() || !same->translator) {
        apps_.push_back({app.app_name, app.description, app.version, named->second});
      } else {
        replaced = same->translator;
        same->translator = named->second;
      }
    }
    // Done after app_mutex_ is released, so the application and cache locks are not nested here.
    // Without it, running processes would keep the replaced translator from the cache.
    if (replaced && replaced != named->second) RepointProcessCache(replaced, named->second);
  }
  return 0;
}

void GestureWindowServer::ReplaceTranslator(const std::string& name, const Translator& old_one,
                                            const Translator& new_one) {
  // The present sequence keeps the translator it started with.
  translators_[name] = new_one;
  if (default_ == old_one) default_ = new_one;
  if (global_ == old_one) global_ = new_one;
  {
    std::lock_guard app_lock(app_mutex_);
    for (AppEntry& entry : apps_) {
      if (entry.translator == old_one) entry.translator = new_one;
    }
  }
  RepointProcessCache(old_one, new_one);
}

// Goes by the translator a pid holds, not by its application. Pids that are not cached need no
// change, as TranslatorForPid will look them up in the new tables.
void GestureWindowServer::RepointProcessCache(const Translator& old_one, const Translator& new_one) {
  std::lock_guard lock(cache_mutex_);
  for (auto& [pid, translator] : process_cache_) {
    if (translator == old_one) translator = new_one;
  }
}

// First records what is wanted, then makes the server match it. On a hook thread of this server
// the second part is handed to the changer thread, because a hook must not stop the server that is
// running it. An empty host means 127.0.0.1.
void GestureWindowServer::ApplySdkPort(const std::string& host, int32_t port) {
  {
    std::lock_guard lock(wanted_mutex_);
    wanted_host_ = host.empty() ? std::string("127.0.0.1") : host;
    sdk_port_.store(port);
  }
  if (t_port_hook_owner == this) {
    RequestPortChange();
    return;
  }
  std::lock_guard lock(port_mutex_);
  ListenAsWanted();
}

// Call with port_mutex_ held, so that two threads do not stop and start the server at once. Port 0
// means closed: listening on 5000 with 0 wanted stops the server and returns. With 6000 wanted it
// stops, then starts on 6000; with 5000 wanted it does nothing. A running server is restarted for
// a new port only, so a new host alone waits for the next start.
void GestureWindowServer::ListenAsWanted() {
  std::string host;
  int32_t port = 0;
  {
    std::lock_guard lock(wanted_mutex_);
    host = wanted_host_;
    port = sdk_port_.load();
  }
  if (IsListening() && port != Port()) TcpSocketServer::Stop();
  if (port == 0 || IsListening()) return;
  SetBindAddress(host);
  // A failed start is reported but the wanted port is kept, so the next call tries it again.
  if (Start(port) != 0) {
    LogWindowServerError(" init socket fail, @@:%d\n", errno);
    char text[64];
    std::snprintf(text, sizeof(text), "sdk port occupied:%d", port);
    NotificationCenter::Instance().PostText(kSdkPortCategory, kSdkPortCode, text);
  }
}

// Keeps at most one changer thread. changer_busy_ and changer_again_ change under changer_mutex_
// only, and once StopPortChanger has set port_closed_ no new run begins.
void GestureWindowServer::RequestPortChange() {
  std::lock_guard lock(changer_mutex_);
  if (port_closed_) return;
  if (changer_busy_) {
    changer_again_ = true;  // the running changer looks again before it ends
    return;
  }
  changer_.Join();  // a finished run: returns at once
  changer_busy_ = true;
  changer_again_ = false;
  if (!changer_.Start([this] { RunPortChanger(); }, "sdk port")) {
    // Cleared again, or later requests would wait for a run that never started.
    changer_busy_ = false;
    LogWindowServerError(" sdk port: no thread to change the port\n");
  }
}

// Reads the wanted host and port afresh on each pass, so several requests made during one pass
// need just one more. If 6000 is asked for while 5000 is being opened, changer_again_ is set and
// the second pass moves to 6000.
void GestureWindowServer::RunPortChanger() {
  for (;;) {
    {
      std::lock_guard lock(port_mutex_);
      ListenAsWanted();
    }
    std::lock_guard lock(changer_mutex_);
    // Looking at changer_again_ and clearing changer_busy_ happen under one lock. A request
    // therefore either is seen here or finds the changer idle and starts a new run; none is lost
    // in between.
    if (!changer_again_ || port_closed_) {
      changer_busy_ = false;
      return;
    }
    changer_again_ = false;
  }
}

// The lock is released before Join because the changer needs changer_mutex_ to finish its pass;
// holding it here would leave both waiting for each other.
void GestureWindowServer::StopPortChanger() {
  {
    std::lock_guard lock(changer_mutex_);
    port_closed_ = true;
  }
  changer_.Join();
}

// The scope is set in all three hooks, since a request handled by protocol_ may lead to
// ApplySdkPort.
void GestureWindowServer::OnConnect(int socket) {
  PortHookScope scope(this);
  protocol_.OnConnect(socket);
}

void GestureWindowServer::OnDisconnect(int socket) {
  PortHookScope scope(this);
  protocol_.OnDisconnect(socket);
}

void GestureWindowServer::OnMessage(int socket, const std::string& text) {
  PortHookScope scope(this);
  protocol_.OnMessage(socket, text);
}

// ---- points ----

void GestureWindowServer::StartSequence(const PointItem& p) {
  // Working copies, because the mapping changes its arguments in place and p stays in touch units
  // for the translator and the clients.
  int32_t x = p.x;
  int32_t y = p.y;
  MapTouchToDesktop(x, y);
  platform::WindowHandle window = platform::kNoWindow;
  uint32_t pid = kNoProcess;
  // With no window under the finger the foreground window stands in. If there is none either, the
  // sequence still runs, with no window and kNoProcess; the rate-limited note keeps repeated
  // touches from filling the log.
  if (!FindWindowAtPoint(x, y, window, pid)) {
    window = windows_.Foreground();
    if (window == platform::kNoWindow) {
      static device::RateLimitedError no_foreground;
      no_foreground.Note(" get null foreground wnd, @@:%d ", 0);
      pid = kNoProcess;
    } else {
      pid = windows_.ProcessOf(window);
      if (pid == 0) pid = kNoProcess;
    }
  }
  touch_window_ = window;
  touch_process_ = pid;
  current_ = TranslatorForPid(pid);
  // Runs under the sequence lock, so a slow callback holds up points and gestures.
  if (app_callback_) app_callback_(GetAppNameForPid(pid), pid);
}

// Returns 0 when the current translator was given the point, otherwise 1. Clients are served in
// both cases. The frame begin is only stored at first: a frame whose moves all stay within the
// tolerance sends neither begin nor end, while one with a down sends begin, down, end.
uint8_t GestureWindowServer::OnTouchPoint(const PointItem* item) {
  if (item == nullptr) return 1;
  const PointItem& p = *item;
  bool send = true;
  uint8_t result = 1;
  {
    std::lock_guard lock(sequence_mutex_);
    // 1. Where the touch was last forwarded.
    int32_t stored_x = 0, stored_y = 0;
    if (auto it = points_.find(p.id); it != points_.end()) {
      stored_x = it->second.x;
      stored_y = it->second.y;
    }
    // 2. Bookkeeping by action.
    switch (p.kind) {
      case kPointUp:
        // Once the last finger is up the table is empty, which makes the next down start a new
        // sequence.
        points_.erase(p.id);
        break;
      case kPointFrameBegin:
        frame_begin_ = p;
        frame_begin_forwarded_ = false;
        break;
      case kPointDown:
        // Tested before the point is entered, so only the first finger chooses window and
        // translator; further fingers join the running sequence.
        if (points_.empty()) StartSequence(p);
        points_[p.id] = {p.id, p.x, p.y, p.width, p.height};
        break;
      default:
        break;
    }
    // 3. The translator of the sequence.
    if (native_touch_unavailable_.load() || current_ != default_) {
      // Comes before the move filter below, so the translator sees small moves too and gets the
      // tolerance to apply its own.
      current_->OnTouchPoint(p, raw_move_tolerance_);
      result = 0;
    }
    // 4. What goes on to the SDK clients.
    switch (p.kind) {
      case kPointFrameBegin:
        return result;
      case kPointFrameEnd:
        send = frame_begin_forwarded_;
        frame_begin_forwarded_ = false;
        break;
      case kPointMove:
        if (raw_move_tolerance_ > 0) {
          const int32_t r = MillimetresToUnits(raw_move_tolerance_);
          // Measured from the last forwarded position, which a dropped move does not change. With
          // r = 10 and 100 stored, moves along x to 104 and 108 are dropped, 112 passes and is
          // stored. If dropped moves were stored, a slow drag would never be sent.
          if (PointsWithin(p.x, p.y, stored_x, stored_y, r)) return result;
        }
        points_[p.id] = {p.id, p.x, p.y, p.width, p.height};
        break;
      default:
        break;
    }
    if (p.kind != kPointFrameEnd && p.kind != kPointDown && p.kind != kPointUp && p.kind != kPointMove) {
      return result;
    }
    // 5. The frame begin goes first, once per frame.
    if (p.kind != kPointFrameEnd && !frame_begin_forwarded_) {
      // Sent under the sequence lock, while the point itself follows after its release. The order
      // begin, point holds because points come from one thread.
      BroadcastPoint(frame_begin_);
      frame_begin_forwarded_ = true;
    }
  }
  if (send) BroadcastPoint(p);
  return result;
}

// Frame events pass a second test by version; downs, moves and ups depend on the SDK_ALL_POINTS
// flag alone.
void GestureWindowServer::BroadcastPoint(const PointItem& item) {
  const bool frame = IsFrameEvent(item.kind);
  ForEachClient([&](SdkClient& client) {
    if ((client.Flags() & SDK_ALL_POINTS) == 0) return;
    if (frame && client.Version() <= kClientVersionWithFrames) return;
    client.SendPoint(item);
  });
}

// ---- gestures ----

void GestureWindowServer::OnGestureEvent(const GestureEvent* event) {
  if (event == nullptr) return;
  const GestureEvent& e = *event;
  std::lock_guard lock(sequence_mutex_);
  bool translators = true;
  if (current_ == default_) {
    if (global_enabled_) {
      if (!begun_) global_->Begin(platform::kNoWindow);
      global_->OnGesture(e);
      if (e.code == kGestureTouchEnd) {
        global_->End();
        // When native touch is unavailable this is left to the block below, which releases the
        // inputs after the current translator's End.
        if (!native_touch_unavailable_.load()) ReleaseHeldInputs();
      }
    }
    // The same condition as in OnTouchPoint: a default translator that gets no points there plays
    // no gestures here.
    if (!native_touch_unavailable_.load()) translators = false;
  }
  if (translators) {
    // begun_ pairs Begin with End: the first gesture opens the translator on the touched window,
    // kGestureTouchEnd closes it. Held inputs are released after End, so what End itself still
    // does comes first.
    if (!begun_) {
      current_->Begin(touch_window_);
      begun_ = true;
    }
    current_->OnGesture(e);
    if (e.code == kGestureTouchEnd) {
      begun_ = false;
      current_->End();
      ReleaseHeldInputs();
    }
  }
  // Clients get the gesture whether or not a translator played it.
  ForEachClient([&](SdkClient& client) {
    if ((client.Flags() & SDK_ALL_GESTURES) != 0) client.SendGesture(e);
  });
}

void GestureWindowServer::ReleaseHeldInputs() { ports_.factory->ReleaseHeldInputs(); }

// ---- translators of processes and applications ----

int GestureWindowServer::SelectTranslatorByName(const char* name) {
  if (name == nullptr) return -1;
  Translator translator;
  uint32_t pid = kNoProcess;
  {
    // Also called by a translator while it plays a gesture, under the sequence mutex.
    std::lock_guard lock(sequence_mutex_);
    auto it = translators_.find(ToLowerAscii(name));
    if (it == translators_.end()) return -1;
    translator = it->second;
    pid = touch_process_;
  }
  // Changes the cache, not current_: the running sequence ends with the translator it has, and the
  // next touch on this process takes the new one.
  SetTranslatorForPid(pid, translator);
  return 0;
}

// An existing pid is overwritten in place. A new one that meets a full cache empties it
// completely, and the lookups are simply made again when needed. The names are cleared after
// cache_mutex_ is released, so the two locks are not nested.
void GestureWindowServer::SetTranslatorForPid(uint32_t pid, Translator translator) {
  bool dropped_names = false;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = process_cache_.find(pid); it != process_cache_.end()) {
      it->second = std::move(translator);
      return;
    }
    if (process_cache_.size() >= kProcessCacheLimit) {
      process_cache_.clear();
      cache_order_.clear();
      dropped_names = true;
    }
    process_cache_.emplace(pid, std::move(translator));
    cache_order_.push_back(pid);
  }
  if (dropped_names) {
    std::lock_guard lock(names_mutex_);
    process_names_.clear();
  }
}

// Changes the first entry that has this name and neither description nor version; more specific
// entries are left alone and still win in FindAppTranslator. Cached processes keep their
// translator until ForgetProcess or a cache reset.
void GestureWindowServer::SetAppTranslator(const std::string& appName, Translator translator) {
  std::lock_guard lock(app_mutex_);
  int best_score = 0;
  AppEntry* best = nullptr;
  for (AppEntry& entry : apps_) {
    if (!EqualsNoCase(entry.name, appName)) continue;
    if (!entry.description.empty() || !entry.version.empty()) continue;
    if (best_score < 1) {
      best_score = 1;
      best = &entry;
    }
  }
  if (best != nullptr) {
    best->translator = std::move(translator);
    return;
  }
  apps_.push_back({ToLowerAscii(appName), "", "", std::move(translator)});
}

// Looks in the cache, then in the application table, then takes the default. The system queries
// run without the cache lock, as they may be slow. A description or version that cannot be read
// stays empty, and entries that require one then do not match.
GestureWindowServer::Translator GestureWindowServer::TranslatorForPid(uint32_t pid) {
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = process_cache_.find(pid); it != process_cache_.end()) return it->second;
  }
  const std::string name = GetAppNameForPid(pid);
  std::string description, version, path;
  processes_.FileDescription(pid, description);
  if (processes_.ImagePath(pid, path)) processes_.FileVersion(path, version);
  Translator found = FindAppTranslator(name, description, version);
  if (!found) {
    std::lock_guard lock(sequence_mutex_);
    found = default_;
    if (name.empty()) return found;  // a process that cannot be examined is not cached
  }
  std::lock_guard lock(cache_mutex_);
  // emplace keeps an entry another thread made meanwhile, and the pid goes into cache_order_ only
  // if it was really added, so the order list has no duplicates.
  if (process_cache_.emplace(pid, found).second) cache_order_.push_back(pid);
  return found;
}

// The best score wins, and the earlier entry on a tie. A name alone scores 1. Description "Edit"
// with version "2." scores 3 for "Text Editor" 2.5: one for the match, one for the description,
// one because the version begins with it. Version "2." alone scores just 1 for 1.2.5, where it is
// only contained. Description and version are compared with regard to case, the name is not.
GestureWindowServer::Translator GestureWindowServer::FindAppTranslator(const std::string& name,
                                                                       const std::string& description,
                                                                       const std::string& version) {
  std::lock_guard lock(app_mutex_);
  int best_score = 0;
  Translator best;
  for (const AppEntry& entry : apps_) {
    if (!EqualsNoCase(entry.name, name)) continue;
    int score = 0;
    if (entry.description.empty() && entry.version.empty()) {
      score = 1;
    } else {
      if (!entry.description.empty() && description.find(entry.description) == std::string::npos) continue;
      if (!entry.version.empty() && version.find(entry.version) == std::string::npos) continue;
      score = 1;
      if (!entry.description.empty()) ++score;
      if (!entry.version.empty() && version.compare(0, entry.version.size(), entry.version) == 0) ++score;
    }
    if (score > best_score) {
      best_score = score;
      best = entry.translator;
    }
  }
  return best;
}

// The result is cached even when it is empty, so a process whose name cannot be read is asked once
// until the name cache is cleared.
std::string GestureWindowServer::GetAppNameForPid(uint32_t pid) {
  {
    std::lock_guard lock(names_mutex_);
    if (auto it = process_names_.find(pid); it != process_names_.end()) return it->second;
  }
  std::string name;
  if (!processes_.ExeName(pid, name)) {
    name.clear();
  } else if (EqualsNoCase(name, "questviewer.exe") || EqualsNoCase(name, "questviewer")) {
    std::string path;
    // The folder of the viewer's program; a path longer than 1023 bytes is not used.
    if (processes_.ImagePath(pid, path) && path.size() <= 1023) {
      // The folder is cut without its last backslash: for C:\Apps\Viewer\questviewer.exe the cut
      // is 14 and the folder C:\Apps\Viewer. The alias, if there is one, then stands for the
      // program's name in the application table.
      const int32_t cut = FindLastBackslash(path);
      const std::string folder = cut >= 0 ? path.substr(0, static_cast<size_t>(cut)) : std::string();
      const std::string alias = QuestViewerHandler::Instance().GetAlias(folder, static_cast<int32_t>(pid));
      if (!alias.empty()) name = alias;
    }
  }
  name = ToLowerA(name);
  std::lock_guard lock(names_mutex_);
  process_names_[pid] = name;
  return name;
}

// Takes desktop pixels. The overlay is asked first and wins wherever it contains the point. False
// means no window at all; a window whose process is unknown still gives true, with pid set to
// kNoProcess.
bool GestureWindowServer::FindWindowAtPoint(int32_t x, int32_t y, platform::WindowHandle& window, uint32_t& pid) {
  window = platform::kNoWindow;
  pid = kNoProcess;
  const platform::WindowHandle overlay = windows_.Find(kOverlayClass, kOverlayTitle);
  if (overlay != platform::kNoWindow && windows_.Contains(overlay, x, y)) {
    window = overlay;
  } else {
    window = windows_.WindowAt(x, y);
  }
  if (window == platform::kNoWindow) {
    static device::RateLimitedError no_window;
    no_window.Note(" get null wnd at:(%d, %d),@@:%d", x, y, 0);
    return false;
  }
  const uint32_t owner = windows_.ProcessOf(window);
  pid = owner == 0 ? kNoProcess : owner;
  return true;
}

// Takes touch units and falls back to the foreground window as StartSequence does, but leaves the
// present sequence untouched.
std::string GestureWindowServer::GetAppAtPoint(int32_t x, int32_t y) {
  MapTouchToDesktop(x, y);
  platform::WindowHandle window = platform::kNoWindow;
  uint32_t pid = kNoProcess;
  if (!FindWindowAtPoint(x, y, window, pid)) {
    window = windows_.Foreground();
    if (window == platform::kNoWindow) return {};
    pid = windows_.ProcessOf(window);
    if (pid == 0) return {};
  }
  return GetAppNameForPid(pid);
}

// ---- screens ----

void GestureWindowServer::UpdateScreenInfo(const ScreenInfo& info) {
  if (info.serial.empty()) return;
  // Held until the clients have been told, so they hear of two updates in the order the table
  // changed. screen_mutex_ is released earlier and does not cover the sending.
  std::lock_guard order(announce_mutex_);
  std::vector<ScreenInfo> announce;
  {
    std::lock_guard lock(screen_mutex_);
    auto it = screens_.find(info.serial);
    if (info.event == 0) {
      // A screen attached again under a known serial is first announced as detached, with its old
      // record and event 1, then as attached with the new one. A detach for an unknown serial
      // announces nothing.
      if (it != screens_.end()) {
        ScreenInfo detached = it->second;
        detached.event = 1;
        announce.push_back(detached);
        screens_.erase(it);
      }
      screens_[info.serial] = info;
      announce.push_back(info);
    } else if (info.event == 1 && it != screens_.end()) {
      announce.push_back(info);
      screens_.erase(it);
    }
  }
  for (const ScreenInfo& record : announce) AnnounceScreen(record);
}

void GestureWindowServer::AnnounceScreen(const ScreenInfo& info) {
  ForEachClient([&](SdkClient& client) { client.SendScreenInfo(info); });
}

// Clients are not told that the screens are gone.
void GestureWindowServer::ClearScreenInfos() {
  std::lock_guard lock(screen_mutex_);
  screens_.clear();
}

void GestureWindowServer::ForEachScreenInfo(const std::function<void(const ScreenInfo&)>& fn) {
  std::lock_guard lock(screen_mutex_);
  for (const auto& [serial, info] : screens_) fn(info);
}

// ---- clients ----

std::shared_ptr<SdkClient> GestureWindowServer::FindClient(int socket) {
  std::lock_guard lock(client_mutex_);
  auto it = clients_.find(socket);
  return it == clients_.end() ? nullptr : it->second;
}

// `make` runs under client_mutex_, so two requests for one socket cannot create two clients. If it
// is empty or returns null, nothing is stored.
std::shared_ptr<SdkClient> GestureWindowServer::FindOrCreateClient(
    int socket, const std::function<std::shared_ptr<SdkClient>()>& make) {
  std::lock_guard lock(client_mutex_);
  if (auto it = clients_.find(socket); it != clients_.end()) return it->second;
  std::shared_ptr<SdkClient> made = make ? make() : nullptr;
  if (!made) return nullptr;
  clients_.emplace(socket, made);
  client_order_.push_back(socket);
  return made;
}

// Removes the client from both the map and the order list. ForEachClient holds the same lock for
// its whole round, so after this returns no later broadcast reaches the client; the caller holds
// what the table owned.
std::shared_ptr<SdkClient> GestureWindowServer::TakeClient(int socket) {
  std::lock_guard lock(client_mutex_);
  auto it = clients_.find(socket);
  if (it == clients_.end()) return nullptr;
  std::shared_ptr<SdkClient> taken = std::move(it->second);
  clients_.erase(it);
  client_order_.erase(std::remove(client_order_.begin(), client_order_.end(), socket), client_order_.end());
  return taken;
}

// Serves clients in the order they were registered. The lock is held while `fn` runs, so a slow
// `fn` delays connecting and removing clients.
void GestureWindowServer::ForEachClient(const std::function<void(SdkClient&)>& fn) {
  std::lock_guard lock(client_mutex_);
  for (int socket : client_order_) {
    auto it = clients_.find(socket);
    if (it != clients_.end() && it->second) fn(*it->second);
  }
}

void GestureWindowServer::AddUiClient(int socket) {
  std::lock_guard lock(ui_mutex_);
  ui_clients_.insert(socket);
}

void GestureWindowServer::RemoveUiClient(int socket) {
  std::lock_guard lock(ui_mutex_);
  ui_clients_.erase(socket);
}

// Returns a copy, so the caller can send to the sockets without holding ui_mutex_.
std::vector<int> GestureWindowServer::UiClients() {
  std::lock_guard lock(ui_mutex_);
  return {ui_clients_.begin(), ui_clients_.end()};
}

GestureWindowServer::Translator GestureWindowServer::FindTranslatorByName(const std::string& name) {
  std::lock_guard lock(sequence_mutex_);
  auto it = translators_.find(ToLowerAscii(name));
  return it == translators_.end() ? nullptr : it->second;
}

// While the server is not listening the text is dropped without a message.
void GestureWindowServer::SendToSocket(int socket, std::string_view text) {
  if (IsListening()) SendToSockets({socket}, text);
}

// Called from a socket hook, a new port in the file is opened later by the changer thread, so 0
// does not mean that the port is already open.
int32_t GestureWindowServer::LoadTranslatorConfig(const std::string& path) {
  // A client's file that is not there (or reads empty) is a failed request, not the defaults.
  const int32_t result = LoadConfig(path, true);
  if (result != 0) LogWindowServerError(" sdk configuration %s not loaded\n", path.c_str());
  return result;
}

// Removes all entries of the name, whatever their description or version. Cached processes are not
// touched; ForgetProcess does that for one pid.
void GestureWindowServer::RemoveAppEntries(const std::string& appName) {
  std::lock_guard lock(app_mutex_);
  apps_.erase(std::remove_if(apps_.begin(), apps_.end(),
                             [&](const AppEntry& entry) { return EqualsNoCase(entry.name, appName); }),
              apps_.end());
}

// The next touch on the process looks its translator up again. The order list is kept in step with
// the map; the cached name stays.
void GestureWindowServer::ForgetProcess(int32_t processId) {
  const uint32_t pid = static_cast<uint32_t>(processId);
  std::lock_guard lock(cache_mutex_);
  if (process_cache_.erase(pid) == 0) return;
  cache_order_.erase(std::remove(cache_order_.begin(), cache_order_.end(), pid), cache_order_.end());
}

// Changes current_ alone, so a translator being withdrawn gets no more points or gestures as the
// current one. Its entries in the application table and the cache are removed separately.
void GestureWindowServer::DropCurrentTranslator(const std::shared_ptr<GestureTranslator>& translator) {
  std::lock_guard lock(sequence_mutex_);
  if (translator && current_ == translator) current_ = default_;
}

bool GestureWindowServer::PeerIsLoopback(int socket) const {
  return platform::IsLoopbackAddress(platform::SocketPeerAddress(socket));
}

// ---- engine settings ----

void GestureWindowServer::SetApplicationCallback(ApplicationCallback callback) {
  std::lock_guard lock(sequence_mutex_);
  app_callback_ = std::move(callback);
}

void GestureWindowServer::SetUiCommandCallback(UiCommandCallback callback) {
  std::lock_guard lock(ui_callback_mutex_);
  ui_callback_ = std::move(callback);
}

bool GestureWindowServer::HasUiCommandCallback() const {
  std::lock_guard lock(ui_callback_mutex_);
  return static_cast<bool>(ui_callback_);
}

// The callback is copied and then run without the lock, so it may take long or set another
// callback.
void GestureWindowServer::RunUiCommand(int socket, int32_t command, const std::vector<ExternalValue>& args) {
  UiCommandCallback callback;
  {
    std::lock_guard lock(ui_callback_mutex_);
    callback = ui_callback_;
  }
  if (callback) callback(socket, command, args);
}

void GestureWindowServer::SetGlobalGestureEnabled(bool enabled) {
  std::lock_guard lock(sequence_mutex_);
  global_enabled_ = enabled;
}

bool GestureWindowServer::GlobalGestureEnabled() const {
  std::lock_guard lock(sequence_mutex_);
  return global_enabled_;
}

// Only the named table is emptied: default_, global_ and current_ keep their translators, so a
// late point still finds one. The changer is stopped before the server so that it cannot open the
// port again. The destructor repeats both stops.
void GestureWindowServer::Shutdown() {
  {
    std::lock_guard lock(sequence_mutex_);
    translators_.clear();
  }
  StopPortChanger();
  {
    std::lock_guard lock(port_mutex_);
    TcpSocketServer::Stop();
  }
  if (ports_.executor != nullptr) {
    ports_.executor->CloseTouchKeyboard();
    ports_.executor->HideCursor(false, platform::kNoWindow);
  }
}

// ---- state ----

GestureWindowServer::Translator GestureWindowServer::DefaultTranslator() const {
  std::lock_guard lock(sequence_mutex_);
  return default_;
}

GestureWindowServer::Translator GestureWindowServer::GlobalTranslator() const {
  std::lock_guard lock(sequence_mutex_);
  return global_;
}

GestureWindowServer::Translator GestureWindowServer::CurrentTranslator() const {
  std::lock_guard lock(sequence_mutex_);
  return current_;
}

double GestureWindowServer::RawMoveTolerance() const {
  std::lock_guard lock(sequence_mutex_);
  return raw_move_tolerance_;
}

// The port last asked for, which is not necessarily open: a failed start leaves it unchanged.
int32_t GestureWindowServer::SdkPort() const { return sdk_port_.load(); }

size_t GestureWindowServer::ProcessCacheSize() const {
  std::lock_guard lock(cache_mutex_);
  return process_cache_.size();
}

size_t GestureWindowServer::ProcessNameCacheSize() const {
  std::lock_guard lock(names_mutex_);
  return process_names_.size();
}

// A copy taken under the lock; later changes to the table do not show in it.
std::vector<GestureWindowServer::AppEntry> GestureWindowServer::Applications() const {
  std::lock_guard lock(app_mutex_);
  return apps_;
}

std::vector<std::string> GestureWindowServer::TranslatorNames() const {
  std::lock_guard lock(sequence_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, translator] : translators_) names.push_back(name);
  return names;
}

platform::WindowHandle GestureWindowServer::TouchWindow() const {
  std::lock_guard lock(sequence_mutex_);
  return touch_window_;
}

uint32_t GestureWindowServer::TouchProcess() const {
  std::lock_guard lock(sequence_mutex_);
  return touch_process_;
}

}  // namespace JY_KV_Service
