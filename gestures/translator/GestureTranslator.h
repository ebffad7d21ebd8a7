// A gesture translator turns the recognised gestures of one touch sequence into actions.
// The gesture window server picks one per sequence (by the application under the first
// touch), calls Begin once, OnGesture for every gesture event, OnTouchPoint for every
// point, and End when the touch ends. Translators are shared: the server's tables and
// its callers each hold a reference, so one in use is never freed under them.
#pragma once

#include <string>

#include "gestures/base/GestureEvent.h"
#include "gestures/base/PointItem.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {

class GestureTranslator {
 public:
  virtual ~GestureTranslator() = default;
  // `window` is the window under the first touch (kNoWindow when none is known).
  virtual void Begin(platform::WindowHandle /*window*/) {}
  virtual void End() {}
  virtual void OnGesture(const GestureEvent& event) = 0;
  // `rawMoveTolerance` in millimetres: moves within it of the last forwarded point may be
  // left out.
  virtual void OnTouchPoint(const PointItem& /*item*/, double /*rawMoveTolerance*/) {}
  virtual std::string GetName() const = 0;
};

}  // namespace JY_KV_Service
