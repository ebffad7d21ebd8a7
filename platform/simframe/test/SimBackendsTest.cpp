/*
 * Checks the device backends built on a simulated frame, then the parsing of a setting string and
 * the frame made from it. In the backend tests one SimFrame, on a stepped fake clock, stands
 * behind the HID, topology, bulk and watcher backends alike, so an Unplug on the frame shows up in
 * open channels, node queries and events. The first test installs the backends in a scope and
 * reaches them through the platform accessors; the others call the returned set directly. The
 * setting tests go from text to SimFrameSetting to MakeSimFrame, and read the result back from the
 * frame.
 */
#include "platform/simframe/SimBackends.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/BulkChannel.h"
#include "platform/Win32Error.h"
#include "platform/simframe/SimFrameSetting.h"

namespace simframe {
namespace simframe_sim_backends_test {
namespace {

using platform::DeviceInterfaceClass;

// Builds a frame from scene text. A parse error is recorded with EXPECT, so the test fails but
// carries on with whatever the scene holds. Stepped pacing lets a read make the next frame itself,
// with no real waiting. The clock is passed as a bare pointer, so callers declare it before the
// frame and it outlives it.
std::shared_ptr<SimFrame> Frame(const std::string& text, platform::FakeClock* clock) {
  Scene s;
  EXPECT_TRUE(ParseScene(text, &s, nullptr));
  SimFrameOptions o;
  o.pacing = Pacing::kStepped;
  o.clock = clock;
  return std::make_shared<SimFrame>(std::move(s), o);
}

TEST(SimBackendsTest, ModelBShowsTwoCollectionsAndItsBulkSibling) {
  platform::FakeClock clock;
  auto frame = Frame("model hid\n100 end\n", &clock);
  // Must come before the accessor calls below: HidBackend, TopologyBackend and BulkFactory are
  // expected to answer from the simulated set while this scope lives.
  platform::ScopedDeviceBackends scope(MakeSimBackends(frame));
  auto hid = platform::HidBackend();
  const auto list = hid->Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, L"hid#vid_7a3c&pid_0001&mi_00&col01#9-1#simframe0");
  EXPECT_EQ(list[1].usage_page, 0x8C);
  EXPECT_EQ(list[1].usage, 0x01);
  EXPECT_EQ(list[1].release_number, 0x0300);

  uint32_t error = 0;
  // Upper case on purpose: Enumerate lists the path in lower case, and opening has to match it
  // regardless of case.
  auto dev = hid->Open(L"HID#VID_7A3C&PID_0001&MI_00&COL02#9-1#SIMFRAME1", platform::HidAccess::kReadWrite,
                       platform::HidShare::kExclusive, &error);
  ASSERT_NE(dev, nullptr) << error;
  // dev still holds the collection exclusively, so even an open that offers to share is refused.
  // The error must differ from the one for an unknown path, checked next.
  EXPECT_EQ(hid->Open(list[1].path, platform::HidAccess::kReadWrite, platform::HidShare::kShared, &error),
            nullptr);
  EXPECT_EQ(error, platform::kErrorSharingViolation);
  EXPECT_EQ(hid->Open(L"hid#nothing", platform::HidAccess::kRead, platform::HidShare::kShared, &error),
            nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  platform::HidAttributes attributes;
  ASSERT_TRUE(dev->GetAttributes(&attributes));
  EXPECT_EQ(attributes.vendor_id, 0x7A3C);
  EXPECT_EQ(attributes.product_id, 0x0001);
  EXPECT_EQ(attributes.version_number, 0x0300);
  std::wstring text;
  // The bulk channel below must return this same serial, which ties the two sides to one device.
  ASSERT_TRUE(dev->GetIndexedString(3, &text));
  EXPECT_EQ(text, L"KSIMH0000001");

  auto topology = platform::TopologyBackend();
  const uint32_t parent = topology->ParentNodeOfPath(list[1].path);
  EXPECT_EQ(parent, kNodeHidInterface);
  // The bulk interface is reached as a program would find it: from a HID path to its interface
  // node, then to the next node under the same parent. The HID side is mi_00, the sibling mi_01.
  const uint32_t sibling = topology->NextSibling(parent, nullptr);
  EXPECT_EQ(topology->InterfacesOfNode(DeviceInterfaceClass::kBulkDriver, sibling),
            std::vector<std::wstring>{L"usb#vid_7a3c&pid_0001&mi_01#9-1#bulk"});
  // Starts at 99 so that the 0 checked below must have been written by the call.
  uint32_t problem = 99;
  EXPECT_TRUE(topology->NodeProblem(sibling, &problem));
  EXPECT_EQ(problem, 0u);

  // The path carries an extra part after the interface name, and the open must still find the
  // interface.
  auto channel = platform::BulkFactory()(L"usb#vid_7a3c&pid_0001&mi_01#9-1#bulk\\Ondrel", &error);
  ASSERT_NE(channel, nullptr) << error;
  std::wstring serial;
  EXPECT_EQ(channel->GetSerial(&serial), 0);
  EXPECT_EQ(serial, L"KSIMH0000001");
  uint32_t variant = 0;
  EXPECT_EQ(channel->GetDriverVariant(&variant), 0);
  EXPECT_EQ(variant, 0x400u);
  // This is the bulk path of the other model, which does not exist while a HID scene is loaded.
  EXPECT_EQ(platform::BulkFactory()(L"usb#vid_7a3c&pid_0011#9-1#bulk", &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);

  // The command collection carries the description over HID.
  const uint8_t describe[64] = {0x11, 0xED, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(dev->Write(describe, sizeof describe, 2000), 0u);
  uint8_t report[64];
  EXPECT_EQ(dev->Read(report, sizeof report, &error), 64);
  EXPECT_EQ(report[0], 0x03);
}

// A scene without a "model hid" line gives model A: no HID collections, and a bulk interface that
// sits on the USB device node itself rather than on an interface node.
TEST(SimBackendsTest, ModelAIsABulkOnlyDevice) {
  platform::FakeClock clock;
  auto frame = Frame("warmup 0\n100 end\n", &clock);
  const auto set = MakeSimBackends(frame);
  EXPECT_TRUE(set.hid->Enumerate().empty());
  std::vector<platform::UsbDeviceInfo> devices;
  ASSERT_TRUE(set.topology->ListUsbDevices(&devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instance_id, L"usb\\vid_7a3c&pid_0011\\9-1");
  EXPECT_EQ(devices[0].interfaces, std::vector<std::wstring>{L"usb#vid_7a3c&pid_0011#9-1#bulk"});
  EXPECT_EQ(set.topology->ParentNodeOfPath(devices[0].interfaces[0]), kNodeUsbDevice);

  uint32_t error = 0;
  auto channel = set.bulk(devices[0].interfaces[0], &error);
  ASSERT_NE(channel, nullptr);
  // Four bytes are given and the other seven are zero; the write must report all 11.
  const uint8_t request[11] = {0x10, 0x02, 0x05, 0xFF};
  size_t written = 0;
  EXPECT_EQ(channel->Write(request, &written), 0);
  EXPECT_EQ(written, 11u);
  std::vector<uint8_t> buf(0x10000);
  size_t n = 0;
  // The order matters: the answer to the request comes out first, and the next read gives a
  // measurement frame.
  EXPECT_EQ(channel->Read(buf, &n), 0);
  EXPECT_EQ(n, kDescriptionPacketSize);
  EXPECT_EQ(channel->Read(buf, &n), 0);
  EXPECT_EQ(n, kMeasurementFrameSize);
  frame->Unplug();
  // Removal and closing give different errors. An open channel on an unplugged frame reports a
  // missing device; once closed, it reports an invalid handle although the frame is still away.
  EXPECT_EQ(channel->Read(buf, &n), platform::kBulkErrorDeviceNotConnected);
  EXPECT_EQ(channel->ResetPipe(), platform::kBulkErrorDeviceNotConnected);
  channel->Close();
  EXPECT_EQ(channel->Read(buf, &n), platform::kBulkErrorInvalidHandle);
  uint32_t problem = 0;
  EXPECT_FALSE(set.topology->NodeProblem(kNodeUsbDevice, &problem));
}

// The walk from an interface up to the hub: parents, descriptions and device ids in
// the device-manager form, for both models; nothing once the frame is unplugged.
TEST(SimBackendsTest, NodesNameTheirParentDescriptionAndDeviceId) {
  // One node of one scene. A parent of 0 means the walk ends there, and also selects the error
  // expected from ParentNode.
  struct Row {
    const char* scene;
    uint32_t node;
    uint32_t parent;
    const wchar_t* description;
    const wchar_t* device_id;
  };
  const Row rows[] = {
      {"warmup 0\n100 end\n", kNodeUsbDevice, kNodeRootHub, kSimFrameProduct, L"USB\\VID_7A3C&PID_0011\\9-1"},
      {"warmup 0\n100 end\n", kNodeRootHub, 0, kSimHubProduct, L"USB\\VID_1D6B&PID_0002\\usb9"},
      {"model hid\n100 end\n", kNodeHidInterface, kNodeUsbDevice, kSimFrameProduct,
       L"USB\\VID_7A3C&PID_0001&MI_00\\9-1:1.0"},
      {"model hid\n100 end\n", kNodeBulkInterface, kNodeUsbDevice, kSimFrameProduct,
       L"USB\\VID_7A3C&PID_0001&MI_01\\9-1:1.1"},
      {"model hid\n100 end\n", kNodeUsbDevice, kNodeRootHub, kSimFrameProduct, L"USB\\VID_7A3C&PID_0001\\9-1"},
  };
  // Each row gets its own clock, frame and set, because the body ends by unplugging the frame.
  for (const Row& row : rows) {
    platform::FakeClock clock;
    auto frame = Frame(row.scene, &clock);
    const auto set = MakeSimBackends(frame);
    uint32_t error = 0;
    EXPECT_EQ(set.topology->ParentNode(row.node, &error), row.parent) << row.node;
    EXPECT_EQ(error, row.parent == 0 ? platform::kNodeErrorNoSuchDevNode : 0u);
    std::wstring text, id;
    ASSERT_TRUE(set.topology->NodeDescription(row.node, &text));
    EXPECT_EQ(text, row.description);
    ASSERT_TRUE(set.topology->NodeDeviceId(row.node, &id));
    EXPECT_EQ(id, row.device_id);
    frame->Unplug();
    // Cleared so that the failure after the unplug has to set it; the hub row already holds this
    // same error from the call above.
    error = 0;
    EXPECT_EQ(set.topology->ParentNode(row.node, &error), 0u);
    EXPECT_EQ(error, platform::kNodeErrorNoSuchDevNode);
    EXPECT_FALSE(set.topology->NodeDescription(row.node, &text));
    EXPECT_FALSE(set.topology->NodeDeviceId(row.node, &id));
  }
  // A model A frame has no interface nodes.
  platform::FakeClock clock;
  const auto set = MakeSimBackends(Frame("warmup 0\n100 end\n", &clock));
  std::wstring id;
  EXPECT_FALSE(set.topology->NodeDeviceId(kNodeHidInterface, &id));
  EXPECT_EQ(set.topology->ParentNode(kNodeBulkInterface, nullptr), 0u);
}

TEST(SimBackendsTest, WatcherReportsRemovalAndArrivalOfEveryInterface) {
  platform::FakeClock clock;
  auto frame = Frame("model hid\n100 end\n", &clock);
  const auto set = MakeSimBackends(frame);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<platform::DeviceEvent> events;
  // Takes the mutex because events may arrive on a thread other than the test's, which meanwhile
  // waits on cv.
  const auto record = [&](const platform::DeviceEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    cv.notify_all();
  };
  ASSERT_NE(set.watcher->Subscribe(DeviceInterfaceClass::kHid, record, nullptr), 0u);
  ASSERT_NE(set.watcher->Subscribe(DeviceInterfaceClass::kBulkDriver, record, nullptr), 0u);
  // Unplug and plug follow each other at once, so the watcher must deliver both changes and not
  // merge them. Two HID collections and one bulk interface, each removed and then added, make six
  // events.
  frame->Unplug();
  frame->Plug();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 6; }));
  using K = platform::DeviceEventKind;
  // The order is fixed across both subscriptions: all removals come before the first arrival, and
  // within each group touch, command, then bulk.
  const std::pair<K, std::wstring> expected[] = {
      {K::kRemoval, frame->Identity().hid_touch},   {K::kRemoval, frame->Identity().hid_command},
      {K::kRemoval, frame->Identity().bulk},        {K::kArrival, frame->Identity().hid_touch},
      {K::kArrival, frame->Identity().hid_command}, {K::kArrival, frame->Identity().bulk}};
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].kind, expected[i].first) << i;
    EXPECT_EQ(events[i].path, expected[i].second) << i;
  }
  // Released before Stop, so that a callback waiting for the mutex can finish. Stop comes while
  // events, mutex and cv still exist: record refers to them, and they are destroyed before set,
  // which was declared earlier.
  lock.unlock();
  set.watcher->Stop();
}

// Leaves loop, lossless, noise and seed at their defaults.
SimFrameSetting Setting(const std::string& scene, bool hid) {
  SimFrameSetting s;
  s.scene = scene;
  s.hid = hid;
  return s;
}

TEST(SimFrameSettingTest, ParsesSceneAndFlags) {
  struct Case {
    const char* value;
    bool ok;
    const char* scene;
    bool hid, loop, lossless, noise;
    uint32_t seed;
  };
  // The scene comes first and may not be empty; flags follow in any order. An unknown flag or an
  // empty item, as in "drag,", is refused. A seed runs from 1 to 4294967295, the largest 32-bit
  // value: 0, 4294967296, a sign, trailing letters and no digits all fail. Without a seed it is 1.
  const Case cases[] = {
      {"drag", true, "drag", false, false, false, false, 1},
      {"drag,hid", true, "drag", true, false, false, false, 1},
      {"/tmp/a.scene,loop,hid", true, "/tmp/a.scene", true, true, false, false, 1},
      {"drag,lossless,loop", true, "drag", false, true, true, false, 1},
      {"drag,noise,seed=4294967295", true, "drag", false, false, false, true, 4294967295u},
      {"drag,seed=7", true, "drag", false, false, false, false, 7},
      {"", false, "", false, false, false, false, 1},
      {",hid", false, "", false, false, false, false, 1},
      {"drag,fast", false, "", false, false, false, false, 1},
      {"drag,", false, "", false, false, false, false, 1},
      {"drag,seed=0", false, "", false, false, false, false, 1},
      {"drag,seed=4294967296", false, "", false, false, false, false, 1},
      {"drag,seed=", false, "", false, false, false, false, 1},
      {"drag,seed=-3", false, "", false, false, false, false, 1},
      {"drag,seed=12x", false, "", false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SimFrameSetting s;
    std::string error;
    EXPECT_EQ(ParseSimFrameSetting(c.value, &s, &error), c.ok) << c.value;
    // A refused value must explain itself. The scene and flag columns of such rows are not
    // compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(s.scene, c.scene);
    EXPECT_EQ(s.hid, c.hid);
    EXPECT_EQ(s.loop, c.loop);
    EXPECT_EQ(s.lossless, c.lossless);
    EXPECT_EQ(s.noise, c.noise);
    EXPECT_EQ(s.seed, c.seed);
  }
  // The noise and its seed reach the frame.
  {
    std::string error;
    SimFrameSetting noisy;
    ASSERT_TRUE(ParseSimFrameSetting("tap,noise,seed=9", &noisy, &error)) << error;
    auto frame = MakeSimFrame(noisy, &error);
    ASSERT_NE(frame, nullptr) << error;
    EXPECT_TRUE(frame->Options().noise);
    // The noise flag also turns on the sawtooth movement, at a fixed distance.
    EXPECT_EQ(frame->Options().sawtooth_mm, kNoiseSawtoothMm);
    EXPECT_EQ(frame->Options().seed, 9u);
  }
  std::string error;
  EXPECT_EQ(MakeSimFrame(Setting("no-such-scene", false), &error), nullptr);
  EXPECT_NE(error.find("no-such-scene"), std::string::npos);
  auto frame = MakeSimFrame(Setting("tap", true), &error);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Identity().model, Model::kHid);

  // A bulk-only scene too short for the frame's start-up is raised; the HID one is not.
  const std::string path = ::testing::TempDir() + "/simframe_short_warmup.scene";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before MakeSimFrame reads it.
  std::ofstream(path) << "warmup 20\n0 down 0 300 200\n20 up 0\n";
  frame = MakeSimFrame(Setting(path, false), &error);
  ASSERT_NE(frame, nullptr) << error;
  EXPECT_EQ(frame->GetScene().warmup_frames, kMinBulkWarmupFrames);
  // The same file again with just the HID flag changed, so the flag alone decides whether the 20
  // warm-up frames are kept or raised to kMinBulkWarmupFrames.
  frame = MakeSimFrame(Setting(path, true), &error);
  ASSERT_NE(frame, nullptr) << error;
  EXPECT_EQ(frame->GetScene().warmup_frames, 20);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace simframe_sim_backends_test
}  // namespace simframe
