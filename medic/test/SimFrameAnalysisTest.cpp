// The axis analysis on frames of the simulated frame (model A) as the device layer
// reads them: through the bulk channel of the platform's back ends, the description
// applied by the screen, the references subtracted by the layer's ambient correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/LightGeometry.h"
#include "device/screen/UsbKVScreenWithLog.h"
#include "medic/AxisDataAnalyser.h"
#include "medic/CheckResult.h"
#include "medic/DeviceProperties.h"
#include "medic/test/MedicTestSupport.h"
#include "platform/BulkChannel.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace medic_sim_frame_analysis_test {
namespace {

using namespace JY_ANE;

// Plays a scene through a simulated frame and feeds what is read to the analysis. Describe must
// succeed before Judge, because the screen's record and the ambient correction both depend on the
// description. The clock is declared first and so is destroyed last, since the frame keeps a
// pointer to it.
class SimFrameAnalysis {
 public:
  explicit SimFrameAnalysis(const std::string& scene_text) {
    simframe::Scene scene;
    std::string error;
    EXPECT_TRUE(simframe::ParseScene(scene_text, &scene, &error)) << error;
    simframe::SimFrameOptions options;
    // Scene time advances with the reads, 10 ms for each frame, and not with real time, so a test
    // sees the same frames however slowly it runs.
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    frame_ = std::make_shared<simframe::SimFrame>(std::move(scene), options);
    // The back ends have to be in place before the channel is opened, as the bulk factory asked
    // below is the one they install.
    backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    uint32_t open_error = 0;
    channel_ = platform::BulkFactory()(frame_->Identity().bulk, &open_error);
    EXPECT_NE(channel_, nullptr) << open_error;
  }

  // The channel is closed and released before the members go, while the back ends that made it are
  // still installed.
  ~SimFrameAnalysis() {
    if (channel_) channel_->Close();
    channel_.reset();
  }

  // Asks for the description, applies it and sets up the ambient correction.
  bool Describe() {
    // Only the first four bytes are given; the language fills the other seven with zeros.
    const uint8_t request[11] = {0x10, 0x02, 0x05, 0xFF};
    size_t written = 0;
    if (channel_->Write(request, &written) != 0) return false;
    std::vector<uint8_t> packet;
    if (Read(&packet) != 0 || packet.size() != simframe::kDescriptionPacketSize) return false;
    screen_.SetBulkOnly(true);
    // The first eight bytes of the packet are not part of the description and are skipped.
    if (!screen_.ApplyBulkDescription(packet.data() + 8, packet.size() - 8)) return false;
    // The geometry is taken from the screen, so it is only right after the description has been
    // applied.
    ambient_.Configure(MakeLightGeometry(screen_));
    return true;
  }

  // Returns the channel's error code, 0 for success. The buffer starts at 65536 bytes and is cut
  // to what arrived, so a failed read leaves the packet empty.
  int Read(std::vector<uint8_t>* packet) {
    packet->assign(0x10000, 0);
    size_t n = 0;
    const int r = channel_->Read(*packet, &n);
    packet->resize(n);
    return r;
  }

  // `frames` frames, ambient-corrected, into an analyser of the screen's record; its
  // verdict.
  CheckResult Judge(int frames) {
    // Each call starts a new analyser, so a verdict covers only its own frames, while the scene
    // goes on from where the previous call stopped.
    AxisDataAnalyser analyser(MakeDeviceProperties(screen_));
    const size_t leds = simframe::kReferenceBytes;
    for (int i = 0; i < frames; ++i) {
      std::vector<uint8_t> f;
      EXPECT_EQ(Read(&f), 0);
      EXPECT_EQ(f.size(), simframe::kMeasurementFrameSize);
      // The check above does not end the function, and slicing a short frame below would run past
      // its end.
      if (f.size() != simframe::kMeasurementFrameSize) break;
      // The correction works on the frame in place, so it must come before the values are copied
      // out.
      EXPECT_TRUE(ambient_.SubtractAmbient(f.data(), f.size()));
      // The LED values start at byte 6, one byte each, and are widened to the 32-bit integers the
      // analyser takes.
      const std::vector<int32_t> led_values(f.begin() + 6, f.begin() + 6 + static_cast<long>(leds));
      const std::vector<int32_t> levels(f.begin() + simframe::kSampleOffset,
                                        f.begin() + simframe::kSampleOffset + simframe::kSampleBytes);
      EXPECT_TRUE(analyser.AddFrame(led_values, levels));
    }
    return analyser.Judge();
  }

  UsbKVScreenWithLog& screen() { return screen_; }
  simframe::SimFrame& frame() { return *frame_; }

 private:
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
  std::shared_ptr<platform::BulkChannel> channel_;
  UsbKVScreenWithLog screen_;
  AmbientCorrection ambient_;
};

TEST(SimFrameAnalysisTest, BoardsOfTheDescriptionCoverEveryLed) {
  medic_test::TempDataDir dir;
  SimFrameAnalysis sim("warmup 0\n1000 end\n");
  ASSERT_TRUE(sim.Describe());
  const JY_ANE::DeviceProperties p = MakeDeviceProperties(sim.screen());
  // The boards add up to 46 + 46 + 46 + 47 = 185 LEDs on X and 52 + 52 = 104 on Y.
  EXPECT_EQ(p.XB, (std::vector<int32_t>{46, 46, 46, 47}));
  EXPECT_EQ(p.YB, (std::vector<int32_t>{52, 52}));
}

TEST(SimFrameAnalysisTest, IdleIsNormalAndFiveDarkXLedsReadAsWeakLines) {
  medic_test::TempDataDir dir;
  SimFrameAnalysis sim("warmup 0\n100 dark x 60 5\n1000 end\n");
  ASSERT_TRUE(sim.Describe());
  EXPECT_EQ(sim.Judge(10).state, kCheckNormal);  // scene time 0..90
  // These ten frames fall at 100 to 190 ms, so each one is read after the event. The scene darkens
  // five X LEDs from 60 on, well inside the second board (46 to 91), so they count as single weak
  // lights and not as a dead board.
  const CheckResult dark = sim.Judge(10);
  EXPECT_EQ(dark.state, kCheckLightsWeak) << CheckResultText(dark);
  EXPECT_EQ(dark.number, 5) << CheckResultText(dark);
}

// What the scene's light events look like to the analysis, ten frames after each.
TEST(SimFrameAnalysisTest, AmbientLightAndADarkBoardGiveTheirVerdicts) {
  struct Row {
    const char* event;
    std::vector<int32_t> states;  // any of these
  };
  // Both dark events cover exactly one board: X LEDs 0 to 45 are the first X board, and Y LEDs 52
  // to 103 the second Y board. Either of two verdicts is accepted for them.
  const Row rows[] = {
      {"100 ambient 240", {kCheckAmbientHeavy}},
      {"100 dark x 0 46", {kCheckPcbBroken, kCheckConnectionBroken}},
      {"100 dark y 52 52", {kCheckPcbBroken, kCheckConnectionBroken}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    medic_test::TempDataDir dir;
    // A new simulation for each row sets scene time back to 0, so the first ten frames again come
    // before the event.
    SimFrameAnalysis sim(std::string("warmup 0\n") + row.event + "\n1000 end\n");
    ASSERT_TRUE(sim.Describe());
    // The normal verdict first shows that the later one is caused by the event and not by the
    // scene itself.
    EXPECT_EQ(sim.Judge(10).state, kCheckNormal);
    const CheckResult result = sim.Judge(10);
    EXPECT_NE(std::find(row.states.begin(), row.states.end(), result.state), row.states.end())
        << CheckResultText(result);
  }
}

TEST(SimFrameAnalysisTest, ReadFailuresFailThreeReadsWithTheFramePlugged) {
  medic_test::TempDataDir dir;
  SimFrameAnalysis sim("warmup 0\n20 readfail 3\n1000 end\n");
  ASSERT_TRUE(sim.Describe());
  // Frames at 0 and 10 ms; at 20 ms the next three reads fail; then frames again.
  const int expected[] = {0, 0, platform::kBulkErrorGenFailure, platform::kBulkErrorGenFailure, platform::kBulkErrorGenFailure, 0};
  for (size_t i = 0; i < std::size(expected); ++i) {
    std::vector<uint8_t> f;
    EXPECT_EQ(sim.Read(&f), expected[i]) << i;
    EXPECT_EQ(f.size(), expected[i] == 0 ? simframe::kMeasurementFrameSize : 0u) << i;
    // A failed read alone is no sign of removal: the frame stays plugged throughout, and the sixth
    // read delivers again.
    EXPECT_TRUE(sim.frame().IsPlugged());
  }
}

}  // namespace
}  // namespace medic_sim_frame_analysis_test
