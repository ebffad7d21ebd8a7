// The system gesture translator with a recording executor, hook queue, messenger and
// window query, the fake clock, a fake window server, and the process's real engines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gestures/base/GestureArgs.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/input/MousePosEngine.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/TranslatorTestSupport.h"
#include "gestures/translator/SysGestureTranslator.h"
#include "gestures/translator/SysTranslatorFactory.h"
#include "platform/Clock.h"
#include "platform/FakeWindowMessenger.h"
#include "platform/FakeWindowQuery.h"

namespace JY_KV_Service {
namespace gestures_sys_gesture_translator_test {
namespace {

using namespace translatortest;
using platform::InputRecord;
using Call = platform::RecordingWindowMessenger::Call;
using Sent = platform::RecordingWindowMessenger::Entry;

constexpr uint32_t kMove = platform::kMouseMove;
constexpr uint32_t kLeftDown = platform::kMouseLeftDown;
constexpr uint32_t kLeftUp = platform::kMouseLeftUp;
constexpr uint32_t kRightDown = platform::kMouseRightDown;
constexpr uint32_t kAbs = platform::kMouseAbsolute;

// One record as text: mouse flags (hex), dx, dy, data; key vk, scan, flags; hardware
// command, value.
std::string Describe(const InputRecord& r) {
  char text[96];
  switch (r.type) {
    case platform::kInputKeyboard:
      std::snprintf(text, sizeof text, "key %x %x %u", r.ki.virtual_key, r.ki.scan_code, r.ki.flags);
      break;
    case platform::kInputHardware:
      std::snprintf(text, sizeof text, "hw %u %u", r.hi.command, r.hi.value);
      break;
    default:
      // The data field is unsigned in the record; the cast makes a downward wheel notch read as
      // -120 instead of a huge number. The longest text of this form is about 50 characters, well
      // within the buffer.
      std::snprintf(text, sizeof text, "mouse %x %d,%d %d", r.mi.flags, r.mi.dx, r.mi.dy,
                    static_cast<int32_t>(r.mi.mouse_data));
      break;
  }
  return text;
}

std::vector<std::string> Describe(const std::vector<InputRecord>& records) {
  std::vector<std::string> out;
  for (const InputRecord& r : records) out.push_back(Describe(r));
  return out;
}

// The absolute engine's record for touch point (x, y) (no rotation: twice the units).
std::string Abs(uint32_t flags, int32_t x, int32_t y, int32_t data = 0) {
  // Touch point (100, 200) becomes dx 200 and dy 400. The absolute flag is added here, so callers
  // pass just the action.
  return Describe(InputRecord::Mouse(x * 2, y * 2, flags | kAbs, static_cast<uint32_t>(data)));
}

class SysGestureTranslatorTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    // Touch units run to 32768 across the desktop, so (16384, 16384) is its middle, pixel (960,
    // 540).
    MapDisplays("1920x1080+0+0");
    // The engines and the last pointer position belong to the process, not to the fixture. They
    // are reset on both sides of a test so that no engine switch or pointer move carries over.
    MousePosEngineFactoryImpl::ResetForTesting();
    SetLastPointerPosition(0, 0);
    services_.executor = &executor_;
    services_.hook = [this](const InputRecord& r) { hook_.push_back(r); };
    services_.messenger = &messenger_;
    services_.windows = &windows_;
    services_.clock = &clock_;
    services_.held = &held_;
    // Stands in for the pause between two steps of the pointer's walk. Normally it polls the stop
    // event with a timeout of 0, so a walk takes no real time; with block_mover_ set it returns
    // only once the walk is stopped.
    services_.mover_wait = [this](platform::Event& stop, uint32_t ms) {
      waits_.fetch_add(1);
      return block_mover_ ? stop.Wait(platform::kInfinite) : stop.Wait(0 * ms);
    };
    translator_ = std::make_unique<SysGestureTranslator>(services_, &server_);
  }
  void TearDown() override {
    // The translator goes first: it may still own a walking thread that uses the engines, the
    // pointer position and the fakes.
    translator_.reset();
    MousePosEngineFactoryImpl::ResetForTesting();
    SetLastPointerPosition(0, 0);
    GestureStateTest::TearDown();
  }

  // Adding a binding for a code that already has one replaces it, which several tests use to
  // change an action midway. With max_continuous 0 a repeated gesture keeps playing.
  void Bind(int32_t code, std::vector<OperationInput> inputs, int32_t max_continuous = 0) {
    translator_->AddBinding(Operation(code, std::move(inputs), max_continuous));
  }
  void Play(const GestureEvent& e) { translator_->OnGesture(e); }
  // Takes the records out of the executor, so each check sees only what was played since the last
  // one.
  std::vector<std::string> Played() { return Describe(executor_.Take()); }

  RecordingExecutor executor_;
  std::vector<InputRecord> hook_;
  platform::RecordingWindowMessenger messenger_;
  platform::FakeWindowQuery windows_;
  platform::FakeClock clock_{10000};
  // Shared through the services, so held keys and buttons outlive a single translator and the
  // factory can release them too.
  HeldInputs held_;
  FakeWindowServer server_;
  bool block_mover_ = false;
  // Atomic because the wait hook runs on the mover's thread while the test reads the count.
  std::atomic<int> waits_{0};
  TranslatorServices services_;
  // Declared last and therefore destroyed first, before the fakes that services_ points to.
  std::unique_ptr<SysGestureTranslator> translator_;
};

TEST_F(SysGestureTranslatorTest, MaxContinuousCountPlaysTheFirstOfARunAndRestartsAfterAnotherGesture) {
  Bind(kGestureMove, {MouseInput(kMove, 0, 2)}, 2);
  Bind(kGestureDown, {MouseInput(kLeftDown, 0, 2)}, 1);
  const GestureEvent move = Event(kGestureMove, {100, 200});
  // Of three moves in a row the limit of 2 lets two through; the down ends that run, so the next
  // three again give two.
  for (int i = 0; i < 3; ++i) Play(move);
  Play(Event(kGestureDown, {100, 200}));
  for (int i = 0; i < 3; ++i) Play(move);
  // The third move record is not the third gesture: a button press is preceded by a move to its
  // own point. Two moves, the down's pair and two more moves make six records.
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 100, 200), Abs(kMove, 100, 200), Abs(kMove, 100, 200),
                                                Abs(kLeftDown, 100, 200), Abs(kMove, 100, 200),
                                                Abs(kMove, 100, 200)}));
  // The end of a touch starts the count again.
  translator_->End();
  Play(move);
  EXPECT_EQ(Played().size(), 1u);
  // A gesture without a binding plays nothing.
  Play(Event(kGestureUp, {1, 2}));
  EXPECT_TRUE(Played().empty());
}

TEST_F(SysGestureTranslatorTest, HeldKeysAndButtonsArePressedOnceAndReleasedAtTouchEnd) {
  Bind(kGestureDown, {KeyInput(0x41, 0), KeyInput(0x41, 0), MouseInput(kLeftDown, 0, 2), MouseInput(kRightDown, 0, 2)});
  Bind(kGestureUp, {KeyInput(0x42, 2), MouseInput(platform::kMouseRightUp, 0, 2)});
  Play(Event(kGestureDown, {10, 20}));
  // The second press of key 41 is dropped because the key is already held. Each button press
  // brings its own positioning move, which gives five records from four inputs.
  EXPECT_EQ(Played(), (std::vector<std::string>{"key 41 141 0", Abs(kMove, 10, 20), Abs(kLeftDown, 10, 20),
                                                Abs(kMove, 10, 20), Abs(kRightDown, 10, 20)}));
  EXPECT_EQ(held_.KeyCount(), 1u);
  EXPECT_EQ(held_.ButtonCount(), 2u);
  // An up of a key that is not held is dropped; the right-button up takes its entry.
  Play(Event(kGestureUp, {10, 20}));
  // An up is played at the event's point without a positioning move before it.
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(platform::kMouseRightUp, 10, 20)}));
  EXPECT_EQ(held_.ButtonCount(), 1u);
  // "touchend": the key goes up, then the left button, at the pointer.
  translator_->ReleaseHeldInputs();
  // Flag 2 marks the key as going up. The button record has no absolute flag and zero offsets, so
  // it acts wherever the pointer stands.
  EXPECT_EQ(Played(), (std::vector<std::string>{"key 41 141 2", Describe(InputRecord::Mouse(0, 0, kLeftUp))}));
  EXPECT_EQ(held_.KeyCount() + held_.ButtonCount(), 0u);
  // The first release emptied the held lists, so a second one has nothing to play.
  translator_->ReleaseHeldInputs();
  EXPECT_TRUE(Played().empty());
}

// Amounts add up until they fill a step. 250 at step 120 gives two notches and leaves 10, and 10 +
// 110 = 120 then gives one more with nothing left. Downward amounts leave no remainder: -250 gives
// two notches and keeps 0.
TEST_F(SysGestureTranslatorTest, WheelNotchesCarryTheRemainderAndAreBounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    float step;
    std::vector<double> deltas;
    std::vector<int32_t> notches;  // mouse data of the records, in order
    double remainder;
  };
  // With step 1e-30 the quotient of 250 is far beyond any integer, and an infinite amount has no
  // finite count at all; both must stop at this many notches.
  const std::vector<int32_t> many_up(SysGestureTranslator::kMaxWheelNotches, 120);
  const Case cases[] = {
      {"250 gives two notches and keeps 10", 120, {250}, {120, 120}, 10},
      {"the kept 10 counts with the next event", 120, {250, 110}, {120, 120, 120}, 0},
      {"-250 gives two down notches, keeps nothing", 120, {-250}, {-120, -120}, 0},
      {"a tiny step is held at the bound", 1e-30f, {250}, many_up, 0},
      {"an infinite amount is held at the bound", 120, {inf}, many_up, 0},
      {"a NaN step plays nothing", nan, {250, 250}, {}, 0},
      {"a NaN amount plays nothing and keeps nothing", 120, {std::nan("")}, {}, 0},
      {"step 0 plays the input once unchanged", 0, {250}, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new translator for each case starts with a remainder of 0 and no bindings, so the cases do
    // not affect each other.
    translator_ = std::make_unique<SysGestureTranslator>(services_, &server_);
    Bind(kGestureRotateClockwise, {WheelInput(c.step)});
    // The first argument of the rotation is the amount to be turned into notches.
    for (double delta : c.deltas) Play(Event(kGestureRotateClockwise, {delta, 0, 0, 0, 0}));
    std::vector<int32_t> notches;
    for (const InputRecord& r : executor_.Take()) {
      EXPECT_EQ(r.mi.flags, platform::kMouseWheel);
      notches.push_back(static_cast<int32_t>(r.mi.mouse_data));
    }
    EXPECT_EQ(notches, c.notches);
    EXPECT_DOUBLE_EQ(translator_->WheelRemainder(), c.remainder);
  }
  // Without arguments there is no amount: nothing.
  Play(Event(kGestureRotateClockwise));
  EXPECT_TRUE(Played().empty());
}

TEST_F(SysGestureTranslatorTest, MousePositionByKindAndDirection) {
  // The pointer is placed away from every event point, so a result shows whether it came from the
  // pointer or from the gesture.
  SetLastPointerPosition(1000, 2000);
  struct Case {
    GestureEvent event;
    uint32_t flags;
    uint32_t value;
    uint32_t kind;
    int32_t x, y;
  };
  // For a move, the values 1, 3, 5 and 7 step 30 units right, up, left and down from the pointer,
  // and 4 leaves it there. For a button, value 2 picks the second point and 3 the first.
  const GestureEvent four = Event(kGestureDown, {1, 2, 3, 4});
  const Case cases[] = {
      {four, kMove, 1, 3, 1030, 2000},
      {four, kMove, 3, 3, 1000, 1970},
      {four, kMove, 5, 3, 970, 2000},
      {four, kMove, 7, 3, 1000, 2030},
      {four, kMove, 9, 3, 1, 2},  // "needlocated": the gesture's own point
      {four, kMove, 4, 3, 1000, 2000},
      {four, kMove, 0, 3, 1, 2},  // no direction: the event's point
      {four, kLeftDown, 2, 3, 3, 4},
      {four, kLeftDown, 3, 3, 1, 2},
      {Event(kGestureDown, {5, 6, 7}), kLeftDown, 2, 3, 5, 6},  // too few arguments for value 2
      {Event(kGestureSecondDown, {100, 300, 500, 100}), kLeftDown, 0, 1, 500, 100},  // the upper point
      {Event(kGestureSecondDown, {100, 300, 500, 100}), kLeftDown, 0, 3, 300, 200},  // the midpoint
      {Event(kGestureSecondDown, {100, 300}), kLeftDown, 0, 3, 0, 0},  // accessor fails: 0, 0
      {Event(100, {5, 6}), kLeftDown, 0, 3, 0, 0},                     // a code without accessor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.event.code << " flags " << c.flags << " value " << c.value);
    InputRecord r = InputRecord::Mouse(0, 0, c.flags, c.value);
    // The record's time field carries the position kind. For a two-point gesture, kind 1 picks the
    // point with the smaller y and kind 3 the midpoint: (100 + 500) / 2 = 300 and (300 + 100) / 2
    // = 200.
    r.mi.time = c.kind;
    // Starting from -1 shows that the call writes both outputs even when it cannot find a point,
    // where 0, 0 is expected.
    int32_t x = -1, y = -1;
    translator_->MousePositionForEvent(c.event, r, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST_F(SysGestureTranslatorTest, LeftDownMessagesTwiceWithinTimeAndDistanceMakeADoubleClick) {
  const platform::WindowHandle window = windows_.Add({"Edit", 7, true, 800, 600});
  messenger_.SetClientOrigin(window, 100, 50);
  translator_->Begin(window);
  Bind(kGestureDown, {MessageInput(0x201, 0, kLeftDown, 0, 2)});
  const GestureEvent down = Event(kGestureDown, {16384, 16384});  // desktop (960, 540)
  // A mouse message packs client coordinates, y in the high word and x in the low one: 960 - 100 =
  // 860 and 540 - 50 = 490.
  const intptr_t at = (490 << 16) | 860;
  auto sent = [&](uint32_t message, uintptr_t wparam) { return Sent{Call::kSend, window, message, wparam, at, 400}; };
  Play(down);
  // 499 ms after the first down at the same point is close enough for a double click.
  clock_.Advance(499);
  Play(down);
  clock_.Advance(500);
  messenger_.SetModifiers(true, true);
  Play(down);
  // In Windows terms 0x200 is a mouse move, 0x201 a left down, 0x202 a left up and 0x203 a double
  // click. The second move carries 1 because the first down left the button pressed. The double
  // click sends its own up, so the third move carries just 12, which is Shift (4) plus Ctrl (8).
  EXPECT_EQ(messenger_.Entries(), (std::vector<Sent>{sent(0x200, 0), sent(0x201, 0),            //
                                                     sent(0x200, 1), sent(0x203, 0), sent(0x202, 0),  //
                                                     sent(0x200, 12), sent(0x201, 12)}));
  // The messages replace the input: nothing reaches the executor.
  EXPECT_TRUE(Played().empty());
}

TEST_F(SysGestureTranslatorTest, MessageTargets) {
  const platform::WindowHandle top = windows_.Add({"Top", 7, true, 800, 600});
  // A chain of three windows, each the parent of the next. With the leaf touched, target 0 is the
  // leaf itself, 1 its parent and 2 the window at the top, so the three answers differ.
  platform::FakeWindowQuery::Window child{"Child", 7, true, 400, 300};
  child.parent = top;
  const platform::WindowHandle middle = windows_.Add(child);
  child.parent = middle;
  const platform::WindowHandle leaf = windows_.Add(child);
  struct Case {
    int32_t target;
    std::vector<Sent> expected;
  };
  const Case cases[] = {
      {0, {{Call::kSend, leaf, 16, 5, 6, 400}}},
      {1, {{Call::kSend, middle, 16, 5, 6, 400}}},
      {2, {{Call::kSend, top, 16, 5, 6, 400}}},
      {3, {}},
      {4, {{Call::kPostToAll, platform::kNoWindow, 16, 5, 6, 0}}},
  };
  translator_->Begin(leaf);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    messenger_.Clear();
    // Binding the same code again replaces the previous round's input; otherwise the messages for
    // earlier targets would be sent as well.
    translator_->AddBinding(Operation(kGestureClick, {MessageInput(16, c.target, 5, 6)}));
    Play(Event(kGestureClick, {1, 2}));
    EXPECT_EQ(messenger_.Entries(), c.expected);
  }
  // A mouse message posted to all windows is posted as configured, not emulated.
  messenger_.Clear();
  translator_->AddBinding(Operation(kGestureClick, {MessageInput(0x201, 4, kLeftDown, 0, 2)}));
  Play(Event(kGestureClick, {1, 2}));
  EXPECT_EQ(messenger_.Entries(), (std::vector<Sent>{{Call::kPostToAll, platform::kNoWindow, 0x201, kLeftDown, 0, 0}}));
  // Without a touched window nothing is sent.
  translator_->End();
  messenger_.Clear();
  translator_->AddBinding(Operation(kGestureClick, {MessageInput(16, 0, 5, 6)}));
  Play(Event(kGestureClick, {1, 2}));
  EXPECT_TRUE(messenger_.Entries().empty());
}

TEST_F(SysGestureTranslatorTest, HardwareInputs) {
  const platform::WindowHandle window = windows_.Add({"Doc", 7, true, 800, 600});
  const platform::WindowHandle keyboard = windows_.Add({"IPTip_AutoHide_Window", 9, true, 800, 300});
  translator_->Begin(window);
  // The command chooses the device and the value its action: 1 is the touch keyboard (1 show, 2
  // hide, 0 toggle), 2 the cursor (1 show, 0 hide), 0 a delay and 4 mouse acceleration. 7 is a
  // command the translator does not know.
  Bind(kGestureClick, {HardwareInput(1, 1), HardwareInput(1, 2), HardwareInput(1, 0), HardwareInput(2, 1),
                       HardwareInput(2, 0), HardwareInput(0, 50), KeyInput(0x41, 0), HardwareInput(4, 1),
                       HardwareInput(7, 1)});
  Play(Event(kGestureClick, {1, 2}));  // the keyboard is not running: value 2 hides nothing
  executor_.SetKeyboardRunning(true);
  // The first click left key 41 held. Without this the second click would drop the press as a
  // repeat and the two batches would differ.
  held_.Clear();
  Play(Event(kGestureClick, {1, 2}));
  const std::string w = std::to_string(window);
  // Hiding the keyboard does not show up here, because it is done through the messenger on the
  // keyboard's window. That leaves four direct calls for each of the two clicks.
  EXPECT_EQ(executor_.Calls(), (std::vector<std::string>{"show keyboard", "toggle keyboard", "show cursor " + w,
                                                         "hide cursor " + w, "show keyboard", "toggle keyboard",
                                                         "show cursor " + w, "hide cursor " + w}));
  // One hide for two clicks: just the second was played with the keyboard running.
  EXPECT_EQ(messenger_.Entries(), (std::vector<Sent>{{Call::kHide, keyboard, 0, 0, 0, 0}}));
  // Delay and mouse_acc travel in the batch, in order; unknown hardware does nothing.
  const std::vector<std::string> batch = {"hw 0 50", "key 41 141 0", "hw 4 1"};
  std::vector<std::string> twice = batch;
  twice.insert(twice.end(), batch.begin(), batch.end());
  EXPECT_EQ(Played(), twice);
}

TEST_F(SysGestureTranslatorTest, MousePosEngineInputSwitchesAndSwitchesBack) {
  MousePosEngineFactoryImpl& engines = MousePosEngineFactoryImpl::Instance();
  Bind(kGestureClick, {HardwareInput(3, 2)});
  // Engine 1 is the default the translator starts with. The input asks for engine 2; when 2 is
  // already current, the same input goes back to the default, so one gesture works as a toggle.
  EXPECT_EQ(translator_->CurrentEngine(), engines.Engine(1));
  Play(Event(kGestureClick, {1, 2}));
  EXPECT_EQ(translator_->CurrentEngine(), engines.Engine(2));
  Play(Event(kGestureClick, {1, 2}));
  EXPECT_EQ(translator_->CurrentEngine(), engines.Engine(1));
  // An index without an engine keeps the current one.
  Bind(kGestureClick, {HardwareInput(3, 9)});
  Play(Event(kGestureClick, {1, 2}));
  EXPECT_EQ(translator_->CurrentEngine(), engines.Engine(1));
}

TEST_F(SysGestureTranslatorTest, DisabledExecutorCountsButPlaysNothing) {
  // The limit of 1 makes the count visible: the event played to the disabled executor uses it up,
  // the second event is over it, and End opens a new run.
  Bind(kGestureMove, {MouseInput(kMove, 0, 2)}, 1);
  executor_.SetEnabled(false);
  Play(Event(kGestureMove, {1, 2}));
  executor_.SetEnabled(true);
  Play(Event(kGestureMove, {1, 2}));  // the run's one event was counted while disabled
  EXPECT_TRUE(Played().empty());
  translator_->End();
  Play(Event(kGestureMove, {1, 2}));
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 1, 2)}));
}

TEST_F(SysGestureTranslatorTest, DirectInputPutsTheBatchOnTheHookQueue) {
  translator_ = std::make_unique<SysGestureTranslator>(services_, &server_, 1, SysGestureTranslator::kInputModeDirectInput);
  Bind(kGestureDown, {MouseInput(kLeftDown, 0, 2), KeyInput(0x41, 0)});
  Play(Event(kGestureDown, {1, 2}));
  // The hook queue gets the same records the executor would have had, including the positioning
  // move before the button press.
  EXPECT_EQ(Describe(hook_), (std::vector<std::string>{Abs(kMove, 1, 2), Abs(kLeftDown, 1, 2), "key 41 141 0"}));
  EXPECT_TRUE(Played().empty());
  // Releasing always goes through the executor.
  translator_->ReleaseHeldInputs();
  // Keys are released before buttons whatever the order of pressing; here the button went down
  // first.
  EXPECT_EQ(Played(), (std::vector<std::string>{"key 41 141 2", Describe(InputRecord::Mouse(0, 0, kLeftUp))}));
}

TEST_F(SysGestureTranslatorTest, BeginAndEndReplaceAndRestoreTheMoveTolerance) {
  // 61 units at 59 units per millimetre is a value whose millimetres do not convert
  // back exactly in doubles.
  struct Case {
    // A negative tolerance means the translator has none of its own, so the global value of 61
    // units stays during the touch.
    double own;
    int32_t during;
  };
  const Case cases[] = {{-1.0, 61}, {2.0, MillimetresToUnits(2.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    SetMoveDistance(61);
    TranslatorEntry entry;
    entry.move_tolerance = c.own;
    translator_->Configure(entry);
    translator_->Begin(0x100);
    EXPECT_EQ(translator_->Window(), 0x100u);
    EXPECT_EQ(MoveDistance(), c.during);
    translator_->End();
    EXPECT_EQ(translator_->Window(), platform::kNoWindow);
    // End must bring back exactly 61. While the scale is unchanged, a restore by way of
    // millimetres could land beside it.
    EXPECT_EQ(MoveDistance(), 61);
  }
  // The scale changed while touched: the saved millimetres in the new scale.
  SetMoveDistance(590);  // 10 mm at 59
  translator_->Begin(0x100);
  // The scale changes between Begin and End. The saved 590 units are 10 mm at the old scale, and
  // 10 mm at 131 units each make 1310; putting back 590 would now mean a shorter distance.
  SetPhysicalScreenSize(300, 200);  // 131 units per millimetre
  translator_->End();
  EXPECT_EQ(MoveDistance(), 1310);
  // The relative engine stops and restores mouse acceleration around a touch.
  TranslatorEntry relative;
  relative.mouse_pos_engine = 2;
  translator_->Configure(relative);
  translator_->Begin(0x100);
  translator_->End();
  // Begin on this engine plays the acceleration-off record and End the one that turns it on again,
  // both through the executor.
  EXPECT_EQ(Played(), (std::vector<std::string>{"hw 4 0", "hw 4 1"}));
}

TEST_F(SysGestureTranslatorTest, ChangeTransReachesTheWindowServer) {
  // Only the first of these commands reaches the server. The second has the argument 1 and is
  // passed over, so two plays leave two selections in all.
  Bind(kGestureClick, {CommandInput("office"), CommandInput("other", 1)});
  Play(Event(kGestureClick, {1, 2}));
  OperationInput full = CommandInput("");
  // The name fills its whole array, so the reader has to stop at the array's size and not look for
  // a terminator. The server must get exactly that many letters.
  std::memset(full.command.translator, 'a', sizeof full.command.translator);  // no NUL
  Bind(kGestureClick, {full});
  Play(Event(kGestureClick, {1, 2}));
  ASSERT_EQ(server_.selected.size(), 2u);
  EXPECT_EQ(server_.selected[0], "office");
  EXPECT_EQ(server_.selected[1], std::string(sizeof full.command.translator, 'a'));
  // Without a window server the command does nothing.
  SysGestureTranslator alone(services_, nullptr);
  alone.AddBinding(Operation(kGestureClick, {CommandInput("office")}));
  alone.OnGesture(Event(kGestureClick, {1, 2}));
  EXPECT_EQ(server_.selected.size(), 2u);
}

TEST_F(SysGestureTranslatorTest, ConfigureAppliesTheEntryAndTheLaterOperationOfACodeWins) {
  TranslatorEntry entry;
  entry.name = "office";
  entry.move_tolerance = 3;
  entry.mouse_pos_engine = 3;
  entry.input_engine = 2;
  GestureOperationList list;
  // Three operations for two codes. The later click operation replaces the earlier one whole: its
  // limit of 4 and its two inputs count, and nothing is merged.
  list.operations = {Operation(kGestureClick, {KeyInput(1, 0)}, 2), Operation(kGestureDown, {}),
                     Operation(kGestureClick, {KeyInput(2, 0), KeyInput(3, 0)}, 4)};
  entry.gestures = {list};
  translator_->Configure(entry);
  EXPECT_EQ(translator_->GetName(), "office");
  EXPECT_EQ(translator_->MoveTolerance(), 3);
  EXPECT_EQ(translator_->CurrentEngine(), MousePosEngineFactoryImpl::Instance().Engine(3));
  // The entry sets the default engine along with the current one, so switching back later returns
  // to engine 3.
  EXPECT_EQ(translator_->DefaultEngine(), MousePosEngineFactoryImpl::Instance().Engine(3));
  EXPECT_EQ(translator_->InputMode(), 2);
  ASSERT_EQ(translator_->Bindings().size(), 2u);
  const SysGestureTranslator::Binding& click = translator_->Bindings().at(kGestureClick);
  EXPECT_EQ(click.maxContinuousCount, 4);
  EXPECT_EQ(click.inputs.size(), 2u);
  // An entry with nothing set keeps name, tolerance, engine and mode, and empties the bindings.
  translator_->Configure(TranslatorEntry{});
  EXPECT_EQ(translator_->GetName(), "office");
  EXPECT_EQ(translator_->MoveTolerance(), 3);
  EXPECT_EQ(translator_->InputMode(), 2);
  // Bindings are the exception to keeping old values: they are rebuilt on each Configure, so an
  // entry without gestures leaves none.
  EXPECT_TRUE(translator_->Bindings().empty());
}

TEST_F(SysGestureTranslatorTest, FactoryCreatesCopiesAndKeepsOneBuiltIn) {
  // The factory works on the fixture's services, so what its translators play, queue and hold can
  // be checked in the same fakes.
  SysTranslatorFactory factory(services_);
  TranslatorEntry entry;
  entry.name = "default";
  entry.move_tolerance = 2;
  entry.mouse_pos_engine = 2;
  entry.input_engine = 2;
  GestureOperationList list;
  list.operations = {Operation(kGestureDown, {KeyInput(0x41, 0)}, 1)};
  entry.gestures = {list};
  std::shared_ptr<GestureTranslator> made = factory.Create(entry, &server_);
  auto* system = dynamic_cast<SysGestureTranslator*>(made.get());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetName(), "default");
  EXPECT_EQ(system->CommandTarget(), &server_);
  // A copy takes over tolerance, engine, input mode, server and bindings; only the name is new.
  std::shared_ptr<GestureTranslator> copy = factory.CopyAs(*made, "office");
  auto* copied = dynamic_cast<SysGestureTranslator*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetName(), "office");
  EXPECT_EQ(copied->MoveTolerance(), 2);
  EXPECT_EQ(copied->CurrentEngine(), MousePosEngineFactoryImpl::Instance().Engine(2));
  EXPECT_EQ(copied->InputMode(), 2);
  EXPECT_EQ(copied->CommandTarget(), &server_);
  ASSERT_EQ(copied->Bindings().size(), 1u);
  EXPECT_EQ(copied->Bindings().at(kGestureDown).maxContinuousCount, 1);
  // Only translators of this factory are copied.
  SysTranslatorFactory other(services_);
  // A translator from another factory, or one built directly like the fixture's, gives null
  // instead of a copy, so callers must check the result.
  EXPECT_EQ(other.CopyAs(*made, "x"), nullptr);
  EXPECT_EQ(factory.CopyAs(*translator_, "x"), nullptr);
  // One built-in translator without operations.
  std::shared_ptr<GestureTranslator> built_in = factory.BuiltIn();
  // Two calls give the same object, so whoever holds the built-in translator shares it.
  EXPECT_EQ(built_in, factory.BuiltIn());
  EXPECT_TRUE(dynamic_cast<SysGestureTranslator&>(*built_in).Bindings().empty());
  // Held inputs of any translator are released by the factory.
  copied->Begin(0x100);
  copied->OnGesture(Event(kGestureDown, {1, 2}));
  // The copied input mode 2 sends the key to the hook queue, not to the executor.
  EXPECT_EQ(Describe(hook_), (std::vector<std::string>{"key 41 141 0"}));
  factory.ReleaseHeldInputs();
  // The first record comes from Begin, where engine 2 turned acceleration off; there was no End to
  // turn it on. The key is released through the executor although it was pressed through the hook,
  // and although the factory, not the copy, was asked.
  EXPECT_EQ(Played(), (std::vector<std::string>{"hw 4 0", "key 41 141 2"}));
}

// ---- the automatic return of the pointer ----

OperationInput AutoBack(uint32_t flags, uint32_t value, double divide = 0, uint8_t index = 0,
                        uint16_t coefficient = 1, uint16_t delay = 50, uint32_t flags2 = 0, uint32_t value2 = 0) {
  // Flags and value describe the main action as for a mouse input, and flags2 and value2 the
  // second one. The divide line is in millimetres. The distance of a move is the coefficient times
  // the event argument at the index, and the delay is the time for walking back.
  OperationInput in;
  in.kind = OperationInput::kAutoBackMouse;
  in.auto_back_mouse.flags = flags;
  in.auto_back_mouse.value = value;
  in.auto_back_mouse.divide_line_tolerance = divide;
  in.auto_back_mouse.param_index = index;
  in.auto_back_mouse.param_coefficient = coefficient;
  in.auto_back_mouse.delay_time = delay;
  in.auto_back_mouse.flags2 = flags2;
  in.auto_back_mouse.value2 = value2;
  return in;
}

TEST_F(SysGestureTranslatorTest, AutoBackDownBeyondTheDivideLineActivatesAndPlaysTheSecondAction) {
  // The down point is the configured "first" (value 3: the first point of the event).
  Bind(kGestureSplitStart, {AutoBack(kLeftDown, 3, 10)});  // 10 mm: 590 units
  Bind(kGestureMove, {AutoBack(kMove, 1, 0, 0, 1, 50, kRightDown, 0)});
  // Points 400 units apart: the mover stays idle and takes the down point as its target.
  Play(Event(kGestureSplitStart, {1000, 1000, 1400, 1000}));
  // The points are 400 units apart, short of the line at 590, so the down only sets the point to
  // return to.
  EXPECT_FALSE(translator_->Mover().IsActive());
  int32_t tx = 0, ty = 0;
  translator_->Mover().Target(tx, ty);
  EXPECT_EQ(tx, 1000);
  EXPECT_EQ(ty, 1000);
  // 4000 units apart: active, the target stays, and a move plays the second action.
  Play(Event(kGestureSplitStart, {2000, 1000, 6000, 1000}));
  // 6000 - 2000 = 4000 units is past the line. An activating down must not overwrite the target,
  // which stays at 1000 from the earlier gesture.
  EXPECT_TRUE(translator_->Mover().IsActive());
  translator_->Mover().Target(tx, ty);
  EXPECT_EQ(tx, 1000);
  Play(Event(kGestureMove, {7000, 8000}));
  // While the mover is active, a move goes to the event's point instead of stepping by an
  // argument, and is followed by the right-button press set as second action.
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 7000, 8000), Abs(kRightDown, 7000, 8000)}));
  // An active mover starts no walk back, so there is no thread to join.
  EXPECT_FALSE(translator_->Mover().HasThread());
}

TEST_F(SysGestureTranslatorTest, AutoBackIdleMoveWalksBackExactlyToTheTarget) {
  Bind(kGestureDown, {AutoBack(kLeftDown, 0)});
  Bind(kGestureMove, {AutoBack(kMove, 1, 0, 0, 1, 50)});
  Play(Event(kGestureDown, {10000, 10000}));
  // An idle move starts from the last pointer position, so the pointer is put on the target first.
  SetLastPointerPosition(10000, 10000);
  Play(Event(kGestureMove, {10000, 500}));  // right by 1 x args[0]
  // The walk runs on its own thread; without the join its records could be read half finished.
  translator_->Mover().JoinForTesting();
  // The move goes from 10000 to 20000, one times the first argument. The walk back covers 10000
  // units in five steps of 2000, and a last record sets the target itself, so rounding in the
  // steps cannot leave the pointer beside it.
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 20000, 10000), Abs(kMove, 18000, 10000),
                                                Abs(kMove, 16000, 10000), Abs(kMove, 14000, 10000),
                                                Abs(kMove, 12000, 10000), Abs(kMove, 10000, 10000),
                                                Abs(kMove, 10000, 10000)}));
  EXPECT_EQ(waits_.load(), 5);
  EXPECT_EQ(translator_->Mover().Direction(), 0);
  EXPECT_EQ(translator_->Mover().RemainingMs(), 0);
  // An index past the event's arguments moves by nothing (and is logged).
  Bind(kGestureMove, {AutoBack(kMove, 7, 0, 9, 1, 0)});
  // The event has two arguments and the index is 9, so the distance is 0. With delay 0 there are
  // no steps between: one record is the move in place, the other the final placing on the target.
  Play(Event(kGestureMove, {10000, 500}));
  translator_->Mover().JoinForTesting();
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 10000, 10000), Abs(kMove, 10000, 10000)}));
}

TEST_F(SysGestureTranslatorTest, AutoBackMatchingUpStopsTheWalk) {
  // Must be set before the move is played, because the walk's thread reads it on its first step.
  block_mover_ = true;  // each step waits until the walk is stopped
  Bind(kGestureDown, {AutoBack(kLeftDown, 0)});
  Bind(kGestureMove, {AutoBack(kMove, 1, 0, 0, 1, 1000)});
  Bind(kGestureUp, {AutoBack(platform::kMouseRightUp, 0)});
  Bind(kGestureClick, {AutoBack(kLeftUp, 0)});
  Play(Event(kGestureDown, {100, 100}));
  Play(Event(kGestureMove, {50, 0}));
  EXPECT_TRUE(translator_->Mover().HasThread());
  // The direction is the bound value, 1 for right, and goes back to 0 when the walk ends.
  EXPECT_EQ(translator_->Mover().Direction(), 1);
  Play(Event(kGestureUp, {0, 0}));  // another button: the walk goes on
  EXPECT_TRUE(translator_->Mover().HasThread());
  Play(Event(kGestureClick, {0, 0}));
  // A left up matches the left down that set the target, so it stops the walk and the thread is
  // gone when the call returns.
  EXPECT_FALSE(translator_->Mover().HasThread());
  EXPECT_EQ(translator_->Mover().Direction(), 0);
  // The pointer started at (0, 0) and moved right by 50. The walk was stopped in its first wait,
  // so no step was played, and stopping does not jump to the target either.
  EXPECT_EQ(Played(), (std::vector<std::string>{Abs(kMove, 50, 0)}));  // the idle move only
  // A walk still running when the translator goes is stopped and joined.
  Play(Event(kGestureMove, {50, 0}));
  EXPECT_TRUE(translator_->Mover().HasThread());
  // The walk waits without a time limit here, so a destructor that joined without signalling stop
  // would hang the test.
  translator_.reset();
}

// "touchend" on the console server's reader thread while the worker plays: every key
// pressed is released exactly once.
TEST_F(SysGestureTranslatorTest, ReleaseFromAnotherThreadWhileTheWorkerPlays) {
  // Each round presses and releases the same key and button, so the reader thread can take an
  // entry between the two. The up that follows must then find nothing held and be dropped.
  Bind(kGestureDown, {KeyInput(0x41, 0), MouseInput(kLeftDown, 0, 2)});
  Bind(kGestureUp, {KeyInput(0x41, 2), MouseInput(kLeftUp, 0, 2)});
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) translator_->ReleaseHeldInputs();
  });
  for (int i = 0; i < 2000; ++i) {
    Play(Event(kGestureDown, {1, 2}));
    Play(Event(kGestureUp, {1, 2}));
  }
  done.store(true);
  reader.join();
  // Runs after the reader has ended and picks up whatever might still be held, so the counts below
  // are final.
  translator_->ReleaseHeldInputs();
  int downs = 0, ups = 0;
  for (const InputRecord& r : executor_.Records()) {
    if (r.type != platform::kInputKeyboard) continue;
    (r.ki.flags == 0 ? downs : ups) += 1;
  }
  EXPECT_GE(downs, 1);
  // A key released by both threads would give more ups than downs, and a lost entry fewer. The
  // number itself is left open apart from the lower bound; the balance is what matters.
  EXPECT_EQ(downs, ups);
  EXPECT_EQ(held_.KeyCount() + held_.ButtonCount(), 0u);
}

}  // namespace
}  // namespace gestures_sys_gesture_translator_test
}  // namespace JY_KV_Service
