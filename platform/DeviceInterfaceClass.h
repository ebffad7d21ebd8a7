// The kinds of device interfaces the device layer asks about and hears of.
#pragma once

namespace platform {

enum class DeviceInterfaceClass {
  kHid,         // HID interfaces (paths of HidDevice.h)
  kBulkDriver,  // the vendor interface of a HID frame that carries its bulk data:
                //   usb#vid_VVVV&pid_PPPP&mi_NN#<usb port>#bulk
  kBulkDevice,  // bulk-only frames (no HID side):  usb#vid_VVVV&pid_PPPP#<usb port>#bulk
  kUsbDevice,   // whole USB devices: usb#vid_VVVV&pid_PPPP#<usb port>
};

inline const char* ToString(DeviceInterfaceClass c) {
  switch (c) {
    case DeviceInterfaceClass::kHid: return "hid";
    case DeviceInterfaceClass::kBulkDriver: return "bulk driver";
    case DeviceInterfaceClass::kBulkDevice: return "bulk device";
    case DeviceInterfaceClass::kUsbDevice: return "usb device";
  }
  return "?";
}

}  // namespace platform
