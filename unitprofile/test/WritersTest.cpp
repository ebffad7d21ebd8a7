// The user-parameter writers through SaveDeviceUserParam, on the simulated frame
// (model B) with its program-mode firmware, read back with QueryDeviceUserParam.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "unitprofile/ParamWriters.h"
#include "unitprofile/UnitProfileApi.h"
#include "unitprofile/test/LoaderRig.h"

namespace unitprofile {
namespace unitprofile_writers_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores x low byte first in the four bytes from `at`, so 0x08008800 becomes 00 88 00 08. The
// vector must already reach at + 4, because nothing here grows it.
void Put32(Bytes& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The top byte is widened to uint32_t before its shift, since a promoted int would have its sign
// bit hit by any value of 0x80 or more.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A valid user block with counts x and y naming its table at `table`.
Bytes Block(int x, int y, uint32_t table) {
  Bytes b(144);
  // The filler runs from 0x30 to 0xBF over the 144 bytes without wrapping, so no two filler bytes
  // are equal and a shifted or partly copied block fails the comparison.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x30 + i);
  b[0] = 0xDD;
  // The casts let a negative count through as two's complement, so -1 is stored as FF FF FF FF.
  // The refusal test depends on this.
  Put32(b, 132, static_cast<uint32_t>(x));
  Put32(b, 136, static_cast<uint32_t>(y));
  Put32(b, 140, table);
  return b;
}

// n entries: values 300 + i, kind byte 7 = 1.
Bytes Entries(int n) {
  Bytes t(static_cast<size_t>(n) * 12);
  for (int i = 0; i < n; ++i) {
    uint8_t* e = &t[static_cast<size_t>(i) * 12];
    // Each entry's filler starts one higher than the last, so swapped or displaced entries differ.
    // Bytes 2, 3 and 7 are then overwritten; entry 0 holds 300 as 2C 01.
    for (int k = 0; k < 12; ++k) e[k] = static_cast<uint8_t>(0xA0 + i + k);
    e[2] = static_cast<uint8_t>(300 + i);
    e[3] = static_cast<uint8_t>((300 + i) >> 8);
    e[7] = 1;
  }
  return t;
}

// Absolute flash addresses, half open: `end` is the first byte outside the range.
struct Range {
  uint32_t first, end;
};

class WritersTest : public ::testing::Test {
 protected:
  // Builds the frame, installs the backends over it, sets the loader hook and only then opens the
  // device, as the open needs all three. A failed ASSERT in here leaves only this function, not
  // the calling test.
  void Start(const std::string& firmware) {
    simframe::Scene scene;
    std::string error;
    ASSERT_TRUE(simframe::ParseScene("model hid\nfirmware " + firmware + "\n1000 end\n", &scene, &error)) << error;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    frame_ = std::make_shared<simframe::SimFrame>(scene, options);
    scope_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    SetLoaderSetupForTesting([](CUnitProfileLoader& l) {
      l.SetKey(test::TestKey());
      l.SetTimeouts(test::ShortTimeouts());
    });
    handle_ = OpenDeviceByPath(frame_->Identity().hid_command);
    ASSERT_NE(handle_, nullptr);
  }
  // Closes the handle while the backends are still installed, then removes the hook, the backends
  // and the frame. The table tests call this themselves after each row and gtest calls it once
  // more at the end, so a second run has to do nothing.
  void TearDown() override {
    if (handle_) CloseDevice(handle_);
    handle_ = nullptr;
    SetLoaderSetupForTesting(nullptr);
    scope_.reset();
    frame_.reset();
  }
  Bytes Flash() {
    Bytes all;
    frame_->WithFirmware([&](simframe::ProgramFirmware& fw) { all = fw.ReadFlash(simframe::kFlashBase, simframe::kFlashBytes); });
    return all;
  }
  Bytes FlashAt(uint32_t address, size_t n) {
    Bytes out;
    frame_->WithFirmware([&](simframe::ProgramFirmware& fw) { out = fw.ReadFlash(address, n); });
    return out;
  }
  simframe::FirmwareFaults& Faults() {
    simframe::FirmwareFaults* faults = nullptr;
    frame_->WithFirmware([&](simframe::ProgramFirmware& fw) { faults = &fw.Faults(); });
    return *faults;
  }
  // Every changed flash byte lies in one of `written`.
  static ::testing::AssertionResult ChangedOnlyIn(const Bytes& before, const Bytes& after,
                                                  std::initializer_list<Range> written) {
    // Looks only at bytes that differ, so it proves that nothing outside was touched, not that the
    // data arrived; the tests read the contents back separately. An empty list allows no change.
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      const uint32_t at = simframe::kFlashBase + static_cast<uint32_t>(i);
      bool inside = false;
      for (const Range& r : written) inside = inside || (at >= r.first && at < r.end);
      if (!inside) return ::testing::AssertionFailure() << "flash changed at 0x" << std::hex << at;
    }
    return ::testing::AssertionSuccess();
  }

  // Declared first and so destroyed last, because the frame's options hold a pointer to it.
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> scope_;
  CUnitProfileLoader* handle_ = nullptr;
};

TEST_F(WritersTest, WriterByHardwareType) {
  EXPECT_EQ(WriterFor(0x10), &WriteUserParamsRegion);
  EXPECT_EQ(WriterFor(0x13), &WriteUserParamsRegion);
  EXPECT_EQ(WriterFor(0x16), &WriteUserParams16);
  EXPECT_EQ(WriterFor(0x17), &WriteUserParams17);
  // A sample of types that have no writer of their own and must all fall through to the default
  // one.
  for (uint8_t type : {0x03, 0x05, 0x18, 0x22, 0x29, 0x40}) EXPECT_EQ(WriterFor(type), &WriteUserParamsDefault);
}

// Each row saves five entries, bounds the changed flash, checks the size of the first block set
// and then compares the query with what the writer should have stored. In most rows the writer
// replaces the caller's table address; the last two rows keep it. Sizes are in words: 0x1000 words
// are the 0x4000 bytes from 0x08008000 to 0x0800C000, and 256 or 512 words are a page of 1024 or
// 2048 bytes.
TEST_F(WritersTest, SaveThenQueryRoundTripsForEveryWriterRow) {
  struct Row {
    const char* firmware;
    uint32_t table_given;   // bytes 140-143 of the caller's block
    uint32_t table_stored;  // as the writer sets them
    std::initializer_list<Range> written;
    bool kind_5;            // every stored entry carries 5 in byte 7
    uint32_t first_words;   // words of the first block set (the page; 0: none sent)
  } rows[] = {
      {"10.05.03", 0x12345678, 0x08008800, {{0x08008000, 0x0800C000}}, false, 0x1000},
      {"13.01.00 hd", 0x12345678, 0x08008800, {{0x08008000, 0x0800C000}}, false, 0x1000},
      {"16.01.00", 0x12345678, 0x08008800, {{0x08008004, 0x08009024}}, false, 0},
      {"17.01.00", 0x12345678, 0x08003200, {{0x08003004, 0x08003724}}, false, 0},
      {"05.02.00", 0x12345678, 0x0800F800, {{0x0800F000, 0x0800F400}, {0x0800F800, 0x0800FC00}}, false, 256},
      {"05.02.00 hd", 0x12345678, 0x0800F800, {{0x0800F000, 0x08010000}}, false, 512},
      {"03.01.10", 0x12345678, 0x0800F800, {{0x0800F000, 0x0800F400}, {0x0800F800, 0x0800FC00}}, false, 256},
      {"03.01.0f", 0x08003F00, 0x08003F00, {{0x08003C00, 0x08004000}}, true, 256},
      {"40.01.00 hd", 0x08003A00, 0x08003A00, {{0x08003800, 0x08004000}}, true, 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firmware);
    Start(row.firmware);
    const Bytes before = Flash();
    Bytes block = Block(3, 2, row.table_given);
    const Bytes entries = Entries(5);
    ASSERT_EQ(SaveDeviceUserParam(handle_, block.data(), entries.data()), 1);
    const Bytes after = Flash();
    EXPECT_TRUE(ChangedOnlyIn(before, after, row.written));
    frame_->WithFirmware([&](simframe::ProgramFirmware& fw) {
      const auto& sets = fw.Counters().set_ranges;
      // The unit writers (the 16 and 17 rows) send no block set, so an empty list counts as 0
      // words.
      const uint32_t first_words = sets.empty() ? 0 : sets.front().second;
      EXPECT_EQ(first_words, row.first_words);
    });

    Bytes expected_block = block;
    Put32(expected_block, 140, row.table_stored);
    // The range starts one word into the block, so first - 4 is the block's own address. Those
    // four bytes keep their earlier flash content, and the caller's 0xDD does not arrive.
    if (std::string(row.firmware).rfind("16", 0) == 0 || std::string(row.firmware).rfind("17", 0) == 0)
      std::copy_n(before.begin() + (row.written.begin()->first - 4 - simframe::kFlashBase), 4,
                  expected_block.begin());  // a unit write never sends the first word
    Bytes expected_entries = entries;
    if (row.kind_5)
      for (size_t i = 0; i < 5; ++i) expected_entries[i * 12 + 7] = 5;

    // The 0xEE fill marks what the query leaves alone. Five entries take 60 bytes, so byte 60 must
    // still be 0xEE afterwards.
    Bytes got_block(144), got_entries(768, 0xEE);
    ASSERT_EQ(QueryDeviceUserParam(handle_, got_block.data(), got_entries.data()), 1);
    EXPECT_EQ(got_block, expected_block);
    EXPECT_EQ(Bytes(got_entries.begin(), got_entries.begin() + 60), expected_entries);
    EXPECT_EQ(got_entries[60], 0xEE);
    // Ends this row's frame before the next Start builds another.
    TearDown();
  }
}

TEST_F(WritersTest, Type18IsWrittenAt0x0800F000WhileItsQueryReads0x08008000) {
  Start("18.01.00");
  const Bytes before = Flash();
  // Taken before the save. The query must still return these bytes, which shows that the save and
  // the query use different addresses for this type.
  const Bytes seeded = FlashAt(0x08008000, 144);
  const Bytes block = Block(3, 2, 0);
  const Bytes entries = Entries(5);
  ASSERT_EQ(SaveDeviceUserParam(handle_, block.data(), entries.data()), 1);
  EXPECT_TRUE(ChangedOnlyIn(before, Flash(), {{0x0800F000, 0x0800F400}, {0x0800F800, 0x0800FC00}}));
  Bytes stored = block;
  Put32(stored, 140, 0x0800F800);
  EXPECT_EQ(FlashAt(0x0800F000, 144), stored);
  EXPECT_EQ(FlashAt(0x0800F800, 60), entries);
  Bytes got_block(144), got_entries(768);
  ASSERT_EQ(QueryDeviceUserParam(handle_, got_block.data(), got_entries.data()), 1);
  EXPECT_EQ(got_block, seeded);
}

// With both counts zero a null entry pointer is accepted, and the block still gets its table
// address.
TEST_F(WritersTest, ARegionBlockWithoutEntriesIsWrittenAllTheSame) {
  Start("10.05.03");
  const Bytes block = Block(0, 0, 0);
  ASSERT_EQ(SaveDeviceUserParam(handle_, block.data(), nullptr), 1);
  Bytes stored = block;
  Put32(stored, 140, 0x08008800);
  EXPECT_EQ(FlashAt(0x08008000, 144), stored);
}

TEST_F(WritersTest, FailedWritesReturnZero) {
  struct Row {
    const char* firmware;
    void (*fault)(simframe::FirmwareFaults&);
  } rows[] = {
      {"10.05.03", [](simframe::FirmwareFaults& f) { f.flip_after_block_set = true; }},
      {"05.02.00", [](simframe::FirmwareFaults& f) { f.flip_after_block_set = true; }},
      {"03.01.0f", [](simframe::FirmwareFaults& f) { f.flip_after_block_set = true; }},
      {"16.01.00", [](simframe::FirmwareFaults& f) { f.crc_error_after_units = 3; }},
      {"17.01.00", [](simframe::FirmwareFaults& f) { f.lose_final_answer = true; }},
      {"05.02.00 hd", [](simframe::FirmwareFaults& f) { f.backup_mismatch = true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firmware);
    Start(row.firmware);
    // Set after the device is open, so the fault strikes the save and not the opening.
    row.fault(Faults());
    // The 03.01.0f writer checks the given table address. This one is accepted in the round-trip
    // test, so the 0 comes from the fault and not from a refusal.
    const Bytes block = Block(3, 2, 0x08003F00);
    const Bytes entries = Entries(5);
    EXPECT_EQ(SaveDeviceUserParam(handle_, block.data(), entries.data()), 0);
    TearDown();
  }
}

// Refusals: nothing reaches the frame (a scripted interface records every report).
TEST(WritersRefusalTest, CountsAndAddressesOutsideTheWindowsSendNothing) {
  // 171 entries are too many for the 10, 13, 16 and 05 rows, and 107 for the 17 row. The counts -1
  // and 2 add up to a harmless 1, so a check of the sum alone would let them pass. In the third
  // row 160 entries of 12 bytes from 0x08003E00 would end at 0x08004580.
  struct Row {
    const char* firmware;
    int x, y;
    uint32_t table;
    const char* text;
  } rows[] = {
      {"03.01.0f", 2, 1, 0x08050000, "Invalid data address!"},
      {"40.01.00", 2, 1, 0x08007000, "Invalid data address!"},
      {"03.01.0f", 80, 80, 0x08003E00, "Invalid data address!"},  // runs past 0x08003FFF
      {"10.05.03", 100, 71, 0, "Entry count out of range!"},
      {"13.01.00", 171, 0, 0, "Entry count out of range!"},
      {"16.01.00", 100, 71, 0, "Entry count out of range!"},
      {"17.01.00", 100, 7, 0, "Entry count out of range!"},
      {"05.02.00", 100, 71, 0, "Entry count out of range!"},
      {"05.02.00", -1, 2, 0, "Entry count out of range!"},
      {"10.05.03", 2, -5, 0, "Entry count out of range!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.firmware) + " " + std::to_string(row.x) + "+" + std::to_string(row.y));
    test::LoaderRig rig(row.firmware);
    ASSERT_TRUE(rig.Open());
    // Counted after Open, so only reports sent by the save can break the comparison below.
    const size_t opened = rig.iface->Written().size();
    const Bytes block = Block(row.x, row.y, row.table);
    // Negative counts are clamped to zero, as a negative size would turn into a huge allocation.
    const Bytes entries = Entries(std::max(0, row.x) + std::max(0, row.y));
    EXPECT_EQ(SaveDeviceUserParam(rig.loader.get(), block.data(), entries.data()), 0);
    EXPECT_EQ(rig.iface->Written().size(), opened);
    EXPECT_TRUE(rig.Posted(row.text));
  }
  // At the limits the writers accept.
  test::LoaderRig rig("17.01.00");
  ASSERT_TRUE(rig.Open());
  const Bytes block = Block(100, 6, 0);
  const Bytes entries = Entries(106);
  EXPECT_EQ(SaveDeviceUserParam(rig.loader.get(), block.data(), entries.data()), 1);
  std::lock_guard lock(rig.mutex);
  // Entry 105 is the last of 106 and lies at 0x080036EC.
  EXPECT_EQ(rig.fw.ReadFlash(0x08003200 + 105 * 12, 12), Bytes(entries.end() - 12, entries.end()));
  EXPECT_EQ(Le32(rig.fw.ReadFlash(0x08003000 + 140, 4).data()), 0x08003200u);
  EXPECT_EQ(SaveDeviceUserParam(nullptr, block.data(), entries.data()), 0);
}

}  // namespace
}  // namespace unitprofile_writers_test
}  // namespace unitprofile
