// The HID side of the screen as its runtime uses it.
#include "device/UsbKVScreen.h"

int CUsbKVScreen::OpenHidSide(const std::wstring&) { return platform_hid_unavailable_; }
void CUsbKVScreen::CloseHidSide() {}
bool CUsbKVScreen::IsHidHandleOpen() const { return false; }
int CUsbKVScreen::WriteHidCommand(const UsbCommandReport&) { return device::kHandleNotOpen; }
bool CUsbKVScreen::ReadSerialPrefixText(std::wstring*) { return false; }
bool CUsbKVScreen::ReadHidDescriptionString() { return false; }
