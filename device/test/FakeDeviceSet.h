// Fake device back ends installed for one test, with helpers that add a frame's HID
// interface together with its node in the device tree.
#pragma once

#include <memory>
#include <string>

#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/FakeDeviceWatcher.h"
#include "platform/FakeHid.h"

struct FakeDeviceSet {
  std::shared_ptr<platform::FakeHidEnumerator> hid = std::make_shared<platform::FakeHidEnumerator>();
  std::shared_ptr<platform::FakeDeviceTopology> topology =
      std::make_shared<platform::FakeDeviceTopology>();
  std::shared_ptr<platform::FakeDeviceWatcher> watcher =
      std::make_shared<platform::FakeDeviceWatcher>();
  platform::ScopedDeviceBackends scope{{hid, topology, watcher, nullptr}};

  // A HID interface with a parent node (a USB interface node under a device node).
  std::shared_ptr<platform::FakeHidInterface> AddHid(uint16_t vid, uint16_t pid, int iface,
                                                     int collection, uint16_t page,
                                                     uint16_t usage,
                                                     const std::wstring& port = L"1-1") {
    auto added = hid->AddUsb(vid, pid, iface, collection, page, usage, port);
    const uint32_t device_node = topology->AddNode(0);
    const uint32_t node = topology->AddNode(device_node);
    topology->AddInterface(platform::DeviceInterfaceClass::kHid, added->Info().path, node);
    return added;
  }

  // A frame's opening collection (7A3C/0001, interface 0, collection 2: 0x8C/0x01)
  // with a version string, a serial and the given HID version number.
  std::shared_ptr<platform::FakeHidInterface> AddFrame(uint16_t version = 0x0200,
                                                       const std::wstring& string4 = L"31.05.27",
                                                       const std::wstring& serial = L"SN0001",
                                                       const std::wstring& port = L"1-1") {
    auto frame = AddHid(0x7A3C, 0x0001, 0, 2, 0x8C, 0x01, port);
    frame->SetAttributes({0x7A3C, 0x0001, version});
    frame->SetString(4, string4);
    frame->SetString(3, serial);
    return frame;
  }
};
