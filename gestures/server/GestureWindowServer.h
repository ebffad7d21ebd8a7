// The gesture window server: decides which translator plays the gestures of a touch
// sequence and distributes points and gestures.
//
// It keeps the translators built from the gesture configuration (by name), the table of
// applications and their translators, the caches of process ids (translator, at most 8
// processes; application name), the screens attached to the engine, and the SDK clients
// connected to its TCP port. At the first touch of a sequence it finds the window under
// the touch, its process and that process's translator; every point and gesture of the
// sequence then goes to that translator and to the SDK clients that asked for them.
//
// With native touch available (SetNativeTouchUnavailable(false)) the default translator
// plays nothing and points of applications that use it are left to system touch
// (OnTouchPoint answers 1); the global translator, when enabled, plays every gesture of
// such a sequence.
//
// Locks, in this order (a later one may be taken while an earlier one is held):
//   sequence mutex -> client mutex -> a client's own lock (inside SdkClient)
// The sequence mutex guards the point map, the frame-begin record, the flags, the
// current, default and global translators and the touch window and process; it is
// taken by OnTouchPoint, OnGestureEvent and the translator steps of LoadConfig, never
// while stopping the SDK server. The application, process cache, process name, screen
// and user-interface client mutexes are leaves, each held only around its own
// collection. The recogniser calls OnTouchPoint under its feed mutex and
// OnGestureEvent under its queue lock; both come before the sequence mutex. The
// application callback runs under the sequence mutex (it may take the engine's leaf
// locks and the server object's settings mutex); so do the translators, which may call
// SelectTranslatorByName.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/PointItem.h"
#include "gestures/base/ScreenInfo.h"
#include "gestures/input/InputExecutor.h"
#include "gestures/sdk/SdkPorts.h"
#include "gestures/sdk/SdkSocketProtocol.h"
#include "gestures/server/SystemPorts.h"
#include "gestures/translator/AppTranslatorMap.h"
#include "gestures/translator/GestureTranslator.h"
#include "gestures/translator/TranslatorFactory.h"
#include "platform/Thread.h"
#include "tuio/TcpSocketServer.h"

namespace JY_KV_Service {

// The receiver of the recogniser's points and gestures.
class GestureServer {
 public:
  virtual ~GestureServer() = default;
  virtual void OnGestureEvent(const GestureEvent* event) = 0;
  virtual uint8_t OnTouchPoint(const PointItem* item) = 0;
};

// FNV-1a over the four bytes of a 32-bit key, low byte first.
struct Fnv1aHash {
  size_t operator()(uint32_t key) const {
    uint32_t hash = 0x811C9DC5u;
    for (int i = 0; i < 4; ++i) {
      hash ^= (key >> (8 * i)) & 0xFFu;
      hash *= 16777619u;
    }
    return hash;
  }
  size_t operator()(int32_t key) const { return (*this)(static_cast<uint32_t>(key)); }
};

// The SDK port: the window server is the TcpSocketServer of the port and the SdkHost of
// its protocol (SdkSocketProtocol), whose connect, disconnect and message hooks it
// forwards. Answers go only to the requesting socket and only while the port listens.
class GestureWindowServer : public GestureServer,
                            public AppTranslatorMap,
                            public TcpSocketServer,
                            public SdkHost {
 public:
  using Translator = std::shared_ptr<GestureTranslator>;
  static constexpr uint32_t kNoProcess = 0xFFFFFFFFu;
  static constexpr size_t kProcessCacheLimit = 8;
  // Posted to the notification centre when the SDK port cannot be listened on.
  static constexpr int32_t kSdkPortCategory = 259;
  static constexpr int32_t kSdkPortCode = 1;

  struct Ports {
    TranslatorFactory* factory = nullptr;  // required
    InputExecutorControl* executor = nullptr;  // null: no executor settings are handed over
    WindowLocator* windows = nullptr;       // null: the platform's
    ProcessQueries* processes = nullptr;    // null: the platform's
  };

  struct AppEntry {
    std::string name;  // lower case
    std::string description;
    std::string version;
    Translator translator;
  };

  using ApplicationCallback = std::function<void(const std::string& name, uint32_t pid)>;
  using UiCommandCallback =
      std::function<void(int socket, int32_t command, const std::vector<ExternalValue>& args)>;

  explicit GestureWindowServer(Ports ports);
  ~GestureWindowServer() override;
  GestureWindowServer(const GestureWindowServer&) = delete;
  GestureWindowServer& operator=(const GestureWindowServer&) = delete;

  // Loads the gesture configuration `file` (see the steps in the source). 0 on
  // success; -1 when the file does not read or has no "default" translator (the
  // translators before that step are created all the same). A file that is missing,
  // unreadable or empty reads as nothing: 0 with the record's defaults applied, or,
  // with `refuse_nothing_read`, -1 with nothing changed. The SDK port moves only to a
  // port (or host) the file names.
  int LoadConfig(const std::string& file, bool refuse_nothing_read = false);
  // LoadConfig, logging " load cfg fail\n" as an error on -1.
  int LoadConfigChecked(const std::string& file);

  // The recogniser's point hook: 1 when no translator was given the point (the default
  // translator is current and native touch is available), else 0.
  uint8_t OnTouchPoint(const PointItem* item) override;
  // The recogniser's gesture sink.
  void OnGestureEvent(const GestureEvent* event) override;

  // Makes the named translator the one of the process touched in the present sequence
  // (from its next sequence on). 0, or -1 when no translator has that name.
  int SelectTranslatorByName(const char* name) override;
  void SetTranslatorForPid(uint32_t pid, Translator translator);
  // The application of the window at (x, y) in touch units, else of the foreground
  // window; "" when none.
  std::string GetAppAtPoint(int32_t x, int32_t y);
  void UpdateScreenInfo(const ScreenInfo& info);
  void ClearScreenInfos();
  // Deletes the configured translators, stops the SDK server, closes the touch
  // keyboard and shows the mouse cursor again.
  void Shutdown();

  // The translator of process `pid` (cached; the default one when none is configured).
  Translator TranslatorForPid(uint32_t pid);
  // The best application entry's translator; null when none fits.
  Translator FindAppTranslator(const std::string& name, const std::string& description,
                               const std::string& version);
  // The lower-case application name of a process (cached); "" when it cannot be read.
  std::string GetAppNameForPid(uint32_t pid);
  // The window at the desktop pixel (x, y) and its process; false (kNoWindow and
  // kNoProcess) when there is none.
  bool FindWindowAtPoint(int32_t x, int32_t y, platform::WindowHandle& window, uint32_t& pid);

  // ---- the SDK clients (SdkHost) ----
  void SendToSocket(int socket, std::string_view text) override;
  bool HasClient(int socket) const override { return TcpSocketServer::HasClient(socket); }
  std::shared_ptr<SdkClient> FindClient(int socket) override;
  std::shared_ptr<SdkClient> FindOrCreateClient(int socket,
                                                const std::function<std::shared_ptr<SdkClient>()>& make) override;
  std::shared_ptr<SdkClient> TakeClient(int socket) override;
  // Calls `fn` for every client in insertion order, under the client mutex.
  void ForEachClient(const std::function<void(SdkClient&)>& fn) override;
  void AddUiClient(int socket) override;
  void RemoveUiClient(int socket) override;
  std::vector<int> UiClients();
  void SetTranslatorForPid(int32_t processId, std::shared_ptr<GestureTranslator> translator) override {
    SetTranslatorForPid(static_cast<uint32_t>(processId), std::move(translator));
  }
  void SetAppTranslator(const std::string& appName, std::shared_ptr<GestureTranslator> translator) override;
  int32_t LoadTranslatorConfig(const std::string& path) override;
  void RemoveAppEntries(const std::string& appName) override;
  void ForgetProcess(int32_t processId) override;
  void DropCurrentTranslator(const std::shared_ptr<GestureTranslator>& translator) override;
  bool PeerIsLoopback(int socket) const override;
  // Follows "socket_remote_commands" of every configuration load.
  bool RemoteCommandsAllowed() const override { return remote_commands_.load(); }
  // Sends a point to every client that asked for all points (frame events only above
  // version 0x101).
  void BroadcastPoint(const PointItem& item);
  // Calls `fn` for every stored screen record, in serial order, under the screen mutex.
  void ForEachScreenInfo(const std::function<void(const ScreenInfo&)>& fn) override;
  Translator FindTranslatorByName(const std::string& name) override;

  // ---- settings of the engine ----
  void SetApplicationCallback(ApplicationCallback callback);
  void SetUiCommandCallback(UiCommandCallback callback);
  bool HasUiCommandCallback() const override;
  void RunUiCommand(int socket, int32_t command, const std::vector<ExternalValue>& args) override;
  void SetNativeTouchUnavailable(bool unavailable) { native_touch_unavailable_.store(unavailable); }
  bool NativeTouchUnavailable() const { return native_touch_unavailable_.load(); }
  void SetGlobalGestureEnabled(bool enabled);
  bool GlobalGestureEnabled() const;
  void ReleaseHeldInputs();
  InputExecutorControl* Executor() const { return ports_.executor; }

  // ---- state for the engine and tests ----
  Translator DefaultTranslator() const;
  Translator GlobalTranslator() const;
  Translator CurrentTranslator() const;
  Translator BuiltInTranslator() const { return builtin_; }
  double RawMoveTolerance() const;
  int32_t SdkPort() const;
  size_t ProcessCacheSize() const;
  size_t ProcessNameCacheSize() const;
  std::vector<AppEntry> Applications() const;
  std::vector<std::string> TranslatorNames() const;
  platform::WindowHandle TouchWindow() const;
  uint32_t TouchProcess() const;

 protected:
  // The port's hooks, handed to the protocol (on the socket thread).
  void OnConnect(int socket) override;
  void OnDisconnect(int socket) override;
  void OnMessage(int socket, const std::string& text) override;

 private:
  struct StoredPoint {
    int16_t id = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
  };

  // Replaces translator `old_one` by `new_one` in the process cache.
  void RepointProcessCache(const Translator& old_one, const Translator& new_one);
  // Replaces translator `old_one` by `new_one` in the map, the applications and the
  // cache; default and global follow. Caller holds the sequence mutex.
  void ReplaceTranslator(const std::string& name, const Translator& old_one, const Translator& new_one);
  // Step 6 of LoadConfig. On the port's own thread (a configuration load asked for by
  // an SDK client) the port cannot be stopped there: the change is handed to the port
  // changer thread.
  void ApplySdkPort(const std::string& host, int32_t port);
  // Stops, moves or starts the server as the wanted host and port say. Caller holds
  // port_mutex_ and is not a thread of the port.
  void ListenAsWanted();
  void RequestPortChange();
  void RunPortChanger();
  // Ends the port changer for good (Shutdown, destruction).
  void StopPortChanger();
  void StartSequence(const PointItem& p);
  void AnnounceScreen(const ScreenInfo& info);

  Ports ports_;
  WindowLocator& windows_;
  ProcessQueries& processes_;
  Translator builtin_;

  mutable std::mutex screen_mutex_;
  std::map<std::string, ScreenInfo> screens_;
  std::mutex announce_mutex_;  // keeps the announcements of screen changes in order

  std::map<std::string, Translator> translators_;  // under the sequence mutex

  mutable std::mutex client_mutex_;
  std::unordered_map<int32_t, std::shared_ptr<SdkClient>, Fnv1aHash> clients_;
  std::vector<int> client_order_;

  mutable std::mutex app_mutex_;
  std::vector<AppEntry> apps_;

  // Recursive: a translator playing a gesture may select the next translator.
  mutable std::recursive_mutex sequence_mutex_;
  Translator current_;
  Translator global_;
  Translator default_;
  bool global_enabled_ = false;
  platform::WindowHandle touch_window_ = platform::kNoWindow;
  uint32_t touch_process_ = kNoProcess;
  std::unordered_map<int32_t, StoredPoint, Fnv1aHash> points_;
  PointItem frame_begin_;
  bool frame_begin_forwarded_ = false;
  bool begun_ = false;
  double raw_move_tolerance_ = 0.0;
  ApplicationCallback app_callback_;

  mutable std::mutex ui_mutex_;
  std::unordered_set<int> ui_clients_;
  mutable std::mutex ui_callback_mutex_;
  UiCommandCallback ui_callback_;

  mutable std::mutex cache_mutex_;
  std::unordered_map<uint32_t, Translator, Fnv1aHash> process_cache_;
  std::vector<uint32_t> cache_order_;
  mutable std::mutex names_mutex_;
  std::unordered_map<uint32_t, std::string, Fnv1aHash> process_names_;

  std::atomic<bool> native_touch_unavailable_{true};
  // Configuration loads change the SDK port one at a time. Held only by threads that
  // are not the port's own (the engine's and the port changer), since it is held
  // while the port stops and joins its threads.
  std::mutex port_mutex_;
  std::atomic<int32_t> sdk_port_{0};
  std::mutex wanted_mutex_;  // a leaf
  std::string wanted_host_;
  // The port changer: applies a port change asked for on the port's own thread.
  // changer_mutex_ is a leaf; the thread is joined only while it is not changing.
  std::mutex changer_mutex_;
  platform::Thread changer_;
  bool changer_busy_ = false;
  bool changer_again_ = false;
  bool port_closed_ = false;
  std::atomic<bool> remote_commands_{false};

  // Last: it only refers to this object.
  SdkSocketProtocol protocol_{*this};
};

}  // namespace JY_KV_Service
