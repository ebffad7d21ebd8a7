// The data-rate check of measurement frames, on the calling thread with a fake clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/BulkDescriptionBlock.h"
#include "device/test/ScopedEnv.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

namespace device_data_rate_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kLx = 8, kLy = 6;

// Records the reported states in order and counts releases, taken here to be a single four-byte
// value word with all bits set.
class RateScreen : public CUsbKVScreen {
 public:
  void OnDataRateState(int state) override { states.push_back(state); }
  void OnValueWords(const uint32_t* words, int byte_count) override {
    if (byte_count == 4 && words[0] == 0xFFFFFFFFu) ++releases;
  }
  std::vector<int> states;
  int releases = 0;
};

Bytes Block(uint16_t major, uint16_t build) {
  return descriptiontest::BulkDescriptionBlock(kLx, kLy, 1, 1, major, build);
}

// Builds 8 + 6 + 12 + 8 + 6 = 40 bytes, all 200 except the first six: a fixed 32-bit word, then at
// byte 4 the 16-bit header word that the rate check reads.
Bytes Frame(uint16_t header_word) {
  Bytes f(kLx + kLy + 12 + kLx + kLy, 200);
  device::PutLe32(f.data(), 0x11223344);
  device::PutLe16(&f[4], header_word);
  return f;
}

class DataRateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    home_ = std::filesystem::temp_directory_path() /
            ("kavrel-rate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    home_env_.emplace("KAVREL_HOME", home_.string());
    platform::SetRegistryFolderForTesting((home_ / "registry").string());
  }
  void TearDown() override {
    // The registry and the environment are turned away from the folder before it is deleted.
    platform::SetRegistryFolderForTesting("");
    home_env_.reset();
    std::filesystem::remove_all(home_);
  }
  void Make(RateScreen& screen, uint16_t major, uint16_t build) {
    screen.SetBulkOnly(true);
    const Bytes block = Block(major, build);
    ASSERT_TRUE(screen.ApplyBulkDescription(block.data(), block.size()));
    screen.Channel().ClearMaxLightSkipCount();
  }
  void Feed(RateScreen& screen, uint16_t header_word) {
    Bytes f = Frame(header_word);
    screen.Channel().DispatchPacketForTesting(f.data(), static_cast<uint32_t>(f.size()));
  }

  // Declared before the override that refers to it, so it is also destroyed after it. Time moves
  // only through Advance.
  platform::FakeClock clock_{1000};
  platform::ScopedClockOverride use_clock_{clock_};
  std::filesystem::path home_;
  std::optional<device_test::ScopedEnv> home_env_;
};

TEST_F(DataRateTest, Type11NonZeroHeaderReleasesAndNeverQueues) {
  RateScreen screen;
  Make(screen, 11, 100);
  // Header 5 gives state 1 and a release without queueing; header 0 gives state 0 and is the one
  // frame queued.
  Feed(screen, 5);
  Feed(screen, 0);
  EXPECT_EQ(screen.states, (std::vector<int>{1, 0}));
  EXPECT_EQ(screen.releases, 1);
  EXPECT_EQ(screen.Channel().QueuedFrames(), 1);
}

// The frames arrive at 1000, 4000, 5001, 9002 and 10002 ms. The report at 5001 restarts the
// measurement, so the fourth frame comes 4001 ms into it and the fifth 5001 ms, just past both
// limits.
TEST_F(DataRateTest, ClassifiedAfterFourSecondsAveragedOverFive) {
  RateScreen screen;
  Make(screen, 4, 4);
  screen.SetProtocolLevel(0x221);
  Feed(screen, 3000);     // starts the clock
  clock_.Advance(3000);
  Feed(screen, 3000);     // within 4 s: not examined
  EXPECT_TRUE(screen.states.empty());
  clock_.Advance(1001);
  Feed(screen, 600);      // class 2 = the remembered class: reported at once
  EXPECT_EQ(screen.states, (std::vector<int>{2}));
  clock_.Advance(4001);
  Feed(screen, 3000);     // class 0 differs: summing starts
  clock_.Advance(1000);
  Feed(screen, 1000);     // 5001 ms: (3000 + 1000) / 2 = 2000, class 1
  EXPECT_EQ(screen.states, (std::vector<int>{2, 1}));
}

TEST_F(DataRateTest, OtherTypesReportNoRateEveryFiveSeconds) {
  RateScreen screen;
  Make(screen, 26, 100);
  Feed(screen, 3000);
  // Exactly 5000 ms is not enough; the report comes with the first frame beyond it, one
  // millisecond later.
  clock_.Advance(5000);
  Feed(screen, 3000);
  EXPECT_TRUE(screen.states.empty());
  clock_.Advance(1);
  Feed(screen, 3000);
  EXPECT_EQ(screen.states, (std::vector<int>{3}));
}

}  // namespace
}  // namespace device_data_rate_test
