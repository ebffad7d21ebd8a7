#include "helper/ConsoleServer.h"
#include "helper/ReplyText.h"

#include <string.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorEcho.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ScrambledFileReader.h"
#include "foundation/VersionBlock.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "gestures/input/DInputHookLink.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/input/SendInputExecutor.h"
#include "gestures/server/KVServerImpl.h"
#include "gestures/translator/SysTranslatorFactory.h"
#include "helper/JYProcGuardImpl.h"
#include "helper/TuioConfig.h"
#include "platform/Clock.h"
#include "platform/ConsoleInput.h"
#include "platform/InputSender.h"
#include "platform/Paths.h"
#include "platform/StandardStreams.h"
#include "platform/XmlDocumentLoad.h"
#include "tuio/TuioSourceRelay.h"

namespace {

void LogConsoleError(const char* format, const char* a = nullptr) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  if (a == nullptr) {
    ErrorLogImpl::Instance().Write("%s", format);
  } else {
    ErrorLogImpl::Instance().Write(format, a);
  }
}

std::string BuildDateTime() { return std::string(__DATE__) + __TIME__; }

// How long one wait of the standalone reader lasts before the stop flag is looked at.
constexpr uint32_t kReadSliceMs = 100;
// How soon the main loop sees a stop flag that a signal handler stored, when no
// watch of the stop signals wakes it.
constexpr uint32_t kSignalSliceMs = 100;

}  // namespace

ConsoleServer::ConsoleServer(ServerFactory make_server) {
  BuildCommandMap();
  tuio_relay_ = std::make_unique<TuioSourceRelay>();
  edge_settings_ = std::make_unique<JY_KV_Service::EdgeSwipeSettings>();
  service_link_ = std::make_unique<ServicePipeLink>();
  composite_config_ = std::make_unique<device::CompositeScreenConfig>();
  composite_screen_ = std::make_unique<JY_KV_Service::CompositeScreen>();
  composite_screen_->SetPointCallback(&ConsoleServer::OnCompositeScreenPoint, this);
  debug_server_ = std::make_unique<JY_KV_Service::DebugServer>();
  if (make_server) {
    kv_server_ = make_server(settings_);
  } else {
    translator_factory_ = std::make_unique<JY_KV_Service::SysTranslatorFactory>();
    JY_KV_Service::KVServerImpl::Options server_options;
    server_options.factory = translator_factory_.get();
    server_options.executor = JY_KV_Service::SendInputExecutor::Instance();
    kv_server_ = std::make_unique<JY_KV_Service::KVServerImpl>(settings_, server_options);
  }
  touch_point_handler_ = std::make_unique<JY_KV_Service::TouchPointDataHandler>(*kv_server_);
  composite_point_handler_ =
      std::make_unique<JY_KV_Service::CompositeScreenPointHandler>(*kv_server_, *composite_screen_);
  // The display digitizers are looked up when a frame begins or ends (under the
  // multi-display screen's display lock).
  multi_display_point_handler_ = std::make_unique<JY_KV_Service::MultiDisplayScreenPointHandler>(
      *kv_server_, [this] {
        return multi_display_screen_ ? multi_display_screen_->Digitizers()
                                     : std::vector<std::shared_ptr<IDigitizerDevice>>{};
      });
  // The frame parser screen plugs into the factory as its screen maker.
  screen_factory_ = std::make_unique<JY_KV_Service::ScreenFactory>(
      [] { return std::make_unique<JY_KV_Service::ParserOpenedScreen>(); });
  multi_display_screen_ = std::make_unique<JY_KV_Service::MultiDisplayScreen>(*screen_factory_, DigitizerPool());
  // Composite members open through the engine's factory, which is also the digitizer pool.
  composite_screen_->SetMemberFactory([this] {
    return JY_KV_Service::MakeSingleScreenMember(*screen_factory_, DigitizerPool(), &ConsoleServer::GetDevInfo);
  });
  NotificationCenter::Instance().Register(&ConsoleServer::SendStatusReport, this);
  listener_registered_ = true;
  // Last: the registry may call in at once (the frames it knows already).
  GetBulkDeviceRegistry().AddListener(this);
  bulk_listener_registered_ = true;
}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::IsClientSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '\\')) return false;
  return EqualsNoCase(std::string_view(arg).substr(1), "client");
}

void ConsoleServer::ParseArguments(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (IsClientSwitch(arg)) {
      client_mode_ = true;
      settings_file_name_ = "kvclient.xml";
    }
  }
}

void ConsoleServer::LoadSettingsAndOptions(const std::string& data_path, const std::string& default_path) {
  // Written by the engine, so kept in the data folder; the shipped default in the
  // program folder is read until the engine has saved its own copy. A file that
  // cannot be used (not read, not parsed, no root, or no "server", without which the
  // gesture server cannot start) is left on disk as it is for the user to mend, and the
  // engine starts on the shipped default file whole. That is said in one line naming
  // the file and the reason (in the log now when it is open, else once Run has started
  // it, and on the standard error by Run).
  const std::string& read_path = platform::FileExists(data_path) ? data_path : default_path;
  settings_problem_.clear();
  settings_problem_logged_ = false;
  settings_read_path_ = read_path;
  std::string why = LoadUsableSettings(read_path, data_path);
  if (!why.empty()) {
    settings_problem_ = "settings file " + read_path + " not used, starting on the defaults: " + why + "\n";
    if (read_path != default_path) {
      std::string defaults_why = LoadUsableSettings(default_path, data_path);
      if (defaults_why.empty()) {
        settings_read_path_ = default_path;
      } else {
        settings_problem_ += "the default settings file " + default_path + " not used either: " + defaults_why + "\n";
      }
    }
    if (ErrorLogImpl::Instance().IsOpen()) {
      LogConsoleError("%s", settings_problem_.c_str());
      settings_problem_logged_ = true;
    }
  }
  OptionBlock block;
  kv_server_->GetOptionBlock(block);
  {
    std::lock_guard options_lock(options_mutex_);
    options_ = block;
  }
}

std::string ConsoleServer::LoadUsableSettings(const std::string& path, const std::string& save_path) {
  std::string why;
  if (!settings_.Load(path, save_path, &why)) {
    settings_.IndexElements();
    return why.empty() ? "cannot be read" : why;
  }
  if (!settings_.IndexElements() && settings_.Document().RootElement() == nullptr) return "no root element";
  if (settings_.Element(HelperSettings::kServer) == nullptr) {
    settings_.Load("", save_path);  // not used: the empty document
    settings_.IndexElements();
    return "no server element";
  }
  return {};
}

int ConsoleServer::Run(const std::vector<std::string>& args) {
  std::printf(" Ondrel KavrelHelper.\n");
  std::printf(" version: %s\n", kVersionText);
  std::printf(" build date: %s\n", BuildDateTime().c_str());
  std::printf(" running at: %s\n", GetTimeStampString().c_str());
  std::fflush(stdout);

  ParseArguments(args);

  const std::string program_dir = platform::ProgramDir();
  const std::string service_path = platform::JoinPath(program_dir, "service.jyx");
  const std::string default_settings = HelperSettings::DefaultsPath(settings_file_name_);
  const std::string settings_path = platform::JoinPath(platform::DataDir(), settings_file_name_);
  LoadSettingsAndOptions(settings_path, default_settings);

  if (Options().log != 0) {
    ErrorLogImpl::Instance().StartLogInExeDir(GetTimeStampString() + ".log");
    ErrorLogImpl::Instance().Write("platform version:\n\t %s, build time: %s.\n", kVersionText,
                                   BuildDateTime().c_str());
    ErrorLogImpl::Instance().LogSystemInfo();
  }
  if (!settings_problem_.empty()) {
    // In a terminal or the journal the error line itself is shown (ErrorEcho).
    if (!ErrorEcho::Instance().Enabled()) std::fprintf(stderr, "KavrelHelper: %s", settings_problem_.c_str());
    if (!settings_problem_logged_) LogConsoleError("%s", settings_problem_.c_str());
  }

  // Lower the niceness when allowed; the threads started below inherit it.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);

  if (!InitNotifyPipe()) {
    LogConsoleError(" init notify pipe fail\n");
    if (Options().log != 0) ErrorLogImpl::Instance().StopLog();
    return -1;
  }

  if (print_events_.load()) {
    auto print = [this](const JY_KV_Service::TouchPoint& point) { PrintEvent(point); };
    touch_point_handler_->SetObserver(print);
    composite_point_handler_->SetObserver(print);
    multi_display_point_handler_->SetObserver(print);
    kv_server_->SetGestureObserver(&ConsoleServer::OnGesturePlayed, this);
  }
  WatchDevices();

  // The file the settings were taken from (the shipped defaults when the user's was refused).
  if (InitFromCfg(service_path, settings_read_path_) != 0) {
    LogConsoleError(" console server init from cfg fail\n");
  } else if (!connected_.load()) {
    const bool opened = OpenDevices();
    OpenServiceConfigDevices(service_path);
    if (!opened && exit_on_removal_.load() && !HasSingleScreen()) {
      // Nothing to serve, so nothing can go away: end now instead of waiting for ever.
      ErrorLogImpl::Instance().Write("no frame opened: quitting\n");
      std::fprintf(stderr, "KavrelHelper: no frame could be opened; ending (--exit-on-removal)\n");
      stop_ = true;
    }
  }

  reader_ = std::make_unique<platform::Thread>();
  if (!reader_->Start([this] { PipeReaderThread(); }, "pipe-reader")) {
    LogConsoleError("fail to start the pipe reader\n");
    stop_ = true;
  }

  DInputHookLink& hook = DInputHookLink::Instance();
  if (hook.IsLoaded()) hook.InstallHook();

  // The main thread sleeps until it is woken for a stop or a device event. A signal
  // handler may only store the stop flag: unless a watch wakes the loop after a
  // signal, the wait also ends after a slice.
  const uint32_t slice = stop_signals_watched_ ? platform::kInfinite : kSignalSliceMs;
  while (!stop_.load()) {
    main_wake_.Wait(slice);
    main_wakes_.fetch_add(1, std::memory_order_relaxed);
    RunPendingDeviceEvents();
  }

  Stop();
  // The process's digitizers and the relay link end here, before static destruction.
  JY_KV_Service::ShutdownDigitizerOutputs();
  DInputHookLink::Reset();
  JY_KV_Service::SendInputExecutor::ShutdownInstance();
  platform::ShutdownSystemInput();
  if (Options().log != 0) ErrorLogImpl::Instance().StopLog();
  return 0;
}

bool ConsoleServer::InitNotifyPipe() {
  auto link = std::make_unique<HelperPipeLink>(client_mode_);
  connected_ = link->Open();
  std::lock_guard link_lock(link_mutex_);
  link_ = std::move(link);
  // Standalone: the standard input and output are always there.
  return true;
}

void ConsoleServer::PipeReaderThread() {
  if (connected_.load()) {
    link_->RunReader(stop_, [this](const uint8_t* message, size_t length) { Dispatch(message, length); });
  } else {
    ReadStandardInput();
  }
  main_wake_.Set();  // the reader has set the stop flag
}

void ConsoleServer::ReadStandardInput() {
  platform::ConsoleLineReader reader(kHelperCommandSize);
  std::vector<uint8_t> buffer(kPipeDataSize);
  bool input_ended = false;
  while (!stop_.load()) {
    if (input_ended) {
      // Nothing more will come: sleep until Stop (which notifies under the same mutex,
      // so the flag cannot be set between the check and the wait).
      std::unique_lock lock(wait_mutex_);
      wait_cv_.wait(lock, [this] { return stop_.load(); });
      continue;
    }
    std::string line;
    switch (reader.ReadLine(line, kReadSliceMs)) {
      case platform::ConsoleReadStatus::kLine:
        break;
      case platform::ConsoleReadStatus::kNoData:
        continue;
      case platform::ConsoleReadStatus::kTooLong:
        LogConsoleError("command longer than %s bytes dropped\n", "1024");
        continue;
      case platform::ConsoleReadStatus::kEnd:
      case platform::ConsoleReadStatus::kError:
        // The end of the input ends the engine as "quit" does, unless it runs to watch
        // a frame (--print-events, --exit-on-removal): then the input is optional.
        if (!print_events_.load() && !exit_on_removal_.load()) {
          stop_ = true;
          continue;
        }
        input_ended = true;
        continue;
    }
    if (line.size() >= 4 && std::memcmp(line.data(), "quit", 4) == 0) break;
    if (line.empty()) continue;
    std::fill(buffer.begin(), buffer.end(), 0);
    std::memcpy(buffer.data(), line.data(), line.size());
    if (!Dispatch(buffer.data(), line.size())) {
      const std::string name(line.data(), strnlen(line.data(), line.size()));
      std::fprintf(stderr, "KavrelHelper: unknown command '%s' (a command name, then its payload; see --help)\n",
                   name.c_str());
    }
  }
  stop_ = true;
}

void ConsoleServer::SetSendSinkForTesting(std::function<void(const uint8_t*, size_t)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void ConsoleServer::Send(const void* bytes, size_t length) {
  if (length > kPipeDataSize) {
    LogConsoleError("message of %s bytes not sent: too long\n", std::to_string(length).c_str());
    return;
  }
  {
    std::lock_guard lock(sink_mutex_);
    if (sink_) {
      sink_(static_cast<const uint8_t*>(bytes), length);
      return;
    }
  }
  std::lock_guard link_lock(link_mutex_);
  if (writer_released_.load() || !link_) return;
  if (connected_.load()) {
    link_->Send(bytes, length);
  } else if (!print_events_.load()) {  // printing events keeps the output for them
    std::lock_guard lock(stdout_mutex_);
    // A person at a terminal reads lines; anything else gets the bytes as the pipes do.
    static const bool terminal = platform::StreamKindOf(1) == platform::StreamKind::kTerminal;
    if (terminal) {
      const std::string line = ReadableReply(static_cast<const uint8_t*>(bytes), length);
      platform::WriteStandardOutput(line.data(), line.size());
    } else {
      platform::WriteStandardOutput(bytes, length);
    }
  }
}

void ConsoleServer::SendStatusReport(const NotifyMessage& message, void* context) {
  if (context == nullptr) return;
  const std::vector<uint8_t> bytes = message.ToStatusReport();
  static_cast<ConsoleServer*>(context)->Send(bytes.data(), bytes.size());
}

bool ConsoleServer::Dispatch(const uint8_t* message, size_t length) {
  // The message sits at the start of a zero-filled 4096-byte buffer.
  const auto* end = static_cast<const uint8_t*>(std::memchr(message, 0, kPipeDataSize));
  if (end == nullptr) return false;
  const std::string name(reinterpret_cast<const char*>(message), static_cast<size_t>(end - message));
  if (name.empty()) return false;
  if (auto it = commands_.find(name); it != commands_.end()) {
    const size_t offset = name.size() + 1;
    dispatched_length_ = length;
    it->second(*this, message + offset, kPipeDataSize - offset);
    return true;
  }
  if (name.compare(0, 10, "GetVersion") == 0) {
    uint8_t reply[11 + 136] = {};
    std::memcpy(reply, "GetVersion", 10);
    const auto version = VersionBlock::Current().ToBytes();
    std::memcpy(reply + 11, version.data(), version.size());
    Send(reply, sizeof(reply));
    return true;
  }
  if (name.compare(0, 8, "GetParam") == 0) {
    uint8_t reply[9 + 136] = {};
    std::memcpy(reply, "GetParam", 8);
    OptionBlock block;
    kv_server_->GetOptionBlock(block);
    const auto bytes = block.ToBytes();
    std::memcpy(reply + 9, bytes.data(), bytes.size());
    Send(reply, sizeof(reply));
    return true;
  }
  return false;
}

void ConsoleServer::FillOpenOptions(const OptionBlock& options, uint8_t open_kind, ScreenOptions& out) {
  out.size = 56;
  out.data = options.data != 0 ? 1 : 0;
  out.auto_scale = options.enable_auto_scale != 0 ? 1 : 0;
  out.fps = static_cast<int16_t>(options.fps);
  out.open_kind = open_kind;
  out.resolve_app = &ConsoleServer::ResolveAppAtPoint;
  out.resolve_app_context = this;
  out.passive_pen = static_cast<uint8_t>(options.enable_passive_pen);
  out.border_off = static_cast<uint8_t>(options.disable_border_touch);
  out.pressure_ratio = options.pressure_ratio;
  out.hf_table_mode = options.is_hf_table_mode;
  out.hc_mode = options.is_hc_mode;
}

bool ConsoleServer::ResolveAppAtPoint(void* context, std::string& app_name, int32_t x, int32_t y) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr || !self->kv_server_) return false;
  app_name = self->kv_server_->GetAppAtPoint(x, y);
  return !app_name.empty();
}

void ConsoleServer::CloseCompanionTools() {
  for (const std::string& name : JYProcGuard::JYProcGuardImpl::CompanionToolNames()) {
    JYProcGuard::JYProcGuardImpl::Instance().TerminateByName(name);
  }
}

void ConsoleServer::OnApplicationChanged(const std::string& app_name, uint32_t, void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  {
    std::lock_guard lock(self->app_mutex_);
    self->current_app_ = app_name;
  }
  if (self->touch_point_handler_) self->touch_point_handler_->SetCurrentApplication(app_name);
  if (!self->kv_server_) return;
  // The per-application set when the settings have one for this name, else the global one.
  const JY_KV_Service::DigitizerOptionSet set = self->kv_server_->DigitizerOptionsFor(app_name);
  self->ApplyDigitizerOptions(set);
}

std::string ConsoleServer::CurrentApplication() const {
  std::lock_guard lock(app_mutex_);
  return current_app_;
}

void ConsoleServer::ApplyDigitizerOptions(const JY_KV_Service::DigitizerOptionSet& set) {
  {
    std::lock_guard lock(app_mutex_);
    digitizer_options_ = set;
  }
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    for (const std::shared_ptr<IDigitizerDevice>& digitizer : multi_display_screen_->Digitizers()) {
      digitizer->SetOptions(set);
    }
    return;
  }
  std::shared_ptr<IDigitizerDevice> digitizer;
  {
    std::lock_guard lock(info_mutex_);
    digitizer = single_digitizer_;
  }
  if (digitizer) digitizer->SetOptions(set);
}

namespace {
// Pushes one touch point to both TUIO servers, the XML one first; `held` leaves their
// workers asleep until the frame's last record (see FrameBatch).
void CopyToTuio(TuioSourceRelay* relay, const JY_KV_Service::TouchPoint& point, bool held = false) {
  if (relay == nullptr) return;
  JY_KV_Service::IJYTuioServer* servers[] = {&relay->XmlServer(), &relay->UdpServer()};
  for (JY_KV_Service::IJYTuioServer* server : servers) {
    if (held) {
      server->PushHeld(point);
    } else {
      server->Push(point);
    }
  }
}
}  // namespace

ConsoleServer::WakeCounts ConsoleServer::ThreadWakeCounts() const {
  WakeCounts counts;
  counts.main = main_wakes_.load(std::memory_order_relaxed);
  if (touch_point_handler_) counts.point_handlers += touch_point_handler_->WakeCount();
  if (composite_point_handler_) counts.point_handlers += composite_point_handler_->WakeCount();
  if (multi_display_point_handler_) counts.point_handlers += multi_display_point_handler_->WakeCount();
  if (tuio_relay_) counts.tuio = tuio_relay_->XmlServer().WakeCount() + tuio_relay_->UdpServer().WakeCount();
  if (service_link_) counts.service_link = service_link_->WakeCount();
  std::lock_guard lock(single_mutex_);
  if (single_screen_) counts.frame_processing = single_screen_->FrameProcessingWakeCount();
  return counts;
}

void ConsoleServer::PrintEvent(const JY_KV_Service::TouchPoint& point) {
  static constexpr const char* kNames[] = {"down", "move", "up"};
  if (point.kind < 0 || point.kind > 2) return;
  std::lock_guard lock(stdout_mutex_);
  std::printf("%u %s id=%d x=%d y=%d w=%d h=%d\n", platform::NowMs(), kNames[point.kind], point.id,
              point.x, point.y, point.width, point.height);
  std::fflush(stdout);
}

void ConsoleServer::OnGesturePlayed(const JY_KV_Service::GestureEvent& event, uint32_t time_ms, void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  std::string line = std::to_string(time_ms) + " gesture " + std::string(JY_KV_Service::GestureName(event.code));
  for (size_t i = 0; i < event.Count(); ++i) {
    char number[40];
    std::snprintf(number, sizeof(number), " %g", event.args[i]);
    line += number;
  }
  line += '\n';
  std::lock_guard lock(self->stdout_mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ConsoleServer::OnSingleScreenPoint(const TouchPointData& event, void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  // The events of one frame come at once on the frame's thread: the workers are woken
  // once, by its end.
  const bool held = self->single_batch_.Holds(event.kind);
  if (self->touch_point_handler_) {
    if (held) {
      self->touch_point_handler_->PushHeld(event);
    } else {
      self->touch_point_handler_->Push(event);
    }
  }
  CopyToTuio(self->tuio_relay_.get(), JY_KV_Service::MakeTouchPoint(event), held);
}

void ConsoleServer::OnCompositeScreenPoint(const JY_KV_Service::CompositeScreenPoint& point,
                                           void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  JY_KV_Service::TouchPoint tuio = JY_KV_Service::MakeTouchPoint(point.event);
  tuio.x = point.area_item.x;
  tuio.y = point.area_item.y;
  tuio.width = point.area_item.width;
  tuio.height = point.area_item.height;
  CopyToTuio(self->tuio_relay_.get(), tuio);
  if (self->composite_point_handler_) self->composite_point_handler_->Push(point);
}

void ConsoleServer::OnMultiDisplayScreenPoint(const JY_KV_Service::MultiDisplayScreenPoint& point,
                                              void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr) return;
  CopyToTuio(self->tuio_relay_.get(), JY_KV_Service::MakeTouchPoint(point.event));
  if (self->multi_display_point_handler_) self->multi_display_point_handler_->Push(point);
}

void ConsoleServer::OnScreenDebugText(const std::string& text, void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr || !self->debug_server_ || !self->debug_server_->IsRunning()) return;
  self->debug_server_->Push(JY_KV_Service::DebugMessage{text});
}

void ConsoleServer::OnRecordingNotice(const std::string& text, const std::string& path,
                                      void* context) {
  auto* self = static_cast<ConsoleServer*>(context);
  if (self == nullptr || !self->kv_server_) return;
  self->kv_server_->NotifyUi(18, {text, path});
}

void ConsoleServer::StartTuio(const std::string& service_path, const std::string& settings_path) {
  tuio_settings_path_ = settings_path;
  tuio_service_path_ = service_path;
  TuioConfig config;
  if (config.LoadSettingsThenService(settings_path, service_path) != 0) {
    LogConsoleError("fail to load tuio configuration\n");
  }
  JY_KV_Service::IJYTuioServer* servers[] = {&tuio_relay_->XmlServer(), &tuio_relay_->UdpServer()};
  for (auto* server : servers) {
    server->SetUpdateMode(config.full_update ? 1 : 0);
    server->SetProfile(config.profile, config.use_sendto_on_udp);
  }
  for (const TuioServerEntry& entry : config.servers) {
    JY_KV_Service::IJYTuioServer* target = entry.kind == 1   ? servers[0]
                                           : entry.kind == 2 ? servers[1]
                                                             : nullptr;
    if (target != nullptr && target->SetEndpoint(entry.host.c_str(), entry.port) != 0) {
      LogConsoleError("fail");
    }
    ErrorLogImpl::Instance().Write(" to listen tuio at (%s, %d)\n", entry.host.c_str(), entry.port);
  }
  if (config.tuio_support) {
    if (servers[1]->Start() == 0) {
      ErrorLogImpl::Instance().Write("succeed");
    } else {
      LogConsoleError("fail");
    }
    ErrorLogImpl::Instance().Write(" to start tuio server\n");
  }
  if (config.flash_tuio_support) {
    if (servers[0]->Start() == 0) {
      ErrorLogImpl::Instance().Write("succeed");
    } else {
      LogConsoleError("fail");
    }
    ErrorLogImpl::Instance().Write(" to start flash tuio server\n");
  }
}

void ConsoleServer::LoadMultiDisplay(const std::string& settings_path) {
  TiXmlDocument document;
  std::string why;
  if (!platform::LoadXmlFile(settings_path, document, platform::XmlEncoding::kUnknown, &why)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("fail to load cfg file:%s, error:%s,at (%d,%d)\n", settings_path.c_str(),
                                   why.c_str(), document.ErrorRow() + 1, document.ErrorCol() + 1);
    return;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    LogConsoleError(" get the root ele of %s fail\n", settings_path.c_str());
    return;
  }
  const TiXmlElement* element = root->FirstChildElement("multi_display_screen_manager");
  if (element == nullptr) return;
  device::MultiDisplayScreenConfig config;
  if (!device::LoadMultiDisplayScreenConfig(element, config)) return;
  multi_display_config_ = config;
  multi_display_screen_->SetConfiguration(config, display_mode_config_, expected_points_);
  multi_display_screen_->SetOutputCallback(&ConsoleServer::OnMultiDisplayScreenPoint, this);
}

int ConsoleServer::InitFromCfg(const std::string& service_path, const std::string& settings_path) {
  if (kv_server_->InitKVServer(service_path, settings_path) != 0) {
    LogConsoleError("fail to init kv server\n");
    return -1;
  }
  const TiXmlElement* record = settings_.Element(HelperSettings::kRecordOption);
  ReadIntAttribute(record, "debug_socket_port", debug_port_);
  if (const char* host = AttributeText(record, "debug_socket_host")) debug_server_->SetBindAddress(host);
  if (Options().data != 0 && debug_server_->StartServer(debug_port_) != 0) {
    LogConsoleError("fail to start the debug server\n");
  }

  kv_server_->SetApplicationCallback(&ConsoleServer::OnApplicationChanged, this);
  kv_server_->SetUiCommandCallback(&ConsoleServer::UiCommandCallback, this);

  StartTuio(service_path, settings_path);

  {
    device::CompositeScreenConfig loaded;
    if (device::LoadCompositeScreenConfig(settings_path, loaded)) {
      std::lock_guard lock(composite_mutex_);
      *composite_config_ = loaded;
      composite_screen_->SetConfiguration(loaded);
      composite_screen_->Start();
    }
  }

  device::DisplayModeConfig display_mode;
  const TiXmlElement* display_mode_element = settings_.Element(HelperSettings::kDisplayMode);
  if (display_mode_element != nullptr && device::LoadDisplayModeConfig(settings_path, display_mode)) {
    display_mode_config_ = display_mode;
  } else if (display_mode_element != nullptr && display_mode_element->FirstChildElement("screen") == nullptr) {
    // A section that names no frame yet (as shipped) is no fault.
    ErrorLogImpl::Instance().Write("fail to get display mode config.\n");
  } else {
    LogConsoleError("fail to get display mode config.\n");
  }

  expected_points_ = settings_.ExpectedPoints();
  LoadMultiDisplay(settings_path);

  // Tell the digitizer service that this program uses the frame now. Without a
  // service the claim returns as soon as it could not be delivered.
  if (service_link_->Open(kServicePipeName, kServiceReplyPipeName)) service_link_->SendCloseDevice();
  CloseCompanionTools();

  const int32_t bound_with_display = settings_.ReadBoundWithDisplay() ? 1 : 0;
  {
    std::lock_guard options_lock(options_mutex_);
    options_.bound_with_display = bound_with_display;
  }
  JY_KV_Service::UpdateDisplayOrientation(bound_with_display != 0);
  RebuildSideMap(bound_with_display);

  JY_KV_Service::EdgeSwipeSettings edge;
  edge.taskbar_tolerance = 0;  // read only when the snapping is on
  const TiXmlElement* taskbar = settings_.Element(HelperSettings::kTaskbarOptimization);
  const char* use = AttributeText(taskbar, "use");
  edge.taskbar_use = use != nullptr && EqualsNoCase(use, "true");
  if (edge.taskbar_use) ReadIntAttribute(taskbar, "tolerance", edge.taskbar_tolerance);
  CharmBarOptimization charm;
  edge.charmbar_use = settings_.ReadCharmBarOptimization(charm);
  edge.charmbar_tolerance = charm.tolerance;
  edge.charmbar_move_tolerance = charm.tolerance_move;
  edge.charmbar_corner_tolerance = charm.corner_tolerance;
  edge.imitate_pixel = charm.imitate_pixel;
  edge.top_optimization = charm.top_optimization;
  const double step = static_cast<double>(charm.tolerance_move / 5);
  edge.squared_move_distance = step * step;
  edge.apps = charm.apps;
  *edge_settings_ = edge;
  touch_point_handler_->Filter().SetSettings(edge);

  if (touch_point_handler_->Start() != 0 || composite_point_handler_->Start() != 0 ||
      multi_display_point_handler_->Start() != 0) {
    return -2;
  }
  return 0;
}

bool ConsoleServer::WorkersRunning() const {
  return touch_point_handler_ && touch_point_handler_->IsRunning() && composite_point_handler_ &&
         composite_point_handler_->IsRunning() && multi_display_point_handler_ &&
         multi_display_point_handler_->IsRunning();
}

void ConsoleServer::Stop() {
  // No notification runs once this returns (they run under the registry's listener
  // lock, which the removal takes). Removed before any lock of ours is taken: a
  // notification takes the sending locks while the registry holds its listener lock.
  if (bulk_listener_registered_.exchange(false)) GetBulkDeviceRegistry().RemoveListener(this);
  std::lock_guard stop_lock(stop_mutex_);
  // The reader ends within one read slice once the flag is set; it is joined before
  // the link it reads is released.
  stop_ = true;
  {
    std::lock_guard wait_lock(wait_mutex_);  // a reader between its check and its wait
  }
  wait_cv_.notify_all();
  main_wake_.Set();
  if (reader_ && !reader_->IsCurrent()) {
    reader_->Join();
    reader_.reset();
  }
  if (link_) {
    // Closing stops the writer first, which releases a sender waiting for room.
    writer_released_ = true;
    link_->Close();
    std::lock_guard link_lock(link_mutex_);
    link_.reset();
  }
  if (service_link_) service_link_->Close();
  UnwatchDevices();
  CloseSingleScreen();
  CloseCompositeMembers();
  if (multi_display_screen_) multi_display_screen_->Close();
  if (composite_screen_) {
    std::lock_guard lock(composite_mutex_);
    composite_screen_->Stop();
  }
  if (composite_point_handler_) composite_point_handler_->Stop();
  if (touch_point_handler_) touch_point_handler_->Stop();
  if (multi_display_point_handler_) multi_display_point_handler_->Stop();
  if (tuio_relay_) {
    tuio_relay_->XmlClient().Close();
    tuio_relay_->UdpClient().Close();
  }
  if (!gesture_released_.exchange(true) && kv_server_) {
    kv_server_->Shutdown();
    // The default server's input executor is the process's: stopped with it, before
    // the process's other singletons go.
    if (translator_factory_) JY_KV_Service::SendInputExecutor::ShutdownInstance();
  }
  if (debug_server_) debug_server_->StopServer();
  tuio_relay_.reset();
  composite_point_handler_.reset();
  composite_screen_.reset();
  composite_config_.reset();
  touch_point_handler_.reset();
  multi_display_point_handler_.reset();
  multi_display_screen_.reset();
  edge_settings_.reset();
  debug_server_.reset();
  if (listener_registered_) {
    NotificationCenter::Instance().Unregister(&ConsoleServer::SendStatusReport, this);
    listener_registered_ = false;
  }
}
