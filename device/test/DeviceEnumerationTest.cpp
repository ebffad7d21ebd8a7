/*
 * Checks how HID, bulk and COM devices are listed, filtered, identified and placed in the device
 * tree, with fakes in the place of hardware. Each test builds its own FakeDeviceSet, adds
 * interfaces with chosen ids, usages and strings, and compares the paths and counts that the
 * enumeration functions return. Those functions take no device argument, so they find the fakes
 * through state shared outside the test. The bulk lookup is one such piece of state and must be
 * cleared again before the next test runs. HID paths are mostly read back through Info().path, so
 * the expectations follow whatever the fake generated.
 */
#include "device/hid/DeviceEnumeration.h"

#include <gtest/gtest.h>

#include <array>

#include "device/test/FakeDeviceSet.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace device_device_enumeration_test {
namespace {

using namespace device;
using platform::DeviceInterfaceClass;
using platform::PublishedPathStatus;

std::vector<std::wstring> Paths(const DeviceList& list) {
  std::vector<std::wstring> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

// Knows just the paths a test puts in its list. The match is exact, including case, and every
// output pointer may be null.
class FakeBulkLookup : public BulkDeviceLookup {
 public:
  std::vector<std::wstring> ListPaths() override { return paths; }
  bool GetIdentity(const std::wstring& path, std::wstring* serial, uint16_t* firmware,
                   uint16_t* build) override {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
    // Takes the port part of the path as the serial: the last eight characters of
    // "usb#vid_7a3c&pid_0011#3-1#bulk" are "3-1#bulk", and the first three of them give
    // "BULK-3-1". A path needs at least eight characters, otherwise the subtraction wraps and
    // substr throws.
    if (serial) *serial = L"BULK-" + path.substr(path.size() - 8, 3);
    if (firmware) *firmware = 0x3901;
    if (build) *build = 0x0005;
    return true;
  }
  std::vector<std::wstring> paths;
};

// Clears the shared lookup even when an ASSERT leaves the test early. It sets null rather than the
// earlier lookup, so two of these cannot be nested.
struct ScopedBulkLookup {
  explicit ScopedBulkLookup(std::shared_ptr<BulkDeviceLookup> l) { SetBulkDeviceLookup(std::move(l)); }
  ~ScopedBulkLookup() { SetBulkDeviceLookup(nullptr); }
};

TEST(DeviceEnumeration, EveryInterfaceWithThePublishedPathFirst) {
  FakeDeviceSet devices;
  auto a = devices.AddHid(0x7A3C, 0x0001, 0, 1, 0x0D, 0x04);
  auto b = devices.AddHid(0x1234, 0x5678, 0, 0, 0x01, 0x06);
  // The publication name holds the ids the caller asks for, as four lower-case hex digits each.
  // The call with 0, 0 reads this one, and the later calls for 0x7A3C, 0x0001 read the one named
  // after those ids.
  devices.topology->SetPublishedPath("USBFileMapvid_0000pid_0000", PublishedPathStatus::kFound,
                                     platform::WideToUtf8(b->Info().path));
  DeviceList list = {{L"stale", L""}};
  // Two interfaces give three entries, because the published path gets an entry of its own in
  // front of them. The stale entry is replaced.
  EXPECT_EQ(EnumerateHidDevices(0, 0, &list, 0, 0), 3);
  EXPECT_EQ(list[0], (DeviceListEntry{b->Info().path, L"USB File Map"}));
  EXPECT_EQ(list[1].description, L"HID-compliant device");

  // A publication that names no present device of the ids, or cannot be read, adds nothing.
  devices.topology->SetPublishedPath("USBFileMapvid_7a3cpid_0001", PublishedPathStatus::kFound,
                                     "hid#vid_7a3c&pid_0001&mi_00#9-9#hidraw9");
  // The comma operator makes the enumeration run first, so Paths sees the refilled list.
  EXPECT_EQ(Paths((EnumerateHidDevices(0x7A3C, 0x0001, &list, 0, 0), list)),
            std::vector<std::wstring>{a->Info().path});
  devices.topology->SetPublishedPath("USBFileMapvid_7a3cpid_0001", PublishedPathStatus::kUnreadable);
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0x0001, &list, 0, 0), 1);

  // Usage filter; a frame held exclusively elsewhere fails its usage test.
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0, &list, 0x0D, 0x04), 1);
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0, &list, 0x8C, 0x01), 0);
  // The handle lives to the end of the test, so the exclusive open covers both calls below.
  auto held = devices.hid->Open(a->Info().path, platform::HidAccess::kReadWrite,
                                platform::HidShare::kExclusive, nullptr);
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0, &list, 0x0D, 0x04), 0);
  EXPECT_EQ(EnumerateHidDevicesMatching(0x7A3C, 0, &list, nullptr), 1);  // no usage test
}

TEST(DeviceEnumeration, TouchInterfaceTest) {
  FakeDeviceSet devices;
  auto p1 = devices.AddHid(0x7A3C, 0x0001, 0, 0, 0x0D, 0x04);
  auto p17 = devices.AddHid(0x7A3C, 0x0017, 0, 1, 0x0D, 0x04);
  auto p27_col4 = devices.AddHid(0x7A3C, 0x0027, 0, 4, 0x8C, 0x07);
  auto p37_vendor = devices.AddHid(0x7A3C, 0x0037, 1, 3, 0xFF00, 0x07);
  auto p47_mouse = devices.AddHid(0x7A3C, 0x0047, 0, 1, 0x01, 0x02);
  // The path of product 0x0001 is accepted whichever id is asked, while the other products need
  // the asked id to equal their own. The 0x0047 mouse fails even with its own id.
  struct Row {
    uint16_t asked;
    std::wstring path;
    bool touch;
  } rows[] = {
      {0x0001, p1->Info().path, true},   {0x0017, p1->Info().path, true},  // any id asked
      {0x0017, p17->Info().path, true},  {0x0001, p17->Info().path, false},
      {0x0027, p27_col4->Info().path, true}, {0x0037, p37_vendor->Info().path, true},
      {0x0027, p37_vendor->Info().path, false}, {0x0047, p47_mouse->Info().path, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsTouchInterfacePath(kMakerVendorId, row.asked, row.path), row.touch)
        << std::hex << row.asked << " " << platform::WideToUtf8(row.path);
  }
  // No id is asked here, so just the mouse is left out, and the order is that in which the devices
  // were added.
  EXPECT_EQ(ListTouchHidPaths(), (std::vector<std::wstring>{p1->Info().path, p17->Info().path,
                                                            p27_col4->Info().path,
                                                            p37_vendor->Info().path}));
}

TEST(DeviceEnumeration, BulkPathsAndPathTests) {
  // The match ignores case. The next line shows that the #bulk ending is not enough: the bulk
  // interface of product 0x0001 does not count.
  EXPECT_TRUE(IsBulkDevicePath(L"USB#VID_7A3C&PID_0011#3-1#bulk"));
  EXPECT_FALSE(IsBulkDevicePath(L"usb#vid_7a3c&pid_0001&mi_01#3-1#bulk"));
  EXPECT_TRUE(HidPathHasUsage(L"anything", 0, 0));  // no open needed
  FakeDeviceSet devices;
  EXPECT_FALSE(HidPathHasUsage(L"hid#absent", 0x0D, 0));
  auto unreadable = devices.AddHid(0x7A3C, 0x0001, 0, 0, 0x0D, 0x04);
  // The usage would match, but a device whose capabilities cannot be read is refused rather than
  // assumed to fit.
  unreadable->SetCapsReadable(false);
  EXPECT_FALSE(HidPathHasUsage(unreadable->Info().path, 0x0D, 0x04));
}

TEST(DeviceEnumeration, SupportedAndUnsupportedDevices) {
  FakeDeviceSet devices;
  std::vector<std::wstring> out = {L"kept"};
  // Finding nothing leaves the caller's list untouched, whereas the later call that finds devices
  // replaces it.
  EXPECT_EQ(ListSupportedDevicePaths(&out), 0);
  EXPECT_EQ(out, std::vector<std::wstring>{L"kept"});

  auto ignored = devices.AddHid(0x7A3C, 0x0002, 0, 0, 0x01, 0x06);
  auto stylus = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01);
  auto unknown = devices.AddHid(0x7A3C, 0x0099, 0, 0, 0x01, 0x02);
  // This list is appended to, not replaced. The result is 2 although one path was added, so it
  // must not be read as the number of new paths. The 0x0002 keyboard and the 0x0FE0 receiver are
  // both left out.
  EXPECT_EQ(ListUnsupportedDevicePaths(&out), 2);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"kept", unknown->Info().path}));

  auto frame = devices.AddFrame();
  auto lookup = std::make_shared<FakeBulkLookup>();
  lookup->paths = {L"usb#vid_7a3c&pid_0011#3-2#bulk", L"USB#VID_7A3C&PID_0011#3-1#bulk"};
  ScopedBulkLookup lookup_scope(lookup);
  out = {L"kept"};
  // The HID frame comes first, then the bulk paths in sorted order, although the lookup hands out
  // 3-2 before 3-1. Upper case sorts ahead of lower case too, so this order does not show whether
  // the sort folds case.
  EXPECT_EQ(ListSupportedDevicePaths(&out), 3);
  EXPECT_EQ(out, (std::vector<std::wstring>{frame->Info().path, L"USB#VID_7A3C&PID_0011#3-1#bulk",
                                            L"usb#vid_7a3c&pid_0011#3-2#bulk"}));
  std::vector<std::wstring> unsupported = {L"kept"};
  // The unknown device is still attached, but with supported devices present nothing is reported
  // as unsupported.
  EXPECT_EQ(ListUnsupportedDevicePaths(&unsupported), 0);
  EXPECT_EQ(unsupported, std::vector<std::wstring>{L"kept"});
}

TEST(DeviceEnumeration, StylusReceiversAndPens) {
  FakeDeviceSet devices;
  // Same product as the receiver below but with another usage, so it must not be listed. The
  // foreign device is listed in spite of its mouse usage.
  auto other_collection = devices.AddHid(0x7A3C, 0x8FE0, 0, 1, 0x0D, 0x02);
  auto receiver = devices.AddHid(0x7A3C, 0x8FE0, 0, 2, 0x808C, 0x01);
  auto foreign = devices.AddHid(0x0451, 0x16A7, 0, 0, 0x01, 0x02);
  auto second = devices.AddHid(0x7A3C, 0x0FE0, 0, 0, 0x8C, 0x01);
  platform::HidInterfaceInfo pen;
  pen.path = L"hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&018fe0_pid&7a3c#a0b1#hidraw30";
  // The pen carries 0x7A3C as its product id, not its vendor id, and its path says the same. A
  // filter on vendor 0x7A3C would miss it.
  pen.vendor_id = 0x8FE0;
  pen.product_id = 0x7A3C;
  devices.hid->Add(pen);
  DeviceList list = {{L"stale", L""}};
  EXPECT_EQ(ListStylusHidDevices(&list), 3);
  EXPECT_EQ(Paths(list), (std::vector<std::wstring>{receiver->Info().path, foreign->Info().path,
                                                    second->Info().path}));
  EXPECT_EQ(ListBleStylusPaths(&list), 1);
  EXPECT_EQ(list[0].path, pen.path);
  // No name was filled in for the pen, so the fallback text appears.
  EXPECT_EQ(list[0].description, L"(Unnamed HID device)");
}

TEST(DeviceEnumeration, SerialsByPath) {
  FakeDeviceSet devices;
  auto a = devices.AddFrame(0x0200, L"31.05.27", L"SerialA", L"1-1");
  auto b = devices.AddFrame(0x0200, L"31.05.27", L"SerialB", L"1-2");
  auto lookup = std::make_shared<FakeBulkLookup>();
  lookup->paths = {L"usb#vid_7a3c&pid_0011#3-1#bulk"};
  ScopedBulkLookup lookup_scope(lookup);

  EXPECT_EQ(GetDeviceSerialByPath(a->Info().path), L"SerialA");
  EXPECT_EQ(GetDeviceSerialByPath(L"usb#vid_7a3c&pid_0011#3-1#bulk"), L"BULK-3-1");
  // For a configured device the serial is the text after the last '#'.
  EXPECT_EQ(GetDeviceSerialByPath(L"#CFG#/etc/kavrel/a.xml#com3"), L"com3");
  {
    // Held exclusively elsewhere: one failed open, no retries, empty.
    auto held = devices.hid->Open(a->Info().path, platform::HidAccess::kReadWrite,
                                  platform::HidShare::kExclusive, nullptr);
    // Read after the exclusive open, so that just the serial query could change it.
    const int opens = a->OpenCount();
    EXPECT_EQ(GetDeviceSerialByPath(a->Info().path), L"");
    EXPECT_EQ(a->OpenCount(), opens);
  }
  b->RemoveString(3);
  EXPECT_EQ(GetDeviceSerialByPath(b->Info().path), L"");  // ten tries, then empty
  b->SetString(3, L"SerialB");

  std::vector<std::wstring> found;
  // Frame b does have this serial, but it is not a touch interface.
  EXPECT_EQ(FindDevicePathBySerial(L"serialb", &found), 0);  // touch interfaces only
  auto touch_a = devices.AddHid(0x7A3C, 0x0001, 0, 1, 0x0D, 0x04, L"1-1");
  touch_a->SetString(3, L"SerialA");
  auto touch_b = devices.AddHid(0x7A3C, 0x0001, 0, 1, 0x0D, 0x04, L"1-2");
  touch_b->SetString(3, L"SerialB");
  // The serial is compared without regard to case. One path matches and the result is still 2, so
  // it is not the number of matches.
  EXPECT_EQ(FindDevicePathBySerial(L"serialb", &found), 2);
  EXPECT_EQ(found, std::vector<std::wstring>{touch_b->Info().path});
  found.clear();
  // An empty serial matches every touch interface.
  FindDevicePathBySerial(L"", &found);
  EXPECT_EQ(found, (std::vector<std::wstring>{touch_a->Info().path, touch_b->Info().path}));

  std::wstring serial;
  uint16_t firmware = 0, build = 0;
  std::array<uint8_t, 16> features{};
  // String 159 holds the feature bytes as hex text, two digits a byte, so 32 digits fill the 16
  // bytes: "80" becomes the first and "0A0F" the last two.
  a->SetString(159, L"80000000000000000000000000000A0F");
  EXPECT_TRUE(ReadDeviceIdentityByPath(a->Info().path, &serial, &firmware, &build, &features));
  EXPECT_EQ(serial, L"SerialA");
  // The version "31.05.27" is read as hex digits, not decimal: 31 and 05 form 0x3105 and 27
  // becomes build 0x27.
  EXPECT_EQ(firmware, 0x3105);
  EXPECT_EQ(build, 0x27);
  EXPECT_EQ(features, (std::array<uint8_t, 16>{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0F}));
  EXPECT_EQ(a->OpenHandles(), 0);
  // A bulk-only frame reports no feature bytes: whatever the caller held is cleared.
  EXPECT_TRUE(ReadDeviceIdentityByPath(L"usb#vid_7a3c&pid_0011#3-1#bulk", &serial, &firmware, &build, &features));
  EXPECT_EQ(firmware, 0x3901);
  EXPECT_EQ(features, (std::array<uint8_t, 16>{}));
  EXPECT_FALSE(ReadDeviceIdentityByPath(L"hid#absent", &serial, nullptr, nullptr));
  // The same bulk path worked a moment ago, so its identity comes from the lookup alone.
  SetBulkDeviceLookup(nullptr);
  EXPECT_FALSE(ReadDeviceIdentityByPath(L"usb#vid_7a3c&pid_0011#3-1#bulk", &serial, nullptr, nullptr));
}

TEST(DeviceEnumeration, DeviceNodes) {
  FakeDeviceSet devices;
  auto& topology = *devices.topology;
  // Two trees: usb has a HID and a bulk child, the latter with problem code 28, and lonely has a
  // single child.
  const uint32_t usb = topology.AddNode(0);
  const uint32_t hid_iface = topology.AddNode(usb);
  const uint32_t bulk_iface = topology.AddNode(usb, 28);
  const uint32_t lonely = topology.AddNode(0);
  const uint32_t lonely_child = topology.AddNode(lonely);
  topology.AddInterface(DeviceInterfaceClass::kBulkDriver, L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk",
                        bulk_iface);
  topology.AddInterface(DeviceInterfaceClass::kHid, L"hid#vid_7a3c&pid_0001&mi_00#1-1#hidraw0",
                        hid_iface);
  EXPECT_EQ(GetParentDevInst(L"HID#VID_7A3C&PID_0001&MI_00#1-1#hidraw0"), hid_iface);
  EXPECT_EQ(GetParentDevInst(L"hid#none"), 0u);

  DeviceListEntry sibling;
  ASSERT_TRUE(FindSiblingInterfacePath(DeviceInterfaceClass::kBulkDriver, &sibling, hid_iface));
  EXPECT_EQ(sibling.path, L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk");
  // The node carries a HID interface itself, but a node is not its own sibling.
  EXPECT_FALSE(FindSiblingInterfacePath(DeviceInterfaceClass::kHid, &sibling, hid_iface));
  DeviceList list;
  EXPECT_EQ(ListInterfacesOfDevInst(DeviceInterfaceClass::kBulkDriver, &list, bulk_iface), 1);

  EXPECT_EQ(GetSiblingProblemCode(hid_iface), 28);
  // Without a sibling the result is a platform error code, not 0, which would read as "no
  // problem".
  EXPECT_EQ(GetSiblingProblemCode(lonely_child), static_cast<int32_t>(platform::kNodeErrorNoSuchDevNode));
  EXPECT_EQ(GetDevNodeProblemCode(bulk_iface), 28);
  EXPECT_EQ(GetDevNodeProblemCode(hid_iface), 0);
  topology.RemoveNode(hid_iface);
  EXPECT_EQ(GetDevNodeProblemCode(hid_iface), -1);
}

TEST(DeviceEnumeration, BulkOnlyFramesAndComPorts) {
  FakeDeviceSet devices;
  devices.topology->SetUsbDevices(std::vector<platform::UsbDeviceInfo>{
      {L"usb\\vid_1234&pid_0001\\1-1", {}},
      {L"usb\\vid_7a3c&pid_0011\\3-1", {L"usb#vid_7a3c&pid_0011#3-1#bulk"}},
  });
  DeviceList list = {{L"first", L""}};
  // The new entry goes behind "first", and 2 is the length of the whole list. The 0x1234 device
  // adds nothing.
  EXPECT_EQ(ListBulkDeviceInterfaces(&list), 2);
  EXPECT_EQ(list[1], (DeviceListEntry{L"usb#vid_7a3c&pid_0011#3-1#bulk", L"usb\\vid_7a3c&pid_0011\\3-1"}));
  devices.topology->SetUsbDevices(std::nullopt);
  list.clear();
  EXPECT_EQ(ListBulkDeviceInterfaces(&list), 0);

  std::vector<std::string> ports = {"stale"};
  devices.topology->SetComPorts(std::vector<platform::ComPortInfo>{
      {"/dev/ttyUSB0", L"USB\\VID_7A3C&PID_00A1\\1-3"}, {"/dev/ttyUSB1", L"usb\\vid_0403&pid_6001\\1-4"}});
  EXPECT_EQ(ListComPortsByVidPid(&ports, 0x7A3C, 0x00A1), 1);
  EXPECT_EQ(ports, std::vector<std::string>{"/dev/ttyUSB0"});
  devices.topology->SetComPorts(std::nullopt);
  // A port list that cannot be had gives -1, unlike the bulk list's 0, and still empties the
  // output.
  EXPECT_EQ(ListComPortsByVidPid(&ports, 0x7A3C, 0x00A1), -1);
  EXPECT_TRUE(ports.empty());
}

}  // namespace
}  // namespace device_device_enumeration_test
