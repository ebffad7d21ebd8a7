/*
 * Drives a CCvScreen with packed lists of device touch points and with direct calls to its
 * hardware slots, then compares the touch events, USB commands and notices that come out.
 * DeviceScreen hooks recorders to the screen's callbacks and brings it up to a ready geometry, so
 * a test starts by sending frames through Points() or by calling a slot. Records add up over the
 * frames of a test until it clears them, so expected counts are totals. Device positions run over
 * 32768 units and the recording sink sees image pixels. Further tests check the reverse and
 * rotation functions without a screen, and the output callback in place of the sink.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/points/DevicePoint.h"
#include "device/test/RecordingCommandSender.h"
#include "parser/CoordinateTransforms.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace parser_cv_screen_device_points_test {
namespace {

using device::DevicePoint;

// One call of the point sink. The id is the tracker's, not the contact number the device sent, and
// x and y are image pixels.
struct Event {
  int kind;
  int32_t id;
  float x, y;
};

// A copy of one notification, with the integers of its value list kept in their order.
struct Notice {
  int category, code;
  std::string text;
  std::vector<int32_t> ints;
};

// A screen with a 100 x 60 image (one pixel per LED, no margins), recording its
// tracker events, commands and notices.
class DeviceScreen {
 public:
  // The callbacks set here capture or receive this, so a DeviceScreen must stay where it was
  // built. With option_fps at -1 the frame rate comes from settings.default_fps.
  explicit DeviceScreen(uint16_t firmware = 0x3000, ParserSettings settings = ParserSettings(),
                        int32_t option_fps = -1)
      : settings_(std::move(settings)) {
    // Set before the settings are loaded, so the commands sent during this setup already follow
    // the frame-rate option.
    screen.SetModeOptions(false, false, true, option_fps);
    // Overrides whatever the test passed in: the pixel positions the tests expect rely on a 100 x
    // 60 image.
    settings_.ratio_to_led_count = 1;
    // Gives the same settings for whatever name is asked for and leaves the screen choices as they
    // are.
    screen.SetConfigLoader([this](const std::string&, ParserSettings& s, ParserScreenChoices&) {
      s = settings_;
      return true;
    });
    screen.SetNotificationCenter(&center);
    center.Register(
        [](const NotifyMessage& m, void* context) {
          Notice n{m.Category(), m.Code(), m.Text(), {}};
          if (m.Kind() == kNotifyWideText) n.text = std::string(m.Text());
          // A text in the value list replaces the message's own text, and the last one wins.
          // Notices that carry their serial inside the list, next to an integer, thus end up in
          // the same text field as the others.
          for (const NotifyValue& v : m.List()) {
            if (v.Kind() == kNotifyInt) n.ints.push_back(v.IntValue());
            if (v.Kind() == kNotifyWideText) n.text = v.Text();
          }
          // The lambda captures nothing and reaches the recorder through the context pointer,
          // which is the this passed to Register().
          static_cast<DeviceScreen*>(context)->notices.push_back(n);
        },
        this);
    screen.SetCommandSender(&sender);
    screen.InitParser();
    const DeviceProperties p = parser::TestFrameProperties(3, 100, 60, 1, "DESC01");
    screen.SetSerial(L"DP0001");
    // The middle word is the one that varies: tests choose firmware behaviour with it.
    screen.SetIdentity(0x0100, firmware, 0x0100);
    screen.OnHardwareProperties(p);
    // After the properties: their settings hand-over resets the point sink.
    screen.SetPointSink([this](const FramePoint& p, int kind) { events.push_back({kind, p.id, p.x, p.y}); });
  }

  // One list; `mode` is the point mode of the frame information.
  void Points(std::vector<DevicePoint> points, uint8_t mode = 0, uint8_t smoothed = 0) {
    // Packs the points into the byte layout OnTouchPoints() reads. An empty list passes a count of
    // 0 and skips the writer. Both buffers end with this call.
    std::vector<uint8_t> bytes(points.size() * device::kDevicePointBytes);
    if (!points.empty()) device::WriteDevicePoints(points.data(), points.size(), bytes.data());
    uint8_t info[device::kDevicePointInfoBytes] = {};
    device::DevicePointInfo i;
    i.point_mode = mode;
    // The device's own smoothing flag; whether it is believed depends on the firmware word.
    i.flag3 = smoothed;
    device::WriteDevicePointInfo(i, info);
    screen.OnTouchPoints(bytes.data(), static_cast<int>(points.size()), info);
  }

  int CountCommand(const UsbCommandReport& command) const { return sender.Count(command); }

  // Declared before the screen: its tracker reports the last ups when it goes.
  NotificationCenter center;
  RecordingCommandSender sender;
  std::vector<Event> events;
  std::vector<Notice> notices;

 private:
  ParserSettings settings_;

 public:
  CCvScreen screen;
};

// Builds one contact at a position in device units, where 16384 is the middle of either axis.
// Status 1 means touching and 0 ends the touch; the size is fixed because these tests do not
// depend on it.
DevicePoint Touch(uint8_t contact, uint16_t x, uint16_t y, uint8_t status = 1) {
  DevicePoint p;
  p.status = status;
  p.id = contact;
  p.x = x;
  p.y = y;
  p.width = 600;
  p.height = 600;
  return p;
}

}  // namespace
}  // namespace parser_cv_screen_device_points_test

namespace parser_cv_screen_device_points_test {
// The switch to device points takes two lists: the first empty one leaves PointSourceMode() alone
// and the second sets it to 2. After that a contact needs no further confirming frames.
TEST(DevicePoints, EmptyFirstListOnlyArmsThenPointsGoDownAtOnce) {
  DeviceScreen s;
  ASSERT_TRUE(s.screen.IsGeometryReady());
  s.Points({});
  EXPECT_NE(s.screen.PointSourceMode(), 2);
  s.Points({});
  EXPECT_EQ(s.screen.PointSourceMode(), 2);
  EXPECT_TRUE(s.events.empty());
  // A device point is reported down in its first frame, at its image position.
  s.Points({Touch(4, 16384, 16384)});
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind, kTouchDown);
  EXPECT_EQ(s.events[0].id, 0);
  // 16384 / 32768 is one half, so x is half of 100 and y half of 60.
  EXPECT_FLOAT_EQ(s.events[0].x, 50.0f);
  EXPECT_FLOAT_EQ(s.events[0].y, 30.0f);
  EXPECT_EQ(s.screen.DeviceIdOf(4), 0);
}

// Four frames give contact 5 a down, a move, an up and a new down. A status of 0 ends the touch in
// that same frame and unlinks the contact, so its return is a new touch, which gets the freed id 0
// again.
TEST(DevicePoints, TouchStateZeroEndsTheTouchAndTheContactStartsAgain) {
  DeviceScreen s;
  s.Points({Touch(5, 1000, 1000), Touch(6, 20000, 20000)});
  s.Points({Touch(5, 1100, 1000), Touch(6, 20000, 20000)});
  s.Points({Touch(5, 1100, 1000, 0), Touch(6, 20000, 20000)});
  EXPECT_EQ(s.screen.DeviceIdOf(5), -1);
  s.Points({Touch(5, 1200, 1000), Touch(6, 20000, 20000)});
  std::vector<std::pair<int, int32_t>> contact5;
  for (const Event& e : s.events) {
    // Events carry no contact number, so position tells them apart: contact 5 stays near pixel 3
    // (1000 / 32768 * 100) and contact 6 near pixel 61.
    if (e.x < 10) contact5.push_back({e.kind, e.id});
  }
  const std::vector<std::pair<int, int32_t>> expected = {
      {kTouchDown, 0}, {kTouchMove, 0}, {kTouchUp, 0}, {kTouchDown, 0}};
  EXPECT_EQ(contact5, expected);
  // The other contact kept its id throughout.
  for (const Event& e : s.events) {
    if (e.x > 10) {
      EXPECT_EQ(e.id, 1);
    }
  }
}

// Fingers tracked from the image must go on as moves under their old ids when the device starts to
// send points. Contact numbers and list order cannot link the two sources, so the match has to
// come from position.
TEST(DevicePoints, ImageToDeviceSwitchKeepsIds) {
  DeviceScreen s;
  touchlib::CBlobTracker& t = *s.screen.Tracker();
  // Two touches tracked from the image: ids 0 (left) and 1 (right).
  auto blob = [](float x, float y) {
    // A box of 4 x 4 pixels around the centre, with the area of 16 to match and the centroid on
    // the same spot.
    touchlib::CBlob b;
    b.x = b.centroid_x = x;
    b.y = b.centroid_y = y;
    b.box_left = x - 2;
    b.box_right = x + 2;
    b.box_top = y - 2;
    b.box_bottom = y + 2;
    b.area = 16;
    return b;
  };
  // Runs the tracker by hand in its frame order: clear, add, match, then assign ids. Repeating the
  // same blobs makes them settled touches before the switch.
  for (int frame = 0; frame < 3; ++frame) {
    t.ClearFrameBlobs();
    t.AddBlobs({blob(20, 30), blob(80, 30)});
    t.RunMatch(1.0f);
    t.UpdateFingerIds();
  }
  // The stored map is what the device points are matched against, so it has to be filled before
  // the first list arrives.
  s.screen.StoreFingerMap();
  ASSERT_EQ(s.screen.FingersFromStoredMap().size(), 2u);
  int32_t left_id = -1, right_id = -1;
  // The ids are read back by side instead of assumed. The conditional yields one of the two
  // variables, and the assignment goes to that one.
  for (const touchlib::CFinger& f : s.screen.FingersFromStoredMap()) (f.x < 50 ? left_id : right_id) = f.id;
  ASSERT_NE(left_id, right_id);
  s.events.clear();
  // The device reports the right touch first, under unrelated contact numbers.
  s.Points({Touch(40, 26542, 16384), Touch(41, 6554, 16384)});
  // 26542 lands at about pixel 81 and 6554 at pixel 20, next to the image touches at 80 and 20.
  // Two moves and no down show that both were taken over.
  ASSERT_EQ(s.events.size(), 2u);
  for (const Event& e : s.events) {
    EXPECT_EQ(e.kind, kTouchMove);
    EXPECT_EQ(e.id, e.x < 50 ? left_id : right_id);
  }
  EXPECT_EQ(s.screen.DeviceIdOf(40), right_id);
  EXPECT_EQ(s.screen.DeviceIdOf(41), left_id);
}

// One point in mode 1 or 2 selects the 4K pen widths and device smoothing; two points, or mode 0,
// select the normal widths. The four widths all differ, so a mixed-up pair would show.
TEST(DevicePoints, PointCountChoosesPenWidthAndSmoothing) {
  StylusConfig stylus;
  stylus.max_pen_width = 5;
  stylus.current_max_pen_width = 5.5;
  stylus.max_pen_width_for_4K = 7;
  stylus.current_max_pen_width_for_4K = 7.5;
  struct Row {
    uint16_t firmware;
    size_t count;
    uint8_t mode, smoothed;
    double width, width_y;
    bool device_smoothing;
  };
  // Each row follows the previous one on the same screen (the count must change).
  const Row rows[] = {
      {0x3000, 1, 2, 0, 7, 7.5, true},   // a single 4K point: the 4K width, smoothed
      {0x3000, 2, 2, 0, 5, 5.5, false},
      {0x3000, 1, 1, 0, 7, 7.5, true},   // "1.5mm" as well
      {0x3000, 2, 0, 1, 5, 5.5, false},  // this firmware's smoothing flag is not trusted
      {0x3000, 1, 0, 0, 5, 5.5, false},  // "7Axis"
      {0x3300, 1, 0, 0, 5, 5.5, false},
      {0x3300, 2, 0, 1, 5, 5.5, true},   // firmware that smooths by itself
  };
  std::unique_ptr<DeviceScreen> s;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.firmware << std::dec << ": " << r.count
                                    << " points, mode " << int(r.mode));
    // A new screen is built only when the firmware changes. The rows before that share one, since
    // the choice is made when the point count differs from the last list: 1, 2, 1, 2, 1 for the
    // first firmware.
    if (!s || s->screen.FirmwareWord() != r.firmware) {
      s = std::make_unique<DeviceScreen>(r.firmware);
      s->screen.SetStylusSettings(stylus);
    }
    std::vector<DevicePoint> points;
    for (size_t i = 0; i < r.count; ++i) {
      // Spreads the points 20000 units apart, at 3000 and 23000, so they stay separate touches.
      points.push_back(Touch(static_cast<uint8_t>(i), static_cast<uint16_t>(3000 + 20000 * i), 3000));
    }
    s->Points(points, r.mode, r.smoothed);
    EXPECT_DOUBLE_EQ(s->screen.Stylus().Config().max_pen_width, r.width);
    EXPECT_DOUBLE_EQ(s->screen.Stylus().Config().current_max_pen_width, r.width_y);
    EXPECT_EQ(s->screen.SmoothingStage().device_points(), r.device_smoothing);
  }
}

// A refused list must leave the running touch alone: contact 1 still has just its first down after
// the three bad calls.
TEST(DevicePoints, BadListsAreDroppedWithoutHarm) {
  DeviceScreen s;
  s.Points({Touch(1, 1000, 1000)});
  uint8_t record[device::kDevicePointBytes] = {};
  s.screen.OnTouchPoints(record, -1, nullptr);
  s.screen.OnTouchPoints(nullptr, 3, nullptr);
  // The buffer holds a single record, so the count has to be refused before any record is read.
  s.screen.OnTouchPoints(record, CUsbKVScreen::kDevicePointSlots + 1, nullptr);
  ASSERT_EQ(s.events.size(), 1u);
  // The same contact twice in one list gives one touch.
  s.Points({Touch(2, 20000, 1000), Touch(2, 20000, 1000), Touch(1, 1000, 1000)});
  int downs = 0;
  for (const Event& e : s.events) downs += e.kind == kTouchDown ? 1 : 0;
  // One down is contact 1 from the first frame and the other is contact 2, whose repeated record
  // adds none. Contact 1 is already down and does not count again.
  EXPECT_EQ(downs, 2);
  // Without geometry nothing is tracked.
  CCvScreen bare;
  bare.InitParser();
  uint8_t one[device::kDevicePointBytes] = {1, 1};
  // This screen never received hardware properties, so the list returns 0 and does not count
  // towards the switch to device points.
  EXPECT_EQ(bare.OnTouchPoints(one, 1, nullptr), 0);
  EXPECT_NE(bare.PointSourceMode(), 2);
}

// There are 128 touch ids, 0 to 127. Contacts beyond them get no event and no id, and are tried
// again with each later list while they stay down.
TEST(DevicePoints, PointsBeyondTheFreeIdsAreDropped) {
  DeviceScreen s;
  std::vector<DevicePoint> points;
  for (int contact = 0; contact < 130; ++contact) {
    // The largest position is 200 * 129 = 25800, which stays inside the device range.
    points.push_back(Touch(static_cast<uint8_t>(contact), static_cast<uint16_t>(200 * contact), 5000));
  }
  s.Points(points);
  std::set<int32_t> ids;
  for (const Event& e : s.events) {
    EXPECT_EQ(e.kind, kTouchDown);
    ids.insert(e.id);
  }
  EXPECT_EQ(s.events.size(), 128u);
  EXPECT_EQ(ids.size(), 128u);
  // With 128 different ids, a highest value of 127 means the range from 0 is filled without a gap.
  EXPECT_EQ(*ids.rbegin(), 127);
  EXPECT_EQ(s.screen.DeviceIdOf(128), -1);
  EXPECT_EQ(s.screen.DeviceIdOf(129), -1);
  // Once a touch ends, a waiting contact gets its id.
  points.erase(points.begin());
  // Contact 0 is now missing from the list, which ends its touch just as a status of 0 would.
  s.events.clear();
  s.Points(points);
  EXPECT_EQ(s.screen.DeviceIdOf(128), -1);  // the id comes free only at this frame's end
  s.events.clear();
  s.Points(points);
  // Contacts 1 to 127 move and contact 128 goes down with the freed id 0; contact 129 still waits.
  ASSERT_EQ(s.events.size(), 128u);
  EXPECT_EQ(s.screen.DeviceIdOf(128), 0);
}

// A stretch of HC mode sends its command with the first list and not with the following ones.
// Leaving the mode and entering it again starts a new stretch, so the total becomes 2.
TEST(DevicePoints, HcModeQueuesDeOffOncePerPeriod) {
  DeviceScreen s;
  s.screen.SetModeOptions(true, false, true, -1);
  for (int i = 0; i < 3; ++i) s.Points({Touch(1, 1000, 1000)});
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(false)), 1);
  s.screen.SetModeOptions(false, false, true, -1);
  s.Points({Touch(1, 1000, 1000)});
  s.screen.SetModeOptions(true, false, true, -1);
  s.Points({Touch(1, 1000, 1000)});
  s.Points({Touch(1, 1000, 1000)});
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(false)), 2);
}

// ---- Slots ----

TEST(DeviceSlots, DataRateAndSignalFaultNoticesAndTheirWithdrawal) {
  DeviceScreen s;
  // Five states give two notices. The first 0 is no change, 1 raises the notice, the second 1 and
  // the 3 still count as raised, and the last 0 reports the return with code 0.
  for (int state : {0, 1, 1, 3, 0}) s.screen.OnDataRateState(state);
  s.screen.OnSignalFault();
  s.screen.OnSignalFault();
  // The repeated signal fault adds nothing: two data-rate notices and one fault make three.
  ASSERT_EQ(s.notices.size(), 3u);
  EXPECT_EQ(s.notices[0].category, 7);
  EXPECT_EQ(s.notices[0].code, 1);
  EXPECT_EQ(s.notices[0].text, "DP0001");
  EXPECT_EQ(s.notices[1].category, 7);
  EXPECT_EQ(s.notices[1].code, 0);
  EXPECT_EQ(s.notices[2].category, 8);
  EXPECT_EQ(s.notices[2].code, 1);
  EXPECT_EQ(s.notices[2].text, "DP0001");
  // The two data-rate notices are equal as kept messages (the code takes no part).
  EXPECT_EQ(s.screen.KeptNotices().size(), 2u);
  s.notices.clear();
  // Each kept message is sent once more with code 3, its withdrawal, and the store is emptied.
  s.screen.FlushNotices();
  ASSERT_EQ(s.notices.size(), 2u);
  for (const Notice& n : s.notices) EXPECT_EQ(n.code, 3);
  EXPECT_TRUE(s.screen.KeptNotices().empty());
}

// The first success matches the initial state and is silent. The failure reports its error number
// 31 once, and the return to success reports 0 whatever number was passed, here 99. These notices
// are not kept for a later withdrawal.
TEST(DeviceSlots, BulkReadResultNoticesOnChangeOnly) {
  DeviceScreen s;
  s.screen.OnBulkReadResult(true, nullptr, 0, 0);
  s.screen.OnBulkReadResult(false, nullptr, 0, 31);
  s.screen.OnBulkReadResult(false, nullptr, 0, 31);
  s.screen.OnBulkReadResult(true, nullptr, 0, 99);
  ASSERT_EQ(s.notices.size(), 2u);
  EXPECT_EQ(s.notices[0].category, 260);
  EXPECT_EQ(s.notices[0].code, 1);
  EXPECT_EQ(s.notices[0].ints, std::vector<int32_t>{31});
  EXPECT_EQ(s.notices[0].text, "DP0001");
  EXPECT_EQ(s.notices[1].code, 0);
  EXPECT_EQ(s.notices[1].ints, std::vector<int32_t>{0});
  EXPECT_TRUE(s.screen.KeptNotices().empty());
}

// Fragments bend the pressure curve: each one reached adds an equal share of the output, and
// between them the value is interpolated.
TEST(DeviceSlots, PenPressureThroughFragments) {
  struct Row {
    std::vector<double> fragments;
    float in;
    float out;
  };
  // The share of one of three fragments. Pressure 0.1 is halfway to 0.2 and gives 1/6; 0.35 is
  // halfway from 0.2 to 0.5 and gives 1/2; 0.6 gives 0.2 * 2/3 + 2/3 = 0.8.
  const float c = 1.0f / 3.0f;
  const Row rows[] = {
      {{0.2, 0.5, 0.8}, 0.1f, 0.1f * c / 0.2f},
      {{0.2, 0.5, 0.8}, 0.35f, (0.35f - 0.2f) / 0.3f * c + c},
      {{0.2, 0.5, 0.8}, 0.6f, (0.6f - 0.5f) / 0.5f * 2 * c + 2 * c},
      {{0.2, 0.5, 0.8}, 0.9f, 1.0f},
      {{0.0, 0.5}, 0.3f, 0.3f * 2 * 0.5f + 0.5f},  // starts at 0: no division by 0
      {{0.5, 1.0, 2.0}, 1.5f, 1.0f},               // a zero-wide last step gives 1
      {{}, 1.7f, 1.0f},                            // no fragments: capped at 1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "pressure " << r.in);
    ParserSettings settings;
    settings.stylus.use_fragment = true;
    settings.stylus.fragments = r.fragments;
    // The fragments reach the stylus through the loaded settings, so every row needs a screen of
    // its own.
    DeviceScreen s(0x3000, settings);
    s.screen.SetForceParameter(0, r.in);  // creates the entry, pressure not stored
    ASSERT_EQ(s.screen.PenCandidates().size(), 1u);
    EXPECT_EQ(s.screen.PenCandidates()[0].pressure, 0.0f);
    EXPECT_EQ(s.screen.PenCandidates()[0].time, -1);
    // The second call for the same id is the first to store a pressure and stamp the entry with
    // the running time.
    s.screen.SetForceParameter(0, r.in);
    EXPECT_NEAR(s.screen.PenCandidates()[0].pressure, r.out, 1e-5);
    EXPECT_EQ(s.screen.PenCandidates()[0].time, s.screen.RunningTimeStamp());
  }
}

// A negative id or a NaN pressure creates no entry. Id 2 gets two calls and so has a time; id 3
// gets one and stays at -1. Raising the times must move the first and leave the second, or an
// entry without pressure would look current.
TEST(DeviceSlots, PenEntriesAndPendingTimes) {
  DeviceScreen s;
  s.screen.SetForceParameter(-1, 0.5f);
  s.screen.SetForceParameter(2, std::nanf(""));
  EXPECT_TRUE(s.screen.PenCandidates().empty());
  s.screen.SetForceParameter(2, 0.5f);
  s.screen.SetForceParameter(3, 0.5f);
  s.screen.SetForceParameter(2, 0.5f);  // first time = the running time stamp
  s.screen.RaisePendingTimes(s.screen.RunningTimeStamp() + 40);
  const std::vector<PenEntry> pens = s.screen.PenCandidates();
  ASSERT_EQ(pens.size(), 2u);
  EXPECT_EQ(pens[0].time, s.screen.RunningTimeStamp() + 40);
  EXPECT_EQ(pens[1].time, -1);  // still waiting for its first pressure
}

// Eight finite coefficients are needed. A refused call leaves the transform unset instead of
// storing part of it.
TEST(DeviceSlots, DeviceTransformRefusesBadCoefficients) {
  DeviceScreen s;
  const double good[8] = {2, 0.5, 0.001, 0.25, 3, 0.002, 7, 9};
  double bad[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  // The rest of the set is a plain identity, so the NaN is the one reason to refuse it.
  bad[3] = std::nan("");
  s.screen.SetDeviceTransform(bad, 8);
  // These values are accepted below with a count of 8, so here it is the count that is refused.
  s.screen.SetDeviceTransform(good, 7);
  EXPECT_FALSE(s.screen.Transforms().device_set);
  s.screen.SetDeviceTransform(good, 8);
  const CCvScreen::OutputTransforms t = s.screen.Transforms();
  EXPECT_TRUE(t.device_set);
  // The eight values spread over a 4 x 4 matrix with an untouched z axis: the first three go to
  // places 0, 1 and 3, the next three to 4, 5 and 7, and the offsets 7 and 9 to 12 and 13.
  const std::array<double, 16> expected = {2, 0.5, 0, 0.001, 0.25, 3, 0, 0.002, 0, 0, 1, 0, 7, 9, 0, 1};
  EXPECT_EQ(t.device, expected);
  // Setting the device transform leaves the calibration at its identity.
  EXPECT_EQ(t.calibration[0], 1.0);
  EXPECT_EQ(t.calibration[1], 0.0);
}

// Fields set in the entry win over the defaults, and unset ones fall back to them. Entering HC
// mode sends DE off and leaving it sends DE on, each on a change only.
TEST(DeviceSlots, StrategySwitchesHcModeWithItsCommands) {
  DeviceScreen s(0x3300);  // level-1 firmware
  s.screen.SetDeCapability(1);
  AppStrategy defaults;
  defaults.enter_hc_mode = 0;
  defaults.click_optimize = 1;
  AppStrategy entry;
  entry.enter_hc_mode = 1;
  entry.enter_mulitipoints_4k = 1;
  s.screen.ApplyAppStrategy(entry, defaults);
  EXPECT_TRUE(s.screen.HcMode());
  EXPECT_TRUE(s.screen.MultiPoints4K());
  // The entry leaves click_optimize unset, so this comes from the default of 1.
  EXPECT_TRUE(s.screen.Clicks().enabled());
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(false)), 1);
  s.screen.ApplyAppStrategy(entry, defaults);  // no change, no command
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(false)), 1);
  s.screen.ApplyAppStrategy(AppStrategy(), defaults);  // unset fields take the defaults
  EXPECT_FALSE(s.screen.HcMode());
  EXPECT_FALSE(s.screen.MultiPoints4K());
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(true)), 1);
  // Light levels ask for DE on again while HC mode is off.
  s.screen.OnLightLevels(nullptr, 0);
  EXPECT_EQ(s.CountCommand(device::MakeCommandDE(true)), 2);
}

// A frame-rate option above 0 replaces the default, -1 takes the default, and 0 sends no rate at
// all. The period is 1000 / rate: 50 gives 20 ms and 25 gives 40 ms.
TEST(DeviceSlots, DeviceSettingsFollowAReload) {
  struct Row {
    int32_t option_fps, default_fps;
    float period;
    int sent_fps;  // 0: no frame-rate command
  };
  // Without a rate the period stays at its initial 60 frames per second.
  const Row rows[] = {{-1, 50, 20.0f, 50}, {25, 50, 40.0f, 25}, {0, 50, 1000.0f / 60, 0}, {-1, 0, 1000.0f / 60, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "fps option " << r.option_fps << ", default " << r.default_fps);
    ParserSettings settings;
    settings.default_fps = r.default_fps;
    settings.auto_gain = true;
    settings.dynamic_axis = true;
    settings.dynamic_axis_ignore_y = true;
    DeviceScreen s(0x3000, settings, r.option_fps);
    EXPECT_FLOAT_EQ(s.screen.DefaultFramePeriodMs(), r.period);
    int frame_rate = 0;
    // Recognises a frame-rate command of any rate by its first two bytes, so one with a wrong rate
    // would be counted too; the exact command is checked after it.
    for (const UsbCommandReport& c : s.sender.sent) frame_rate += c.bytes[0] == 0x11 && c.bytes[1] == 0xD3;
    EXPECT_EQ(frame_rate, r.sent_fps > 0 ? 1 : 0);
    if (r.sent_fps > 0) {
      EXPECT_EQ(s.CountCommand(device::MakeFrameRateCommand(r.sent_fps)), 1);
    }
    // These two commands go out once in every row, with or without a frame rate.
    EXPECT_EQ(s.CountCommand(device::MakeCommandE9()), 1);
    EXPECT_EQ(s.CountCommand(device::MakeCommandDB(1)), 1);
    EXPECT_FALSE(s.screen.AveragingFlag());
  }
}
}  // namespace parser_cv_screen_device_points_test

namespace parser_cv_screen_device_points_test {
namespace {

// Records the output flag the strategy hands over.
class FlagDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const JY_KV_Service::DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  // Keeps every call in order, repeated values included, so the test can see how often the flag is
  // sent as well as what it is.
  void SetOutputFlag(uint8_t on) override { flags.push_back(on != 0); }
  bool SendsPassivePen() const override { return true; }
  bool SendFrame(const TouchPointData&) override { return true; }
  void Close() override {}

  std::vector<bool> flags;
};

}  // namespace
}  // namespace parser_cv_screen_device_points_test

namespace parser_cv_screen_device_points_test {
// Every strategy applied while a digitizer is attached hands over one flag. Three flags for the
// three later calls show that the earlier strategy is not sent again when the digitizer is set.
TEST(DeviceSlots, StrategyHandsTheBarrelEraserFlagToTheDigitizer) {
  DeviceScreen s;
  AppStrategy defaults;
  defaults.is_barrel_eraser = 0;
  AppStrategy eraser;
  eraser.is_barrel_eraser = 1;
  s.screen.ApplyAppStrategy(eraser, defaults);  // no digitizer: nothing to tell
  auto digitizer = std::make_shared<FlagDigitizer>();
  s.screen.SetDigitizer(digitizer);
  s.screen.ApplyAppStrategy(eraser, defaults);
  s.screen.ApplyAppStrategy(AppStrategy(), defaults);  // unset: the default's 0
  defaults.is_barrel_eraser = 1;
  s.screen.ApplyAppStrategy(AppStrategy(), defaults);
  EXPECT_EQ(digitizer->flags, (std::vector<bool>{true, false, true}));
}

// The run limit passes through unchanged, -1 included, and the last row turns on auto gain without
// logging, so the two switches cannot be confused.
TEST(DeviceSlots, DeviceSettingsReachTheDeviceObject) {
  struct Row {
    int32_t max_auto_scale_count;
    bool log_led_data, auto_gain;
  };
  const Row rows[] = {{0, false, false}, {7, true, true}, {-1, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "limit " << r.max_auto_scale_count << ", log " << r.log_led_data);
    ParserSettings settings;
    settings.max_auto_scale_count = r.max_auto_scale_count;
    settings.log_led_data = r.log_led_data;
    settings.auto_gain = r.auto_gain;
    DeviceScreen s(0x0930, settings);  // a type 0x09 frame whose build takes gain tables
    EXPECT_EQ(s.screen.ParserRunLimit(), r.max_auto_scale_count);
    EXPECT_EQ(s.screen.FrameLogging(), r.log_led_data);
    EXPECT_EQ(s.screen.WantsGainTable() != 0, r.auto_gain);
  }
}

// ---- Reverse and rotation ----

TEST(CoordinateTransforms, ReverseAndRotationTable) {
  // Each row uses either a reverse or an orientation, so the order of the two calls does not
  // affect the results.
  struct Row {
    int32_t reverse, orientation;
    float x, y;  // expected position of (1000, 2000)
    float w, h;  // expected size of 10 x 20
  };
  // In a 32768 range, reverse 1 turns x = 1000 into 31768, 2 mirrors y and 3 both. Orientation 1
  // gives (32768 - y, x) = (30768, 1000), 2 mirrors both axes, and 3 gives (y, 32768 - x) = (2000,
  // 31768). Quarter turns also swap width and height.
  const Row rows[] = {
      {0, 0, 1000, 2000, 10, 20},  {1, 0, 31768, 2000, 10, 20}, {2, 0, 1000, 30768, 10, 20},
      {3, 0, 31768, 30768, 10, 20}, {0, 1, 30768, 1000, 20, 10}, {0, 2, 31768, 30768, 10, 20},
      {0, 3, 2000, 31768, 20, 10},  {7, -1, 1000, 2000, 10, 20},  // outside the table: none
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "reverse " << r.reverse << ", orientation " << r.orientation);
    FramePoint p;
    p.x = p.box_center_x = 1000;
    p.y = p.box_center_y = 2000;
    p.width = p.box_width = 10;
    p.height = p.box_height = 20;
    // A reverse function works on one coordinate pair, so the position and the box centre need a
    // call each. The rotation takes the whole point and changes both, with the sizes.
    parser::ReverseFor(r.reverse)(&p.x, &p.y, 32768, 32768);
    parser::ReverseFor(r.reverse)(&p.box_center_x, &p.box_center_y, 32768, 32768);
    parser::RotationFor(r.orientation)(p, 32768, 32768);
    EXPECT_FLOAT_EQ(p.x, r.x);
    EXPECT_FLOAT_EQ(p.y, r.y);
    EXPECT_FLOAT_EQ(p.box_center_x, r.x);
    EXPECT_FLOAT_EQ(p.box_center_y, r.y);
    EXPECT_FLOAT_EQ(p.width, r.w);
    EXPECT_FLOAT_EQ(p.height, r.h);
    EXPECT_FLOAT_EQ(p.box_width, r.w);
    EXPECT_FLOAT_EQ(p.box_height, r.h);
  }
}
}  // namespace parser_cv_screen_device_points_test

namespace parser_cv_screen_device_points_test {
namespace {

// The device-point road through the output stages with every stage off: each frame is
// bracketed by its begin and end, and the point keeps the device's position.
TEST(DevicePoints, TapThroughTheOutputWithEveryStageOffIsFramedExactly) {
  DeviceScreen s;
  std::vector<TouchPointData> out;
  // Drops the recording sink, so the points go on through the output stages to the callback.
  s.screen.ResetPointSink();
  s.screen.SetOutputCallback(
      [](const TouchPointData* e, void* context) {
        static_cast<std::vector<TouchPointData>*>(context)->push_back(*e);
      },
      &out);
  // These two lists switch the screen to device points. Like the two empty lists at the end, they
  // produce no output, not even an empty frame.
  s.Points({});
  s.Points({});
  for (int i = 0; i < 3; ++i) s.Points({Touch(4, 16384, 8192)});
  s.Points({Touch(4, 16384, 8192, 0)});
  s.Points({});
  s.Points({});
  std::vector<int32_t> kinds;
  for (const TouchPointData& e : out) kinds.push_back(e.kind);
  const std::vector<int32_t> expected = {kFrameBegin, kTouchDown, kFrameEnd, kFrameBegin, kTouchMove,
                                         kFrameEnd,   kFrameBegin, kTouchMove, kFrameEnd, kFrameBegin,
                                         kTouchUp,    kFrameEnd};
  // Four lists carry the contact, three touching and one lifting it, so four framed events make
  // twelve entries.
  ASSERT_EQ(expected, kinds);
  for (const TouchPointData& e : out) {
    if (e.kind == kFrameBegin || e.kind == kFrameEnd) continue;
    EXPECT_EQ(out[1].id, e.id);
    // The position goes from device units to image pixels and back, so up to 2 units of rounding
    // are allowed.
    EXPECT_NEAR(16384.0, static_cast<double>(e.x), 2.0);
    EXPECT_NEAR(8192.0, static_cast<double>(e.y), 2.0);
  }
}

}  // namespace
}  // namespace parser_cv_screen_device_points_test
