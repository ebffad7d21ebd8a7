// The raw-level path on arbitrary frames: a LightGeometry from the first bytes (any
// counts, also out of range: every user works on its bounded copy), then one frame,
// a previous frame and a light table through the ambient correction (one-byte,
// two-byte and ring forms), the shadow extraction (segments and type-0x07 blocks),
// the light tables' DecodeFrame and a few AutoScaler updates.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/AutoScaler.h"
#include "device/light/LightGeometry.h"
#include "device/light/LightTables.h"
#include "device/light/ShadowExtraction.h"
#include "fuzz/FuzzSupport.h"

namespace {

LightGeometry ReadGeometry(FuzzedDataProvider& in) {
  static constexpr uint8_t kTypes[] = {0x07, 0x16, 0x20, 0x24, 0x28, 0x29, 0x31, 0x35, 0x40};
  LightGeometry g;
  g.lx = in.ConsumeIntegralInRange<int32_t>(-2, 600);
  g.ly = in.ConsumeIntegralInRange<int32_t>(-2, 600);
  g.ax = in.ConsumeIntegralInRange<int32_t>(-2, 70);
  g.ay = in.ConsumeIntegralInRange<int32_t>(-2, 70);
  g.slope_x = in.ConsumeIntegral<int8_t>();
  g.slope_y = in.ConsumeIntegral<int8_t>();
  g.sample_width = in.ConsumeIntegralInRange<int32_t>(0, 3);
  g.hardware_type = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<uint8_t>();
  g.build_word = in.ConsumeIntegral<uint16_t>();
  g.weak_neighbour_test = in.ConsumeBool();
  g.further_edge_margin = in.ConsumeBool();
  g.type29_class = in.ConsumeBool();
  const int axes = in.ConsumeIntegralInRange<int>(0, LightGeometry::kMaxAxes);
  for (int i = 0; i < axes; ++i) {
    g.offset[i] = in.ConsumeIntegralInRange<int32_t>(-700, 700);
    g.first[i] = in.ConsumeIntegralInRange<int32_t>(-10, 700);
    g.end[i] = in.ConsumeIntegralInRange<int32_t>(-10, 700);
  }
  g.groups[0] = {g.lx, g.ly, g.ax};
  g.groups[1] = {g.ly, g.lx, g.ay};
  for (int k = 2; k < LightGeometry::kGroups; ++k) {
    if (!in.ConsumeBool()) continue;
    g.groups[k].along = in.ConsumeIntegralInRange<int32_t>(-2, 600);
    g.groups[k].across = in.ConsumeIntegralInRange<int32_t>(-2, 600);
    g.groups[k].axis_count = in.ConsumeIntegralInRange<int32_t>(-2, 20);
  }
  return g;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  FuzzedDataProvider in(data, size);
  const LightGeometry g = ReadGeometry(in);
  LightThresholds thresholds;
  thresholds.error_threshold = in.ConsumeIntegral<int32_t>();
  thresholds.offset = in.ConsumeIntegral<int32_t>();
  thresholds.percentage = in.ConsumeIntegral<int32_t>();
  thresholds.edge_flag = in.ConsumeBool();
  thresholds.edge_margin = in.ConsumeIntegral<int32_t>();
  const int header_size = in.ConsumeIntegralInRange<int>(-16, 70000);
  const int data_size = in.ConsumeIntegralInRange<int>(-16, 70000);
  const int decode_threshold = in.ConsumeIntegral<int>();
  const size_t copy_bytes = in.ConsumeIntegralInRange<size_t>(0, 0x30000);
  const bool two_stage = in.ConsumeBool();
  const bool two_byte = in.ConsumeBool();
  const size_t data_offset = in.ConsumeIntegralInRange<size_t>(0, 70000);
  const int floor = in.ConsumeIntegral<int>();
  const size_t sample_count = in.ConsumeIntegralInRange<size_t>(0, 0x9000);
  const int run_limit = in.ConsumeIntegralInRange<int>(-2, 4);
  const size_t previous_size = in.ConsumeIntegralInRange<size_t>(0, in.remaining_bytes());
  std::vector<uint8_t> previous = in.ConsumeBytes<uint8_t>(previous_size);
  const size_t table_size = in.ConsumeIntegralInRange<size_t>(0, in.remaining_bytes());
  std::vector<uint8_t> table = in.ConsumeBytes<uint8_t>(table_size);
  const std::vector<uint8_t> frame = in.ConsumeRemainingBytes<uint8_t>();

  AmbientCorrection ambient;
  ambient.Configure(g);
  std::vector<uint8_t> one = frame, two = frame, ring = frame;
  ambient.RequestRestart(false);
  (void)ambient.AverageReference(one.data(), one.size());
  (void)ambient.AverageReference(one.data(), one.size());
  (void)ambient.SubtractAmbient(one.data(), one.size());
  (void)ambient.SubtractAmbient16(two.data(), two.size());
  (void)ambient.SubtractAmbientRing(ring.data(), ring.size());

  // The extractor's output buffers are made once (they are large); Configure and the
  // status bits put it back to a new one's state.
  static ShadowExtractor extractor;
  extractor.Configure(g, thresholds);
  extractor.SetStatusBits(0);
  const ShadowExtractor::Frame input{one.data(), one.size(), previous.data(), previous.size(),
                                     table.data(), table.size()};
  const int words = extractor.ExtractSegments(input, header_size, data_size);
  FUZZ_CHECK(words >= 0 && words <= ShadowExtractor::kMaxWords);
  const ShadowExtractor::Frame blocks_input{ring.data(), ring.size(), previous.data(),
                                            previous.size(), table.data(), table.size()};
  const int blocks = extractor.ExtractBlocks(blocks_input);
  FUZZ_CHECK(blocks >= 0 && blocks <= ShadowExtractor::kMaxBlocks);

  // One set of tables per process (five 128 KiB tables), put back to the state a new
  // one has before every input.
  static LightTables lights;
  std::fill(lights.Current().begin(), lights.Current().end(), 254);
  std::fill(lights.Saved().begin(), lights.Saved().end(), 0);
  lights.DecodeFrame(frame.data(), frame.size(), g, decode_threshold, copy_bytes);

  AutoScaler scaler;
  scaler.Configure(g, two_stage, two_byte, data_offset, floor, sample_count, run_limit, table);
  for (int i = 0; i < 3; ++i) {
    (void)scaler.Update(frame.data(), frame.size(), lights.Current().data(),
                        lights.Current().size());
  }
  (void)scaler.ApplyTable(lights.Current().data(), lights.Current().size());
  return 0;
}
