// Position accuracy of libKavrelPanelMath.so, black box: generator frames with discs
// at known places after the learning period, the point packets decoded as the host
// decodes them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "panelmath/test/LevelFrameGenerator.h"
#include "platform/DynamicLibrary.h"

namespace panelmath_accuracy_test {
namespace {

using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

// Each packet record takes 16 bytes. Byte 0 holds kind in its low nibble and attribute in its high
// nibble, so 0x07 is kind 7 with attribute 0. Byte 1 is the slot, and four 16-bit values follow.
// Kind 4 is a lift; the tests expect kind 7 while a disc is down.
struct Record {
  int kind, attribute, slot, x, y, w, h;
};

// Runs one panel through the library's exported functions. Construction order matters: the init
// record goes in first, then the warm-up frames, and only then may a test send discs, because
// positions are checked against a panel that has finished learning.
class Panel {
 public:
  explicit Panel(PanelLayout layout) : gen_(layout) {
    std::string error;
    lib_ = platform::DynamicLibrary::Open(KAVREL_PANELMATH_SO, &error);
    EXPECT_TRUE(lib_) << error;
    init_ = lib_->Function<decltype(&InitADPDDevice)>("InitADPDDevice");
    calculate_ = lib_->Function<decltype(&ADPDCalculate)>("ADPDCalculate");
    const PanelMathInitRecord record = gen_.InitRecord();
    init_(&record, 0);
    // The warm-up records are thrown away, but these frames pass through Feed as well, so any
    // packet they produce gets the same format checks.
    for (const auto& frame : gen_.WarmUp()) Feed(frame);
  }

  // Every call generates and sends exactly one frame, so calling it twice with the same discs
  // means two frames with the touch held still.
  std::vector<Record> Frame(const std::vector<Disc>& discs) { return Feed(gen_.Next(discs)); }

  // Library units -> the packet's 0..32767.
  int ScaleX(double x) const {
    // Counts from the first receiver position, not from the panel edge: marginXLow maps to 0 and
    // marginXLow + nx * 54 to 32767. With 80 receivers and a low margin of 50, x = 2210 gives 2160
    // * 32767 / 4320 = 16383 after truncation.
    const PanelLayout& s = gen_.Layout();
    return static_cast<int>((x - s.marginXLow) * 32767 / (s.nx * 54));
  }
  int ScaleY(double y) const {
    // The packet's Y axis runs the other way: y = marginYLow gives 32767 and the far end of the
    // receivers gives 0.
    const PanelLayout& s = gen_.Layout();
    return static_cast<int>((s.ny * 54 + s.marginYLow - y) * 32767 / (s.ny * 54));
  }
  // Turns a tolerance into packet units, with one added so that truncation here and in ScaleX
  // can't fail a record on the limit. For 80 receivers, 54 units become 409 + 1 = 410.
  int UnitsX(double units) const { return static_cast<int>(units * 32767 / (gen_.Layout().nx * 54)) + 1; }
  int UnitsY(double units) const { return static_cast<int>(units * 32767 / (gen_.Layout().ny * 54)) + 1; }

 private:
  std::vector<Record> Feed(const std::vector<uint8_t>& frame) {
    std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
    std::array<int, 128> words{};
    int status = -1;
    const int n = calculate_(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
    std::vector<Record> records;
    // A packet without points is 6 + 2 = 8 bytes long, so this length or less means there are no
    // records to decode.
    if (n <= 8) return records;
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24, static_cast<int>(PANELMATH_POINT_PACKET));
    // Six header bytes with the point count in byte 4, 16 bytes per point, then two closing bytes:
    // ten points make 6 + 160 + 2 = 168.
    EXPECT_EQ(n, 6 + 16 * out[4] + 2);
    EXPECT_LE(n, PANELMATH_OUT_BYTES);
    // The packet must end with the same two bytes as the frame it answers.
    EXPECT_EQ(out[n - 2], frame[frame.size() - 2]);
    EXPECT_EQ(out[n - 1], frame[frame.size() - 1]);
    for (int i = 0; i < out[4]; ++i) {
      const uint8_t* r = out.data() + 6 + 16 * i;
      // Low byte first: 0x34 followed by 0x12 reads as 0x1234.
      auto u16 = [&](int at) { return r[at] | r[at + 1] << 8; };
      records.push_back(Record{r[0] & 0x0F, r[0] >> 4, r[1], u16(2), u16(4), u16(6), u16(8)});
    }
    return records;
  }

  LevelFrameGenerator gen_;
  // Must stay loaded for as long as the panel is used, since init_ and calculate_ point into this
  // library.
  std::unique_ptr<platform::DynamicLibrary> lib_;
  decltype(&InitADPDDevice) init_ = nullptr;
  decltype(&ADPDCalculate) calculate_ = nullptr;
};

// With one reading per receiver there is only the straight channel. The receivers span 60 * 54 =
// 3240 by 40 * 54 = 2160 units.
PanelLayout StraightPanel() {
  PanelLayout s;
  s.nx = 60, s.ny = 40, s.kX = 1, s.kY = 1, s.step = 1;
  return s;
}

PanelLayout SlantedPanel() {
  PanelLayout s;
  s.nx = 80, s.ny = 50, s.kX = 9, s.kY = 9, s.step = 8;
  return s;
}

// The margins add to the receiver span, so the whole panel is 4320 + 90 = 4410 by 2700 + 50 = 2750
// units. The sweeps for this layout must be given these full lengths.
PanelLayout SlantedPanelWithMargins() {
  PanelLayout s = SlantedPanel();
  s.marginXLow = 50, s.marginXHigh = 40, s.marginYLow = 30, s.marginYHigh = 20;
  return s;
}

PanelLayout NoSlantedYPanel() {
  PanelLayout s = SlantedPanel();
  s.kY = 0;
  return s;
}

// Only the serial differs from SlantedPanel; the accuracy case built on it expects positions found
// without the Y scan.
PanelLayout SingleAxisPanel() {
  PanelLayout s = SlantedPanel();
  s.serial = "VN7";
  return s;
}

// Matches every disc to one record of `records` within `tolerance` (packet units per
// axis); returns the records no disc explains.
int CountGhosts(const Panel& panel, const std::vector<Disc>& discs, const std::vector<Record>& records,
                double tolerance_units, const std::string& where) {
  // A record can explain one disc only, so two discs reported as a single record leave the second
  // disc unmatched. Discs take the first free record that fits, in list order, which is
  // unambiguous as long as they stand further apart than the tolerance allows.
  std::vector<bool> used(records.size());
  for (const Disc& d : discs) {
    bool found = false;
    for (size_t i = 0; i < records.size() && !found; ++i) {
      if (used[i]) continue;
      if (std::abs(records[i].x - panel.ScaleX(d.x)) <= panel.UnitsX(tolerance_units) &&
          std::abs(records[i].y - panel.ScaleY(d.y)) <= panel.UnitsY(tolerance_units))
        used[i] = found = true;
    }
    // A missing disc fails the test here and does not enter the return value, which counts surplus
    // records only.
    EXPECT_TRUE(found) << where << ": no record for the disc at " << d.x << ", " << d.y;
  }
  int ghosts = 0;
  for (bool u : used) ghosts += !u;
  return ghosts;
}

struct AccuracyCase {
  const char* name;
  PanelLayout (*panel)();
  std::vector<std::vector<Disc>> placements;
  double tolerance;  // library units
};

class PanelMathAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(PanelMathAccuracyTest, DiscsAreReportedWhereTheyAre) {
  const AccuracyCase& c = GetParam();
  for (const auto& discs : c.placements) {
    // A new panel for each placement, so that the next line's expectation of an empty first frame
    // holds again and no touch is carried over from the previous placement.
    Panel panel(c.panel());
    std::string where = c.name;
    for (const Disc& d : discs) where += " (" + std::to_string(int(d.x)) + "," + std::to_string(int(d.y)) + ")";
    EXPECT_TRUE(panel.Frame(discs).empty()) << where;  // first frame: no record yet
    const auto records = panel.Frame(discs);
    for (const Record& r : records) EXPECT_EQ(r.kind, 7) << where;
    EXPECT_EQ(CountGhosts(panel, discs, records, c.tolerance, where), 0) << where;
    EXPECT_EQ(records.size(), discs.size()) << where;
  }
}

// Places one disc per entry at fractions of the given lengths: five positions across times three
// along make 15 placements, or 9 with the shorter list used for the single-axis panel.
std::vector<std::vector<Disc>> OneDiscSweep(double lx, double ly, double diameter,
                                            std::initializer_list<double> across = {0.08, 0.3, 0.5, 0.71, 0.93}) {
  std::vector<std::vector<Disc>> out;
  for (double fx : across)
    for (double fy : {0.1, 0.45, 0.88}) out.push_back({Disc{fx * lx, fy * ly, diameter}});
  return out;
}

// Two discs cast two shadows per axis, whose straight bands cross in four places, so two crossings
// are false and must not be reported. The third pair is the closest, 11 * 54 = 594 units apart on
// each axis.
std::vector<std::vector<Disc>> TwoDiscSweep(double lx, double ly) {
  std::vector<std::vector<Disc>> out;
  const double pitch = 54;
  for (const auto& [ax, ay, bx, by] : std::vector<std::array<double, 4>>{
           {0.2, 0.2, 0.7, 0.75}, {0.15, 0.8, 0.8, 0.3}, {0.5, 0.3, 0.5 + 11 * pitch / lx, 0.3 + 11 * pitch / ly},
           {0.1, 0.5, 0.9, 0.15}, {0.35, 0.65, 0.62, 0.25}})
    out.push_back({Disc{ax * lx, ay * ly, 150}, Disc{bx * lx, by * ly, 120}});
  return out;
}

// The sweep lengths repeat the receiver counts and margins of the layout functions by hand, so
// change both together. The tolerance is half a receiver pitch (27) for the straight panel and a
// full pitch (54) for the others. The case names become test names and must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Panels, PanelMathAccuracyTest,
    ::testing::Values(AccuracyCase{"StraightOneDisc", StraightPanel, OneDiscSweep(60 * 54, 40 * 54, 150), 27},
                      AccuracyCase{"SlantedOneDisc", SlantedPanel, OneDiscSweep(80 * 54, 50 * 54, 150), 54},
                      AccuracyCase{"SlantedTwoDiscs", SlantedPanel, TwoDiscSweep(80 * 54, 50 * 54), 54},
                      AccuracyCase{"MarginsOneDisc", SlantedPanelWithMargins, OneDiscSweep(80 * 54 + 90, 50 * 54 + 50, 150), 54},
                      AccuracyCase{"MarginsTwoDiscs", SlantedPanelWithMargins, TwoDiscSweep(80 * 54 + 90, 50 * 54 + 50), 54},
                      AccuracyCase{"NoSlantedYOneDisc", NoSlantedYPanel, OneDiscSweep(80 * 54, 50 * 54, 150), 54},
                      // Without the Y scan the slanted X beams place the touch along Y;
                      // within a few partner steps of the X ends too few of them reach.
                      AccuracyCase{"SingleAxisOneDisc", SingleAxisPanel,
                                   OneDiscSweep(80 * 54, 50 * 54, 150, {0.3, 0.5, 0.71}), 54}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

TEST(PanelMathTouchTest, TenDiscsOverTheSlantedPanel) {
  Panel panel(SlantedPanel());
  std::vector<Disc> discs;
  // Two staggered rows of five. Along X the discs are at least 300 apart and their shadows stay
  // separate; along Y neighbours in a row are 120 apart but 140 wide, so their shadows overlap.
  // The last disc, at (4200, 2180), is still inside the 4320 by 2700 panel.
  for (int i = 0; i < 10; ++i)
    discs.push_back(Disc{300 + (i % 5) * 900.0 + (i / 5) * 300, 400 + (i / 5) * 1300.0 + (i % 5) * 120, 140});
  panel.Frame(discs);
  const auto records = panel.Frame(discs);
  const int ghosts = CountGhosts(panel, discs, records, 54, "ten discs");
  // Every disc needs a record of its own, so no ghosts also means exactly ten records.
  EXPECT_EQ(ghosts, 0);
  RecordProperty("ghosts", ghosts);
}

TEST(PanelMathTouchTest, DragGivesDownMovesAndOneLift) {
  Panel panel(SlantedPanel());
  std::vector<Record> all;
  Disc disc{800, 600, 140};
  const Disc first = disc;
  int last_x = 0, last_y = 0;
  for (int f = 0; f < 60; ++f) {
    const auto records = panel.Frame({disc});
    if (f == 0) {
      EXPECT_TRUE(records.empty());
    }
    // The first record comes one frame after the disc appears and is compared with the place where
    // it was first seen, not with where it has moved to since.
    if (f == 1) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].kind, 7);
      EXPECT_LE(std::abs(records[0].x - panel.ScaleX(first.x)), panel.UnitsX(54));
      EXPECT_LE(std::abs(records[0].y - panel.ScaleY(first.y)), panel.UnitsY(54));
    }
    if (f >= 1) {
      ASSERT_EQ(records.size(), 1u) << "frame " << f;
      EXPECT_EQ(records[0].kind, 7);
      EXPECT_EQ(records[0].slot, 0);
      if (f >= 2) {
        EXPECT_LE(std::abs(records[0].x - panel.ScaleX(disc.x)), panel.UnitsX(54)) << "frame " << f;
        EXPECT_LE(std::abs(records[0].y - panel.ScaleY(disc.y)), panel.UnitsY(54)) << "frame " << f;
      }
      last_x = records[0].x, last_y = records[0].y;
    }
    // Moved only after the frame was checked, so inside the loop disc is the position just sent.
    // The last one sent is (800 + 59 * 40, 600 + 59 * 15) = (3160, 1485), well inside the panel.
    disc.x += 40;
    disc.y += 15;
  }
  // The first frame without the disc must give the lift at once, in the same slot and at the last
  // reported position; after that the panel stays silent.
  const auto lifted = panel.Frame({});
  ASSERT_EQ(lifted.size(), 1u);
  EXPECT_EQ(lifted[0].kind, 4);
  EXPECT_EQ(lifted[0].slot, 0);
  EXPECT_EQ(lifted[0].x, last_x);
  EXPECT_EQ(lifted[0].y, last_y);
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(panel.Frame({}).empty());
}

TEST(PanelMathTouchTest, TwentyFiveDiscsNeverOverflowThePacketAndAllGoUpAndDown) {
  PanelLayout layout = SlantedPanel();
  layout.nx = 120, layout.ny = 80;
  Panel panel(layout);
  std::vector<Disc> discs;
  // A full 5 by 5 grid on a 6480 by 4320 panel: every crossing of a column with a row holds a
  // disc, so straight shadows give no false crossings here.
  for (int i = 0; i < 25; ++i) discs.push_back(Disc{400 + (i % 5) * 1300.0, 400 + (i / 5) * 820.0, 130});
  std::vector<int> downs(32), lifts(32);
  std::vector<bool> down_now(32);
  auto count = [&](const std::vector<Record>& records) {
    // 25 touches don't fit into 19 records, so downs and lifts have to spread over at least two
    // packets each; the six frames per phase below leave room for that.
    EXPECT_LE(records.size(), 19u);
    for (const Record& r : records) {
      EXPECT_LT(r.slot, 32);
      if (r.kind == 4) {
        EXPECT_TRUE(down_now[r.slot]) << "lifted before down, slot " << r.slot;
        ++lifts[r.slot], down_now[r.slot] = false;
      } else if (!down_now[r.slot]) {
        ++downs[r.slot], down_now[r.slot] = true;
      }
    }
  };
  for (int f = 0; f < 6; ++f) count(panel.Frame(discs));
  for (int f = 0; f < 6; ++f) count(panel.Frame({}));
  int total_downs = 0, total_lifts = 0;
  for (int s = 0; s < 32; ++s) total_downs += downs[s], total_lifts += lifts[s];
  // A touch that was lifted and put down again midway would push both totals above 25.
  EXPECT_EQ(total_downs, 25);
  EXPECT_EQ(total_lifts, 25);
}

}  // namespace
}  // namespace panelmath_accuracy_test
