// The maximum-light measurement of the early frames.
#include <cstdio>

#include "device/base/RuntimeTimings.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Event.h"

namespace {

std::string Line(const char* format, const char* detail = nullptr) {
  char line[160];
  if (detail) {
    std::snprintf(line, sizeof line, format, GetTimeStampString().c_str(), detail);
  } else {
    std::snprintf(line, sizeof line, format, GetTimeStampString().c_str());
  }
  return line;
}

}  // namespace

// Blocks the caller until the handshake thread reports an answer, Close() cancels, or max_light_ms
// runs out; hardware outside the early group returns true with nothing sent.
bool CUsbKVScreen::MeasureMaxLight() {
  if (!IsEarlyHwGroup()) return true;
  // Both events are cleared before the start command goes out, so a result or a cancel left over
  // from an earlier run cannot end this wait at once.
  ml_done_->Reset();
  ml_cancel_->Reset();
  CommonReport(Line("%s startGetMaxLight\n"));
  SetFrameSkipCount(100);
  max_light_pending_.store(true);
  SendCommand(device::MakeMaxLightStart());
  const int which = platform::WaitAny({ml_done_.get(), ml_cancel_.get()},
                                      device::CurrentRuntimeTimings().max_light_ms);
  max_light_pending_.store(false);
  if (which == 0) {
    CommonReport(Line("%s GetMaxLight: OK\n"));
    return true;
  }
  CommonReport(Line("%s GetMaxLight: %s\n", which == 1 ? "Canceled" : "Failed"));
  return false;
}
