// Every message of the SDK port against its byte-exact fixture in data/sdk/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/test/TestFolder.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/sdk/SdkMessages.h"
#include "gestures/sdk/SocketClientSender.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/SdkRecordingHost.h"

namespace gestures_sdk_messages_test {
namespace {

using namespace JY_KV_Service;

// Returns the fixture's whole content as it stands, so spacing and line ends count in every
// comparison.
std::string Fixture(const std::string& name) { return testutil::ReadFile(std::string(KAVREL_TEST_DATA) + "/sdk/" + name); }

class SdkMessagesTest : public gesturetest::GestureStateTest {
 protected:
  // The base set-up runs first so that nothing it resets can undo the display mapping.
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
  }
};

// One frame (begin 7 with value 1234, one down, end) through a sender.
std::string FrameThrough(ISocketClientSender& sender) {
  // Kind 4 opens the frame and kind 5 closes it. The sender is expected to hold the point back and
  // send one message for the whole frame; with any other number the result is a text such as "sent
  // 3", which matches no fixture and shows the count in the failure.
  sdktest::SdkRecordingHost host;
  PointItem begin;
  begin.kind = 4;
  begin.id = 7;
  begin.x = 1234;
  PointItem p;
  p.id = 3;
  p.kind = 0;
  p.x = 100;
  p.y = 200;
  p.width = 10;
  p.height = 20;
  p.pointClass = 2;
  p.extraValue = 0.5f;
  p.extraInt = 9;
  p.angle = 0.25f;
  p.status = 1;
  PointItem end;
  end.kind = 5;
  sender.OnTouchData(host, 4, begin);
  sender.OnTouchData(host, 4, p);
  sender.OnTouchData(host, 4, end);
  const std::vector<std::string> sent = host.SentTo(4);
  return sent.size() == 1 ? sent[0] : "sent " + std::to_string(sent.size());
}

TEST_F(SdkMessagesTest, VersionAndResolution) {
  // The compiler's date pads a one-digit day with a second space, and this case covers that form.
  // The next one shows that date and time are joined with nothing between them.
  EXPECT_EQ(Fixture("version.xml"), BuildVersionMessage(VersionBlock::Current(), SdkBuildStamp("Apr  6 2021", "14:37:30")));
  EXPECT_EQ("Apr 26 202114:37:30", SdkBuildStamp("Apr 26 2021", "14:37:30"));
  const std::string stamp = SdkBuildStamp();
  // The stamp of the real build may fall on a one-digit day, so it is only checked for having no
  // double space.
  EXPECT_EQ(std::string::npos, stamp.find("  ")) << stamp;
  EXPECT_EQ(Fixture("resolution.xml"), BuildResolutionMessage(1920, 1080));
}

TEST_F(SdkMessagesTest, PointMessagesOfEachSender) {
  sdktest::SdkRecordingHost host;
  PointItem p;
  p.id = 3;
  p.kind = 1;
  p.x = 100;
  p.y = 200;
  p.width = 10;
  p.height = 20;
  p.pointClass = 2;
  // This sender answers a single point at once, with no frame around it; the other four are driven
  // through a complete frame.
  SocketClientSender_1 one;
  one.OnTouchData(host, 4, p);
  ASSERT_EQ(1u, host.SentTo(4).size());
  EXPECT_EQ(Fixture("kavrel.xml"), host.SentTo(4)[0]);

  SocketClientSender_2 two;
  SocketClientSender_3 three;
  SocketClientSender_4 four;
  SocketClientSender_5 five;
  EXPECT_EQ(Fixture("frame.xml"), FrameThrough(two));
  EXPECT_EQ(Fixture("frame2.xml"), FrameThrough(three));
  EXPECT_EQ(Fixture("frame3.xml"), FrameThrough(four));
  EXPECT_EQ(Fixture("frame4.xml"), FrameThrough(five));
}

TEST_F(SdkMessagesTest, ScreenInformation) {
  // The fields not set here keep their defaults, among them screen type 0 and the layout 0, 0, 1,
  // 1, and the fixture depends on them too.
  ScreenInfo attached;
  attached.event = 0;
  attached.serial = "SN1";
  attached.widthMm = 527;
  attached.heightMm = 296;
  EXPECT_EQ(Fixture("information.xml"), BuildInformationMessage(attached));
  EXPECT_EQ(Fixture("unitprofile.xml"), BuildUnitProfileMessage(ScreenInfo()));
}

TEST_F(SdkMessagesTest, GesturesAndUiReplies) {
  GestureEvent none;
  // A gesture without an SDK code still gives a message, which has its own fixture, rather than an
  // empty string.
  none.code = 500;  // no SDK code
  none.argCount = 2;
  none.args = {1, 2};
  EXPECT_EQ(Fixture("gesture_none.xml"), BuildGestureMessage(none));
  GestureEvent start;
  start.code = kGestureTouchStart;
  EXPECT_EQ(Fixture("gesture_touch_start.xml"), BuildGestureMessage(start));
  GestureEvent down;
  down.code = kGestureDown;
  down.argCount = 2;
  down.args = {16384, 16384};
  EXPECT_EQ(Fixture("gesture_down.xml"), BuildGestureMessage(down));

  EXPECT_EQ(Fixture("reply_to_ui.xml"), BuildUiReplyMessage(6, {ExternalValue(int32_t{0}), ExternalValue("127.0.0.1")}));
}

}  // namespace
}  // namespace gestures_sdk_messages_test
