/*
 * Feeds made-up touch events to the single-screen, multi-display and composite point handlers, and
 * compares what reaches a recording digitizer with what the gesture layer is offered. Each test
 * builds a handler on the fixture's gesture recorder, calls Start, pushes events and calls Stop.
 * The recorders are read only after Stop, so the expectations count on Stop returning once the
 * pushed events have been handled. An event carries its own digitizer as a shared pointer, and
 * that pointer decides which recorder the output lands in.
 */
#include "helper/PointHandlers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "gestures/config/HelperSettings.h"
#include "RecordingGestureLayer.h"
#include "platform/Displays.h"
#include "records/test/TouchPointMaker.h"

namespace JY_KV_Service {
namespace helper_point_handlers_test {
namespace {

// Keeps a copy of each event sent to it and ignores every setting. SendFrame and Sent() take the
// same lock, so an event may arrive on one thread while another reads.
class RecordingDigitizer : public IDigitizerDevice {
 public:
  void SetPhysicalSize(int32_t, int32_t) override {}
  void SetOptions(const DigitizerOptionSet&) override {}
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return true; }
  bool SendFrame(const TouchPointData& event) override {
    TouchPointData copy = event;
    copy.digitizer.reset();  // an event refers to this digitizer: keeping it would be a cycle
    std::lock_guard lock(mutex);
    sent.push_back(copy);
    return true;
  }
  void Close() override {}

  // Reduces each event to three numbers so that a whole sequence can be compared with one
  // EXPECT_EQ. y and the other fields are left out, so a mistake in them would go unnoticed here.
  std::vector<std::array<int32_t, 3>> Sent() {  // kind, id, x
    std::lock_guard lock(mutex);
    std::vector<std::array<int32_t, 3>> out;
    for (const TouchPointData& e : sent) out.push_back({e.kind, e.id, static_cast<int32_t>(e.x)});
    return out;
  }

  std::mutex mutex;
  std::vector<TouchPointData> sent;
};

// The gesture layer: records the points it is offered and answers `pass`.
class GestureRecorder : public testfakes::FakeKVServer {
 public:
  explicit GestureRecorder(HelperSettings& settings) : FakeKVServer(settings) {}
  uint8_t OnPoint(const PointItem& point) override {
    std::lock_guard lock(mutex);
    offered.push_back(point);
    return point.id == pass_id;
  }
  bool MouseKeyEnabled() const override { return mouse_key; }

  std::mutex mutex;
  // The tests read this directly, without the lock, which is sound only when no handler is
  // running: after Stop, or before the next handler starts.
  std::vector<PointItem> offered;
  int32_t pass_id = -2;
  bool mouse_key = false;
};

// Builds an event with y fixed at 7. A null `d` stands for an event with no digitizer attached,
// which the single-screen and composite tests both use.
TouchPointData Event(int32_t kind, int32_t id, uint32_t x, std::shared_ptr<IDigitizerDevice> d) {
  TouchPointData e = records_test::TouchPoint(kind, id, x, 7);
  e.digitizer = std::move(d);
  return e;
}

class PointHandlersTest : public testing::Test {
 protected:
  HelperSettings settings_;
  // Built from a reference to settings_, so settings_ has to stay declared above it: members are
  // constructed in this order and destroyed in reverse.
  GestureRecorder gestures_{settings_};
  std::shared_ptr<RecordingDigitizer> digitizer_ = std::make_shared<RecordingDigitizer>();
};

TEST_F(PointHandlersTest, SingleScreenSendsAFramesPointsOnlyAtItsEnd) {
  TouchPointDataHandler handler(gestures_);
  handler.Start();
  handler.Push(Event(kFrameBegin, 1, 500, digitizer_));
  handler.Push(Event(kTouchDown, 3, 100, digitizer_));
  handler.Push(Event(kTouchDown, 4, 200, digitizer_));
  handler.Push(Event(kFrameEnd, 1, 0, nullptr));  // no attachment: nothing, outputs stay pending
  // The first frame never got a usable end, so its two downs are still waiting when this frame
  // begins. They come out together with the move below, under one begin that carries x 600 instead
  // of 500.
  handler.Push(Event(kFrameBegin, 2, 600, digitizer_));
  handler.Push(Event(kTouchMove, 3, 110, digitizer_));
  // This end has a digitizer, so it releases everything pending. The output begin and end both
  // carry id 1, although the pushed ids here are 2, because the handler counts the frames it
  // sends.
  handler.Push(Event(kFrameEnd, 2, 0, digitizer_));
  handler.Stop();
  // One output frame, numbered by the handler, with the last frame-begin x.
  const std::vector<std::array<int32_t, 3>> expected = {
      {kFrameBegin, 1, 600}, {kTouchDown, 3, 100}, {kTouchDown, 4, 200},
      {kTouchMove, 3, 110},  {kFrameEnd, 1, 0}};
  EXPECT_EQ(expected, digitizer_->Sent());
  EXPECT_EQ(7u, gestures_.offered.size());  // the gesture layer sees every event
}

TEST_F(PointHandlersTest, OutputSwitchesGateTheDigitizerButNeverTheGestureLayer) {
  struct Case {
    int32_t touch_enabled;
    bool mouse_key;
    int32_t pass_id;
    size_t sent;  // events reaching the digitizer
  };
  // Each row sets the switches, then pushes the same three points. With touch disabled, or with
  // the mouse key on, none of them may reach the digitizer, yet all three must still be offered to
  // the gesture layer.
  for (const Case& c : {Case{0, false, -2, 0}, Case{1, false, -2, 3}, Case{1, true, -2, 0},
                        Case{1, true, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << c.touch_enabled << c.mouse_key << c.pass_id);
    // A new digitizer per row starts its count at zero. The gesture recorder is shared by all
    // rows, which is why its list is cleared by hand.
    auto digitizer = std::make_shared<RecordingDigitizer>();
    gestures_.offered.clear();
    gestures_.mouse_key = c.mouse_key;
    gestures_.pass_id = c.pass_id;
    gestures_.SetTouchEnabled(c.touch_enabled != 0);
    MultiDisplayScreenPointHandler handler(gestures_);
    handler.Start();
    for (int id : {3, 4, 5}) {
      MultiDisplayScreenPoint p;
      // The event says x 1000 while the wrapper says 42, so the check on the first sent event
      // shows which of the two positions was used.
      p.event = Event(kTouchMove, id, 1000, digitizer);
      p.x = 42;  // the display's own position replaces the desktop one
      handler.Push(p);
    }
    handler.Stop();
    EXPECT_EQ(3u, gestures_.offered.size());
    // An ASSERT, not an EXPECT: a wrong count has to end the test before the code below indexes
    // the first element.
    ASSERT_EQ(c.sent, digitizer->Sent().size());
    if (c.sent > 0) {
      EXPECT_EQ(42, digitizer->Sent()[0][2]);
    }
  }
}

// A member with a fixed digitizer id and output; nothing else is used.
class DigitizerMember : public SingleScreenMember {
 public:
  DigitizerMember(int id, std::shared_ptr<IDigitizerDevice> d) : id_(id), digitizer_(std::move(d)) {}
  void Configure(const device::PhysicalScreenConfig&, int, int, const ScreenRect&) override {}
  // Stores both strings so that Path() and Serial() answer with what the member was opened with.
  // Returning true lets AddMemberScreen succeed without a device.
  bool Open(const std::wstring& path, const std::wstring& serial, const ScreenOptions&) override {
    path_ = path;
    serial_ = serial;
    return true;
  }
  void Close() override {}
  MemberFrame GetFrame() const override { return {}; }
  // Both mappings hand the coordinates back unchanged, so no layout arithmetic enters the test.
  MappedItem MapToDesktop(const PointItem& item) const override { return {item.id, item.x, item.y, 0, 0}; }
  MappedItem MapToCompositeArea(const PointItem& item) const override {
    return {item.id, item.x, item.y, 0, 0};
  }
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
  int VirtualDigitizerId() const override { return id_; }
  std::array<double, 4> MonitorBounds() const override { return {-1, -1, -1, -1}; }
  std::shared_ptr<IDigitizerDevice> Digitizer() const override { return digitizer_; }

 private:
  int id_;
  std::shared_ptr<IDigitizerDevice> digitizer_;
  std::wstring path_;
  std::wstring serial_;
};

// Four members share two digitizers. A frame begin or end without a digitizer must go once to each
// digitizer, not once per member, while a touch goes only to the digitizer it carries.
TEST_F(PointHandlersTest, CompositeFrameEventsReachEachDigitizerOnce) {
  auto first = std::make_shared<RecordingDigitizer>();
  auto second = std::make_shared<RecordingDigitizer>();
  device::CompositeScreen group;
  group.group_id = 1;
  group.total_row = 2;
  group.total_col = 2;
  for (const wchar_t* serial : {L"A", L"B", L"C", L"D"}) {
    device::PhysicalScreenConfig p;
    p.serial = serial;
    group.screens.insert(p);
  }
  device::CompositeScreenConfig config;
  config.AddCompositeScreen(group);
  CompositeScreen screen;
  screen.SetConfiguration(config);
  int made = 0;
  // Members are made in the order they are added, so n runs 0, 1, 2, 3 and the ids come out 0, 1,
  // 0, 1: A and C write to `first`, B and D to `second`. The lambda captures locals by reference,
  // so they must be alive whenever a member is added.
  screen.SetMemberFactory([&]() -> std::unique_ptr<SingleScreenMember> {
    const int n = made++;
    return std::make_unique<DigitizerMember>(n % 2, n % 2 == 0 ? first : second);
  });
  for (const wchar_t* serial : {L"A", L"B", L"C", L"D"}) {
    ASSERT_TRUE(screen.AddMemberScreen(serial, serial, ScreenOptions{}));
  }
  CompositeScreenPointHandler handler(gestures_, screen);
  handler.Start();
  CompositeScreenPoint begin;
  begin.event = Event(kFrameBegin, 9, 1, nullptr);
  CompositeScreenPoint down;
  down.event = Event(kTouchDown, 0, 300, first);
  down.desktop_x = 150;
  // Copying `begin` keeps id 9, x 1 and the missing digitizer, so only the kind differs.
  CompositeScreenPoint end = begin;
  end.event.kind = kFrameEnd;
  handler.Push(begin);
  handler.Push(down);
  handler.Push(end);
  handler.Stop();
  const std::vector<std::array<int32_t, 3>> to_first = {
      {kFrameBegin, 9, 1}, {kTouchDown, 0, 300}, {kFrameEnd, 9, 1}};
  EXPECT_EQ(to_first, first->Sent());
  // Just the begin and the end: the touch carried `first`. Four events here would mean that the
  // frame was repeated for each member.
  EXPECT_EQ(2u, second->Sent().size());
  ASSERT_EQ(3u, gestures_.offered.size());
  EXPECT_EQ(150, gestures_.offered[1].x);  // the gesture layer gets the desktop position
  screen.CloseAllMembers();
}

}  // namespace
}  // namespace helper_point_handlers_test
}  // namespace JY_KV_Service
