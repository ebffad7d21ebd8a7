// Input records from the configuration and the touch road: arbitrary displays, touch
// positions and record templates through the mouse position engines, then every
// record through the hook text and the uinput encoding, and arbitrary contacts through
// the touch encoding. Nothing may overflow, the hook text stays within its size, and
// the absolute axes stay within 0..65535.
//
// Input: one byte for the display count (0..3), then per display x, y (int16), width,
// height (uint16) and orientation (one byte); then records of 22 bytes: engine index,
// anchor, x, y (int32), flags, mouse data, and a template dx (uint32 / int32 each),
// which also become one touch contact (id, flags from the same bytes).
#include <linux/input-event-codes.h>

#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/input/HookPipe.h"
#include "gestures/input/MousePosEngine.h"
#include "platform/Cursor.h"
#include "platform/Displays.h"
#include "platform/UinputEncoder.h"

using namespace JY_KV_Service;

namespace {

struct RecordReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  template <typename T>
  bool Get(T& value) {
    if (size - at < sizeof(T)) return false;
    std::memcpy(&value, data + at, sizeof(T));
    at += sizeof(T);
    return true;
  }
};

}  // namespace

KAVREL_FUZZ_ENTRY {
  RecordReader in{data, size};
  uint8_t count = 0;
  if (!in.Get(count)) return 0;
  std::vector<platform::DisplayInfo> displays;
  for (int i = 0; i < count % 4; ++i) {
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
    uint8_t o = 0;
    if (!in.Get(x) || !in.Get(y) || !in.Get(w) || !in.Get(h) || !in.Get(o)) return 0;
    displays.push_back({x, y, w, h, o % 4});
  }
  platform::ConfiguredDisplays configured(displays);
  platform::ScopedDisplaysOverride use_displays(configured);
  ResetDesktopMappingForTesting();
  UpdateDisplayOrientation(true);
  MousePosEngineFactoryImpl::ResetForTesting();
  platform::FakeCursor cursor;
  platform::ScopedCursorOverride use_cursor(cursor);

  platform::PointerTracker tracker;
  platform::InputEncoder encoder(tracker);
  platform::EncodedInput encoded;
  platform::TouchEncoder touch;
  std::vector<platform::TouchContact> contacts;
  std::vector<platform::InputEvent> touch_events;
  ButtonLatches latches;
  std::vector<InputRecord> records;

  uint8_t engine_index = 0, anchor = 0;
  int32_t x = 0, y = 0, dx = 0;
  uint32_t flags = 0, mouse_data = 0;
  while (in.Get(engine_index) && in.Get(anchor) && in.Get(x) && in.Get(y) && in.Get(flags) &&
         in.Get(mouse_data) && in.Get(dx)) {
    records.clear();
    InputRecord templ = InputRecord::Mouse(dx, dx, flags, mouse_data);
    if (engine_index & 0x80) templ = InputRecord::Key(static_cast<uint16_t>(mouse_data), flags & 7);
    MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(engine_index & 3);
    FUZZ_CHECK(engine != nullptr);
    if (templ.type == platform::kInputMouse) {
      engine->MakeMouseInput(x, y, templ, anchor & 1, records);
      FUZZ_CHECK(records.size() <= 2 * 4098);
    } else {
      records.push_back(templ);
    }
    for (const InputRecord& r : records) {
      if (r.type == platform::kInputMouse) {
        int32_t mx = 0, my = 0;
        HookMovement(r, x, y, mx, my);
        char text[kMaxHookText + 1];
        const size_t n = FormatHookText(r, mx, my, latches, text);
        FUZZ_CHECK(n <= kMaxHookText && std::strlen(text) == n);
      }
      if (encoder.Encode(r, displays, encoded)) {
        FUZZ_CHECK(encoded.count >= 1 && encoded.count <= 2);
        for (size_t p = 0; p < encoded.count; ++p) {
          const platform::DeviceEvents& part = encoded.parts[p];
          FUZZ_CHECK(part.count > 0 && part.events[part.count - 1].type == EV_SYN);
          for (size_t e = 0; e < part.count; ++e) {
            if (part.events[e].type == EV_ABS) FUZZ_CHECK(part.events[e].value >= 0 && part.events[e].value <= 65535);
          }
        }
      }
    }
    platform::TouchContact c;
    c.pointer_id = engine_index & 7;
    c.pointer_flags = (flags & 0x70000u);
    c.touch_mask = anchor;
    c.x = x;
    c.y = y;
    c.left = dx;
    c.right = static_cast<int32_t>(mouse_data);
    c.pressure = mouse_data;
    c.orientation = flags;
    contacts.push_back(c);
    if (contacts.size() == 1 + static_cast<size_t>(anchor >> 5)) {
      touch_events.clear();
      const int rc = touch.Encode(contacts, displays, touch_events);
      FUZZ_CHECK(rc == 0 || rc == platform::kInjectInvalidParameter);
      FUZZ_CHECK(rc == 0 ? !touch_events.empty() : touch_events.empty());
      contacts.clear();
    }
  }
  return 0;
}
