/*
 * Each Handle turns a queued event into a TouchPoint, shows it to the observer, and offers it to
 * the gate, which consults the gesture layer and the output settings before anything reaches a
 * digitizer. The single-screen worker collects points in its edge swipe filter and sends whole
 * frames only when the frame end arrives. The composite and multi-display workers forward points
 * at once and repeat frame marks to the digitizers of their screen.
 */
#include "helper/PointHandlers.h"

#include <algorithm>
#include <array>

#include "helper/ShellEdgeSwipes.h"

namespace JY_KV_Service {

// OnPoint runs first and unconditionally, so the gesture layer sees points even while touch output
// is off. Its answer counts only when mouse-key simulation is on: with touch on and mouse-key off,
// a 0 from OnPoint still lets the point through.
bool PointOutputGate::Offer(const TouchPoint& point) const {
  const bool pass = server_.OnPoint(point) != 0;
  return server_.TouchEnabled() && (!server_.MouseKeyEnabled() || pass);
}

// ---- single screen ----

TouchPointDataHandler::TouchPointDataHandler(IKVServer& server) : gate_(server) {}

void TouchPointDataHandler::SetCurrentApplication(const std::string& name) {
  {
    std::lock_guard lock(app_mutex_);
    current_app_ = name;
  }
  // Called after app_mutex_ is released; that lock covers only the name.
  filter_.SetApplication(name);
}

std::string TouchPointDataHandler::CurrentApplication() const {
  std::lock_guard lock(app_mutex_);
  return current_app_;
}

void TouchPointDataHandler::Handle(const TouchPointData& event) {
  const TouchPoint point = MakeTouchPoint(event);
  if (observer_) observer_(point);
  if (!gate_.Offer(point)) {
    // Points that reach no digitizer are still watched for shell edge swipes.
    if (point.kind >= kTouchDown && point.kind <= kTouchUp && IsWindows10OrLater()) {
      // The result is ignored: the point is dropped from digitizer output whether or not it
      // completed a swipe.
      EmulateEdgeSwipe(point.id, point.kind, point.x, point.y, filter_.Tolerance(), true);
    }
    return;
  }
  if (event.kind == kFrameBegin) {
    // The begin mark is held back, because how many frames go out is known only at the frame end.
    frame_begin_value_ = static_cast<int32_t>(event.x);
    return;
  }
  if (event.kind == kFrameEnd) {
    if (!event.digitizer) return;
    for (const std::vector<TouchPointData>& frame : filter_.BuildFrames()) {
      // Output frames are numbered separately from input frames, since one input frame may yield
      // several. With the counter at 7, two built frames go out as 8 and 9, each repeating the
      // saved begin value.
      ++output_frame_counter_;
      TouchPointData begin;
      begin.kind = kFrameBegin;
      begin.id = output_frame_counter_;
      begin.x = static_cast<uint32_t>(frame_begin_value_);
      event.digitizer->SendFrame(begin);
      for (const TouchPointData& p : frame) event.digitizer->SendFrame(p);
      TouchPointData end;
      end.kind = kFrameEnd;
      end.id = output_frame_counter_;
      event.digitizer->SendFrame(end);
    }
    return;
  }
  filter_.RecordOutput(filter_.Filter(event));
}

// ---- composite screen ----

void CompositeScreenPointHandler::Handle(const CompositeScreenPoint& point) {
  TouchPoint gesture = MakeTouchPoint(point.event);
  // The gesture layer gets desktop coordinates, the observer area coordinates, and the digitizer
  // the event unchanged.
  gesture.x = point.desktop_x;
  gesture.y = point.desktop_y;
  gesture.width = point.desktop_width;
  gesture.height = point.desktop_height;
  if (observer_) {
    TouchPoint area = gesture;
    area.x = point.area_item.x;
    area.y = point.area_item.y;
    area.width = point.area_item.width;
    area.height = point.area_item.height;
    observer_(area);
  }
  if (!gate_.Offer(gesture)) return;
  if (point.event.kind == kFrameBegin || point.event.kind == kFrameEnd) {
    std::array<bool, 128> served{};
    screen_.ForEachMemberDigitizer([&](int id, const std::shared_ptr<IDigitizerDevice>& digitizer) {
      if (id < 0 || id >= static_cast<int>(served.size())) return;  // no bookkeeping outside 0..127
      if (served[static_cast<size_t>(id)]) return;
      if (digitizer) digitizer->SendFrame(point.event);
      served[static_cast<size_t>(id)] = true;
    });
    return;
  }
  if (point.event.digitizer) point.event.digitizer->SendFrame(point.event);
}

// ---- multi-display screen ----

void MultiDisplayScreenPointHandler::Handle(const MultiDisplayScreenPoint& point) {
  const TouchPoint gesture = MakeTouchPoint(point.event);
  if (observer_) observer_(gesture);
  if (!gate_.Offer(gesture)) return;
  if (point.event.kind == kFrameBegin || point.event.kind == kFrameEnd) {
    if (!displays_) return;
    // Raw pointers suffice for telling duplicates apart: the list returned by displays_() holds
    // the owners until the loop ends.
    std::vector<const IDigitizerDevice*> served;
    for (const std::shared_ptr<IDigitizerDevice>& digitizer : displays_()) {
      if (!digitizer || std::find(served.begin(), served.end(), digitizer.get()) != served.end()) continue;
      served.push_back(digitizer.get());
      digitizer->SendFrame(point.event);
    }
    return;
  }
  if (!point.event.digitizer) return;
  // The gesture layer saw the event's own position; the digitizer needs the one computed for it,
  // hence a modified copy.
  TouchPointData copy = point.event;
  copy.x = static_cast<uint32_t>(point.x);
  copy.y = static_cast<uint32_t>(point.y);
  copy.width = static_cast<uint32_t>(point.width);
  copy.height = static_cast<uint32_t>(point.height);
  point.event.digitizer->SendFrame(copy);
}

}  // namespace JY_KV_Service
