// The USB data log and the error-signal file, read back with gzip and Python.
#include "device/protocol/UsbDataLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device/screen/UsbKVScreen.h"
#include "device/test/ScopedEnv.h"
#include "foundation/test/OutsideTool.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace device_usb_data_log_test {
namespace {

using testtools::RunPython;
using testtools::RunTool;
using testtools::TempDir;

// Prints the 75-byte header in hex, then one line per record: time kind length hex.
constexpr const char* kLogReader = R"(
import gzip, struct, sys
d = gzip.open(sys.argv[1]).read()
print(d[:75].hex())
p = 75
while p < len(d):
    t, k, n = struct.unpack_from('<III', d, p)
    p += 12
    print(t, k, n, d[p:p + n].hex())
    p += n
)";

// One line per error-signal record: text, property hex, frame hex (members appended).
constexpr const char* kSignalReader = R"(
import gzip, sys
d = gzip.open(sys.argv[1]).read()
n = int(sys.argv[2])
for p in range(0, len(d), 146 + n):
    r = d[p:p + 146 + n]
    assert set(r[:100].split(b'\0', 1)[1]) <= {0}, 'text field not zero-filled'
    print(r[:100].rstrip(b'\0').decode(), r[100:146].hex(), r[146:].hex())
)";

// Two lower-case digits per byte, high half first, to match the output of Python's hex().
std::string Hex(const std::vector<uint8_t>& b) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += k[c >> 4];
    s += k[c & 15];
  }
  return s;
}

// gzip -t unpacks the whole file and checks the checksum of every member, so a log that was not
// closed properly fails here.
void ExpectGzipValid(const std::string& path) {
  auto r = RunTool({"/usr/bin/gzip", "-t", path});
  EXPECT_EQ(0, r.status) << r.output;
}

class UsbDataLogTest : public ::testing::Test {
 protected:
  // Must stay above home_env_, whose initializer uses its path. Destruction runs in reverse, so
  // the override ends before the directory goes.
  TempDir home_;
  device_test::ScopedEnv home_env_{"KAVREL_HOME", home_.path()};
};

TEST_F(UsbDataLogTest, ScreenLogHasHeaderAndRecordsAsGzip) {
  // A fixed clock makes the record times predictable: 5000 when the log opens and 5007 after the
  // advance.
  platform::FakeClock clock(5000);
  platform::ScopedClockOverride use(clock);
  CUsbKVScreen screen;
  screen.SetIdentity(0x0026, 0x1701, 0x0102);
  std::vector<uint8_t> features(16);
  for (int i = 0; i < 16; ++i) features[i] = static_cast<uint8_t>(0xA0 + i);
  screen.SetFeatureBytes(features);
  screen.MutableProperties().x_led_count = 0x1234;
  screen.MutableProperties().SetSerialText("AB12");
  const std::string path = home_.File("x.data.gz");
  ASSERT_TRUE(screen.StartUsbDataLog(platform::Utf8ToWide(path)));
  clock.Advance(7);
  const uint8_t report[4] = {2, 0, 1, 0xEE};
  screen.WriteUsbDataRecord(report, 4, 2);
  screen.WriteUsbDataRecord(report, 2, 7);  // kind 7 is never written
  screen.WriteUsbDataRecord(report, 3, 4);
  screen.SetFrameLogging(true);
  screen.WriteUsbDataRecord(report, 3, 4);  // dropped while frames are logged
  // Kind 11 is the reverse of kind 4: it is written only while frames are logged.
  screen.WriteUsbDataRecord(report, 1, 11);
  ASSERT_TRUE(screen.StopUsbDataLog());
  screen.WriteUsbDataRecord(report, 1, 2);  // no log open

  ExpectGzipValid(path);
  auto r = RunPython(kLogReader, {path});
  ASSERT_EQ(0, r.status) << r.output;
  std::vector<uint8_t> props(46);
  WriteDeviceProperties(screen.Properties(), props.data());
  // The 16-bit fields are little-endian, so 0x1701 appears as 0117, 0x0102 as 0201 and 0x0026 as
  // 2600. After the 46 property bytes, 10000000 is 16, the number of feature bytes that follow.
  const std::string header = "fcff" "0117" "0201" "2600" "00" + Hex(props) + "10000000" +
                             "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  // Record times are 0 or clock values depending on the hardware type, so the expected times ask
  // the screen which applies.
  const std::string t0 = std::to_string(screen.IsNotHw03to08() ? 0 : 5000);
  const std::string t1 = std::to_string(screen.IsNotHw03to08() ? 0 : 5007);
  // The kind 3 record carries the level table (as many bytes as the channel samples).
  const size_t first_end = r.output.find('\n');
  const size_t level_end = r.output.find('\n', first_end + 1);
  ASSERT_NE(std::string::npos, level_end);
  EXPECT_EQ(header, r.output.substr(0, first_end));
  // Subtracting the start of the second line gives 0 only if the level table record comes directly
  // after the header.
  EXPECT_EQ(0u, r.output.find(t0 + " 3 ", first_end + 1) - first_end - 1);
  EXPECT_EQ(t1 + " 2 4 020001ee\n" + t1 + " 4 3 020001\n" + t1 + " 11 1 02\n",
            r.output.substr(level_end + 1));
  // Checks the expected string itself: 8 + 1 + 46 + 4 + 16 = 75 bytes.
  EXPECT_EQ(75u, header.size() / 2);
}

TEST_F(UsbDataLogTest, TypeSevenBlocksAreLoggedInTheirRecordForm) {
  platform::FakeClock clock(5000);
  platform::ScopedClockOverride use(clock);
  CUsbKVScreen screen;
  screen.SetIdentity(0x0026, 0x0701, 0x0102);  // hardware type 0x07
  const std::string path = home_.File("ring.data.gz");
  ASSERT_TRUE(screen.StartUsbDataLog(platform::Utf8ToWide(path)));
  // The first block has one run and one edge entry, the second has neither, so both the filled and
  // the empty record forms are covered.
  std::vector<AxisScanBlock> blocks(2);
  blocks[0].block_index = 1;
  blocks[0].axis_tag = 2;
  blocks[0].kind = 3;
  blocks[0].slope = -2;
  blocks[0].run_count = 1;
  blocks[0].runs[0] = {0x0102, -3, 0x01000002};
  // Edge list 1 (from byte 2050 of the second-section room, its count at 4098): one
  // entry (5, -1, 0, 0).
  auto* room = reinterpret_cast<uint8_t*>(blocks[0].second);
  const uint8_t entry[8] = {0x05, 0x00, 0xFF, 0xFF, 0, 0, 0, 0};
  std::copy(entry, entry + 8, room + 2050);
  room[4098] = 1;
  blocks[1].kind = 1;
  // For this hardware type the count passed is the number of blocks, not of 32-bit words.
  screen.OnValueWords(reinterpret_cast<const uint32_t*>(blocks.data()), 2);
  const uint32_t release = 0xFFFFFFFFu;
  screen.OnValueWords(&release, 0);  // a release: no blocks
  ASSERT_TRUE(screen.StopUsbDataLog());

  // The length field counts blocks, so the reader skips the level table record by
  // its length and prints the rest as it stands.
  auto r = RunPython(R"(
import gzip, struct, sys
d = gzip.open(sys.argv[1]).read()
p = 75
t, k, n = struct.unpack_from('<III', d, p)
p += 12 + n
t, k, n = struct.unpack_from('<III', d, p)
print(t, k, n, d[p + 12:].hex())
)",
                     {path});
  ASSERT_EQ(0, r.status) << r.output;
  // Only used entries are written, each list led by its 16-bit count. After one run of 8 bytes,
  // 0000 is the empty edge list 0 and 0100 the count of list 1, followed by its entry (5, -1, 0,
  // 0).
  const std::string block0 = "01020000" "03000000" "feff" "0100" "0201fdff02000001"
                             "0000" "0100" "0500ffff00000000";
  // With no runs or edges a block shrinks to 16 bytes: 8 for index, tag and kind, then the slope
  // and three zero counts.
  const std::string block1 = "00000000" "01000000" "0000" "0000" "0000" "0000";
  // The length field says 2, for two blocks. The release follows as a bare 12-byte record:
  // 88130000 is time 5000, then kind 4 and length 0.
  EXPECT_EQ("5000 4 2 " + block0 + block1 + "88130000" "04000000" "00000000" "\n", r.output);
}

TEST(UsbDataKindTest, FrameLoggingFlagSelectsKinds) {
  struct Row {
    uint32_t kind;
    bool when_clear, when_set;
  };
  // The flag swaps kinds 4 and 6 for 9 and 11. Kind 7 is refused either way, and the remaining
  // kinds pass either way.
  for (Row row : {Row{2, true, true}, Row{3, true, true}, Row{4, true, false}, Row{5, true, true},
                  Row{6, true, false}, Row{7, false, false}, Row{8, true, true}, Row{9, false, true},
                  Row{10, true, true}, Row{11, false, true}}) {
    EXPECT_EQ(row.when_clear, device::UsbDataKindWritten(row.kind, false)) << row.kind;
    EXPECT_EQ(row.when_set, device::UsbDataKindWritten(row.kind, true)) << row.kind;
  }
}

TEST_F(UsbDataLogTest, RecordLimitKeepsLastRecordWholeThenDrops) {
  device::UsbDataLog log;
  const std::string path = home_.File("limit.data.gz");
  // An empty feature list still yields the 75-byte header, as the byte count below shows.
  ASSERT_TRUE(log.Open(path, {}));
  const std::vector<uint8_t> data(10, 0x55);
  // 75 header + 22 = 97: one byte below a limit of 98, so the next record goes in whole.
  log.SetLimitForTest(98);
  ASSERT_TRUE(log.Write(1, 2, data.data(), 10));
  EXPECT_EQ(97u, log.BytesWritten());
  // The limit is compared with the bytes already written, not with the size after the new record.
  // 97 is below 98, so the 22 bytes go in and the total passes the limit; at 119 the next write is
  // refused.
  EXPECT_TRUE(log.Write(2, 2, data.data(), 10));
  EXPECT_EQ(119u, log.BytesWritten());
  EXPECT_FALSE(log.Write(3, 2, data.data(), 10));
  log.Close();
  // The count goes back to 0 on closing, so it does not tell how large the finished log is.
  EXPECT_EQ(0u, log.BytesWritten());
  ExpectGzipValid(path);
  auto r = RunPython(kLogReader, {path});
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(3u, std::count(r.output.begin(), r.output.end(), '\n'));  // header + 2 records
  // Reopening starts the count again.
  ASSERT_TRUE(log.Open(path, {}));
  EXPECT_TRUE(log.Write(4, 2, data.data(), 10));
}

TEST_F(UsbDataLogTest, UnopenableLogLeavesLoggingOff) {
  device::UsbDataLog log;
  // The parent directories do not exist, and opening a log does not create them.
  EXPECT_FALSE(log.Open(home_.File("missing/dir/x.data.gz"), {}));
  EXPECT_FALSE(log.IsOpen());
  const uint8_t b = 1;
  EXPECT_FALSE(log.Write(1, 2, &b, 1));
}

TEST_F(UsbDataLogTest, ErrorSignalRecordsAppendAsGzipMembers) {
  CUsbKVScreen screen;
  screen.MutableProperties().SetSerialText("VN7000123456");
  screen.MutableProperties().y_led_count = 0x0203;
  const std::string path = device::MakeErrorSignalPath("VN7000123456");
  EXPECT_EQ(home_.File("log/VN7000123456wq_error_signal.data.gz"), path);
  const uint8_t frame[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(screen.WriteErrorSignalRecord(frame, 5, false));
  ASSERT_TRUE(screen.WriteErrorSignalRecord(frame, 5, true));
  // Each record is a gzip member of its own. Both gzip and Python read joined members as one
  // stream, so appending needs no rewrite of the file.
  ExpectGzipValid(path);
  // The reader needs the frame length, as records store none: each is 100 + 46 + 5 = 151 bytes
  // here.
  auto r = RunPython(kSignalReader, {path, "5"});
  ASSERT_EQ(0, r.status) << r.output;
  std::vector<uint8_t> props(46);
  WriteDeviceProperties(screen.Properties(), props.data());
  EXPECT_EQ("the data is before reset fpga " + Hex(props) + " 0102030405\n" +
                "the data is after reset fpga " + Hex(props) + " 0102030405\n",
            r.output);
  EXPECT_EQ("", device::MakeErrorSignalPath("../x"));
}

// Past the size limit a before-reset record starts the file anew; an after-reset
// record is still appended, so the pair around a reset stays together.
TEST_F(UsbDataLogTest, OversizedErrorSignalFileRestartsOnBeforeResetRecord) {
  CUsbKVScreen screen;
  screen.MutableProperties().SetSerialText("VN7000123456");
  const std::string path = device::MakeErrorSignalPath("VN7000123456");
  const uint8_t first[3] = {1, 1, 1}, second[3] = {2, 2, 2}, third[3] = {3, 3, 3};
  ASSERT_TRUE(screen.WriteErrorSignalRecord(first, 3, false));
  // The limit applies to the compressed file on disk. One byte below its present size makes the
  // file count as too large at once.
  device::SetErrorSignalFileLimitForTesting(std::filesystem::file_size(path) - 1);
  ASSERT_TRUE(screen.WriteErrorSignalRecord(second, 3, true));  // appended
  auto r = RunPython(kSignalReader, {path, "3"});
  EXPECT_EQ(2, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
  ASSERT_TRUE(screen.WriteErrorSignalRecord(third, 3, false));  // restarts
  // 0 does not act as a limit of zero bytes: the before-reset record written further down is
  // appended, not restarted.
  device::SetErrorSignalFileLimitForTesting(0);
  ExpectGzipValid(path);
  r = RunPython(kSignalReader, {path, "3"});
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(1, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("the data is before reset fpga "));
  // Finding the third frame shows that the restart kept the new record and dropped the two older
  // ones.
  EXPECT_NE(std::string::npos, r.output.find(" 030303\n"));

  // Below the limit both kinds append.
  ASSERT_TRUE(screen.WriteErrorSignalRecord(first, 3, false));
  r = RunPython(kSignalReader, {path, "3"});
  EXPECT_EQ(2, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
}

TEST_F(UsbDataLogTest, ReportSinksWriteCommonAndFrameReports) {
  CUsbKVScreen screen;
  screen.MutableProperties().SetSerialText("AB12");
  screen.CommonReport("c1\n");
  // Frame reports go to a file named after the serial, common reports to one fixed name, so the
  // serial has to be set first.
  screen.FrameReport("f1\n");
  screen.MutableProperties().SetSerialText("../x");
  screen.FrameReport("f2\n");  // an unsafe serial names no file
  EXPECT_EQ(testtools::Bytes("c1\n"), testtools::ReadBytes(home_.File("Report/common.sqm")));
  EXPECT_EQ(testtools::Bytes("f1\n"), testtools::ReadBytes(home_.File("Report/AB12.sqm")));
  // Exactly two entries show that the report made under the rejected serial left no extra file in
  // this directory.
  EXPECT_EQ(2u, std::distance(std::filesystem::directory_iterator(home_.File("Report")),
                              std::filesystem::directory_iterator()));
}

}  // namespace
}  // namespace device_usb_data_log_test
