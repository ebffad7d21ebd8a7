// The socket translator's point paths, its gestures and the frame senders' bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/sdk/BroadcastPoint.h"
#include "gestures/sdk/SocketClientSender.h"
#include "gestures/sdk/SocketTranslator.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/SdkRecordingHost.h"

namespace gestures_socket_translator_test {
namespace {

using namespace JY_KV_Service;

// Builds one touch item from raw touch units. The tests show the kinds: 0 is a down, 1 a move, 2
// an up, 4 opens a frame and 5 closes it. With the display that SetUp maps, x = 1600 is pixel 100.
PointItem Point(int32_t kind, int16_t id = 0, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0) {
  PointItem p;
  p.kind = kind;
  p.id = id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}
// A frame marker reuses the point fields: id carries the frame number and x a value that a frame
// message returns as its second argument, here 1000.
PointItem Begin(int16_t frame) { return Point(4, frame, 1000); }
PointItem End(int16_t frame) { return Point(5, frame); }

// One sent message: its name and its arguments.
struct Message {
  std::string name;
  std::vector<ExternalValue> args;
};

class SocketTranslatorTest : public gesturetest::GestureStateTest {
 protected:
  // The base SetUp has to run first, because MapDisplays then replaces the desktop mapping that
  // the pixel expectations are computed from.
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("2048x2048+0+0");  // 16 touch units a pixel
    host.connected = {5};
  }
  // Registers the translator with the host under id 5, so BroadcastPoint(host, ...) can reach it
  // as well as direct calls on the returned pointer. A test that needs a second translator takes
  // client 5 out of the host first.
  std::shared_ptr<SocketTranslator> Make(int32_t flags, int32_t version) {
    auto t = std::make_shared<SocketTranslator>(5, host);
    t->SetFlags(flags);
    t->SetVersion(version);
    host.FindOrCreateClient(5, [&] { return t; });
    return t;
  }
  // Drains the host: a call returns just the messages since the previous call. A text that does
  // not parse fails the test but still gets an entry, so the message counts stay true.
  std::vector<Message> Sent() {
    std::vector<Message> out;
    for (const std::string& text : host.SentTo(5)) {
      Message m;
      EXPECT_TRUE(ParseInvoke(text, m.name, m.args)) << text;
      out.push_back(m);
    }
    host.ClearSent();
    return out;
  }
  // Goes through Sent and so drains the host too; a test can ask for the names or for the
  // arguments of a batch, not both.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Message& m : Sent()) names.push_back(m.name);
    return names;
  }
  // The points of a frame message, each as its values.
  static std::vector<ExternalArray> FramePoints(const Message& m) {
    // Argument 2 of a frame message is the array of points, after the frame number and the frame
    // value. at() throws if a sender wrote fewer arguments, which fails the test instead of
    // reading past the end.
    std::vector<ExternalArray> out;
    ExternalArray points;
    EXPECT_EQ(ExternalResult::kOk, m.args.at(2).ToArray(points));
    for (const ExternalValue& p : points) {
      ExternalArray values;
      EXPECT_EQ(ExternalResult::kOk, p.ToArray(values));
      out.push_back(values);
    }
    return out;
  }

  sdktest::SdkRecordingHost host;
};

TEST_F(SocketTranslatorTest, Version100ClientGetsOneKavrelPerPointInPixels) {
  Make(SDK_ALL_POINTS, 0x100);
  // The begin and end items leave no trace at this version; only the down and the move come out,
  // one message each.
  for (const PointItem& p : {Begin(1), Point(0, 2, 1600, 3200, 32, 48), Point(1, 2, 1616, 3200), End(1)}) {
    BroadcastPoint(host, p);
  }
  const std::vector<Message> sent = Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("kavrel", sent[0].name);
  // The order is id, kind, x, y, width, height, with sizes scaled like positions: 1600 / 16 = 100,
  // 3200 / 16 = 200, 32 / 16 = 2 and 48 / 16 = 3.
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{2}, int32_t{0}, int32_t{100}, int32_t{200}, int32_t{2}, int32_t{3}}),
            sent[0].args);
  EXPECT_EQ((std::vector<ExternalValue>{int32_t{2}, int32_t{1}, int32_t{101}, int32_t{200}, int32_t{0}, int32_t{0}}),
            sent[1].args);
}

TEST_F(SocketTranslatorTest, ClientsWithoutAllPointsGetNothingFromTheBroadcast) {
  // The two flags given here concern the application's points and the gestures. The broadcast
  // looks for SDK_ALL_POINTS, so a framed version and a complete frame make no difference.
  Make(SDK_APP_POINTS | SDK_ALL_GESTURES, 0x300);
  for (const PointItem& p : {Begin(1), Point(0, 2, 1600, 3200), End(1)}) BroadcastPoint(host, p);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SocketTranslatorTest, FramedClientJoiningMidTouchWaitsForAFrameAndSeesMovesAsDowns) {
  Make(SDK_ALL_POINTS, 0x300);
  BroadcastPoint(host, Point(1, 2, 1600, 1600));  // in the middle of a frame
  BroadcastPoint(host, End(0));
  EXPECT_TRUE(Sent().empty());

  // Point 2 has been touching since before the client could see a whole frame, so its first
  // visible item is a move. Frame 1 must introduce it as a down; in frame 2 it is known and stays
  // a move.
  for (const PointItem& p : {Begin(1), Point(1, 2, 1616, 1600), Point(0, 3, 3200, 3200), End(1), Begin(2),
                             Point(1, 2, 1632, 1600), End(2)}) {
    BroadcastPoint(host, p);
  }
  const std::vector<Message> sent = Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("frame4", sent[0].name);
  EXPECT_EQ(ExternalValue(int32_t{1}), sent[0].args[0]);
  EXPECT_EQ(ExternalValue(int32_t{1000}), sent[0].args[1]);
  const auto first = FramePoints(sent[0]);
  ASSERT_EQ(2u, first.size());
  // A version-0x300 point has 11 values; index 1 is the kind and index 2 the x in pixels, 1616 /
  // 16 = 101.
  ASSERT_EQ(11u, first[0].size());
  EXPECT_EQ(ExternalValue(int32_t{0}), first[0][1]);  // a move shown as a down
  EXPECT_EQ(ExternalValue(int32_t{101}), first[0][2]);
  EXPECT_EQ(ExternalValue(int32_t{0}), first[1][1]);
  const auto second = FramePoints(sent[1]);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(ExternalValue(int32_t{1}), second[0][1]);
}

// The versions are the edges of each sender's range: 0x1FF still gets the 6-value frame and 0x200
// the 8-value one, 0x203 and 0x204 part frame2 from frame3, and everything tested from 0x300 up
// gets frame4.
TEST_F(SocketTranslatorTest, FrameSendersCarryTheirNumberOfValues) {
  const struct {
    int32_t version;
    const char* name;
    size_t values;
  } cases[] = {{0x101, "frame", 6}, {0x1FF, "frame", 6}, {0x200, "frame2", 8}, {0x203, "frame2", 8},
               {0x204, "frame3", 9}, {0x2FF, "frame3", 9}, {0x300, "frame4", 11}, {0x7FFFFFFF, "frame4", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto t = Make(SDK_ALL_POINTS, c.version);
    // SendPoint is called directly because the broadcast does not pass frame events to a 0x101
    // client, which would leave the first case without a message.
    for (const PointItem& p : {Begin(1), Point(0, 2, 1600, 1600), End(1)}) t->SendPoint(p);
    const std::vector<Message> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(c.name, sent[0].name);
    ASSERT_EQ(1u, FramePoints(sent[0]).size());
    EXPECT_EQ(c.values, FramePoints(sent[0])[0].size());
    // Frees id 5 so that the next round's Make registers its own translator.
    host.TakeClient(5);
  }
}

TEST_F(SocketTranslatorTest, FramesWithoutPointsAndClientsThatNeverSeeAFrameEnd) {
  auto t = Make(SDK_ALL_POINTS, 0x200);
  // A begin followed at once by an end still sends a message, with an empty point array.
  t->SendPoint(Begin(3));
  t->SendPoint(End(3));
  const std::vector<Message> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(FramePoints(sent[0]).empty());
  host.TakeClient(5);

  // A version-0x101 client is never passed frame events: its sender gets nothing out.
  Make(SDK_ALL_POINTS, 0x101);
  for (const PointItem& p : {Begin(1), Point(0, 2, 1600, 1600), End(1)}) BroadcastPoint(host, p);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SocketTranslatorTest, FrameSenderKeepsAtMostItsBoundLoggedOnce) {
  gesturetest::LogCapture log;
  SocketClientSender_2 sender;
  // The sender is driven without a translator and without a frame begin, so the points pile up
  // with nothing to flush them. 3000 is more than the bound; the surplus is dropped and the log
  // line is written once, not per point.
  for (int i = 0; i < 3000; ++i) sender.OnTouchData(host, 5, Point(1, 1, i));
  EXPECT_EQ(SocketClientSender_2::kMaxFramePoints, sender.PointCount());
  // Without a begin the frame number stays -1 and the frame value 0. The end item still empties
  // the list, so the sender can collect again.
  EXPECT_EQ(-1, sender.FrameNumber());
  EXPECT_EQ(0, sender.FrameValue());
  EXPECT_EQ(1u, gesturetest::CountOf(log.Text(), "further points dropped"));
  sender.OnTouchData(host, 5, End(0));
  EXPECT_EQ(0u, sender.PointCount());
}

TEST_F(SocketTranslatorTest, ApplicationPathMoveThresholdInPixels) {
  auto t = Make(SDK_APP_POINTS, 0x100);
  // The case (7, 8) proves the cut to a whole number: its distance is about 10.63 pixels, which
  // passes 10 but would not pass 10.9. (6, 8) is exactly 10 and is held back, so a move must go
  // beyond the threshold.
  t->SetMoveThreshold(10.9);  // whole part 10
  const struct {
    int32_t dx;
    int32_t dy;
    bool passed;
  } cases[] = {{6, 8, false}, {7, 8, true}, {0, 10, false}, {0, 11, true}, {-6, -8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx * 100 + c.dy);
    t->OnTouchPoint(Point(0, 1, 16000, 16000), 0);
    // Offsets are in pixels and are multiplied by 16 to give touch units. The down just before
    // sets the point that the distance is measured from.
    t->OnTouchPoint(Point(1, 1, 16000 + 16 * c.dx, 16000 + 16 * c.dy), 0);
    t->OnTouchPoint(Point(2, 1, 16000, 16000), 0);
    // Down and up are sent whatever the distance; only the move between them depends on the
    // threshold.
    EXPECT_EQ((c.passed ? std::vector<std::string>{"kavrel", "kavrel", "kavrel"}
                        : std::vector<std::string>{"kavrel", "kavrel"}),
              Names());
  }
  // Threshold 0 passes every move, even one that did not move.
  t->SetMoveThreshold(0);
  t->OnTouchPoint(Point(0, 1, 16000, 16000), 0);
  t->OnTouchPoint(Point(1, 1, 16000, 16000), 0);
  EXPECT_EQ(2u, Sent().size());
}

TEST_F(SocketTranslatorTest, ApplicationPathRawToleranceAndFrames) {
  auto t = Make(SDK_APP_POINTS, 0x300);  // threshold -1: the raw move tolerance in mm
  const double gestureScale = CurrentDesktopMapping().gesture_scale;
  // The cast drops the fraction, so oneMm is at or below one millimetre and oneMm + 1 is above it.
  // That puts the two later frames on either side of the tolerance of 1.0.
  const int32_t oneMm = static_cast<int32_t>(gestureScale);
  // A frame whose moves are all left out sends neither its begin nor its end.
  for (const PointItem& p : {Begin(1), Point(0, 1, 16000, 16000), End(1)}) t->OnTouchPoint(p, 1.0);
  EXPECT_EQ(std::vector<std::string>{"frame4"}, Names());
  // Both moves are measured from the down of frame 1, at 16000: one has distance 0 and the other
  // at most a millimetre, so nothing of frame 2 goes out.
  for (const PointItem& p : {Begin(2), Point(1, 1, 16000, 16000), Point(1, 1, 16000 + oneMm, 16000), End(2)}) {
    t->OnTouchPoint(p, 1.0);
  }
  EXPECT_TRUE(Sent().empty());
  // One surviving move: begin just before it, end after it.
  for (const PointItem& p : {Begin(3), Point(1, 1, 16000 + oneMm + 1, 16000), End(3)}) t->OnTouchPoint(p, 1.0);
  const std::vector<Message> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  // The held-back begin of frame 2 must not leak into this message: the number is 3.
  EXPECT_EQ(ExternalValue(int32_t{3}), sent[0].args[0]);
  EXPECT_EQ(1u, FramePoints(sent[0]).size());

  // Without SDK_APP_POINTS the application path sends nothing.
  t->SetFlags(SDK_APP_GESTURES);
  for (const PointItem& p : {Begin(4), Point(2, 1, 0, 0), End(4)}) t->OnTouchPoint(p, 1.0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SocketTranslatorTest, GesturesAndMoveToleranceWhileTheApplicationIsTouched) {
  // SDK_APP_GESTURES has two effects here: OnGesture sends a message, and Begin and End swap the
  // process-wide move tolerance for the client's own and back.
  auto t = Make(SDK_APP_GESTURES, 0x100);
  EXPECT_EQ("", t->GetName());
  t->SetApplication("app.exe", 12);
  EXPECT_EQ("app.exe", t->GetName());
  GestureEvent start;
  start.code = kGestureTouchStart;
  t->OnGesture(start);
  EXPECT_EQ(std::vector<std::string>{"gesture"}, Names());

  const double scale = CurrentDesktopMapping().gesture_scale;
  SetMoveDistance(300);
  t->SetMoveThreshold(32768);  // 2048 px per axis: d = 2896
  t->Begin(platform::kNoWindow);
  // 2896 is the diagonal of 2048 by 2048. The margin of one unit leaves room for rounding in the
  // conversions.
  EXPECT_NEAR(2896, MoveDistance(), 1);
  t->End();
  EXPECT_NEAR(300, MoveDistance(), 1);
  // A client that never sent a threshold runs its application with tolerance 0.
  t->SetMoveThreshold(-1);
  t->Begin(platform::kNoWindow);
  EXPECT_EQ(0, MoveDistance());
  t->End();
  EXPECT_NEAR(300, MoveDistance(), 1);
  (void)scale;

  // With SDK_ALL_GESTURES alone neither effect remains: OnGesture sends nothing and Begin leaves
  // the tolerance of 300 in place.
  t->SetFlags(SDK_ALL_GESTURES);
  t->OnGesture(start);
  t->Begin(platform::kNoWindow);
  EXPECT_NEAR(300, MoveDistance(), 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SocketTranslatorTest, ScreenInformationBySender) {
  ScreenInfo attached;
  attached.event = 0;
  // The serial holds characters that are reserved in XML, so it must come back from the parsed
  // message unchanged.
  attached.serial = "A<B&C";
  ScreenInfo detached;
  auto t = Make(SDK_ALL_POINTS, 0x100);
  t->SendScreenInfo(attached);
  EXPECT_TRUE(Sent().empty());
  // Changing the version on the living translator changes what it sends: nothing at 0x100, then
  // two messages for the attached screen and one for the detached.
  t->SetVersion(0x200);
  t->SendScreenInfo(attached);
  t->SendScreenInfo(detached);
  const std::vector<Message> sent = Sent();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ("information", sent[0].name);
  EXPECT_EQ(ExternalValue("A<B&C"), sent[0].args.at(2));
  EXPECT_EQ("unitprofile", sent[1].name);
  EXPECT_EQ("unitprofile", sent[2].name);
  ExternalArray values;
  ASSERT_EQ(ExternalResult::kOk, sent[2].args.at(0).ToArray(values));
  EXPECT_EQ(ExternalValue(int32_t{1}), values.at(0));
}

TEST_F(SocketTranslatorTest, RequestsWhilePointsFlow) {
  // The socket thread changes the client while the point thread sends to it.
  auto t = Make(SDK_ALL_POINTS | SDK_APP_POINTS | SDK_APP_GESTURES, 0x100);
  // This thread feeds both paths, broadcast and application, so each shared setting is read here
  // while the loop below writes it.
  std::thread points([&] {
    for (int16_t f = 0; f < 300; ++f) {
      for (const PointItem& p : {Begin(f), Point(1, 1, 1600 + f, 1600), End(f)}) {
        BroadcastPoint(host, p);
        t->OnTouchPoint(p, 1.0);
      }
    }
  });
  GestureEvent start;
  start.code = kGestureTouchStart;
  for (int i = 0; i < 300; ++i) {
    // The cycle 0x100, 0x300, 0x101 changes the message form at arbitrary moments, also between a
    // frame's begin and end.
    t->SetVersion(i % 3 == 0 ? 0x100 : i % 3 == 1 ? 0x300 : 0x101);
    t->SetRawResolution(i % 2 == 0 ? -1 : 1920, 1080);
    t->SetMoveThreshold(i % 4);
    t->SetFlags(i % 5 == 0 ? SDK_APP_POINTS : SDK_ALL_POINTS | SDK_APP_POINTS);
    t->SendGesture(start);
  }
  // Joining comes first, since Sent reads and clears what the thread is still adding to. How many
  // messages there are depends on timing, so the check is just that each one parses and has a
  // name.
  points.join();
  for (const Message& m : Sent()) EXPECT_FALSE(m.name.empty());
}

}  // namespace
}  // namespace gestures_socket_translator_test
