// The relay's touch path: settings (adjust values as typed, display mode and number,
// orientation, screen type) and then TUIO events of any kind, id, position and size,
// frame by frame, through OnTuioEvent into the real uinput encoder. Every contact
// lands inside the displays' box with its rectangle around it; a broken sequence is
// the encoder's error 87 (which closes the relay), never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/RelayFuzzDialog.h"
#include "relay/RelayCommandLine.h"

KAVREL_FUZZ_ENTRY {
  FuzzedDataProvider in(data, size);
  fuzz::RelayFuzzDialog& harness = fuzz::RelayFuzzDialog::Get();
  if (harness.dlg->Ended()) harness.Restart();
  relay::CKavrelRelayDlg& dlg = *harness.dlg;
  // Settings.
  const int edits[] = {relay::kIdLeftOffset, relay::kIdTopOffset, relay::kIdWidthDelta, relay::kIdHeightDelta};
  for (int id : edits) {
    harness.view.SetText(id, in.ConsumeRandomLengthString(16));
    dlg.OnOffsetChanged(id);
  }
  harness.view.SelectComboItem(relay::kIdOrientationCombo, in.ConsumeIntegralInRange(0, 4));
  dlg.OnOrientationChoiceChanged();
  dlg.WindowProc(relay::kRelayMessage, relay::kRelaySetDisplay, in.ConsumeIntegralInRange(-1, 3));
  dlg.WindowProc(relay::kRelayMessage, relay::kRelaySetSingleDisplay, in.ConsumeIntegral<int32_t>());
  dlg.WindowProc(relay::kRelayMessage, relay::kRelayNotifyScreenType, in.ConsumeIntegralInRange(0, 3));
  // Frames.
  while (in.remaining_bytes() > 0 && !dlg.Ended()) {
    TouchPointData event;
    event.kind = in.ConsumeIntegralInRange(-1, 6);
    event.id = in.ConsumeIntegralInRange(-2, 300);
    event.x = in.ConsumeIntegral<uint32_t>();
    event.y = in.ConsumeIntegral<uint32_t>();
    event.width = in.ConsumeIntegral<uint32_t>();
    event.height = in.ConsumeIntegral<uint32_t>();
    dlg.OnTuioEvent(event);
    harness.loop.RunPending();
  }
  TouchPointData end;
  end.kind = 5;
  dlg.OnTuioEvent(end);
  harness.loop.Advance(300);  // an error 87 closes the relay after 200 ms
  return 0;
}
