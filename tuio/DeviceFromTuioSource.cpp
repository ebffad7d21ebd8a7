/*
 * Turns the events of a TUIO relay's two clients into frames of device points for one touch
 * handler. Configure creates the relay and hooks both clients to the static OnTuioEvent, which
 * forwards to the member overload. Touches collect in points_ after a frame begin, and the frame
 * end serializes them and hands them over. The mutex covers the handler pointer and the frame
 * buffer, so an event racing with Stop either finishes first or finds a null handler.
 */
#include "tuio/DeviceFromTuioSource.h"

#include "device/config/DeviceFromSerial.h"
#include "device/points/ScreenListeners.h"

namespace {

const uint8_t kZeroInfo[device::kDevicePointInfoBytes] = {};
constexpr uint8_t kTuioPointFlags = 4;

// Saturates instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464.
uint16_t Clamp16(uint32_t value) { return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value); }

}  // namespace

DeviceFromTuioSource::DeviceFromTuioSource()
    : time_stamp_(device::DeviceTimeStamp()),
      point_bytes_(kMaxPoints * device::kDevicePointBytes),
      scratch_(kScratchBytes) {}

DeviceFromTuioSource::~DeviceFromTuioSource() {
  Stop();
  relay_.reset();  // its inputs deliver their last releases while we still exist
}

void DeviceFromTuioSource::Configure(const device::NonUsbDeviceConfig& config) {
  if (config.type != device::kTuioSource) return;
  config_ = config;
  // Created once and kept by later Configure calls, so only the settings are applied again.
  if (!relay_) relay_ = std::make_unique<TuioSourceRelay>();
  relay_->XmlServer().SetCoordMode(1);
  relay_->UdpServer().SetCoordMode(1);
  relay_->XmlClient().SetCoordMode(1);
  relay_->UdpClient().SetCoordMode(1);
  const double range[4] = {config.left, config.top, config.right, config.bottom};
  relay_->XmlClient().SetAcceptRange(config.accept_range, range);
  relay_->UdpClient().SetAcceptRange(config.accept_range, range);
  // Guards the divisions below; with a zero width or height the relay's cursor size is left alone.
  if (config.width != 0 && config.height != 0) {
    relay_->SetCursorSize(config.cursor_width / config.width, config.cursor_height / config.height);
  }
  relay_->XmlClient().SetCallback(&DeviceFromTuioSource::OnTuioEvent, this);
  relay_->UdpClient().SetCallback(&DeviceFromTuioSource::OnTuioEvent, this);
}

int DeviceFromTuioSource::Start(ITouchPointHandler* handler) {
  {
    std::lock_guard lock(mutex_);
    // Set before a target opens, so the first events already find a handler.
    handler_ = handler;
  }
  if (!config_ || !relay_) return -1;
  bool opened = false;
  for (const device::DataTarget& target : config_->targets) {
    if (target.kind == device::kTargetTcp) {
      relay_->XmlClient().Close();
      opened |= relay_->XmlClient().Open(device::kTargetTcp, target.host.c_str(), target.port) == 0;
    } else if (target.kind == device::kTargetUdp) {
      // A refused source host skips this target only; the remaining ones are still tried.
      if (relay_->UdpClient().SetSourceHost(target.source.c_str()) != 0) continue;
      opened |= relay_->UdpClient().Open(device::kTargetUdp, target.host.c_str(), target.port) == 0;
    } else {
      opened = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Checked again because the lock was free while the targets opened, and Stop may have cleared
    // the handler.
    if (handler_ != nullptr) {
      handler_->SetHardwareType(device::kConfigSourceHardwareType);
      handler_->OnHardwareProperties(device::ConfigSourceProperties(*config_));
    }
  }
  return opened ? 0 : -1;
}

void DeviceFromTuioSource::Stop() {
  {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }
  // The clients are closed without the mutex, because an input thread delivering an event needs
  // it.
  if (relay_) {
    relay_->XmlClient().Close();
    relay_->UdpClient().Close();
  }
}

void DeviceFromTuioSource::OnTuioEvent(const TouchPointData* event, void* source) {
  if (event != nullptr && source != nullptr) static_cast<DeviceFromTuioSource*>(source)->OnTuioEvent(*event);
}

void DeviceFromTuioSource::OnTuioEvent(const TouchPointData& event) {
  std::lock_guard lock(mutex_);
  if (handler_ == nullptr) return;
  switch (event.kind) {
    case kFrameBegin:
      // A begin without a preceding end discards the touches collected so far.
      count_ = 0;
      time_stamp_ = device::DeviceTimeStamp();
      return;
    case kFrameEnd:
      device::WriteDevicePoints(points_.data(), count_, point_bytes_.data());
      handler_->HandleTouchPoints(point_bytes_.data(), static_cast<int>(count_), kZeroInfo, scratch_.data(),
                                  time_stamp_);
      return;
    case kTouchDown:
    case kTouchMove:
    case kTouchUp:
      break;
    default:
      return;
  }
  if (count_ >= kMaxPoints) {
    too_many_.Log(" tuio source: more than %zu touches in a frame, the rest dropped", kMaxPoints);
    return;
  }
  device::DevicePoint& point = points_[count_++];
  point = device::DevicePoint{};
  point.status = event.kind == kTouchUp ? 0 : 1;
  point.id = static_cast<uint8_t>(event.id);
  point.x = Clamp16(event.x);
  point.y = Clamp16(event.y);
  point.width = Clamp16(event.width);
  point.height = Clamp16(event.height);
  // Degrees in single precision with the constant the peers use, truncated.
  const float degrees = event.angle * 180.0f / 3.1415925f;
  // NaN and huge values become 0, since converting them to int32_t is undefined. Going through
  // int32_t lets a negative angle wrap: -90.5 truncates to -90 and is stored as 65446.
  point.angle = static_cast<uint16_t>(
      static_cast<int32_t>(degrees > -1e9f && degrees < 1e9f ? degrees : 0.0f));
  point.flags = kTuioPointFlags;
}

void RegisterTuioSourceFactory(device::ConfigDeviceRegistry& registry) {
  registry.RegisterSourceFactory(device::kTuioSource, [] { return std::make_shared<DeviceFromTuioSource>(); });
}
