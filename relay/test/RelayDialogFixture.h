// The relay's dialog on a manual loop with a recording view, fixed displays and a
// recording injector, without TUIO (tests hand it the TUIO events).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "RelayTestSupport.h"
#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"
#include "platform/Displays.h"
#include "platform/TouchInjector.h"
#include "records/test/TouchPointMaker.h"
#include "relay/CKavrelRelayDlg.h"

namespace relaytest {

// The second display stands right of the first, so the virtual desktop is 1920 + 1280 = 3200 wide
// and 1080 high, the taller of the two.
inline const std::vector<platform::DisplayInfo> kTwoDisplays = {{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}};

// A display list the test changes while the dialog reads it.
class MutableDisplays : public platform::Displays {
 public:
  // Returns a copy made under the lock, so a later Set cannot change a list the caller is still
  // walking.
  std::vector<platform::DisplayInfo> List() const override {
    std::lock_guard lock(mutex_);
    return list_;
  }
  void Set(std::vector<platform::DisplayInfo> list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::DisplayInfo> list_;
};

class DialogFixture : public RelayEnvironment {
 protected:
  void SetUp() override {
    RelayEnvironment::SetUp();
    displays_.Set(kTwoDisplays);
  }
  // The dialog saves its settings when it ends, so it has to go before the environment is taken
  // down.
  void TearDown() override {
    dlg_.reset();
    RelayEnvironment::TearDown();
  }
  relay::RelaySetup MakeSetup() {
    relay::RelaySetup setup;
    setup.loop = &loop_;
    setup.view = &view_;
    setup.displays = &displays_;
    setup.injector = &injector_;
    setup.clock = &loop_.Clock();
    setup.injection_ready = [] { return true; };
    setup.desktop_switch = [this] { ++switches_; };
    // The flag is read at each call, so a test can still set it after the dialog has started.
    setup.shutting_down = [this] { return shutting_down_; };
    setup.note_pipe_scope = platform::PipeScope::kUser;
    setup.open_tuio = false;
    return setup;
  }
  // The new dialog is built before the assignment drops the old one, so a test that starts twice
  // resets dlg_ first; otherwise two dialogs would exist at once.
  relay::CKavrelRelayDlg& Start(relay::RelaySetup setup) {
    dlg_ = std::make_unique<relay::CKavrelRelayDlg>(std::move(setup));
    dlg_->OnInitDialog();
    loop_.RunPending();
    return *dlg_;
  }
  relay::CKavrelRelayDlg& Start() { return Start(MakeSetup()); }
  // Changes the list alone; a test tells a running dialog by posting kDisplayChange.
  void SetDisplays(std::vector<platform::DisplayInfo> list) {
    displays_.Set(std::move(list));
  }
  static TouchPointData Event(int32_t kind, int32_t id, uint32_t x = 0, uint32_t y = 0, uint32_t w = 0,
                              uint32_t h = 0) {
    return records_test::TouchPoint(kind, id, x, y, w, h);
  }
  // One TUIO frame: begin, the events, end.
  void Frame(const std::vector<TouchPointData>& events) {
    dlg_->OnTuioEvent(Event(4, 1));
    for (const auto& e : events) dlg_->OnTuioEvent(e);
    dlg_->OnTuioEvent(Event(5, 1));
  }

  foundation::ManualLoop loop_;
  foundation::RecordingControlView view_;
  MutableDisplays displays_;
  platform::RecordingTouchInjector injector_;
  int switches_ = 0;
  bool shutting_down_ = false;
  // Declared last and so destroyed first, because the setup hands the dialog pointers to the
  // members above.
  std::unique_ptr<relay::CKavrelRelayDlg> dlg_;
};

}  // namespace relaytest
