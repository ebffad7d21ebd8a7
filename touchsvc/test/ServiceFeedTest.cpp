// The service's frame feed: the touch callback's framing, the descriptor's registry
// values, the device-event filter and the HID pass on fakes; the open, the digitizer
// binding, the calibration and the reopen request on the simulated HID frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/test/ScopedEnv.h"
#include "platform/Displays.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "records/test/TouchPointMaker.h"
#include "touchsvc/ServiceFeed.h"
#include "touchsvc/ServiceWorker.h"
#include "touchsvc/test/FeedTestSupport.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_feed_test {
namespace {

using feedtest::RecordingDigitizer;
using feedtest::RecordingFactory;
using touchsvc::ServiceFeed;
using touchsvc::ServiceFeedSetup;

// One stroke goes from x 400 to 550 in three moves, well away from the side bands, so the feed
// passes it on without holding or splitting it.
constexpr char kDragScene[] =
    "warmup 300\n"
    "0 down 0 400 280\n100 move 0 450 280\n200 move 0 500 280\n300 move 0 550 280\n400 up 0\n600 end\n";

TouchPointData Event(int32_t kind, int32_t id, uint32_t x, uint32_t y = 16384) { return records_test::TouchPoint(kind, id, x, y); }

// A missing key and a missing value both give nullopt, so a caller can tell "never written" from a
// stored 0.
std::optional<uint32_t> Param(const std::string& name) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key) !=
      platform::RegistryResult::kOk) {
    return std::nullopt;
  }
  uint32_t value = 0;
  if (key.ReadDword(name, &value) != platform::RegistryResult::kOk) return std::nullopt;
  return value;
}

// "B1:777 d1@500 E1 ..." for the events a digitizer got.
std::string Show(const std::vector<TouchPointData>& events) {
  std::string out;
  for (const TouchPointData& e : events) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case kFrameBegin: out += "B" + std::to_string(e.id) + ":" + std::to_string(e.x); break;
      case kFrameEnd: out += "E" + std::to_string(e.id); break;
      default:
        // Any kind other than a begin, an end, a down or a move is shown as 'u'.
        out += e.kind == kTouchDown ? 'd' : e.kind == kTouchMove ? 'm' : 'u';
        out += std::to_string(e.id) + "@" + std::to_string(e.x);
    }
  }
  return out;
}

// The feed gets the addresses of the factory and the clock, so both must outlive it. With windows8
// false the feed passes frames through instead of renumbering them.
ServiceFeedSetup FakeSetup(JY_KV_Service::IScreenFactory* factory, const platform::Clock& clock, bool windows8 = true) {
  ServiceFeedSetup setup;
  setup.factory = factory;
  setup.windows8_or_later = windows8;
  setup.clock = &clock;
  setup.display_width = 1920;
  setup.display_height = 1080;
  setup.calibration_tool_running = [] { return false; };
  return setup;
}

TEST(ServiceFeedTest, TouchCallbackRenumbersFramesOnNewerSystemsAndPassesThemOnWindows7) {
  svctest::TempFolder folder("touchsvc-feed");
  platform::FakeClock clock;
  RecordingFactory factory;
  auto digitizer = std::make_shared<RecordingDigitizer>();
  // Three input frames: 41 has a down and an up at x 500, inside the band; 42 has a down at 16384,
  // outside it; 43 has no points at all.
  std::vector<TouchPointData> input = {Event(kFrameBegin, 41, 777), Event(kTouchDown, 1, 500),
                                       Event(kTouchUp, 1, 500),     Event(kFrameEnd, 41, 0),
                                       Event(kFrameBegin, 42, 787), Event(kTouchDown, 2, 16384),
                                       Event(kFrameEnd, 42, 0),     Event(kFrameBegin, 43, 797),
                                       Event(kFrameEnd, 43, 0)};
  // Each event carries its own digitizer, and the feed sends its output there.
  for (TouchPointData& e : input) e.digitizer = digitizer;
  {
    ServiceFeed feed(FakeSetup(&factory, clock));
    // Frame 41 becomes output frames 1 and 2, both with its begin value 777, because the up may
    // not share a frame with the held down. Frame 42 becomes 3, and the empty frame 43 uses up no
    // number.
    for (const TouchPointData& e : input) feed.OnServiceTouchEvent(e);
    // The tap in the band leaves as two frames; the empty input frame as none.
    EXPECT_EQ(Show(digitizer->Events()), "B1:777 d1@500 E1 B2:777 u1@500 E2 B3:787 d2@16384 E3");
    // An event without a digitizer goes nowhere.
    TouchPointData lost = Event(kTouchDown, 5, 16384);
    // The digitizer has 9 events so far, three frames of three. The lost down and the end after it
    // must leave that count as it is.
    feed.OnServiceTouchEvent(lost);
    feed.OnServiceTouchEvent(Event(kFrameEnd, 44, 0));
    EXPECT_EQ(digitizer->Events().size(), 9u);
  }
  {
    auto older = std::make_shared<RecordingDigitizer>();
    for (TouchPointData& e : input) e.digitizer = older;
    ServiceFeed feed(FakeSetup(&factory, clock, /*windows8=*/false));
    for (const TouchPointData& e : input) feed.OnServiceTouchEvent(e);
    // On the older system the same input keeps its numbers 41 to 43, the tap stays in one frame
    // and the empty frame is passed on too.
    EXPECT_EQ(Show(older->Events()), "B41:777 d1@500 u1@500 E41 B42:787 d2@16384 E42 B43:797 E43");
  }
  {
    // The frame count wraps in 32 bits.
    auto wrapped = std::make_shared<RecordingDigitizer>();
    ServiceFeed feed(FakeSetup(&factory, clock));
    // One more frame after 0xFFFFFFFF gives number 0, and the begin and the end must both carry
    // it.
    feed.SetEmittedFramesForTesting(0xFFFFFFFFu);
    for (TouchPointData e : {Event(kFrameBegin, 1, 5), Event(kTouchDown, 3, 16384), Event(kFrameEnd, 1, 0)}) {
      e.digitizer = wrapped;
      feed.OnServiceTouchEvent(e);
    }
    EXPECT_EQ(Show(wrapped->Events()), "B0:5 d3@16384 E0");
  }
}

TEST(ServiceFeedTest, DescriptorWritesTheSizeInHundredthsOfAnInchAndKeepsTheFilterSize) {
  svctest::TempFolder folder("touchsvc-feed");
  platform::FakeClock clock;
  RecordingFactory factory;
  // The rows run in order on one feed and one registry key. The row that writes nothing has to be
  // first, as a later one would find the values of the row before it.
  struct Row {
    uint16_t width_mm, height_mm;
    // Hundredths of an inch, cut and not rounded: 561 mm / 25.4 is 22.0866 inches, stored as 2208.
    // In the same way 999 mm gives 3933 and 250 mm gives 984.
    std::optional<uint32_t> param1, param2;
    // The filter takes the size in millimetres only if both sides are known. A width of 0 with a
    // height of 250 still writes 0 and 984 to the registry, but the filter uses 700 x 394.
    int32_t filter_width, filter_height;
  };
  const std::vector<Row> rows = {
      {0, 0, std::nullopt, std::nullopt, 700, 394},  // changes nothing
      {999, 561, 3933, 2208, 999, 561},
      {0, 250, 0, 984, 700, 394},
  };
  ServiceFeed feed(FakeSetup(&factory, clock));
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width_mm) + " x " + std::to_string(r.height_mm));
    ScreenDescriptor d;
    d.width_mm = r.width_mm;
    d.height_mm = r.height_mm;
    d.SetSerial("KV0042");
    feed.OnScreenDescriptor(&d);
    EXPECT_EQ(Param("Param1"), r.param1);
    EXPECT_EQ(Param("Param2"), r.param2);
    EXPECT_EQ(feed.ScreenWidthMm(), r.filter_width);
    EXPECT_EQ(feed.ScreenHeightMm(), r.filter_height);
    // An optional that holds 0 still counts as set, so the last row expects the serial too. Only
    // the descriptor with both sides 0 leaves the serial empty.
    EXPECT_EQ(feed.OpenSerial(), r.param1 ? "KV0042" : "");
  }
  EXPECT_EQ(Param("Param3"), 32u);
  EXPECT_EQ(Param("Param4"), 6u);
  feed.OnScreenDescriptor(nullptr);  // nothing
}

TEST(ServiceFeedTest, DeviceEventsQueueOnlyTheFramesOwnInterfaces) {
  using platform::DeviceInterfaceClass;
  struct Row {
    uint32_t type;
    DeviceInterfaceClass cls;
    const wchar_t* path;
    // The code to queue: 0 for an arrival, 1 for a removal, and nullopt when the event is to be
    // ignored.
    std::optional<int32_t> code;
  };
  // The class must fit the path, so a bulk path announced as HID is ignored. The same HID path is
  // accepted as a removal but not as an arrival, since an arrival also needs the usage of a device
  // that is present. The rest fail on the product, the vendor, the event type or an empty path.
  const std::vector<Row> rows = {
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kBulkDevice, L"usb#vid_7a3c&pid_0011#9-1#bulk", 0},
      {platform::kDeviceEventRemoveComplete, DeviceInterfaceClass::kBulkDevice, L"usb#vid_7a3c&pid_0011#9-1#bulk", 1},
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kHid, L"usb#vid_7a3c&pid_0011#9-1#bulk", std::nullopt},
      {platform::kDeviceEventRemoveComplete, DeviceInterfaceClass::kHid, L"hid#vid_7a3c&pid_0001&mi_00&col02#9-1#hidraw3", 1},
      // Not present, so its usage cannot be read: nothing.
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kHid, L"hid#vid_7a3c&pid_0001&mi_00&col02#9-1#hidraw3",
       std::nullopt},
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kHid, L"hid#vid_7a3c&pid_0017&mi_00&col01#9-1#hidraw4",
       std::nullopt},
      {platform::kDeviceEventRemoveComplete, DeviceInterfaceClass::kHid, L"hid#vid_7a3c&pid_0017#9-1#hidraw4",
       std::nullopt},
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kHid, L"hid#vid_1234&pid_0001#9-1#hidraw5", std::nullopt},
      {0x8001, DeviceInterfaceClass::kBulkDevice, L"usb#vid_7a3c&pid_0011#9-1#bulk", std::nullopt},
      {platform::kDeviceEventArrival, DeviceInterfaceClass::kHid, L"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(platform::WideToUtf8(r.path));
    const platform::ServiceDeviceEvent event{r.cls, r.path};
    EXPECT_EQ(ServiceFeed::HandleDeviceEvent(r.type, &event), r.code);
  }
  // An event without data is ignored like a foreign one, so the caller need not check for null
  // first.
  EXPECT_EQ(ServiceFeed::HandleDeviceEvent(platform::kDeviceEventArrival, nullptr), std::nullopt);
}

TEST(ServiceFeedTest, HidPassPrimesTouchProductsUnlessSetupRunsOrOnWindows7) {
  svctest::TempFolder folder("touchsvc-feed");
  platform::FakeClock clock;
  RecordingFactory factory;
  // The hooks of both feeds below write to this one list through a reference, so it is cleared
  // whenever a new check needs an empty start.
  std::vector<std::wstring> primed;
  auto setup = [&](bool windows8) {
    ServiceFeedSetup s = FakeSetup(&factory, clock, windows8);
    // Two interfaces are listed, but only the one with pid_0017 passes the product check, so one
    // path is expected and not two.
    s.hid_pass.list_touch_hid = [] {
      return std::vector<std::wstring>{L"hid#vid_7a3c&pid_0017&mi_00&col01#9-2#hidraw4", L"hid#vid_7a3c&pid_0099#9-3#hidraw5"};
    };
    s.hid_pass.is_touch_product = [](const std::wstring& path) { return path.find(L"pid_0017") != std::wstring::npos; };
    s.hid_pass.prime = [&](const std::wstring& path) { primed.push_back(path); };
    return s;
  };
  ServiceFeed feed(setup(true));
  feed.RunHidPass();
  EXPECT_EQ(primed, std::vector<std::wstring>{L"hid#vid_7a3c&pid_0017&mi_00&col01#9-2#hidraw4"});

  ServiceFeed older(setup(false));
  // Cleared first, so that an empty list afterwards shows that the older system primed nothing.
  primed.clear();
  older.PrimeTouchInterfaces();
  EXPECT_TRUE(primed.empty());

  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, touchsvc::kSetupStateKey, &key),
            platform::RegistryResult::kOk);
  // The feed was built before this value existed and still obeys it, so the setup state has to be
  // read at each pass and not once at construction.
  ASSERT_EQ(key.WriteString("ImageState", "IMAGE_STATE_UNDEPLOYABLE"), platform::RegistryResult::kOk);
  EXPECT_TRUE(touchsvc::IsWindowsSetupInProgress());
  feed.PrimeTouchInterfaces();
  EXPECT_TRUE(primed.empty());
  // The lower-case spelling must count as a finished setup too.
  ASSERT_EQ(key.WriteString("ImageState", "image_state_complete"), platform::RegistryResult::kOk);
  EXPECT_FALSE(touchsvc::IsWindowsSetupInProgress());
  feed.PrimeTouchInterfaces();
  // The list was empty until here, so the one entry comes from this last pass.
  EXPECT_EQ(primed.size(), 1u);
}

// Member order matters here: both variables take the folder's path, so the folder must be built
// before them, and it goes only after they are restored. A test's feed is a local, so it is
// destroyed before the clock, the notification center and the factory it points to.
class FeedOnFrameTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServiceFeed> MakeFeed(bool windows8 = true) {
    ServiceFeedSetup setup = FakeSetup(&factory_, clock_, windows8);
    // Bulk read failures reach the feed through this center, so a test can post them itself.
    setup.notifications = &center_;
    return std::make_unique<ServiceFeed>(std::move(setup));
  }

  svctest::TempFolder folder_{"touchsvc-feed"};
  device_test::ScopedEnv home_{"KAVREL_HOME", folder_.path()};
  device_test::ScopedEnv data_{"KAVREL_DATA_DIR", folder_.path()};
  platform::FakeClock clock_;
  NotificationCenter center_;
  RecordingFactory factory_;
};

// Every output event lies inside a begin and an end of the same number; numbers count
// up from 1; each output frame's begin carries the x of the input frame it came from.
void ExpectRenumberedFrames(const std::vector<TouchPointData>& input, const std::vector<TouchPointData>& output) {
  std::vector<uint32_t> input_values;  // begin x of the input frames that had points
  uint32_t value = 0;
  bool points = false;
  for (const TouchPointData& e : input) {
    if (e.kind == kFrameBegin) {
      value = e.x;
      points = false;
    } else if (e.kind == kFrameEnd) {
      // A frame without points is left out, as the feed drops it. If 777 has a down and 797 is
      // empty, only 777 is expected in the output.
      if (points) input_values.push_back(value);
    } else {
      points = true;
    }
  }
  // -1 means that no frame is open. It cannot be mistaken for a frame number, because those count
  // up from 1 here.
  int32_t open = -1;
  int32_t expected_number = 1;
  size_t frame = 0;
  std::vector<TouchPointData> points_out;
  for (const TouchPointData& e : output) {
    if (e.kind == kFrameBegin) {
      ASSERT_EQ(open, -1) << "a begin inside a frame";
      EXPECT_EQ(e.id, expected_number);
      // Guards the index in the next line: an output frame more than the input had must fail the
      // test, not read past the end.
      ASSERT_LT(frame, input_values.size());
      EXPECT_EQ(e.x, input_values[frame]);
      open = e.id;
    } else if (e.kind == kFrameEnd) {
      // An end without a begin fails here too, because open is then -1.
      ASSERT_EQ(e.id, open);
      open = -1;
      ++expected_number;
      ++frame;
    } else {
      ASSERT_NE(open, -1) << "an event outside a frame";
      points_out.push_back(e);
    }
  }
  EXPECT_EQ(open, -1);
  // The loop catches a frame too many, and this line catches one that got lost.
  EXPECT_EQ(frame, input_values.size());
  // A drag in the middle of the frame passes unchanged: a down, its moves, its up.
  size_t down = 0;
  while (down < points_out.size() && points_out[down].kind != kTouchDown) ++down;
  // Moves ahead of the first down can belong to a stroke that the feed joined halfway, so the
  // check starts at the down.
  ASSERT_LT(down, points_out.size());
  size_t up = down;
  while (up < points_out.size() && points_out[up].kind != kTouchUp) ++up;
  ASSERT_LT(up, points_out.size());
  // The distance from down to up is one more than the number of events between them, so 2 means at
  // least one move.
  EXPECT_GE(up - down, 2u);
  for (size_t i = down; i <= up; ++i) {
    EXPECT_EQ(points_out[i].id, points_out[down].id);
    if (i > down && i < up) {
      EXPECT_EQ(points_out[i].kind, kTouchMove);
    }
  }
}

// True once the digitizer got an up after a down (the scene loops, so the feed may
// have been bound in the middle of a stroke).
bool SawWholeStroke(const RecordingDigitizer& digitizer) {
  bool down = false;
  for (const TouchPointData& e : digitizer.Events()) {
    if (e.kind == kTouchDown) down = true;
    if (e.kind == kTouchUp && down) return true;
  }
  return false;
}

TEST_F(FeedOnFrameTest, DragReachesTheDigitizerAsRenumberedFramesAndTheSizeIsStored) {
  feedtest::SimulatedFrame frame(kDragScene, /*loop=*/true);
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  EXPECT_TRUE(feed->IsScreenOpen());
  EXPECT_EQ(feed->Digitizer(), factory_.digitizer);
  // The scene runs in its own time. Closing before a whole stroke has arrived would leave the
  // helper without a down and an up to check.
  ASSERT_TRUE(feedtest::WaitFor([&] { return SawWholeStroke(*factory_.digitizer); }));
  feed->CloseServiceScreen();
  EXPECT_FALSE(feed->IsScreenOpen());
  EXPECT_EQ(factory_.digitizer->Closes(), 1);
  EXPECT_EQ(feed->Digitizer(), nullptr);
  // Compared only after the close, when the last output frame is complete and no new events are
  // expected.
  ExpectRenumberedFrames(factory_.Input(), factory_.digitizer->Events());
  // The frame reports 999 x 561 mm, and 999 / 25.4 is 39.33 inches, stored as 3933.
  EXPECT_EQ(Param("Param1"), 3933u);
  EXPECT_EQ(Param("Param2"), 2208u);
  EXPECT_EQ(feed->ScreenWidthMm(), 999);
  EXPECT_EQ(feed->ScreenHeightMm(), 561);
}

TEST_F(FeedOnFrameTest, ATapInTheLeftBandLeavesAsTwoFramesTheDownThenTheUp) {
  // The finger goes down at x 8, at the far left, and is lifted at 80 without a move. The feed
  // must then let go of the held down as a tap.
  feedtest::SimulatedFrame frame("0 down 0 8 280 8\n80 up 0\n400 end\n", /*loop=*/true);
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  ASSERT_TRUE(feedtest::WaitFor([&] { return SawWholeStroke(*factory_.digitizer); }));
  feed->CloseServiceScreen();
  const std::vector<TouchPointData> output = factory_.digitizer->Events();
  size_t down = 0;
  while (down < output.size() && output[down].kind != kTouchDown) ++down;
  // Needed so that down - 1, the begin of the frame, is a valid index.
  ASSERT_GE(down, 1u);
  // The furthest index read below is down + 4, so the list must have at least down + 5 entries.
  ASSERT_LE(down + 5, output.size());
  // begin, down, end, begin, up, end: the held down at its own place, then the up.
  EXPECT_EQ(output[down - 1].kind, kFrameBegin);
  EXPECT_EQ(output[down + 1].kind, kFrameEnd);
  EXPECT_EQ(output[down + 2].kind, kFrameBegin);
  EXPECT_EQ(output[down + 3].kind, kTouchUp);
  EXPECT_EQ(output[down + 3].id, output[down].id);
  EXPECT_EQ(output[down + 4].kind, kFrameEnd);
  // Both halves of the tap count as full frames, so the second has the next number.
  EXPECT_EQ(output[down + 2].id, output[down - 1].id + 1);
  EXPECT_LT(output[down].x, 700u);  // inside the band, not moved to the edge
}

TEST_F(FeedOnFrameTest, OnWindows7TheDigitizerGetsTheInputFramesUnchanged) {
  feedtest::SimulatedFrame frame(kDragScene, /*loop=*/true);
  std::unique_ptr<ServiceFeed> feed = MakeFeed(/*windows8=*/false);
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  ASSERT_TRUE(feedtest::WaitFor([&] { return SawWholeStroke(*factory_.digitizer); }));
  feed->CloseServiceScreen();
  const std::vector<TouchPointData> input = factory_.Input();
  const std::vector<TouchPointData> output = factory_.digitizer->Events();
  // Up to the stroke's up, the digitizer saw exactly what the screen delivered.
  size_t up = 0;
  while (up < output.size() && output[up].kind != kTouchDown) ++up;
  while (up < output.size() && output[up].kind != kTouchUp) ++up;
  // Both lists must reach as far as the up, or the loop below would read past the end of the
  // shorter one.
  ASSERT_LT(up, output.size());
  ASSERT_LT(up, input.size());
  // The same index is compared in both lists, so an event added, dropped or moved before the up
  // would show as a mismatch.
  for (size_t i = 0; i <= up; ++i) {
    EXPECT_EQ(output[i].kind, input[i].kind) << i;
    EXPECT_EQ(output[i].id, input[i].id) << i;
    EXPECT_EQ(output[i].x, input[i].x) << i;
  }
}

TEST_F(FeedOnFrameTest, BulkReadFailureOfTheOpenFrameAsksForAReopen) {
  feedtest::SimulatedFrame frame("0 down 0 400 280\n60000 end\n");
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  feed->AddBulkReadCallback();
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  // The serial comes with the descriptor, which can arrive after the open has returned. Posting
  // earlier would compare against an empty serial.
  ASSERT_TRUE(feedtest::WaitFor([&] { return !feed->OpenSerial().empty(); }));
  const std::wstring serial = platform::Utf8ToWide(feed->OpenSerial());
  // Posts one failure and returns whether a reopen is now requested. A request stays set until the
  // frame is closed or reopened, so the cases that must not set it all come before the one that
  // does.
  auto post = [&](int32_t code, std::vector<NotifyValue> items) {
    center_.PostList(touchsvc::kBulkReadCategory, code, items);
    return feed->ReopenRequested();
  };
  // From here each post differs in one point from the one that works: another error number, code 0
  // in place of 1, a foreign serial, a missing number, a number where the serial belongs, and a
  // plain number in place of a list.
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(1167)}));
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(995)}));
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(22)}));
  EXPECT_FALSE(post(0, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(31)}));
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(L"OTHER"), NotifyValue::MakeInt(31)}));
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(serial.c_str())}));
  EXPECT_FALSE(post(1, {NotifyValue::MakeInt(5), NotifyValue::MakeInt(31)}));
  center_.PostInt(touchsvc::kBulkReadCategory, 1, 31);
  EXPECT_FALSE(feed->ReopenRequested());
  // Code 1, the open frame's own serial and the number 31 together make the request.
  EXPECT_TRUE(post(1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(31)}));
  feed->CloseServiceScreen();
  // The close drops the request, so it cannot carry over to the next open.
  EXPECT_FALSE(feed->ReopenRequested());
  // Closed: the same failure asks for nothing.
  EXPECT_FALSE(post(1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(31)}));
  feed->RemoveBulkReadCallback();
}

TEST_F(FeedOnFrameTest, AFrameWithAZrSerialIsNeverOpened) {
  feedtest::SimulatedFrame frame("0 down 0 400 280\n1000 end\n");
  factory_.serial_override = L"zR0001";
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  // The result is still kScreenOpened although the frame was skipped, so a caller has to ask
  // IsScreenOpen to learn whether a frame is really open.
  EXPECT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  EXPECT_FALSE(feed->IsScreenOpen());
  EXPECT_EQ(factory_.opens, 0);
}

TEST_F(FeedOnFrameTest, StoredTransformIsAppliedAtOpenUnlessAllZeroOrNotFinite) {
  feedtest::SimulatedFrame frame("0 down 0 400 280\n60000 end\n", /*loop=*/true);
  factory_.virtual_ok = false;  // and the frame has no digitizer of its own: events dropped
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  EXPECT_EQ(feed->Digitizer(), nullptr);
  // No table has been set yet, so the first open applies none.
  EXPECT_TRUE(factory_.calibrations.empty());

  // The braces set all sixteen values to zero; the three set below are enough to make the table
  // count as stored.
  std::array<double, 16> table{};
  table[0] = 1.5;
  table[5] = 0.75;
  table[15] = 1;
  feed->SetCalibrationTable(table);
  // Setting a table does not touch a frame that is already open, so the test opens again to have
  // it applied.
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  ASSERT_EQ(factory_.calibrations.size(), 1u);
  EXPECT_EQ(factory_.calibrations[0], std::vector<double>(table.begin(), table.end()));

  // One value that is not a number spoils the whole table, even though the other entries are still
  // good. The count below therefore stays at 1.
  table[3] = std::numeric_limits<double>::quiet_NaN();
  feed->SetCalibrationTable(table);
  ASSERT_EQ(feed->OpenServiceScreen(), kScreenOpened);
  EXPECT_EQ(factory_.calibrations.size(), 1u);
  feed->CloseServiceScreen();
}

// The worker with the real feed: a client's claim closes the frame and its digitizer;
// the release opens it again and the descriptor is written again; a bulk failure
// reopens the frame in the next cycle.
TEST_F(FeedOnFrameTest, WorkerClaimClosesAndReleaseReopensTheFrame) {
  feedtest::SimulatedFrame frame("0 down 0 400 280\n60000 end\n", /*loop=*/true);
  std::unique_ptr<ServiceFeed> feed = MakeFeed();
  MemoryServicePipes pipes;
  svctest::RecordingKeeper keeper;
  platform::FakeProcesses processes;
  // The worker opens the process that makes a claim, so the fake list must know 300 before the
  // message arrives.
  processes.Add(300);
  ServiceWorkerSetup setup;
  // The worker holds plain pointers to the feed, the keeper and the pipes. They are declared
  // before it and so outlive it.
  setup.feed = feed.get();
  setup.relay = &keeper;
  setup.pipes = &pipes;
  setup.open_process = processes.Opener();
  setup.service_folder = folder_.path() + "/";
  ServiceWorker worker(std::move(setup));
  // The frame is open when Start returns. After that the test runs each cycle itself, so the
  // effect of a message can be checked right after RunCycle.
  worker.Start();
  ASSERT_TRUE(feed->IsScreenOpen());
  // The descriptor is handled after the open, so its registry value has to be waited for.
  ASSERT_TRUE(feedtest::WaitFor([] { return Param("Param1").has_value(); }));

  // The message is the command, a zero byte, the process id as text and another zero byte. The
  // length 12 covers the eleven letters and the zero; without it the string would end before the
  // zero. The id in the text is the same as the sender's, 300.
  pipes.SendText(std::string("closedevice\0", 12) + "300" + std::string(1, '\0'), 300, 1000);
  worker.RunCycle();
  EXPECT_EQ(worker.ClaimedProcessId(), 300u);
  EXPECT_FALSE(feed->IsScreenOpen());
  EXPECT_EQ(feed->Digitizer(), nullptr);
  EXPECT_EQ(factory_.digitizer->Closes(), 1);

  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key),
            platform::RegistryResult::kOk);
  // With the old value gone, finding Param1 again proves that the descriptor was written anew
  // after the release.
  ASSERT_EQ(key.DeleteValue("Param1"), platform::RegistryResult::kOk);
  pipes.SendText(std::string("opendevice\0", 11) + "300" + std::string(1, '\0'), 300, 1000);
  worker.RunCycle();
  // 0 means that no process holds the frame.
  EXPECT_EQ(worker.ClaimedProcessId(), 0u);
  EXPECT_TRUE(feed->IsScreenOpen());
  EXPECT_EQ(feed->Digitizer(), factory_.digitizer);
  // A missing value never equals 3933, so the wait goes on until the new write.
  EXPECT_TRUE(feedtest::WaitFor([] { return Param("Param1") == 3933u; }));

  // Counted after the release has opened the frame, so the only further open expected is the one
  // for the bulk failure.
  const int opens = factory_.opens;
  ASSERT_TRUE(feedtest::WaitFor([&] { return !feed->OpenSerial().empty(); }));
  const std::wstring serial = platform::Utf8ToWide(feed->OpenSerial());
  center_.PostList(touchsvc::kBulkReadCategory, 1, {NotifyValue::MakeWideText(serial.c_str()), NotifyValue::MakeInt(31)});
  // The post only marks the request; the worker reads it in its cycle and opens the frame again
  // there.
  worker.RunCycle();
  EXPECT_EQ(factory_.opens, opens + 1);
  EXPECT_TRUE(feed->IsScreenOpen());
  // The request is used up by the reopen. If it stayed set, the next cycle would open the frame
  // once more.
  EXPECT_FALSE(feed->ReopenRequested());
  // The exit closes the frame while the feed and the pipes still exist.
  worker.Exit();
  EXPECT_FALSE(feed->IsScreenOpen());
}

}  // namespace
}  // namespace touchsvc_service_feed_test
