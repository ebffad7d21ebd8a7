// The touch engine's control object: one per process, built by the program's main.
//
// Hosted (started by the tray program) it reads commands from the tray program's
// pipe; standalone (no pipes) it reads one command per line of the standard input
// and writes replies raw to the standard output. Run() is the whole program: banner,
// settings, options, log, pipes, initialisation from the configuration, reader
// thread, main loop and shutdown. Stop releases everything; it may run more than
// once (the destructor runs it again and finds nothing left).
//
// Threads, all joined by Stop: the reader (commands run on it, one at a time), the
// pipe writer, three point-handler workers, the composite worker, the TUIO workers,
// the debug server's worker and socket threads. The calling thread runs the main loop.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/config/CalibrationProfileConfig.h"
#include "device/config/CompositeScreenConfig.h"
#include "device/config/DisplayModeConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/DataHandlerThread.h"
#include "foundation/HelperPipeLink.h"
#include "foundation/NotifyValue.h"
#include "foundation/OptionBlock.h"
#include "foundation/ProgramUsage.h"
#include "foundation/ScreenDescriptor.h"
#include "foundation/ServicePipeLink.h"
#include "helper/CompositeScreen.h"
#include "helper/DebugServer.h"
#include "helper/GestureLayer.h"
#include "helper/MultiDisplayScreen.h"
#include "gestures/translator/TranslatorFactory.h"
#include "gestures/config/HelperSettings.h"
#include "helper/PointHandlers.h"
#include "platform/DeviceWatcher.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "records/FrameBatch.h"
#include "records/ScreenOptions.h"

class TuioSourceRelay;

// Listens to the process's bulk device registry (registered at construction,
// unregistered by Stop) for the bulk-only frames, and watches HID arrivals and
// removals itself.
class ConsoleServer final : public IOnlyBulkDeviceListener {
 public:
  static constexpr const char* kVersionText = kSuiteVersion;
  static constexpr int kDefaultDebugPort = 21334;
  static constexpr size_t kCommandMapSize = 19;

  using ServerFactory = std::function<std::unique_ptr<JY_KV_Service::IKVServer>(HelperSettings&)>;
  using Handler = void (*)(ConsoleServer& server, const uint8_t* payload, size_t available);

  // `make_server` builds the gesture server object (default: KVServerImpl with the
  // process's input executor).
  explicit ConsoleServer(ServerFactory make_server = {});
  ~ConsoleServer() override;
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // The program: arguments after the program name. 0 after an orderly shutdown, -1
  // when the pipe link cannot be set up.
  int Run(const std::vector<std::string>& args);

  // The flag that ends the main loop (signals set it too).
  std::atomic<bool>& StopFlag() { return stop_; }
  // Wakes the main loop to look at the stop flag (the program's stop signal watch
  // calls it after a signal stored the flag).
  void WakeForStop() { main_wake_.Set(); }
  // With the signals watched the main loop sleeps until it is woken; without, it also
  // looks at the flag every 100 ms. Set before Run.
  void SetStopSignalsWatched(bool watched) { stop_signals_watched_ = watched; }
  // How often the engine's own threads have woken so far: the main loop, the point
  // handlers' workers, the TUIO servers' workers, the service link's threads and the
  // single screen's frame processing thread (a seam for tests that count wake-ups).
  struct WakeCounts {
    uint64_t main = 0;
    uint64_t point_handlers = 0;
    uint64_t tuio = 0;
    uint64_t service_link = 0;
    uint64_t frame_processing = 0;
    bool operator==(const WakeCounts&) const = default;
  };
  WakeCounts ThreadWakeCounts() const;

  // True for "/client" or "\client" in any letter case.
  static bool IsClientSwitch(const std::string& arg);
  // Applies the command line: client mode and the settings file name.
  void ParseArguments(const std::vector<std::string>& args);
  bool ClientMode() const { return client_mode_; }
  const std::string& SettingsFileName() const { return settings_file_name_; }

  // Opens the pipes (or falls back to standard input and output) and starts the writer.
  bool InitNotifyPipe();
  bool Connected() const { return connected_.load(); }
  // 0 ok; -1 when the gesture server cannot be initialised; -2 when a point-handler
  // worker cannot be started.
  int InitFromCfg(const std::string& service_path, const std::string& settings_path);
  // Releases every worker and server; each step skips what is already gone.
  void Stop();

  // Handles one received command (`length` bytes at the start of a 4096-byte
  // zero-filled buffer). True when it was a map command, "GetVersion" or "GetParam".
  bool Dispatch(const uint8_t* message, size_t length);
  // Queues one message for the tray program (or writes it to the standard output
  // when standalone). Dropped after Stop.
  void Send(const void* bytes, size_t length);
  // The notification centre listener: sends the message as a "StatusReport".
  static void SendStatusReport(const NotifyMessage& message, void* context);

  // Builds the open options from an option block.
  void FillOpenOptions(const OptionBlock& options, uint8_t open_kind, ScreenOptions& out);
  // The application lookup handed to screens.
  static bool ResolveAppAtPoint(void* context, std::string& app_name, int32_t x, int32_t y);

  // Screen callbacks (context: the server). Each copies the event to both TUIO
  // servers and queues it for its point-handler worker.
  static void OnSingleScreenPoint(const TouchPointData& event, void* context);
  static void OnCompositeScreenPoint(const JY_KV_Service::CompositeScreenPoint& point, void* context);
  static void OnMultiDisplayScreenPoint(const JY_KV_Service::MultiDisplayScreenPoint& point,
                                        void* context);
  static void OnScreenDebugText(const std::string& text, void* context);
  static void OnRecordingNotice(const std::string& text, const std::string& path, void* context);
  JY_KV_Service::CompositeScreen* Composite() { return composite_screen_.get(); }
  JY_KV_Service::MultiDisplayScreen* MultiDisplay() { return multi_display_screen_.get(); }
  std::string CurrentApplication() const;

  // The command names in the order they are entered.
  static const std::vector<std::string>& CommandNames();

  // Tests: replies go to `sink` instead of the pipe or the standard output.
  void SetSendSinkForTesting(std::function<void(const uint8_t*, size_t)> sink);

  // State read by the tests.
  // A copy of the current options (any thread).
  OptionBlock Options() const {
    std::lock_guard lock(options_mutex_);
    return options_;
  }
  int DebugPort() const { return debug_port_; }
  JY_KV_Service::DebugServer* Debug() { return debug_server_.get(); }
  TuioSourceRelay* Tuio() { return tuio_relay_.get(); }
  HelperSettings& Settings() { return settings_; }
  JY_KV_Service::IKVServer* KVServer() { return kv_server_.get(); }
  const device::ExpectedPoints& ExpectedPoints() const { return expected_points_; }
  // The edge swipe settings as read at start-up (copied into the point handler's filter).
  const JY_KV_Service::EdgeSwipeSettings* EdgeSettings() const { return edge_settings_.get(); }
  bool WorkersRunning() const;

  // Loads the settings document (the data folder's file, else the shipped default)
  // and fills the options from it. A file that cannot be read or parsed, or has no
  // root or no "server" element, is refused and left untouched: the shipped default
  // file is loaded whole instead (the empty document when that fails too), and one
  // line names the refused file and the reason. SettingsReadPath() is then the file
  // the settings came from.
  void LoadSettingsAndOptions(const std::string& data_path, const std::string& default_path);
  const std::string& SettingsReadPath() const { return settings_read_path_; }

  // ---- SDK user-interface commands (ConsoleServerUi.cpp) ----
  // Runs one "ui_command" of SDK client `client` on the calling (SDK socket) thread and
  // answers it through the server object's ReplyToUi. Arguments are checked for count
  // and kind first; a refused request changes nothing. Returns the status answered (0
  // done, 1 refused or failed; -1 when the code has no answer).
  int HandleUiCommand(int client, int32_t code, const std::vector<JY_KV_Service::ExternalValue>& args);
  // Raw-data recording of the frame of `serial`: the open single screen, else that
  // composite member, else the multi-display screen's frame when it knows the serial.
  // False when none of them is there.
  bool StartRawRecording(const std::wstring& serial);
  void StopRawRecording(const std::wstring& serial);

  // ---- Position calibration (ConsoleServerCalibration.cpp) ----
  // A quad: four points x0, y0 .. x3, y3 (top-left, top-right, bottom-left,
  // bottom-right) in 0..32768 units; a pair maps the source onto the destination.
  using Quad = std::array<int32_t, 8>;
  struct QuadPair {
    Quad destination{};
    Quad source{};
  };
  static constexpr Quad kDefaultQuad = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
  // The expected quad: the display-mode rectangle while a display_mode section is
  // configured, else the default quad.
  Quad ExpectedQuad();
  // The screen of `serial` reports raw positions until the calibration ends. False
  // when no screen of a known kind is there.
  bool BeginCalibration(const std::string& serial);
  // Mode 1 restores the single screen's calibration; mode 0 finishes. False when a
  // finish was refused (short or mistyped arguments, a quad that gives no usable
  // mapping) or its mapping could not be stored; nothing changes then.
  bool EndCalibration(const std::vector<JY_KV_Service::ExternalValue>& args);
  bool ResetCalibration();
  // The mapping of the pair through ApplyCalibration; false when the quads give no
  // usable mapping or the calibration was not stored.
  bool ApplySingleScreenCalibration(const QuadPair& pair);
  // The mapping stored as the transform of the serial's physical screen (settings and
  // the open member). False without a configured composite for the serial or a
  // usable mapping.
  bool SetMemberCalibration(const QuadPair& pair, const std::wstring& serial);
  std::array<double, 16> SavedCalibration() const;

  // ---- Composite layout (ConsoleServerLayout.cpp) ----
  // Asks the tray program to open the frames again and waits for its answer ("OpenUSB"
  // or "OpenComposite" with reason 7) at most 5000 ms; a time-out is not reported.
  void SendOpenDeviceForConsole();
  bool BuildCompositeFromAttachedScreens(device::CompositeScreen& record, bool& created);
  bool BuildAutoComposite(const std::vector<int>& displays, const std::vector<std::wstring>& serials,
                          device::CompositeScreenConfig& config, device::CompositeScreen& record);
  // `record`'s group_id names the composite; bound i (desktop pixels) places serial i.
  bool MapBoundsToMonitors(device::CompositeScreen record, const std::vector<std::wstring>& serials,
                           const std::vector<JY_KV_Service::ScreenRect>& bounds);
  void DissolveCompositeOfSerial(const std::wstring& serial);
  void DissolveComposite(int group_id);
  bool ReplaceComposites(const std::vector<device::CompositeScreen>& removed,
                         const std::vector<device::CompositeScreen>& added);
  void SetConnectedForTesting(bool connected) { connected_ = connected; }

  // ---- Device opening, closing and device information (ConsoleServerDevices.cpp) ----
  // Where a serial's screen sits: kind 0 single, 1 multi-display, 2 composite member.
  struct DeviceLocation {
    int kind = 0;
    int row = 0;
    int column = 0;
    int rows = 1;
    int columns = 1;
    JY_KV_Service::ScreenRect member_rect;
  };
  // Standalone start: composite members, the multi-display screen, else one single
  // screen. True when a device opened and the after-open steps succeeded.
  bool OpenDevices();
  bool OpenServiceConfigDevices(const std::string& service_path);
  bool OpenSingleScreen(const std::wstring& path);
  bool AfterDeviceOpened();
  void CloseSingleScreen();
  void CloseCompositeMembers();
  void DeviceClosedNotice(const std::string& serial);
  void DetectNativeTouchSupport();
  void SetScreenSize(int32_t width_mm, int32_t height_mm);
  // The device-information handler every opened frame reports to (context: the server).
  static void GetDevInfo(const ScreenDescriptor& descriptor, void* context);
  DeviceLocation LocateDevice(const std::wstring& serial) const;
  // The bulk device registry's notifications (on its thread, or on the constructing
  // thread for the frames it already knew). A removal is logged and told to the tray
  // program ("DevicePlugInOut"); both are queued for the main loop, which acts on
  // them when standalone. The registry announces a frame only once its identity is
  // known, so a frame that arrives can be opened at once.
  void OnBulkDeviceRemoved(const std::wstring& path) override;
  void OnBulkDeviceArrived(const std::wstring& path) override;
  // Runs the device events queued for the main loop (the registry's and the HID
  // watcher's): standalone, closes the single screen whose frame went away and opens
  // a frame when one arrives while nothing is open.
  void RunPendingDeviceEvents();

  // Program switches: print the points reaching the point-handler workers (and keep
  // the standard output free of replies); end when the open frame goes away.
  void SetPrintEvents(bool on) { print_events_ = on; }
  void SetExitOnRemoval(bool on) { exit_on_removal_ = on; }

  void SetScreenFactoryForTesting(std::unique_ptr<JY_KV_Service::IScreenFactory> factory);
  // Digitizers from `pool` instead of the screen factory (null: the factory again).
  void SetDigitizerPoolForTesting(std::unique_ptr<JY_KV_Service::IDigitizerPool> pool);
  platform::Event& ConsoleAnswerEvent() { return console_answer_; }
  bool HasSingleScreen() const;
  std::string LastSingleSerial() const;
  device::CompositeScreenConfig* CompositeConfig() { return composite_config_.get(); }
  std::mutex& CompositeMutex() { return composite_mutex_; }
  void SetOptionsForTesting(const OptionBlock& options) {
    std::lock_guard lock(options_mutex_);
    options_ = options;
  }

  // The device commands (payload, bytes of the receive buffer after it).
  void CommandOpenUsb(const uint8_t* payload, size_t available);
  void CommandOpenComposite(const uint8_t* payload, size_t available);
  void CommandCloseUsb(const uint8_t* payload, size_t available);
  void CommandCloseComposite(const uint8_t* payload, size_t available);
  void CommandSetSingleScreenCfg(const uint8_t* payload, size_t available);
  void CommandEnableCompositeDuplicate(const uint8_t* payload, size_t available);
  void CommandGetHardwareProperty();
  // The calibration, option, display, scaling and service commands.
  void CommandSetParam(const uint8_t* payload, size_t available);
  void CommandSetTrans(const uint8_t* payload, size_t available);
  void CommandSetCalibrationProfile(const uint8_t* payload, size_t available);
  void CommandSetMultiDisplayScreenTrans(const uint8_t* payload, size_t available);
  void CommandDisplayChanged(const uint8_t* payload, size_t available);
  void CommandQueryStatusHint(const uint8_t* payload, size_t available);
  void CommandRescale(const uint8_t* payload, size_t available);
  void CommandQueryDevScaled(const uint8_t* payload, size_t available);
  void CommandUpdateScaledDev(const uint8_t* payload, size_t available);
  void CommandQueryDevHeight(const uint8_t* payload, size_t available);
  void CommandSetDevHeight(const uint8_t* payload, size_t available);
  void CommandServiceToHandleDevice(const uint8_t* payload, size_t available);
  // The length of the message being dispatched (payloads are checked against it).
  size_t DispatchedLength() const { return dispatched_length_; }

  // ---- Settings-changing operations (ConsoleServerSettings.cpp) ----
  // The settings lock: taken by ApplyOptionBlock and by every handler that changes the
  // settings document, so the pipe reader and an SDK thread never interleave. It comes
  // before the single-screen, composite, multi-display and info locks; it is never held
  // across a wait for the tray program or a light measurement. Recursive: a handler
  // holding it may call ApplyCalibration or ApplyOptionBlock.
  std::recursive_mutex& SettingsMutex() { return settings_mutex_; }
  // Stores the block in the settings and brings the running engine in line with it.
  // False, with nothing applied and the current options unchanged, when the block is
  // refused (a port outside 0..65535, a pressure ratio that is not finite) or cannot be
  // stored.
  bool ApplyOptionBlock(const OptionBlock& block);
  // The touch output switches used around a device hand-over.
  void SetTouchOutput(bool touch_enabled, bool mouse_key_simulation);
  // Measures the light levels of a frame again: the single screen, else a composite
  // member of that serial, else the multi-display screen's frame. Blocks until the
  // measurement ends; false without a frame or when the measurement fails.
  bool Rescale(const std::wstring& serial);
  // Rebuilds the side map from the primary display's orientation (identity when
  // bound_with_display is 0 or the orientation cannot be read).
  void RebuildSideMap(int32_t bound_with_display);
  // Entry i: the position in the source quad that touched point i of a single-screen
  // calibration takes.
  std::array<int32_t, 4> SideMap() const;
  // Stores the matrix as the current calibration profile, saves, sends it to the
  // digitizer service and gives it to the open single screen. True when stored, saved
  // and sent (a missing single screen is logged only); false for a matrix with a value
  // that is not finite or beyond 1e9 in size, without ui_config or the profile's
  // element, or when the save fails.
  bool ApplyCalibration(const double (&matrix)[16]);

 private:
  void BuildCommandMap();
  // Loads and indexes `path` into the settings document: "" when it is usable, else why
  // not (the document is then left empty).
  std::string LoadUsableSettings(const std::string& path, const std::string& save_path);
  void PipeReaderThread();
  void ReadStandardInput();
  void StartTuio(const std::string& service_path, const std::string& settings_path);
  void LoadMultiDisplay(const std::string& settings_path);
  // Ends the companion tools that must not run beside the touch engine.
  void CloseCompanionTools();
  static void OnApplicationChanged(const std::string& app_name, uint32_t pid, void* context);
  // Prints one played gesture (with --print-events).
  static void OnGesturePlayed(const JY_KV_Service::GestureEvent& event, uint32_t time_ms, void* context);
  // Applies a digitizer option set to the open screen's digitizer outputs.
  void ApplyDigitizerOptions(const JY_KV_Service::DigitizerOptionSet& set);
  static void UiCommandCallback(int socket, int32_t command, const std::vector<JY_KV_Service::ExternalValue>& args,
                                void* context);

  std::atomic<bool> connected_{false};
  // The current options: written by the start-up and ApplyOptionBlock, read on the
  // reader, SDK and screen threads.
  mutable std::mutex options_mutex_;
  OptionBlock options_;
  std::mutex link_mutex_;  // guards link_ against its release while another thread sends
  std::unique_ptr<HelperPipeLink> link_;
  std::mutex stdout_mutex_;
  std::unique_ptr<platform::Thread> reader_;
  std::map<std::string, Handler> commands_;
  device::ExpectedPoints expected_points_ = device::DefaultCalibrationTargets();
  std::string settings_file_name_ = "kvsvrset.xml";
  HelperSettings settings_;
  std::string settings_problem_;  // why the settings file was not used ("" when it was)
  bool settings_problem_logged_ = false;
  std::string settings_read_path_;  // the file the settings document was loaded from
  // The translators of the default server object (declared before it: it outlives it).
  std::unique_ptr<JY_KV_Service::TranslatorFactory> translator_factory_;
  std::unique_ptr<JY_KV_Service::IKVServer> kv_server_;
  std::unique_ptr<JY_KV_Service::IScreenFactory> screen_factory_;
  std::unique_ptr<JY_KV_Service::IDigitizerPool> digitizer_pool_;  // a test's; null: the factory
  JY_KV_Service::IDigitizerPool& DigitizerPool();
  std::unique_ptr<TuioSourceRelay> tuio_relay_;
  std::atomic<bool> gesture_released_{false};
  std::unique_ptr<JY_KV_Service::EdgeSwipeSettings> edge_settings_;
  std::unique_ptr<JY_KV_Service::TouchPointDataHandler> touch_point_handler_;
  FrameBatch single_batch_;  // the single screen's events, on its frame's thread
  std::unique_ptr<JY_KV_Service::CompositeScreenPointHandler> composite_point_handler_;
  std::unique_ptr<JY_KV_Service::MultiDisplayScreenPointHandler> multi_display_point_handler_;
  std::unique_ptr<device::CompositeScreenConfig> composite_config_;
  std::mutex composite_mutex_;
  std::unique_ptr<JY_KV_Service::CompositeScreen> composite_screen_;
  device::MultiDisplayScreenConfig multi_display_config_;
  // Command threads only; its cells have a lock of their own.
  std::unique_ptr<JY_KV_Service::MultiDisplayScreen> multi_display_screen_;
  device::DisplayModeConfig display_mode_config_;
  std::string last_single_serial_;
  std::unique_ptr<JY_KV_Service::DebugServer> debug_server_;
  int debug_port_ = kDefaultDebugPort;
  bool client_mode_ = false;

  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;  // serialises Stop
  std::atomic<bool> writer_released_{false};
  bool listener_registered_ = false;
  std::atomic<bool> bulk_listener_registered_{false};
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  // Wakes the main loop at once: a stop, the end of the reader, a queued device event.
  platform::Event main_wake_;
  bool stop_signals_watched_ = false;
  std::atomic<uint64_t> main_wakes_{0};
  std::mutex sink_mutex_;
  std::function<void(const uint8_t*, size_t)> sink_;
  // The digitizer service's link: opened at start, claims the frame, closed by Stop.
  std::unique_ptr<ServicePipeLink> service_link_;
  mutable std::mutex app_mutex_;  // the application under the touch and its digitizer options
  std::string current_app_;
  JY_KV_Service::DigitizerOptionSet digitizer_options_;
  // ---- position calibration ----
  mutable std::mutex calibration_mutex_;  // the saved calibration
  std::array<double, 16> saved_calibration_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With single_mutex_ held and a single screen: keeps the current calibration profile as
  // the saved calibration and sets the screen raw (identity).
  void KeepCalibrationAndGoRaw();
  // One UI command at a time: two SDK clients may command at once.
  std::mutex ui_command_mutex_;

  // ---- device opening ----
  void OpenDigitizer(JY_KV_Service::IOpenedScreen& screen);
  void WatchDevices();
  void UnwatchDevices();
  void QueueDeviceEvent(bool arrival, const std::wstring& path);
  void PrintEvent(const JY_KV_Service::TouchPoint& point);
  void NotifyRelayScreenType(int kind);
  device::RateLimitedError relay_absent_;
  size_t dispatched_length_ = 0;  // reader thread only
  mutable std::recursive_mutex single_mutex_;  // the single screen and its digitizer output
  std::unique_ptr<JY_KV_Service::IOpenedScreen> single_screen_;
  std::wstring single_path_;
  // Guards the digitizer output pointer and the last single-screen serial, which the
  // device-information report (possibly on a screen's own thread) touches; never held
  // while calling into a screen.
  mutable std::mutex info_mutex_;
  std::shared_ptr<IDigitizerDevice> single_digitizer_;
  platform::Event console_answer_{platform::Event::Mode::kAutoReset};
  std::atomic<bool> print_events_{false};
  std::atomic<bool> exit_on_removal_{false};
  std::mutex device_events_mutex_;
  std::vector<std::pair<bool, std::wstring>> device_events_;  // (arrival, path)
  std::vector<uint64_t> watch_ids_;
  std::shared_ptr<platform::DeviceWatcher> watcher_;
  std::atomic<bool> relay_absent_logged_{false};
  std::atomic<bool> native_touch_checked_{false};

  // ---- settings-changing operations ----
  std::recursive_mutex settings_mutex_;
  // Where InitFromCfg read the TUIO configuration (a reload reads the saved settings
  // file first, else these).
  std::string tuio_settings_path_;
  std::string tuio_service_path_;
  mutable std::mutex side_map_mutex_;
  std::array<int32_t, 4> side_map_{0, 1, 2, 3};
};
