/*
 * Drives CUsbHid against fake USB devices and checks opening, writing, reading and device
 * notifications without hardware. Tests that use devices build the FakeDeviceSet before the
 * RecordingHid, so the set outlives the object that opens handles in it. Commands go out on the
 * test thread while input reports come in on a reader thread; RecordingHid gathers them under its
 * own mutex and sets an event that a test can wait for. Arrivals and removals enter through
 * OnDeviceChange or the fake watcher and end in one ordered list of calls. The last test stands
 * apart and checks the report byte substitution by a round trip.
 */
#include "device/hid/UsbHid.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "device/protocol/ReportSubstitution.h"
#include "device/test/FakeDeviceSet.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Win32Error.h"

namespace device_usb_hid_test {
namespace {

using platform::DeviceEventKind;
using platform::DeviceInterfaceClass;

// Records every slot call; can wait for a number of input reports.
class RecordingHid : public CUsbHid {
 public:
  // Ends the subscription while the overrides and the members they lock still exist. Left to the
  // base destructor, it would happen after both are gone.
  ~RecordingHid() override { UnregisterDeviceNotifications(); }

  void OnInputReport(const uint8_t* report, int length) override {
    // The output mutex is held by the reader here.
    EXPECT_FALSE(OutputMutex().try_lock());
    // A failed try_lock alone would also pass if some other thread held the mutex; this ties the
    // lock to the thread that delivers the report.
    EXPECT_TRUE(OutputMutex().HeldByCurrentThread());
    std::lock_guard lock(mutex_);
    // Copies the bytes, so the record does not depend on the caller's buffer after the slot
    // returns.
    reports_.emplace_back(report, report + length);
    // Set only after the report is stored: a test that wakes and calls Reports() finds it there.
    report_event_.Set();
  }
  // The prefix names the slot and the rest is the path, so one list of strings checks which slot
  // ran, with what, and in which order.
  void OnHidDeviceArrival(const std::wstring& p) override { Record(L"hid+ " + p); }
  void OnTouchDeviceArrival(const std::wstring& p) override { Record(L"touch+ " + p); }
  void OnHidDeviceRemoval(const std::wstring& p) override { Record(L"hid- " + p); }
  void OnBulkInterfaceArrival(const std::wstring& p) override { Record(L"bulk+ " + p); }
  void OnBulkInterfaceRemoval(const std::wstring& p) override { Record(L"bulk- " + p); }

  void Record(std::wstring call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::wstring> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns a copy made under the lock, so a test can walk it while the reader thread keeps
  // adding.
  std::vector<std::vector<uint8_t>> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // False means that no report was signalled within the time-out. One success can stand for
  // several reports, so check the number in Reports().
  bool WaitReport() { return report_event_.Wait(10000); }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> calls_;
  std::vector<std::vector<uint8_t>> reports_;
  platform::Event report_event_;
};

// Gives a report its full 64 bytes, zeros after the head; a head longer than 64 would be cut.
std::vector<uint8_t> Padded(std::vector<uint8_t> head) {
  head.resize(64, 0);
  return head;
}

// The digits of the version string are taken as hexadecimal digits, not as decimal numbers:
// "31.05.27" gives firmware 0x3105 and build 0x27. The separators may differ, as "22-06-07" shows.
// Version 0x01FF skips the string and uses the version itself as firmware, with build 0.
TEST(UsbHidOpen, IdentityFromAttributesAndStrings) {
  struct Row {
    uint16_t version;
    const wchar_t* string4;
    int result;
    uint16_t firmware;
    uint16_t build;
  } rows[] = {
      {0x0200, L"31.05.27", 0, 0x3105, 0x27},
      {0x0300, L"22-06-07", 0, 0x2206, 0x07},
      {0x01FF, L"ignored", 0, 0x01FF, 0},     // oldest kind: no version string
      {0x0200, L"3.105.27", -1, 0, 0},        // not hh?hh?hh: refused
      {0x0200, L"31.05", -1, 0, 0},
      {0x0200, L"31.0g.27", -1, 0, 0},
  };
  for (const auto& row : rows) {
    FakeDeviceSet devices;
    auto frame = devices.AddFrame(row.version, row.string4, L"SERIAL-0123456789ABC");
    RecordingHid hid;
    EXPECT_EQ(hid.Open(frame->Info().path), row.result) << row.string4;
    EXPECT_EQ(hid.IsOpen(), row.result == 0);
    // Refused rows expect zero here, so a half-parsed version must not stay behind after a failed
    // open.
    EXPECT_EQ(hid.FirmwareWord(), row.firmware) << row.string4;
    EXPECT_EQ(hid.BuildWord(), row.build) << row.string4;
    if (row.result == 0) {
      EXPECT_EQ(hid.HardwareWord(), row.version);
      EXPECT_EQ(hid.SerialText(), L"SERIAL-012345678");  // 16 characters kept
      EXPECT_EQ(hid.DevicePath(), frame->Info().path);
      EXPECT_NE(hid.DeviceNode(), 0u);
    } else {
      EXPECT_EQ(frame->OpenHandles(), 0);  // a failed open closes what it had
      EXPECT_EQ(hid.DevicePath(), L"");
    }
  }
}

// Two kinds of failure: an error from opening the path comes back as its platform code, while a
// device that opens but cannot be identified gives -1.
TEST(UsbHidOpen, FailuresReturnTheirErrors) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame();
  RecordingHid first, second;
  ASSERT_EQ(first.Open(frame->Info().path), 0);
  EXPECT_EQ(second.Open(frame->Info().path), static_cast<int>(platform::kErrorSharingViolation));
  EXPECT_EQ(second.LastError(), platform::kErrorSharingViolation);
  EXPECT_EQ(second.Open(L"hid#vid_7a3c&pid_0001&mi_00#9-9#hidraw99"),
            static_cast<int>(platform::kErrorFileNotFound));
  // Releases the device, so the opens below fail for a missing string and not because the path is
  // in use.
  first.Close();

  frame->RemoveString(3);  // no serial
  EXPECT_EQ(first.Open(frame->Info().path), -1);
  // Puts the serial back, leaving the version string as the only thing missing.
  frame->SetString(3, L"S");
  frame->RemoveString(4);  // no version string
  EXPECT_EQ(first.Open(frame->Info().path), -1);

  auto orphan = devices.hid->AddUsb(0x7A3C, 0x0001, 0, 0, 0x8C, 0x01, L"2-2");  // no device node
  EXPECT_EQ(first.Open(orphan->Info().path), -1);
  EXPECT_EQ(orphan->OpenHandles(), 0);
}

// String 159 holds 32 hexadecimal digits for 16 bytes, in either letter case. The version rule is
// not a single threshold: 22.06.07 reads the string and 22.06.06 does not, yet 25.00.99 does not
// and 26.00.00 does.
TEST(UsbHidOpen, FeatureBytesReadOnlyForFramesThatKeepThem) {
  const std::array<uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF};
  struct Row {
    const wchar_t* string4;
    const wchar_t* string159;
    bool read;
  } rows[] = {
      {L"22.06.06", L"0123456789ABCDEF00112233445566FF", false},
      {L"22.06.07", L"0123456789ABCDEF00112233445566FF", true},
      {L"25.00.99", L"0123456789ABCDEF00112233445566FF", false},
      {L"26.00.00", L"0123456789abcdef00112233445566ff", true},
      {L"26.00.00", L"0123456789ABCDEF00112233445566F", false},   // 31 digits
      {L"26.00.00", L"0123456789ABCDEF0011223344556XFF", false},  // not hexadecimal
  };
  for (const auto& row : rows) {
    FakeDeviceSet devices;
    auto frame = devices.AddFrame(0x0200, row.string4);
    frame->SetString(159, row.string159);
    RecordingHid hid;
    // A bad or unread string 159 does not fail the open; only the feature bytes stay empty.
    ASSERT_EQ(hid.Open(frame->Info().path), 0) << row.string4;
    EXPECT_EQ(hid.FeatureBytes() == expected, row.read) << row.string4 << " " << row.string159;
    if (!row.read) {
      // All zeros, not a partial result: in the row with the X, 14 good pairs come before the bad
      // one and must not show.
      EXPECT_EQ(hid.FeatureBytes(), (std::array<uint8_t, 16>{}));
    }
  }
}

TEST(UsbHidSerial, ReadsCopyOnlyWhatFits) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame(0x0200, L"31.05.27", L"ABCDEFGHIJKLMNOPQRSTU");
  RecordingHid hid;
  wchar_t buffer[8] = {};
  EXPECT_EQ(hid.ReadSerial(buffer, sizeof(buffer)), 0);  // closed
  ASSERT_EQ(hid.Open(frame->Info().path), 0);

  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  wchar_t guard = L'G';
  // The size is in bytes, and a full buffer gets no terminator: four characters of room take
  // "ABCD". That is why the next check passes the length.
  EXPECT_EQ(hid.ReadSerial(small, sizeof(small)), 1);
  EXPECT_EQ(std::wstring(small, 4), L"ABCD");
  EXPECT_EQ(guard, L'G');

  std::array<wchar_t, 16> prefix;
  prefix.fill(L'#');
  EXPECT_EQ(hid.ReadSerialPrefix(&prefix), 1);
  // Fifteen characters, A to O, are copied and index 12 is then set to zero. The text therefore
  // ends after L, while N and O remain behind the terminator and index 15 is never written.
  EXPECT_EQ(std::wstring(prefix.data()), L"ABCDEFGHIJKL");
  EXPECT_EQ(prefix[13], L'N');
  EXPECT_EQ(prefix[14], L'O');
  EXPECT_EQ(prefix[15], L'#');
}

TEST(UsbHidWrite, ReportFormsAndFailures) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame();
  RecordingHid hid;
  const uint8_t command[] = {0x55, 0xBC, 0x01};
  // A value no write would produce, to show that a closed device leaves the count alone even
  // though the call returns 0.
  int written = -7;
  EXPECT_EQ(hid.WriteCommand(command, 3, &written, 0, false), 0);  // closed: nothing
  EXPECT_EQ(written, -7);

  ASSERT_EQ(hid.Open(frame->Info().path), 0);
  EXPECT_EQ(hid.WriteCommand(command, 3, &written, 0, false), 0);
  // Counts the command bytes, not the 64 bytes of the padded report.
  EXPECT_EQ(written, 3);
  const uint8_t other[] = {0x10, 0xEA, 0x02};
  EXPECT_EQ(hid.WriteCommand(other, 3, nullptr, 0, false), 0);
  std::vector<uint8_t> long_command(80, 0x22);
  EXPECT_EQ(hid.WriteCommand(long_command.data(), 80, &written, 0, false), 0);
  // A leading 0x55 goes out as 0x11, while 0x10 and 0x22 stay as they are. Short commands are
  // padded to 64 bytes, and the 80-byte one is cut to its first 64.
  EXPECT_EQ(frame->Written(), (std::vector<std::vector<uint8_t>>{
                                  Padded({0x11, 0xBC, 0x01}), Padded({0x10, 0xEA, 0x02}),
                                  std::vector<uint8_t>(64, 0x22)}));

  frame->SetWriteHandler([](const std::vector<uint8_t>&) { return platform::kErrorWaitTimeout; });
  EXPECT_EQ(hid.WriteCommand(other, 3, nullptr, 0, false),
            static_cast<int>(platform::kErrorWaitTimeout));
  EXPECT_EQ(hid.LastError(), platform::kErrorWaitTimeout);
  EXPECT_TRUE(hid.IsOpen());  // a time-out leaves the device open
}

// At version 0x01FF each command byte becomes its own two-byte report, a 1 followed by the byte.
// The leading 0x55 is not replaced here.
TEST(UsbHidWrite, OldestFramesTakeOneByteAtATime) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame(0x01FF);
  RecordingHid hid;
  ASSERT_EQ(hid.Open(frame->Info().path), 0);
  const uint8_t command[] = {0x55, 0xBC, 0x01};
  int written = 0;
  EXPECT_EQ(hid.WriteCommand(command, 3, &written, 0, false), 0);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(frame->Written(), (std::vector<std::vector<uint8_t>>{{1, 0x55}, {1, 0xBC}, {1, 0x01}}));

  int calls = 0;
  // Installed after the first three writes, so the count starts with the second command: its first
  // byte passes and its second fails.
  frame->SetWriteHandler([&](const std::vector<uint8_t>&) {
    return ++calls == 2 ? platform::kErrorWaitTimeout : 0u;
  });
  EXPECT_EQ(hid.WriteCommand(command, 3, &written, 0, false),
            static_cast<int>(platform::kErrorWaitTimeout));
  // On failure the count tells how many bytes went out before it, here one of three.
  EXPECT_EQ(written, 1);
}

// The last argument of WriteCommand concerns the command after it: true makes that one wait for a
// report, false leaves the event set so that it passes. The clock is overridden before the open,
// so every interval is measured in fake time.
TEST(UsbHidWrite, PacingHoldsTheNextCommandUntilAReportOrTheTimeOut) {
  platform::FakeClock clock(5000);
  platform::ScopedClockOverride clock_scope(clock);
  FakeDeviceSet devices;
  auto frame = devices.AddFrame();
  RecordingHid hid;
  struct Wait {
    uint32_t timeout;
    bool was_set;
  };
  std::vector<Wait> waits;
  hid.SetPacingWaiterForTesting([&](platform::Event& pacing, uint32_t timeout) {
    // Records the state before Wait, which may change it.
    waits.push_back({timeout, pacing.IsSet()});
    const bool set = pacing.Wait(0);
    // Fake time does not pass by itself; without this the clock would not show the time the wait
    // took.
    if (!set) clock.Advance(timeout);  // the wait ran out
    return set;
  });
  ASSERT_EQ(hid.Open(frame->Info().path), 0);
  const uint8_t command[] = {0x11, 0x40};

  // 100 ms after the open: goes out at once, no wait.
  clock.Advance(100);
  ASSERT_EQ(hid.WriteCommand(command, 2, nullptr, 0, true), 0);
  EXPECT_TRUE(waits.empty());

  // 20 ms later, held, no report: waits 100 ms for the event, then goes anyway.
  clock.Advance(20);
  ASSERT_EQ(hid.WriteCommand(command, 2, nullptr, 0, false), 0);
  ASSERT_EQ(waits.size(), 1u);
  // The event is unset because the first command was sent with true. The time-out is the full 100
  // ms, not the 80 left after the 20 already gone.
  EXPECT_EQ(waits[0].timeout, 100u);
  EXPECT_FALSE(waits[0].was_set);

  // Not held: the next command within 100 ms finds the event set.
  clock.Advance(20);
  ASSERT_EQ(hid.WriteCommand(command, 2, nullptr, 0, true), 0);
  // The waiter is called even when the event is already set; it then returns at once and the clock
  // stays put.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_TRUE(waits[1].was_set);

  // Held, but a report arrives in between: set again.
  frame->PushInputReport(Padded({0x11, 0x40, 0x01}));
  // The report is handled on the reader thread, so without this wait the next command could
  // overtake it.
  ASSERT_TRUE(hid.WaitReport());
  clock.Advance(20);
  ASSERT_EQ(hid.WriteCommand(command, 2, nullptr, 0, false), 0);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_TRUE(waits[2].was_set);
  // All four commands were written, including the one whose wait ran out.
  EXPECT_EQ(frame->Written().size(), 4u);
}

TEST(UsbHidReader, DeliversReportsInOrderAndEndsWhenTheDeviceGoes) {
  FakeDeviceSet devices;
  auto frame = devices.AddFrame();
  RecordingHid hid;
  ASSERT_EQ(hid.Open(frame->Info().path), 0);
  for (uint8_t i = 1; i <= 3; ++i) frame->PushInputReport(Padded({0x21, i}));
  // The event may be set once for several reports; wait until all three are in.
  while (hid.Reports().size() < 3) ASSERT_TRUE(hid.WaitReport());
  const auto reports = hid.Reports();
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(reports[i][1], i + 1);

  frame->Unplug();
  while (hid.IsOpen()) platform::SleepMs(1);  // the reader drops the handle on its own
  const uint8_t command[] = {0x11, 0x40};
  // Once the reader has dropped the handle, a write behaves as on a closed device: it returns 0
  // and sends nothing.
  EXPECT_EQ(hid.WriteCommand(command, 2, nullptr, 0, false), 0);  // writes nothing now
  EXPECT_EQ(frame->Written().size(), 0u);
  EXPECT_EQ(hid.Close(), 0);
  // Closing again is harmless, also after the reader has already ended the connection.
  EXPECT_EQ(hid.Close(), 0);
}

// Arrivals are filtered, removals hardly: a removal of an unrelated HID device or of another
// frame's bulk interface is still passed on, while their arrivals are dropped.
TEST(UsbHidEvents, ClassifiesArrivalsAndRemovals) {
  FakeDeviceSet devices;
  auto opening = devices.AddHid(0x7A3C, 0x0001, 0, 2, 0x8C, 0x01);
  auto touch = devices.AddHid(0x7A3C, 0x0001, 0, 1, 0x0D, 0x04);
  auto other = devices.AddHid(0x1234, 0x0001, 0, 0, 0x01, 0x02);
  const std::wstring bulk_mine = L"usb#vid_7a3c&pid_0001&mi_01#1-1#bulk";
  const std::wstring bulk_other = L"usb#vid_7a3c&pid_0001&mi_01#1-2#bulk";
  // The serial string links a bulk interface to the open frame: SN0001 matches the frame added
  // below, SN0002 does not.
  devices.topology->SetUsbString(bulk_mine, 3, L"SN0001");
  devices.topology->SetUsbString(bulk_other, 3, L"SN0002");
  auto frame = devices.AddFrame(0x0200, L"31.05.27", L"SN0001", L"1-1");

  RecordingHid hid;
  ASSERT_EQ(hid.Open(frame->Info().path), 0);
  // With 0x8C and 0x01 given, the touch device (0x0D, 0x04) reaches only the touch slot and not
  // the general HID slot.
  hid.RegisterDeviceNotifications(0x7A3C, 0x0001, nullptr, 0x8C, 0x01, 7);
  EXPECT_EQ(hid.NotificationTag(), 7u);
  auto event = [&](uint32_t type, const DeviceInterfaceGuid& guid, const std::wstring& name) {
    DeviceInterfaceBroadcast record;
    record.class_guid = guid;
    record.name = name;
    hid.OnDeviceChange(type, &record);
    EXPECT_EQ(record.name, name);  // the record is left as it was
  };
  event(kDeviceArrival, kHidInterfaceClass, opening->Info().path);
  event(kDeviceArrival, kHidInterfaceClass, touch->Info().path);
  event(kDeviceArrival, kHidInterfaceClass, other->Info().path);
  event(kDeviceRemoveComplete, kHidInterfaceClass, other->Info().path);
  event(kDeviceArrival, BulkDriverInterfaceClass, bulk_other);
  event(kDeviceArrival, BulkDriverInterfaceClass, bulk_mine);
  event(kDeviceRemoveComplete, BulkDriverInterfaceClass, bulk_other);
  // Bulk device names go to the HID slots. PID_0011 is recognised in upper or lower case and is
  // passed on with its spelling unchanged; pid_0012 is ignored.
  event(kDeviceArrival, BulkDeviceInterfaceClass, L"USB#VID_7A3C&PID_0011#3-1#bulk");
  event(kDeviceArrival, BulkDeviceInterfaceClass, L"usb#vid_7a3c&pid_0012#3-1#bulk");
  event(kDeviceRemoveComplete, BulkDeviceInterfaceClass, L"usb#vid_7a3c&pid_0011#3-1#bulk");
  event(0x8001, kHidInterfaceClass, touch->Info().path);  // not an arrival or removal
  EXPECT_EQ(hid.Calls(), (std::vector<std::wstring>{
                             L"hid+ " + opening->Info().path,
                             L"touch+ " + touch->Info().path,
                             L"hid- " + other->Info().path,
                             L"bulk+ " + bulk_mine,
                             L"bulk- " + bulk_other,
                             L"hid+ USB#VID_7A3C&PID_0011#3-1#bulk",
                             L"hid- usb#vid_7a3c&pid_0011#3-1#bulk",
                         }));
}

TEST(UsbHidEvents, WatcherEventsReachTheSlotsOnceSubscribed) {
  FakeDeviceSet devices;
  auto touch = devices.AddHid(0x7A3C, 0x0017, 0, 1, 0x0D, 0x04);
  RecordingHid hid;
  // Only its address is used, as a window that is not null.
  static const int window = 0;
  // With zeros for the product and the two values after the window, the touch device passes the
  // HID filter too, so its one arrival calls both slots.
  hid.RegisterDeviceNotifications(0x7A3C, 0, &window, 0, 0, 0);
  devices.watcher->Emit({DeviceEventKind::kArrival, DeviceInterfaceClass::kHid, touch->Info().path});
  devices.watcher->Emit({DeviceEventKind::kRemoval, DeviceInterfaceClass::kBulkDriver, L"usb#x#bulk"});
  hid.UnregisterDeviceNotifications();
  // Sent after unsubscribing, so it must not appear in the list.
  devices.watcher->Emit({DeviceEventKind::kRemoval, DeviceInterfaceClass::kHid, touch->Info().path});
  EXPECT_EQ(hid.Calls(), (std::vector<std::wstring>{L"hid+ " + touch->Info().path,
                                                    L"touch+ " + touch->Info().path,
                                                    L"bulk- usb#x#bulk"}));
}

TEST(UsbHidEvents, FailedSubscriptionsShowTheirMessages) {
  FakeDeviceSet devices;
  devices.watcher->SetStartError(platform::kErrorAccessDenied);
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink alert_scope(alerts);
  RecordingHid hid;
  static const int window = 0;
  // Returns 0 although both subscriptions fail; the two alerts, HID first and bulk second, are how
  // the failure shows.
  EXPECT_EQ(hid.RegisterDeviceNotifications(0x7A3C, 0, &window, 0, 0, 0), 0);
  const auto shown = alerts.Alerts();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Can't register device notification: ");
  EXPECT_EQ(shown[1].text, "Can't register bulk device notification: ");
  EXPECT_EQ(shown[0].caption, "Error!");
}

TEST(ReportSubstitution, UndoesTheFirmwareScramblingForEveryByte) {
  std::vector<uint8_t> plain(256), scrambled(256), restored(256);
  // Each index equals its byte value, so a mismatch in the restored array names the byte that went
  // wrong.
  for (int i = 0; i < 256; ++i) {
    plain[i] = static_cast<uint8_t>(i);
    scrambled[i] = device::ScrambleReportByte(static_cast<uint8_t>(i));
  }
  SubstituteReportBytes(restored.data(), scrambled.data(), 256);
  EXPECT_EQ(restored, plain);
  SubstituteReportBytes(scrambled.data(), scrambled.data(), 256);  // in place
  EXPECT_EQ(scrambled, plain);
  // Without this check the round trip would also pass if both functions merely copied their input.
  EXPECT_NE(device::ScrambleReportByte(0x00), 0x00);  // not the identity
}

}  // namespace
}  // namespace device_usb_hid_test
