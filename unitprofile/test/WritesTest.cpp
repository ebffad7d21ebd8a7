// The loader's writes on the simulated frame's firmware: unit writes, block sets,
// the flash backup and the verified page writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "unitprofile/HidLoader.h"
#include "unitprofile/test/LoaderRig.h"

namespace unitprofile {
namespace unitprofile_writes_test {
namespace {

using test::LoaderRig;
using test::Report;

// Reads four bytes low byte first, so `p` must have that many left. The tests point it into the
// middle of reports.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Steps by 3 modulo 256, so neighbouring bytes differ and the sequence repeats only after 256
// bytes. Pattern(n, 7) starts 7, 10, 13.
std::vector<uint8_t> Pattern(size_t n, uint8_t base) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(base + i * 3);
  return v;
}

// Every flash byte that differs between `before` and `after` lies in [first, end).
::testing::AssertionResult ChangedOnlyIn(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                         uint32_t first, uint32_t end) {
  for (size_t i = 0; i < before.size(); ++i) {
    const uint32_t at = simframe::kFlashBase + static_cast<uint32_t>(i);
    if (before[i] != after[i] && (at < first || at >= end))
      return ::testing::AssertionFailure() << "flash changed at 0x" << std::hex << at;
  }
  return ::testing::AssertionSuccess();
}

// Takes the rig's mutex itself, so a caller must have released it first.
std::vector<uint8_t> WholeFlash(LoaderRig& rig) {
  std::lock_guard lock(rig.mutex);
  return rig.fw.ReadFlash(simframe::kFlashBase, simframe::kFlashBytes);
}

// The first word is not sent, which leaves 68 bytes. They go out as two units of 48 bytes, the
// last 28 being 0xFF padding: 96 bytes in all, which the closing text shows as 0.09 KBytes.
TEST(WritesTest, UnitWriteOf72BytesSendsTwoUnitsAndTheCloseByteExact) {
  LoaderRig rig("17.01.00");
  ASSERT_TRUE(rig.Open());
  std::vector<uint8_t> expected_data(72);
  for (size_t i = 0; i < 72; ++i) expected_data[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(rig.loader->WriteUnits(expected_data.data(), 72, 0x08003000, WriteProfile::kShort));
  const std::vector<uint8_t> fixture = test::HexFile("unit_write_72.hex");
  const std::vector<Report> written = rig.iface->Written();
  ASSERT_EQ(written.size(), 3u);
  // Three reports of 64 bytes: two units and the close.
  ASSERT_EQ(fixture.size(), 3 * 64u);
  for (size_t r = 0; r < 3; ++r) {
    Report sent = written[r];
    // These two bytes are not compared, so they are cleared in the sent report to match the
    // fixture.
    sent[2] = sent[3] = 0;  // filler
    EXPECT_EQ(sent, Report(fixture.begin() + 64 * r, fixture.begin() + 64 * (r + 1))) << "report " << r;
  }
  EXPECT_TRUE(rig.Posted("Start programming ..."));
  const auto texts = rig.Texts();
  EXPECT_EQ(texts.back().rfind("Program finish in  ", 0), 0u) << texts.back();
  EXPECT_NE(texts.back().find("(0.09 KBytes)"), std::string::npos) << texts.back();
  // Code 1 marks the start and code 2 the end; a failed write ends with 2 and -1 instead, as the
  // next test checks.
  EXPECT_EQ(rig.codes, (std::vector<std::pair<int, int64_t>>{{1, 0}, {2, 0}}));
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.fw.ReadFlash(0x08003004, 68), std::vector<uint8_t>(expected_data.begin() + 4, expected_data.end()));
  // 0x08003048 is 0x08003004 + 68, the first byte after the data.
  EXPECT_EQ(rig.fw.ReadFlash(0x08003048, 28), std::vector<uint8_t>(28, 0xFF));
}

TEST(WritesTest, UnitWriteFailuresStopAndReportFailure) {
  // A crc_error_after of 0 rejects the first unit, so one report goes out; 1 lets one unit pass,
  // so two do; -1 turns the fault off. The close is reached only after all four units, which makes
  // five reports.
  struct Row {
    const char* name;
    int crc_error_after;
    bool lose_final;
    bool wrong_close;  // the close is answered 02 06
    size_t reports;    // sent in all
    const char* text;
  } rows[] = {
      {"02 04 after the first unit", 0, false, false, 1, "write device crc error!"},
      {"02 04 after the second unit", 1, false, false, 2, "write device crc error!"},
      {"no answer to the close", -1, true, false, 5, "write device response Timeout"},
      {"a wrong answer to the close", -1, false, true, 5, "Event initial fail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoaderRig rig("16.01.00");
    ASSERT_TRUE(rig.Open());
    rig.fw.Faults().crc_error_after_units = row.crc_error_after;
    rig.fw.Faults().lose_final_answer = row.lose_final;
    // The script answers the close itself and returns true; every other report returns false and
    // goes on to the simulated firmware.
    if (row.wrong_close)
      rig.SetScript([](const Report& r, LoaderRig& self) {
        if (r[0] != 0x10 || r[1] != 0x07) return false;
        self.Push({0x02, 0x06});
        return true;
      });
    // Without the first word 146 bytes remain, which need four units of 48.
    const std::vector<uint8_t> data = Pattern(150, 7);  // 4 units
    EXPECT_FALSE(rig.loader->WriteUnits(data.data(), 150, 0x08008000, WriteProfile::kLong));
    EXPECT_EQ(rig.iface->Written().size(), row.reports);
    EXPECT_TRUE(rig.Posted(row.text));
    EXPECT_EQ(rig.codes.back(), (std::pair<int, int64_t>{2, -1}));
  }
}

TEST(WritesTest, ClearBlockSetOfAnErasedRangeSendsOnlyTheHeader) {
  LoaderRig rig("05.01.00");
  ASSERT_TRUE(rig.Open());
  // An erased range has nothing to stream beyond the header, so a single 13 03 report is enough.
  const std::vector<uint8_t> erased(1024, 0xFF);
  ASSERT_TRUE(rig.loader->WriteClearBlockSet(0x0800F000, 1024, erased.data()));
  const auto start = rig.WrittenOf(0x10, 0x03);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0][2], 0x00);
  const auto stream = rig.WrittenOf(0x13, 0x03);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(Le32(&stream[0][16 + 16]), 0x0800F000u);  // the clear header
  // The header counts words: 1024 bytes are 256.
  EXPECT_EQ(Le32(&stream[0][16 + 20]), 256u);
  EXPECT_EQ(Le32(&stream[0][16 + 24]), 0u);
  // Apart from the first byte, the stream's first 16 bytes repeat the start report.
  EXPECT_EQ(Report(stream[0].begin() + 1, stream[0].begin() + 16), Report(start[0].begin() + 1, start[0].begin() + 16));
  EXPECT_TRUE(rig.WrittenOf(0x10, 0x07).empty()) << "no backup on a normal-density frame";
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.fw.ReadFlash(0x0800F000, 144), std::vector<uint8_t>(144, 0xFF));
}

TEST(WritesTest, CipheredBlockSetOffThePageSendsNothing) {
  LoaderRig rig("05.01.00");
  ASSERT_TRUE(rig.Open());
  const std::vector<uint8_t> data(2048, 0x12);
  const size_t before = rig.iface->Written().size();
  // Each refused call breaks one rule: 0x08003E00 is 0x200 into a 1024-byte page, 1000 bytes is
  // not a whole page, and 0x08002C00 is aligned but lies below 0x08003000.
  EXPECT_FALSE(rig.loader->WriteCipheredBlockSet(1024, 0x08003E00, data.data()));
  EXPECT_FALSE(rig.loader->WriteCipheredBlockSet(1000, 0x08003C00, data.data()));
  EXPECT_FALSE(rig.loader->WriteCipheredBlockSet(1024, 0x08002C00, data.data()));
  EXPECT_EQ(rig.iface->Written().size(), before);
  // The same data at an aligned address goes through, so the refusals came from the arguments and
  // not from the state of the rig.
  EXPECT_TRUE(rig.loader->WriteCipheredBlockSet(1024, 0x08003C00, data.data()));
}

// 0x08003E00 is 0x200 into the 1024-byte page at 0x08003C00, but 0x600 into the 2048-byte page at
// 0x08003800. The density therefore decides which page is read, merged and written back.
TEST(WritesTest, ModifyPagesVerifiedKeepsTheRestOfThePageByDensity) {
  struct Row {
    bool high_density;
    uint32_t page;
    uint32_t bytes;
  } rows[] = {{false, 0x08003C00, 1024}, {true, 0x08003800, 2048}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.high_density ? "high density" : "normal density");
    LoaderRig rig("03.01.0f", 0x7A3C, 0x0300, row.high_density);
    ASSERT_TRUE(rig.Open());
    {
      std::lock_guard lock(rig.mutex);
      // Fills the flash around the target with known bytes. Their base differs from the new
      // block's, so lost neighbours and a missing write both show up.
      rig.fw.WriteFlash(0x08003000, Pattern(0x1000, 0x40));
    }
    const std::vector<uint8_t> before = WholeFlash(rig);
    rig.loader->QueryWorkMode();  // learns the density, as the writers do
    const std::vector<uint8_t> block = Pattern(144, 0x90);
    ASSERT_TRUE(rig.loader->ModifyPagesVerified(0x08003E00, 144, block.data()));
    const std::vector<uint8_t> after = WholeFlash(rig);
    // Compares the whole flash, so the high-density row also shows that the backup leaves no trace
    // elsewhere.
    EXPECT_TRUE(ChangedOnlyIn(before, after, 0x08003E00, 0x08003E00 + 144));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0x3E00, after.begin() + 0x3E00 + 144), block);
    std::lock_guard lock(rig.mutex);
    const auto& c = rig.fw.Counters();
    const std::pair<uint32_t, uint32_t> range{row.page, row.bytes / 4};
    // The page is read twice, once to fetch the bytes to keep and once to verify, with a single
    // block set between.
    EXPECT_EQ(c.secure_reads, (std::vector<std::pair<uint32_t, uint32_t>>{range, range}));
    EXPECT_EQ(c.set_ranges, (std::vector<std::pair<uint32_t, uint32_t>>{range}));
    EXPECT_EQ(c.backups, row.high_density ? 1 : 0);
    EXPECT_EQ(rig.codes.back(), (std::pair<int, int64_t>{kNotifyPageModified, 0}));
    EXPECT_EQ(rig.texts.back(), "Modify Data success!");
  }
}

// In block-set writes 10 07 is the backup request, although the same two bytes close a unit write.
TEST(WritesTest, HighDensityBackupSendsZeroParametersFirst) {
  LoaderRig rig("05.01.00", 0x7A3C, 0x0300, true);
  ASSERT_TRUE(rig.Open());
  // The density has to be learned before the write, as it decides whether a backup is made.
  rig.loader->QueryWorkMode();
  const std::vector<uint8_t> block = Pattern(144, 1);
  ASSERT_TRUE(rig.loader->WritePagesVerified(0x0800F000, 144, block.data()));
  const auto backups = rig.WrittenOf(0x10, 0x07);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Le32(&backups[0][4]), 0u);
  EXPECT_EQ(Le32(&backups[0][8]), 0u);
  EXPECT_TRUE(rig.Posted("This is a High Density device(0 K), begin backup flash!"));
  EXPECT_TRUE(rig.Posted("Backup device flash Success"));
  // The backup comes before the block set's start report.
  const auto written = rig.iface->Written();
  const auto backup_at = std::find_if(written.begin(), written.end(), [](const Report& r) { return r[0] == 0x10 && r[1] == 0x07; });
  const auto start_at = std::find_if(written.begin(), written.end(), [](const Report& r) { return r[0] == 0x10 && r[1] == 0x03; });
  EXPECT_LT(backup_at - written.begin(), start_at - written.begin());
  std::lock_guard lock(rig.mutex);
  const std::vector<uint8_t> page = rig.fw.ReadFlash(0x0800F000, 2048);
  EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 144), block);
  // Unlike ModifyPagesVerified, this write does not keep the rest of the page: the 1904 bytes
  // after the block become zero.
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 144, page.end()), std::vector<uint8_t>(2048 - 144, 0));
}

TEST(WritesTest, VerifiedWriteFailures) {
  // `stream_sent` tells how far the write gets. A failed backup must stop it before any 13 03
  // report, so the page is left as it was; the other two faults show only after the stream.
  struct Row {
    const char* name;
    bool high_density;
    void (*fault)(simframe::FirmwareFaults&);
    const char* text;
    bool stream_sent;
  } rows[] = {
      {"a byte flipped after the write", false, [](simframe::FirmwareFaults& f) { f.flip_after_block_set = true; },
       "Data verify fail!", true},
      {"the backup answers other parameters", true, [](simframe::FirmwareFaults& f) { f.backup_mismatch = true; },
       "Backup device flash Failed", false},
      {"no answer after the stream", false, [](simframe::FirmwareFaults& f) { f.lose_final_answer = true; },
       "write device response Timeout", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoaderRig rig("03.01.0f", 0x7A3C, 0x0300, row.high_density);
    ASSERT_TRUE(rig.Open());
    rig.loader->QueryWorkMode();
    row.fault(rig.fw.Faults());
    const std::vector<uint8_t> block = Pattern(144, 0x21);
    EXPECT_FALSE(rig.loader->ModifyPagesVerified(0x08003E00, 144, block.data()));
    EXPECT_TRUE(rig.Posted(row.text));
    // Wrapped in std::string so that the text is compared and not the pointers.
    if (row.text != std::string("Data verify fail!")) {
      EXPECT_TRUE(rig.Posted("Fail to write data back!"));
    }
    EXPECT_EQ(rig.WrittenOf(0x13, 0x03).empty(), !row.stream_sent);
    // The same code carries 0 after a successful modify and 1 after a failed one.
    EXPECT_EQ(rig.codes.back(), (std::pair<int, int64_t>{kNotifyPageModified, 1}));
  }
}

TEST(WritesTest, PageWritesRefuseRangesOutsideTheFlashWindow) {
  LoaderRig rig("05.01.00");
  ASSERT_TRUE(rig.Open());
  // Shorter than the 0x4000 bytes named in the last call, so that call must be refused before any
  // data is read.
  const std::vector<uint8_t> data(4096, 0);
  const size_t before = rig.iface->Written().size();
  EXPECT_FALSE(rig.loader->WritePagesVerified(0x08002C00, 1024, data.data()));
  // Starts inside the window but would end at 0x08100400, so the end needs checking as well as the
  // start.
  EXPECT_FALSE(rig.loader->WritePagesVerified(0x080FFC00, 2048, data.data()));
  // Only the first four of the eight bytes lie below 0x08003000, and that is enough to refuse the
  // whole range.
  EXPECT_FALSE(rig.loader->ModifyPagesVerified(0x08002FFC, 8, data.data()));
  // The range itself is fine, but WritePagesVerified needs a page start; ModifyPagesVerified
  // accepts an offset within the page.
  EXPECT_FALSE(rig.loader->WritePagesVerified(0x0800F200, 144, data.data()));  // off the page
  EXPECT_FALSE(rig.loader->WriteClearBlockSet(0x08002000, 0x4000, data.data()));
  EXPECT_EQ(rig.iface->Written().size(), before);
  EXPECT_TRUE(rig.Posted("Invalid data address!"));
}

}  // namespace
}  // namespace unitprofile_writes_test
}  // namespace unitprofile
