// A relay dialog for the fuzz targets: made once per process on a manual loop, with
// a recording view, two fixed displays, no TUIO input, and an injector that checks
// every contact lies inside the displays' box before the real uinput encoder (over
// an in-memory writer) takes the frame.
#pragma once

#include <stdlib.h>

#include <memory>
#include <span>
#include <string>

#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Displays.h"
#include "platform/EvdevInput.h"
#include "relay/CKavrelRelayDlg.h"

namespace fuzz {

class RelayCheckingInjector : public platform::TouchInjector {
 public:
  int Inject(std::span<const platform::TouchContact> contacts) override {
    FUZZ_CHECK(!contacts.empty() && contacts.size() <= relay::kMaxContactsPerFrame);
    for (const platform::TouchContact& c : contacts) {
      FUZZ_CHECK(c.x >= 0 && c.x < 3200 && c.y >= 0 && c.y < 1080);
      FUZZ_CHECK(c.left <= c.x && c.x <= c.right && c.top <= c.y && c.y <= c.bottom);
      FUZZ_CHECK(c.touch_mask == 7 && c.pressure == 512);
    }
    return encoder_.Inject(contacts);
  }

 private:
  class NullWriter : public platform::InputEventWriter {
   public:
    bool Write(platform::InputDevice, std::span<const platform::InputEvent>) override { return true; }
  };
  NullWriter writer_;
  platform::EvdevTouchInjector encoder_{writer_};
};

struct RelayFuzzDialog {
  platform::ConfiguredDisplays displays{{{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}}};
  platform::ScopedDisplaysOverride use{displays};
  foundation::ManualLoop loop;
  foundation::RecordingControlView view;
  RelayCheckingInjector injector;
  std::unique_ptr<relay::CKavrelRelayDlg> dlg;

  RelayFuzzDialog() {
    const std::string& home = UseTempHome();
    setenv("KAVREL_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("KAVREL_SYSTEM_INPUT", "off", 1);
    Restart();
  }
  // A fresh dialog (after one that ended).
  void Restart() {
    dlg.reset();
    relay::RelaySetup setup;
    setup.loop = &loop;
    setup.view = &view;
    setup.displays = &displays;
    setup.injector = &injector;
    setup.clock = &loop.Clock();
    setup.injection_ready = [] { return true; };
    setup.open_tuio = false;
    dlg = std::make_unique<relay::CKavrelRelayDlg>(std::move(setup));
    dlg->OnInitDialog();
  }
  static RelayFuzzDialog& Get() {
    static RelayFuzzDialog* instance = new RelayFuzzDialog();  // lives until the process ends
    return *instance;
  }
};

}  // namespace fuzz
