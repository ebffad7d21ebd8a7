// The relay's touch path: TUIO frames collected on the TUIO thread and injected.
#include <algorithm>

#include "foundation/ErrorLogImpl.h"
#include "platform/InputSender.h"
#include "platform/TouchInjector.h"
#include "relay/CKavrelRelayDlg.h"

namespace relay {

void CKavrelRelayDlg::OnTuioEvent(const TouchPointData& event) {
  std::lock_guard lock(inject_mutex_);
  switch (event.kind) {
    case 4:  // frame begin
      return;
    case 5:  // frame end
      InjectLocked(frame_events_);
      frame_events_.clear();
      return;
    case 0:
      if (active_ids_.empty()) SwitchToInputDesktop();
      if (std::find(active_ids_.begin(), active_ids_.end(), event.id) == active_ids_.end() &&
          active_ids_.size() < 4096) {
        active_ids_.push_back(event.id);
      }
      break;
    case 2:
      active_ids_.erase(std::remove(active_ids_.begin(), active_ids_.end(), event.id), active_ids_.end());
      break;
    default:
      break;
  }
  // Events past the 256th of a frame are never injected: they are not kept.
  if (frame_events_.size() < kMaxContactsPerFrame) frame_events_.push_back(event);
}

void CKavrelRelayDlg::InjectTouches(const std::vector<TouchPointData>& events) {
  std::lock_guard lock(inject_mutex_);
  InjectLocked(events);
}

void CKavrelRelayDlg::InjectLocked(const std::vector<TouchPointData>& events) {
  if (!injection_available_.load() || events.empty()) return;
  const std::shared_ptr<const RelayMapping> mapping = mapping_.load();
  if (!mapping || !mapping->has_displays) {
    if (!no_display_logged_) {
      no_display_logged_ = true;
      ErrorLogImpl::Instance().Write("[ERROR]:no display to map touches onto: touches dropped\n");
      ReportError("no display to map touches onto: touches dropped");
    }
    return;
  }
  no_display_logged_ = false;
  contacts_.clear();
  const size_t count = std::min(events.size(), kMaxContactsPerFrame);
  for (size_t i = 0; i < count; ++i) contacts_.push_back(MapRelayContact(*mapping, events[i]));
  platform::TouchInjector& injector = setup_.injector ? *setup_.injector : platform::CurrentTouchInjector();
  const int result = injector.Inject(contacts_);
  if (result == 0) return;
  // System input off by the caller's choice (KAVREL_SYSTEM_INPUT=off: demonstrations,
  // tests) refuses every frame: a normal condition, logged once and not as an error.
  if (result == platform::kInjectNotAvailable && !platform::SystemInputAllowed()) {
    if (!input_off_logged_) {
      input_off_logged_ = true;
      ErrorLogImpl::Instance().Write("**** inject error:%d\n", result);
    }
    return;
  }
  ErrorLogImpl::Instance().Write("[ERROR]:**** inject error:%d\n", result);
  ReportError("**** inject error:" + std::to_string(result));
  if (result == platform::kInjectInvalidParameter) {
    SwitchToInputDesktop();
    std::weak_ptr<bool> alive = alive_;
    loop_.Post([this, alive] {
      if (auto a = alive.lock(); a && *a && !destroyed_) loop_.SetTimer(kTimerClose, kCloseDelayMs);
    });
  }
}

void CKavrelRelayDlg::SwitchToInputDesktop() {
  // One desktop here: the port only lets tests see when the switch would happen.
  if (setup_.desktop_switch) setup_.desktop_switch();
}

}  // namespace relay
