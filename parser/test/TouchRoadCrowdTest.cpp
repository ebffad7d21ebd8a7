// More fingers than the frame reports (its limit is twenty) on the raw-level frame:
// the frame's own measurement frames, noise on, handed straight to a screen's bulk
// channel as the benchmarks of the whole road do (a scene holds twenty touches at
// most), every reported point compared with the fingers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/screen/BulkDataChannel.h"
#include "parser/TCvScreen.h"
#include "parser/test/PlainRoadSettings.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/Scene.h"
#include "records/ParserConfigLoader.h"
#include "records/TouchEventRecords.h"

namespace parser_touch_road_crowd_test {
namespace {

// The points (down or move) of the frame being fed, in mm.
struct Seen {
  std::vector<std::pair<double, double>> points;
};

void Collect(const TouchPointData* event, void* context) {
  auto* seen = static_cast<Seen*>(context);
  if (event->kind == kTouchDown || event->kind == kTouchMove) {
    seen->points.emplace_back(event->x * simframe::kWidthMm / 32768.0,
                              event->y * simframe::kHeightMm / 32768.0);
  }
}

// Forty fingers of 10 mm in frame `frame`. Spread: on an 8 x 5 grid over the frame,
// each circling 15 mm around its place once a second with its own phase. Crowded: a
// 10 x 4 grid of 45 mm in the middle of the frame, the rows moving against each other
// 15 mm along x and back over two seconds.
std::vector<simframe::ActiveTouch> FortyFingers(bool crowded, int frame) {
  std::vector<simframe::ActiveTouch> out;
  for (int k = 0; k < 40; ++k) {
    const auto id = static_cast<uint8_t>(k + 1);
    if (!crowded) {
      const double cell_w = simframe::kWidthMm / 8;
      const double cell_h = simframe::kHeightMm / 5;
      const double phase = 2.0 * M_PI * (frame / 100.0 + k / 40.0);
      out.push_back({id, (k % 8 + 0.5) * cell_w + 15 * std::cos(phase),
                     (k / 8 + 0.5) * cell_h + 15 * std::sin(phase), 10.0});
    } else {
      const int row = k / 10;
      const double shift = 15 * std::sin(2.0 * M_PI * frame / 200.0) * (row % 2 == 0 ? 1 : -1);
      out.push_back({id, 500 + 45 * (k % 10 - 4.5) + shift, 280 + 45 * (row - 1.5), 10.0});
    }
  }
  return out;
}

// The screen as the programs make it, with the plain settings of the touch road
// (smoothing, click optimisation, stylus, force, anti-jitter and idle handling off,
// no interpolated frames, the km tracker).
std::unique_ptr<CTCvScreen> PlainScreen(Seen* seen) {
  auto screen = std::make_unique<CTCvScreen>();
  screen->SetConfigLoader([](const std::string& serial, ParserSettings& settings,
                             ParserScreenChoices& choices) {
    ParserConfigSources sources;
    sources.folder = "/nonexistent-kavrel-crowd-config";
    bool section_found = false;
    if (!LoadParserConfig(serial, settings, choices, section_found, sources)) return false;
    touchroad::MakePlain(settings);
    return true;
  });
  screen->InitParser();
  screen->SetOutputCallback(&Collect, seen);
  screen->SetBulkOnly(true);
  return screen;
}

// Forty fingers moving for three seconds after the warm-up, spread or crowded: from
// the second second on, the frame reports its twenty touches in every frame (a blob
// no run of the frame chose, or one a ghost rule took for a crossing, is still a
// tracked touch's finger), whatever the noise. Most lie on fingers: spread, at least
// seventeen in every frame.
TEST(TouchRoadCrowd, FortyFingersFillTheFrameInEveryFrame) {
  for (bool crowded : {false, true}) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(std::string(crowded ? "crowded" : "spread") + ", noise seed " +
                   std::to_string(seed));
      Seen seen;
      std::unique_ptr<CTCvScreen> screen = PlainScreen(&seen);
      BulkDataChannel& channel = screen->Channel();
      auto description = simframe::EncodeDescriptionPacket();
      channel.DispatchPacketForTesting(description.data(),
                                       static_cast<uint32_t>(description.size()));
      ASSERT_TRUE(screen->IsGeometryReady());
      simframe::FrameSynth synth(seed, true);
      std::vector<uint8_t> packet(simframe::kMeasurementFrameSize);
      const auto feed = [&](const std::vector<simframe::ActiveTouch>& touches) {
        synth.Build(touches, packet.data());
        seen.points.clear();
        channel.DispatchPacketForTesting(packet.data(), static_cast<uint32_t>(packet.size()));
        channel.ProcessQueuedFramesForTesting();
      };
      // The light levels settle over untouched frames first.
      for (int i = 0; i < 300; ++i) feed({});
      size_t least_points = std::numeric_limits<size_t>::max();
      size_t least_on_fingers = std::numeric_limits<size_t>::max();
      for (int f = 0; f < 300; ++f) {
        const std::vector<simframe::ActiveTouch> fingers = FortyFingers(crowded, f);
        feed(fingers);
        if (f < 100) continue;
        std::vector<bool> matched(fingers.size(), false);
        size_t on_fingers = 0;
        for (const auto& [x, y] : seen.points) {
          for (size_t k = 0; k < fingers.size(); ++k) {
            if (!matched[k] && std::hypot(x - fingers[k].x_mm, y - fingers[k].y_mm) < 5) {
              matched[k] = true;
              ++on_fingers;
              break;
            }
          }
        }
        least_points = std::min(least_points, seen.points.size());
        least_on_fingers = std::min(least_on_fingers, on_fingers);
      }
      EXPECT_EQ(least_points, 20u);
      if (!crowded) {
        EXPECT_GE(least_on_fingers, 17u);
      }
    }
  }
}

}  // namespace
}  // namespace parser_touch_road_crowd_test
