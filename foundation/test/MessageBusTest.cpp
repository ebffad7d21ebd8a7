/*
 * Exercises the message bus and the tools that talk over it: who receives a message, how topic
 * names map to counted ids, and what a handler may do while a publish is running. Listener notes
 * the topics it gets and can run a hook, through which tests act from inside a delivery.
 * MainDialog and TestTool play the two ends of a device hand-over, where a single request leads to
 * a reply and then a close message before the first Publish returns.
 */
#include "foundation/MessageBusImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "foundation/ITool.h"
#include "foundation/ToolProtocol.h"

namespace foundation_message_bus_test {
namespace {

using JY_KV_Service::IMessageListener;
using JY_KV_Service::MessageBusImpl;

struct Listener : IMessageListener {
  int OnMessage(const BusMessage& m) override {
    // Noted before the hook runs, so the list keeps the order in which deliveries began even if
    // the hook publishes again.
    received.push_back(m.topic);
    if (on_message) on_message(m);
    return 1;
  }
  std::vector<int32_t> received;
  std::function<void(const BusMessage&)> on_message;
};

TEST(MessageBusTest, DeliversToEveryoneButTheSenderOrOnlyToTheAddressee) {
  MessageBusImpl bus;
  Listener a, b, c;
  bus.Register(&a);
  bus.Register(&a);  // held once
  bus.Register(&b);
  bus.Register(&c);
  Listener absent;
  bus.Unregister(&absent);  // nothing

  BusMessage broadcast(&a);
  broadcast.topic = 1;
  bus.Publish(broadcast);
  EXPECT_TRUE(a.received.empty());
  EXPECT_EQ(b.received, std::vector<int32_t>{1});
  EXPECT_EQ(c.received, std::vector<int32_t>{1});

  BusMessage addressed(&a);
  addressed.topic = 2;
  addressed.addressee = &c;
  bus.Publish(addressed);
  // Still 1 from the broadcast, so the message addressed to c passed b by.
  EXPECT_EQ(b.received.size(), 1u);
  EXPECT_EQ(c.received.back(), 2);

  BusMessage to_self(&b);  // the sender never gets its own message, even addressed to it
  to_self.addressee = &b;
  bus.Publish(to_self);
  EXPECT_EQ(b.received.size(), 1u);
  EXPECT_TRUE(a.received.empty());
}

TEST(MessageBusTest, HandlersMayPublishAndUnregisterDuringAPublish) {
  MessageBusImpl bus;
  Listener first, second, third;
  bus.Register(&first);
  bus.Register(&second);
  bus.Register(&third);
  first.on_message = [&](const BusMessage& m) {
    if (m.topic != 1) return;
    bus.Unregister(&second);  // second is not called for this message any more
    BusMessage echo(&first);
    echo.topic = 7;
    bus.Publish(echo);  // no deadlock: the listener lock is not held
  };
  // Built without a sender, the message leaves nobody out, so first is called as well and its hook
  // runs.
  BusMessage m;
  m.topic = 1;
  bus.Publish(m);
  EXPECT_TRUE(second.received.empty());
  // The echo is published from inside first's handler, which runs before the outer publish gets to
  // third. Third therefore sees 7 ahead of 1.
  EXPECT_EQ(third.received, (std::vector<int32_t>{7, 1}));
}

TEST(MessageBusTest, TopicsAreCountedMatchedWithoutCaseAndIdsNeverReused) {
  MessageBusImpl bus;
  const int32_t a = bus.Subscribe("MSG_A");
  const int32_t b = bus.Subscribe("MSG_B");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(bus.Subscribe("msg_a"), a);  // same topic, one more user
  // Two subscriptions were counted under two spellings. This call leaves one user and the id stays
  // valid; the next one takes the last user away and the topic is forgotten.
  bus.Unsubscribe("MSG_A");
  EXPECT_EQ(bus.TopicId("MSG_A"), a);
  bus.Unsubscribe("Msg_A");
  EXPECT_EQ(bus.TopicId("MSG_A"), -1);
  bus.Unsubscribe("MSG_A");     // unknown now: ignored
  bus.Unsubscribe("NEVER_SEEN");
  // Counting the known topics would hand out 1 again, the id MSG_B still holds.
  const int32_t c = bus.Subscribe("MSG_C");
  EXPECT_NE(c, b);
  EXPECT_EQ(c, 2);
  // The topic comes back as a new one: 0, 1 and 2 have been handed out, so it gets 3 and not its
  // former 0. The bound is then 4, one past the highest id.
  EXPECT_EQ(bus.Subscribe("MSG_A"), 3);
  EXPECT_EQ(bus.TopicIdBound(), 4);
}

TEST(MessageBusTest, InstanceIsCreatedOnceAcrossThreads) {
  MessageBusImpl* seen[8] = {};
  std::vector<std::thread> threads;
  // The reference captured is to the array element, which outlives the loop step. Each thread
  // writes only its own slot and the joins come before the reads, so no lock is needed.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &MessageBusImpl::Instance(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// A tool that notes what its two handlers are told. Their results 5 and 6 differ from the 0 that
// DispatchBusMessage gives for a message it did not handle, so a test can tell whether a handler
// ran.
struct TestTool : ITool {
  using ITool::ITool;
  int OnReplyOfRequestOpenDevice(const BusMessage& m) override {
    OpenDeviceReply reply;
    EXPECT_TRUE(ReadOpenDeviceReply(m, &reply));
    answers.push_back(reply.answer);
    // Only a tool that was told this waits for the close message. A tool that never asked ignores
    // the close, although that is broadcast.
    if (reply.answer == kOpenDeviceGivingUp) waiting_for_close_ = true;
    return 5;
  }
  int OnDeviceClosed(const BusMessage& m) override {
    std::wstring frame;
    int32_t mode = 0;
    // The read has to stand first: it fills mode, and on a malformed message the && stops before
    // mode is looked at.
    if (ReadFrameModeMessage(m, &frame, &mode) && waiting_for_close_ && mode == kToolRequestMode) {
      closed_frames.push_back(frame);
      // One answer is good for one close; a later close message is not noted until another such
      // answer arrives.
      waiting_for_close_ = false;
    }
    return 6;
  }
  bool Waiting() const { return waiting_for_close_; }
  int32_t RequestTopic() const { return request_topic_; }
  std::vector<int32_t> answers;
  std::vector<std::wstring> closed_frames;
};

// The tray program's main dialog, as far as the protocol goes.
struct MainDialog : Listener {
  explicit MainDialog(MessageBusImpl& b) : bus(b) {
    // ids follows the order of this list, so ids[0] is the request, ids[1] the reply and ids[3]
    // the close. The hook below relies on these positions.
    for (const char* t : {kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice, kMsgDeviceOpened,
                          kMsgDeviceClosed, kMsgCalibrationDone, kMsgStopPlatformFromConnectDevice}) {
      ids.push_back(bus.Subscribe(t));
    }
    bus.Register(this);
    // The hook captures this, so the dialog must not be copied or moved once it is built.
    on_message = [this](const BusMessage& m) {
      std::wstring frame;
      int32_t mode = 0;
      if (m.topic != ids[0] || !ReadFrameModeMessage(m, &frame, &mode)) return;
      OpenDeviceReply reply{frame, kOpenDeviceGivingUp, 1, 2, 60, true, false};
      // The order matters: the reply makes the tool start waiting, and only then does the close
      // find it ready. The reply goes to the asking sender alone, the close to everyone else on
      // the bus.
      bus.Publish(MakeOpenDeviceReply(this, ids[1], m.sender, reply));
      bus.Publish(MakeFrameModeMessage(this, ids[3], frame, mode));
    };
  }
  ~MainDialog() override { bus.Unregister(this); }
  MessageBusImpl& bus;
  std::vector<int32_t> ids;
};

TEST(IToolTest, FrameHandOverRoundTrip) {
  // Declared first so that it is destroyed last; the dialog's destructor still calls Unregister on
  // it.
  MessageBusImpl bus;
  MainDialog dialog(bus);
  TestTool tool(bus);
  TestTool bystander(bus);
  // Both sides subscribed by name and share one id, which is what lets the request reach the
  // dialog.
  EXPECT_EQ(tool.RequestTopic(), dialog.ids[0]);

  // Handlers run inside this call, so the reply and the close have both arrived when it returns
  // and the checks need no waiting.
  bus.Publish(MakeFrameModeMessage(&tool, dialog.ids[0], L"SER-01", kToolRequestMode));
  EXPECT_EQ(tool.answers, std::vector<int32_t>{kOpenDeviceGivingUp});
  EXPECT_TRUE(bystander.answers.empty());  // the reply was addressed to the asking tool
  EXPECT_EQ(tool.ReplyRecord().size, 56);
  EXPECT_EQ(tool.ReplyRecord().data, 1);
  EXPECT_EQ(tool.ReplyRecord().enable_auto_scale, 2);
  EXPECT_EQ(tool.ReplyRecord().fps, 60);
  EXPECT_EQ(tool.ReplyRecord().is_hc_mode, 1);
  EXPECT_EQ(tool.ReplyRecord().is_hf_table_mode, 0);
  EXPECT_EQ(tool.closed_frames, std::vector<std::wstring>{L"SER-01"});
  EXPECT_FALSE(tool.Waiting());
}

TEST(IToolTest, DispatchIgnoresForeignTopicsAndMalformedReplies) {
  MessageBusImpl bus;
  const int32_t foreign = bus.Subscribe(kMsgCalibrationDone);
  TestTool tool(bus);
  BusMessage m;
  m.topic = foreign;  // inside the table, no handler
  EXPECT_EQ(tool.DispatchBusMessage(m), 0);
  m.topic = 1000;  // outside the table
  EXPECT_EQ(tool.DispatchBusMessage(m), 0);
  m.topic = -1;
  EXPECT_EQ(tool.DispatchBusMessage(m), 0);

  const int32_t reply_topic = bus.TopicId(kMsgReplyOfRequestOpenDevice);
  // Both bad replies below are built from this one with a single thing spoiled, so a refusal can
  // only come from that change.
  OpenDeviceReply good{L"S", kOpenDeviceNotHeld, 7, 8, 9, false, true};
  BusMessage wrong_kind = MakeOpenDeviceReply(nullptr, reply_topic, &tool, good);
  wrong_kind.payload[5] = BusItem(std::in_place_type<int32_t>, 1);  // an int where a boolean belongs
  BusMessage short_reply = MakeOpenDeviceReply(nullptr, reply_topic, &tool, good);
  short_reply.payload.resize(6);
  for (const BusMessage* bad : {&wrong_kind, &short_reply}) {
    EXPECT_EQ(tool.DispatchBusMessage(*bad), 0);
    EXPECT_TRUE(tool.answers.empty());
    // The good reply carries 7 here. A 0 shows that a refused reply leaves nothing half read in
    // the record.
    EXPECT_EQ(tool.ReplyRecord().data, 0);
  }
  // The 5 is the handler's own result: the refusals before it did not stop the tool from taking an
  // intact reply.
  EXPECT_EQ(tool.DispatchBusMessage(MakeOpenDeviceReply(nullptr, reply_topic, &tool, good)), 5);
  EXPECT_EQ(tool.ReplyRecord().is_hf_table_mode, 1);
}

TEST(IToolTest, DestroyedToolLeavesTheBus) {
  MessageBusImpl bus;
  Listener other;
  bus.Register(&other);
  {
    TestTool tool(bus);
    // Ids start at 0 on a new bus, so 3 means that three other topics were subscribed before this
    // one.
    EXPECT_EQ(bus.TopicId(kMsgDeviceClosed), 3);
  }
  // The tool was the only user of these topics, so giving up its subscriptions removes them
  // altogether.
  EXPECT_EQ(bus.TopicId(kMsgRequestOpenDevice), -1);
  EXPECT_EQ(bus.TopicId(kMsgDeviceClosed), -1);
  BusMessage m;
  bus.Publish(m);  // reaches only the remaining listener
  EXPECT_EQ(other.received.size(), 1u);
}

}  // namespace
}  // namespace foundation_message_bus_test
