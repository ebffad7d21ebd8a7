// The Linux back ends on a machine that may have no frame attached.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/DeviceBackends.h"
#include "platform/HidReportDescriptor.h"
#include "platform/LinuxDevices.h"
#include "platform/Win32Error.h"

namespace platform {
namespace platform_linux_device_backends_test {
namespace {

using linux_devices::ParsedPath;
using linux_devices::ParsePath;

// Needs a machine without a frame: a HID device of vendor 0x7A3C fails the test. Other devices may
// be present, so the lists are checked for content and not for being empty. The frame paths and
// the node number 12345 are made up, to exercise the answers for things that do not exist.
TEST(LinuxDeviceBackends, WithoutFramesListsNoFrameAndTheWatcherStartsAndStops) {
  auto hid = MakeLinuxHidEnumerator();
  for (const auto& info : hid->Enumerate()) {
    EXPECT_NE(info.vendor_id, 0x7A3C) << "a frame is attached";
  }
  uint32_t error = 0;
  EXPECT_FALSE(hid->Open(L"hid#vid_7a3c&pid_0001&mi_00&col02#1-1#hidraw250", HidAccess::kReadWrite,
                         HidShare::kExclusive, &error));
  EXPECT_EQ(error, kErrorFileNotFound);

  auto topology = MakeLinuxDeviceTopology();
  EXPECT_EQ(topology->ParentNodeOfPath(L"usb#vid_7a3c&pid_0011#9-9#bulk"), 0u);
  std::vector<UsbDeviceInfo> usb;
  topology->ListUsbDevices(&usb);
  for (const auto& d : usb) EXPECT_TRUE(d.interfaces.empty());
  std::vector<ComPortInfo> ports;
  EXPECT_GE(topology->ListComPorts(&ports), -1);
  std::wstring text;
  EXPECT_FALSE(topology->ReadUsbString(L"usb#vid_7a3c&pid_0011#9-9#bulk", 3, &text));
  uint32_t problem = 0;
  EXPECT_FALSE(topology->NodeProblem(12345, &problem));
  error = 0;
  EXPECT_EQ(topology->ParentNode(12345, &error), 0u);
  EXPECT_EQ(error, kNodeErrorNoSuchDevNode);
  EXPECT_FALSE(topology->NodeDescription(12345, &text));
  EXPECT_FALSE(topology->NodeDeviceId(12345, &text));
  // A present node that is no USB node has no device id and no description.
  const uint32_t lo = linux_devices::NodeNumber("/sys/devices/virtual/net/lo");
  // The loopback node may be missing, so these checks run only when it is there.
  if (lo != 0 && topology->NodeProblem(lo, &problem)) {
    EXPECT_FALSE(topology->NodeDeviceId(lo, &text));
    EXPECT_FALSE(topology->NodeDescription(lo, &text));
  }

  auto watcher = MakeLinuxDeviceWatcher();
  // The topology checks above have run by now, so a machine without a udev monitor skips only the
  // watcher part.
  if (!watcher->Start(&error)) GTEST_SKIP() << "no udev monitor here, error " << error;
  EXPECT_TRUE(watcher->IsRunning());
  const auto id = watcher->Subscribe(DeviceInterfaceClass::kHid, [](const DeviceEvent&) {}, &error);
  EXPECT_NE(id, 0u);
  watcher->Unsubscribe(id);
  watcher->Stop();
  EXPECT_FALSE(watcher->IsRunning());
  EXPECT_TRUE(watcher->Start(&error));  // starts again after a stop
  watcher->Stop();
  watcher->Stop();
}

TEST(LinuxDeviceBackends, PathForms) {
  // What a path should parse to. The defaults let refused rows give only a path and false. An
  // interface number of -1 means the path names none, and so does a collection of 0, which fits
  // the refusal of col00.
  struct Row {
    const wchar_t* path;
    bool ok;
    // The usb prefix alone does not decide the class: with mi_01 the path is kBulkDriver, without
    // an mi part it is kBulkDevice.
    DeviceInterfaceClass cls = DeviceInterfaceClass::kHid;
    uint16_t pid = 0;
    int mi = -1;
    int col = 0;
    // The part between the second and third #: a USB port such as 1-2.3, or a0b1c2d3e4f5 in the
    // row that starts with a braced id.
    const char* port = "";
    const char* node = "";
  } rows[] = {
      {L"hid#vid_7a3c&pid_0001&mi_00&col02#1-2.3#hidraw4", true, DeviceInterfaceClass::kHid, 1, 0, 2,
       "1-2.3", "hidraw4"},
      {L"HID#VID_7A3C&PID_0017&MI_00#1-2#hidraw0", true, DeviceInterfaceClass::kHid, 0x17, 0, 0, "1-2",
       "hidraw0"},
      {L"usb#vid_7a3c&pid_0001&mi_01#1-2#bulk", true, DeviceInterfaceClass::kBulkDriver, 1, 1, 0,
       "1-2", ""},
      {L"usb#vid_7a3c&pid_0011#3-1#bulk", true, DeviceInterfaceClass::kBulkDevice, 0x11, -1, 0, "3-1",
       ""},
      {L"hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&018fe0_pid&7a3c#a0b1c2d3e4f5#hidraw9",
       true, DeviceInterfaceClass::kHid, 0x7a3c, -1, 0, "a0b1c2d3e4f5", "hidraw9"},
      {L"hid#vid_7a3c&pid_0001&mi_00#1-2#../../etc/passwd", false},
      {L"hid#vid_7a3c&pid_0001&mi_00#1-2#hidraw4/x", false},
      {L"hid#vid_7a3c&pid_0001&mi_00#1-2#sda", false},
      {L"hid#vid_7a3c&pid_0001#1-2#hidraw4", false},  // HID paths name their interface
      {L"hid#vid_7a3c&pid_001#1-2#hidraw4", false},
      {L"hid#vid_7a3c&pid_0001&mi_00&col00#1-2#hidraw4", false},
      {L"usb#vid_7a3c&pid_0011#3-1#other", false},
      {L"#cfg#/etc/x.xml#com3", false},
      {L"", false},
  };
  for (const auto& row : rows) {
    ParsedPath p;
    ASSERT_EQ(ParsePath(row.path, &p), row.ok) << std::string(row.path, row.path + wcslen(row.path));
    if (!row.ok) continue;
    EXPECT_EQ(p.cls, row.cls);
    EXPECT_EQ(p.product_id, row.pid);
    EXPECT_EQ(p.interface_number, row.mi);
    EXPECT_EQ(p.collection, row.col);
    EXPECT_EQ(p.port, row.port);
    EXPECT_EQ(p.node, row.node);
  }
}

TEST(LinuxDeviceBackends, ExclusiveLockRefusesEveryOtherOpen) {
  char name[] = "/tmp/kavrel-lock-XXXXXX";
  const int a = mkstemp(name);
  ASSERT_GE(a, 0);
  // Opened anew and not duplicated, because a, b and c must count as separate holders within one
  // process.
  const int b = open(name, O_RDWR);
  const int c = open(name, O_RDWR);
  using linux_devices::LockForSharing;
  EXPECT_EQ(LockForSharing(a, HidShare::kShared), 0u);
  EXPECT_EQ(LockForSharing(b, HidShare::kShared), 0u);
  EXPECT_EQ(LockForSharing(c, HidShare::kExclusive), kErrorSharingViolation);
  close(a);
  close(b);
  // Closing a and b gave up their shared locks, with no explicit unlock, so c now gets the
  // exclusive one it was refused.
  EXPECT_EQ(LockForSharing(c, HidShare::kExclusive), 0u);
  EXPECT_EQ(LockForSharing(open(name, O_RDWR), HidShare::kShared), kErrorSharingViolation);
  close(c);
  unlink(name);
}

TEST(HidReportDescriptor, TopLevelCollections) {
  // Digitizer touch screen (0x0D/0x04) with a nested finger collection, then a
  // vendor collection with an extended usage (page 0x8C, usage 0x01).
  const uint8_t descriptor[] = {
      0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01,              // page 0x0D, usage 4, application
      0x09, 0x22, 0xA1, 0x02, 0x09, 0x42, 0x81, 0x02,  //   finger, logical, tip, input
      0xC0, 0xC0,                                      //   end, end
      0x0B, 0x01, 0x00, 0x8C, 0x00, 0xA1, 0x01,        // usage 0x008C0001 (4 bytes), application
      0x75, 0x08, 0x95, 0x3F, 0x91, 0x02, 0xC0,        //   output, end
  };
  std::vector<HidCaps> caps;
  ASSERT_TRUE(ParseTopLevelCollections(descriptor, sizeof(descriptor), &caps));
  // The nested finger collection (usage 0x22) is not counted, which leaves two and not three.
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].usage_page, 0x0D);
  EXPECT_EQ(caps[0].usage, 0x04);
  // The four-byte usage 0x008C0001 carries its own page in the upper half, which wins over the
  // page 0x0D still set from the start.
  EXPECT_EQ(caps[1].usage_page, 0x8C);
  EXPECT_EQ(caps[1].usage, 0x01);

  // Cut inside an item or before a collection closes: no usage at all (every cut is
  // read within its length; the sanitizers check that).
  // Cuts at an item boundary outside any collection are whole, shorter descriptors.
  for (size_t cut = 1; cut < sizeof(descriptor); ++cut) {
    // Item borders outside a collection: 2 follows the page, 4 the usage, 16 the end of the first
    // collection and 21 the extended usage. Cut 15 is at an item border too but leaves the outer
    // collection open, so it fails.
    const bool whole = cut == 2 || cut == 4 || cut == 16 || cut == 21;
    EXPECT_EQ(ParseTopLevelCollections(descriptor, cut, &caps), whole) << cut;
    // At 16 and 21 the first collection is complete, so one entry results. caps is reused and may
    // hold entries from the call before, so a failing parse has to leave it empty.
    EXPECT_EQ(caps.size(), cut >= 16 && whole ? 1u : 0u) << cut;
  }
  const uint8_t closes_unopened[] = {0xC0};
  EXPECT_FALSE(ParseTopLevelCollections(closes_unopened, 1, &caps));
  // 0xFE starts a long item whose next byte is its data length: 0x10 promises 16 data bytes after
  // the tag, but one follows.
  const uint8_t long_item_cut[] = {0xFE, 0x10, 0x00, 0x01};
  EXPECT_FALSE(ParseTopLevelCollections(long_item_cut, sizeof(long_item_cut), &caps));
}

}  // namespace
}  // namespace platform_linux_device_backends_test
}  // namespace platform
