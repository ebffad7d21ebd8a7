// The calibration screen on the shared parser: storing the table in the frame's
// device data, the estimator's statistics and table, the window's posts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScopedEnv.h"
#include "forcebench/CalibrationGrid.h"
#include "forcebench/CalibrationScreen.h"
#include "forcebench/test/RecordingPainter.h"
#include "foundation/test/OutsideTool.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"

namespace forcebench_calibration_screen_test {
namespace {

using Bytes = std::vector<uint8_t>;
using forcebench::CalibrationScreen;

// Takes every post at once, with no loop in between, so a test can read the tallies straight after
// its call on the screen.
class RecordingWindow : public forcebench::ICalibrationWindow {
 public:
  void PostPaint() override { ++paints; }
  void Repaint() override { ++repaints; }
  void PostCounts(int s, int r, int c) override { counts.push_back({s, r, c}); }
  void PostCloseTool() override { ++close_tool; }
  void PostClose() override { ++close; }
  int paints = 0, repaints = 0, close_tool = 0, close = 0;
  std::vector<std::vector<int>> counts;
};

// A block of L = 16 + 5 + 44: header bytes, then a tag-1 chunk of a 1 x 3 x 3 table.
Bytes HeldBlock() {
  // The four length bytes are filled in last, once the size is known, and do not count themselves:
  // the block is 4 + 16 + 5 + 44 = 69 bytes and the field holds 65. The header bytes run from 0x40
  // to 0x4F, so the last one, byte 19, has bit 0x02 set; the store test needs that to see the bit
  // cleared.
  Bytes b(4, 0);
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(0x40 + i));
  b.push_back(1);
  b.resize(b.size() + 4);
  device::PutLe32(&b[b.size() - 4], 44);
  Bytes table(44, 0);
  table[0] = 3;
  table[1] = 1;
  table[2] = 3;
  table[3] = 3;
  b.insert(b.end(), table.begin(), table.end());
  device::PutLe32(b.data(), static_cast<uint32_t>(b.size() - 4));
  return b;
}

// Four leading bytes, the last of them n, then the data and zero padding up to 64. n must not
// exceed 60, since the final resize would silently cut off the rest.
Bytes ChunkReport(const uint8_t* data, int n) {
  Bytes r{0x02, 0x00, 0x01, static_cast<uint8_t>(n)};
  r.insert(r.end(), data, data + n);
  r.resize(64, 0);
  return r;
}

class CalibrationScreenTest : public ::testing::Test {
 protected:
  // Also called by hand from a test that needs a fresh screen. The home folder is redirected
  // before the screen is made, so its files land in the temporary folder; folder, sender, window
  // and pool live on between such rounds.
  void SetUp() override {
    home_env_.emplace("KAVREL_HOME", home_.path());
    pool_.SetSinkOpenerForTesting([](int, uint32_t* error) -> std::unique_ptr<platform::DigitizerSink> {
      if (error != nullptr) *error = 2;
      return nullptr;
    });
    screen_ = std::make_unique<CalibrationScreen>(&window_, 1000, 600, clock_, &pool_);
    screen_->SetCommandSender(&sender_);
    screen_->SetIdentity(0x0026, 0x2601, 0x0100);
    const uint8_t features[16] = {0x01};
    screen_->SetFeatureBytes(features);
    screen_->MutableProperties().SetSerialText("SN0000000001");
  }
  void TearDown() override {
    screen_.reset();
    home_env_.reset();
  }
  // Plays the frame's answer in three reports of 4, 60 and 5 bytes: the length field alone, a full
  // report, and the rest of the 69. The tests rely on the screen holding the whole block
  // afterwards.
  void Download() {
    screen_->StartDeviceDataTransfer();
    const Bytes block = HeldBlock();
    Report(ChunkReport(block.data(), 4));
    Report(ChunkReport(block.data() + 4, 60));
    Report(ChunkReport(block.data() + 64, static_cast<int>(block.size()) - 64));
  }
  void Report(const Bytes& r) { screen_->HandleStoredDataReport(r.data(), static_cast<int>(r.size())); }

  testtools::TempDir home_;
  std::optional<device_test::ScopedEnv> home_env_;
  platform::FakeClock clock_;
  JY_KV_Service::VirtualDigitizerPool pool_;
  RecordingWindow window_;
  RecordingCommandSender sender_;
  std::unique_ptr<CalibrationScreen> screen_;
};

ForceTableSet Table(int sections, int rows, int columns, float start) {
  ForceTableSet table = forcebench::MakeForceTable(sections, rows, columns);
  for (auto& s : table.sections) {
    // The counter runs on across sections, so a later base repeats the last value before it:
    // Table(2, 2, 2, 10) gives base 10 with 11 to 14, then base 14 with 15 to 18.
    s.basic = start;
    for (float& v : s.values) v = (start += 1.0f);
  }
  return table;
}

TEST_F(CalibrationScreenTest, StoreWritesTheBlobIntoTheHeldBlockAndStartsTheUpload) {
  EXPECT_FALSE(screen_->HasDigitizer());
  Download();
  ASSERT_EQ(HeldBlock(), screen_->DeviceDataBlock());
  sender_.sent.clear();
  const ForceTableSet table = Table(2, 2, 2, 10.0f);
  ASSERT_TRUE(screen_->StoreForceTableToDevice(table));
  EXPECT_EQ(3, screen_->GetDeviceDataState());
  EXPECT_EQ(0, screen_->DeviceDataByteCount());
  size_t size = 0;
  // With a null buffer the call only reports the size needed; the second call fills a buffer of
  // that size.
  ASSERT_TRUE(SerializeForceTable(table, nullptr, &size));
  Bytes blob(size);
  ASSERT_TRUE(SerializeForceTable(table, blob.data(), &size));
  const Bytes held = HeldBlock();
  Bytes expected(held.begin(), held.begin() + 20);
  // The header carries over except for bit 0x02 of byte 19, which turns 0x4F into 0x4D. The new
  // tag-1 chunk takes the place of the held one, so the length has to be worked out again at the
  // end.
  expected[19] &= static_cast<uint8_t>(~0x02);
  expected.push_back(1);
  expected.resize(expected.size() + 4);
  device::PutLe32(&expected[expected.size() - 4], static_cast<uint32_t>(blob.size()));
  expected.insert(expected.end(), blob.begin(), blob.end());
  device::PutLe32(expected.data(), static_cast<uint32_t>(expected.size() - 4));
  Bytes file{1};
  file.insert(file.end(), expected.begin(), expected.end());
  EXPECT_EQ(file, testtools::ReadBytes(home_.File("Reserved/SN0000000001.ufd")));
  ASSERT_EQ(1u, sender_.sent.size());
  EXPECT_EQ(0x10, sender_.sent[0].bytes[0]);
  EXPECT_EQ(0x04, sender_.sent[0].bytes[1]);
}

TEST_F(CalibrationScreenTest, StoreRefusedWhenAConditionIsUnmet) {
  struct Case {
    const char* what;
    std::function<void(RecordingCommandSender&, CalibrationScreen&)> arrange;
    ForceTableSet table;
  };
  const Case cases[] = {
      {"frame not open", [](RecordingCommandSender& sender, CalibrationScreen&) { sender.hid_open = false; }, Table(1, 3, 3, 1)},
      {"no stored device data", [](RecordingCommandSender&, CalibrationScreen& screen) { screen.SetIdentity(0x0003, 0x0301, 0x0100); },
       Table(1, 3, 3, 1)},
      {"no pressure support",
       [](RecordingCommandSender&, CalibrationScreen& screen) {
         const uint8_t none[16] = {};
         screen.SetFeatureBytes(none);
       },
       Table(1, 3, 3, 1)},
      {"transfer state not 2", [](RecordingCommandSender&, CalibrationScreen& screen) { screen.SetDeviceDataState(0); },
       Table(1, 3, 3, 1)},
      {"table without sections", [](RecordingCommandSender&, CalibrationScreen&) {}, ForceTableSet{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new screen for each case undoes changes to identity, features and state. The sender
    // outlives the screen, so hid_open has to be put back by hand.
    TearDown();
    sender_.hid_open = true;
    SetUp();
    Download();
    ASSERT_EQ(HeldBlock(), screen_->DeviceDataBlock());
    sender_.sent.clear();
    c.arrange(sender_, *screen_);
    // Read after the arrangement, because one case changes the state itself; a refusal must leave
    // whatever it finds.
    const int state = screen_->GetDeviceDataState();
    EXPECT_FALSE(screen_->StoreForceTableToDevice(c.table));
    EXPECT_EQ(state, screen_->GetDeviceDataState());
    EXPECT_TRUE(sender_.sent.empty());
    screen_->SetDeviceDataState(2);
    EXPECT_EQ(HeldBlock(), screen_->DeviceDataBlock());
    EXPECT_FALSE(std::filesystem::exists(home_.File("Reserved/SN0000000001.ufd")));
  }
  // Nothing read from the frame yet.
  TearDown();
  SetUp();
  // State 2 is forced without a download, which leaves the missing block as the ground for the
  // refusal.
  screen_->SetDeviceDataState(2);
  EXPECT_FALSE(screen_->StoreForceTableToDevice(Table(1, 3, 3, 1)));
}

TEST_F(CalibrationScreenTest, StatisticsComeFromTheEstimatorOfTheAssignedTable) {
  forcebench::ForceSectionStatistics stats;
  stats.drop_measure = -7;
  screen_->GetSectionStatistics(0, &stats);
  EXPECT_EQ(-7.0f, stats.drop_measure);  // no table: the caller's values stay
  screen_->AssignForceTable(forcebench::MakeForceTable(2, 1, 1));
  screen_->SetSectionValue(42.5f);
  screen_->GetSectionStatistics(1, &stats);
  EXPECT_EQ(42.5f, stats.drop_measure);
  // The marker goes back in, or the 42.5 from section 1 would hide whether this call wrote
  // anything. Two sections allow indexes 0 and 1, so 2 must leave the caller's struct alone.
  stats.drop_measure = -7;
  screen_->GetSectionStatistics(2, &stats);
  EXPECT_EQ(-7.0f, stats.drop_measure);
  // Before the first paint the step posts nothing; after it one paint per step.
  EXPECT_EQ(0, window_.paints);
  forcebench_test::RecordingPainter painter;
  screen_->Paint(painter);
  screen_->SetSectionValue(1.0f);
  EXPECT_EQ(1, window_.paints);
}

TEST_F(CalibrationScreenTest, ConfirmationWithoutAStoreOfOursSetsDoneAndAFailureStoresAgain) {
  Download();
  screen_->OnDeviceFileRemoved(0);  // stores the (all-zero) result table again
  EXPECT_FALSE(screen_->Snapshot().done);
  // The argument 1 reports success and sets done, where 0 did not; stored stays false, as the test
  // never asked for a store itself.
  screen_->OnDeviceFileRemoved(1);
  EXPECT_TRUE(screen_->Snapshot().done);
  EXPECT_FALSE(screen_->Snapshot().stored);
}

}  // namespace
}  // namespace forcebench_calibration_screen_test
