// The HID side of the screen as its runtime uses it, on CUsbHid.
#include <algorithm>

#include "device/screen/UsbKVScreen.h"
#include "platform/DeviceBackends.h"

int CUsbKVScreen::OpenHidSide(const std::wstring& path) { return CUsbHid::Open(path); }

void CUsbKVScreen::CloseHidSide() { CUsbHid::Close(); }

bool CUsbKVScreen::IsHidHandleOpen() const { return IsOpen(); }

int CUsbKVScreen::WriteHidCommand(const UsbCommandReport& command) {
  if (!IsOpen()) return device::kHandleNotOpen;
  // Every direct command but the 11 E0 answers holds the pacing: the next command
  // waits for the frame's next report.
  return WriteCommand(command.bytes.data(), command.length, nullptr,
                      static_cast<int>(command.pause_ms), !command.sets_gap_event);
}

bool CUsbKVScreen::ReadSerialPrefixText(std::wstring* text) {
  std::array<wchar_t, kSerialChars> prefix{};
  if (ReadSerialPrefix(&prefix) != 1) return false;
  text->assign(prefix.begin(), prefix.end());
  return true;
}

bool CUsbKVScreen::ReadHidDescriptionString() {
  auto topology = platform::TopologyBackend();
  const std::wstring path = DevicePath();
  std::wstring text;
  return topology && !path.empty() && topology->ReadUsbString(path, 14, &text);
}
