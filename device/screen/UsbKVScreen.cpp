/*
 * Supplies the do-nothing defaults of the parser slots, so a plain screen takes device data and
 * drops it, and the command senders. Each sender builds a report and passes it to SendCommand,
 * which delivers it only when the handle of its route is open. The DE pair also leaves a request
 * in panel_mode_ that ProcessPanelMathPacket carries out as frames arrive.
 */
#include "device/screen/UsbKVScreen.h"

#include "device/protocol/ForceTableSet.h"



// ---- Slots whose base does nothing ----
void CUsbKVScreen::RecordRawData(const uint8_t*, int) {}
void CUsbKVScreen::OnDataRateState(int) {}
void CUsbKVScreen::OnSignalFault() {}
void CUsbKVScreen::OnCommandAck() {}
void CUsbKVScreen::OnExtraData(const uint8_t*, int) {}
void CUsbKVScreen::SetForceParameter(int, float) {}
void CUsbKVScreen::OnScanFrameData(const uint8_t*, int) {}
void CUsbKVScreen::SetSectionValue(float) {}
void CUsbKVScreen::LoadForceTable(const ForceTableSet&) {}
void CUsbKVScreen::OnDeviceFileRemoved(int) {}
void CUsbKVScreen::OnBulkReadResult(bool, const uint8_t*, int, int) {}
void CUsbKVScreen::ProcessAxisValues(const AxisScanBlock*, int) {}
int CUsbKVScreen::ProcessPointBlock(const uint8_t*, int) { return 0; }
int CUsbKVScreen::ForwardPointBlock(const uint8_t*, int) { return 0; }
void CUsbKVScreen::ProcessPointRange(int, int, int) {}
void CUsbKVScreen::ProcessTouchRecord(const uint8_t*) {}
void CUsbKVScreen::OnDeviceRecord(const uint8_t*, int) {}
int CUsbKVScreen::OnTouchPoints(const uint8_t*, int, const uint8_t*) { return 0; }
void CUsbKVScreen::OnScanModeChange(const uint8_t*) {}
void CUsbKVScreen::OnLightLevels(const uint8_t*, int) {}
void CUsbKVScreen::SetDeviceTransform(const double*, int) {}
void CUsbKVScreen::OnCommandReply(const std::array<uint16_t, 8>&, const std::array<uint16_t, 8>&) {}
void CUsbKVScreen::OnCommandDone() {}
void CUsbKVScreen::ReleaseAllTouches() {}

// ---- Listener interfaces ----

void CUsbKVScreen::SetHardwareType(uint16_t firmware_word) { firmware_word_ = firmware_word; }

void CUsbKVScreen::OnHardwareProperties(const DeviceProperties&) {}


// ---- Commands ----
int CUsbKVScreen::SendCommand(const UsbCommandReport& command) {
  if (sender_ == nullptr) return device::kHandleNotOpen;
  // The two sides open separately, so a bulk command is refused while only HID is open, and the
  // other way round.
  const bool open = command.route == device::CommandRoute::kBulk ? sender_->IsBulkOpen()
                                                                  : sender_->IsHidOpen();
  if (!open) return device::kHandleNotOpen;
  return sender_->Deliver(command);
}

void CUsbKVScreen::SendCommandBC() { SendCommand(device::MakeCommandBC()); }
void CUsbKVScreen::SendCommand10On() { SendCommand(device::MakeCommand10(true)); }
void CUsbKVScreen::SendCommand10Off() { SendCommand(device::MakeCommand10(false)); }
void CUsbKVScreen::SendCommandEA(uint32_t value) { SendCommand(device::MakeCommandEA(value)); }

int CUsbKVScreen::SendFrameRate(int frames_per_second) {
  return SendCommand(device::MakeFrameRateCommand(frames_per_second));
}

void CUsbKVScreen::QueueCommand40On() {
  if (IsHwType31Feature4()) SendCommand(device::MakeCommand40(true));
}

void CUsbKVScreen::QueueCommand40Off() {
  if (IsHwType31Feature4()) SendCommand(device::MakeCommand40(false));
}

void CUsbKVScreen::QueueCommandDB(uint32_t value) { SendCommand(device::MakeCommandDB(value)); }

void CUsbKVScreen::QueueCommandE9() {
  // Cleared before the send; clearing it afterwards could wipe out an answer that had already
  // raised it.
  gain_received_.store(false);
  SendCommand(device::MakeCommandE9());
}

void CUsbKVScreen::SendIdleCommand() {
  if (SupportsIdleCommand()) SendCommand(device::MakeIdleCommand());
}

bool CUsbKVScreen::QueueCommandDEOn() {
  if (IsFirmwareLevel1()) SendCommand(device::MakeCommandDE(true));
  const bool level2 = IsFirmwareLevel2() != 0;
  // Set whatever SendCommand returned, so the mode records the request and not its delivery.
  if (level2) panel_mode_.store(1);
  return level2;
}

bool CUsbKVScreen::QueueCommandDEOff() {
  // Sent without the level-1 test that the On form makes; only the mode change depends on level 2.
  SendCommand(device::MakeCommandDE(false));
  const bool level2 = IsFirmwareLevel2() != 0;
  if (level2) panel_mode_.store(-1);
  return level2;
}

void CUsbKVScreen::SetWeakLedTables(int32_t mode, const std::vector<int32_t>& x_first,
                                    const std::vector<int32_t>& x_second,
                                    const std::vector<int32_t>& y_first,
                                    const std::vector<int32_t>& y_second) {
  // Lets callers come with or without the output mutex, and keeps the tables from changing in the
  // middle of a frame.
  device::LockUnlessHeld output(output_mutex_);  // the light tables
  weak_led_mode_ = mode;
  // The screen keeps its own copy in the fixed order X first, X second, Y first, Y second.
  weak_led_lists_ = {x_first, x_second, y_first, y_second};
  lights_.SetWeakLedTables(mode, x_first, x_second, y_first, y_second);
}
