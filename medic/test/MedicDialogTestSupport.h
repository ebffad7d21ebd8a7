// A dialog state for the diagnostics routines' tests: a recording view whose combo
// box selects one frame, a port that knows that frame, and short waits.
#pragma once

#include <string>

#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "platform/Text.h"

namespace medic_test {

class OneDevicePort : public JY_ANE::IDeviceJobPort {
 public:
  explicit OneDevicePort(JY_ANE::DeviceRecord record) : record_(std::move(record)) {}
  bool FindDeviceBySerial(const std::string& serial, JY_ANE::DeviceRecord* out) override {
    if (serial != platform::WideToUtf8(record_.serial)) return false;
    *out = record_;
    return true;
  }
  bool HasDevices() override { return true; }

 private:
  JY_ANE::DeviceRecord record_;
};

inline JY_ANE::MedicTuning ShortWaits() {
  JY_ANE::MedicTuning t;
  t.sample_frames = 20;
  t.sample_start_timeout_ms = 200;
  t.device_ready_wait_ms = 5;
  t.device_ready_waits = 4;
  t.power_wait_ms = 1000;
  t.usb_check_tick_ms = 5;
  t.wait_cursor_ms = 0;
  return t;
}

struct DialogFixture {
  explicit DialogFixture(const std::wstring& path, const std::string& serial = "KSIMB00000001",
                         const JY_ANE::MedicTuning& tuning = ShortWaits())
      : port(JY_ANE::DeviceRecord{path, platform::Utf8ToWide(serial)}), state(view, port, tuning) {
    view.SelectComboItem(JY_ANE::kIdSerialCombo, view.AddComboItem(JY_ANE::kIdSerialCombo, serial));
  }

  JY_ANE::RecordingMedicView view;
  OneDevicePort port;
  JY_ANE::MedicDialogState state;
};

}  // namespace medic_test
