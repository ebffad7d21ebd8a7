/*
 * Follows one NotificationCenter from posting with nothing registered, through three callbacks, to
 * removals and list messages. Record serves as the callback throughout; its context pointer says
 * which Recorder to fill, and the log they share shows the order of calls across them.
 */
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation_notification_center_test {
namespace {

struct Recorder {
  std::string name;
  std::vector<std::string>* log;
  std::vector<NotifyMessage> seen;
};

void Record(const NotifyMessage& message, void* context) {
  auto* r = static_cast<Recorder*>(context);
  r->seen.push_back(message);
  r->log->push_back(r->name);
}

TEST(NotificationCenterTest, CallsEveryCallbackInOrderAndReturnsTheCopy) {
  NotificationCenter centre;
  // Nothing registered: the copy comes back and nothing else happens.
  NotifyMessage lone = centre.PostText(259, 1, "socket port occupied:3000");
  EXPECT_EQ(lone.Kind(), kNotifyText);
  EXPECT_EQ(lone.Text(), "socket port occupied:3000");

  std::vector<std::string> log;
  Recorder a{"a", &log, {}}, b{"b", &log, {}}, c{"c", &log, {}};
  centre.Register(Record, &a);
  centre.Register(nullptr, &b);  // a null function is skipped
  centre.Register(Record, &b);
  centre.Register(Record, &c);

  NotifyMessage flagged(8, 1, NotifyValue::MakeWideText(L"SER1", /*flag=*/true));
  NotifyMessage back = centre.Post(flagged);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  // The value went in with its flag set. Post clears it on the copy that the callbacks and the
  // caller get.
  EXPECT_EQ(back.Flag(), 0);
  EXPECT_EQ(a.seen.at(0).Flag(), 0);
  EXPECT_EQ(back.Holder(), flagged.Holder());  // copies share the text

  // Unregistering moves the last pair into the gap.
  centre.Unregister(Record, &a);
  centre.Unregister(Record, &a);  // absent: nothing
  log.clear();
  centre.PostInt(4, 1, 0x00120345);
  // Removing a from a, b, c leaves c, b, so registration order no longer holds once a pair has
  // been removed.
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b"}));

  const NotifyMessage list = centre.PostList(1, 1, {NotifyValue::MakeWideText(L"S"), NotifyValue::MakeInt(0, true)});
  EXPECT_EQ(list.Kind(), kNotifyList);
  ASSERT_EQ(c.seen.back().List().size(), 2u);
  // Only the message's own flag is cleared by posting; an item inside a list keeps the one it was
  // given.
  EXPECT_EQ(c.seen.back().List()[1].Flag(), 1);
  EXPECT_EQ(centre.PostWideText(8, 1, L"X").Kind(), kNotifyWideText);
  centre.Unregister(Record, &b);
  centre.Unregister(Record, &c);
  centre.Unregister(nullptr, &b);
}

}  // namespace
}  // namespace foundation_notification_center_test
