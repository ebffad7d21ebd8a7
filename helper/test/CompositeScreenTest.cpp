#include "helper/CompositeScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Event.h"

namespace JY_KV_Service {
namespace helper_composite_screen_test {
namespace {

// A member whose frame the test sets. Desktop mapping halves x, the composite-area
// mapping adds 1 to x, so tests can tell the three positions apart.
class ScriptedMember : public SingleScreenMember {
 public:
  struct Log {
    int opens = 0;
    device::PhysicalScreenConfig config;
    int total_row = 0;
    int total_col = 0;
    int rebinds = 0;
  };

  ScriptedMember(std::shared_ptr<Log> log, bool open_ok) : log_(std::move(log)), open_ok_(open_ok) {}

  void Configure(const device::PhysicalScreenConfig& config, int total_row, int total_col,
                 const ScreenRect&) override {
    log_->config = config;
    log_->total_row = total_row;
    log_->total_col = total_col;
    monitor_ = config.monitor_number;
    bounds_ = {config.left_in_monitor, config.right_in_monitor, config.top_in_monitor,
               config.bottom_in_monitor};
  }
  bool Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions&) override {
    ++log_->opens;
    path_ = path;
    serial_ = serial;
    return open_ok_;
  }
  void Close() override { closed_ = true; }
  MemberFrame GetFrame() const override { return frame_; }
  MappedItem MapToDesktop(const PointItem& item) const override {
    return {item.id, item.x / 2, item.y / 2, item.width, item.height};
  }
  MappedItem MapToCompositeArea(const PointItem& item) const override {
    return {item.id, item.x + 1, item.y + 1, item.width, item.height};
  }
  void SetCalibration(const double (&)[16]) override {}
  bool ReportScreenDescriptor(void*) override { return !closed_; }
  void Relayout(const ScreenRect&) override {}
  void RebindDigitizer() override { ++log_->rebinds; }
  void SetOwner(ScreenScanner* owner) override { owner_ = owner; }
  std::wstring Serial() const override { return serial_; }
  std::wstring Path() const override { return path_; }
  bool IsClosed() const override { return closed_; }
  bool IsRawMode() const override { return false; }
  int MonitorNumber() const override { return monitor_; }
  int VirtualDigitizerId() const override { return digitizer_id; }
  std::array<double, 4> MonitorBounds() const override { return bounds_; }
  std::shared_ptr<IDigitizerDevice> Digitizer() const override { return digitizer; }

  int digitizer_id = 0;
  std::shared_ptr<IDigitizerDevice> digitizer;

  // Ends a frame with the touches given as (member id, x, y).
  void EndFrame(const std::vector<std::array<int, 3>>& touches) {
    MemberFrame next;
    next.frame_number = frame_.frame_number + 1;
    for (const auto& t : touches) {
      PointItem& item = next.items[static_cast<size_t>(t[0])];
      item.id = static_cast<int16_t>(t[0]);
      item.x = t[1];
      item.y = t[2];
      item.width = 10;
      item.height = 12;
    }
    next.point_count = static_cast<int32_t>(touches.size());
    frame_ = next;
    if (owner_ != nullptr) owner_->ScanFrame(this);
  }

 private:
  std::shared_ptr<Log> log_;
  bool open_ok_;
  std::wstring path_;
  std::wstring serial_;
  bool closed_ = false;
  int monitor_ = -1;
  std::array<double, 4> bounds_{-1, -1, -1, -1};
  MemberFrame frame_;
  ScreenScanner* owner_ = nullptr;
};

device::PhysicalScreenConfig Physical(const wchar_t* serial, int row, int col) {
  device::PhysicalScreenConfig p;
  p.serial = serial;
  p.row_in_matrix = row;
  p.col_in_matrix = col;
  return p;
}

struct Event {
  int32_t id;
  int32_t kind;
  uint32_t x;
  int32_t desktop_x;
  int32_t area_x;
};

class CompositeScreenTest : public testing::Test {
 protected:
  CompositeScreenTest() : displays_({{0, 0, 3840, 1080, 0}}), displays_override_(displays_) {
    device::CompositeScreen g3;
    g3.group_id = 3;
    g3.total_row = 1;
    g3.total_col = 3;
    g3.screens = {Physical(L"A", 0, 0), Physical(L"B", 0, 1), Physical(L"C", 0, 2)};
    device::CompositeScreen g4;
    g4.group_id = 4;
    g4.total_row = 1;
    g4.total_col = 1;
    g4.screens = {Physical(L"D", 0, 0)};
    config_.AddCompositeScreen(g3);
    config_.AddCompositeScreen(g4);
    screen_.SetConfiguration(config_);
    screen_.SetRelayProbe([] { return false; });
    screen_.SetMemberFactory([this] {
      auto m = std::make_unique<ScriptedMember>(log_, open_ok_);
      made_.push_back(m.get());
      return m;
    });
    screen_.SetPointCallback(
        [](const CompositeScreenPoint& p, void* context) {
          auto* self = static_cast<CompositeScreenTest*>(context);
          std::lock_guard lock(self->events_mutex_);
          self->events_.push_back({p.event.id, p.event.kind, p.event.x, p.desktop_x, p.area_item.x});
        },
        this);
  }
  ~CompositeScreenTest() override { screen_.Stop(); }

  ScriptedMember* Add(const wchar_t* serial) {
    const size_t before = made_.size();
    if (!screen_.AddMemberScreen(std::wstring(L"path-") + serial, serial, ScreenOptions{})) return nullptr;
    return made_.size() > before ? made_.back() : nullptr;
  }

  // The point events (no frame events) handed to the callback so far, then cleared.
  std::vector<Event> TakePointEvents() {
    screen_.Stop();  // hands every queued event over
    screen_.Start();
    std::lock_guard lock(events_mutex_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.kind != kFrameBegin && e.kind != kFrameEnd) out.push_back(e);
    }
    events_.clear();
    return out;
  }

  platform::ConfiguredDisplays displays_;
  platform::ScopedDisplaysOverride displays_override_;
  device::CompositeScreenConfig config_;
  std::shared_ptr<ScriptedMember::Log> log_ = std::make_shared<ScriptedMember::Log>();
  bool open_ok_ = true;
  std::vector<ScriptedMember*> made_;
  CompositeScreen screen_;
  std::mutex events_mutex_;
  std::vector<Event> events_;
};

TEST_F(CompositeScreenTest, MembershipFollowsTheFirstMembersComposite) {
  ASSERT_NE(nullptr, Add(L"a"));  // serials compare without case
  EXPECT_EQ(3, screen_.CurrentComposite().group_id);
  EXPECT_EQ(nullptr, Add(L"D"));  // group 4 while group 3 is current
  EXPECT_EQ(3, screen_.CurrentComposite().group_id);
  // Adding again answers true and opens nothing.
  EXPECT_TRUE(screen_.AddMemberScreen(L"path-A", L"A", ScreenOptions{}));
  EXPECT_EQ(1, log_->opens);
  // A member that cannot open leaves the composite unchanged.
  open_ok_ = false;
  EXPECT_EQ(nullptr, Add(L"B"));
  EXPECT_EQ(1u, screen_.GetMemberSerials().size());
  open_ok_ = true;

  // Removing the last member forgets the composite: another group may follow.
  screen_.RemoveMember(L"A");
  EXPECT_FALSE(screen_.HasMembers());
  EXPECT_EQ(-1, screen_.CurrentComposite().group_id);
  EXPECT_EQ(0, screen_.FrameCounter());
  ASSERT_NE(nullptr, Add(L"D"));
  EXPECT_EQ(4, screen_.CurrentComposite().group_id);
}

TEST_F(CompositeScreenTest, RemovingAMiddleMemberMovesTheLastIntoItsPlace) {
  screen_.Start();
  ScriptedMember* a = Add(L"A");
  ScriptedMember* b = Add(L"B");
  ScriptedMember* c = Add(L"C");
  ASSERT_TRUE(a && b && c);
  c->EndFrame({{5, 100, 100}});  // c's touch gets composite id 0
  ASSERT_EQ(1u, TakePointEvents().size());
  screen_.RemoveMember(L"B");
  EXPECT_EQ(1, screen_.MemberPosition(L"C"));
  EXPECT_EQ(-1, screen_.MemberPosition(L"B"));
  // c's id map and snapshot moved with it: the touch goes on as a move with id 0.
  c->EndFrame({{5, 120, 100}});
  const auto events = TakePointEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(0, events[0].id);
  EXPECT_EQ(kTouchMove, events[0].kind);
}

TEST_F(CompositeScreenTest, DuplicateModeMakesEveryMemberOneWholeDesktopCell) {
  ScriptedMember* a = Add(L"A");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(3, log_->total_col);
  screen_.SetDuplicate(true);
  EXPECT_EQ(-1, log_->config.monitor_number);
  EXPECT_EQ(0, log_->config.row_in_matrix);
  EXPECT_EQ(0, log_->config.col_in_matrix);
  EXPECT_EQ(0, log_->config.virtual_digitizer_id);
  EXPECT_EQ(1, log_->total_row);
  EXPECT_EQ(1, log_->total_col);
  EXPECT_EQ(1, log_->rebinds);
}

TEST_F(CompositeScreenTest, ScreenRectangles) {
  device::CompositeScreen record;
  record.total_row = 1;
  record.total_col = 3;
  record.screens = {Physical(L"A", 0, 0), Physical(L"B", 0, 1), Physical(L"C", 0, 2)};
  std::vector<std::pair<std::wstring, ScreenRect>> rects;
  ASSERT_TRUE(CompositeScreen::ComputeScreenRects(record, &rects));
  ASSERT_EQ(3u, rects.size());
  EXPECT_EQ((ScreenRect{0, 0, 1280, 1080}), rects[0].second);
  EXPECT_EQ((ScreenRect{1280, 0, 2560, 1080}), rects[1].second);
  EXPECT_EQ((ScreenRect{2560, 0, 3840, 1080}), rects[2].second);
  EXPECT_EQ((ScreenRect{0, 0, 3840, 1080}), CompositeScreen::ComputeCompositeArea(record));
  EXPECT_EQ((ScreenRect{0, 0, 3840, 1080}),
            CompositeScreen::ComputeCompositeArea(device::CompositeScreen{}));

  device::PhysicalScreenConfig monitor = Physical(L"M", 0, 0);
  monitor.monitor_number = 0;
  ScreenRect rect;
  ASSERT_TRUE(CompositeScreen::ComputeScreenRect(monitor, 1, 1, &rect));
  EXPECT_EQ((ScreenRect{0, 0, 3840, 1080}), rect);  // all bounds -1: the whole monitor
  monitor.left_in_monitor = 0.5;
  monitor.right_in_monitor = 1.0;
  monitor.top_in_monitor = 0.0;
  monitor.bottom_in_monitor = 1.0;
  ASSERT_TRUE(CompositeScreen::ComputeScreenRect(monitor, 1, 1, &rect));
  EXPECT_EQ((ScreenRect{1920, 0, 3840, 1080}), rect);
}

TEST_F(CompositeScreenTest, MergeGivesUniqueIdsAndFreesThemOnUp) {
  screen_.Start();
  ScriptedMember* a = Add(L"A");
  ScriptedMember* b = Add(L"B");
  ASSERT_TRUE(a && b);
  b->EndFrame({{0, 1000, 2000}});  // b drives; a merged too (its snapshot frame is 0)
  a->EndFrame({{7, 3000, 4000}});  // a is not driving: nothing merged
  b->EndFrame({{0, 1100, 2000}});  // merges a's new touch and b's move
  auto events = TakePointEvents();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ((std::array<int32_t, 2>{0, kTouchDown}), (std::array<int32_t, 2>{events[0].id, events[0].kind}));
  EXPECT_EQ(1, events[1].id);  // a's touch, in member order
  EXPECT_EQ(kTouchDown, events[1].kind);
  EXPECT_EQ(1500u, events[1].x);  // blent: the output is the desktop mapping
  EXPECT_EQ(1500, events[1].desktop_x);
  EXPECT_EQ(3001, events[1].area_x);
  EXPECT_EQ(0, events[2].id);
  EXPECT_EQ(kTouchMove, events[2].kind);

  // a's touch ends: the up carries its last positions. Its id is freed once the whole
  // frame is merged, so b's touch of the same frame takes 2 and the next new one 1.
  a->EndFrame({});
  b->EndFrame({{0, 1200, 2000}, {1, 50, 60}});
  events = TakePointEvents();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1, events[0].id);
  EXPECT_EQ(kTouchUp, events[0].kind);
  EXPECT_EQ(1500u, events[0].x);
  EXPECT_EQ(3001, events[0].area_x);
  EXPECT_EQ(kTouchMove, events[1].kind);
  EXPECT_EQ(2, events[2].id);
  EXPECT_EQ(kTouchDown, events[2].kind);
  b->EndFrame({{0, 1200, 2000}, {1, 50, 60}, {2, 70, 80}});
  events = TakePointEvents();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1, events[2].id);
  EXPECT_EQ(kTouchDown, events[2].kind);
}

TEST_F(CompositeScreenTest, FrameEventsGoOutEvenWithoutNewPointsAndDrivingPasses) {
  screen_.Start();
  ScriptedMember* a = Add(L"A");
  ScriptedMember* b = Add(L"B");
  ASSERT_TRUE(a && b);
  a->EndFrame({});  // a drives; its frame has no touch, so it stops driving
  EXPECT_EQ(nullptr, screen_.DrivingMember());
  b->EndFrame({{0, 10, 10}});
  EXPECT_EQ(b, screen_.DrivingMember());
  b->EndFrame({{0, 10, 10}});  // same positions: still a move
  a->EndFrame({});  // not driving: ignored
  EXPECT_EQ(3, screen_.FrameCounter());
  screen_.Stop();
  std::lock_guard lock(events_mutex_);
  int begins = 0;
  int ends = 0;
  for (const Event& e : events_) {
    begins += e.kind == kFrameBegin;
    ends += e.kind == kFrameEnd;
  }
  EXPECT_EQ(3, begins);
  EXPECT_EQ(3, ends);
  EXPECT_EQ(0, events_.front().id);  // frame numbers start at 0
}

TEST_F(CompositeScreenTest, RespectiveModeMapsIntoTheMonitorPart) {
  device::CompositeScreen g5;
  g5.group_id = 5;
  g5.total_row = 1;
  g5.total_col = 1;
  g5.display_monitor_mode = 1;
  device::PhysicalScreenConfig e = Physical(L"E", 0, 0);
  e.monitor_number = 0;
  e.left_in_monitor = 0.0;
  e.right_in_monitor = 0.5;
  e.top_in_monitor = 0.0;
  e.bottom_in_monitor = 1.0;
  g5.screens = {e};
  config_.AddCompositeScreen(g5);
  screen_.SetConfiguration(config_);
  screen_.Start();
  ScriptedMember* m = Add(L"E");
  ASSERT_NE(nullptr, m);
  m->EndFrame({{0, 32768, 100}});
  const auto events = TakePointEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(16384u, events[0].x);
}

TEST_F(CompositeScreenTest, TouchBeyondTheIdPoolIsDroppedWhole) {
  screen_.Start();
  ScriptedMember* a = Add(L"A");
  ScriptedMember* b = Add(L"B");
  ASSERT_TRUE(a && b);
  std::vector<std::array<int, 3>> all;
  for (int i = 0; i < 128; ++i) all.push_back({i, i, i});
  a->EndFrame(all);  // a drives and takes ids 0..127
  TakePointEvents();
  b->EndFrame({{0, 5, 5}});  // not driving
  a->EndFrame(all);          // merges b: no id left, b's touch is dropped
  auto events = TakePointEvents();
  for (const Event& e : events) EXPECT_EQ(kTouchMove, e.kind);
  EXPECT_EQ(128u, events.size());
  b->EndFrame({});
  a->EndFrame(all);  // b's dropped touch ends: no up either
  events = TakePointEvents();
  EXPECT_EQ(128u, events.size());
  for (const Event& e : events) EXPECT_EQ(kTouchMove, e.kind);
}

TEST_F(CompositeScreenTest, AFullQueueHoldsTheMemberThreadUntilTheWorkerDrains) {
  platform::Event release;
  platform::Event in_callback;
  static platform::Event* s_release;
  static platform::Event* s_in_callback;
  static std::atomic<bool> s_blocked;
  s_release = &release;
  s_in_callback = &in_callback;
  s_blocked = false;
  screen_.SetPointCallback(
      [](const CompositeScreenPoint&, void*) {
        if (s_blocked.exchange(true)) return;  // only the first event blocks
        s_in_callback->Set();
        s_release->Wait(platform::kInfinite);
      },
      nullptr);
  screen_.Start();
  ScriptedMember* a = Add(L"A");
  ASSERT_NE(nullptr, a);
  std::vector<std::array<int, 3>> touches;
  for (int i = 0; i < 70; ++i) touches.push_back({i, i, i});
  a->EndFrame({{0, 1, 1}});  // the worker takes the begin and blocks in the callback
  ASSERT_TRUE(in_callback.Wait(platform::kInfinite));
  std::atomic<bool> returned{false};
  std::thread member([&] {
    a->EndFrame(touches);  // 72 more events: more than 64 wait
    returned = true;
  });
  // The member thread must still be held while the worker is blocked; it is released
  // only once the worker drains.
  EXPECT_FALSE(returned.load());
  release.Set();
  member.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace helper_composite_screen_test
}  // namespace JY_KV_Service
