/*
 * Feeds hand-built description data to a screen object and checks the properties, firmware words,
 * state and follow-up commands that come out. Three input forms are covered, the 540-byte bulk
 * block, the HID report-stream record and an older 64-byte report, each with its own apply method
 * that returns false for data it refuses. Helpers build a valid input that a test then alters, a
 * screen subclass records the properties handed on, and a command sender records what was sent.
 * Where a test gives identity or serial, it does so before applying a description, because they
 * steer how the bytes are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/protocol/DeviceProperties.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScopedEnv.h"

namespace device_description_test {
namespace {

// Keeps a copy of each property set the screen hands on, in order, so a test can see how often a
// description was reported as well as its values. The override does not call the base version, so
// nothing beyond the copy happens at this step.
class RecordingScreen : public CUsbKVScreen {
 public:
  void OnHardwareProperties(const DeviceProperties& p) override { reported.push_back(p); }
  std::vector<DeviceProperties> reported;
};

// Written files go to a temporary data folder.
class DescriptionTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run side by side apart. Tests
  // within one process share the same path, so each has to leave it removed for the next.
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kavrel-device-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    // The variable is set once the folder exists and before the test body creates a screen, so
    // files written while a description is handled land in the temporary folder.
    home_env_.emplace("KAVREL_HOME", home_.string());
  }
  void TearDown() override {
    // The override is dropped first, so it no longer names the folder when that is deleted.
    home_env_.reset();
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path home_;
  // Optional because the override has to begin in SetUp and end in TearDown rather than with the
  // fixture object itself.
  std::optional<device_test::ScopedEnv> home_env_;
};

// A 540-byte bulk description block.
std::vector<uint8_t> BulkBlock(uint8_t layout, uint8_t x_axes_plus_one, uint8_t y_axes_plus_one,
                               uint16_t major, uint8_t minor, uint16_t build) {
  // Whatever is not set below stays zero. Serial characters are left to the test, since their
  // place depends on the layout byte: 390 to 400 for layout 1, 440 to 452 for layout 2.
  std::vector<uint8_t> b(540, 0);
  b[4] = layout;
  device::PutLe16(&b[5], 160);  // X LEDs
  device::PutLe16(&b[7], 90);   // Y LEDs
  // Axis counts are stored one too high, so a 4 here has to come out as 3 axes.
  b[9] = x_axes_plus_one;
  b[10] = y_axes_plus_one;
  b[13] = 3;
  b[14] = 2;
  // The four margins differ from each other, so that a swapped pair shows up in a test: 11 is the
  // X receiver margin and 14 the Y emitter margin.
  b[375] = 11;
  b[376] = 12;
  b[377] = 13;
  b[378] = 14;
  // Version parts are plain integers in the block, and the screen turns their decimal digits into
  // hex digits. Major 31 with minor 5 becomes the firmware word 0x3105, and build 2118 becomes
  // 0x2118.
  b[401] = minor;
  device::PutLe16(&b[436], major);
  device::PutLe16(&b[438], build);
  return b;
}

// A HID report-stream description record (head FF FF + remaining length).
std::vector<uint8_t> HidRecord(size_t total = 48) {
  // The buffer is never smaller than 48 bytes while it is filled, so the writes at fixed offsets
  // stay in bounds even when a shorter record is asked for. The resize at the end cuts it down to
  // the requested size.
  std::vector<uint8_t> r(std::max<size_t>(total, 48), 0);
  r[0] = r[1] = 0xFF;
  // The length word counts what follows the first four bytes, so a 48-byte record carries 44.
  device::PutLe16(&r[2], static_cast<uint16_t>(total - 4));
  device::PutLe16(&r[4], 5400);  // X length
  device::PutLe16(&r[6], 7500);  // Y length
  std::memcpy(&r[8], "REC012345678", 12);
  device::PutLe16(&r[20], 120);  // X LEDs
  device::PutLe16(&r[22], 70);   // Y LEDs
  device::PutLe16(&r[24], 9);    // X axes
  device::PutLe16(&r[26], 7);    // Y axes
  device::PutLe16(&r[28], 20);   // max points
  device::PutLe16(&r[30], 21);
  device::PutLe16(&r[32], 0x2000);  // resolutions of older frames
  device::PutLe16(&r[34], 0x1800);
  r[36] = 0;  // X reverse
  r[37] = 1;  // Y reverse
  r[38] = 4;
  r[39] = 5;
  r[40] = 6;
  r[41] = 7;
  device::PutLe16(&r[42], 2);
  // Offsets are signed 16-bit values: -3 is stored as 0xFFFD and must be read back as -3, not
  // 65533.
  device::PutLe16(&r[44], static_cast<uint16_t>(-3));
  r[46] = 0x11;  // flag byte
  r.resize(total);
  return r;
}

}  // namespace
}  // namespace device_description_test

namespace device_description_test {
TEST_F(DescriptionTest, BulkBlockGivesAxisCountsAndBcdVersionWords) {
  RecordingScreen screen;
  // No identity is set here. The bulk-only flag is enough for the block to be accepted, and the
  // firmware and build words then come from the block itself.
  screen.SetBulkOnly(true);
  RecordingCommandSender sender;
  screen.SetCommandSender(&sender);
  auto block = BulkBlock(1, 4, 3, 31, 5, 2118);
  // The serial ends at byte 400. The next byte, 401, is the minor version, so reading one
  // character too many would pull it into the text.
  std::memcpy(&block[390], "ABCDEFGHIJ", 10);
  block[400] = 'K';
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));

  const DeviceProperties& p = screen.Properties();
  EXPECT_EQ(p.x_axis_count, 3);
  EXPECT_EQ(p.y_axis_count, 2);
  EXPECT_EQ(screen.FirmwareWord(), 0x3105);
  EXPECT_EQ(screen.BuildWord(), 0x2118);
  EXPECT_EQ(p.x_led_count, 160);
  EXPECT_EQ(p.x_resolution, 160);
  EXPECT_EQ(p.y_led_count, 90);
  EXPECT_EQ(p.y_resolution, 90);
  EXPECT_EQ(p.x_offset, 3);
  EXPECT_EQ(p.y_offset, 2);
  // The helper sets no reverse codes, so 2 and 3 are what the screen itself arrives at for this
  // frame.
  EXPECT_EQ(p.x_reverse, 2);
  EXPECT_EQ(p.y_reverse, 3);
  EXPECT_EQ(p.x_receiver_margin, 11);
  EXPECT_EQ(p.y_emitter_margin, 14);
  // Layout version 1: ten characters at 390 and one at 400.
  EXPECT_EQ(p.SerialText(), "ABCDEFGHIJK");
  EXPECT_EQ(screen.SerialText(), L"ABCDEFGHIJK");
  // The kept block has the axis-count bytes decremented.
  EXPECT_EQ(screen.DescriptionBlock()[9], 3);
  EXPECT_EQ(screen.DescriptionBlock()[10], 2);
  EXPECT_TRUE(screen.DescriptionReceived());
  EXPECT_TRUE(screen.PropertiesValid());
  ASSERT_EQ(screen.reported.size(), 1u);
  EXPECT_EQ(screen.reported[0].x_axis_count, 3);
  // Newer frames get their Reserved folder and fresh history entries.
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "Reserved"));
  ASSERT_EQ(screen.HistoryEntries().size(), 128u);
  // Entries are sized from the LED counts just read, 4 * (160 + 90) = 1000 elements, so they can
  // only be laid out after the block has been parsed.
  EXPECT_EQ(screen.HistoryEntries()[0].size(), 4u * (160 + 90));
  // No stored data file: the frame is asked for the block's length word.
  ASSERT_EQ(sender.sent.size(), 1u);
  const std::vector<uint8_t> read(sender.sent[0].bytes.begin(), sender.sent[0].bytes.begin() + 8);
  // Byte 3 is the number of bytes wanted, here 4, and bytes 4 to 7 are the address with its lowest
  // byte first, 0x080A0004.
  EXPECT_EQ(read, (std::vector<uint8_t>{0x10, 0x02, 0x02, 0x04, 0x04, 0x00, 0x0A, 0x08}));
  EXPECT_EQ(sender.sent[0].length, 16);
  EXPECT_EQ(screen.GetDeviceDataState(), 1);
}

// A frame without stored data gets no read; a second description of a frame whose
// transfer has ended starts none.
TEST_F(DescriptionTest, StoredDataTransferStartsOnlyWhereItApplies) {
  RecordingScreen old_frame;
  old_frame.SetBulkOnly(true);
  RecordingCommandSender old_sender;
  old_frame.SetCommandSender(&old_sender);
  // These numbers become the words 0x2220 and 0x0006, one build below the limit. The description
  // itself is still accepted; only the read is left out, and the transfer state stays 0.
  const auto old_block = BulkBlock(1, 4, 3, 22, 20, 6);  // firmware 22.20 below build 7
  ASSERT_TRUE(old_frame.ApplyBulkDescription(old_block.data(), old_block.size()));
  EXPECT_TRUE(old_sender.sent.empty());
  EXPECT_EQ(old_frame.GetDeviceDataState(), 0);

  RecordingScreen screen;
  screen.SetBulkOnly(true);
  RecordingCommandSender sender;
  screen.SetCommandSender(&sender);
  const auto block = BulkBlock(1, 4, 3, 31, 5, 2118);
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  ASSERT_EQ(sender.sent.size(), 1u);
  // Setting the state by hand replaces a whole transfer. The same block applied again must then
  // leave the sent list at its one earlier read.
  screen.SetDeviceDataState(2);
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(DescriptionTest, BulkBlockSerialLayoutsAndFollowUpCommand) {
  RecordingScreen screen;
  screen.SetBulkOnly(true);
  RecordingCommandSender sender;
  screen.SetCommandSender(&sender);
  auto block = BulkBlock(2, 2, 2, 39, 0, 7);
  std::memcpy(&block[440], "ABCDEFGHIJKL", 12);
  // Twelve characters plus this one make 13, the longest text that still leaves a closing zero in
  // the 14-byte serial field.
  block[452] = 'M';
  ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
  EXPECT_EQ(screen.Properties().SerialText(), "ABCDEFGHIJKLM");
  EXPECT_EQ(screen.FirmwareWord(), 0x3900);
  EXPECT_EQ(screen.BuildWord(), 0x0007);
  // The stored data read comes first; type 0x39 with build 7 or more then queues
  // 11 EA 01 after the description.
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].bytes[0], 0x10);
  EXPECT_EQ(sender.sent[0].bytes[1], 0x02);
  EXPECT_EQ(sender.sent[1].route, device::CommandRoute::kRing);
  EXPECT_EQ(sender.sent[1].bytes[1], 0xEA);
  EXPECT_EQ(sender.sent[1].bytes[2], 0x01);
}

// One screen is given the bad blocks in turn and accepts the good one at the end. This shows that
// the refusals came from the blocks and not from the screen's identity, and that a refusal leaves
// the screen usable.
TEST_F(DescriptionTest, BulkBlockRefusals) {
  const auto block = BulkBlock(1, 4, 3, 31, 5, 2118);
  RecordingScreen hid_frame;  // neither bulk-only nor type 0x25: ignored
  hid_frame.SetIdentity(0x0200, 0x3100, 0);
  EXPECT_FALSE(hid_frame.ApplyBulkDescription(block.data(), block.size()));
  EXPECT_FALSE(hid_frame.DescriptionReceived());

  RecordingScreen screen;
  // The type is the high byte of the firmware word, so 0x2500 is type 0x25, which takes bulk
  // blocks without the bulk-only flag.
  screen.SetIdentity(0x0200, 0x2500, 0);
  // 539 and 541 lie on either side of the one accepted size, and 0 is the case where no data
  // arrived.
  for (size_t size : {size_t{539}, size_t{541}, size_t{0}}) {
    std::vector<uint8_t> wrong(block);
    wrong.resize(size);
    EXPECT_FALSE(screen.ApplyBulkDescription(wrong.data(), wrong.size())) << size;
  }
  // A stored 0 cannot be lowered by one without wrapping to 255, so the whole block is refused
  // before anything is reported.
  auto no_axes = BulkBlock(1, 0, 3, 31, 5, 2118);
  EXPECT_FALSE(screen.ApplyBulkDescription(no_axes.data(), no_axes.size()));
  EXPECT_FALSE(screen.DescriptionReceived());
  EXPECT_TRUE(screen.reported.empty());
  EXPECT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
}

// The same record goes to three screens that differ in identity and serial, so different results
// for the same bytes come from the rules tied to firmware type and build.
TEST_F(DescriptionTest, HidRecordFieldsFlagByteAndSerialSource) {
  // Type 0x09 (older serial source: the record) on a newer frame.
  RecordingScreen old_type;
  old_type.SetIdentity(0x0200, 0x0900, 0x0030);
  old_type.SetSerial(L"HIDSERIAL-0001");
  auto record = HidRecord();
  ASSERT_TRUE(old_type.ApplyHidDescription(record.data(), record.size()));
  const DeviceProperties& p = old_type.Properties();
  EXPECT_EQ(p.x_length, 5400);
  EXPECT_EQ(p.y_length, 7500);
  EXPECT_EQ(p.x_axis_count, 9);
  EXPECT_EQ(p.y_axis_count, 7);
  EXPECT_EQ(p.x_max_points, 20);
  EXPECT_EQ(p.y_max_points, 21);
  EXPECT_EQ(p.x_resolution, 120);  // newer frames: resolution = LED count
  EXPECT_EQ(p.y_resolution, 70);
  EXPECT_EQ(p.y_reverse, 1);
  EXPECT_EQ(p.x_receiver_margin, 4);
  EXPECT_EQ(p.y_emitter_margin, 7);
  EXPECT_EQ(p.x_offset, 2);
  EXPECT_EQ(p.y_offset, -3);
  EXPECT_EQ(p.flag_byte, 0);  // not mode-capable: the flag byte is not taken
  EXPECT_FALSE(old_type.FlagByteKnown());
  EXPECT_EQ(p.SerialText(), "REC012345678");

  // Type 0x10 level 2: flag byte taken, 4K from resolution mode 1, serial from HID.
  RecordingScreen level2;
  level2.SetIdentity(0x0200, 0x1000, 0x0056);
  // Longer than the twelve characters that are kept, so the last five, 01XYZ, must be cut off.
  level2.SetSerial(L"HIDSERIAL-0001XYZ");
  ASSERT_TRUE(level2.ApplyHidDescription(record.data(), record.size()));
  EXPECT_EQ(level2.Properties().flag_byte, 0x11);
  EXPECT_TRUE(level2.FlagByteKnown());
  // The flag byte 0x11 has 1 in its high nibble, which is the part that gives the mode at this
  // level.
  EXPECT_TRUE(level2.Is4K());
  EXPECT_EQ(level2.Properties().SerialText(), "HIDSERIAL-00");
  EXPECT_EQ(level2.reported.size(), 1u);

  // Older frames take the resolutions from bytes 32 and 34.
  RecordingScreen older;
  older.SetIdentity(0x0200, 0x0300, 0x0011);
  ASSERT_TRUE(older.ApplyHidDescription(record.data(), record.size()));
  EXPECT_EQ(older.Properties().x_resolution, 0x2000);
  EXPECT_EQ(older.Properties().y_resolution, 0x1800);
}

TEST_F(DescriptionTest, HidRecordRefusedOutsideItsOwnLength) {
  RecordingScreen screen;
  screen.SetIdentity(0x0200, 0x3100, 0);
  auto short_record = HidRecord(46);  // ends before the flag byte
  EXPECT_FALSE(screen.ApplyHidDescription(short_record.data(), short_record.size()));
  // One byte above the longest accepted record. The 256-byte record at the end is taken by the
  // same screen, which pins the limit from both sides.
  auto long_record = HidRecord(257);
  EXPECT_FALSE(screen.ApplyHidDescription(long_record.data(), long_record.size()));
  auto mismatch = HidRecord(60);
  // A 60-byte record should say 56 here. Trusting 80 would let the parser read past the end of the
  // buffer.
  device::PutLe16(&mismatch[2], 80);  // claims more than it holds
  EXPECT_FALSE(screen.ApplyHidDescription(mismatch.data(), mismatch.size()));
  auto not_description = HidRecord();
  // Both head bytes have to be 0xFF; one alone does not mark a description.
  not_description[1] = 0x00;
  EXPECT_FALSE(screen.ApplyHidDescription(not_description.data(), not_description.size()));
  EXPECT_FALSE(screen.DescriptionReceived());
  EXPECT_TRUE(screen.reported.empty());
  auto longest = HidRecord(256);
  EXPECT_TRUE(screen.ApplyHidDescription(longest.data(), longest.size()));
}

// The reverse code a frame reports is mapped once per description.
TEST_F(DescriptionTest, ReverseMapping) {
  // Incoming X codes 3 to 7 stand for a pair and set both outputs, while the lower codes listed
  // pass through unchanged. Mapping must run just once because its output can be a valid input
  // again: X code 5 becomes X = 3, Y = 1, and a second pass would take that 3 and turn it into X =
  // 0, Y = 2.
  struct Case {
    uint16_t firmware;
    uint8_t x_in, y_in, x_out, y_out;
  };
  const Case cases[] = {
      {0x0900, 3, 1, 0, 2}, {0x0900, 6, 1, 0, 2}, {0x0900, 4, 1, 2, 3}, {0x0900, 7, 1, 2, 3},
      {0x0900, 5, 1, 3, 1}, {0x0900, 1, 0, 1, 0}, {0x0900, 0, 2, 0, 2},
      // Firmware words 0x200 to 0x2FF always end with X = 2, Y = 3.
      {0x0205, 0, 0, 2, 3}, {0x0205, 5, 1, 2, 3},
  };
  for (const Case& c : cases) {
    RecordingScreen screen;
    screen.SetIdentity(0x0200, c.firmware, 0);
    auto record = HidRecord();
    record[36] = c.x_in;
    record[37] = c.y_in;
    ASSERT_TRUE(screen.ApplyHidDescription(record.data(), record.size()));
    EXPECT_EQ(screen.Properties().x_reverse, c.x_out) << int{c.x_in} << " fw " << c.firmware;
    EXPECT_EQ(screen.Properties().y_reverse, c.y_out) << int{c.x_in} << " fw " << c.firmware;
    // The parser sees the mapped codes; the last-applied copy keeps what arrived.
    EXPECT_EQ(screen.reported.at(0).x_reverse, c.x_out);
    EXPECT_EQ(screen.LastAppliedProperties().x_reverse, c.x_in);
  }
  // Type-0x29-class frames have no Y axes.
  RecordingScreen type29;
  type29.SetIdentity(0x0200, 0x2900, 0);
  auto record = HidRecord();
  ASSERT_TRUE(type29.ApplyHidDescription(record.data(), record.size()));
  // The record says 7 Y axes, but the frame type overrides it.
  EXPECT_EQ(type29.Properties().y_axis_count, 0);
}

TEST_F(DescriptionTest, OldestForm) {
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x03;
  // The head sits one byte later than in the HID record because byte 0 holds the report id.
  report[1] = report[2] = 0xFF;
  device::PutLe16(&report[4], 700);
  device::PutLe16(&report[6], 400);
  std::memcpy(&report[8], "OLD123456789", 12);
  device::PutLe16(&report[20], 88);
  device::PutLe16(&report[22], 55);
  device::PutLe16(&report[28], 0xABCD);
  device::PutLe16(&report[30], 0x0800);
  device::PutLe16(&report[32], 0x0600);
  report[34] = 0x02;  // Y reversed

  // Newer firmware takes more fields from the same report. At 0x0100 the LED count stays 0, at
  // 0x0110 it is read as 88, and at 0x0120 the resolution and the reverse bits are taken as well.
  // Fields that are not taken keep their defaults, such as 0x1000 for the resolution.
  struct Case {
    uint16_t firmware;
    uint16_t leds_x, res_x;
    uint8_t y_reverse;
  };
  for (const Case& c : {Case{0x0100, 0, 0x1000, 0}, Case{0x0110, 88, 0x1000, 0},
                        Case{0x0120, 88, 0x0800, 1}}) {
    RecordingScreen screen;
    screen.SetIdentity(0x0100, c.firmware, 0);
    screen.MutableProperties().x_axis_count = 5;  // reset to the defaults first
    ASSERT_TRUE(screen.ApplyOldestDescription(report.data(), report.size()));
    ASSERT_EQ(screen.reported.size(), 1u);
    const DeviceProperties& p = screen.reported[0];
    EXPECT_EQ(p.x_axis_count, 1);
    EXPECT_EQ(p.x_length, 700);
    EXPECT_EQ(p.y_length, 400);
    EXPECT_EQ(p.SerialText(), "OLD123456789");
    EXPECT_EQ(p.x_led_count, c.leds_x) << c.firmware;
    EXPECT_EQ(p.x_resolution, c.res_x) << c.firmware;
    EXPECT_EQ(p.x_reverse, 0);
    EXPECT_EQ(p.y_reverse, c.y_reverse) << c.firmware;
    EXPECT_TRUE(screen.DescriptionReceived());
    // Received and valid are separate states: this form sets the first but not the second, so a
    // caller that needs valid properties cannot go by the first alone.
    EXPECT_FALSE(screen.PropertiesValid());
  }
  // Without the 0xABCD mark the resolution stays at its default.
  report[28] = 0;
  RecordingScreen unmarked;
  unmarked.SetIdentity(0x0100, 0x0120, 0);
  ASSERT_TRUE(unmarked.ApplyOldestDescription(report.data(), report.size()));
  EXPECT_EQ(unmarked.Properties().x_resolution, 0x1000);
  // 34 bytes end just before the reverse byte at index 34, and 65 is one more than a full report.
  EXPECT_FALSE(unmarked.ApplyOldestDescription(report.data(), 34));
  EXPECT_FALSE(unmarked.ApplyOldestDescription(report.data(), 65));
}

TEST_F(DescriptionTest, ResolutionModeAndModelSeriesName) {
  struct Case {
    uint16_t firmware, build;
    uint8_t f0;
    // A signed int rather than a byte, so that -1 can stand beside all 256 flag values.
    int flag;  // -1: no flag byte received yet
    bool mode_ok;
    int mode;
    const char* name;
  };
  // Which part of the flag byte counts depends on the level. At level 3, 0x21 gives mode 2 from
  // the high nibble although the low one is 1, and a high nibble of 3 gives mode 0. At level 1,
  // 0x01 gives mode 1 from the low bits.
  const Case cases[] = {
      // Level 3 (type 0x19 from build 120): the flag byte's high nibble.
      {0x1900, 0x0120, 0x00, 0x21, true, 2, "HC Series"},
      {0x1900, 0x0120, 0x00, 0x11, true, 1, "HD Series 4K"},
      {0x1900, 0x0120, 0x00, 0x31, true, 0, "HD Series"},
      // Mode-capable level-1 frame before any flag byte: fails, the name uses 16.
      {0x3100, 0x0010, 0x00, -1, false, 0, "HC Series"},
      {0x3100, 0x0074, 0x00, -1, false, 0, "HD Series"},
      // Type 0x31 with feature bytes 05: HF in both modes (level 1, not level 3).
      {0x3100, 0x7010, 0x05, 0x00, true, 0, "HF Series"},
      {0x3100, 0x7010, 0x05, 0x01, true, 1, "HF Series 4K"},
      {0x3100, 0x7010, 0x01, 0x00, true, 0, "HE Series"},
      {0x3100, 0x7010, 0x01, 0x01, true, 1, "HE Series 4K"},
      // Level 2 without family 6.
      {0x1000, 0x0056, 0x00, 0x00, true, 0, "HFX Series"},
      {0x1000, 0x0056, 0x00, 0x10, true, 1, "HFX Series 4K"},
      {0x1000, 0x0056, 0x00, 0x20, true, 2, "HFX Series"},
      {0x1000, 0x0056, 0x04, 0x20, true, 2, "HF Series"},
      // Not mode-capable: always 16.
      {0x0900, 0x0030, 0x00, -1, true, 16, "HC Series"},
      {0x2400, 0x0010, 0x04, -1, true, 16, "HF Series"},
      {0x2700, 0x0014, 0x00, -1, true, 16, "HD Series"},
  };
  for (const Case& c : cases) {
    RecordingScreen screen;
    screen.SetIdentity(0x0200, c.firmware, c.build);
    screen.SetFeatureBytes({&c.f0, 1});
    // Applying a record is what makes the flag byte known, even when its value is 0. For -1 no
    // description is applied at all, so the name rests on identity and feature byte alone.
    if (c.flag >= 0) {
      auto record = HidRecord();
      record[46] = static_cast<uint8_t>(c.flag);
      ASSERT_TRUE(screen.ApplyHidDescription(record.data(), record.size()));
    }
    // No mode has the value -7, so finding it again after a failed call proves that the output was
    // left untouched.
    int mode = -7;
    EXPECT_EQ(screen.GetResolutionMode(&mode), c.mode_ok) << std::hex << c.firmware;
    EXPECT_EQ(mode, c.mode_ok ? c.mode : -7) << std::hex << c.firmware << " flag " << c.flag;
    EXPECT_EQ(screen.GetModelSeriesName(), c.name)
        << std::hex << c.firmware << " build " << c.build << " flag " << c.flag;
  }
}

TEST_F(DescriptionTest, FrameSizes) {
  // Starting at -1 shows that the zeros expected before the first description are really written
  // by the call.
  int header = -1, data = -1;
  RecordingScreen led_levels;  // type 0x31 sends LED-level frames
  led_levels.SetIdentity(0x0200, 0x3100, 0);
  led_levels.GetFrameSizes(&header, &data);
  EXPECT_EQ(header, 0);  // before the first description
  EXPECT_EQ(data, 0);
  auto record = HidRecord();
  ASSERT_TRUE(led_levels.ApplyHidDescription(record.data(), record.size()));
  led_levels.GetFrameSizes(&header, &data);
  // One level per LED plus 6 further bytes, 120 + 70 + 6 = 196, all counted as header, so the data
  // size is 0.
  EXPECT_EQ(header, 120 + 70 + 6);
  EXPECT_EQ(data, 0);

  RecordingScreen two_byte;  // type 0x16: 2-byte samples
  two_byte.SetIdentity(0x0200, 0x1600, 0);
  ASSERT_TRUE(two_byte.ApplyHidDescription(record.data(), record.size()));
  two_byte.GetFrameSizes(&header, &data);
  EXPECT_EQ(header, 0);
  // Y LEDs times Y axes plus X axes times X LEDs, two bytes each: (490 + 1080) * 2 = 3140.
  EXPECT_EQ(data, (70 * 7 + 9 * 120) * 2);
  // A new description invalidates the cached sizes.
  device::PutLe16(&record[20], 100);
  ASSERT_TRUE(two_byte.ApplyHidDescription(record.data(), record.size()));
  two_byte.GetFrameSizes(&header, &data);
  // With 100 X LEDs the result is (490 + 900) * 2 = 2780; sizes kept from the first description
  // would still give 3140.
  EXPECT_EQ(data, (70 * 7 + 9 * 100) * 2);
}

TEST(DeviceProperties, BytesAndComparison) {
  DeviceProperties p;
  p.x_axis_count = 9;
  p.y_axis_count = 7;
  p.x_length = 0x1518;
  p.y_length = 0x1D4C;
  p.x_led_count = 0x0160;
  p.y_led_count = 0x00C8;
  p.x_max_points = 20;
  p.y_max_points = 21;
  p.x_resolution = 0x0160;
  p.y_resolution = 0x00C8;
  p.SetSerialText("SN0123456789");
  p.x_reverse = 2;
  p.y_reverse = 3;
  p.x_receiver_margin = 4;
  p.x_emitter_margin = 5;
  p.y_receiver_margin = 6;
  p.y_emitter_margin = 7;
  p.x_offset = 2;
  p.y_offset = -3;
  p.flag_byte = 0x25;
  // Words are stored low byte first: ten of them in bytes 0 to 19, then the 14-byte serial padded
  // with zeros, six single bytes for reverse codes and margins from 34, the two signed offsets
  // from 40, and the flag byte at 44 followed by a zero.
  const uint8_t expected[46] = {
      0x09, 0x00, 0x07, 0x00, 0x18, 0x15, 0x4C, 0x1D, 0x60, 0x01, 0xC8, 0x00, 0x14, 0x00, 0x15, 0x00,
      0x60, 0x01, 0xC8, 0x00, 'S',  'N',  '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',
      0x00, 0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x02, 0x00, 0xFD, 0xFF, 0x25, 0x00};
  uint8_t bytes[46];
  // The filler makes a byte that the writer skips visible, including the zeros after the serial
  // and at the very end.
  std::memset(bytes, 0xEE, sizeof(bytes));
  WriteDeviceProperties(p, bytes);
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));

  DeviceProperties back;
  ASSERT_TRUE(ReadDeviceProperties(expected, sizeof(expected), &back));
  EXPECT_TRUE(IsSameDeviceProperties(p, back));
  // The length has to be exactly 46; a longer buffer is refused too, not read in part.
  EXPECT_FALSE(ReadDeviceProperties(expected, 45, &back));
  EXPECT_FALSE(ReadDeviceProperties(expected, 47, &back));

  // Every field counts in the comparison.
  const std::function<void(DeviceProperties&)> changes[] = {
      [](auto& q) { q.x_axis_count++; },      [](auto& q) { q.y_axis_count++; },
      [](auto& q) { q.x_length++; },          [](auto& q) { q.y_length++; },
      [](auto& q) { q.x_led_count++; },       [](auto& q) { q.y_led_count++; },
      [](auto& q) { q.x_max_points++; },      [](auto& q) { q.y_max_points++; },
      [](auto& q) { q.x_resolution++; },      [](auto& q) { q.y_resolution++; },
      [](auto& q) { q.serial[13] = 'x'; },    [](auto& q) { q.x_reverse++; },
      [](auto& q) { q.y_reverse++; },         [](auto& q) { q.x_receiver_margin++; },
      [](auto& q) { q.x_emitter_margin++; },  [](auto& q) { q.y_receiver_margin++; },
      [](auto& q) { q.y_emitter_margin++; },  [](auto& q) { q.x_offset++; },
      [](auto& q) { q.y_offset++; },          [](auto& q) { q.flag_byte++; },
  };
  // Each change works on a fresh copy, so exactly one field differs at a time. The serial change
  // hits index 13, beyond the twelve visible characters, which shows that the whole array is
  // compared and not just the text.
  for (size_t i = 0; i < std::size(changes); ++i) {
    DeviceProperties q = p;
    changes[i](q);
    EXPECT_FALSE(IsSameDeviceProperties(p, q)) << "field " << i;
  }
}

// The bytes are read as one number with the lowest byte first and printed without leading zeros.
// 0x05 at index 0 and 0x12 at index 2 give 0x120005, where the zero byte between them is kept, and
// all zeros give an empty text.
TEST(DeviceProperties, FeatureTextOfTheReportLine) {
  std::array<uint8_t, 16> f{};
  EXPECT_EQ(CUsbKVScreen::FormatFeatureText(f), "");
  f[0] = 0x05;
  EXPECT_EQ(CUsbKVScreen::FormatFeatureText(f), "0x5");
  f[2] = 0x12;
  EXPECT_EQ(CUsbKVScreen::FormatFeatureText(f), "0x120005");
}
}  // namespace device_description_test
