// Any bytes through the calculate functions of libKavrelPanelMath.so stay within the
// caller's buffers. The buffers are allocated at exactly the sizes the header names,
// so the address sanitizer sees any write past them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "panelmath/test/LevelFrameGenerator.h"
#include "platform/DynamicLibrary.h"

namespace panelmath_robustness_test {
namespace {

using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

// Each layout gets its own generator and a fresh init call, since the warm-up and the 150 rounds
// after it run against that layout's geometry. ASSERT rather than EXPECT ends the test at the
// first bad result.
TEST(PanelMathRobustnessTest, RandomPacketsStayInBounds) {
  std::string error;
  auto lib = platform::DynamicLibrary::Open(KAVREL_PANELMATH_SO, &error);
  ASSERT_TRUE(lib) << error;
  auto init = lib->Function<decltype(&InitADPDDevice)>("InitADPDDevice");
  auto calculate = lib->Function<decltype(&ADPDCalculate)>("ADPDCalculate");
  auto calculate4k = lib->Function<decltype(&AD4KCalculate)>("AD4KCalculate");
  ASSERT_TRUE(init && calculate && calculate4k);

  // The fixed seed with a plain modulo makes every run draw the same packets, so a failing round
  // can be repeated. below(n) gives 0 to n - 1 and needs n above zero.
  std::mt19937 random(12345);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<PanelLayout> panels(4);
  panels[0].nx = 40, panels[0].ny = 24, panels[0].kX = panels[0].kY = 9, panels[0].step = 3;
  panels[1].nx = 30, panels[1].ny = 20, panels[1].kX = 9, panels[1].kY = 0, panels[1].step = -2;
  panels[1].marginXLow = 100, panels[1].marginYHigh = 2550;
  panels[2].nx = 24, panels[2].ny = 16, panels[2].kX = panels[2].kY = 5, panels[2].step = 8,
  panels[2].serial = "VN7", panels[2].windowed = true;
  panels[3].nx = 12, panels[3].ny = 9, panels[3].kX = panels[3].kY = 1, panels[3].step = 1;

  for (const PanelLayout& layout : panels) {
    LevelFrameGenerator gen(layout);
    const PanelMathInitRecord record = gen.InitRecord();
    ASSERT_EQ(init(&record, 0), 1);
    // The generator's warm-up frames go in first and their results are ignored, so the rounds
    // below start from a library that has already taken ordinary input.
    for (const auto& frame : gen.WarmUp()) {
      std::vector<uint8_t> out(PANELMATH_OUT_BYTES);
      std::vector<int> words(PANELMATH_STATUS_INTS);
      int status = -1;
      calculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
    }
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> packet;
      switch (below(4)) {
        case 0: {  // discs anywhere, also off the panel
          // The list may be empty. Centres run from -500 to 3499 and from -500 to 2499, and the
          // third value from 10 to 609.
          std::vector<Disc> discs(static_cast<size_t>(below(30)));
          for (Disc& d : discs) d = Disc{below(4000) - 500.0, below(3000) - 500.0, 10.0 + below(600)};
          packet = gen.Next(discs);
          break;
        }
        case 1:  // random levels, right length
          packet = gen.Next();
          // Starting at 4 keeps the generator's first four bytes, so only what follows them is
          // noise.
          for (size_t i = 4; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(random());
          break;
        case 2:  // random length and kind
          // Lengths run from 0 to FrameLength() + 39, which covers empty, cut short and overlong
          // packets.
          packet.resize(static_cast<size_t>(below(gen.FrameLength() + 40)));
          for (auto& b : packet) b = static_cast<uint8_t>(random());
          if (packet.size() >= 4 && below(2)) {
            const uint32_t kinds[] = {0x11223344u, 0x80808080u, 0x01777777u, 0x78787878u};
            const uint32_t w = kinds[below(4)];
            // The word is stored low byte first. The choice 0x80808080 puts 0x80 in packet[0], so
            // such a packet goes to calculate4k below.
            for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(w >> (8 * i));
          }
          break;
        default:  // a large-frame packet
          packet.resize(static_cast<size_t>(below(2000)));
          for (auto& b : packet) b = static_cast<uint8_t>(random());
          if (packet.size() >= 4) packet[0] = packet[1] = packet[2] = packet[3] = 0x80;
          break;
      }
      std::vector<uint8_t> out(PANELMATH_OUT_BYTES);
      std::vector<int> words(PANELMATH_STATUS_INTS);
      std::vector<uint8_t> extra(PANELMATH_EXTRA_BYTES);
      int status = -1, extra_count = 0;
      // data() of an empty vector may or may not be null, so the empty case is pinned to a null
      // pointer with length 0.
      const uint8_t* data = packet.empty() ? nullptr : packet.data();
      const int len = static_cast<int>(packet.size());
      // Only the first byte decides the entry point, so purely random packets can reach
      // calculate4k as well.
      const int n = (packet.size() >= 4 && packet[0] == 0x80)
                        ? calculate4k(data, len, out.data(), &status, words.data(), &extra_count, extra.data())
                        : calculate(data, len, out.data(), &status, words.data());
      ASSERT_TRUE(n == 0 || (n > 8 && n <= PANELMATH_OUT_BYTES)) << n;
      if (n > 8) {
        // out[4] is the record count and each record takes 16 bytes: three records give 6 + 48 + 2
        // = 56.
        ASSERT_EQ(n, 6 + 16 * out[4] + 2);
      }
      // extra_count stays 0 when calculate ran, as that call does not receive it.
      ASSERT_GE(extra_count, 0);
      ASSERT_LE(extra_count, PANELMATH_EXTRA_BYTES);
    }
  }
}

}  // namespace
}  // namespace panelmath_robustness_test
