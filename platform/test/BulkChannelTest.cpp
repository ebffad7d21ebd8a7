/*
 * Exercises bulk channel paths and the error codes of two channels. Paths are first stripped of a
 * suffix and parsed into bus, port chain and interface number. The libusb channel is then driven
 * without a device, and the scripted one plays queued packets, errors, a cancel and an unplug.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/BulkChannel.h"
#include "platform/BulkChannelScripted.h"

namespace platform {
// Declared by hand, so the parameter types must match the definition or the test does not link.
bool ParseBulkInterfaceAddressForTesting(const std::string& path, int* bus, std::string* ports,
                                         int* interface_number);
}

namespace platform_bulk_channel_test {
namespace {

using namespace platform;

TEST(BulkChannelTest, SuffixIsDroppedInAnyCase) {
  EXPECT_EQ(StripBulkDeviceSuffix(L"/sys/x/1-2:1.1\\Ondrel"), L"/sys/x/1-2:1.1");
  EXPECT_EQ(StripBulkDeviceSuffix(L"/sys/x/1-2:1.1\\ONDREL"), L"/sys/x/1-2:1.1");
  EXPECT_EQ(StripBulkDeviceSuffix(L"/sys/x/1-2:1.1"), L"/sys/x/1-2:1.1");
  // There is no backslash before the word, so it is a whole path and stays.
  EXPECT_EQ(StripBulkDeviceSuffix(L"Ondrel"), L"Ondrel");
}

TEST(BulkChannelTest, InterfaceAddressIsTheLastSysfsInterfaceName) {
  // The mi_ part is hexadecimal, so mi_0a gives 10, and a path without it gives -1.
  struct Row {
    const char* path;
    bool ok;
    int bus;
    const char* ports;
    int interface_number;
  } rows[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.1", true, 1, "2.3", 1},
      {"usb:3-1:1.0", true, 3, "1", 0},
      {"usb#vid_7a3c&pid_0003&mi_0a#2-4.1#bulk", true, 2, "4.1", 10},
      {"usb#vid_7a3c&pid_0011#2-4#bulk\\Ondrel", true, 2, "4", -1},
      {"usb#vid_7a3c&pid_0011#sn#bulk", false, 0, "", 0},
      {"1-1.2.3.4.5.6.7.8:1.0", false, 0, "", 0},  // deeper than USB allows
      {"1-999:1.0", false, 0, "", 0},
  };
  for (const Row& row : rows) {
    int bus = -1, intf = -1;
    std::string ports;
    EXPECT_EQ(ParseBulkInterfaceAddressForTesting(row.path, &bus, &ports, &intf), row.ok)
        << row.path;
    if (!row.ok) continue;
    EXPECT_EQ(bus, row.bus) << row.path;
    EXPECT_EQ(ports, row.ports) << row.path;
    EXPECT_EQ(intf, row.interface_number) << row.path;
  }
}

TEST(BulkChannelTest, LibusbChannelWithoutAFrameFailsCleanly) {
  auto channel = CreateLibusbBulkChannel();
  EXPECT_EQ(channel->Open(L"no usb path here"), kBulkErrorFileNotFound);
  EXPECT_EQ(channel->Open(L"/sys/bus/usb/devices/250-7.7:1.9\\Ondrel"), kBulkErrorFileNotFound);
  EXPECT_FALSE(channel->IsOpen());
  uint8_t buffer[8];
  // Starts at 99 so that the zero below proves a failed read still sets the count.
  size_t n = 99;
  EXPECT_EQ(channel->Read(buffer, &n), kBulkErrorInvalidHandle);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(channel->Write(buffer, nullptr), kBulkErrorInvalidHandle);
  EXPECT_EQ(channel->ResetPipe(), kBulkErrorInvalidHandle);
  std::wstring serial;
  EXPECT_EQ(channel->GetSerial(&serial), kBulkErrorInvalidHandle);
  channel->CancelAll();
  channel->Close();
}

TEST(BulkChannelTest, ScriptedReadsPacketsErrorsAndCancel) {
  auto script = std::make_shared<BulkScript>();
  ScriptedBulkChannel channel(script);
  script->FailNextOpens(1);
  EXPECT_EQ(channel.Open(L"p"), kBulkErrorFileNotFound);
  ASSERT_EQ(channel.Open(L"p"), kBulkErrorNone);
  // Packets and errors share one queue. The third byte is dropped with the cut, so the next read
  // returns the error and not the byte 3.
  script->PushPacket({1, 2, 3});
  script->PushError(kBulkErrorGenFailure);
  uint8_t buffer[2];
  size_t n = 0;
  EXPECT_EQ(channel.Read(buffer, &n), kBulkErrorNone);
  EXPECT_EQ(n, 2u);  // cut to the buffer
  EXPECT_EQ(channel.Read(buffer, &n), kBulkErrorGenFailure);

  script->PushPacket({9});
  // The hang comes before the queued packet, which stays in place for the read after the cancel.
  script->HangNextRead();
  std::thread reader([&] { EXPECT_EQ(channel.Read(buffer, &n), kBulkErrorOperationAborted); });
  // Two reads are done, so the third is the one in the thread. A cancel sent before it began would
  // not end it.
  ASSERT_TRUE(script->WaitForReads(3, 5000));
  channel.CancelAll();
  reader.join();
  EXPECT_EQ(channel.Read(buffer, &n), kBulkErrorNone);  // later reads are not affected
  EXPECT_EQ(buffer[0], 9);

  std::thread gone([&] { EXPECT_EQ(channel.Read(buffer, &n), kBulkErrorDeviceNotConnected); });
  // The fourth read took the 9, so this is the pending fifth, which the unplug must end.
  ASSERT_TRUE(script->WaitForReads(5, 5000));
  script->Unplug();
  gone.join();
  EXPECT_EQ(channel.Write(buffer, nullptr), kBulkErrorDeviceNotConnected);
}

}  // namespace
}  // namespace platform_bulk_channel_test
