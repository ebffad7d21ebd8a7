// The multi-display screen: cells, bands, the two layouts, calibrated and blended
// mapping, the refused grid sizes, serial patterns, calibration replacement, sizes,
// closing, and the point handler that feeds the displays' digitizers.
#include "helper/MultiDisplayScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingGestureLayer.h"
#include "ScreenFakes.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "foundation/ErrorLogImpl.h"
#include "gestures/config/HelperSettings.h"
#include "helper/PointHandlers.h"
#include "platform/Alert.h"

namespace JY_KV_Service {
namespace helper_multi_display_screen_test {
namespace {

using helpertest::WithLog;
using screenfakes::Event;
using screenfakes::FakeFactory;
using screenfakes::RecordingPool;

// The tests open a multi-display screen over a fake frame and a recording digitizer pool, then
// check what a raw frame position becomes. A Grid configuration and optional Sub calibrations go
// into a Wall, which registers them under the fake frame's serial; after Open, Map sends one point
// through the screen. Results are read from the returned point, from the cells in Displays and
// from the fakes' counters. The later tests change the running screen through SetTrans,
// SetPhysicalSize and Close, then follow points through the output callback and the point handler
// to the digitizers. Frame coordinates run from 0 to 32767 on both axes, whatever the grid.
device::ExpectedPoints Quad(int x0, int y0, int x1, int y1) {
  // The corners go row by row: top left, top right, bottom left, bottom right. Measured and
  // expected points are paired by position, so another order would describe a different mapping.
  return {device::TouchSpacePoint{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
}

device::SubDisplayScreen Sub(int row, int col, device::ExpectedPoints calibration) {
  device::SubDisplayScreen s;
  s.row_in_matrix = row;
  s.col_in_matrix = col;
  s.calibration_points = calibration;
  return s;
}

// Each sub-screen is stored under its own row and column, so cells left out of `subs` have no
// calibration, and a second entry for the same cell replaces the first.
device::MdsConfiguration Grid(int rows, int cols, int mode, std::vector<device::SubDisplayScreen> subs = {}) {
  device::MdsConfiguration c;
  c.name = L"wall";
  c.total_row = rows;
  c.total_col = cols;
  c.display_monitor_mode = mode;
  for (const device::SubDisplayScreen& s : subs) c.sub_screens[{s.row_in_matrix, s.col_in_matrix}] = s;
  return c;
}

// In respective mode each cell has its own digitizer and points local to the cell; in blent mode
// the cells share digitizer 0 and points stay in frame coordinates.
constexpr int kRespective = 1;
constexpr int kBlent = 0;

// A multi-display screen over a fake frame "/dev/md" with serial "SN1".
struct Wall {
  // Open reaches the grid in steps: path to serial, serial to configuration name, name to
  // configuration. All of them are filled in here, so a test only has to call Open.
  explicit Wall(const device::MdsConfiguration& configuration, int digitizers = 9)
      : pool(digitizers), screen(factory, pool) {
    factory.serials[L"/dev/md"] = L"SN1";
    device::MultiDisplayScreenConfig config;
    config.exact[L"SN1"] = configuration.name;
    config.configurations[configuration.name] = configuration;
    screen.SetConfiguration(config, device::DisplayModeConfig{}, device::DefaultCalibrationTargets());
    screen.SetRelayProbe([] { return false; });
  }
  bool Open() { return screen.Open(L"/dev/md", ScreenOptions{}); }
  MultiDisplayScreenPoint Map(uint32_t x, uint32_t y, int32_t kind = kTouchMove) {
    return screen.MapPoint(Event(kind, 3, x, y, 40, 50));
  }

  // The screen is built from references to the factory and the pool, so both must be declared
  // before it: members are constructed in this order and destroyed in reverse.
  FakeFactory factory;
  RecordingPool pool;
  MultiDisplayScreen screen;
};

// The calibration of cell (0, 1) of a 1 x 2 grid whose frame points lie 4096 to the
// right of where the display expects them.
device::SubDisplayScreen ShiftedRightCell() {
  // Cell (0, 1) starts at 16384 and is half the frame wide, so an expected local x of 8192 lies at
  // 16384 + 8192 / 2 = 20480 in the frame, and 24576 lies at 28672. Adding 4096 to both gives a
  // pure shift; y matches the expected values and stays as it is.
  return Sub(0, 1, Quad(20480 + 4096, 8192, 28672 + 4096, 24576));
}

TEST(MultiDisplayScreenTest, RespectiveOneByTwo) {
  Wall wall(Grid(1, 2, kRespective));
  ASSERT_TRUE(wall.Open());
  EXPECT_EQ(std::vector<int32_t>({0, 1}), wall.pool.Asked());
  // The last cell's digitizer stays bound to the frame.
  EXPECT_EQ(wall.pool.virtuals[1].get(), wall.pool.Attached().back());
  // Local x is the distance from the cell's left edge times the two columns: 24576 gives (24576 -
  // 16384) * 2 = 16384. The pair 16383 and 16384 pins the boundary, where the first value of cell
  // 1 is already local 0. With a single row, y keeps its value.
  struct Case {
    uint32_t x;
    int digitizer;
    int32_t local_x;
  };
  // Cells without a calibration: the frame position stays, the digitizer gets the
  // point local to the cell.
  for (const Case& c : {Case{16383, 0, 32766}, Case{16384, 1, 0}, Case{0, 0, 0}, Case{24576, 1, 16384},
                        Case{32767, 1, 32766}}) {
    SCOPED_TRACE(c.x);
    const MultiDisplayScreenPoint p = wall.Map(c.x, 8192);
    EXPECT_EQ(wall.pool.virtuals[static_cast<size_t>(c.digitizer)], p.event.digitizer);
    EXPECT_EQ(c.x, p.event.x);
    EXPECT_EQ(8192u, p.event.y);
    EXPECT_NEAR(c.local_x, p.x, 1);
    EXPECT_NEAR(8192, p.y, 1);
    EXPECT_EQ(40, p.width);
    EXPECT_EQ(50, p.height);
  }
  // Frame begin and end pass unchanged with no extra values.
  for (int32_t kind : {kFrameBegin, kFrameEnd}) {
    // x = 20000 lies in cell 1, so the null digitizer shows that the kind of event decides here,
    // not the position.
    const MultiDisplayScreenPoint p = wall.Map(20000, 9000, kind);
    EXPECT_EQ(20000u, p.event.x);
    EXPECT_EQ(nullptr, p.event.digitizer);
    EXPECT_EQ(std::vector<int32_t>({0, 0, 0, 0}), std::vector<int32_t>({p.x, p.y, p.width, p.height}));
  }
}

TEST(MultiDisplayScreenTest, BlentSharesDigitizerZeroAndGivesFramePositions) {
  Wall wall(Grid(1, 2, kBlent));
  ASSERT_TRUE(wall.Open());
  // Both cells ask the pool for digitizer 0, where respective mode asks for 0 and 1.
  EXPECT_EQ(std::vector<int32_t>({0, 0}), wall.pool.Asked());
  for (uint32_t x : {100u, 16384u, 30000u}) {
    const MultiDisplayScreenPoint p = wall.Map(x, 7000);
    EXPECT_EQ(wall.pool.virtuals[0], p.event.digitizer);
    // Cells without a calibration keep identity matrices: every share is the point.
    EXPECT_EQ(x, p.event.x);
    EXPECT_EQ(static_cast<int32_t>(x), p.x);
    EXPECT_EQ(7000, p.y);
  }
  const std::vector<std::shared_ptr<const DisplayScreen>> cells = wall.screen.Displays();
  ASSERT_EQ(2u, cells.size());
  EXPECT_EQ(DisplayScreen::kIdentity, cells[1]->frame_matrix);
  // The blent cell's bounds are the whole frame although its band is only the right half. The band
  // chooses the cell, while the bounds limit the mapped result, so blending may move a point
  // across the cell border.
  EXPECT_EQ((std::array<double, 4>{0, 0, 32767, 32767}), cells[1]->frame_bounds);
  EXPECT_EQ((std::array<double, 4>{16384, 0, 32768, 32768}), cells[1]->band);
  EXPECT_EQ(1u, cells[0]->neighbours.size());
}

TEST(MultiDisplayScreenTest, BlendWeighsTheCellsTheWindowCovers) {
  // Cell 0 shifts right by 1000, cell 1 is the identity: a point on the boundary is
  // covered half by each, so it moves by 500; deep in cell 1 only cell 1 counts.
  Wall wall(Grid(1, 2, kBlent, {Sub(0, 0, Quad(8192 / 2 - 1000, 8192, 24576 / 2 - 1000, 24576))}));
  ASSERT_TRUE(wall.Open());
  const MultiDisplayScreenPoint boundary = wall.Map(16384, 16384);
  // Half of cell 0's 17384 plus half of cell 1's 16384 gives 16884.
  EXPECT_NEAR(16884, static_cast<int32_t>(boundary.event.x), 1);
  EXPECT_NEAR(16384, static_cast<int32_t>(boundary.event.y), 1);
  const MultiDisplayScreenPoint inside = wall.Map(32000, 16384);
  EXPECT_EQ(32000u, inside.event.x);
}

TEST(MultiDisplayScreenTest, OneByThreeColumnsAndTheNearestBand) {
  Wall wall(Grid(1, 3, kRespective));
  ASSERT_TRUE(wall.Open());
  ASSERT_EQ(3u, wall.screen.ColumnBands().size());
  // 32768 does not divide by three, so each column is 10922 wide and the last one ends at 3 *
  // 10922 = 32766. The frame position 32767 therefore lies outside every band and needs the
  // nearest-band rule.
  EXPECT_EQ(32766.0, wall.screen.ColumnBands().rbegin()->second.high);
  struct Case {
    uint32_t x;
    int digitizer;
  };
  // 10921 and 10922 sit on either side of the first border, 32765 is the last position inside a
  // band, and 32767 falls back to column 2. The last case reads as -16 when signed.
  for (const Case& c : {Case{10921, 0}, Case{10922, 1}, Case{32765, 2}, Case{32767, 2},
                        Case{0xFFFFFFF0u, 0} /* negative as int32: nearest is column 0 */}) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(wall.pool.virtuals[static_cast<size_t>(c.digitizer)], wall.Map(c.x, 100).event.digitizer);
  }
}

TEST(MultiDisplayScreenTest, CalibratedCellMapsAndClamps) {
  Wall wall(Grid(1, 2, kRespective, {ShiftedRightCell()}));
  ASSERT_TRUE(wall.Open());
  const std::vector<std::shared_ptr<const DisplayScreen>> cells = wall.screen.Displays();
  // In respective mode the bounds are the cell itself, so a mapped point cannot leave its display.
  EXPECT_EQ((std::array<double, 4>{16384, 0, 32767, 32767}), cells[1]->frame_bounds);
  // Hand-computed: the frame matrix takes x to x - 4096 (y unchanged); the local
  // matrix takes the measured points onto the expected ones: X = 2 (x - 24576) + 8192.
  const MultiDisplayScreenPoint p = wall.Map(24576, 12000);
  EXPECT_NEAR(20480, static_cast<int32_t>(p.event.x), 1);
  EXPECT_NEAR(12000, static_cast<int32_t>(p.event.y), 1);
  EXPECT_NEAR(8192, p.x, 1);
  EXPECT_NEAR(12000, p.y, 1);
  // Mapped below the cell's lower bound: clamped to it, locally to 0.
  const MultiDisplayScreenPoint low = wall.Map(17000, 12000);
  EXPECT_EQ(16384u, low.event.x);
  EXPECT_EQ(0, low.x);
}

TEST(MultiDisplayScreenTest, CoincidentCalibrationPointsKeepTheIdentity) {
  // Four equal points span no area, so no matrix can be solved from them. The open must still
  // succeed, with this cell mapping as if it had no calibration.
  Wall wall(Grid(1, 2, kRespective, {Sub(0, 1, Quad(5000, 5000, 5000, 5000))}));
  // An ASSERT inside the lambda leaves only the lambda, so the log is still closed and read and
  // the test goes on after a failure.
  std::string log = WithLog([&] { ASSERT_TRUE(wall.Open()); });
  EXPECT_NE(std::string::npos, log.find("calibration of [0,1] gives no mapping, identity kept")) << log;
  const std::vector<std::shared_ptr<const DisplayScreen>> cells = wall.screen.Displays();
  EXPECT_EQ(DisplayScreen::kIdentity, cells[1]->frame_matrix);
  EXPECT_EQ(20000u, wall.Map(20000, 300).event.x);
}

TEST(MultiDisplayScreenTest, RefusedGridSizesAlertAndFailTheOpen) {
  // Zero, a negative count and 65 rows are all refused with the same alert text, before any frame
  // is left open and without leaving column bands behind.
  for (const auto& [rows, cols] : {std::pair{0, 2}, std::pair{1, 0}, std::pair{-3, 2}, std::pair{65, 1}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    platform::RecordingAlertSink alerts;
    // The scoped sink must be in place before Open raises the alert. It is declared after
    // `alerts`, so it is destroyed before the object it refers to.
    platform::ScopedAlertSink use(alerts);
    Wall wall(Grid(rows, cols, kRespective));
    EXPECT_FALSE(wall.Open());
    ASSERT_EQ(1u, alerts.Alerts().size());
    EXPECT_EQ("ERROR", alerts.Alerts()[0].caption);
    EXPECT_EQ("The totalRow and totalCol of multi_display_screen cannot be unspecified or \"0\".",
              alerts.Alerts()[0].text);
    EXPECT_FALSE(wall.screen.IsOpen());
    EXPECT_EQ(0, wall.factory.log.open_frames);
    EXPECT_TRUE(wall.screen.ColumnBands().empty());
  }
}

TEST(MultiDisplayScreenTest, SerialsExactAndByPattern) {
  FakeFactory factory;
  RecordingPool pool(1);
  MultiDisplayScreen screen(factory, pool);
  device::MultiDisplayScreenConfig config;
  config.exact[L"AB12"] = L"wall";
  config.patterns.emplace_back(L"KS.*", L"wall");
  config.configurations[L"wall"] = Grid(1, 1, kBlent);
  screen.SetConfiguration(config, device::DisplayModeConfig{}, device::DefaultCalibrationTargets());
  // Exact serials ignore case but must match in full, so "AB123" is refused. The pattern has to
  // match from the first character, which excludes "XKS1", and `.*` may be empty, which admits
  // "KS".
  for (const auto& [serial, member] : std::vector<std::pair<std::wstring, bool>>{
           {L"AB12", true}, {L"ab12", true}, {L"AB123", false}, {L"KSIMB00000001", true}, {L"KS", true},
           {L"XKS1", false}}) {
    EXPECT_EQ(member, screen.IsMember(serial)) << std::string(serial.begin(), serial.end());
  }
  // Not configured, or the serial cannot be read: nothing opens.
  factory.serials[L"/dev/x"] = L"ZZ9";
  EXPECT_FALSE(screen.Open(L"/dev/x", ScreenOptions{}));
  const std::string log = WithLog([&] { EXPECT_FALSE(screen.Open(L"/dev/unknown", ScreenOptions{})); });
  EXPECT_NE(std::string::npos, log.find("query sn by path fail:\"")) << log;
  // Both refusals happen before the factory is asked to open a frame.
  EXPECT_EQ(0, factory.log.opens);
}

TEST(MultiDisplayScreenTest, FailedFrameOpenIsAFailureAndReopeningClosesFirst) {
  Wall wall(Grid(1, 2, kRespective));
  // A nonzero result from the frame's open means failure; the screen must end up closed and still
  // be usable for the next attempt.
  wall.factory.open_result = 5;
  EXPECT_FALSE(wall.Open());
  EXPECT_FALSE(wall.screen.IsOpen());
  wall.factory.open_result = 0;
  ASSERT_TRUE(wall.Open());
  ASSERT_TRUE(wall.Open());
  // A maximum of one frame open at a time shows that the second Open closes the old frame before
  // it opens the new one, not after.
  EXPECT_EQ(1, wall.factory.log.max_open_frames);
  EXPECT_EQ(1, wall.pool.virtuals[0]->Closes());  // the first open's cells were closed
}

TEST(MultiDisplayScreenTest, ACellWithoutItsDigitizerStillMaps) {
  // The pool holds only digitizer 0, so cell 1 gets none. That is logged, but the open succeeds
  // and the cell keeps its place in the grid.
  Wall wall(Grid(1, 2, kRespective), /*digitizers=*/1);
  std::string log = WithLog([&] { ASSERT_TRUE(wall.Open()); });
  EXPECT_NE(std::string::npos, log.find("MultiDisplayScreen: failed to open virtual digitizer:1\n")) << log;
  ASSERT_EQ(2u, wall.screen.Displays().size());
  log = WithLog([&] {
    for (int i = 0; i < 5; ++i) {
      const MultiDisplayScreenPoint p = wall.Map(20000, 300);
      EXPECT_EQ(20000u, p.event.x);
      EXPECT_EQ(nullptr, p.event.digitizer);
      EXPECT_EQ(0, p.x);
    }
  });
  // Rate-limited: once for the five points.
  EXPECT_EQ(log.find("find display digitizer fail"), log.rfind("find display digitizer fail")) << log;
  EXPECT_NE(std::string::npos, log.find("find display digitizer fail")) << log;
  EXPECT_EQ(std::vector<std::shared_ptr<IDigitizerDevice>>({wall.pool.virtuals[0]}), wall.screen.Digitizers());
}

TEST(MultiDisplayScreenTest, SetTransReplacesACellsCalibration) {
  Wall wall(Grid(1, 2, kRespective));
  EXPECT_FALSE(wall.screen.SetTrans({}));  // nothing open
  ASSERT_TRUE(wall.Open());
  EXPECT_EQ(20000u, wall.Map(20000, 12000).event.x);
  SubDisplayConfig record = SubDisplayConfig::From(ShiftedRightCell());
  SubDisplayConfig outside;
  outside.row = 0;
  outside.column = 2;
  // The record outside the grid comes first on purpose of the check: it is logged and skipped, the
  // valid one after it is still applied, and the call returns true.
  const std::string log = WithLog([&] { EXPECT_TRUE(wall.screen.SetTrans({outside, record})); });
  EXPECT_NE(std::string::npos, log.find("multidisplayscreen: invalid index: 2, by (0,2)\n")) << log;
  EXPECT_NEAR(20480, static_cast<int32_t>(wall.Map(24576, 12000).event.x), 1);
  // Digitizers and neighbours stay.
  const std::vector<std::shared_ptr<const DisplayScreen>> cells = wall.screen.Displays();
  EXPECT_EQ(wall.pool.virtuals[1], cells[1]->digitizer);
  ASSERT_EQ(1u, cells[1]->neighbours.size());
  // Neighbours are weak references, so the link must lock to the very cell that Displays now
  // lists; a link to a discarded cell would give null or another object.
  EXPECT_EQ(cells[0], cells[1]->neighbours[0].lock());
}

TEST(MultiDisplayScreenTest, SizesAndClosing) {
  Wall respective(Grid(2, 2, kRespective));
  ASSERT_TRUE(respective.Open());
  respective.screen.SetPhysicalSize(700, 394);
  for (int i = 0; i < 4; ++i) {
    // The physical size is divided by the grid in respective mode: 700 / 2 = 350 and 394 / 2 =
    // 197. In blent mode the shared digitizer stands for the whole wall and gets the full size.
    EXPECT_EQ((std::pair<int32_t, int32_t>{350, 197}), respective.pool.virtuals[static_cast<size_t>(i)]->Size());
  }
  Wall blent(Grid(1, 2, kBlent));
  ASSERT_TRUE(blent.Open());
  blent.screen.SetPhysicalSize(700, 394);
  EXPECT_EQ((std::pair<int32_t, int32_t>{700, 394}), blent.pool.virtuals[0]->Size());

  respective.screen.Close();
  EXPECT_FALSE(respective.screen.IsOpen());
  EXPECT_TRUE(respective.screen.Displays().empty());
  EXPECT_EQ(L"", respective.screen.Serial());
  EXPECT_EQ(0, respective.screen.TotalRows());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1, respective.pool.virtuals[static_cast<size_t>(i)]->Closes());
  EXPECT_EQ(0, respective.factory.log.open_frames);
  // The configuration stays: the frame opens again.
  EXPECT_TRUE(respective.Open());
}

TEST(MultiDisplayScreenTest, ExpectedPointsOfTheDisplayModeEntry) {
  Wall wall(Grid(1, 1, kRespective));
  device::DisplayModeConfig mode;
  device::ScreenDisplayMode entry;
  // The entry's serial is lower case while the frame reports "SN1", so the expected points are
  // found only if the lookup ignores case.
  entry.serial = L"sn1";
  entry.expected_points = Quad(1000, 2000, 30000, 31000);
  mode.screens[entry.serial] = entry;
  device::MultiDisplayScreenConfig config = wall.screen.Configuration();
  wall.screen.SetConfiguration(config, mode, device::DefaultCalibrationTargets());
  ASSERT_TRUE(wall.Open());
  EXPECT_EQ(entry.expected_points, wall.screen.ExpectedPoints());
}

TEST(MultiDisplayScreenTest, OutputGoesToTheCallbackOnceSet) {
  Wall wall(Grid(1, 2, kRespective));
  ASSERT_TRUE(wall.Open());
  std::vector<MultiDisplayScreenPoint> seen;
  // A dropped point is not kept for later: after the callback is set, only the second event
  // arrives.
  wall.factory.log.Emit(Event(kTouchDown, 1, 100, 100));  // no callback yet: dropped
  wall.screen.SetOutputCallback(
      [](const MultiDisplayScreenPoint& p, void* context) {
        static_cast<std::vector<MultiDisplayScreenPoint>*>(context)->push_back(p);
      },
      &seen);
  wall.factory.log.Emit(Event(kTouchDown, 1, 20000, 100));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(wall.pool.virtuals[1], seen[0].event.digitizer);
}

// The point handler: the gesture layer sees the frame position, each digitizer its
// own; frame begin and end reach each distinct digitizer once.
TEST(MultiDisplayScreenTest, PointHandlerFeedsTheDisplaysDigitizers) {
  for (int mode : {kRespective, kBlent}) {
    SCOPED_TRACE(mode);
    Wall wall(Grid(1, 2, mode));
    ASSERT_TRUE(wall.Open());
    HelperSettings settings;
    testfakes::CallLog calls;
    testfakes::RecordingKVServer server(settings, calls);
    // The handler asks for the digitizers through a function, so it takes the list from the screen
    // and not from a copy made here.
    MultiDisplayScreenPointHandler handler(server, [&] { return wall.screen.Digitizers(); });
    std::vector<TouchPoint> observed;
    handler.SetObserver([&](const TouchPoint& p) { observed.push_back(p); });
    ASSERT_EQ(0, handler.Start());
    for (const TouchPointData& e : {Event(kFrameBegin, 7), Event(kTouchDown, 2, 24576, 8192, 10, 10),
                                    Event(kFrameEnd, 7)}) {
      handler.Push(wall.screen.MapPoint(e));
    }
    handler.Stop();
    ASSERT_EQ(3u, observed.size());
    // The gesture layer gets the frame position in both modes, even where the digitizer receives a
    // local one.
    EXPECT_EQ(24576, observed[1].x);
    const auto frames0 = wall.pool.virtuals[0]->Frames();
    const auto frames1 = wall.pool.virtuals[1]->Frames();
    if (mode == kRespective) {
      // Digitizer 0 has only the frame begin and end, since the touch at 24576 belongs to cell 1.
      // Digitizer 1 gets all three events, with x = (24576 - 16384) * 2 = 16384.
      ASSERT_EQ(2u, frames0.size());
      ASSERT_EQ(3u, frames1.size());
      EXPECT_EQ(kTouchDown, frames1[1].kind);
      EXPECT_NEAR(16384, static_cast<int32_t>(frames1[1].x), 1);  // local to the cell
    } else {
      // Two cells share digitizer 0, yet it gets three events and not five: begin and end are sent
      // once per digitizer, not once per cell.
      ASSERT_EQ(3u, frames0.size());
      EXPECT_EQ(std::vector<int32_t>({kFrameBegin, kTouchDown, kFrameEnd}),
                std::vector<int32_t>({frames0[0].kind, frames0[1].kind, frames0[2].kind}));
      EXPECT_EQ(24576u, frames0[1].x);
      EXPECT_TRUE(frames1.empty());
    }
  }
}

}  // namespace
}  // namespace helper_multi_display_screen_test
}  // namespace JY_KV_Service
