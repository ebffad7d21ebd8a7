// The parser's frame path on fuzzed axis blocks: a fresh screen per input on a small
// frame (40 x 24 LEDs, three axes a side), its drawing and search switches from the
// first byte, then frames of blocks until the input ends. Counts are taken as given
// (above the block's arrays too), so the path's own bounds are what keeps it inside.
// Input: [switches], then per frame [block count], per block [kind][slope i16]
// [run count u16][runs: start u16, length i16, flag u8]... [second count u16]
// [records: 18 bytes]...; short input ends the frame.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | U8() << 8);
  }
  void Bytes(void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) o[i] = U8();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

KAVREL_FUZZ_ENTRY {
  if (size < 2) return 0;
  Reader in(data, size);
  const uint8_t switches = in.U8();
  ParserSettings settings;
  settings.parse_with_main_axis = (switches & 1) != 0;
  settings.single_point_optimize.use = (switches & 2) != 0;
  settings.single_point_optimize.draw_by_cross = (switches & 4) != 0;
  settings.frog_capture = (switches & 8) != 0;
  settings.take_weak_led_as_normal = (switches & 16) != 0;
  settings.single_point_optimize.max_iteration_count = (switches >> 5) & 7;

  fuzz::UseTempHome();
  CCvScreen::SetDefaultPluginFolder("/nonexistent-kavrel-filters");  // no plug-in I/O
  fuzz::QuietSender sender;
  auto screen = std::make_unique<CCvScreen>();
  screen->SetCommandSender(&sender);
  if (!parser::ConfigureTestFrame(*screen, settings, 3, 40, 24, 1, "FUZZFRAME01")) return 0;

  std::vector<AxisScanBlock> blocks;
  for (int frame = 0; frame < 64 && !in.Empty(); ++frame) {
    const int count = in.U8() % 72;  // a few above the path's 64-block limit
    blocks.assign(static_cast<size_t>(count), AxisScanBlock{});
    for (AxisScanBlock& b : blocks) {
      b.kind = in.U8() % 9;  // 8: an unknown kind
      b.slope = static_cast<int16_t>(in.U16());
      b.run_count = in.U16() % 80;
      for (int r = 0; r < b.run_count && r < kAxisScanMaxRuns && !in.Empty(); ++r) {
        b.runs[r].start = in.U16();
        b.runs[r].length = static_cast<int16_t>(in.U16());
        b.runs[r].flag = in.U8() & 3;
      }
      b.second_count = in.U16() % 300;
      for (int s = 0; s < b.second_count && s < kAxisScanMaxSecondRecords && !in.Empty(); ++s) {
        in.Bytes(&b.second[s], sizeof(AxisSecondRecord));
      }
    }
    screen->ProcessAxisValues(blocks.data(), count);
  }
  return 0;
}
