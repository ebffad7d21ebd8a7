/*
 * Turns mouse, keyboard and touch records into evdev event batches, without touching a device.
 * InputEncoder splits a record into parts, each meant for one device and closed by SYN_REPORT, and
 * keeps the pointer position in a PointerTracker as it goes. TouchEncoder maps pointer ids to
 * multitouch slots and carries them from report to report, so its calls must come in the order the
 * touches happened. Both measure positions against the bounding box of the displays passed in,
 * which should therefore be the ones the devices were made for.
 */
#include "platform/UinputEncoder.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>

namespace platform {
namespace {

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(
      Clamp64(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

struct KeyPair {
  uint16_t virtual_key;
  uint16_t code;
};

// Virtual keys to evdev keys; punctuation keys by their place on a US keyboard.
constexpr KeyPair kKeyTable[] = {
    {8, KEY_BACKSPACE}, {9, KEY_TAB}, {12, KEY_CLEAR}, {13, KEY_ENTER},
    {16, KEY_LEFTSHIFT}, {17, KEY_LEFTCTRL}, {18, KEY_LEFTALT}, {19, KEY_PAUSE},
    {20, KEY_CAPSLOCK}, {21, KEY_HANGEUL}, {25, KEY_HANJA}, {27, KEY_ESC},
    {28, KEY_HENKAN}, {29, KEY_MUHENKAN}, {32, KEY_SPACE}, {33, KEY_PAGEUP},
    {34, KEY_PAGEDOWN}, {35, KEY_END}, {36, KEY_HOME}, {37, KEY_LEFT},
    {38, KEY_UP}, {39, KEY_RIGHT}, {40, KEY_DOWN}, {41, KEY_SELECT},
    {42, KEY_PRINT}, {44, KEY_SYSRQ}, {45, KEY_INSERT}, {46, KEY_DELETE},
    {47, KEY_HELP}, {48, KEY_0}, {49, KEY_1}, {50, KEY_2},
    {51, KEY_3}, {52, KEY_4}, {53, KEY_5}, {54, KEY_6},
    {55, KEY_7}, {56, KEY_8}, {57, KEY_9}, {65, KEY_A},
    {66, KEY_B}, {67, KEY_C}, {68, KEY_D}, {69, KEY_E},
    {70, KEY_F}, {71, KEY_G}, {72, KEY_H}, {73, KEY_I},
    {74, KEY_J}, {75, KEY_K}, {76, KEY_L}, {77, KEY_M},
    {78, KEY_N}, {79, KEY_O}, {80, KEY_P}, {81, KEY_Q},
    {82, KEY_R}, {83, KEY_S}, {84, KEY_T}, {85, KEY_U},
    {86, KEY_V}, {87, KEY_W}, {88, KEY_X}, {89, KEY_Y},
    {90, KEY_Z}, {91, KEY_LEFTMETA}, {92, KEY_RIGHTMETA}, {93, KEY_COMPOSE},
    {95, KEY_SLEEP}, {96, KEY_KP0}, {97, KEY_KP1}, {98, KEY_KP2},
    {99, KEY_KP3}, {100, KEY_KP4}, {101, KEY_KP5}, {102, KEY_KP6},
    {103, KEY_KP7}, {104, KEY_KP8}, {105, KEY_KP9}, {106, KEY_KPASTERISK},
    {107, KEY_KPPLUS}, {108, KEY_KPCOMMA}, {109, KEY_KPMINUS}, {110, KEY_KPDOT},
    {111, KEY_KPSLASH}, {112, KEY_F1}, {113, KEY_F2}, {114, KEY_F3},
    {115, KEY_F4}, {116, KEY_F5}, {117, KEY_F6}, {118, KEY_F7},
    {119, KEY_F8}, {120, KEY_F9}, {121, KEY_F10}, {122, KEY_F11},
    {123, KEY_F12}, {124, KEY_F13}, {125, KEY_F14}, {126, KEY_F15},
    {127, KEY_F16}, {128, KEY_F17}, {129, KEY_F18}, {130, KEY_F19},
    {131, KEY_F20}, {132, KEY_F21}, {133, KEY_F22}, {134, KEY_F23},
    {135, KEY_F24}, {144, KEY_NUMLOCK}, {145, KEY_SCROLLLOCK}, {160, KEY_LEFTSHIFT},
    {161, KEY_RIGHTSHIFT}, {162, KEY_LEFTCTRL}, {163, KEY_RIGHTCTRL}, {164, KEY_LEFTALT},
    {165, KEY_RIGHTALT}, {166, KEY_BACK}, {167, KEY_FORWARD}, {168, KEY_REFRESH},
    {169, KEY_STOP}, {170, KEY_SEARCH}, {171, KEY_BOOKMARKS}, {172, KEY_HOMEPAGE},
    {173, KEY_MUTE}, {174, KEY_VOLUMEDOWN}, {175, KEY_VOLUMEUP}, {176, KEY_NEXTSONG},
    {177, KEY_PREVIOUSSONG}, {178, KEY_STOPCD}, {179, KEY_PLAYPAUSE}, {180, KEY_MAIL},
    {181, KEY_MEDIA}, {182, KEY_PROG1}, {183, KEY_CALC}, {186, KEY_SEMICOLON},
    {187, KEY_EQUAL}, {188, KEY_COMMA}, {189, KEY_MINUS}, {190, KEY_DOT},
    {191, KEY_SLASH}, {192, KEY_GRAVE}, {219, KEY_LEFTBRACE}, {220, KEY_BACKSLASH},
    {221, KEY_RIGHTBRACE}, {222, KEY_APOSTROPHE}, {226, KEY_102ND},
};

// Spreads the table into an array indexed by virtual key, at compile time. Keys not listed stay 0,
// a key listed twice would keep its last code, and one above 255 would not compile.
struct KeyMap {
  std::array<uint16_t, 256> codes{};
  constexpr KeyMap() {
    for (const KeyPair& p : kKeyTable) codes[p.virtual_key] = p.code;
  }
};
constexpr KeyMap kKeyMap;

struct Button {
  uint32_t down;
  uint32_t up;
  uint16_t code;
};
constexpr Button kButtons[] = {
    {kMouseLeftDown, kMouseLeftUp, BTN_LEFT},
    {kMouseRightDown, kMouseRightUp, BTN_RIGHT},
    {kMouseMiddleDown, kMouseMiddleUp, BTN_MIDDLE},
};

// The X buttons a record names by its mouse data (1 the first, 2 the second).
void XButtons(uint32_t mouse_data, uint16_t* codes, int& n) {
  // At most two codes are written, which is the size of the caller's array; mouse data 3 names
  // both buttons.
  n = 0;
  if (mouse_data & 1u) codes[n++] = BTN_SIDE;
  if (mouse_data & 2u) codes[n++] = BTN_EXTRA;
}

// Writes presses first, then releases. If a button does both in one record, a SYN_REPORT goes
// between them so that readers see the press as a state of its own: left down and up gives
// BTN_LEFT 1, SYN_REPORT, BTN_LEFT 0, and Finish adds the last SYN_REPORT.
void AddButtons(uint32_t flags, uint32_t mouse_data, DeviceEvents& part) {
  uint16_t x_codes[2];
  int x_count = 0;
  XButtons(mouse_data, x_codes, x_count);
  bool click = false;  // a button that goes down and up in this record
  for (const Button& b : kButtons) {
    if (flags & b.down) part.Add(EV_KEY, b.code, 1);
    if ((flags & b.down) && (flags & b.up)) click = true;
  }
  if (flags & kMouseXDown) {
    for (int i = 0; i < x_count; ++i) part.Add(EV_KEY, x_codes[i], 1);
    // Without a named X button there is nothing to separate, so the flags alone do not count as a
    // click.
    if (flags & kMouseXUp) click = click || x_count > 0;
  }
  if (click) part.Add(EV_SYN, SYN_REPORT, 0);
  for (const Button& b : kButtons) {
    if (flags & b.up) part.Add(EV_KEY, b.code, 0);
  }
  if (flags & kMouseXUp) {
    for (int i = 0; i < x_count; ++i) part.Add(EV_KEY, x_codes[i], 0);
  }
}

// The mouse data is read as a signed amount, 120 to a notch, so 0xFFFFFF88 is -120, one notch
// back. The hi-res axis gets the full amount and the plain axis whole notches, rounded toward
// zero: 60 writes only hi-res 60, and -180 writes -1 and hi-res -180.
void AddWheels(const MouseInput& mi, DeviceEvents& part) {
  const int32_t amount = static_cast<int32_t>(mi.mouse_data);
  if (mi.flags & kMouseWheel) {
    if (amount / 120 != 0) part.Add(EV_REL, REL_WHEEL, amount / 120);
    if (amount != 0) part.Add(EV_REL, REL_WHEEL_HI_RES, amount);
  }
  if (mi.flags & kMouseHWheel) {
    if (amount / 120 != 0) part.Add(EV_REL, REL_HWHEEL, amount / 120);
    if (amount != 0) part.Add(EV_REL, REL_HWHEEL_HI_RES, amount);
  }
}

// Ends a part with its SYN_REPORT, or drops it when it holds nothing.
void Finish(EncodedInput& out) {
  // Works on the last part, so Next must have been called before, and a part must be finished
  // before the following one is opened. An absolute record that only turns the wheel leaves its
  // first part empty, and that part is dropped here.
  DeviceEvents& part = out.parts[out.count - 1];
  if (part.count == 0) {
    --out.count;
    return;
  }
  part.Add(EV_SYN, SYN_REPORT, 0);
}

}  // namespace

// Displays of 1920x1080 at (0, 0) and 1280x1024 at (-1280, 0) give a box at (-1280, 0) of
// 3200x1080. Edges are summed in 64 bits, so a far-off display cannot overflow them.
DesktopBox BoxOfDisplays(const std::vector<DisplayInfo>& displays) {
  if (displays.empty()) return {};
  int64_t left = displays[0].x, top = displays[0].y;
  int64_t right = left + displays[0].width, bottom = top + displays[0].height;
  for (const DisplayInfo& d : displays) {
    left = std::min<int64_t>(left, d.x);
    top = std::min<int64_t>(top, d.y);
    right = std::max<int64_t>(right, static_cast<int64_t>(d.x) + d.width);
    bottom = std::max<int64_t>(bottom, static_cast<int64_t>(d.y) + d.height);
  }
  DesktopBox box;
  box.x = left;
  box.y = top;
  // At least 1, since EncodeMouse divides by these sizes.
  box.width = std::max<int64_t>(1, right - left);
  box.height = std::max<int64_t>(1, bottom - top);
  return box;
}

// The caller holds mutex_. The first use places the pointer at the centre of the first display, so
// 1920x1080 at the origin gives (960, 540). With no displays it starts at (0, 0) and is not
// centred later when one appears.
void PointerTracker::StartLocked() {
  if (started_) return;
  started_ = true;
  const std::vector<DisplayInfo> displays = CurrentDisplays().List();
  if (displays.empty()) {
    x_ = y_ = 0;
  } else {
    x_ = static_cast<int64_t>(displays[0].x) + displays[0].width / 2;
    y_ = static_cast<int64_t>(displays[0].y) + displays[0].height / 2;
  }
}

void PointerTracker::Get(int32_t& x, int32_t& y) {
  std::lock_guard lock(mutex_);
  StartLocked();
  x = ToInt32(x_);
  y = ToInt32(y_);
}

void PointerTracker::Set(int32_t x, int32_t y, const DesktopBox& box) {
  std::lock_guard lock(mutex_);
  // The position is replaced outright, so the starting point need not be worked out.
  started_ = true;
  x_ = Clamp64(x, box.x, box.x + box.width - 1);
  y_ = Clamp64(y, box.y, box.y + box.height - 1);
}

void PointerTracker::Move(int32_t dx, int32_t dy, const DesktopBox& box) {
  std::lock_guard lock(mutex_);
  // A movement needs a position to start from, so the centre is set first if nothing has been
  // recorded.
  StartLocked();
  x_ = Clamp64(x_ + dx, box.x, box.x + box.width - 1);
  y_ = Clamp64(y_ + dy, box.y, box.y + box.height - 1);
}

void PointerTracker::ResetForTesting() {
  std::lock_guard lock(mutex_);
  // The old position stays stored, but the next Get or Move replaces it with the centre.
  started_ = false;
}

PointerTracker& ProcessPointerTracker() {
  static PointerTracker tracker;
  return tracker;
}

// Returns 0 both for a key without an entry and for a value above 255.
uint16_t KeyCodeOfVirtualKey(uint16_t virtual_key) {
  return virtual_key < kKeyMap.codes.size() ? kKeyMap.codes[virtual_key] : 0;
}

bool InputEncoder::Encode(const InputRecord& record, const std::vector<DisplayInfo>& displays,
                          EncodedInput& out) {
  out.count = 0;
  if (record.type == kInputMouse) {
    EncodeMouse(record.mi, displays, out);
    // False also covers a mouse record that produced no events, such as a move by (0, 0).
    return out.count > 0;
  }
  if (record.type == kInputKeyboard) return EncodeKey(record.ki, out);
  return false;
}

void InputEncoder::EncodeMouse(const MouseInput& mi, const std::vector<DisplayInfo>& displays,
                               EncodedInput& out) {
  const uint32_t flags = mi.flags;
  const DesktopBox box = BoxOfDisplays(displays);
  if (flags & kMouseAbsolute) {
    DeviceEvents& part = out.Next(InputDevice::kAbsolutePointer);
    if (flags & kMouseMove) {
      DesktopBox area = box;  // what the record's units span
      // Without the virtual desktop flag the units span only the first display, while the device's
      // axes still span the whole box.
      if (!(flags & kMouseVirtualDesk) && !displays.empty()) {
        area = DesktopBox{displays[0].x, displays[0].y, std::max(1, displays[0].width),
                          std::max(1, displays[0].height)};
      }
      // Goes from record units to desktop pixels, then to device units. On a 1920 wide display at
      // 0, 32768 becomes pixel 960; if the box is 3840 wide, that becomes 960 * 65536 / 3840 =
      // 16384. Dividing by 65536 keeps the largest input, 65535, on the last pixel, 1919.
      const int64_t ux = Clamp64(mi.dx, 0, 65535);
      const int64_t uy = Clamp64(mi.dy, 0, 65535);
      const int64_t px = area.x + ux * area.width / 65536;
      const int64_t py = area.y + uy * area.height / 65536;
      const int64_t ax = Clamp64((px - box.x) * 65536 / box.width, 0, 65535);
      const int64_t ay = Clamp64((py - box.y) * 65536 / box.height, 0, 65535);
      part.Add(EV_ABS, ABS_X, static_cast<int32_t>(ax));
      part.Add(EV_ABS, ABS_Y, static_cast<int32_t>(ay));
      tracker_.Set(ToInt32(px), ToInt32(py), box);
    }
    AddButtons(flags, mi.mouse_data, part);
    Finish(out);
    // The absolute pointer is described without wheel axes, so wheel events go out as a second
    // part for the relative pointer.
    if (flags & (kMouseWheel | kMouseHWheel)) {
      AddWheels(mi, out.Next(InputDevice::kRelativePointer));
      Finish(out);
    }
    return;
  }
  DeviceEvents& part = out.Next(InputDevice::kRelativePointer);
  if (flags & kMouseMove) {
    if (mi.dx != 0) part.Add(EV_REL, REL_X, mi.dx);
    if (mi.dy != 0) part.Add(EV_REL, REL_Y, mi.dy);
    // The tracker adds the raw deltas and stops at the edges of the box.
    tracker_.Move(mi.dx, mi.dy, box);
  }
  AddButtons(flags, mi.mouse_data, part);
  AddWheels(mi, part);
  Finish(out);
}

bool InputEncoder::EncodeKey(const KeyboardInput& ki, EncodedInput& out) {
  if (ki.flags & kKeyUnicode) {
    // The exchange returns the earlier value, so a single caller logs even when several threads
    // get here together.
    if (!unicode_logged_.exchange(true)) {
      LogInputFault("keyboard input: Unicode characters cannot be typed on this platform, dropped\n");
    }
    return false;
  }
  const uint16_t code = KeyCodeOfVirtualKey(ki.virtual_key);
  if (code == 0) {
    if (!unknown_logged_.exchange(true)) {
      LogInputFault("keyboard input: virtual key " + std::to_string(ki.virtual_key) +
                    " has no key on this platform, dropped (logged once)\n");
    }
    return false;
  }
  DeviceEvents& part = out.Next(InputDevice::kKeyboard);
  if (ki.flags & kKeyUp) {
    // Held keys are tracked by evdev code, not by virtual key: pressing 16 and then 160 counts as
    // a repeat of KEY_LEFTSHIFT, and releasing either clears it.
    keys_down_.reset(code);
    part.Add(EV_KEY, code, 0);
  } else {
    // Value 1 is a press and 2 a repeat, written when a key already down is pressed again.
    part.Add(EV_KEY, code, keys_down_.test(code) ? 2 : 1);
    keys_down_.set(code);
  }
  part.Add(EV_SYN, SYN_REPORT, 0);
  return true;
}

// Works on copies of the slots and counters and commits them only at the end. A bad contact
// anywhere cuts `out` back to its earlier length and leaves the encoder unchanged, so a report is
// taken whole or not at all.
int TouchEncoder::Encode(std::span<const TouchContact> contacts, const std::vector<DisplayInfo>& displays,
                         std::vector<InputEvent>& out) {
  if (contacts.empty()) return kInjectInvalidParameter;
  const DesktopBox box = BoxOfDisplays(displays);
  std::array<Slot, kSlots> slots = slots_;
  int32_t next_id = next_tracking_id_;
  uint64_t next_order = next_down_order_;
  // Slots lifted in this report: a down in the same report takes another one, since a
  // reader sees only the state at the report's end (an id replaced without an up).
  std::array<bool, kSlots> lifted{};
  const size_t start = out.size();
  auto add = [&](uint16_t type, uint16_t code, int64_t value) {
    out.push_back(InputEvent{type, code, ToInt32(value)});
  };
  auto fail = [&] {
    out.resize(start);
    return kInjectInvalidParameter;
  };
  for (const TouchContact& c : contacts) {
    // Exactly one of down, update and up must be set; none or a combination rejects the report.
    const uint32_t kinds = c.pointer_flags & (kPointerDown | kPointerUpdate | kPointerUp);
    if (kinds != kPointerDown && kinds != kPointerUpdate && kinds != kPointerUp) return fail();
    int found = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (slots[i].active && slots[i].pointer_id == c.pointer_id) found = i;
    }
    int s = found;
    if (kinds == kPointerDown) {
      if (found >= 0) return fail();
      // Takes the lowest slot that is neither in use nor lifted in this report; if none is left,
      // the whole report fails.
      for (int i = 0; i < kSlots && s < 0; ++i) {
        if (!slots[i].active && !lifted[i]) s = i;
      }
      if (s < 0) return fail();
      slots[s].active = true;
      slots[s].pointer_id = c.pointer_id;
      slots[s].tracking_id = next_id;
      slots[s].down_order = next_order++;
      // Ids stay within the axis range 0..65535 and wrap to 0; -1 is kept for lifting a contact.
      next_id = next_id >= 65535 ? 0 : next_id + 1;
      // Selects the slot that the multitouch events after it refer to.
      add(EV_ABS, ABS_MT_SLOT, s);
      add(EV_ABS, ABS_MT_TRACKING_ID, slots[s].tracking_id);
    } else {
      if (found < 0) return fail();
      add(EV_ABS, ABS_MT_SLOT, s);
      if (kinds == kPointerUp) {
        slots[s].active = false;
        lifted[s] = true;
        // A lift ends the contact, so the record's position, size and pressure are not read.
        add(EV_ABS, ABS_MT_TRACKING_ID, -1);
        continue;
      }
    }
    // Makes the position relative to the box's corner: in a box starting at -1280, a contact at x
    // -1280 becomes 0. Points outside land on the nearest edge.
    const int64_t x = Clamp64(static_cast<int64_t>(c.x) - box.x, 0, box.width - 1);
    const int64_t y = Clamp64(static_cast<int64_t>(c.y) - box.y, 0, box.height - 1);
    slots[s].x = static_cast<int32_t>(x);
    slots[s].y = static_cast<int32_t>(y);
    add(EV_ABS, ABS_MT_POSITION_X, x);
    add(EV_ABS, ABS_MT_POSITION_Y, y);
    if (c.touch_mask & kTouchMaskContactArea) {
      // A rectangle with its edges reversed counts as size 0.
      const int64_t w = Clamp64(static_cast<int64_t>(c.right) - c.left, 0, box.width);
      const int64_t h = Clamp64(static_cast<int64_t>(c.bottom) - c.top, 0, box.height);
      add(EV_ABS, ABS_MT_TOUCH_MAJOR, std::max(w, h));
      add(EV_ABS, ABS_MT_TOUCH_MINOR, std::min(w, h));
    }
    if (c.touch_mask & kTouchMaskOrientation) add(EV_ABS, ABS_MT_ORIENTATION, c.orientation % 360);
    if (c.touch_mask & kTouchMaskPressure) add(EV_ABS, ABS_MT_PRESSURE, std::min<uint32_t>(c.pressure, kMaxPressure));
  }
  // The single-touch axes follow the oldest contact, as the kernel's own emulation does.
  int first = -1;
  // Age is taken from down_order because slots are reused: if the contact in slot 0 lifts and a
  // later one takes that slot, the finger still held in slot 1 stays the first.
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].active && (first < 0 || slots[i].down_order < slots[first].down_order)) first = i;
  }
  const bool touching = first >= 0;
  // Written only when the screen goes from untouched to touched or back, not for each finger.
  if (touching != touching_) add(EV_KEY, BTN_TOUCH, touching ? 1 : 0);
  if (touching) {
    add(EV_ABS, ABS_X, slots[first].x);
    add(EV_ABS, ABS_Y, slots[first].y);
  }
  add(EV_SYN, SYN_REPORT, 0);
  // Nothing can fail from here on, so the new state becomes the encoder's own.
  slots_ = slots;
  next_tracking_id_ = next_id;
  next_down_order_ = next_order;
  touching_ = touching;
  return 0;
}

// Forgets the contacts without writing any lift events.
void TouchEncoder::Reset() {
  slots_ = {};
  next_tracking_id_ = 0;
  next_down_order_ = 0;
  touching_ = false;
}

// For use after the touch device was remade: gives each held contact a new tracking id in its old
// slot, so that later updates find it. It writes no SYN_REPORT, so the events belong to the frame
// of whatever report is written after them.
void TouchEncoder::RestartOnNewDevice(std::vector<InputEvent>& out) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    if (!slot.active) continue;
    slot.tracking_id = next_tracking_id_;
    next_tracking_id_ = next_tracking_id_ >= 65535 ? 0 : next_tracking_id_ + 1;
    out.push_back(InputEvent{EV_ABS, ABS_MT_SLOT, i});
    out.push_back(InputEvent{EV_ABS, ABS_MT_TRACKING_ID, slot.tracking_id});
  }
  // The new device has seen no touch yet: the next report says it again.
  touching_ = false;
}

}  // namespace platform
