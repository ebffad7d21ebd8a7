// The digitizer sinks: the uhid events that carry the virtual digitizer (encoded and
// answered against in-memory buffers), the HID feature sink, and, where /dev/uhid is
// writable, the kernel reading the reports as multitouch contacts.
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/DigitizerSink.h"
#include "platform/FakeHid.h"
#include "platform/UhidDigitizer.h"
#include "platform/Win32Error.h"

namespace platform {
namespace platform_digitizer_sink_test {
namespace {

// Builds the value from single bytes, so the offset needs no alignment. The four bytes must exist,
// so callers check the event size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The range excludes its end and stops at the end of the buffer, so a larger end is accepted.
bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to && i < b.size(); ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The create event holds the type at 0, the name at 4, the descriptor size at 260, the bus at 262,
// four 32-bit fields from 264 and the descriptor at 280. The offsets are written out as numbers so
// that a change in the layout fails here.
TEST(UhidDigitizerTest, CreateInputAndDestroyEventsAreLaidOutByteForByte) {
  const std::vector<uint8_t> descriptor = TouchScreenReportDescriptor();
  const std::vector<uint8_t> create =
      EncodeUhidCreate2({"Kavrel Virtual Digitizer 3", 0x7A3C, 0x0002, descriptor});
  // Stops the test on a wrong size, since the fixed offsets below would read past a shorter
  // buffer.
  ASSERT_EQ(kUhidEventSize, create.size());
  EXPECT_EQ(11u, Le32(create, 0));  // CREATE2
  EXPECT_EQ("Kavrel Virtual Digitizer 3", std::string(reinterpret_cast<const char*>(&create[4])));
  // The name has 26 characters, so everything from byte 30 up to the descriptor size must be zero.
  EXPECT_TRUE(AllZero(create, 4 + 26, 260));  // name padding, phys, uniq
  EXPECT_EQ(descriptor.size(), Le16(create, 260));
  EXPECT_EQ(0x03, Le16(create, 262));  // USB
  EXPECT_EQ(0x7A3Cu, Le32(create, 264));
  EXPECT_EQ(0x0002u, Le32(create, 268));
  EXPECT_EQ(0u, Le32(create, 272));
  EXPECT_EQ(0u, Le32(create, 276));
  EXPECT_EQ(descriptor, std::vector<uint8_t>(create.begin() + 280, create.begin() + 280 + static_cast<long>(descriptor.size())));
  EXPECT_TRUE(AllZero(create, 280 + descriptor.size(), create.size()));

  // A name longer than the field keeps its terminator.
  const std::vector<uint8_t> long_name = EncodeUhidCreate2({std::string(300, 'n'), 1, 2, {}});
  // The field has 128 bytes, so 300 characters are cut to 127 and a zero.
  EXPECT_EQ(127u, std::strlen(reinterpret_cast<const char*>(&long_name[4])));

  std::vector<uint8_t> report(64, 0);
  report[0] = 0x11;
  report[1] = 0x03;
  // Marking the last byte as well as the first shows a report that was shifted or cut short.
  report[63] = 0xEE;
  const std::vector<uint8_t> input = EncodeUhidInput2(report.data(), report.size());
  ASSERT_EQ(kUhidEventSize, input.size());
  EXPECT_EQ(12u, Le32(input, 0));  // INPUT2
  EXPECT_EQ(64, Le16(input, 4));
  // The data follows the two-byte length at 4, so 64 bytes fill 6 to 69.
  EXPECT_EQ(report, std::vector<uint8_t>(input.begin() + 6, input.begin() + 70));
  EXPECT_TRUE(AllZero(input, 70, input.size()));

  const std::vector<uint8_t> destroy = EncodeUhidDestroy();
  ASSERT_EQ(kUhidEventSize, destroy.size());
  EXPECT_EQ(1u, Le32(destroy, 0));
  EXPECT_TRUE(AllZero(destroy, 4, destroy.size()));
}

// Builds an event as the kernel would send it: type at 0, request id at 4, report number at 8,
// report type at 9. Each write is checked against the length, so a cut event can be made: length 9
// keeps the number but loses the report type.
std::vector<uint8_t> Request(uint32_t type, uint32_t id, uint8_t number, uint8_t report_type, size_t length) {
  std::vector<uint8_t> e(length, 0);
  for (int i = 0; i < 4 && static_cast<size_t>(i) < length; ++i) e[static_cast<size_t>(i)] = static_cast<uint8_t>(type >> (8 * i));
  for (int i = 0; i < 4 && 4u + static_cast<size_t>(i) < length; ++i) e[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
  if (length > 8) e[8] = number;
  if (length > 9) e[9] = report_type;
  return e;
}

TEST(UhidDigitizerTest, ReportRequestsAreAnsweredAtOnceAndOtherEventsIgnored) {
  struct Case {
    const char* name;
    std::vector<uint8_t> event;
    bool touch;
    // Empty when nothing may be written back. Type 10 answers a get request of type 9, and 14
    // answers a set request of type 13.
    std::optional<uint32_t> reply_type;
    // Zero accepts the request and 5 refuses it; a refused request still gets a reply.
    uint16_t error;
    // Expected payload of a get reply, starting with the report number, as in 0x12 followed by
    // 128.
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"the contact count maximum", Request(9, 77, 0x12, 0, kUhidEventSize), true, 10, 0, {0x12, 128}},
      {"another feature report", Request(9, 78, 0x30, 0, kUhidEventSize), true, 10, 5, {}},
      {"the pen has no feature report", Request(9, 79, 0x12, 0, kUhidEventSize), false, 10, 5, {}},
      {"an input report asked for", Request(9, 80, 0x11, 2, kUhidEventSize), true, 10, 5, {}},
      {"a set report", Request(13, 81, 0x12, 0, kUhidEventSize), true, 14, 0, {}},
      {"start, open, close, stop and output", Request(2, 0, 0, 0, kUhidEventSize), true, std::nullopt, 0, {}},
      {"an unknown type", Request(99, 1, 0x12, 0, kUhidEventSize), true, std::nullopt, 0, {}},
      {"a request cut before its report type", Request(9, 1, 0x12, 0, 9), true, std::nullopt, 0, {}},
      {"too short for a type", {9, 0}, true, std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> written;
    const uint32_t type = HandleUhidRead(
        c.event.data(), c.event.size(), c.touch,
        [](const std::vector<uint8_t>& e, void* context) {
          static_cast<std::vector<std::vector<uint8_t>>*>(context)->push_back(e);
        },
        &written);
    // The two-byte event has no complete type to compare with.
    if (c.event.size() >= 4) {
      EXPECT_EQ(Le32(c.event, 0), type) << c.name;
    }
    if (!c.reply_type) {
      EXPECT_TRUE(written.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, written.size()) << c.name;
    const std::vector<uint8_t>& r = written[0];
    ASSERT_EQ(kUhidEventSize, r.size());
    EXPECT_EQ(*c.reply_type, Le32(r, 0)) << c.name;
    // The id ties the reply to the request that is waiting for it, so it must come back unchanged.
    EXPECT_EQ(Le32(c.event, 4), Le32(r, 4)) << c.name;  // the request id
    EXPECT_EQ(c.error, Le16(r, 8)) << c.name;
    // Only a get reply carries a size at 10 and data at 12; a set reply ends with the error.
    if (*c.reply_type == 10) {
      EXPECT_EQ(c.data.size(), Le16(r, 10)) << c.name;
      EXPECT_EQ(c.data, std::vector<uint8_t>(r.begin() + 12, r.begin() + 12 + static_cast<long>(c.data.size())));
    }
  }
}

TEST(DigitizerSinkTest, FeatureSinkSetsEachReportAsAFeatureAndRecordingSinkKeepsThem) {
  FakeHidEnumerator hid;
  auto iface = hid.AddUsb(0x7A3C, 0x0001, 1, 0, 0xFF00, 1);
  uint32_t error = 0;
  std::unique_ptr<DigitizerSink> sink =
      MakeHidFeatureSink(hid.Open(iface->Info().path, HidAccess::kReadWrite, HidShare::kShared, &error));
  ASSERT_NE(nullptr, sink);
  DigitizerReport report{};
  report[0] = 0x11;
  report[1] = 0x04;
  report[2] = 0x21;
  EXPECT_EQ(0u, sink->WriteReport(report));
  ASSERT_EQ(1u, iface->Features().size());
  // The whole fixed-size report is sent, trailing zeros included, with the report number as its
  // first byte.
  EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.end()), iface->Features()[0]);
  EXPECT_TRUE(iface->Written().empty());  // not an output report
  iface->SetFeatureError(kErrorGenFailure);
  EXPECT_EQ(kErrorGenFailure, sink->WriteReport(report));
  // Cleared so that the next failure can only come from the unplug.
  iface->SetFeatureError(0);
  iface->Unplug();
  EXPECT_EQ(kErrorDeviceNotConnected, sink->WriteReport(report));
  sink->Close();
  // After Close the sink reports an invalid handle, even though the device is also unplugged.
  EXPECT_EQ(kErrorInvalidHandle, sink->WriteReport(report));
  // A failed open gives null and is passed on as null, so a caller can nest the two calls and
  // check one pointer.
  EXPECT_EQ(nullptr, MakeHidFeatureSink(nullptr));

  RecordingDigitizerSink recording;
  EXPECT_EQ(0u, recording.WriteReport(report));
  recording.SetWriteError(kErrorGenFailure);
  EXPECT_EQ(kErrorGenFailure, recording.WriteReport(report));
  recording.Close();
  EXPECT_EQ(kErrorInvalidHandle, recording.WriteReport(report));
  // Only the first write counts; the one that failed and the one after Close are not kept.
  EXPECT_EQ(1u, recording.Reports().size());
}

TEST(DigitizerSinkTest, UhidSinkRefusesIndexesOutsideTheRangeAndSystemInputOff) {
  uint32_t error = 0;
  // The valid indexes end at 15, which the kernel test below uses, so 16 is the first one refused.
  EXPECT_EQ(nullptr, OpenUhidDigitizerSink(16, &error));
  EXPECT_EQ(kErrorFileNotFound, error);
  EXPECT_EQ(nullptr, OpenUhidDigitizerSink(-1, &error));
  const char* before = std::getenv("KAVREL_SYSTEM_INPUT");
  // Copied because changing the variable may invalidate the pointer from getenv.
  const std::string kept = before ? before : "";
  ::setenv("KAVREL_SYSTEM_INPUT", "off", 1);
  // Reset so that the access error must come from the next call and not from the refusals above.
  error = 0;
  // Index 0 is within the range, so the refusal comes from the setting alone.
  EXPECT_EQ(nullptr, OpenUhidDigitizerSink(0, &error));
  EXPECT_EQ(kErrorAccessDenied, error);
  // An unset variable is removed again, not left empty. The kernel test in the same process opens
  // a sink too and would fail if "off" remained.
  if (before) {
    ::setenv("KAVREL_SYSTEM_INPUT", kept.c_str(), 1);
  } else {
    ::unsetenv("KAVREL_SYSTEM_INPUT");
  }
}

// The event node whose device is named `name`; "" when none shows up.
std::string FindEventNode(const std::string& name) {
  // Up to 200 scans with 10 ms between them, so a missing node costs about two seconds.
  for (int attempt = 0; attempt < 200; ++attempt) {
    DIR* dir = opendir("/dev/input");
    if (dir == nullptr) return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
      const std::string path = std::string("/dev/input/") + entry->d_name;
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // A node that may not be read is passed over, so missing permission looks the same as a
      // missing node.
      if (fd < 0) continue;
      libevdev* dev = nullptr;
      if (libevdev_new_from_fd(fd, &dev) == 0) {
        if (name == libevdev_get_name(dev)) found = path;
        libevdev_free(dev);
      }
      // libevdev_free leaves the descriptor open, so it is closed here for each node tried.
      close(fd);
    }
    closedir(dir);
    if (!found.empty()) return found;
    // With no descriptors to watch, poll is just a 10 ms sleep.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);  // the kernel adds the node asynchronously
  }
  return "";
}

TEST(DigitizerSinkTest, KernelReadsContactsWhereUhidIsWritable) {
  if (access("/dev/uhid", W_OK) != 0) GTEST_SKIP() << "/dev/uhid is not writable here: skipped";
  uint32_t error = 0;
  std::unique_ptr<DigitizerSink> sink = OpenUhidDigitizerSink(15, &error);
  ASSERT_NE(nullptr, sink) << error;
  const std::string node = FindEventNode("Kavrel Virtual Digitizer 15");
  // Creating the device does not ensure that a driver takes it, so a missing node skips the test
  // and does not fail it.
  if (node.empty()) GTEST_SKIP() << "no multitouch driver bound the virtual digitizer: skipped";
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  libevdev* dev = nullptr;
  ASSERT_EQ(0, libevdev_new_from_fd(fd, &dev));
  ASSERT_EQ(0, libevdev_grab(dev, LIBEVDEV_GRAB));  // nothing reaches the desktop
  // Packs each contact into 10 bytes from offset 2: status, id, then x and y with the low byte
  // first. For {1, 1000, 2000} with status 7, bytes 2 to 7 are 07 01 E8 03 D0 07, and the next
  // contact starts at 12. The count sits at 62, so there is room for six contacts.
  auto contacts = [](std::vector<std::array<uint16_t, 3>> slots, uint8_t status) {
    DigitizerReport r{};
    r[0] = 0x11;
    r[1] = 0x03;
    for (size_t i = 0; i < slots.size(); ++i) {
      const size_t at = 2 + 10 * i;
      r[at] = status;
      r[at + 1] = static_cast<uint8_t>(slots[i][0]);
      r[at + 2] = static_cast<uint8_t>(slots[i][1]);
      r[at + 3] = static_cast<uint8_t>(slots[i][1] >> 8);
      r[at + 4] = static_cast<uint8_t>(slots[i][2]);
      r[at + 5] = static_cast<uint8_t>(slots[i][2] >> 8);
    }
    r[62] = static_cast<uint8_t>(slots.size());
    return r;
  };
  ASSERT_EQ(0u, sink->WriteReport(contacts({{1, 1000, 2000}, {2, 3000, 4000}}, 7)));
  int touching = 0;
  std::vector<int> xs;
  // One report arrives as several events closed by SYN_REPORT, which ends the loop; 64 is only an
  // upper bound.
  for (int i = 0; i < 64; ++i) {
    input_event ev{};
    if (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev) != 0) break;
    // A tracking id of zero or more starts a contact, and -1 ends it.
    if (ev.type == EV_ABS && ev.code == ABS_MT_TRACKING_ID && ev.value >= 0) ++touching;
    if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) xs.push_back(ev.value);
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) break;
  }
  EXPECT_EQ(2, touching);
  EXPECT_EQ((std::vector<int>{1000, 3000}), xs);
  // Status 6 differs from 7 only in its lowest bit, the one for touching. The contacts are sent
  // once more with it cleared, because the lift has to be reported for each of them.
  ASSERT_EQ(0u, sink->WriteReport(contacts({{1, 1000, 2000}, {2, 3000, 4000}}, 6)));
  int lifted = 0;
  for (int i = 0; i < 64; ++i) {
    input_event ev{};
    if (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev) != 0) break;
    if (ev.type == EV_ABS && ev.code == ABS_MT_TRACKING_ID && ev.value == -1) ++lifted;
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) break;
  }
  EXPECT_EQ(2, lifted);
  // The order matters: the ungrab needs the libevdev object, which in turn uses the descriptor, so
  // the descriptor is closed after both.
  libevdev_grab(dev, LIBEVDEV_UNGRAB);
  libevdev_free(dev);
  close(fd);
  sink->Close();
}

}  // namespace
}  // namespace platform_digitizer_sink_test
}  // namespace platform
