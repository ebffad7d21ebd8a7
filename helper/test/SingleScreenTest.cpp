// The composite member screen: its touch table, its frame-end notice, both mappings,
// opening with and without the expected digitizer, reopening and the raw flag.
#include "helper/SingleScreen.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ScreenFakes.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "foundation/ErrorLogImpl.h"
#include "helper/CompositeScreen.h"
#include "platform/Displays.h"
#include "platform/Event.h"

namespace JY_KV_Service {
namespace helper_single_screen_test {
namespace {

using helpertest::WithLog;
using screenfakes::Event;
using screenfakes::FakeFactory;
using screenfakes::RecordingPool;

// Hands events straight to the screen's handling (no worker in between).
class DirectScreen : public SingleScreen {
 public:
  using SingleScreen::SingleScreen;
  // Handle runs on the calling thread, so a snapshot taken right after Feed already shows the
  // event's effect and the tests need no waiting.
  void Feed(const TouchPointData& e) { Handle(e); }
};

// Takes the place of the composite that a member reports its frame ends to. The count is a plain
// int: tests that use Feed read it directly, while a test that goes through the worker must first
// wait on seen.
class CountingOwner : public ScreenScanner {
 public:
  int ScanFrame(SingleScreenMember* member) override {
    ++scans;
    last = member;
    seen.Set();
    return 0;
  }
  int scans = 0;
  SingleScreenMember* last = nullptr;
  // Auto-reset, so one successful Wait consumes the signal and a later Wait needs another frame
  // end.
  platform::Event seen{platform::Event::Mode::kAutoReset};
};

// The serial is the same for each screen made here, so a test with two screens must change one of
// them. The -1 defaults leave digitizer and monitor unset: the id then comes from the grid cell,
// as PlacementFromTheConfiguration shows.
device::PhysicalScreenConfig Placed(int row, int col, int digitizer = -1, int monitor = -1) {
  device::PhysicalScreenConfig p;
  p.serial = L"SN1";
  p.row_in_matrix = row;
  p.col_in_matrix = col;
  p.virtual_digitizer_id = digitizer;
  p.monitor_number = monitor;
  return p;
}

// The screen is declared last because it works with the factory and pool above it. Members are
// destroyed in reverse order, so it goes before the objects it uses.
struct Fixture {
  CountingOwner owner;
  FakeFactory factory;
  RecordingPool pool{4};
  DirectScreen screen{factory, pool, nullptr};
};

// The steps run on one screen without a reset, so each row holds the state left by the rows before
// it. Inserting a row changes what the later rows must expect.
TEST(SingleScreenTest, TouchTableFollowsTheEvents) {
  Fixture f;
  f.screen.SetOwner(&f.owner);
  // The values expected after the event was handled: slot 5 of the table, the number of active
  // points, the frame number and the owner's count of notices.
  struct Step {
    TouchPointData event;
    int16_t slot5_id;
    int32_t slot5_x;
    int32_t active;
    int32_t frames;
    int scans;
  };
  // Contact 5 goes down (active 0 to 1), moves change only x (100, 110, 120), the frame end raises
  // frames and scans to 1, and the up frees the slot: id -1, x 0, active back to 0.
  const std::vector<Step> steps = {
      {Event(kFrameBegin, 1), -1, 0, 0, 0, 0},       // a frame begin changes nothing, tells nobody
      {Event(kTouchDown, 5, 100, 200, 7, 8), 5, 100, 1, 0, 0},
      {Event(kTouchMove, 5, 110, 200, 7, 8), 5, 110, 1, 0, 0},
      {Event(kTouchMove, 5, 120, 200, 7, 8), 5, 120, 1, 0, 0},
      {Event(kFrameEnd, 1), 5, 120, 1, 1, 1},
      {Event(kTouchMove, 5, 130, 200, 7, 8), 5, 130, 1, 1, 1},
      {Event(kTouchUp, 5, 130, 200, 7, 8), -1, 0, 0, 1, 1},
      {Event(kTouchUp, 5, 130, 200), -1, 0, 0, 1, 1},  // an up on a free slot: the count stays
      {Event(kTouchDown, 128, 1, 1), -1, 0, 0, 1, 1},  // ids outside 0..127 are dropped
      {Event(kTouchDown, -1, 1, 1), -1, 0, 0, 1, 1},
      {Event(kTouchUp, 128, 1, 1), -1, 0, 0, 1, 1},
      {Event(kFrameEnd, 2), -1, 0, 0, 2, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    f.screen.Feed(steps[i].event);
    // Held in a local because slot refers into it for the rest of the iteration.
    const PointFrame frame = f.screen.GetSnapshot();
    const PointItem& slot = frame.items[5];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(steps[i].slot5_id, slot.id);
    EXPECT_EQ(steps[i].slot5_x, slot.x);
    EXPECT_EQ(steps[i].active, frame.point_count);
    EXPECT_EQ(steps[i].frames, frame.frame_number);
    EXPECT_EQ(steps[i].scans, f.owner.scans);
  }
  const PointItem slot = f.screen.GetSnapshot().items[5];
  EXPECT_EQ(0, slot.y);
  EXPECT_EQ(0, slot.width);
  EXPECT_EQ(0, slot.height);
  EXPECT_EQ(1, slot.kind);  // the other fields keep the last move's values
  const PointFrame last = f.screen.GetSnapshot();
  // Looks at the whole table, so an event with id 128 or -1 that had landed in some other slot
  // would show here.
  for (const PointItem& item : last.items) EXPECT_EQ(-1, item.id);
}

// The fields get differing values, so two that were swapped on the way into the table would fail.
// The time arrives as extraInt, the device flags as status, the auxiliary value as immediateUpdate
// and the pressure as extraValue.
TEST(SingleScreenTest, DownCarriesTheEventsValues) {
  Fixture f;
  TouchPointData e = Event(kTouchDown, 3, 10, 20, 30, 40);
  e.pressure = 0.5f;
  e.time = 77;
  e.angle = 1.25f;
  e.device_flags = 9;
  e.auxiliary = 1;
  e.point_class = 2;
  f.screen.Feed(e);
  // The contact id doubles as the index: contact 3 is found in items[3].
  const PointItem item = f.screen.GetSnapshot().items[3];
  EXPECT_EQ(3, item.id);
  EXPECT_EQ(std::vector<int32_t>({10, 20, 30, 40, 0, 77, 9, 1, 2}),
            std::vector<int32_t>({item.x, item.y, item.width, item.height, item.kind, item.extraInt,
                                  item.status, item.immediateUpdate, item.pointClass}));
  EXPECT_FLOAT_EQ(0.5f, item.extraValue);
  EXPECT_FLOAT_EQ(1.25f, item.angle);
}

// The id is fixed at 4, which is why each expected item in the mapping cases starts with 4.
PointItem At(int32_t x, int32_t y, int32_t w = 0, int32_t h = 0) {
  PointItem item;
  item.id = 4;
  item.x = x;
  item.y = y;
  item.width = w;
  item.height = h;
  return item;
}

// For cell (1, 2) of a 2 x 3 grid, x = 0 becomes 2 x 32768 / 3 = 21845 and y = 0 becomes 32768 / 2
// = 16384. Sizes shrink by the same divisors: 300 / 3 and 200 / 2 are both 100.
TEST(SingleScreenTest, Mappings) {
  // Two displays side by side; the member covers the left half of the second one.
  platform::ConfiguredDisplays displays({{0, 0, 1920, 1080, 0}, {1920, 0, 1920, 1080, 0}});
  // The override has to be in place before a screen maps a point, since the monitor cases depend
  // on this display list.
  platform::ScopedDisplaysOverride use(displays);
  struct Case {
    const char* name;
    device::PhysicalScreenConfig config;
    int rows, cols;
    bool raw;
    PointItem in;
    MappedItem desktop;
    MappedItem reference;
  };
  // Monitor 1 is the second display, as the numbers count from 0. It starts at half of the 3840
  // wide desktop, and the member's half of it is a quarter of the desktop: x = 32768 gives 16384 +
  // 32768 / 4 = 24576, and width 3840 gives 960.
  device::PhysicalScreenConfig half = Placed(0, 0, -1, 1);
  half.left_in_monitor = 0;
  half.right_in_monitor = 0.5;
  half.top_in_monitor = 0;
  half.bottom_in_monitor = 1;
  const std::vector<Case> cases = {
      {"grid origin", Placed(1, 2), 2, 3, false, At(0, 0), {4, 21845, 16384, 0, 0}, {4, 21845, 16384, 0, 0}},
      {"grid corner", Placed(1, 2), 2, 3, false, At(32767, 32767, 300, 200),
       {4, 32767, 32767, 100, 100}, {4, 32767, 32767, 100, 100}},
      {"raw", Placed(1, 2), 2, 3, true, At(123, 456, 7, 8), {4, 123, 456, 7, 8}, {4, 123, 456, 7, 8}},
      {"monitor left", half, 1, 1, false, At(0, 0), {4, 16384, 0, 0, 0}, {4, 0, 0, 0, 0}},
      {"monitor right", half, 1, 1, false, At(32768, 32768, 3840, 100),
       {4, 24576, 32768, 960, 100}, {4, 16384, 32768, 1920, 100}},
      {"monitor raw", half, 1, 1, true, At(5, 6), {4, 5, 6, 0, 0}, {4, 5, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The rectangle holds left, top, right and bottom of the second display. Relative to it the
    // member covers the left half, so x = 32768 maps to 16384 and width 3840 to 1920, twice the
    // desktop figures.
    f.screen.Configure(c.config, c.rows, c.cols, ScreenRect{1920, 0, 3840, 1080});
    // Raw mode returns the item's position and size unchanged from both mappings, whatever grid or
    // monitor is configured.
    f.screen.SetRawMode(c.raw);
    const MappedItem d = f.screen.MapToDesktop(c.in);
    const MappedItem r = f.screen.MapToReference(c.in);
    EXPECT_EQ(std::vector<int32_t>({c.desktop.id_word, c.desktop.x, c.desktop.y, c.desktop.width, c.desktop.height}),
              std::vector<int32_t>({d.id_word, d.x, d.y, d.width, d.height}));
    EXPECT_EQ(std::vector<int32_t>({c.reference.id_word, c.reference.x, c.reference.y, c.reference.width,
                                    c.reference.height}),
              std::vector<int32_t>({r.id_word, r.x, r.y, r.width, r.height}));
  }
}

// Column 2 plus 3 columns times row 1 gives id 5. An id in the configuration, here 7, takes
// precedence over the computed one.
TEST(SingleScreenTest, PlacementFromTheConfiguration) {
  Fixture f;
  f.screen.Configure(Placed(1, 2), 2, 3, ScreenRect{});
  EXPECT_EQ(5, f.screen.VirtualDigitizerId());  // column + total columns x row
  f.screen.Configure(Placed(1, 2, 7), 2, 3, ScreenRect{});
  EXPECT_EQ(7, f.screen.VirtualDigitizerId());
  // Rows and columns far out of range saturate instead of overflowing.
  f.screen.Configure(Placed(2000000000, 2000000000), 0, -4, ScreenRect{});
  // Row and column 2000000000 times 32768 lies far beyond 32 bits, and the counts 0 and -4 cannot
  // serve as divisors: the first would divide by zero and the second would turn x negative. Both
  // results must stop at the largest int32_t.
  const MappedItem m = f.screen.MapToDesktop(At(32767, 32767));
  EXPECT_EQ(2147483647, m.x);
  EXPECT_EQ(2147483647, m.y);
}

// Follows one screen through its life: open, events through the worker, calibration and
// description, then close. Later checks build on the state left by earlier ones.
TEST(SingleScreenTest, OpenBindsTheExpectedDigitizerAndQueuesEvents) {
  Fixture f;
  f.screen.Configure(Placed(0, 1), 1, 2, ScreenRect{});
  ASSERT_TRUE(f.screen.Open(L"/dev/a", L"SN1", ScreenOptions{}));
  f.screen.SetOwner(&f.owner);
  EXPECT_FALSE(f.screen.IsClosed());
  EXPECT_EQ(L"SN1", f.screen.Serial());
  // Cell (0, 1) of a 1 x 2 grid gives id 1, and the pool is asked for that one only.
  EXPECT_EQ(std::vector<int32_t>({1}), f.pool.Asked());
  EXPECT_EQ(f.pool.virtuals[1], f.screen.Digitizer());
  EXPECT_EQ(std::vector<const IDigitizerDevice*>({f.pool.virtuals[1].get()}), f.pool.Attached());
  ASSERT_NE(nullptr, f.screen.OpenedScreen());

  // The frame's events reach the table through the screen's worker.
  f.factory.log.Emit(Event(kTouchDown, 2, 50, 60));
  // The frame end is sent after the touch, so once the owner has been told of it the touch is
  // already in the table.
  f.factory.log.Emit(Event(kFrameEnd, 9));
  ASSERT_TRUE(f.owner.seen.Wait(20000));
  EXPECT_EQ(&f.screen, f.owner.last);
  EXPECT_EQ(2, f.screen.GetSnapshot().items[2].id);

  // The transform and the description go to the frame; options keep the lookup.
  const double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f.screen.SetCalibration(matrix);
  EXPECT_EQ(1, f.factory.log.calibrations);
  // The argument is only some non-null pointer to hand through; the test looks at the count of
  // binds.
  EXPECT_TRUE(f.screen.ReportScreenDescriptor(this));
  EXPECT_EQ(1, f.factory.binds);

  f.screen.Close();
  EXPECT_TRUE(f.screen.IsClosed());
  EXPECT_EQ(nullptr, f.screen.OpenedScreen());
  EXPECT_EQ(-1, f.screen.VirtualDigitizerId());
  EXPECT_EQ(f.pool.virtuals[1], f.screen.Digitizer());  // Close leaves the digitizer
  EXPECT_EQ(2, f.screen.GetSnapshot().items[2].id);      // and the table
  f.screen.SetCalibration(matrix);
  // The count stays at 1: without an open frame the matrix goes nowhere.
  EXPECT_EQ(1, f.factory.log.calibrations);
  std::string log = WithLog([&] { EXPECT_FALSE(f.screen.ReportScreenDescriptor(this)); });
  EXPECT_NE(std::string::npos, log.find("read device info fail:0\n")) << log;
  EXPECT_FALSE(f.screen.ReattachDigitizer());
}

// Cell (1, 2) of 2 x 3 asks for id 5, which a pool of two cannot provide. Opening still succeeds;
// the shortage is only logged, and the digitizer is replaced by the physical one.
TEST(SingleScreenTest, ADigitizerBeyondThePoolFallsBackToTheFramesOwn) {
  FakeFactory factory;
  RecordingPool pool(2, /*physical=*/true);
  SingleScreen screen(factory, pool, nullptr);
  screen.Configure(Placed(1, 2), 2, 3, ScreenRect{});
  bool opened = false;
  const std::string log = WithLog([&] { opened = screen.Open(L"/dev/a", L"KSER7", ScreenOptions{}); });
  EXPECT_TRUE(opened);
  EXPECT_NE(std::string::npos,
            log.find("[ERROR]:[1]:Fail to open expected digitizer [1,2].\nMake sure there are more than 6 jy kv "
                     "digitizers installed.\nAnd this physical_screen:[KSER7] won't touching as a digitizer.\n"))
      << log;
  EXPECT_EQ(pool.physical_digitizer, screen.Digitizer());

  // Without a physical one either the screen works on without a digitizer.
  FakeFactory factory2;
  // No virtual digitizers and no physical one, so both the first choice and the fallback fail.
  RecordingPool none(0);
  SingleScreen bare(factory2, none, nullptr);
  EXPECT_TRUE(bare.Open(L"/dev/b", L"S", ScreenOptions{}));
  EXPECT_EQ(nullptr, bare.Digitizer());
  // Reattaching does not fall back.
  EXPECT_FALSE(bare.ReattachDigitizer());
}

TEST(SingleScreenTest, ReopeningClosesTheFirstFrame) {
  Fixture f;
  ASSERT_TRUE(f.screen.Open(L"/dev/a", L"SN1", ScreenOptions{}));
  ASSERT_TRUE(f.screen.Open(L"/dev/b", L"SN2", ScreenOptions{}));
  EXPECT_EQ(2, f.factory.log.opens);
  EXPECT_EQ(1, f.factory.log.closes);
  // Two opens and one close would also fit opening the second frame first. A maximum of one open
  // frame shows that the old one is closed before the new one opens.
  EXPECT_EQ(1, f.factory.log.max_open_frames);
  EXPECT_EQ(L"/dev/b", f.screen.Path());

  // From here on the factory refuses to open with code 5. The screen ends up closed, so a failed
  // reopening does not bring the previous frame back.
  f.factory.open_result = 5;
  const std::string log = WithLog([&] { EXPECT_FALSE(f.screen.Open(L"/dev/c", L"SN3", ScreenOptions{})); });
  EXPECT_NE(std::string::npos, log.find("open device:/dev/c fail:5\n")) << log;
  EXPECT_TRUE(f.screen.IsClosed());
}

struct LookupRecord {
  int calls = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// The context is the record the test put into the options, and the coordinates are kept as they
// arrive, so the test can see how the screen converted them.
bool RecordLookup(void* context, std::string& name, int32_t x, int32_t y) {
  auto* r = static_cast<LookupRecord*>(context);
  ++r->calls;
  r->x = x;
  r->y = y;
  name = "notepad";
  return true;
}

// The screen hands its frame its own lookup function and context in place of the caller's. That
// function converts the frame's coordinates and then asks the caller.
TEST(SingleScreenTest, TheFramesLookupAsksTheCallerWithDesktopCoordinates) {
  Fixture f;
  LookupRecord record;
  ScreenOptions options;
  options.resolve_app = &RecordLookup;
  options.resolve_app_context = &record;
  f.screen.Configure(Placed(0, 1), 1, 2, ScreenRect{});
  ASSERT_TRUE(f.screen.Open(L"/dev/a", L"SN1", options));
  ASSERT_EQ(1u, f.factory.log.options.size());
  const ScreenOptions given = f.factory.log.options[0];
  ASSERT_EQ(&SingleScreen::LookupApplication, given.resolve_app);
  std::string name;
  EXPECT_TRUE(given.resolve_app(given.resolve_app_context, name, 0, 100));
  EXPECT_EQ("notepad", name);
  EXPECT_EQ(1, record.calls);
  // The frame reported x = 0; in column 1 of 2 that is 0 / 2 + 16384. With a single row y stays
  // 100.
  EXPECT_EQ(16384, record.x);
  EXPECT_EQ(100, record.y);

  // New options keep the same substitution.
  options.fps = 60;
  // These options still hold the caller's own function, so the screen has to substitute its lookup
  // again here and not only in Open.
  f.screen.ApplyOpenOptions(options);
  ASSERT_EQ(2u, f.factory.log.options.size());
  EXPECT_EQ(60, f.factory.log.options[1].fps);
  EXPECT_EQ(&SingleScreen::LookupApplication, f.factory.log.options[1].resolve_app);

  // Without a caller's lookup there is no answer.
  Fixture g;
  ASSERT_TRUE(g.screen.Open(L"/dev/a", L"SN1", ScreenOptions{}));
  const ScreenOptions plain = g.factory.log.options[0];
  // Called without a null check: the frame gets a lookup even when the caller gave none, and that
  // lookup answers false.
  EXPECT_FALSE(plain.resolve_app(plain.resolve_app_context, name, 0, 0));
}

}  // namespace
}  // namespace helper_single_screen_test
}  // namespace JY_KV_Service

namespace JY_KV_Service {
namespace helper_single_screen_test {
namespace {

// Two member screens of a 1 x 2 composite, each on its own frame: a touch on the
// right-hand frame comes out of the composite in the right half, and new options
// reach both frames.
TEST(SingleScreenTest, CompositeMergesItsMemberScreens) {
  // Separate factories keep two logs, so the test can send events from one frame and count the
  // options of each.
  FakeFactory left_frames;
  FakeFactory right_frames;
  RecordingPool pool(2);
  device::CompositeScreen group;
  group.group_id = 1;
  group.total_row = 1;
  group.total_col = 2;
  device::PhysicalScreenConfig left = Placed(0, 0);
  // Needed because Placed gives each screen the serial SN1, and the two members are told apart by
  // serial.
  left.serial = L"L";
  group.screens = {left, Placed(0, 1)};
  device::CompositeScreenConfig config;
  config.AddCompositeScreen(group);

  CompositeScreen composite;
  composite.SetConfiguration(config);
  composite.SetRelayProbe([] { return false; });
  bool next_right = false;
  // The choice is read through a reference when a member is created, so next_right must be
  // switched between the two AddMemberScreen calls.
  composite.SetMemberFactory([&]() -> std::unique_ptr<SingleScreenMember> {
    FakeFactory& frames = next_right ? right_frames : left_frames;
    return std::make_unique<SingleScreen>(frames, pool, nullptr);
  });
  // The members' events arrive through workers, so the list is locked, and the event tells the
  // test when the frame is complete.
  struct Seen {
    std::mutex mutex;
    std::vector<CompositeScreenPoint> points;
    platform::Event ended{platform::Event::Mode::kAutoReset};
  } seen;
  composite.SetPointCallback(
      [](const CompositeScreenPoint& p, void* context) {
        auto* s = static_cast<Seen*>(context);
        std::lock_guard lock(s->mutex);
        s->points.push_back(p);
        // Set after the point was stored, so a test woken by it finds the frame end and the points
        // before it in the list.
        if (p.event.kind == kFrameEnd) s->ended.Set();
      },
      &seen);
  ASSERT_EQ(0, composite.Start());
  ASSERT_TRUE(composite.AddMemberScreen(L"/dev/l", L"L", ScreenOptions{}));
  next_right = true;
  ASSERT_TRUE(composite.AddMemberScreen(L"/dev/r", L"SN1", ScreenOptions{}));
  EXPECT_EQ(std::vector<int32_t>({0, 1}), pool.Asked());

  right_frames.log.Emit(Event(kFrameBegin, 1));
  right_frames.log.Emit(Event(kTouchDown, 6, 0, 32767, 10, 20));
  right_frames.log.Emit(Event(kFrameEnd, 1));
  ASSERT_TRUE(seen.ended.Wait(20000));
  {
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(3u, seen.points.size());
    // The list holds begin, down and end in that order, which puts the touch at index 1. Its x is
    // 0 / 2 + 16384, its width 10 / 2 = 5, and y is unchanged in a single row.
    const CompositeScreenPoint& down = seen.points[1];
    EXPECT_EQ(kTouchDown, down.event.kind);
    EXPECT_EQ(16384, down.desktop_x);
    EXPECT_EQ(32767, down.desktop_y);
    EXPECT_EQ(5, down.desktop_width);
    EXPECT_EQ(pool.virtuals[1], down.event.digitizer);
  }

  ScreenOptions options;
  options.fps = 50;
  composite.ApplyOpenOptions(options);
  // One entry from opening the frame and one from ApplyOpenOptions.
  ASSERT_EQ(2u, left_frames.log.options.size());
  ASSERT_EQ(2u, right_frames.log.options.size());
  EXPECT_EQ(50, right_frames.log.options[1].fps);
  composite.CloseAllMembers();
  EXPECT_EQ(0, left_frames.log.open_frames + right_frames.log.open_frames);
  composite.Stop();
}

}  // namespace
}  // namespace helper_single_screen_test
}  // namespace JY_KV_Service
