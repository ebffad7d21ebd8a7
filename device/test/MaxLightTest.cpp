// The maximum-light measurement: 11 BD, the frame's 06 03, the handshake thread's
// 11 BE, the frame's 06 05, and the report lines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/base/RuntimeTimings.h"
#include "device/screen/UsbKVScreen.h"

namespace device_max_light_test {
namespace {

// A frame that answers 11 BD with 06 03 and (when `answers`) 11 BE with 06 05.
class AnsweringFrame : public device::ICommandSender {
 public:
  explicit AnsweringFrame(CUsbKVScreen* screen, bool answers) : screen_(screen), answers_(answers) {}
  bool IsHidOpen() const override { return true; }
  bool IsBulkOpen() const override { return false; }
  // Records the command before answering it, so Sent keeps the order of sending. The lock ends
  // before Feed: that runs the screen's report handling on this same thread, and a command sent
  // from there would need the mutex again.
  int Deliver(const UsbCommandReport& c) override {
    {
      std::lock_guard lock(mutex_);
      // The length is given because the command bytes carry no terminating zero of their own.
      sent_.push_back(std::string(reinterpret_cast<const char*>(c.bytes.data()), 2));
    }
    if (c.bytes[0] == 0x11 && c.bytes[1] == 0xBD) Feed(0x03);
    if (c.bytes[0] == 0x11 && c.bytes[1] == 0xBE && answers_) Feed(0x05);
    return 0;
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void Feed(uint8_t b1) {
    uint8_t r[64] = {0x06, b1};
    screen_->OnInputReport(r, 64);
  }
  CUsbKVScreen* screen_;
  bool answers_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST(MaxLightTest, RunsTheHandshakeAndReports) {
  device::RuntimeTimings t;
  t.handshake_ms = 5;
  t.max_light_ms = 5000;
  device::ScopedRuntimeTimings use(t);
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    // Without the 06 05 the measurement waits out its whole limit, so this round cuts it from 5000
    // to 300 ms.
    if (!answers) t.max_light_ms = 300;
    device::ScopedRuntimeTimings shorter(t);
    CUsbKVScreen screen;
    screen.SetIdentity(0x0005, 0x0501, 0x0001);  // an early frame
    AnsweringFrame frame(&screen, answers);
    screen.SetCommandSender(&frame);
    std::vector<std::string> lines;
    screen.SetReportSinks([&](const std::string& s) { lines.push_back(s); }, {});
    EXPECT_EQ(answers, screen.MeasureMaxLight());
    EXPECT_FALSE(screen.MaxLightPending());
    EXPECT_EQ(100, screen.FrameSkipCount());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" startGetMaxLight\n"));
    EXPECT_NE(std::string::npos,
              lines[1].find(answers ? " GetMaxLight: OK\n" : " GetMaxLight: Failed\n"));
    const auto sent = frame.Sent();
    // The test asks for at least two commands, not exactly two, and stops here if there are fewer,
    // because the lines below index both.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ("\x11\xBD", sent[0]);
    EXPECT_EQ("\x11\xBE", sent[1]);
    // The frame is declared after the screen and so destroyed before it; the screen has to let go
    // of the pointer first.
    screen.SetCommandSender(nullptr);
  }
}

TEST(MaxLightTest, CancelEndsTheWaitAndLaterFramesNeedNothing) {
  device::RuntimeTimings t;
  t.max_light_ms = 10000;
  device::ScopedRuntimeTimings use(t);
  CUsbKVScreen screen;
  screen.SetIdentity(0x0005, 0x0501, 0x0001);
  std::vector<std::string> lines;
  screen.SetReportSinks([&](const std::string& s) { lines.push_back(s); }, {});
  // Setting the event only once the measurement is pending makes the cancel fall inside it. No
  // sender is set, so nothing can answer, and the 10000 ms are only a ceiling.
  std::thread closer([&] {
    while (!screen.MaxLightPending()) std::this_thread::yield();
    screen.MaxLightCancelEvent().Set();
  });
  EXPECT_FALSE(screen.MeasureMaxLight());
  closer.join();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[1].find(" GetMaxLight: Canceled\n"));
  CUsbKVScreen later;
  later.SetIdentity(0x0039, 0x3901, 0x0007);
  // With no sender to answer, true here means that this type needs no measurement.
  EXPECT_TRUE(later.MeasureMaxLight());
}

}  // namespace
}  // namespace device_max_light_test
