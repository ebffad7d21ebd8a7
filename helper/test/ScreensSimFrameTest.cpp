// The console server in-process on the stepped simulated frame, opened at a standalone
// start as a composite member or as a 1 x 2 multi-display frame, with a recording
// digitizer pool: each touch reaches the gesture layer as one down, moves and one up,
// and the digitizers get the points of their own part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineOnSimFrame.h"
#include "ScreenFakes.h"
#include "TestFiles.h"
#include "helper/ConsoleServer.h"

namespace helper_screens_sim_frame_test {
namespace {

using enginetest::PointServer;
using enginetest::WaitFor;
using screenfakes::RecordingPool;

// A touch in the right half of the frame (600 to 700 mm of its 999 mm).
constexpr char kRightHalfScene[] = "warmup 600\n0 down 0 600 280\n300 move 0 700 280\n400 up 0\n600 end\n";

// The engine on the frame playing the touch, with `settings_text` as its settings
// file and a recording pool of two digitizers.
class Engine : public enginetest::EngineOnSimFrame {
 public:
  explicit Engine(const std::string& settings_text)
      : EngineOnSimFrame(kRightHalfScene), settings_path_(Home() / "kvsvrset.xml") {
    helpertest::WriteText(settings_path_, settings_text);
    auto pool = std::make_unique<RecordingPool>(2);
    pool_ = pool.get();
    Server().SetDigitizerPoolForTesting(std::move(pool));
    Server().MultiDisplay()->SetRelayProbe([] { return false; });
    Server().LoadSettingsAndOptions(settings_path_, settings_path_);
  }

  RecordingPool& Pool() { return *pool_; }
  const std::string& SettingsPath() const { return settings_path_; }

 private:
  const std::string settings_path_;
  RecordingPool* pool_ = nullptr;
};

// One down, at least one move and one up, all of one id.
void ExpectOneTouch(const std::vector<int32_t>& kinds, const std::vector<int32_t>& ids) {
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kTouchDown, kinds.front());
  EXPECT_EQ(kTouchUp, kinds.back());
  for (size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kTouchMove, kinds[i]);
  for (int32_t id : ids) EXPECT_EQ(ids.front(), id);
}

struct Touches {
  std::vector<int32_t> kinds, ids, xs;
};

Touches GesturePoints(PointServer& kv) {
  Touches t;
  for (const JY_KV_Service::PointItem& p : kv.Points()) {
    t.kinds.push_back(p.kind);
    t.ids.push_back(p.id);
    t.xs.push_back(p.x);
  }
  return t;
}

Touches DigitizerPoints(screenfakes::RecordingDigitizer& digitizer, int* frame_events) {
  Touches t;
  *frame_events = 0;
  for (const TouchPointData& e : digitizer.Frames()) {
    if (e.kind == kFrameBegin || e.kind == kFrameEnd) {
      ++*frame_events;
      continue;
    }
    t.kinds.push_back(e.kind);
    t.ids.push_back(e.id);
    t.xs.push_back(static_cast<int32_t>(e.x));
  }
  return t;
}

TEST(ScreensSimFrameTest, CompositeMemberDeliversItsTouchInItsColumn) {
  Engine engine(
      "<c><server/><composite_screen_manager is_display_duplicate='false'/>"
      "<composite_screen group_id='1' total_row='1' total_col='2'>"
      "<physical_screen serial_number='KSIMB00000001' row_in_matrix='0' col_in_matrix='1'/>"
      "</composite_screen></c>");
  ASSERT_TRUE(engine.Settled());
  ConsoleServer& server = engine.Server();
  ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", engine.SettingsPath()));
  ASSERT_TRUE(server.OpenDevices());
  engine.Frame().Release();
  ASSERT_TRUE(server.Composite()->HasMembers());
  ASSERT_TRUE(WaitFor([&] {
    const auto points = engine.Kv().Points();
    return !points.empty() && points.back().kind == kTouchUp;
  })) << engine.Kv().Points().size() << " frames " << engine.Frame().FramesMade();
  server.Stop();

  const Touches gestures = GesturePoints(engine.Kv());
  ExpectOneTouch(gestures.kinds, gestures.ids);
  for (int32_t x : gestures.xs) {
    EXPECT_GE(x, 16384 + 19000 / 2);
    EXPECT_LE(x, 16384 + 23500 / 2);
  }
  // The member (column 1) feeds virtual digitizer 1, which gets whole frames.
  EXPECT_EQ(std::vector<int32_t>({1}), engine.Pool().Asked());
  int frame_events = 0;
  const Touches member = DigitizerPoints(*engine.Pool().virtuals[1], &frame_events);
  ExpectOneTouch(member.kinds, member.ids);
  EXPECT_EQ(gestures.xs, member.xs);
  EXPECT_GE(frame_events, 2);
  EXPECT_TRUE(engine.Pool().virtuals[0]->Frames().empty());
}

TEST(ScreensSimFrameTest, MultiDisplayCellsDigitizerGetsLocalCoordinates) {
  Engine engine(
      "<c><server/><multi_display_screen_manager>"
      "<mds_configure name='wall' total_row='1' total_col='2' display_monitor_mode='respective'/>"
      "<multi_display_screen serial_number='KSIM.*' configure_name='wall'/>"
      "</multi_display_screen_manager></c>");
  ASSERT_TRUE(engine.Settled());
  ConsoleServer& server = engine.Server();
  ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", engine.SettingsPath()));
  ASSERT_TRUE(server.OpenDevices());
  engine.Frame().Release();
  ASSERT_TRUE(server.MultiDisplay()->IsOpen());
  EXPECT_EQ(std::vector<int32_t>({0, 1}), engine.Pool().Asked());
  ASSERT_TRUE(WaitFor([&] {
    const auto points = engine.Kv().Points();
    return !points.empty() && points.back().kind == kTouchUp;
  }));
  server.Stop();

  const Touches gestures = GesturePoints(engine.Kv());
  ExpectOneTouch(gestures.kinds, gestures.ids);
  for (int32_t x : gestures.xs) {
    EXPECT_GE(x, 19000);
    EXPECT_LE(x, 23500);
  }
  int frame_events = 0;
  const Touches cell = DigitizerPoints(*engine.Pool().virtuals[1], &frame_events);
  ExpectOneTouch(cell.kinds, cell.ids);
  ASSERT_EQ(gestures.xs.size(), cell.xs.size());
  for (size_t i = 0; i < cell.xs.size(); ++i) {
    EXPECT_NEAR(2 * (gestures.xs[i] - 16384), cell.xs[i], 2) << i;
  }
  EXPECT_GE(frame_events, 2);
  // The left display's digitizer sees the frames but no point.
  const Touches left = DigitizerPoints(*engine.Pool().virtuals[0], &frame_events);
  EXPECT_TRUE(left.kinds.empty());
  EXPECT_GE(frame_events, 2);
  // The frame's report sized each display's digitizer (half the width each).
  EXPECT_EQ(engine.Pool().virtuals[0]->Size(), engine.Pool().virtuals[1]->Size());
  EXPECT_EQ(999 / 2, engine.Pool().virtuals[1]->Size().first);
}

}  // namespace
}  // namespace helper_screens_sim_frame_test
