// Pointer, keyboard and touch input as evdev events: the encoding event by event
// against an in-memory writer, the device descriptions, and (where /dev/uinput is
// writable) the real devices read back through their grabbed nodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Cursor.h"
#include "platform/EvdevInput.h"
#include "platform/FakeWindowQuery.h"
#include "platform/SystemPointer.h"
#include "platform/TouchKeyboard.h"
#include "platform/UinputDevices.h"
#include "platform/UinputEncoder.h"
#include "platform/WindowQuery.h"

namespace platform {
namespace platform_input_injection_test {
namespace {

using E = InputEvent;
constexpr InputDevice kRel = InputDevice::kRelativePointer;
constexpr InputDevice kAbs = InputDevice::kAbsolutePointer;
constexpr InputDevice kKbd = InputDevice::kKeyboard;
// Closes a report: a reader takes the events before it as one change.
const E kSyn{EV_SYN, SYN_REPORT, 0};

// Gives each test a layout of two displays side by side, a pointer tracker and a writer that
// records events in memory. The desktop box is 3200 by 1080: 1920 + 1280 wide, and as high as the
// taller display. The override refers to the displays object, so it is declared after it and
// destroyed before it.
class InputInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { UseDisplays("1920x1080+0+0,1280x1024+1920+0"); }
  void UseDisplays(const char* list) {
    // The old override has to go before the next line destroys the displays it refers to. The
    // tracker is reset last, so that it starts from the new layout.
    override_.reset();
    displays_ = std::make_unique<ConfiguredDisplays>(*ParseDisplayList(list));
    override_ = std::make_unique<ScopedDisplaysOverride>(*displays_);
    tracker_.ResetForTesting();
  }

  std::unique_ptr<ConfiguredDisplays> displays_;
  std::unique_ptr<ScopedDisplaysOverride> override_;
  PointerTracker tracker_;
  RecordingEventWriter writer_;
};

// One row of the table: the records sent in order, and the full list of events, with their
// devices, that must come out.
struct RecordCase {
  const char* name;
  std::vector<InputRecord> records;
  std::vector<std::pair<InputDevice, E>> expected;
};

InputRecord Key(uint16_t vk, uint32_t flags) { return InputRecord::Key(vk, flags); }

// Absolute input runs from 0 to 65535 over the primary display, or over the whole desktop with the
// virtual-desk flag, while the device's axis always spans the desktop. So 32768 on the primary is
// pixel 960, and 960 / 3200 * 65536 gives 19660. A y beyond the range is held at the last row,
// 1079, which gives 1079 / 1080 * 65536 = 65475.
TEST_F(InputInjectionTest, RecordsBecomeTheseEventsExactly) {
  // A wheel notch is 120: -120 gives one step back plus the hi-res value, 240 gives two steps, and
  // 60 is less than a step, so no plain wheel event goes out. A button's down and up in one record
  // need two reports, or a reader would see no press, while a move and a button fit in one. A key
  // down repeated without an up is sent with value 2, evdev's autorepeat.
  const std::vector<RecordCase> cases = {
      {"absolute move to the primary's centre",
       {InputRecord::Mouse(32768, 32768, kMouseMove | kMouseAbsolute)},
       {{kAbs, {EV_ABS, ABS_X, 19660}}, {kAbs, {EV_ABS, ABS_Y, 32768}}, {kAbs, kSyn}}},
      {"absolute over the whole desktop",
       {InputRecord::Mouse(32768, 32768, kMouseMove | kMouseAbsolute | kMouseVirtualDesk)},
       {{kAbs, {EV_ABS, ABS_X, 32768}}, {kAbs, {EV_ABS, ABS_Y, 32768}}, {kAbs, kSyn}}},
      {"absolute beyond the range is held at the edge",
       {InputRecord::Mouse(-5, 1 << 30, kMouseMove | kMouseAbsolute | kMouseVirtualDesk)},
       {{kAbs, {EV_ABS, ABS_X, 0}}, {kAbs, {EV_ABS, ABS_Y, 65475}}, {kAbs, kSyn}}},  // the last pixel row
      {"absolute without move flag moves nothing",
       {InputRecord::Mouse(100, 100, kMouseAbsolute | kMouseLeftDown)},
       {{kAbs, {EV_KEY, BTN_LEFT, 1}}, {kAbs, kSyn}}},
      {"left click in two records",
       {InputRecord::Mouse(0, 0, kMouseLeftDown), InputRecord::Mouse(0, 0, kMouseLeftUp)},
       {{kRel, {EV_KEY, BTN_LEFT, 1}}, {kRel, kSyn}, {kRel, {EV_KEY, BTN_LEFT, 0}}, {kRel, kSyn}}},
      {"down and up in one record keep the click",
       {InputRecord::Mouse(0, 0, kMouseRightDown | kMouseRightUp)},
       {{kRel, {EV_KEY, BTN_RIGHT, 1}}, {kRel, kSyn}, {kRel, {EV_KEY, BTN_RIGHT, 0}}, {kRel, kSyn}}},
      {"relative move, then the middle button",
       {InputRecord::Mouse(5, -3, kMouseMove | kMouseMiddleDown)},
       {{kRel, {EV_REL, REL_X, 5}}, {kRel, {EV_REL, REL_Y, -3}}, {kRel, {EV_KEY, BTN_MIDDLE, 1}}, {kRel, kSyn}}},
      {"x buttons by mouse data",
       {InputRecord::Mouse(0, 0, kMouseXDown, 2), InputRecord::Mouse(0, 0, kMouseXUp, 1)},
       {{kRel, {EV_KEY, BTN_EXTRA, 1}}, {kRel, kSyn}, {kRel, {EV_KEY, BTN_SIDE, 0}}, {kRel, kSyn}}},
      {"wheel -120",
       {InputRecord::Mouse(0, 0, kMouseWheel, static_cast<uint32_t>(-120))},
       {{kRel, {EV_REL, REL_WHEEL, -1}}, {kRel, {EV_REL, REL_WHEEL_HI_RES, -120}}, {kRel, kSyn}}},
      {"a part of a notch is hi-res only",
       {InputRecord::Mouse(0, 0, kMouseHWheel, 60)},
       {{kRel, {EV_REL, REL_HWHEEL_HI_RES, 60}}, {kRel, kSyn}}},
      {"absolute wheel goes to the relative pointer",
       {InputRecord::Mouse(0, 0, kMouseAbsolute | kMouseWheel, 240)},
       {{kRel, {EV_REL, REL_WHEEL, 2}}, {kRel, {EV_REL, REL_WHEEL_HI_RES, 240}}, {kRel, kSyn}}},
      {"F5 down, up, then held down twice",
       {Key(116, 0), Key(116, kKeyUp), Key(116, 0), Key(116, 0)},
       {{kKbd, {EV_KEY, KEY_F5, 1}}, {kKbd, kSyn}, {kKbd, {EV_KEY, KEY_F5, 0}}, {kKbd, kSyn},
        {kKbd, {EV_KEY, KEY_F5, 1}}, {kKbd, kSyn}, {kKbd, {EV_KEY, KEY_F5, 2}}, {kKbd, kSyn}}},
      {"US punctuation and letters",
       {Key(186, 0), Key(65, 0)},
       {{kKbd, {EV_KEY, KEY_SEMICOLON, 1}}, {kKbd, kSyn}, {kKbd, {EV_KEY, KEY_A, 1}}, {kKbd, kSyn}}},
      {"unknown keys, Unicode, hardware and empty moves send nothing",
       {Key(0xFF, 0), Key(65, kKeyUnicode), InputRecord::Hardware(kHardwareDelay, 5),
        InputRecord::Mouse(0, 0, kMouseMove)},
       {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    writer_.Clear();
    // The writer is cleared and the sender made anew for each row, while the tracker runs on
    // through the table; the expected events therefore must not depend on where an earlier row
    // left the pointer.
    EvdevInputSender sender(writer_, tracker_);
    for (const InputRecord& r : c.records) sender.Send(r);
    std::vector<std::pair<InputDevice, E>> got = writer_.Events();
    // An assertion, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first) << i;
      EXPECT_EQ(got[i].second, c.expected[i].second)
          << i << ": " << got[i].second.type << " " << got[i].second.code << " " << got[i].second.value;
    }
  }
}

// The tracker keeps the pointer's position in desktop pixels as the sender's records move it, for
// absolute and relative moves alike.
TEST_F(InputInjectionTest, TrackerFollowsTheDevicesWithinTheDesktop) {
  EvdevInputSender sender(writer_, tracker_);
  int32_t x = 0, y = 0;
  tracker_.Get(x, y);
  EXPECT_EQ(x, 960);  // the primary's centre at start
  EXPECT_EQ(y, 540);
  // A quarter of the range on the primary display: 16384 / 65536 * 1920 = 480, and the same share
  // of 1080 is 270.
  sender.Send(InputRecord::Mouse(16384, 16384, kMouseMove | kMouseAbsolute));
  tracker_.Get(x, y);
  EXPECT_EQ(x, 480);
  EXPECT_EQ(y, 270);
  // Relative counts are added one to one as pixels: 480 + 10 and 270 - 20.
  sender.Send(InputRecord::Mouse(10, -20, kMouseMove));
  tracker_.Get(x, y);
  EXPECT_EQ(x, 490);
  EXPECT_EQ(y, 250);
  // A huge step is held at the desktop's edges: x at 3200 - 1 and y at 0.
  sender.Send(InputRecord::Mouse(1 << 30, -(1 << 30), kMouseMove));
  tracker_.Get(x, y);
  EXPECT_EQ(x, 3199);  // the right edge of the second display
  EXPECT_EQ(y, 0);
}

// Follows one encoder through two contacts down, one moved while the other lifts, a run of refused
// frames, and the last lift. The steps build on each other, since the encoder remembers which
// contact holds which slot: 7 has slot 0 and 9 has slot 1.
TEST_F(InputInjectionTest, TouchContactsFollowProtocolB) {
  UseDisplays("1920x1080+0+0");
  TouchEncoder encoder;
  const std::vector<DisplayInfo> displays = CurrentDisplays().List();
  // The contact area is 10 wide and 6 high around the point, which is where the major 10 and minor
  // 6 expected below come from.
  auto contact = [](uint32_t id, int32_t x, int32_t y, uint32_t flags) {
    TouchContact c;
    c.pointer_id = id;
    c.x = x;
    c.y = y;
    c.pointer_flags = flags;
    c.touch_mask = kTouchMaskContactArea | kTouchMaskOrientation | kTouchMaskPressure;
    c.left = x - 5;
    c.right = x + 5;
    c.top = y - 3;
    c.bottom = y + 3;
    c.pressure = 512;
    return c;
  };
  std::vector<E> out;
  const std::vector<TouchContact> down = {contact(7, 100, 200, kPointerDown | 6), contact(9, 300, 400, kPointerDown | 6)};
  ASSERT_EQ(encoder.Encode(down, displays, out), 0);
  // The tracking ids count from 0 and are not the callers' pointer ids. After the slots come
  // BTN_TOUCH and a single-touch position taken from the first contact, for readers that do not
  // know slots.
  const std::vector<E> expected_down = {
      {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 0}, {EV_ABS, ABS_MT_POSITION_X, 100},
      {EV_ABS, ABS_MT_POSITION_Y, 200}, {EV_ABS, ABS_MT_TOUCH_MAJOR, 10}, {EV_ABS, ABS_MT_TOUCH_MINOR, 6},
      {EV_ABS, ABS_MT_ORIENTATION, 0}, {EV_ABS, ABS_MT_PRESSURE, 512},
      {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 300},
      {EV_ABS, ABS_MT_POSITION_Y, 400}, {EV_ABS, ABS_MT_TOUCH_MAJOR, 10}, {EV_ABS, ABS_MT_TOUCH_MINOR, 6},
      {EV_ABS, ABS_MT_ORIENTATION, 0}, {EV_ABS, ABS_MT_PRESSURE, 512},
      {EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, kSyn};
  EXPECT_EQ(out, expected_down);

  out.clear();
  TouchContact moved = contact(9, 310, 2000, kPointerUpdate | 6);
  // With the mask empty, area, orientation and pressure must not be sent even though the contact
  // still carries values for them.
  moved.touch_mask = 0;
  const std::vector<TouchContact> frame2 = {moved, contact(7, 0, 0, kPointerUp)};
  ASSERT_EQ(encoder.Encode(frame2, displays, out), 0);
  // The y of 2000 is held at the last row, 1079. Slots come in the order of the frame, so slot 1
  // is before slot 0. One contact is still down, hence no BTN_TOUCH event, and the single-touch
  // position passes to it.
  const std::vector<E> expected_frame2 = {
      {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_POSITION_X, 310}, {EV_ABS, ABS_MT_POSITION_Y, 1079},
      {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
      {EV_ABS, ABS_X, 310}, {EV_ABS, ABS_Y, 1079}, kSyn};
  EXPECT_EQ(out, expected_frame2);

  // Sequence errors: nothing written, nothing changed.
  const std::vector<std::vector<TouchContact>> broken = {
      {},
      {contact(9, 1, 1, kPointerDown)},                          // already down
      {contact(7, 1, 1, kPointerUpdate)},                        // not down
      {contact(3, 1, 1, kPointerDown), contact(5, 1, 1, kPointerUp)},  // up of one not down
      {contact(4, 1, 1, kPointerDown | kPointerUp)},             // two kinds at once
  };
  // Contact 9 alone is down at this point. A frame is taken or refused as a whole: in the fourth
  // one the down of 3 is valid by itself, yet it must leave no trace because the up of 5 is not.
  for (const auto& frame : broken) {
    out.clear();
    EXPECT_EQ(encoder.Encode(frame, displays, out), kInjectInvalidParameter);
    EXPECT_TRUE(out.empty());
  }
  std::vector<TouchContact> many;
  // As many downs as there are slots, so the frame is one too many while contact 9 holds a slot.
  for (uint32_t id = 100; id < 100 + TouchEncoder::kSlots; ++id) many.push_back(contact(id, 1, 1, kPointerDown));
  EXPECT_EQ(encoder.Encode(many, displays, out), kInjectInvalidParameter);  // one is down already
  out.clear();
  ASSERT_EQ(encoder.Encode(std::vector<TouchContact>{contact(9, 0, 0, kPointerUp)}, displays, out), 0);
  // That contact 9 still lifts from slot 1 shows the refused frames left the state alone. With no
  // contact left BTN_TOUCH goes to 0, and no position is sent.
  const std::vector<E> expected_up = {{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                      {EV_KEY, BTN_TOUCH, 0}, kSyn};
  EXPECT_EQ(out, expected_up);
}

// An independent protocol B reader: applies each report as a reader sees it (the
// state at SYN_REPORT) and notes a slot whose id changed to another contact's without
// an up in between, or that got several ids in one report.
class ProtocolBChecker {
 public:
  // The current slot outlives a report, as in protocol B: events without a slot of their own
  // belong to the one chosen last, even if that was in an earlier call. Tracking ids wait in
  // pending_ until the report ends, while positions are stored at once.
  void Feed(const std::vector<E>& events) {
    for (const E& e : events) {
      if (e.type == EV_ABS && e.code == ABS_MT_SLOT) {
        slot_ = e.value;
      } else if (e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID) {
        // Counts id changes within a report; an up followed by a down in the same slot makes two,
        // which the final id alone would hide.
        ++changes_[slot_];
        pending_[slot_] = e.value;
      } else if (e.type == EV_ABS && e.code == ABS_MT_POSITION_X) {
        x_[slot_] = e.value;
      } else if (e.type == EV_ABS && e.code == ABS_X) {
        pointer_x = e.value;
      } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
        Commit();
      }
    }
  }
  // Tracking id -> x of the contacts down.
  std::map<int32_t, int32_t> Contacts() const {
    std::map<int32_t, int32_t> out;
    for (const auto& [slot, id] : ids_) {
      // A slot with id -1 is lifted and left out. An x of -1 marks a contact that is down but
      // never got a position.
      if (id >= 0) out[id] = x_.count(slot) ? x_.at(slot) : -1;
    }
    return out;
  }
  std::vector<std::string> faults;
  int32_t pointer_x = -1;

 private:
  // Compares the ids of the finished report with those before it. If slot 0 holds id 0 and the
  // report brings -1 and then 2, both faults are noted: two changes in one report, and 0 turning
  // into 2 with no up visible at its end.
  void Commit() {
    for (const auto& [slot, id] : pending_) {
      const int32_t before = ids_.count(slot) ? ids_[slot] : -1;
      if (changes_[slot] > 1) faults.push_back("slot " + std::to_string(slot) + " got several ids in one report");
      if (before >= 0 && id >= 0 && id != before) {
        faults.push_back("slot " + std::to_string(slot) + " changed contact without an up");
      }
      ids_[slot] = id;
    }
    pending_.clear();
    changes_.clear();
  }
  int32_t slot_ = 0;
  std::map<int32_t, int32_t> ids_, pending_, changes_, x_;
};

// Reads the injector's output as an outside reader would, over several frames, and then changes
// the displays with contacts still down. A reader sees the state at the end of a report, so a slot
// lifted and filled again within one report would look like the same finger jumping.
TEST_F(InputInjectionTest, ALiftedSlotWaitsForTheNextReportAndThePointerFollowsTheOldestContact) {
  UseDisplays("1920x1080+0+0");
  EvdevTouchInjector injector(writer_);
  auto contact = [](uint32_t id, int32_t x, uint32_t flags) {
    TouchContact c;
    c.pointer_id = id;
    c.x = x;
    c.y = 10;
    c.pointer_flags = flags;
    return c;
  };
  ProtocolBChecker reader;
  size_t seen = 0;
  // Injects one frame and feeds the reader just the events added since the last call; seen marks
  // how far it has read in the writer's growing log. The assertion inside leaves the lambda, not
  // the test.
  auto frame = [&](std::vector<TouchContact> contacts) {
    ASSERT_EQ(injector.Inject(contacts), 0);
    const std::vector<E> all = writer_.EventsOf(InputDevice::kTouch);
    reader.Feed(std::vector<E>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()));
    seen = all.size();
  };
  frame({contact(1, 100, kPointerDown), contact(2, 200, kPointerDown)});
  // The first contact lifts and a third comes down in one frame.
  frame({contact(1, 100, kPointerUp), contact(2, 210, kPointerUpdate), contact(3, 300, kPointerDown)});
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
  // The keys are tracking ids, counted from 0 in order of arrival: contact 2 has id 1 and contact
  // 3 has id 2.
  EXPECT_EQ(reader.Contacts(), (std::map<int32_t, int32_t>{{1, 210}, {2, 300}}));
  EXPECT_EQ(reader.pointer_x, 210);  // the oldest contact still down
  // The slot freed before is free again in a later report; the pointer stays.
  frame({contact(2, 220, kPointerUpdate), contact(3, 310, kPointerUpdate), contact(4, 400, kPointerDown)});
  EXPECT_EQ(reader.faults, std::vector<std::string>{});
  EXPECT_EQ(reader.Contacts(), (std::map<int32_t, int32_t>{{1, 220}, {2, 310}, {3, 400}}));
  EXPECT_EQ(reader.pointer_x, 220);

  // A display change: the device is made again for the new box and the contacts down
  // are announced to it before their positions.
  UseDisplays("1920x1080+0+0,1280x1024+1920+0");
  // The change of displays alone does nothing to the device; the next frame injected brings the
  // remake.
  EXPECT_TRUE(writer_.Remakes().empty());
  const size_t before = writer_.EventsOf(InputDevice::kTouch).size();
  frame({contact(2, 2500, kPointerUpdate), contact(3, 320, kPointerUpdate), contact(4, 410, kPointerUpdate)});
  ASSERT_EQ(writer_.Remakes().size(), 1u);
  EXPECT_EQ(writer_.Remakes()[0].first, InputDevice::kTouch);
  // The new box spans both displays, 1920 + 1280. The x of 2500 in this frame lies on the second
  // one.
  EXPECT_EQ(writer_.Remakes()[0].second.width, 3200);
  const std::vector<E> all = writer_.EventsOf(InputDevice::kTouch);
  const std::vector<E> announced(all.begin() + static_cast<std::ptrdiff_t>(before),
                                 all.begin() + static_cast<std::ptrdiff_t>(before) + 6);
  // The contacts keep their slots but get fresh tracking ids, 4 to 6, following the 3 given out
  // last. The checker would count these as changes without an up, so its faults are no longer
  // looked at from here on.
  EXPECT_EQ(announced, (std::vector<E>{{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 4},
                                       {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 5},
                                       {EV_ABS, ABS_MT_SLOT, 2}, {EV_ABS, ABS_MT_TRACKING_ID, 6}}));
  // The new device has seen no touch yet, so the button has to be pressed on it again.
  EXPECT_NE(std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), E{EV_KEY, BTN_TOUCH, 1}), all.end());
  // The same box again: no further remake.
  frame({contact(2, 2500, kPointerUp), contact(3, 320, kPointerUp), contact(4, 410, kPointerUp)});
  EXPECT_EQ(writer_.Remakes().size(), 1u);
}

// An update for a contact that never came down is refused with nothing written; the same contact
// as a down then goes through and ends with a full report.
TEST_F(InputInjectionTest, InjectorWritesOneFrameOrNothing) {
  EvdevTouchInjector injector(writer_);
  TouchContact c;
  c.pointer_id = 1;
  c.pointer_flags = kPointerUpdate;
  EXPECT_EQ(injector.Inject(std::vector<TouchContact>{c}), kInjectInvalidParameter);
  EXPECT_TRUE(writer_.Events().empty());
  c.pointer_flags = kPointerDown;
  EXPECT_EQ(injector.Inject(std::vector<TouchContact>{c}), 0);
  EXPECT_EQ(writer_.EventsOf(InputDevice::kTouch).back(), kSyn);
}

// The kernel drops events whose codes a uinput device did not declare, without an error to the
// sender. A code the encoders send but a description lacks would thus be lost quietly, so the two
// are compared here.
TEST_F(InputInjectionTest, DeviceDescriptionsOfferWhatTheEncodersSend) {
  const std::vector<DisplayInfo> displays = CurrentDisplays().List();
  LibevdevPtr rel = NewDeviceDescription(kRel, displays);
  for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
    EXPECT_TRUE(libevdev_has_event_code(rel.get(), EV_REL, code)) << code;
  }
  for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) {
    EXPECT_TRUE(libevdev_has_event_code(rel.get(), EV_KEY, code)) << code;
  }
  LibevdevPtr abs = NewDeviceDescription(kAbs, displays);
  EXPECT_EQ(libevdev_get_abs_maximum(abs.get(), ABS_X), 65535);
  EXPECT_EQ(libevdev_get_abs_maximum(abs.get(), ABS_Y), 65535);
  EXPECT_TRUE(libevdev_has_event_code(abs.get(), EV_KEY, BTN_LEFT));
  // With no relative axes on this device, a wheel turned in an absolute record has to go to the
  // relative pointer.
  EXPECT_FALSE(libevdev_has_event_type(abs.get(), EV_REL));
  LibevdevPtr kbd = NewDeviceDescription(kKbd, displays);
  // Goes through the virtual keys from 0 to 255; a code of 0 means the key has no counterpart and
  // is passed over.
  for (unsigned vk = 0; vk < 256; ++vk) {
    if (uint16_t code = KeyCodeOfVirtualKey(static_cast<uint16_t>(vk))) {
      EXPECT_TRUE(libevdev_has_event_code(kbd.get(), EV_KEY, code)) << vk;
    }
  }
  LibevdevPtr touch = NewDeviceDescription(InputDevice::kTouch, displays);
  EXPECT_TRUE(libevdev_has_property(touch.get(), INPUT_PROP_DIRECT));
  EXPECT_EQ(libevdev_get_abs_maximum(touch.get(), ABS_MT_SLOT), TouchEncoder::kSlots - 1);
  // The touch axes are in desktop pixels, unlike the absolute pointer's 0 to 65535, so the maxima
  // are the box less one: 3200 - 1 and 1080 - 1.
  EXPECT_EQ(libevdev_get_abs_maximum(touch.get(), ABS_MT_POSITION_X), 3199);
  EXPECT_EQ(libevdev_get_abs_maximum(touch.get(), ABS_MT_POSITION_Y), 1079);
  EXPECT_EQ(libevdev_get_abs_maximum(touch.get(), ABS_MT_PRESSURE), 1024);
  EXPECT_TRUE(libevdev_has_event_code(touch.get(), EV_KEY, BTN_TOUCH));
}

// The switch is read again after each change of the variable, with no restart or reset between.
// The checks are expectations and not assertions, so that a failed one still reaches the lines
// that put the variable back.
TEST_F(InputInjectionTest, SystemInputOffSendsNothing) {
  const char* before = std::getenv("KAVREL_SYSTEM_INPUT");
  // Copied before setenv, which may make the text getenv returned invalid; the pointer itself is
  // later tested for null alone, to tell an unset variable from an empty one.
  const std::string previous = before ? before : "";
  ::setenv("KAVREL_SYSTEM_INPUT", "off", 1);
  EXPECT_FALSE(SystemInputAllowed());
  EXPECT_FALSE(CurrentInputSender().Send(InputRecord::Mouse(1, 1, kMouseMove)));
  TouchContact c;
  c.pointer_flags = kPointerDown;
  EXPECT_EQ(CurrentTouchInjector().Inject(std::vector<TouchContact>{c}), kInjectNotAvailable);
  ::setenv("KAVREL_SYSTEM_INPUT", "on", 1);
  EXPECT_TRUE(SystemInputAllowed());
  if (before) {
    ::setenv("KAVREL_SYSTEM_INPUT", previous.c_str(), 1);
  } else {
    ::unsetenv("KAVREL_SYSTEM_INPUT");
  }
}

// Reads the events of a grabbed device node until a SYN_REPORT.
std::vector<E> ReadFrame(libevdev* dev) {
  std::vector<E> got;
  // The bound ends the loop if no SYN_REPORT turns up. The read blocks, so call this when a report
  // is known to have been written.
  for (int i = 0; i < 64; ++i) {
    input_event ev{};
    const int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev);
    if (rc != LIBEVDEV_READ_STATUS_SUCCESS) break;
    got.push_back(E{ev.type, ev.code, ev.value});
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) break;
  }
  return got;
}

// Sends a key through a real uinput keyboard and reads it back from the device's own node. An
// evdev node delivers what arrives after it was opened, so opening and grabbing come before the
// first send.
TEST_F(InputInjectionTest, RealDevicesCarryTheEventsWhereUinputIsWritable) {
  if (!UinputWritable()) GTEST_SKIP() << "/dev/uinput is not writable here";
  UinputEventWriter uinput;
  ASSERT_TRUE(uinput.Create(kKbd));
  const std::string node = uinput.DeviceNode(kKbd);
  ASSERT_FALSE(node.empty());
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << node;
  libevdev* dev = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);
  ASSERT_EQ(libevdev_grab(dev, LIBEVDEV_GRAB), 0);  // nothing reaches the desktop
  EvdevInputSender sender(uinput, tracker_);
  // Asserted, because ReadFrame below would wait for ever on a report that was not sent.
  ASSERT_TRUE(sender.Send(InputRecord::Key(116, 0)));
  ASSERT_TRUE(sender.Send(InputRecord::Key(116, kKeyUp)));
  EXPECT_EQ(ReadFrame(dev), (std::vector<E>{{EV_KEY, KEY_F5, 1}, kSyn}));
  EXPECT_EQ(ReadFrame(dev), (std::vector<E>{{EV_KEY, KEY_F5, 0}, kSyn}));
  libevdev_grab(dev, LIBEVDEV_UNGRAB);
  // Frees libevdev's state but leaves the descriptor open, which is why the close follows.
  libevdev_free(dev);
  ::close(fd);
  uinput.Destroy();
}

// Fills every slot of a real touch device in one frame and checks, through libevdev's view of the
// slots, that the kernel kept them all. Then one contact lifts, and a frame that repeats a contact
// already down is refused.
TEST_F(InputInjectionTest, TheRealTouchDeviceKeeps256SlotsWhereUinputIsWritable) {
  if (!UinputWritable()) GTEST_SKIP() << "/dev/uinput is not writable here";
  UinputEventWriter uinput;
  ASSERT_TRUE(uinput.Create(InputDevice::kTouch));
  const std::string node = uinput.DeviceNode(InputDevice::kTouch);
  ASSERT_FALSE(node.empty());
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << node;
  libevdev* dev = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);
  ASSERT_EQ(libevdev_grab(dev, LIBEVDEV_GRAB), 0);  // nothing reaches the desktop
  EXPECT_EQ(libevdev_get_num_slots(dev), TouchEncoder::kSlots);
  // Takes the device's events up to the next SYN_REPORT (resyncing after a drop), so
  // that libevdev's per-slot state is the state after that report.
  auto drain = [&] {
    for (int i = 0; i < 100000; ++i) {
      input_event ev{};
      int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev);
      while (rc == LIBEVDEV_READ_STATUS_SYNC) rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_SYNC, &ev);
      // After a drop, libevdev hands out the catch-up events and ends them with a negative code.
      // Returning on it is right: the slot state is up to date by then, and a further blocking
      // read could wait for ever.
      if (rc < 0) return;
      if (ev.type == EV_SYN && ev.code == SYN_REPORT) return;
    }
  };
  EvdevTouchInjector injector(uinput);
  std::vector<TouchContact> downs;
  for (uint32_t id = 0; id < static_cast<uint32_t>(TouchEncoder::kSlots); ++id) {
    TouchContact c;
    // Pointer ids start at 1000 and x equals the index, so a slot's x tells which contact it
    // holds, and a pointer id mistaken for a slot number would show.
    c.pointer_id = 1000 + id;
    c.x = static_cast<int32_t>(id);
    c.y = 10;
    c.pointer_flags = kPointerDown | kPointerInRange | kPointerInContact;
    downs.push_back(c);
  }
  ASSERT_EQ(injector.Inject(downs), 0);
  drain();
  for (int s = 0; s < TouchEncoder::kSlots; ++s) {
    EXPECT_NE(libevdev_get_slot_value(dev, static_cast<unsigned>(s), ABS_MT_TRACKING_ID), -1) << s;
    EXPECT_EQ(libevdev_get_slot_value(dev, static_cast<unsigned>(s), ABS_MT_POSITION_X), s) << s;
  }
  // Contact 1200 sits in slot 200. Its neighbour in slot 199 is checked too, to see that the lift
  // touched just the one.
  TouchContact up = downs[200];
  up.pointer_flags = kPointerUp;
  ASSERT_EQ(injector.Inject(std::vector<TouchContact>{up}), 0);
  drain();
  EXPECT_EQ(libevdev_get_slot_value(dev, 200, ABS_MT_TRACKING_ID), -1);
  EXPECT_NE(libevdev_get_slot_value(dev, 199, ABS_MT_TRACKING_ID), -1);
  TouchContact more = downs[0];
  more.pointer_id = 5000;
  // Slot 200 is free by now, so 5000 alone would have fitted; the second contact is what gets the
  // whole frame refused.
  ASSERT_EQ(injector.Inject(std::vector<TouchContact>{more, downs[1]}), kInjectInvalidParameter);  // 1001 is down
  libevdev_grab(dev, LIBEVDEV_UNGRAB);
  libevdev_free(dev);
  ::close(fd);
  uinput.Destroy();
}

// Takes the limit from the encoder alone, without a device: a full set of downs in one frame is
// accepted, and a single further contact in the next frame is refused with no events.
TEST_F(InputInjectionTest, TheEncoderTakesADownPerSlotAndAnswers87ForOneMore) {
  TouchEncoder encoder;
  const std::vector<DisplayInfo> displays = {{0, 0, 1920, 1080, 0}};
  std::vector<TouchContact> downs(TouchEncoder::kSlots);
  for (size_t i = 0; i < downs.size(); ++i) {
    downs[i].pointer_id = static_cast<uint32_t>(i);
    downs[i].pointer_flags = kPointerDown;
  }
  std::vector<E> out;
  ASSERT_EQ(encoder.Encode(downs, displays, out), 0);
  // The report ends with BTN_TOUCH, ABS_X, ABS_Y and SYN_REPORT, so the button is fourth from the
  // end, behind all the contacts.
  EXPECT_EQ(out[out.size() - 4], (E{EV_KEY, BTN_TOUCH, 1}));
  out.clear();
  TouchContact extra;
  extra.pointer_id = 9999;
  extra.pointer_flags = kPointerDown;
  EXPECT_EQ(encoder.Encode(std::vector<TouchContact>{extra}, displays, out), kInjectInvalidParameter);
  EXPECT_TRUE(out.empty());
}

// The fakes are reached through the same Current functions as the real back ends. An override is
// declared after the fake it refers to, so it is taken back before the fake is destroyed.
TEST(PointerFakesTest, FakesRecordAndAnswerAsScripted) {
  FakeCursor cursor;
  ScopedCursorOverride cursor_override(cursor);
  cursor.Place(100, 100);
  int32_t x = 0, y = 0;
  int error = -1;
  ASSERT_TRUE(CurrentCursor().GetPos(x, y, &error));
  EXPECT_EQ(x, 100);
  // From here reads fail, and the scripted code has to come out through the error argument.
  cursor.FailReads(5);
  EXPECT_FALSE(CurrentCursor().GetPos(x, y, &error));
  EXPECT_EQ(error, 5);

  FakeWindowQuery windows;
  ScopedWindowQueryOverride window_override(windows);
  const WindowHandle w = windows.Add({"IPTip_Main_Window", 42, true, 300, 200});
  EXPECT_EQ(CurrentWindowQuery().FindTopLevelWindow("IPTip_Main_Window"), w);
  EXPECT_EQ(CurrentWindowQuery().FindTopLevelWindow("Other"), 0u);
  windows.SetForeground(w);
  EXPECT_EQ(CurrentWindowQuery().WindowProcessId(CurrentWindowQuery().ForegroundWindow()), 42u);
}

// No override is in force here, so these calls reach the platform's own back ends, which answer
// with false or a zero handle.
TEST(PointerFakesTest, LinuxBackEndsReportNotAvailable) {
  std::array<int, 3> triple{};
  int speed = 0;
  EXPECT_FALSE(CurrentSystemPointer().GetAcceleration(triple));
  EXPECT_FALSE(CurrentSystemPointer().GetSpeed(speed));
  EXPECT_EQ(CurrentWindowQuery().FindTopLevelWindow("IPTip_Main_Window"), 0u);
  EXPECT_EQ(CurrentWindowQuery().ForegroundWindow(), 0u);
}

// The window queries' report goes through the hook the process log installs, once for
// all of the queries that give it; the other queries fail quietly.
std::vector<std::string>* g_window_reports = nullptr;
// The hook is a plain function pointer and cannot capture, so the list is reached through the
// global. That has to be set before the hook is installed and cleared after the hook is taken out.
void CollectWindowReport(const std::string& text) { g_window_reports->push_back(text); }

// Goes through the queries with handles nobody gave out. Several of them fail, one even twice, yet
// a single report may come of it.
TEST(PointerFakesTest, LinuxWindowQueryFindsNoWindowAndReportsOnce) {
  std::vector<std::string> reports;
  g_window_reports = &reports;
  SetWindowQueryLogHook(&CollectWindowReport);
  const WindowQuery& q = CurrentWindowQuery();
  EXPECT_EQ(q.WindowAt(10, 10), kNoWindow);
  EXPECT_EQ(q.Find("Shell_TrayWnd", ""), kNoWindow);
  EXPECT_EQ(q.AppBarState(), 0u);
  EXPECT_EQ(q.WindowAt(20, 20), kNoWindow);
  EXPECT_EQ(q.ClassName(0x100), "");
  EXPECT_EQ(q.Title(0x100), "");
  EXPECT_EQ(q.Parent(0x100), kNoWindow);
  EXPECT_FALSE(q.IsEnabled(0x100));
  EXPECT_FALSE(q.IsWindowVisible(0x100));
  // Values unlike anything a query would fill in by default, to show that a failed WindowSize
  // leaves its outputs alone.
  int32_t width = 7, height = 8;
  EXPECT_FALSE(q.WindowSize(0x100, width, height));
  EXPECT_EQ(width, 7);
  EXPECT_EQ(q.WindowProcessId(0x100), 0u);
  AppBarEdge edge = AppBarEdge::kTop;
  AppBarRect rect{1, 2, 3, 4};
  EXPECT_FALSE(q.TaskbarPosition(edge, rect));
  SetWindowQueryLogHook(nullptr);
  g_window_reports = nullptr;
  EXPECT_EQ(reports, std::vector<std::string>{"window and taskbar queries are not available on this platform\n"});
}

// Scripts a small desktop, a button inside a disabled dialog, and reads it back through the query
// interface. Set places a window under a handle the test chooses, while Add picks one itself.
TEST(PointerFakesTest, FakeWindowQueryAnswersTheScriptedDesktop) {
  FakeWindowQuery windows;
  ScopedWindowQueryOverride window_override(windows);
  FakeWindowQuery::Window button;
  button.class_name = "Button";
  button.parent = 7;
  FakeWindowQuery::Window dialog;
  dialog.class_name = "#32770";
  dialog.title = "Open";
  dialog.enabled = false;
  windows.Set(5, button);
  windows.Set(7, dialog);
  const WindowHandle added = windows.Add(button);
  // The handle Add picks must not collide with those placed by Set, or it would overwrite one of
  // them.
  EXPECT_NE(added, 5u);
  EXPECT_NE(added, 7u);
  WindowQuery& q = CurrentWindowQuery();
  EXPECT_EQ(q.Find("#32770", "Open"), 7u);
  // The class matches but the title does not, and both have to.
  EXPECT_EQ(q.Find("#32770", "Save"), kNoWindow);
  EXPECT_EQ(q.ClassName(5), "Button");
  EXPECT_EQ(q.Title(7), "Open");
  EXPECT_EQ(q.Parent(5), 7u);
  // The fake counts the Parent queries made on it, so a test can tell how often the code under
  // test asked.
  EXPECT_EQ(windows.ParentCalls(), 1);
  EXPECT_FALSE(q.IsEnabled(7));
  EXPECT_TRUE(q.IsEnabled(5));
  EXPECT_EQ(q.WindowAt(1, 1), kNoWindow);
  windows.SetWindowAtPoint(5);
  EXPECT_EQ(q.WindowAt(1, 1), 5u);
  AppBarEdge edge = AppBarEdge::kTop;
  AppBarRect rect;
  EXPECT_FALSE(q.TaskbarPosition(edge, rect));  // no appbar state: no answer
  windows.SetAppBarState(kAppBarAutoHide);
  windows.SetTaskbar(AppBarEdge::kLeft, AppBarRect{0, 0, 40, 1080});
  EXPECT_EQ(q.AppBarState(), kAppBarAutoHide);
  ASSERT_TRUE(q.TaskbarPosition(edge, rect));
  EXPECT_EQ(edge, AppBarEdge::kLeft);
  EXPECT_EQ(rect.right, 40);
  EXPECT_EQ(rect.bottom, 1080);
}

}  // namespace
}  // namespace platform_input_injection_test
}  // namespace platform
