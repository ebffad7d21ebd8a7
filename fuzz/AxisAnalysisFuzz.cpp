// The axis analysis of the diagnostics on any frame record and frames: a record as a
// recorded log's header can give it (any counts, boards and offsets), frames of any
// size through AxisDataAnalyser::AddFrame and Judge, and the event sink's per-frame
// LED text.
//
// Input: an 18-byte head (X, Y as 16 bits; XAxis, YAxis as signed bytes; XOff, YOff
// as signed bytes; the level scale, firmware and build words as 16 bits; the flag
// byte; the first feature byte; the X and Y board counts), the boards as signed 16-bit
// values, then frames: each frame's first byte changes its size (0 exact, else by
// -2..+2), its values are taken in turn from the bytes that follow, again and again.
// Bit 7 of the flag byte gives the record three X receiver offsets of its own.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "medic/AxisDataAnalyser.h"
#include "medic/DeviceEventSink.h"
#include "medic/LedLevelTable.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t n) const { return size_ - at_ >= n; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  int8_t S8() { return static_cast<int8_t>(U8()); }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  const uint8_t* Rest() const { return data_ + at_; }
  size_t RestSize() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// `count` values (up to a bound) taken in turn from the pool.
std::vector<int32_t> Values(size_t count, const uint8_t* pool, size_t pool_size, int32_t scale) {
  std::vector<int32_t> v(std::min<size_t>(count, 600000));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = pool_size == 0 ? 0 : static_cast<int32_t>(pool[i % pool_size]) * scale - 3;
  }
  return v;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  Bytes in(data, size);
  if (!in.Has(18)) return 0;
  JY_ANE::DeviceProperties p;
  p.X = in.U16();
  p.Y = in.U16();
  p.XAxis = in.S8();
  p.YAxis = in.S8();
  p.XOff = in.S8();
  p.YOff = in.S8();
  p.LevelScale = in.U16();
  p.Firmware = in.U16();
  p.Build = in.U16();
  p.Flag = in.U8();
  p.Feature[0] = in.U8();
  const int x_boards = in.U8();
  const int y_boards = in.U8();
  for (int i = 0; i < x_boards; ++i) p.XB.push_back(in.S16());
  for (int i = 0; i < y_boards; ++i) p.YB.push_back(in.S16());
  if ((p.Flag & 0x80) != 0) p.XReceiverOffsets = {p.XOff, 0, -p.XOff};
  // Line counts up to 4095 a side cost a second an input under the sanitizers: only a
  // record whose flag byte has bit 6 set keeps counts above 300.
  const bool raw_counts = (p.Flag & 0x40) != 0;
  if (!raw_counts) {
    p.X %= 301;
    p.Y %= 301;
  }

  JY_ANE::AxisDataAnalyser analyser(p);
  JY_ANE::DeviceEventSink sink;
  sink.SetProperties(p);
  const JY_ANE::DeviceProperties& bounded = analyser.Properties();
  const size_t leds = static_cast<size_t>(bounded.X) + static_cast<size_t>(bounded.Y);
  const size_t levels = static_cast<size_t>(bounded.X) * static_cast<size_t>(bounded.XAxis) +
                        static_cast<size_t>(bounded.Y) * static_cast<size_t>(bounded.YAxis);
  const int frames = raw_counts ? 2 : 6;
  for (int frame = 0; frame < frames && in.Has(1); ++frame) {
    const uint8_t tweak = in.U8();
    const int delta = tweak == 0 ? 0 : static_cast<int>(tweak % 5) - 2;
    const size_t n_leds = delta < 0 && leds < 2 ? leds : leds + static_cast<size_t>(delta);
    const std::vector<int32_t> led_values = Values(n_leds, in.Rest(), in.RestSize(), 1);
    const size_t n_levels = levels + ((tweak & 0x40) != 0 ? 1 : 0);
    const std::vector<int32_t> level_values =
        Values(n_levels, in.Rest(), in.RestSize(), (tweak & 0x20) != 0 ? 40 : 1);
    const bool added = analyser.AddFrame(led_values, level_values);
    FUZZ_CHECK(!added || (led_values.size() == leds && level_values.size() == levels));
    sink.RaiseFrameData("fuzz", led_values, level_values);
    if (in.Has(4)) in.U16();
  }
  const JY_ANE::CheckResult result = analyser.Judge();
  FUZZ_CHECK(result.state >= 0 && result.state <= 5);
  FUZZ_CHECK(analyser.Frames() == 0);
  const auto first = [](const std::vector<JY_ANE::LedLevelTable>& boards) {
    return boards.empty() ? JY_ANE::LedLevelTable() : boards.front();
  };
  const std::string text =
      JY_ANE::BuildLedText(first(analyser.XEmitterTables()), first(analyser.YEmitterTables()),
                           first(analyser.XReceiverTables()), first(analyser.YReceiverTables()));
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  return 0;
}
