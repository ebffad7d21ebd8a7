// The desktop window under a touch point.
#pragma once

#include <cstdint>

#include "gestures/base/DesktopMapping.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {

// The top-level window under (x, y) in touch units, mapped to desktop pixels with
// `mapping`; kNoWindow when there is none (always so where window queries are unavailable).
platform::WindowHandle WindowAtTouchPoint(const DesktopMapping& mapping, int32_t x, int32_t y);
// The same with the current desktop mapping.
platform::WindowHandle WindowAtTouchPoint(int32_t x, int32_t y);

}  // namespace JY_KV_Service
