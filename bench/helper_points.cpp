// deps: helper
// The touch engine's share of a frame: a 10-touch single-screen frame through the
// point-handler worker's handling, and the composite merge of 4 members with 10
// touches each.
#include <benchmark/benchmark.h>

#include <memory>

#include "gestures/base/DesktopMapping.h"
#include "helper/CompositeScreen.h"
#include "gestures/config/HelperSettings.h"
#include "helper/PointHandlers.h"
#include "helper/test/RecordingGestureLayer.h"

namespace {

using namespace JY_KV_Service;

class CountingDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(bool, int32_t) override {}
  void SetOutputFlag(bool) override {}
  bool IsOpen() const override { return true; }
  void SendFrame(const TouchPointData&) override { ++sent; }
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
      MemberPointItem& item = frame_.items[static_cast<size_t>(i)];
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
  MappedItem MapToDesktop(const MemberPointItem& i) const override { return {i.id, i.x / 2, i.y / 2, 0, 0}; }
  MappedItem MapToCompositeArea(const MemberPointItem& i) const override { return {i.id, i.x, i.y, 0, 0}; }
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

}  // namespace

BENCHMARK_MAIN();
