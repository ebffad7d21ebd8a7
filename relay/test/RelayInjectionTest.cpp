// TUIO frames onto the desktop: the mapping, the adjust, the contact and its size,
// the per-frame limit, and what an injection error does.
#include <gtest/gtest.h>

#include "RelayDialogFixture.h"
#include "platform/EvdevInput.h"
#include "relay/RelayMapping.h"

namespace relay_injection_test {
namespace {

using platform::RegistryHive;
using platform::TouchContact;

class RelayInjectionTest : public relaytest::DialogFixture {};

// Units scale as value * size / 32768, rounded down: 16384 on 1920 pixels is 960, and 32767 on
// 1080 is 1079. A left offset of 10 moves the point left, to 950. A width delta of 100 stretches
// the distance from the centre: 480 * 2020 / 1920 = 505, and 960 - 505 = 455. A point on the
// border itself skips the adjust.
TEST_F(RelayInjectionTest, PointsLandOnTheMappedAreaWithTheAdjustAboutItsOwnCentre) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, uint32_t>> settings;
    TouchPointData event;
    // The contact's edges lie half its size to either side of the point, halves rounded down: a
    // height of 2048 units is 67 pixels, so 33 each way, 507 to 573. In portrait the event's y
    // gives the desktop x, and its width the contact's height: 8192 units of 1080 are 270, so 135
    // each way.
    int32_t x, y, left, top, right, bottom;
  };
  // Default arguments do not work through a function pointer, so each case spells out the width
  // and height.
  const auto E = &relaytest::DialogFixture::Event;
  const std::vector<Case> cases = {
      {"left border: no adjust", {{"LeftOffset", 10}}, E(0, 1, 0, 16384, 0, 0), 0, 540, -5, 535, 5, 545},
      {"centre, left offset 10", {{"LeftOffset", 10}}, E(0, 1, 16384, 16384, 0, 0), 950, 540, 945, 535, 955, 545},
      {"480 left of centre, width delta 100", {{"WidthDelta", 100}}, E(0, 1, 8192, 16384, 0, 0), 455, 540, 450,
       535, 460, 545},
      {"contact size scaled", {}, E(0, 1, 16384, 16384, 1024, 2048), 960, 540, 930, 507, 990, 573},
      {"portrait: extents swapped", {{"IsAutoOrientation", 0}, {"CustomizedOrientation", 1}},
       E(0, 1, 8192, 16384, 8192, 0), 960, 270, 955, 270 - 135, 965, 270 + 135},
      {"virtual desktop", {{"DisplayMode", 0}}, E(0, 1, 16384, 32767, 0, 0), 1600, 1079, 1595, 1074, 1605, 1084},
      {"display right of the primary, offsets", {{"DisplayMode", 2}, {"DisplayNumber", 2}, {"LeftOffset", 10},
       {"TopOffset", 4}}, E(0, 1, 16384, 16384, 0, 0), 2550, 508, 2545, 503, 2555, 513},
      {"missing single display: primary", {{"DisplayMode", 2}, {"DisplayNumber", 9}}, E(0, 1, 16384, 0, 0, 0),
       960, 0, 955, -5, 965, 5},
      {"DisplayNumber 0 (none chosen): primary", {{"DisplayMode", 2}, {"DisplayNumber", 0}},
       E(0, 1, 16384, 16384, 0, 0), 960, 540, 955, 535, 965, 545},
  };
  for (const Case& c : cases) {
    dlg_.reset();  // saves its settings: cleared below
    // Has to follow the reset: deleted earlier, the key would be filled again by the old dialog's
    // save, and one case's settings would leak into the next.
    platform::RegistryKey::DeleteKey(RegistryHive::kCurrentUser, "Software\\KavrelRelayConfig");
    for (const auto& [name, value] : c.settings) WriteDword(RegistryHive::kCurrentUser, name, value);
    platform::RecordingTouchInjector injector;
    relay::RelaySetup setup = MakeSetup();
    setup.injector = &injector;
    Start(std::move(setup));
    // Goes straight to the injection, without the begin and end events of a frame.
    dlg_->InjectTouches({c.event});
    // An ASSERT, because the next statement indexes into the first frame.
    ASSERT_EQ(injector.Frames().size(), 1u) << c.label;
    const TouchContact got = injector.Frames()[0][0];
    TouchContact want;
    want.pointer_id = 1;
    want.x = c.x;
    want.y = c.y;
    want.pointer_flags = 0x10006;
    want.touch_mask = 7;
    want.left = c.left;
    want.top = c.top;
    want.right = c.right;
    want.bottom = c.bottom;
    want.pressure = 512;
    EXPECT_EQ(got, want) << c.label << ": " << got.x << "," << got.y << " [" << got.left << "," << got.top << ","
                         << got.right << "," << got.bottom << "]";
  }
}

TEST_F(RelayInjectionTest, AFrameIsOneInjectionOfAtMost256ContactsWithTheFlagsOfItsKinds) {
  Start();
  Frame({Event(0, 3, 100, 100), Event(1, 4, 200, 200), Event(2, 5, 300, 300)});
  ASSERT_EQ(injector_.Frames().size(), 1u);
  const auto frame = injector_.Frames()[0];
  ASSERT_EQ(frame.size(), 3u);
  EXPECT_EQ(frame[0].pointer_flags, 0x10006u);
  EXPECT_EQ(frame[1].pointer_flags, 0x20006u);
  EXPECT_EQ(frame[2].pointer_flags, 0x40000u);
  EXPECT_EQ(frame[2].pointer_id, 5u);
  std::vector<TouchPointData> many;
  for (int i = 0; i < 300; ++i) many.push_back(Event(0, 1000 + i, 100, 100));
  // The first 256 of the 300 go out, ids 1000 to 1255; the other 44 are dropped rather than sent
  // as a second injection.
  Frame(many);
  ASSERT_EQ(injector_.Frames().size(), 2u);
  EXPECT_EQ(injector_.Frames()[1].size(), 256u);
  EXPECT_EQ(injector_.Frames()[1].back().pointer_id, 1255u);
  Frame({});  // an empty frame injects nothing
  EXPECT_EQ(injector_.Frames().size(), 2u);
}

TEST_F(RelayInjectionTest, TheDesktopSwitchComesWithTheFirstDownOnly) {
  Start();
  Frame({Event(0, 1)});
  // Contact 1 is still down here, so the down of contact 2 is not a first one. Once both are up,
  // the next down counts as first again.
  Frame({Event(1, 1), Event(0, 2)});
  EXPECT_EQ(switches_, 1);
  Frame({Event(2, 1), Event(2, 2)});
  Frame({Event(0, 3)});
  EXPECT_EQ(switches_, 2);
}

TEST_F(RelayInjectionTest, Error87SwitchesOnceAndClosesTheRelay200MsLater) {
  Start();
  injector_.SetResult(50);  // another error: logged, the relay goes on
  Frame({Event(0, 1)});
  // Well past the 200 ms of a closing relay, so error 50 cannot have started the close.
  loop_.Advance(1000);
  EXPECT_FALSE(dlg_->Ended());
  injector_.SetResult(87);
  Frame({Event(1, 1)});
  EXPECT_EQ(switches_, 2);  // the first down and the error
  // The close is started from the loop, so pending work runs before the clock moves; only then do
  // the 200 ms count in full.
  loop_.RunPending();
  loop_.Advance(199);
  EXPECT_FALSE(dlg_->Ended());
  loop_.Advance(1);
  EXPECT_TRUE(dlg_->Ended());
  EXPECT_TRUE(view_.DialogEnded());
  Frame({Event(1, 1)});  // nothing after the end
  // The two frames are those sent with results 50 and 87.
  EXPECT_EQ(injector_.Frames().size(), 2u);
}

TEST_F(RelayInjectionTest, NothingIsInjectedWithoutDisplaysOrOnAnOlderSystem) {
  SetDisplays({});
  Start();
  Frame({Event(0, 1)});
  EXPECT_TRUE(injector_.Frames().empty());
  dlg_.reset();
  // The displays are back, so only the system version can be what stops the second dialog.
  SetDisplays(relaytest::kTwoDisplays);
  SetOsVersion("6.1");
  Start();
  EXPECT_EQ(view_.Title(), "KavrelRelay: Only Windows 8 Supported");
  Frame({Event(0, 1)});
  EXPECT_TRUE(injector_.Frames().empty());
}

TEST_F(RelayInjectionTest, TheEncoderTakes256ContactsAndAnswers87ForThe257th) {
  platform::RecordingEventWriter writer;
  platform::EvdevTouchInjector encoder(writer);
  relay::RelaySetup setup = MakeSetup();
  setup.injector = &encoder;
  Start(std::move(setup));
  std::vector<TouchPointData> downs;
  for (int i = 0; i < 256; ++i) downs.push_back(Event(0, i, 100, 100));
  Frame(downs);
  // With 256 contacts held, moving one of them must still work, as it needs no new slot.
  Frame({Event(1, 0, 200, 200)});
  EXPECT_FALSE(dlg_->Ended());
  // Sent as a frame of its own: behind 256 others it would be cut by the limit per frame and never
  // reach the encoder.
  Frame({Event(0, 256, 100, 100)});  // no slot left
  loop_.RunPending();
  EXPECT_TRUE(loop_.IsTimerSet(relay::kTimerClose));
}

}  // namespace
}  // namespace relay_injection_test
