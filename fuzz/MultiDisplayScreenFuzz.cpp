// The multi-display screen built from a fuzzed settings section and fed fuzzed points.
//
// Input: XML text up to the first NUL, read as the multi_display_screen_manager
// section (the root itself or its child of that name); after the NUL one byte of
// options (bit 0: the relay program runs; bits 1..4: how many virtual digitizers the
// pool has) and then 9-byte points (kind, x and y as little-endian uint32). The
// screen opens each configuration through its first exact serials, maps every point,
// replaces the calibration with the configuration's own cells and maps them again.
// After a successful open every point lands in the touch space, and so do the values
// for its display's digitizer.
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/config/MultiDisplayScreenConfig.h"
#include "fuzz/FuzzSupport.h"
#include "helper/MultiDisplayScreen.h"
#include "platform/Alert.h"
#include "platform/XmlDocumentLoad.h"

namespace {

using namespace JY_KV_Service;

class QuietAlerts : public platform::AlertSink {
 public:
  platform::AlertResult Show(const platform::AlertRequest& request) override {
    return platform::DefaultAlertResult(request.buttons);
  }
};

class NullDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return false; }
  bool SendFrame(const TouchPointData&) override { return true; }
  void Close() override {}
};

class Pool : public IDigitizerPool {
 public:
  explicit Pool(int count) : count_(count) {}
  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override {
    if (index < 0 || index >= count_) return 5;
    out = std::make_shared<NullDigitizer>();
    return 0;
  }
  int CreatePhysicalDigitizer(IOpenedScreen*, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
  int AttachDigitizer(IOpenedScreen&, const std::shared_ptr<IDigitizerDevice>&) override { return 0; }

 private:
  int count_;
};

class Frame : public IOpenedScreen {
 public:
  void Close() override {}
};

class Factory : public IScreenFactory {
 public:
  int OpenScreenByPath(const std::wstring&, const ScreenOptions&, std::unique_ptr<IOpenedScreen>& out) override {
    out = std::make_unique<Frame>();
    return 0;
  }
  int OpenFirstScreen(ScreenOptions&, std::unique_ptr<IOpenedScreen>&) override { return 1; }
  int ReadDeviceSerial(const std::wstring& path, std::wstring& serial) override {
    serial = path;
    return 0;
  }
  int BindScreenInfoHandler(IOpenedScreen&, ScreenInfoFn, void*) override { return 0; }
  int SetScreenCalibration(const double (&)[16], IOpenedScreen&) override { return 0; }
  bool IsVistaOrLater() override { return true; }
  int BindScreenDataHandler(IOpenedScreen*, TouchPointFn, void*) override { return 0; }
  int ReleaseDigitizer(std::shared_ptr<IDigitizerDevice>& device) override {
    device.reset();
    return 0;
  }
  int GetVirtualDigitizer(int32_t, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
  int CreatePhysicalDigitizer(IOpenedScreen*, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
  int AttachDigitizer(IOpenedScreen&, const std::shared_ptr<IDigitizerDevice>&) override { return 0; }
};

struct Point {
  int32_t kind;
  uint32_t x;
  uint32_t y;
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void MapAll(MultiDisplayScreen& screen, const std::vector<Point>& points) {
  for (const Point& p : points) {
    TouchPointData e;
    e.kind = p.kind;
    e.id = 1;
    e.x = p.x;
    e.y = p.y;
    e.width = 100;
    e.height = 90;
    const MultiDisplayScreenPoint out = screen.MapPoint(e);
    if (p.kind == kFrameBegin || p.kind == kFrameEnd) {
      FUZZ_CHECK(out.event.x == p.x && out.x == 0 && out.y == 0);
      continue;
    }
    FUZZ_CHECK(out.event.x <= 32767 && out.event.y <= 32767);
    FUZZ_CHECK(out.x >= 0 && out.x <= 32767 && out.y >= 0 && out.y <= 32767);
  }
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  static QuietAlerts alerts;
  static platform::ScopedAlertSink quiet(alerts);
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t text_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), text_size);
  uint8_t options = 0;
  std::vector<Point> points;
  if (nul != nullptr) {
    const uint8_t* at = nul + 1;
    const uint8_t* end = data + size;
    if (at < end) options = *at++;
    // A frame's worth of points is plenty.
    while (end - at >= 9 && points.size() < 64) {
      points.push_back({at[0] % 8, Le32(at + 1), Le32(at + 5)});
      at += 9;
    }
  }

  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document) || document.RootElement() == nullptr) return 0;
  const TiXmlElement* section = document.RootElement();
  if (section->ValueStr() != "multi_display_screen_manager") {
    section = section->FirstChildElement("multi_display_screen_manager");
  }
  device::MultiDisplayScreenConfig config;
  if (section == nullptr || !device::LoadMultiDisplayScreenConfig(section, config)) return 0;

  Factory factory;
  Pool pool((options >> 1) & 0x0F);
  MultiDisplayScreen screen(factory, pool);
  screen.SetConfiguration(config, device::DisplayModeConfig{}, device::DefaultCalibrationTargets());
  const bool relay = (options & 1) != 0;
  screen.SetRelayProbe([relay] { return relay; });
  int opened = 0;
  for (const auto& [serial, name] : config.exact) {
    if (opened++ == 4) break;
    // The factory reads the path back as the serial.
    if (!screen.Open(serial, ScreenOptions{})) {
      FUZZ_CHECK(!screen.IsOpen());
      continue;
    }
    FUZZ_CHECK(screen.TotalRows() >= 1 && screen.TotalRows() <= MultiDisplayScreen::kMaxGridSize);
    FUZZ_CHECK(screen.Displays().size() == static_cast<size_t>(screen.TotalRows() * screen.TotalColumns()));
    MapAll(screen, points);
    device::MdsConfiguration configuration;
    if (screen.FindOpenConfiguration(&configuration)) {
      std::vector<SubDisplayConfig> cells;
      for (const auto& [cell, sub] : configuration.sub_screens) cells.push_back(SubDisplayConfig::From(sub));
      FUZZ_CHECK(screen.SetTrans(cells));
      MapAll(screen, points);
    }
    screen.SetPhysicalSize(700, 394);
  }
  screen.Close();
  return 0;
}
