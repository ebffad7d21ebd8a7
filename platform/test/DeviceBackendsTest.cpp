/*
 * Checks the replaceable device backends and the fakes that stand in for them. Scoped overrides
 * are read back through the global getters, which must return the earlier backend once a scope
 * ends. The fakes for topology, HID and device events are driven directly, as is the table from
 * errno to Win32 codes. The backends are shared by the whole process, so each test must leave them
 * as it found them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <typeinfo>

#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/FakeDeviceWatcher.h"
#include "platform/FakeHid.h"
#include "platform/Win32Error.h"

namespace platform {
namespace platform_device_backends_test {
namespace {

TEST(DeviceBackendsTest, ScopedOverridesNestAndRestore) {
  const auto real_hid = HidBackend();
  const auto real_topology = TopologyBackend();
  ASSERT_TRUE(real_hid);
  auto outer_hid = std::make_shared<FakeHidEnumerator>();
  auto inner_hid = std::make_shared<FakeHidEnumerator>();
  auto topology = std::make_shared<FakeDeviceTopology>();
  {
    ScopedDeviceBackends outer({outer_hid, topology, nullptr, nullptr});
    EXPECT_EQ(HidBackend(), outer_hid);
    {
      // A null part keeps the outer scope's.
      ScopedDeviceBackends inner({inner_hid, nullptr, nullptr, nullptr});
      EXPECT_EQ(HidBackend(), inner_hid);
      EXPECT_EQ(TopologyBackend(), topology);
    }
    EXPECT_EQ(HidBackend(), outer_hid);
  }
  EXPECT_EQ(HidBackend(), real_hid);
  EXPECT_EQ(TopologyBackend(), real_topology);
  // No scope above gave a factory and no default is set, so this relies on other tests clearing
  // theirs.
  EXPECT_FALSE(BulkFactory());
}

TEST(FakeDeviceTopologyTest, ParentDescriptionAndDeviceIdFollowThePresentNodes) {
  FakeDeviceTopology t;
  const uint32_t hub = t.AddNode();
  const uint32_t device = t.AddNode(hub);
  const uint32_t interface = t.AddNode(device);
  t.SetNodeText(hub, L"Hub", L"USB\\VID_05E3&PID_0610\\1-1");
  t.SetNodeText(device, L"Frame", L"USB\\VID_7A3C&PID_0011\\1-1.2");
  uint32_t error = 0;
  EXPECT_EQ(t.ParentNode(interface, &error), device);
  EXPECT_EQ(t.ParentNode(device, &error), hub);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(t.ParentNode(hub, &error), 0u);  // a root
  EXPECT_EQ(error, kNodeErrorNoSuchDevNode);
  std::wstring text = L"kept", id = L"kept";
  EXPECT_TRUE(t.NodeDescription(device, &text));
  EXPECT_EQ(text, L"Frame");
  EXPECT_TRUE(t.NodeDeviceId(hub, &id));
  EXPECT_EQ(id, L"USB\\VID_05E3&PID_0610\\1-1");
  // A failed lookup leaves the output alone, which is why the text still reads "Frame" below.
  EXPECT_FALSE(t.NodeDescription(interface, &text));  // none set
  EXPECT_EQ(text, L"Frame");

  // Removing a node does not remove its children: the device stays, but its parent lookup now
  // fails.
  t.RemoveNode(hub);
  error = 0;
  EXPECT_EQ(t.ParentNode(device, &error), 0u);  // its parent has gone
  EXPECT_EQ(error, kNodeErrorNoSuchDevNode);
  EXPECT_FALSE(t.NodeDeviceId(hub, &id));
  t.RemoveNode(device);
  // The error pointer is optional, so null is accepted even when the lookup fails.
  EXPECT_EQ(t.ParentNode(interface, nullptr), 0u);
  EXPECT_FALSE(t.NodeDescription(device, &text));
}

TEST(DeviceBackendsTest, ScopedBulkFactoryWinsOverDefault) {
  // The two lambdas have the same body but different types. Function objects cannot be compared
  // with each other, so the stored type tells which one was returned.
  auto by_default = [](const std::wstring&, uint32_t*) { return std::shared_ptr<BulkChannel>(); };
  auto scoped = [](const std::wstring&, uint32_t*) { return std::shared_ptr<BulkChannel>(); };
  SetDefaultBulkChannelFactory(by_default);
  {
    ScopedDeviceBackends scope({nullptr, nullptr, nullptr, scoped});
    EXPECT_TRUE(BulkFactory().target_type() == typeid(scoped));
  }
  EXPECT_TRUE(BulkFactory().target_type() == typeid(by_default));
  // The default outlives the test, so it is cleared for the others.
  SetDefaultBulkChannelFactory(nullptr);
  EXPECT_FALSE(BulkFactory());
}

TEST(Win32ErrorTest, ErrnoTable) {
  const std::pair<int, uint32_t> rows[] = {
      {0, 0},          {ENOENT, 2},    {EACCES, 5},  {EPERM, 5},       {EWOULDBLOCK, 32},
      {EBUSY, 32},     {ETIMEDOUT, 258}, {ENODEV, 1167}, {EIO, 1167},  {EINVAL, 87},
      {ECANCELED, 995}, {EXDEV, 31},
  };
  // Several errno values share a code, such as EACCES and EPERM with 5, so the mapping cannot be
  // reversed.
  for (const auto& [e, w] : rows) EXPECT_EQ(Win32ErrorFromErrno(e), w) << e;
}

TEST(FakeHidTest, ExclusiveAndSharedOpensFollowTheSharingRules) {
  FakeHidEnumerator hid;
  auto iface = hid.AddUsb(0x7a3c, 0x0001, 0, 2, 0x8C, 0x01);
  // Interface 0 and collection 2 from the call above appear as mi_00 and col02; the prefix up to
  // the second # is 34 characters long.
  EXPECT_EQ(iface->Info().path.substr(0, 34), L"hid#vid_7a3c&pid_0001&mi_00&col02#");
  uint32_t error = 0;
  auto shared = hid.Open(iface->Info().path, HidAccess::kReadWrite, HidShare::kShared, &error);
  ASSERT_TRUE(shared);
  EXPECT_FALSE(hid.Open(iface->Info().path, HidAccess::kReadWrite, HidShare::kExclusive, &error));
  EXPECT_EQ(error, kErrorSharingViolation);
  // The open lasts as long as its handle, so the exclusive open below works only after this
  // release.
  shared.reset();
  auto exclusive = hid.Open(iface->Info().path, HidAccess::kReadWrite, HidShare::kExclusive, &error);
  ASSERT_TRUE(exclusive);
  // An exclusive handle shuts out even a shared open that only wants to read.
  EXPECT_FALSE(hid.Open(iface->Info().path, HidAccess::kRead, HidShare::kShared, &error));
  EXPECT_EQ(error, kErrorSharingViolation);
  EXPECT_FALSE(hid.Open(L"hid#nothing", HidAccess::kRead, HidShare::kShared, &error));
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST(FakeDeviceWatcherTest, DeliversOnlyTheSubscribedClassUntilUnsubscribed) {
  FakeDeviceWatcher watcher;
  std::vector<std::wstring> seen;
  const auto id = watcher.Subscribe(DeviceInterfaceClass::kHid,
                                    [&](const DeviceEvent& e) { seen.push_back(e.path); }, nullptr);
  // Zero would mean that no subscription was made.
  ASSERT_NE(id, 0u);
  watcher.Emit({DeviceEventKind::kArrival, DeviceInterfaceClass::kHid, L"a"});
  watcher.Emit({DeviceEventKind::kArrival, DeviceInterfaceClass::kBulkDriver, L"b"});
  watcher.Unsubscribe(id);
  watcher.Emit({DeviceEventKind::kRemoval, DeviceInterfaceClass::kHid, L"a"});
  // Of the three events, the second has another class and the third comes after unsubscribing,
  // which leaves the first.
  EXPECT_EQ(seen, std::vector<std::wstring>{L"a"});
}

}  // namespace
}  // namespace platform_device_backends_test
}  // namespace platform
