// The datagrams a TuioSender writes, byte for byte, and its id and frame rules.
#include "tuio/TuioSender.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "tuio/TuioWireFormat.h"
#include "tuio/test/TuioTestSupport.h"

namespace tuio_tuio_sender_test {
namespace {

using TUIO::TuioSender;
using tuio_test::Bytes;
using tuio_test::Hex;
using tuio_test::ReadGolden;

// Drives a TuioSender against a capture socket on loopback and compares its datagrams with golden
// files or computed sizes. A test opens the sender, then repeats the frame cycle: InitFrame,
// changes to the items, and the commit for one profile, which decides whether anything is sent.
// Datagrams queue at the capture socket, so each one must be read, or checked to be absent, before
// the next comparison. Time comes from a fake clock, so the once-per-second rule is tested without
// waiting.
class TuioSenderTest : public ::testing::Test {
 protected:
  void Open(bool sendto = false) {
    sender_ = std::make_unique<TuioSender>();
    ASSERT_TRUE(sender_->Open({{"127.0.0.1", capture_.Port()}}, sendto));
    // Left unread, the four opening bundles would be compared in place of the test's own first
    // datagram. A failed ASSERT leaves only this helper, not the calling test.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(capture_.Receive());  // the empty bundles
  }
  Bytes Next() {
    std::optional<Bytes> d = capture_.Receive();
    // A missing datagram is recorded as a failure, but the test goes on with empty bytes, so the
    // comparison that follows still prints what was expected.
    EXPECT_TRUE(d.has_value());
    return d.value_or(Bytes{});
  }
  void ExpectGolden(const std::string& file) {
    for (const Bytes& expected : ReadGolden(file)) {
      const Bytes got = Next();
      EXPECT_EQ(Hex(got), Hex(expected)) << file;
    }
    // Surplus datagrams fail as well, so a golden file describes the complete output since the
    // last read.
    EXPECT_TRUE(capture_.NothingMore()) << file;
  }

  // Members are destroyed in reverse order: the sender goes first and writes its closing bundles
  // while the capture socket and the fake clock still exist.
  platform::FakeClock clock_{5000};
  platform::ScopedClockOverride use_clock_{clock_};
  tuio_test::UdpCapture capture_;
  std::unique_ptr<TuioSender> sender_;
};

TEST_F(TuioSenderTest, OpeningAndClosingWriteEmptyBundles) {
  // Both ways of opening must put the same bytes on the wire.
  for (bool sendto : {false, true}) {
    sender_ = std::make_unique<TuioSender>();
    ASSERT_TRUE(sender_->Open({{"127.0.0.1", capture_.Port()}}, sendto));
    ExpectGolden("open_empty_bundles.hex");
    // Destroying the sender is what writes the closing bundles.
    sender_.reset();
    ExpectGolden("close_empty_bundles.hex");
  }
}

TEST_F(TuioSenderTest, FirstFrameWithOneCursor) {
  Open();
  sender_->InitFrame();
  TUIO::TuioCursor* cursor = sender_->AddCursor(0.5f, 0.25f);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetCursorId(), 0);
  sender_->CommitCursorFrame();
  ExpectGolden("first_cursor_frame.hex");
}

TEST_F(TuioSenderTest, ThirtyCursorsSplitOverTwoDatagrams) {
  Open();
  sender_->InitFrame();
  // Multiples of 1/64 are exact as floats, so the expected bytes do not depend on rounding.
  for (int i = 0; i < 30; ++i) sender_->AddCursor((i + 1) / 64.0f, 0.5f);
  sender_->CommitCursorFrame();
  const std::vector<Bytes> golden = ReadGolden("thirty_cursors_frame.hex");
  ASSERT_EQ(golden.size(), 2u);
  // The head and the alive list of 30 ids take 196 bytes, 22 set messages of 56 bytes take 1232
  // and the fseq 32, together 1460. The other 8 cursors go into the second datagram.
  EXPECT_EQ(golden[0].size(), 1460u);
  ExpectGolden("thirty_cursors_frame.hex");
}

TEST_F(TuioSenderTest, LiftedCursorLeavesAliveWithoutSet) {
  Open();
  sender_->InitFrame();
  TUIO::TuioCursor* lifted = sender_->AddCursor(0.1f, 0.1f);
  sender_->AddCursor(0.2f, 0.2f);
  sender_->CommitCursorFrame();
  Next();
  clock_.Advance(20);
  sender_->InitFrame();
  // The lift has no message of its own: a receiver learns of it because the id is missing from the
  // next alive list.
  sender_->RemoveCursor(lifted);
  sender_->StopUntouchedCursors();
  sender_->CommitCursorFrame();
  ExpectGolden("lifted_cursor_frame.hex");
}

TEST_F(TuioSenderTest, IdleCursorsAreAnnouncedOncePerSecond) {
  Open();
  sender_->InitFrame();
  sender_->AddCursor(0.5f, 0.25f);
  sender_->CommitCursorFrame();
  Next();
  clock_.Advance(900);  // same whole second of session time: nothing
  sender_->InitFrame();
  sender_->CommitCursorFrame();
  EXPECT_TRUE(capture_.NothingMore());
  clock_.Advance(100);  // second 1
  sender_->InitFrame();
  sender_->CommitCursorFrame();
  ExpectGolden("cursor_keepalive.hex");
  // 1.5 s of session time is still second 1, which has already been announced.
  clock_.Advance(500);
  sender_->InitFrame();
  sender_->CommitCursorFrame();
  EXPECT_TRUE(capture_.NothingMore());
}

TEST_F(TuioSenderTest, RectangleAndBlobFrames) {
  Open();
  sender_->InitFrame();
  TUIO::TuioRect rect;
  // This is the caller's number. On the wire it follows the session id, so the set message starts
  // with 0 and then 7.
  rect.id = 7;
  rect.x = 0.5f;
  rect.y = 0.25f;
  rect.width = 0.125f;
  rect.height = 0.0625f;
  rect.angle = 1.5f;
  rect.extra_value = 0.75f;
  rect.point_class = 2;
  rect.status = 3;
  sender_->AddRect(rect);
  sender_->CommitRectFrame();
  ExpectGolden("rect_frame.hex");

  sender_.reset();
  // The closing bundles of the first sender are read here, or Open would count them among the four
  // opening ones of the next.
  ExpectGolden("close_empty_bundles.hex");
  Open();
  sender_->InitFrame();
  sender_->AddBlob(0.5f, 0.25f, 1.5f, 0.125f, 0.0625f, 0.125f * 0.0625f);
  sender_->CommitBlobFrame();
  ExpectGolden("blob_frame.hex");
  // Blobs get no keep-alive, however long they rest.
  for (int second = 0; second < 3; ++second) {
    clock_.Advance(1000);
    sender_->InitFrame();
    sender_->CommitBlobFrame();
  }
  EXPECT_TRUE(capture_.NothingMore());
}

TEST_F(TuioSenderTest, CursorIdsAreReusedAndSessionIdsAreNot) {
  Open();
  sender_->InitFrame();
  TUIO::TuioCursor* first = sender_->AddCursor(0.1f, 0.1f);
  TUIO::TuioCursor* second = sender_->AddCursor(0.2f, 0.2f);
  // Cursor id 0 becomes free while id 1 is still in use, so the next cursor takes 0; its session
  // id goes on to 2.
  sender_->RemoveCursor(first);
  TUIO::TuioCursor* third = sender_->AddCursor(0.3f, 0.3f);
  EXPECT_EQ(third->GetCursorId(), 0);
  EXPECT_EQ(third->GetSessionId(), 2);

  // Removing the highest id with nothing left empties the free list: ids restart at 0.
  sender_->RemoveCursor(third);
  sender_->RemoveCursor(second);
  EXPECT_EQ(sender_->AddCursor(0.4f, 0.4f)->GetCursorId(), 0);
  EXPECT_EQ(sender_->AddCursor(0.5f, 0.5f)->GetCursorId(), 1);
}

TEST_F(TuioSenderTest, FreeIdNearestToTheNewCursorIsTaken) {
  Open();
  sender_->InitFrame();
  TUIO::TuioCursor* a = sender_->AddCursor(0.1f, 0.1f);
  TUIO::TuioCursor* b = sender_->AddCursor(0.9f, 0.9f);
  // This cursor holds id 2, the highest, so ids 0 and 1 stay on the free list once their cursors
  // are removed.
  sender_->AddCursor(0.5f, 0.5f);
  sender_->RemoveCursor(a);
  sender_->RemoveCursor(b);
  // The new cursor is 0.1 away per axis from where id 1 was last and 0.7 from id 0. The one after
  // it gets id 0, the only free id left.
  EXPECT_EQ(sender_->AddCursor(0.8f, 0.8f)->GetCursorId(), 1);
  EXPECT_EQ(sender_->AddCursor(0.8f, 0.8f)->GetCursorId(), 0);
}

TEST_F(TuioSenderTest, AtMostOneUpdatePerFrame) {
  Open();
  sender_->InitFrame();
  TUIO::TuioCursor* cursor = sender_->AddCursor(0.1f, 0.1f);
  sender_->UpdateCursor(cursor, 0.2f, 0.2f);  // created in this frame: kept
  EXPECT_FLOAT_EQ(cursor->GetX(), 0.1f);
  clock_.Advance(10);
  // A new frame makes the cursor updatable again: the first update to 0.3 is taken and the second
  // is ignored.
  sender_->InitFrame();
  sender_->UpdateCursor(cursor, 0.3f, 0.3f);
  sender_->UpdateCursor(cursor, 0.4f, 0.4f);
  EXPECT_FLOAT_EQ(cursor->GetX(), 0.3f);

  for (bool always : {false, true}) {
    TUIO::TuioRect rect;
    // A different id for each round, so that both start with a rectangle the sender does not hold
    // yet.
    rect.id = always ? 2 : 1;
    rect.x = 0.1f;
    sender_->UpdateRect(rect, always);  // not held: added
    rect.x = 0.2f;
    sender_->UpdateRect(rect, always);
    EXPECT_FLOAT_EQ(sender_->Rects().at(rect.id).x, always ? 0.2f : 0.1f) << always;
  }
}

TEST_F(TuioSenderTest, RemovingAnUnknownRectangleSendsNothing) {
  Open();
  sender_->InitFrame();
  sender_->RemoveRect(42);
  // The removal changed nothing, so the commit has nothing to announce.
  sender_->CommitRectFrame();
  EXPECT_TRUE(capture_.NothingMore());
}

TEST_F(TuioSenderTest, DatagramsStayWithinTheLimitWhateverTheItemCount) {
  tuio_test::LogCapture log;
  Open();
  sender_->InitFrame();
  // The 44 cursors beyond the limit of 256 are dropped, with one log line for all of them. This
  // frame is not committed, so the later commit writes set messages only for the cursors moved
  // after it.
  for (int i = 0; i < 300; ++i) sender_->AddCursor(i / 300.0f, 0.5f);
  ASSERT_EQ(sender_->Cursors().size(), TUIO::kMaxItemsPerProfile);
  // The next frame moves three of them: every datagram repeats the 256 alive ids and
  // still has room for its "set" messages and "fseq".
  clock_.Advance(10);
  sender_->InitFrame();
  int moved = 0;
  for (const auto& cursor : sender_->Cursors()) {
    if (moved++ == 3) break;
    sender_->UpdateCursor(cursor.get(), cursor->GetX(), 0.75f);
  }
  sender_->CommitCursorFrame();
  const size_t alive_end = TUIO::kBundleHeadSize +
                           TUIO::AliveElementSize(TUIO::kCursorProfile, TUIO::kMaxItemsPerProfile);
  // Head and alive list take 1324 bytes here. Two set messages make 1324 + 112 + 32 = 1468 and a
  // third would make 1524, so it goes into a second datagram of 1412.
  for (size_t sets : {2u, 1u}) {
    const Bytes d = Next();
    EXPECT_LE(d.size(), TUIO::kMaxDatagramSize);
    EXPECT_EQ(d.size(), alive_end + 56 * sets + 32);
  }
  EXPECT_TRUE(capture_.NothingMore());
  EXPECT_EQ(tuio_test::LogCapture::Count(log.Text(), "further items are dropped"), 1);
}

TEST_F(TuioSenderTest, OpenFailsForATargetThatDoesNotResolve) {
  TuioSender sender;
  testing::internal::CaptureStdout();
  // One target that fails makes the whole call fail, even though the one before it is usable, and
  // the sender does not stay connected to that one.
  EXPECT_FALSE(sender.Open({{"127.0.0.1", capture_.Port()}, {"", 3333}}, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error Message: unable to connect udp socket\n\n");
  EXPECT_FALSE(sender.IsConnected());

  // With no targets the sender is open and its bundles go nowhere.
  TuioSender idle;
  EXPECT_TRUE(idle.Open({}, false));
  idle.InitFrame();
  idle.AddCursor(0.5f, 0.5f);
  idle.CommitCursorFrame();
}

}  // namespace
}  // namespace tuio_tuio_sender_test
