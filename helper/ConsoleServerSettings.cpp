// The operations that change the engine's settings while it runs: the option block,
// the touch output switches, the calibration matrix, the light rescale of a frame and
// the side map of a single-screen calibration.
//
// Lock order: settings_mutex_, then the single-screen lock, then the composite lock
// (and the composite screen's member lock inside it). The settings lock is released
// before anything waits for the tray program or a light measurement.
#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/DisplayOrientation.h"
#include "foundation/ErrorLogImpl.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "helper/ConsoleServer.h"
#include "helper/TuioConfig.h"
#include "platform/Paths.h"
#include "tuio/TuioSourceRelay.h"

namespace {

// The largest size of a calibration value: within it every value keeps its 20
// decimals inside the texts it is written into.
constexpr double kMaxCalibrationValue = 1e9;

bool UsableMatrix(const double (&matrix)[16]) {
  for (double v : matrix) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCalibrationValue) return false;
  }
  return true;
}

bool ValidPort(int32_t port) { return port >= 0 && port <= 65535; }

// The host texts as the block holds them: at most 32 bytes, up to a NUL if there is one.
bool SameHost(const OptionBlock& a, const OptionBlock& b) {
  const std::string x = a.TuioHost();
  const std::string y = b.TuioHost();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    const auto cx = static_cast<unsigned char>(x[i]);
    const auto cy = static_cast<unsigned char>(y[i]);
    const auto lx = (cx >= 'A' && cx <= 'Z') ? cx + 32 : cx;
    const auto ly = (cy >= 'A' && cy <= 'Z') ? cy + 32 : cy;
    if (lx != ly) return false;
  }
  return true;
}

std::string SettingsBuildDateTime() { return std::string(__DATE__) + __TIME__; }

}  // namespace

bool ConsoleServer::ApplyOptionBlock(const OptionBlock& block) {
  // Outside values are checked before anything is stored.
  if (!ValidPort(block.udp_port) || !ValidPort(block.tcp_port) || !std::isfinite(block.pressure_ratio)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("option block refused: udp port %d, tcp port %d, pressure ratio %g\n",
                                   block.udp_port, block.tcp_port, static_cast<double>(block.pressure_ratio));
    return false;
  }
  std::lock_guard lock(settings_mutex_);
  const OptionBlock current = Options();

  // 1. Store.
  if (!kv_server_ || !kv_server_->SetOptionBlock(block)) return false;

  // 2. Log file.
  ErrorLogImpl& log = ErrorLogImpl::Instance();
  if (block.log == 0) {
    if (current.log != 0) log.StopLog();
  } else if (current.log == 0) {
    log.StartLogInExeDir(GetTimeStampString() + ".log");
    log.LogSystemInfo();
    log.Write("platform version: %s, build time: %s.\n", kVersionText, SettingsBuildDateTime().c_str());
  }

  // 3. Debug server.
  if (debug_server_) {
    if (block.data == 0) {
      if (current.data != 0) debug_server_->StopServer();
    } else if (current.data == 0 && debug_server_->StartServer(debug_port_) != 0) {
      JY_KV_Service::LogError("fail to start the debug server\n");
    }
  }

  // 4. Parser options: the single screen, else the multi-display screen's frame, else
  // every composite member.
  ScreenOptions open_options;
  FillOpenOptions(block, 255, open_options);
  bool applied = false;
  {
    std::lock_guard single_lock(single_mutex_);
    if (single_screen_) {
      single_screen_->ApplyOpenOptions(open_options);
      applied = true;
    }
  }
  if (!applied && multi_display_screen_ && multi_display_screen_->IsOpen()) {
    if (JY_KV_Service::IOpenedScreen* frame = multi_display_screen_->OpenedScreen()) {
      frame->ApplyOpenOptions(open_options);
      applied = true;
    }
  }
  if (!applied) {
    std::lock_guard composite_lock(composite_mutex_);
    if (composite_screen_) composite_screen_->ApplyOpenOptions(open_options);
  }

  if (tuio_relay_) {
    // 5. UDP TUIO output. Stopping forgets the old targets, so a reload leaves none behind.
    JY_KV_Service::TuioServerWrapper& udp = tuio_relay_->UdpServer();
    if (block.tuio_support == 0) {
      udp.Stop();
    } else if (current.tuio_support == 0 || !SameHost(block, current) || block.udp_port != current.udp_port) {
      udp.Stop();
      const std::string saved = settings_.SavePath();
      const std::string settings_path = !saved.empty() && platform::FileExists(saved) ? saved : tuio_settings_path_;
      TuioConfig config;
      if (config.LoadSettingsThenService(settings_path, tuio_service_path_) != 0) {
        JY_KV_Service::LogError("fail to load tuio configuration\n");
      }
      for (const TuioServerEntry& entry : config.servers) {
        if (entry.kind == 1) {
          tuio_relay_->XmlServer().SetEndpoint(entry.host.c_str(), entry.port);
        } else if (entry.kind == 2) {
          udp.SetEndpoint(entry.host.c_str(), entry.port);
        }
      }
      if (udp.Start() != 0) JY_KV_Service::LogError("fail to start tuio server\n");
    }

    // 6. Flash TUIO output.
    JY_KV_Service::FlashTuioServerWrapper& flash = tuio_relay_->XmlServer();
    if (block.flash_tuio_support == 0) {
      flash.Stop();
    } else if (current.flash_tuio_support == 0 || block.tcp_port != current.tcp_port) {
      flash.Stop();
      flash.SetEndpoint(nullptr, block.tcp_port);
      if (flash.Start() != 0) JY_KV_Service::LogError("fail to start flash tuio server\n");
    }
  }

  // 7. Digitizer options.
  ApplyDigitizerOptions(settings_.GlobalDigitizerOptions());

  // 8. Orientation.
  JY_KV_Service::UpdateDisplayOrientation(block.bound_with_display != 0);
  RebuildSideMap(block.bound_with_display);

  // 9. Touch output switches.
  kv_server_->SetGlobalGestureEnabled(block.enable_global_gesture != 0);
  if (block.enable_mouse_key_simulation == 0) kv_server_->ReleaseHeldInputs();
  kv_server_->SetMouseKeyEnabled(block.enable_mouse_key_simulation != 0);

  // 10. The block becomes the current options.
  {
    std::lock_guard options_lock(options_mutex_);
    options_ = block;
  }
  return true;
}

void ConsoleServer::SetTouchOutput(bool touch_enabled, bool mouse_key_simulation) {
  if (!kv_server_) return;
  kv_server_->SetTouchEnabled(touch_enabled);
  if (!mouse_key_simulation) kv_server_->ReleaseHeldInputs();
  kv_server_->SetGlobalGestureEnabled(Options().enable_global_gesture != 0);
  kv_server_->SetMouseKeyEnabled(mouse_key_simulation);
}

bool ConsoleServer::Rescale(const std::wstring& serial) {
  {
    std::lock_guard lock(single_mutex_);
    if (single_screen_) return single_screen_->MeasureMaxLight();
  }
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_ && composite_screen_->HasMembers() && composite_screen_->IsMemberSerial(serial)) {
      const JY_KV_Service::SingleScreenMember* member = composite_screen_->FindMember(serial);
      JY_KV_Service::IOpenedScreen* frame = member != nullptr ? member->OpenedScreen() : nullptr;
      return frame != nullptr && frame->MeasureMaxLight();
    }
  }
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    JY_KV_Service::IOpenedScreen* frame = multi_display_screen_->OpenedScreen();
    return frame != nullptr && frame->MeasureMaxLight();
  }
  return false;
}

void ConsoleServer::RebuildSideMap(int32_t bound_with_display) {
  // Entry i: where touched point i goes in the source quad, by display rotation.
  static constexpr std::array<std::array<int32_t, 4>, 4> kByOrientation = {{
      {0, 1, 2, 3},  // 0 degrees
      {2, 0, 3, 1},  // 90
      {3, 2, 1, 0},  // 180
      {1, 3, 0, 2},  // 270
  }};
  std::array<int32_t, 4> map = kByOrientation[0];
  if (bound_with_display != 0) {
    int orientation = 0;
    if (!QueryDisplayOrientation(&orientation)) {
      const int err = errno;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("GetDisplayOrientation fail:%s\n", FormatSystemError(err).c_str());
    } else if (orientation >= 0 && orientation <= 3) {
      map = kByOrientation[static_cast<size_t>(orientation)];
    }
  }
  std::lock_guard lock(side_map_mutex_);
  side_map_ = map;
}

std::array<int32_t, 4> ConsoleServer::SideMap() const {
  std::lock_guard lock(side_map_mutex_);
  return side_map_;
}

bool ConsoleServer::ApplyCalibration(const double (&matrix)[16]) {
  if (!UsableMatrix(matrix)) {
    JY_KV_Service::LogError(" setCalibration fail: a matrix value is not finite or too large\n");
    return false;
  }
  std::lock_guard lock(settings_mutex_);
  // 1 to 3. The current profile's element.
  TiXmlElement* ui_config = settings_.Element(HelperSettings::kUiConfig);
  if (ui_config == nullptr) {
    JY_KV_Service::LogError(" setCalibration fail\n");
    return false;
  }
  const int32_t profile = settings_.Profiles().profile;
  TiXmlElement* element = ui_config->FirstChildElement("calibration");
  int32_t missing = element == nullptr ? 0 : profile < 0 ? profile : -1;
  for (int32_t k = 1; missing < 0 && k <= profile; ++k) {
    element = element->NextSiblingElement("calibration");
    if (element == nullptr) missing = k;
  }
  if (missing >= 0 || profile < 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" get %s ele of profile [%d] error\n", "calibration", missing);
    JY_KV_Service::LogError(" setCalibration fail\n");
    return false;
  }

  // 4 and 5. Write the matrix into the element and save (which reads the profiles again).
  for (int i = 0; i < 16; ++i) {
    char name[16];
    char value[64];
    std::snprintf(name, sizeof(name), "param%d", i);
    std::snprintf(value, sizeof(value), "%.20f", matrix[i]);
    element->SetAttribute(name, value);
  }
  if (!settings_.Save()) {
    JY_KV_Service::LogError(" setCalibration fail\n");
    return false;
  }

  // 6. The digitizer service applies the same transform to the frames it handles.
  char text[1024] = {};
  std::snprintf(text, sizeof(text),
                "%.20f,%.20f,%.20f,%.20f, \t\t\t\t%.20f,%.20f,%.20f,%.20f, \t\t\t\t"
                "%.20f,%.20f,%.20f,%.20f, \t\t\t\t%.20f,%.20f,%.20f,%.20f",
                matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5], matrix[6], matrix[7], matrix[8],
                matrix[9], matrix[10], matrix[11], matrix[12], matrix[13], matrix[14], matrix[15]);
  if (service_link_) service_link_->Queue("calibration", text, std::strlen(text) + 1);

  // 7. The open single screen uses it at once.
  std::lock_guard single_lock(single_mutex_);
  if (!single_screen_ || screen_factory_->SetScreenCalibration(matrix, *single_screen_) != 0) {
    JY_KV_Service::LogError(" updatecalibraion fail\n");
  }
  return true;
}
