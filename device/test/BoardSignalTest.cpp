// The board signal check: dark-LED runs against the segment table, windows of ten
// frames, at most two signal-processor resets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/RecordingCommandSender.h"
#include "device/test/ScopedEnv.h"
#include "foundation/test/OutsideTool.h"

namespace device_board_signal_test {
namespace {

constexpr int kLx = 20, kLy = 10;

class BoardSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_env_.emplace("KAVREL_HOME", home_.path());
    screen_.SetCommandSender(&sender_);
    screen_.SetIdentity(0x0039, 0x3901, 0x0007);
    auto& p = screen_.MutableProperties();
    p.x_led_count = kLx;
    p.y_led_count = kLy;
    p.x_axis_count = 1;
    p.SetSerialText("BC0000000001");
    screen_.SetReportSinks({}, [this](const std::string& t) { lines_.push_back(t); });
    SetSlots({3, 4, 9});
  }
  void TearDown() override { home_env_.reset(); }

  // Slots listed newest first.
  void SetSlots(const std::vector<uint16_t>& newest_first) {
    auto& table = screen_.Segments();
    table.count = static_cast<uint16_t>(newest_first.size());
    for (size_t i = 0; i < newest_first.size(); ++i) {
      device::PutLe16(table.records[newest_first.size() - 1 - i].data() + 2, newest_first[i]);
    }
  }
  // A frame whose top `dark` LEDs read 10 (below 26), the rest 200.
  std::vector<uint8_t> Frame(int dark) const {
    const int leds = kLx + kLy;
    std::vector<uint8_t> f(12 + 2 * leds, 200);
    for (int i = 0; i < dark; ++i) f[12 + leds + leds - 1 - i] = 10;
    return f;
  }
  bool Check(int dark) {
    auto f = Frame(dark);
    return screen_.CheckBoardSignal(f.data(), static_cast<int>(f.size()));
  }
  int Resets() const {
    int n = 0;
    for (const auto& c : sender_.sent) n += c.bytes[0] == 0x11 && c.bytes[1] == 0xFE;
    return n;
  }
  bool Window(int dark) {
    bool result = false;
    for (int i = 0; i < 10; ++i) result = Check(dark);
    return result;
  }

  testtools::TempDir home_;
  std::optional<device_test::ScopedEnv> home_env_;
  RecordingCommandSender sender_;
  CUsbKVScreen screen_;
  std::vector<std::string> lines_;
};

TEST_F(BoardSignalTest, DarkRunsAgainstNewestSlots) {
  struct Row {
    const char* what;
    std::vector<uint16_t> slots;
    int dark;
    bool bad;
  };
  const Row rows[] = {
      {"7 - 3 - 4 reaches 0", {3, 4, 9}, 7, true},
      {"still above 0 after three", {2, 1, 1}, 7, true},
      {"goes negative", {8, 4, 9}, 7, false},
      {"too few slots", {2}, 7, false},
      {"no dark LED", {3, 4, 9}, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetSlots(r.slots);
    EXPECT_EQ(r.bad, Window(r.dark));
  }
}

TEST_F(BoardSignalTest, NineBadThenGoodIsBadAndResetsAtMostTwice) {
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Check(7));
  EXPECT_TRUE(Check(0));  // the tenth frame judges the window
  EXPECT_EQ(1, Resets());
  ASSERT_EQ(1u, lines_.size());
  EXPECT_NE(std::string::npos, lines_[0].find(" RESETWQFPGA 0X11 0XFE\n"));
  EXPECT_TRUE(Window(7));  // second reset, after-reset record says bad
  EXPECT_EQ(2, Resets());
  EXPECT_NE(std::string::npos, lines_[1].find("After Reset FPGA,The signal is bad."));
  EXPECT_TRUE(Window(7));  // attempt counter 3: no third reset
  EXPECT_EQ(2, Resets());
  EXPECT_NE(std::string::npos, lines_[3].find("After Reset FPGA,The signal is bad."));
  EXPECT_EQ(4u, lines_.size());
  EXPECT_FALSE(Window(0));  // a clean window sets the counter back to 1
  EXPECT_TRUE(Window(7));
  EXPECT_EQ(3, Resets());
  auto r = testtools::RunTool(
      {"/usr/bin/gzip", "-t", home_.File("log/BC0000000001wq_error_signal.data.gz")});
  EXPECT_EQ(0, r.status) << r.output;
}

TEST_F(BoardSignalTest, VN7SerialExaminesOnlyXLeds) {
  screen_.MutableProperties().SetSerialText("VN7000000001");
  // The top 7 LEDs are Y LEDs: a VN7 frame starts at the last X LED and sees none dark.
  EXPECT_FALSE(Window(7));
  EXPECT_EQ(0, Resets());
}

}  // namespace
}  // namespace device_board_signal_test
