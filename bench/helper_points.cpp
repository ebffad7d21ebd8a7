// deps: helper
// The touch engine's share of a frame: a 10-touch single-screen frame through the
// point-handler worker's handling, the composite merge of 4 members with 10 touches
// each (with stand-in members, and with real member screens fed event by event), and
// 10 points through the multi-display mapping.
#include <benchmark/benchmark.h>

#include <memory>

#include "gestures/base/DesktopMapping.h"
#include "helper/CompositeScreen.h"
#include "helper/MultiDisplayScreen.h"
#include "helper/SingleScreen.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/PointHandlers.h"
#include "helper/test/RecordingGestureLayer.h"

namespace {

using namespace JY_KV_Service;

class CountingDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return true; }
  bool SendFrame(const TouchPointData&) override {
    ++sent;
    return true;
  }
  void Close() override {}
  int64_t sent = 0;
};

// Hands events straight to the worker's handling (no thread in between).
class DirectHandler : public TouchPointDataHandler {
 public:
  using TouchPointDataHandler::TouchPointDataHandler;
  void Run(const TouchPointData& e) { Handle(e); }
};

void BM_SingleScreenFrame(benchmark::State& state) {
  HelperSettings settings;
  testfakes::FakeKVServer server(settings);
  auto digitizer = std::make_shared<CountingDigitizer>();
  DirectHandler handler(server);
  std::vector<TouchPointData> frame;
  TouchPointData begin;
  begin.kind = kFrameBegin;
  begin.digitizer = digitizer;
  frame.push_back(begin);
  for (int i = 0; i < 10; ++i) {
    TouchPointData p;
    p.kind = kTouchMove;
    p.id = i;
    p.x = static_cast<uint32_t>(1000 + 100 * i);
    p.digitizer = digitizer;
    frame.push_back(p);
  }
  TouchPointData end = begin;
  end.kind = kFrameEnd;
  frame.push_back(end);
  for (auto _ : state) {
    for (const TouchPointData& e : frame) handler.Run(e);
  }
  benchmark::DoNotOptimize(digitizer->sent);
}
BENCHMARK(BM_SingleScreenFrame);

// The same 10 touches with the edge swipe filter on (charm bar use), all of them in the
// edge zones: one iteration is 10 frames (downs, 8 moves, ups), so the time per frame is
// a tenth of the time per iteration (items per second counts frames).
void BM_SingleScreenFrameEdgeFilter(benchmark::State& state) {
  HelperSettings settings;
  testfakes::FakeKVServer server(settings);
  auto digitizer = std::make_shared<CountingDigitizer>();
  DirectHandler handler(server);
  UpdateDesktopMapping(-1);
  EdgeSwipeSettings edge;
  edge.charmbar_use = true;
  handler.Filter().SetSettings(edge);
  std::vector<TouchPointData> events;
  TouchPointData begin;
  begin.kind = kFrameBegin;
  begin.digitizer = digitizer;
  TouchPointData end = begin;
  end.kind = kFrameEnd;
  for (int step = 0; step < 10; ++step) {
    events.push_back(begin);
    for (int i = 0; i < 10; ++i) {
      TouchPointData p;
      p.kind = step == 0 ? kTouchDown : step == 9 ? kTouchUp : kTouchMove;
      p.id = i;
      // Left and right edge zones, inside the corner guards, moving inward.
      const uint32_t inward = static_cast<uint32_t>(40 * step);
      p.x = i % 2 == 0 ? 200 + inward : 32560 - inward;
      p.y = static_cast<uint32_t>(8000 + 1500 * i);
      p.digitizer = digitizer;
      events.push_back(p);
    }
    events.push_back(end);
  }
  for (auto _ : state) {
    for (const TouchPointData& e : events) handler.Run(e);
  }
  state.SetItemsProcessed(state.iterations() * 10);
  benchmark::DoNotOptimize(digitizer->sent);
}
BENCHMARK(BM_SingleScreenFrameEdgeFilter);

class FixedMember : public SingleScreenMember {
 public:
  FixedMember() {
    for (int i = 0; i < 10; ++i) {
      PointItem& item = frame_.items[static_cast<size_t>(i)];
      item.id = static_cast<int16_t>(i);
      item.x = 1000 * i;
      item.y = 500;
    }
    frame_.point_count = 10;
  }
  void Configure(const device::PhysicalScreenConfig&, int, int, const ScreenRect&) override {}
  bool Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions&) override {
    path_ = path;
    serial_ = serial;
    return true;
  }
  void Close() override {}
  MemberFrame GetFrame() const override { return frame_; }
  MappedItem MapToDesktop(const PointItem& i) const override { return {i.id, i.x / 2, i.y / 2, 0, 0}; }
  MappedItem MapToCompositeArea(const PointItem& i) const override { return {i.id, i.x, i.y, 0, 0}; }
  void SetCalibration(const double (&)[16]) override {}
  bool ReportScreenDescriptor(void*) override { return true; }
  void Relayout(const ScreenRect&) override {}
  void RebindDigitizer() override {}
  void SetOwner(ScreenScanner*) override {}
  std::wstring Serial() const override { return serial_; }
  std::wstring Path() const override { return path_; }
  bool IsClosed() const override { return false; }
  bool IsRawMode() const override { return false; }
  int MonitorNumber() const override { return -1; }
  int VirtualDigitizerId() const override { return 0; }
  std::array<double, 4> MonitorBounds() const override { return {-1, -1, -1, -1}; }
  std::shared_ptr<IDigitizerDevice> Digitizer() const override { return nullptr; }
  void Advance() { ++frame_.frame_number; }

 private:
  MemberFrame frame_;
  std::wstring path_;
  std::wstring serial_;
};

void BM_CompositeScanFrame(benchmark::State& state) {
  device::CompositeScreen group;
  group.group_id = 1;
  group.total_row = 2;
  group.total_col = 2;
  const wchar_t* serials[] = {L"A", L"B", L"C", L"D"};
  for (const wchar_t* serial : serials) {
    device::PhysicalScreenConfig p;
    p.serial = serial;
    group.screens.insert(p);
  }
  device::CompositeScreenConfig config;
  config.AddCompositeScreen(group);
  CompositeScreen screen;
  screen.SetConfiguration(config);
  screen.SetRelayProbe([] { return false; });
  std::vector<FixedMember*> members;
  screen.SetMemberFactory([&]() -> std::unique_ptr<SingleScreenMember> {
    auto m = std::make_unique<FixedMember>();
    members.push_back(m.get());
    return m;
  });
  for (const wchar_t* serial : serials) screen.AddMemberScreen(serial, serial, ScreenOptions{});
  for (auto _ : state) {
    for (FixedMember* m : members) m->Advance();
    screen.ScanFrame(members.back());
  }
  screen.CloseAllMembers();
}
BENCHMARK(BM_CompositeScanFrame);

// A frame that opens and does nothing else.
class IdleFrame : public IOpenedScreen {
 public:
  void Close() override {}
};

class IdleFactory : public ScreenFactory {
 public:
  IdleFactory() : ScreenFactory([] { return std::make_unique<IdleFrame>(); }) {}
  int OpenScreenByPath(const std::wstring&, const ScreenOptions&, std::unique_ptr<IOpenedScreen>& out) override {
    out = std::make_unique<IdleFrame>();
    return 0;
  }
  int ReadDeviceSerial(const std::wstring&, std::wstring& serial) override {
    serial = L"MD1";
    return 0;
  }
};

// Every virtual digitizer is the one counting digitizer.
class CountingPool : public IDigitizerPool {
 public:
  int CreatePhysicalDigitizer(IOpenedScreen*, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
  int GetVirtualDigitizer(int32_t, std::shared_ptr<IDigitizerDevice>& out) override {
    out = digitizer;
    return 0;
  }
  int AttachDigitizer(IOpenedScreen&, const std::shared_ptr<IDigitizerDevice>&) override { return 0; }
  std::shared_ptr<CountingDigitizer> digitizer = std::make_shared<CountingDigitizer>();
};

// A member screen whose events are handed straight to its handling.
class DirectMember : public SingleScreen {
 public:
  using SingleScreen::SingleScreen;
  void Feed(const TouchPointData& e) { Handle(e); }
};

// 4 member screens in a 2 x 2 composite, 10 touches each: per iteration every member
// takes a frame begin, 10 moves and a frame end, and the driving member's frame end
// merges the four into one composite frame (one iteration = one composite frame).
void BM_CompositeFrameOfSingleScreens(benchmark::State& state) {
  IdleFactory factory;
  CountingPool pool;
  device::CompositeScreen group;
  group.group_id = 1;
  group.total_row = 2;
  group.total_col = 2;
  const wchar_t* serials[] = {L"A", L"B", L"C", L"D"};
  for (int i = 0; i < 4; ++i) {
    device::PhysicalScreenConfig p;
    p.serial = serials[i];
    p.row_in_matrix = i / 2;
    p.col_in_matrix = i % 2;
    group.screens.insert(p);
  }
  device::CompositeScreenConfig config;
  config.AddCompositeScreen(group);
  CompositeScreen screen;
  screen.SetConfiguration(config);
  screen.SetRelayProbe([] { return false; });
  std::vector<DirectMember*> members;
  screen.SetMemberFactory([&]() -> std::unique_ptr<SingleScreenMember> {
    auto m = std::make_unique<DirectMember>(factory, pool, nullptr);
    members.push_back(m.get());
    return m;
  });
  for (const wchar_t* serial : serials) screen.AddMemberScreen(serial, serial, ScreenOptions{});
  std::vector<TouchPointData> frame;
  TouchPointData begin;
  begin.kind = kFrameBegin;
  frame.push_back(begin);
  for (int i = 0; i < 10; ++i) {
    TouchPointData p;
    p.kind = i == 0 ? kTouchDown : kTouchMove;
    p.id = i;
    p.x = static_cast<uint32_t>(1000 + 3000 * i);
    p.y = 5000;
    frame.push_back(p);
  }
  TouchPointData end = begin;
  end.kind = kFrameEnd;
  frame.push_back(end);
  // The touches go down once.
  for (DirectMember* m : members) {
    for (int i = 0; i < 10; ++i) {
      TouchPointData down = frame[static_cast<size_t>(i + 1)];
      down.kind = kTouchDown;
      m->Feed(down);
    }
  }
  for (auto _ : state) {
    for (DirectMember* m : members) {
      for (const TouchPointData& e : frame) {
        if (e.kind != kTouchDown) m->Feed(e);
      }
    }
  }
  screen.CloseAllMembers();
}
BENCHMARK(BM_CompositeFrameOfSingleScreens);

// 10 points through the multi-display mapping: blent on a 3 x 3 grid (each point
// blended over its cell and neighbours) and respective on a 2 x 2 grid. One iteration
// is one frame of 10 points.
void BM_MultiDisplayMapPoint(benchmark::State& state) {
  const bool blent = state.range(0) == 0;
  const int size = blent ? 3 : 2;
  IdleFactory factory;
  CountingPool pool;
  MultiDisplayScreen screen(factory, pool);
  device::MdsConfiguration wall;
  wall.name = L"wall";
  wall.total_row = size;
  wall.total_col = size;
  wall.display_monitor_mode = blent ? 0 : 1;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      device::SubDisplayScreen sub;
      sub.row_in_matrix = r;
      sub.col_in_matrix = c;
      // Measured a little off the expected points.
      sub.calibration_points = {device::TouchSpacePoint{8000 + 50 * c, 8100}, {24700, 8050 + 30 * r},
                                {8150, 24400}, {24500, 24650}};
      wall.sub_screens[{r, c}] = sub;
    }
  }
  device::MultiDisplayScreenConfig config;
  config.exact[L"MD1"] = wall.name;
  config.configurations[wall.name] = wall;
  screen.SetConfiguration(config, device::DisplayModeConfig{}, device::DefaultCalibrationTargets());
  screen.SetRelayProbe([] { return false; });
  if (!screen.Open(L"/dev/md", ScreenOptions{})) {
    state.SkipWithError("the multi-display screen did not open");
    return;
  }
  std::vector<TouchPointData> points;
  for (int i = 0; i < 10; ++i) {
    TouchPointData p;
    p.kind = kTouchMove;
    p.id = i;
    p.x = static_cast<uint32_t>(1500 + 3200 * i);
    p.y = static_cast<uint32_t>(31000 - 3000 * i);
    points.push_back(p);
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (const TouchPointData& p : points) sum += screen.MapPoint(p).x;
  }
  benchmark::DoNotOptimize(sum);
  screen.Close();
}
BENCHMARK(BM_MultiDisplayMapPoint)->Arg(0)->Arg(1)->ArgName("respective");

}  // namespace

BENCHMARK_MAIN();
