// Stored device data: download from the frame, the backup file, the chunked upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/protocol/ForceTableSet.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScopedEnv.h"
#include "foundation/test/OutsideTool.h"

namespace device_stored_device_data_test {
namespace {

using Bytes = std::vector<uint8_t>;
using testtools::ReadBytes;
using testtools::RunPython;
using testtools::TempDir;
using testtools::WriteBytes;

// Drives a screen through stored-block transfers with no hardware: a recording sender keeps the
// outgoing commands, and hand-made reports play the frame's answers. The transfer state goes from
// 0 to 1 while chunks are awaited, to 2 once a transfer has ended, well or badly, and to 3 during
// an upload. Tests download first, because an upload splices the new table into the held block,
// saves the result as a backup file and then sends one command per answer. The overridden
// callbacks collect what the screen applied or reported.
class DataScreen : public CUsbKVScreen {
 public:
  void LoadForceTable(const ForceTableSet& table) override { tables.push_back(table); }
  void OnDeviceRecord(const uint8_t* data, int length) override {
    // The bytes are copied out so that a test can compare them after the callback has returned.
    records.emplace_back(data, data + length);
  }
  void OnDeviceFileRemoved(int value) override { removed.push_back(value); }
  std::vector<ForceTableSet> tables;
  std::vector<Bytes> records;
  // Gets 1 when an upload ended well and its file was deleted, 0 when it failed and the file
  // stayed.
  std::vector<int> removed;
};

// A pressure table block: format 3, one section of 2 x 2, values from `start`.
Bytes TableBlock(float start) {
  // Four lead bytes and five floats make 4 + 5 * 4 = 24 bytes. The first float comes back as the
  // section's basic value, which leaves four for the 2 x 2 section.
  Bytes b{3, 1, 2, 2};
  for (int i = 0; i < 5; ++i) {
    b.resize(b.size() + 4);
    // The float's bit pattern is stored; a plain conversion would write 1.0f as the integer 1.
    device::PutLe32(&b[b.size() - 4], std::bit_cast<uint32_t>(start + static_cast<float>(i)));
  }
  return b;
}

// The buffer form of a block of L = 100: length word, 16 header bytes, a type-2
// record of 50 bytes, then the type-1 record (24 bytes).
Bytes Block100() {
  Bytes b(4, 0);
  // The length word does not count itself: 16 + (5 + 50) + (5 + 24) = 100, where each 5 is a tag
  // byte and a 4-byte length. The whole buffer is therefore 104 bytes.
  device::PutLe32(b.data(), 100);
  // The header fills offsets 4 to 19 with 0x40 to 0x4F. Byte 19 thus starts with bit 1 set, which
  // lets the upload tests see it being cleared.
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x40 + i));
  b.push_back(2);
  b.resize(b.size() + 4);
  device::PutLe32(&b[b.size() - 4], 50);
  for (int i = 0; i < 50; ++i) b.push_back(static_cast<uint8_t>(i));
  b.push_back(1);
  b.resize(b.size() + 4);
  device::PutLe32(&b[b.size() - 4], 24);
  const Bytes table = TableBlock(1.0f);
  b.insert(b.end(), table.begin(), table.end());
  return b;
}

// Builds the frame's answer to a read: four lead bytes, the last of them the data count, then the
// data. With 64-byte reports, n can be at most 60, and a larger n would be cut by the resize.
Bytes ChunkReport(const uint8_t* data, int n) {
  Bytes r{0x02, 0x00, 0x01, static_cast<uint8_t>(n)};
  r.insert(r.end(), data, data + n);
  r.resize(64, 0);
  return r;
}

class StoredDeviceDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KAVREL_HOME must point into the temporary directory before a transfer starts, since the
    // backup file is looked up below it.
    home_env_.emplace("KAVREL_HOME", home_.path());
    screen_.SetCommandSender(&sender_);
    screen_.SetIdentity(0x0026, 0x2601, 0x0100);
    const uint8_t features[16] = {0x01};
    screen_.SetFeatureBytes(features);
    screen_.MutableProperties().SetSerialText("SN0000000001");
  }
  void TearDown() override { home_env_.reset(); }
  void Report(const Bytes& r) { screen_.HandleStoredDataReport(r.data(), static_cast<int>(r.size())); }
  std::string FilePath() const { return home_.File("Reserved/SN0000000001.ufd"); }
  // Downloads Block100 as the frame answers: 4, 60, then 40 bytes.
  void Download() {
    // The transfer has to start first, because reports arriving in state 0 are ignored. With no
    // backup file present it asks the frame for the length word.
    screen_.StartDeviceDataTransfer();
    const Bytes block = Block100();
    Report(ChunkReport(block.data(), 4));
    Report(ChunkReport(block.data() + 4, 60));
    Report(ChunkReport(block.data() + 64, 40));
  }

  TempDir home_;
  std::optional<device_test::ScopedEnv> home_env_;
  // Declared before the screen, so it is destroyed after the screen that holds a pointer to it.
  RecordingCommandSender sender_;
  DataScreen screen_;
};

// Builds the expected 16-byte read command: the byte count at offset 3, the little-endian address
// at offset 4 and zeros after it.
Bytes ReadCommand(uint8_t n, uint32_t address) {
  Bytes c{0x10, 0x02, 0x02, n, 0, 0, 0, 0};
  device::PutLe32(&c[4], address);
  c.resize(16, 0);
  return c;
}

TEST_F(StoredDeviceDataTest, DownloadReadsLengthThenChunksOf60And40AndApplies) {
  Download();
  ASSERT_EQ(3u, sender_.sent.size());
  EXPECT_EQ(ReadCommand(4, 0x080A0004), Bytes(sender_.sent[0].Bytes().begin(), sender_.sent[0].Bytes().end()));
  EXPECT_EQ(ReadCommand(60, 0x080A0008), Bytes(sender_.sent[1].Bytes().begin(), sender_.sent[1].Bytes().end()));
  // The addresses advance by the bytes already read: 0x080A0004 + 4 = 0x080A0008, and 0x080A0008 +
  // 60 = 0x080A0044. The last read asks only for the 40 bytes left of 104.
  EXPECT_EQ(ReadCommand(40, 0x080A0044), Bytes(sender_.sent[2].Bytes().begin(), sender_.sent[2].Bytes().end()));
  EXPECT_EQ(2, screen_.GetDeviceDataState());
  ASSERT_EQ(1u, screen_.records.size());
  EXPECT_EQ(Block100(), screen_.records[0]);
  ASSERT_EQ(1u, screen_.tables.size());
  EXPECT_EQ(1.0f, screen_.tables[0].sections[0].basic);
  // A second description does not restart a finished transfer.
  screen_.StartDeviceDataTransfer();
  EXPECT_EQ(3u, sender_.sent.size());
}

TEST_F(StoredDeviceDataTest, BadChunksEndTheDownloadUnapplied) {
  struct Case {
    const char* what;
    Bytes first;
  };
  Bytes huge{0x02, 0x00, 0x01, 4, 0, 0, 0, 0};
  // L = 0x1FFFD gives L + 4 = 0x20001, one byte more than 0x20000.
  device::PutLe32(&huge[4], 0x20000 - 3);  // L + 4 above the buffer
  const Case cases[] = {
      {"wrong length", ChunkReport(Block100().data(), 5)},
      {"abort answer", Bytes{0x02, 0x00, 0x07, 4}},
      {"block larger than the buffer", huge},
      {"chunk longer than the report", Bytes{0x02, 0x00, 0x01, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed transfer also ends in state 2, from which a new start does nothing, so each case
    // goes back to 0.
    screen_.SetDeviceDataState(0);
    sender_.sent.clear();
    screen_.StartDeviceDataTransfer();
    Report(c.first);
    EXPECT_EQ(2, screen_.GetDeviceDataState());
    // Only the first length read was sent: a bad answer is neither retried nor followed by another
    // chunk.
    EXPECT_EQ(1u, sender_.sent.size());
    EXPECT_TRUE(screen_.records.empty());
  }
  // Reports in states 0 and 2, and 02 x with x not 0 in state 1, are ignored.
  screen_.SetDeviceDataState(1);
  Report(Bytes{0x02, 0x05, 0x01, 4});
  EXPECT_EQ(1, screen_.GetDeviceDataState());
}

TEST_F(StoredDeviceDataTest, FileIsLoadedInsteadOfAskingTheFrame) {
  Bytes file{1};
  const Bytes block = Block100();
  // The file is one lead byte, 1 when valid, followed by the block in its buffer form with the
  // length word.
  file.insert(file.end(), block.begin(), block.end());
  std::filesystem::create_directories(home_.File("Reserved"));
  struct Case {
    const char* what;
    Bytes bytes;
    bool applied;
  };
  Bytes zero_first = file;
  zero_first[0] = 0;
  // One byte is missing at the end, so the length word promises more than the file holds.
  Bytes short_data(file.begin(), file.end() - 1);
  Bytes too_long{1, 0xFD, 0xFF, 0x01, 0x00};  // L = 0x1FFFD
  const Case cases[] = {{"valid", file, true},
                        {"first byte 0", zero_first, false},
                        {"short data", short_data, false},
                        {"length past the buffer", too_long, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_.records.clear();
    screen_.SetDeviceDataState(0);
    WriteBytes(FilePath(), c.bytes);
    screen_.StartDeviceDataTransfer();
    EXPECT_EQ(2, screen_.GetDeviceDataState());
    // Even a rejected file ends the transfer in state 2 without a command; there is no fallback to
    // asking the frame.
    EXPECT_TRUE(sender_.sent.empty());
    EXPECT_EQ(c.applied ? 1u : 0u, screen_.records.size());
  }
}

// The STM32 CRC unit, written independently: 12 little-endian words, MSB first.
constexpr const char* kCrc = R"(
import struct, sys
d = bytes.fromhex(sys.argv[1])
crc = 0xFFFFFFFF
for (w,) in struct.iter_unpack('<I', d):
    crc ^= w
    for _ in range(32):
        crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
print('%08x' % crc)
)";

TEST_F(StoredDeviceDataTest, UploadSendsChunksOf48With48And8ThenEnd) {
  Download();
  sender_.sent.clear();
  const Bytes table = TableBlock(7.0f);
  ASSERT_TRUE(screen_.StartDeviceDataUpload(table.data(), static_cast<int>(table.size())));
  EXPECT_EQ(3, screen_.GetDeviceDataState());
  Bytes expected_block = Block100();
  // The type-1 record is the last one and its 24 data bytes end the block, so a table of equal
  // size replaces them in place.
  std::copy(table.begin(), table.end(), expected_block.end() - 24);
  expected_block[19] &= static_cast<uint8_t>(~0x02);  // a new table clears bit 1 of byte 19
  Bytes file{1};
  file.insert(file.end(), expected_block.begin(), expected_block.end());
  EXPECT_EQ(file, ReadBytes(FilePath()));
  // Each 02 03 answer releases the next command: three data chunks, then the end command. With the
  // start command, sent without waiting, that makes five.
  for (int i = 0; i < 4; ++i) Report(Bytes{0x02, 0x03});
  ASSERT_EQ(5u, sender_.sent.size());
  EXPECT_EQ((Bytes{0x10, 0x04, 0, 0, 0x00, 0x00, 0x0A, 0x08, 48, 0, 0, 0}),
            Bytes(sender_.sent[0].bytes.begin(), sender_.sent[0].bytes.begin() + 12));
  // Chunks step by 48 bytes (0x30) from 0x080A0004, while the start and end commands carry
  // 0x080A0000.
  const uint32_t addresses[3] = {0x080A0004, 0x080A0034, 0x080A0064};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const auto& s = sender_.sent[1 + c];
    ASSERT_EQ(64, s.length);
    EXPECT_EQ((Bytes{0x10, 0x03, 0, 0}), Bytes(s.bytes.begin(), s.bytes.begin() + 4));
    EXPECT_EQ(addresses[c], device::Le32(&s.bytes[4]));
    EXPECT_EQ(48u, device::Le32(&s.bytes[8]));
    // 104 bytes split into 48 + 48 + 8. The last chunk is zero-filled and still announces 48, and
    // its checksum covers the filling too.
    const size_t n = c < 2 ? 48 : 8;
    Bytes data(expected_block.begin() + 48 * c, expected_block.begin() + 48 * c + static_cast<long>(n));
    data.resize(48, 0);
    EXPECT_EQ(data, Bytes(s.bytes.begin() + 16, s.bytes.end()));
    std::string hex;
    char piece[3];
    for (uint8_t b : data) {
      std::snprintf(piece, sizeof piece, "%02x", b);
      hex += piece;
    }
    auto r = RunPython(kCrc, {hex});
    ASSERT_EQ(0, r.status) << r.output;
    char crc[16];
    // The newline matches the one that Python's print adds.
    std::snprintf(crc, sizeof crc, "%08x\n", device::Le32(&s.bytes[12]));
    EXPECT_EQ(crc, r.output);
  }
  EXPECT_EQ((Bytes{0x10, 0x07, 0, 0, 0x00, 0x00, 0x0A, 0x08, 48, 0, 0, 0}),
            Bytes(sender_.sent[4].bytes.begin(), sender_.sent[4].bytes.begin() + 12));
  // The 02 05 answer confirms the upload, and only then is the backup file deleted.
  Report(Bytes{0x02, 0x05});
  EXPECT_EQ(2, screen_.GetDeviceDataState());
  EXPECT_EQ(std::vector<int>{1}, screen_.removed);
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(StoredDeviceDataTest, FailedUploadKeepsTheFile) {
  Download();
  const Bytes table = TableBlock(7.0f);
  ASSERT_TRUE(screen_.StartDeviceDataUpload(table.data(), static_cast<int>(table.size())));
  // A 02 04 answer ends the upload at once. The file stays, so the next transfer can load the new
  // block from it.
  Report(Bytes{0x02, 0x04});
  EXPECT_EQ(2, screen_.GetDeviceDataState());
  EXPECT_EQ(std::vector<int>{0}, screen_.removed);
  EXPECT_TRUE(std::filesystem::exists(FilePath()));
}

TEST_F(StoredDeviceDataTest, HasDeviceFileFromFeatureBitsOrFile) {
  screen_.SetIdentity(0x0031, 0x3101, 0x0100);
  const uint8_t both[16] = {0x03};
  screen_.SetFeatureBytes(both);
  EXPECT_TRUE(screen_.HasDeviceFile());
  // With this identity, 0x01 alone is not enough while 0x03 is, so bit 1 decides here until a file
  // exists.
  const uint8_t one[16] = {0x01};
  screen_.SetFeatureBytes(one);
  EXPECT_FALSE(screen_.HasDeviceFile());
  WriteBytes(FilePath(), {1, 0, 0, 0, 0});
  EXPECT_TRUE(screen_.HasDeviceFile());
  // An unsafe serial names no file.
  screen_.MutableProperties().SetSerialText("../x");
  EXPECT_EQ("", screen_.GetDeviceFilePath());
}

// A block with `chunks` (tag, data) after the 16 header bytes; byte 19 is 0x4F.
Bytes BlockOf(const std::vector<std::pair<uint8_t, Bytes>>& chunks) {
  Bytes b(4, 0);
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x40 + i));
  for (const auto& [tag, data] : chunks) {
    b.push_back(tag);
    b.resize(b.size() + 4);
    device::PutLe32(&b[b.size() - 4], static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  // Filled in last, when the size is known; the word leaves out its own 4 bytes.
  device::PutLe32(b.data(), static_cast<uint32_t>(b.size() - 4));
  return b;
}

Bytes Filled(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

TEST_F(StoredDeviceDataTest, UploadPlacesTheTableAndKeepsTheRest) {
  const Bytes old_table = TableBlock(1.0f);        // 24 bytes
  Bytes bigger = TableBlock(5.0f);                 // grown to 44 bytes below
  bigger.resize(44, 0x77);
  struct Case {
    const char* what;
    Bytes held;
    Bytes table;
    Bytes expected;
  };
  // Each expected block is built afresh by BlockOf, so its length words are checked as well. In
  // the second case the table grows from 24 to 44 bytes, and the block from 61 to 81.
  const Case cases[] = {
      {"same size moves nothing", BlockOf({{2, Filled(10, 0)}, {1, old_table}, {3, Filled(7, 0x90)}}),
       TableBlock(9.0f), BlockOf({{2, Filled(10, 0)}, {1, TableBlock(9.0f)}, {3, Filled(7, 0x90)}})},
      {"larger moves the rest up", BlockOf({{1, old_table}, {3, Filled(7, 0x90)}}), bigger,
       BlockOf({{1, bigger}, {3, Filled(7, 0x90)}})},
      {"smaller moves the rest down", BlockOf({{1, bigger}, {3, Filled(7, 0x90)}}), old_table,
       BlockOf({{1, old_table}, {3, Filled(7, 0x90)}})},
      {"no tag-1 chunk appends one", BlockOf({{2, Filled(10, 0)}}), old_table,
       BlockOf({{2, Filled(10, 0)}, {1, old_table}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_.SetDeviceDataState(0);
    sender_.sent.clear();
    screen_.StartDeviceDataTransfer();
    Report(ChunkReport(c.held.data(), 4));
    // Answers in the sizes the screen asks for: 60 bytes at a time after the length word, then the
    // rest. A block of 81 bytes arrives as 4, 60 and 17.
    for (size_t at = 4; at < c.held.size(); at += 60) {
      Report(ChunkReport(c.held.data() + at, static_cast<int>(std::min<size_t>(60, c.held.size() - at))));
    }
    ASSERT_EQ(c.held, screen_.DeviceDataBlock());
    sender_.sent.clear();
    ASSERT_TRUE(screen_.StartDeviceDataUpload(c.table.data(), static_cast<int>(c.table.size())));
    Bytes expected = c.expected;
    expected[19] = 0x4D;  // bit 1 cleared, the other bits kept
    Bytes file{1};
    file.insert(file.end(), expected.begin(), expected.end());
    EXPECT_EQ(file, ReadBytes(FilePath()));
    EXPECT_EQ(3, screen_.GetDeviceDataState());
    // The held byte count is 0 while the upload runs.
    screen_.SetDeviceDataState(2);
    EXPECT_TRUE(screen_.DeviceDataBlock().empty());
    ASSERT_EQ(1u, sender_.sent.size());
    EXPECT_EQ((Bytes{0x10, 0x04, 0, 0, 0x00, 0x00, 0x0A, 0x08, 48, 0, 0, 0}),
              Bytes(sender_.sent[0].bytes.begin(), sender_.sent[0].bytes.begin() + 12));
    // A file left behind would be loaded by the next case instead of its download.
    std::filesystem::remove(FilePath());
  }
}

TEST_F(StoredDeviceDataTest, ShortFileWriteDeletesTheFileAndStillUploads) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The download comes before the link is made, because a file at that path would be loaded
  // instead.
  Download();
  sender_.sent.clear();
  std::filesystem::create_directories(home_.File("Reserved"));
  // On Linux /dev/full opens normally but fails writes with a no-space error, which imitates a
  // full disk.
  std::filesystem::create_symlink("/dev/full", FilePath());
  const Bytes table = TableBlock(7.0f);
  ASSERT_TRUE(screen_.StartDeviceDataUpload(table.data(), static_cast<int>(table.size())));
  // symlink_status looks at the link itself; following it would find /dev/full, which still
  // exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(FilePath())));
  EXPECT_EQ(3, screen_.GetDeviceDataState());
  ASSERT_EQ(1u, sender_.sent.size());
  EXPECT_EQ(0x04, sender_.sent[0].bytes[1]);
}

}  // namespace
}  // namespace device_stored_device_data_test
