// A configured translator on the whole road from gestures to the pointer device: the
// recogniser's gesture events of a drag, the system translator made by the factory
// from configuration text, the real input executor and absolute engine, and the
// pointer device's events as the uinput sender writes them (into memory).
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <string>
#include <vector>

#include "gestures/config/TranslatorConfig.h"
#include "gestures/input/MousePosEngine.h"
#include "gestures/input/SendInputExecutor.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"
#include "gestures/translator/SysTranslatorFactory.h"
#include "platform/EvdevInput.h"
#include "platform/UinputEncoder.h"
#include "platform/XmlDocumentLoad.h"

#include <tinyxml.h>

namespace JY_KV_Service {
namespace gestures_translator_end_to_end_test {
namespace {

using gesturetest::D;
using gesturetest::M;
using gesturetest::TouchRow;
using E = platform::InputEvent;

constexpr const char* kTranslators = R"(<server>
  <translator name="Default">
    <gesture name="singlepoint">
      <operation name="down"><input type="mouse" flag="leftdown" code="" extra="first"/></operation>
      <operation name="move"><input type="mouse" flag="move" code="" extra="first"/></operation>
      <operation name="up"><input type="mouse" flag="leftup" code="" extra="first"/></operation>
    </gesture>
  </translator>
</server>)";

class TranslatorEndToEndTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
    MousePosEngineFactoryImpl::ResetForTesting();
  }
  void TearDown() override {
    MousePosEngineFactoryImpl::ResetForTesting();
    GestureStateTest::TearDown();
  }
};

TEST_F(TranslatorEndToEndTest, DragPlaysOneButtonDownMovesAlongTheMappedPathAndOneButtonUp) {
  platform::PointerTracker tracker;
  platform::RecordingEventWriter writer;
  platform::EvdevInputSender devices(writer, tracker);
  platform::ScopedInputSenderOverride to_devices(devices);
  SendInputExecutor::Options options;
  options.start_threads = false;
  SendInputExecutor executor(options);
  SendInputTranslatorExecutor adapter(executor);
  TranslatorServices services;
  services.executor = &adapter;
  SysTranslatorFactory factory(services);

  TiXmlDocument document;
  ASSERT_TRUE(platform::ParseXmlText(kTranslators, document));
  TranslatorConfig config;
  config.ReadTranslators(*document.RootElement());
  ASSERT_EQ(config.translators.count("default"), 1u);
  std::shared_ptr<GestureTranslator> translator = factory.Create(config.translators["default"], nullptr);

  // The gesture window server's part: Begin at the first touch, every gesture, End and
  // the release of held inputs at "touchend".
  gesturetest::RecognizerHarness h;
  std::vector<GestureEvent> gestures;
  translator->Begin(platform::kNoWindow);
  h.manager().SetGestureSink([&](const GestureEvent* event) {
    gestures.push_back(*event);
    translator->OnGesture(*event);
    if (event->code == kGestureTouchEnd) {
      translator->End();
      factory.ReleaseHeldInputs();
    }
  });
  std::vector<TouchRow> rows{{0, 1, D, 8000, 16384}};
  for (int i = 1; i <= 8; ++i) rows.push_back({16u * i, 1, M, 8000 + 1000 * i, 16384});
  rows.push_back({16u * 9, 1, gesturetest::U, 16000, 16384});
  h.Feed(rows);
  h.Settle();
  executor.PlayQueued();

  // The expected records, from the gestures played: the button goes down at the
  // down's point, the pointer follows every move, the button comes up at the end;
  // written to the devices by a sender of their own.
  std::vector<platform::InputRecord> records;
  auto at = [](const GestureEvent& g, uint32_t flags) {
    return platform::InputRecord::Mouse(static_cast<int32_t>(g.args[0]) * 2, static_cast<int32_t>(g.args[1]) * 2,
                                        flags | platform::kMouseAbsolute);
  };
  int downs = 0, moves = 0, ups = 0;
  for (const GestureEvent& g : gestures) {
    if (g.code == kGestureDown) {
      ++downs;
      records.push_back(at(g, platform::kMouseMove));
      records.push_back(at(g, platform::kMouseLeftDown));
    } else if (g.code == kGestureMove) {
      ++moves;
      records.push_back(at(g, platform::kMouseMove));
    } else if (g.code == kGestureUp) {
      ++ups;
      records.push_back(at(g, platform::kMouseLeftUp));
    }
  }
  ASSERT_EQ(downs, 1);
  ASSERT_GE(moves, 4);
  ASSERT_EQ(ups, 1);
  platform::PointerTracker reference_tracker;
  platform::RecordingEventWriter reference;
  platform::EvdevInputSender reference_devices(reference, reference_tracker);
  for (const platform::InputRecord& r : records) reference_devices.Send(r);
  const std::vector<E> events = writer.EventsOf(platform::InputDevice::kAbsolutePointer);
  EXPECT_EQ(events, reference.EventsOf(platform::InputDevice::kAbsolutePointer));
  EXPECT_EQ(writer.Events().size(), events.size());  // nothing on the other devices

  // In device terms: one button down first, then moves to the right along y = 16384
  // (the display's middle row), one button up last.
  std::vector<E> buttons;
  int32_t last_x = -1;
  for (const E& e : events) {
    if (e.type == EV_KEY) buttons.push_back(e);
    if (e.type == EV_ABS && e.code == ABS_Y) {
      EXPECT_EQ(e.value, 32768);
    }
    if (e.type == EV_ABS && e.code == ABS_X) {
      EXPECT_GE(e.value, last_x);
      last_x = e.value;
    }
  }
  EXPECT_EQ(buttons, (std::vector<E>{{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}}));
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[3], (E{EV_KEY, BTN_LEFT, 1}));
  EXPECT_EQ(events[events.size() - 2], (E{EV_KEY, BTN_LEFT, 0}));
  // The mapped ends: touch x 8000 and 16000 on 1920 pixels are pixels 468 and 937,
  // in the device's 0..65535 over the desktop.
  EXPECT_EQ(events[0], (E{EV_ABS, ABS_X, 468 * 65536 / 1920}));
  EXPECT_EQ(last_x, 937 * 65536 / 1920);
}

}  // namespace
}  // namespace gestures_translator_end_to_end_test
}  // namespace JY_KV_Service
