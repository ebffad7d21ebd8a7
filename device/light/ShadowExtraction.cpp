#include "device/light/ShadowExtraction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/light/ShadowMainPass.h"
#include "foundation/WideVectors.h"

#if KAVREL_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace {

constexpr size_t kListBytes = 8 * kRingListEntries;
constexpr int kMaxSegmentLed = 0xFFF;
static_assert(sizeof(AxisScanBlock::second) >= 2 * (kListBytes + 2),
              "the second section must hold both edge lists");

size_t ListOffset(int list) { return static_cast<size_t>(list) * (kListBytes + 2); }

uint8_t* SecondBytes(AxisScanBlock& b) { return reinterpret_cast<uint8_t*>(b.second); }
const uint8_t* SecondBytes(const AxisScanBlock& b) {
  return reinterpret_cast<const uint8_t*>(b.second);
}

void PutI16(uint8_t* p, int v) {
  const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Appends an entry; false when the list is full.
bool AppendRingListEntry(AxisScanBlock& block, int list, int a, int b) {
  uint8_t* base = SecondBytes(block) + ListOffset(list);
  const int count = GetI16(base + kListBytes) & 0xFFFF;
  if (count >= kRingListEntries) return false;
  uint8_t* e = base + static_cast<size_t>(count) * 8;
  PutI16(e, a);
  PutI16(e + 2, b);
  PutI16(e + 4, 0);  // the last two numbers are read by nobody
  PutI16(e + 6, 0);
  PutI16(base + kListBytes, count + 1);
  return true;
}

template <int W>
inline int Get(const uint8_t* p, size_t i) {
  if constexpr (W == 1) {
    return p[i];
  } else {
    return p[2 * i] | (p[2 * i + 1] << 8);
  }
}

template <int W>
inline void Set(uint8_t* p, size_t i, int v) {
  if constexpr (W == 1) {
    p[i] = static_cast<uint8_t>(v);
  } else {
    p[2 * i] = static_cast<uint8_t>(v);
    p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

uint32_t SegmentWord(int axis, int cls_bits, int first, int end) {
  return (static_cast<uint32_t>(axis) & 0x3F) | static_cast<uint32_t>(cls_bits) |
         ((static_cast<uint32_t>(first) & 0xFFF) << 8) |
         ((static_cast<uint32_t>(end) & 0xFFF) << 20);
}

// Lane k's top bit as bit k.
KAVREL_PASS_BODY uint16_t LaneMask(foundation::ByteLanes16 lanes) {
#if KAVREL_WIDE_VECTORS
  __m128i x;
  std::memcpy(&x, &lanes, sizeof(x));
  return static_cast<uint16_t>(_mm_movemask_epi8(x));
#else
  uint16_t mask = 0;
  for (int k = 0; k < 16; ++k) mask |= static_cast<uint16_t>((lanes[k] >> 7) << k);
  return mask;
#endif
}

// Per sample: held when |C - Q| is below the tolerance (0 where the beam does not
// exist) and no rise past T is to be kept; C - M >= 10 and M - C >= 10 counted from
// the saturating differences; the beam may be blocked when it exists (tolerance not
// 0) and C is at most its limit. A comparison gives -1 in a lane where it holds, so
// subtracting it counts. The counts gather in one-byte lanes, emptied into the totals
// before a lane could overflow.
//
// Every test is written as "at most" or "at least" (or its complement through ~),
// which the byte lanes take as one saturating subtraction and one compare with zero:
// a sample kept as it is, held = ~kept with kept = |C - Q| >= v or a rise past T; and
// the samples at most 9 above (below) their light are counted, the others being the
// ones asked for. The pointers are taken into locals: the stores through `cur` (bytes)
// could otherwise reach `d` and make every lane group read them again.
template <typename Lanes>
KAVREL_PASS_BODY shadow_pass::Counts MainPassBody(const shadow_pass::Data& d) {
  constexpr size_t kLanes = sizeof(Lanes);
  const Lanes zero = {}, nine = zero + 9;
  const Lanes vt = zero + d.threshold;
  uint8_t* const cur = d.cur;
  const uint8_t* const prev = d.prev;
  const uint8_t* const max = d.max;
  const uint8_t* const tolerance = d.tolerance;
  const uint8_t* const rise = d.rise;
  const uint8_t* const limit_of = d.limit;
  uint16_t* const masks = d.masks;
  const size_t n = d.n;
  shadow_pass::Counts counts;
  size_t i = 0;
  size_t near_above = 0, near_below = 0;  // samples at most 9 above / below their light
  while (i + kLanes <= n) {
    // At most 255 lane groups before the one-byte counts are emptied.
    const size_t end = std::min(n - (n - i) % kLanes, i + 255 * kLanes);
    Lanes lanes_above = zero, lanes_below = zero;
    for (; i < end; i += kLanes) {
      Lanes m, q, c0, v, r, limit;
      std::memcpy(&m, max + i, sizeof(m));
      std::memcpy(&q, prev + i, sizeof(q));
      std::memcpy(&c0, cur + i, sizeof(c0));
      std::memcpy(&v, tolerance + i, sizeof(v));
      std::memcpy(&r, rise + i, sizeof(r));
      std::memcpy(&limit, limit_of + i, sizeof(limit));
      const Lanes up = c0 > q ? c0 : q, down = c0 > q ? q : c0;
      const Lanes no_rise = (Lanes)(q >= vt) | (Lanes)(c0 <= vt);  // not from below T to above it
      const Lanes kept = (Lanes)(up - down >= v) | (r & ~no_rise);
      const Lanes c = (kept & c0) | (~kept & q);
      std::memcpy(cur + i, &c, sizeof(c));
      const Lanes low = c < m ? c : m;
      lanes_above -= (Lanes)(c - low <= nine);
      lanes_below -= (Lanes)(m - low <= nine);
      const Lanes maybe = (Lanes)(c <= limit) & ~(Lanes)(v == zero);
      for (size_t h = 0; h < kLanes / 16; ++h) {
        foundation::ByteLanes16 half;
        std::memcpy(&half, reinterpret_cast<const uint8_t*>(&maybe) + 16 * h, sizeof(half));
        masks[i / 16 + h] = LaneMask(half);
      }
    }
    for (size_t k = 0; k < kLanes; ++k) {
      near_above += lanes_above[k];
      near_below += lanes_below[k];
    }
  }
  counts.above = i - near_above;
  counts.below = i - near_below;
  counts.done = i;
  return counts;
}

// v(M), and the classification of one beam; inline, as they run for every beam.
inline int ToleranceOf(int m) {
  const int v = m < 50 ? m / 5 : 10;
  return std::max(v, 3);
}

// Computed in 64 bits: the thresholds come from settings and may be anything an int
// holds, and none of these sums or products may overflow.
inline int Classify(const BeamContext& b, const LightThresholds& t) {
  const int64_t m = b.max_light, c = b.current, tt = t.error_threshold, o = t.offset, p = t.percentage;
  if (b.weak_test && b.led > b.first) {
    if (m < tt) return 2;
    if (m < 2 * tt && (m <= b.left_max / 2 || m <= b.right_max / 2)) return 2;
  }
  if (m < tt) return 2;
  if (m < tt + o) {
    if (m < o) return 2;
    return c < p * (m - o) / 100 ? 1 : 2;
  }
  if (c < tt) return (c < m - ToleranceOf(b.max_light) || c < p * m / 100) ? 1 : 2;
  const int64_t share = p * (m - o) / 100;
  const int64_t led = b.led, margin = b.edge_margin;
  if (t.edge_flag && (led < b.first + margin || led > b.end - margin)) {
    if (c > 7 * (m - o) / 10) return ShadowExtractor::kNotBlocked;
    return c <= share ? 1 : 0;
  }
  return c <= share ? 1 : ShadowExtractor::kNotBlocked;
}

// The thresholds limited to what any level (at most 65535) can be compared with, so
// that the extraction's own sums stay inside an int; within the limits nothing
// changes what a beam is judged to be.
LightThresholds BoundedThresholds(const LightThresholds& t) {
  constexpr int32_t kLimit = 1 << 20;
  LightThresholds b = t;
  b.error_threshold = std::clamp(t.error_threshold, -kLimit, kLimit);
  b.offset = std::clamp(t.offset, -kLimit, kLimit);
  b.percentage = std::clamp(t.percentage, -kLimit, kLimit);
  b.edge_margin = std::clamp(t.edge_margin, -kLimit, kLimit);
  return b;
}

}  // namespace

namespace shadow_pass {

Counts Pass(const Data& d) { return MainPassBody<foundation::ByteLanes16>(d); }

#if KAVREL_WIDE_VECTORS
KAVREL_TARGET_AVX2 Counts PassWide(const Data& d) {
  return MainPassBody<foundation::ByteLanes32>(d);
}
#else
Counts PassWide(const Data& d) { return Pass(d); }
#endif

Counts PassForThisProcessor(const Data& d) {
  static const auto pass = foundation::ProcessorRunsAvx2() ? PassWide : Pass;
  return pass(d);
}

}  // namespace shadow_pass

int RingListCount(const AxisScanBlock& block, int list) {
  if (list < 0 || list > 1) return 0;
  return GetI16(SecondBytes(block) + ListOffset(list) + kListBytes) & 0xFFFF;
}

std::array<int16_t, 4> RingListEntry(const AxisScanBlock& block, int list, int index) {
  std::array<int16_t, 4> out{};
  if (list < 0 || list > 1 || index < 0 || index >= kRingListEntries) return out;
  const uint8_t* e = SecondBytes(block) + ListOffset(list) + static_cast<size_t>(index) * 8;
  for (int i = 0; i < 4; ++i) out[i] = GetI16(e + 2 * i);
  return out;
}

ShadowExtractor::ShadowExtractor() : words_(kMaxWords, 0), blocks_(kMaxBlocks) {}

void ShadowExtractor::Configure(const LightGeometry& geometry, const LightThresholds& thresholds) {
  geometry_ = geometry.Bounded();
  thresholds_ = BoundedThresholds(thresholds);
  BuildWalks();
}

void ShadowExtractor::SetThresholds(const LightThresholds& thresholds) { thresholds_ = BoundedThresholds(thresholds); }

void ShadowExtractor::BuildWalks() {
  const LightGeometry& g = geometry_;
  walks_.clear();
  const auto add = [&](int axis, bool main, size_t base, int stride, int column, int leds,
                       int margin_kind) {
    if (axis >= LightGeometry::kMaxAxes) return;
    AxisWalk w;
    w.axis = axis;
    w.main = main;
    w.base = base;
    w.stride = stride;
    w.column = column;
    w.first = std::clamp(g.first[axis], 0, std::max(0, leds));
    w.end = std::clamp(g.end[axis], w.first, std::max(0, leds));
    w.edge_margin = margin_kind;
    if (w.end > kMaxSegmentLed) {
      // A segment word carries LED numbers up to 4095: beams past them cannot be told.
      device::LogDeviceError("shadow extraction: axis %d reaches LED %d, judged up to %d\n", axis,
                             w.end, kMaxSegmentLed);
      w.end = kMaxSegmentLed;
      w.first = std::min(w.first, w.end);
    }
    walks_.push_back(w);
  };
  for (int i = 0; i < g.ax; ++i) add(i, true, 0, g.ax, i, g.lx, 1);
  const size_t y_base = static_cast<size_t>(std::max(0, g.lx)) * std::max(0, g.ax);
  for (int i = 0; i < g.ay; ++i) add(g.ax + i, true, y_base, g.ay, i, g.ly, 1);
  main_exists_.clear();
  const int main_axes = std::max(0, g.ax) + std::max(0, g.ay);
  bool direct = static_cast<int>(walks_.size()) >= main_axes;
  for (int k = 0; direct && k < main_axes; ++k) direct = walks_[k].axis == k && walks_[k].main;
  if (!direct) return;
  main_exists_.assign(g.MainSamples(), 0);
  main_tolerance_.assign(g.MainSamples(), 0);
  main_rise_.assign(g.MainSamples(), 0);
  main_limit_.assign(g.MainSamples(), 0);
  main_limits_table_.assign(g.MainSamples(), 0);
  main_limits_valid_ = false;
  main_beams_.assign(g.MainSamples(), MainBeam{});
  main_masks_.assign((g.MainSamples() + 63) / 64 * 4, 0);
  main_stage_base_.assign(static_cast<size_t>(main_axes), 0);
  size_t stage = 0;
  for (int w = 0; w < main_axes; ++w) {
    const AxisWalk& a = walks_[static_cast<size_t>(w)];
    main_stage_base_[static_cast<size_t>(w)] = static_cast<uint32_t>(stage);
    stage += static_cast<size_t>(a.end - a.first + 1) / 2;  // runs need a gap between them
    for (int j = a.first; j < a.end; ++j) {
      const size_t i = a.base + static_cast<size_t>(j) * a.stride + a.column;
      if (i >= main_exists_.size()) continue;
      main_exists_[i] = 1;
      main_beams_[i].led = static_cast<uint16_t>(j);
      main_beams_[i].walk = static_cast<uint8_t>(w);
      main_beams_[i].fresh_word = SegmentWord(w, 0, j, j + 1);
    }
  }
  main_stage_.assign(stage, 0);
  size_t base = 0;
  for (int grp = 2; grp < LightGeometry::kGroups; ++grp) {
    const int a = g.groups[grp].axis_count;
    if (a <= 0) continue;
    const int start = g.GroupAxisStart(grp);
    for (int k = 0; k < a; ++k) {
      add(start + k, false, base, a, k, g.groups[grp].along, g.further_edge_margin ? 1 : 0);
    }
    base += g.GroupSamples(grp);
  }
}

int ShadowExtractor::Tolerance(int m) { return ToleranceOf(m); }

uint32_t ShadowExtractor::NextStatus(uint32_t status, bool rising, bool falling) {
  uint32_t next = ((status & 0x7FFFu) << 1) | ((status & 0x7FFF0000u) << 1);
  if (rising) {
    next |= 1u << 16;
  } else if (falling) {
    next |= 1u;
  }
  return next;
}

int ShadowExtractor::ClassifyBeam(const BeamContext& b, const LightThresholds& t) {
  return Classify(b, t);
}

int ShadowExtractor::ExtractSegments(const Frame& frame, int header_size, int data_size) {
  const LightGeometry& g = geometry_;
  if (g.sample_width != 1 && g.sample_width != 2) return 0;
  const size_t w = static_cast<size_t>(g.sample_width);
  const size_t main_offset = static_cast<size_t>(std::max(0, header_size));
  const size_t further_offset = static_cast<size_t>(std::max(0, data_size));
  const size_t main_end = main_offset + g.MainSamples() * w;
  const size_t further_end = further_offset + g.FurtherSamples() * w;
  const size_t shortest =
      std::min({frame.current_length, frame.previous_length, frame.table_length});
  if (frame.current == nullptr || frame.previous == nullptr || frame.table == nullptr ||
      header_size < 0 || data_size < 0 || shortest < main_end) {
    short_frame_.Log("shadow extraction: buffers of %zu bytes, %zu needed", shortest, main_end);
    return 0;
  }
  bool further = g.FurtherSamples() > 0;
  if (further && shortest < further_end) {
    short_frame_.Log("shadow extraction: further axes need %zu bytes, %zu given", further_end,
                     shortest);
    further = false;
  }
  return w == 2 ? Extract<2>(frame, main_offset, further_offset, further)
                : Extract<1>(frame, main_offset, further_offset, further);
}

bool ShadowExtractor::OrdinaryThresholds() const {
  const LightThresholds& t = thresholds_;
  return t.error_threshold >= 0 && t.error_threshold <= 255 && t.offset >= 0 && t.offset <= 255 &&
         t.percentage >= 0 && t.percentage <= 100;
}

void ShadowExtractor::PrepareMainLimits(const uint8_t* max) {
  const LightThresholds& t = thresholds_;
  const int tt = t.error_threshold, o = t.offset, p = t.percentage;
  const size_t n = main_exists_.size();
  if (main_limits_valid_ && main_limits_t_ == tt && main_limits_o_ == o && main_limits_p_ == p &&
      main_limits_edge_ == t.edge_flag && main_limits_margin_ == t.edge_margin &&
      std::memcmp(main_limits_table_.data(), max, n) == 0) {
    return;
  }
  // Per level M of the table: v(M) (m x 13 >> 6 is m / 5 for every m below 50) and
  // whether M < v + T.
  uint8_t tolerance[256], rise[256];
  for (int m = 0; m < 256; ++m) {
    const int v = std::max(m < 50 ? (m * 13) >> 6 : 10, 3);
    tolerance[m] = static_cast<uint8_t>(v);
    rise[m] = m < v + tt ? 0xFF : 0;
  }
  // Per beam, the classification with only C left open, case by case as Classify takes
  // them (every sum is small: T, O and M at most 255, P at most 100):
  //  - the weak-neighbour test gives 2 whatever C is when M < T or a neighbour's
  //    maximum is at least 2M (with M < 2T); at the axis' last LED the right neighbour
  //    is the beam itself, so there it gives 2 exactly when C >= 2M (C / 2 >= M);
  //  - M < T, or M < T + O with M < O: 2;
  //  - M < T + O: 1 below P % of M - O, else 2;
  //  - otherwise, C below T: 1 below M - v(M) or below P % of M, else 2; from T on, in
  //    an edge zone: not blocked above 7/10 of M - O, else 1 up to P % of M - O and 0
  //    above it; outside edge zones: 1 up to P % of M - O, else not blocked.
  // The one pass's limit is the highest C whose class is not "not blocked" (255 where
  // every C may be).
  const bool weak_test = geometry_.weak_neighbour_test;
  for (size_t i = 0; i < n; ++i) {
    const int m = max[i];
    const bool present = main_exists_[i] != 0;
    main_tolerance_[i] = present ? tolerance[m] : 0;
    main_rise_[i] = present ? rise[m] : 0;
    main_limit_[i] = 0;
    if (!present) continue;
    MainBeam& b = main_beams_[i];
    const AxisWalk& a = walks_[b.walk];
    const int led = b.led;
    int weak_from = 256, low_end = 0, low_blocked = 0, judged_to = -1, blocked_to = -1;
    bool weak = m < tt;
    if (weak_test && led > a.first && !weak && m < 2 * tt) {
      if (m <= max[i - static_cast<size_t>(a.stride)] / 2) {
        weak = true;
      } else if (led + 1 < a.end) {
        weak = m <= max[i + static_cast<size_t>(a.stride)] / 2;
      } else {
        weak_from = 2 * m;
      }
    }
    if (!weak && m < tt + o) {
      weak = m < o;
      low_end = 256;
      low_blocked = p * (m - o) / 100;
    } else if (!weak) {
      low_end = tt;
      low_blocked = std::max(m - ToleranceOf(m), p * m / 100);
      const int64_t margin = a.edge_margin != 0 ? t.edge_margin : 0;
      const bool edge = t.edge_flag && (led < a.first + margin || led > a.end - margin);
      blocked_to = p * (m - o) / 100;
      judged_to = edge ? 7 * (m - o) / 10 : blocked_to;
    }
    if (weak) weak_from = 0;
    b.weak_from = static_cast<int16_t>(weak_from);
    b.low_end = static_cast<int16_t>(low_end);
    b.low_blocked = static_cast<int16_t>(low_blocked);
    b.judged_to = static_cast<int16_t>(judged_to);
    b.blocked_to = static_cast<int16_t>(blocked_to);
    const int limit = weak_from <= 255 || low_end > 255 ? 255 : std::max(low_end - 1, judged_to);
    main_limit_[i] = static_cast<uint8_t>(std::clamp(limit, 0, 255));
  }
  std::memcpy(main_limits_table_.data(), max, n);
  main_limits_t_ = tt;
  main_limits_o_ = o;
  main_limits_p_ = p;
  main_limits_edge_ = t.edge_flag;
  main_limits_margin_ = t.edge_margin;
  main_limits_valid_ = true;
}

int ShadowExtractor::ExtractMainBytes(const Frame& frame, size_t main_offset, bool* overflow,
                                      size_t* above, size_t* below) {
  const LightThresholds& t = thresholds_;
  const size_t n = main_exists_.size();
  uint8_t* cur = frame.current + main_offset;
  const uint8_t* prev = frame.previous + main_offset;
  const uint8_t* max = frame.table + main_offset;
  const uint8_t* exists = main_exists_.data();
  const int tt = t.error_threshold;
  PrepareMainLimits(max);
  const uint8_t* tolerance = main_tolerance_.data();
  const uint8_t* rise = main_rise_.data();
  const uint8_t* limit = main_limit_.data();
  uint16_t* masks = main_masks_.data();

  // 1 and 2 in one pass over whole lane groups, with what depends on M taken from the
  // per-sample values; the beams that may be blocked are noted as bits of the masks.
  shadow_pass::Data data;
  data.cur = cur;
  data.prev = prev;
  data.max = max;
  data.tolerance = tolerance;
  data.rise = rise;
  data.limit = limit;
  data.masks = masks;
  data.n = n;
  data.threshold = static_cast<uint8_t>(tt);
  const shadow_pass::Counts counts = shadow_pass::PassForThisProcessor(data);
  size_t total_above = counts.above, total_below = counts.below;
  // The last samples one by one, into the last masks.
  const size_t blocks = (n + 15) / 16;
  for (size_t k = counts.done / 16; k < blocks; ++k) masks[k] = 0;
  for (size_t k = counts.done; k < n; ++k) {
    const int m = max[k], q = prev[k], c0 = cur[k];
    const int d = c0 - q;
    const bool rising = rise[k] != 0 && q < tt && c0 > tt;
    const bool hold = d < tolerance[k] && -d < tolerance[k] && !rising;
    const int c = hold ? q : c0;
    cur[k] = static_cast<uint8_t>(c);
    total_above += c - m >= 10;
    total_below += c - m <= -10;
    if (exists[k] != 0 && c <= limit[k]) masks[k / 16] |= static_cast<uint16_t>(1u << (k % 16));
  }
  *above = total_above;
  *below = total_below;

  // 3: the beams that may be blocked, in sample order (LED by LED, so each axis' beams
  // come in LED order), classified and joined to their axis' runs; a beam not marked
  // or not blocked ends its axis' run. The words are staged per axis and then put out
  // axis by axis, as the beam-by-beam walk writes them.
  const MainBeam* beams = main_beams_.data();
  const uint32_t* stage_base = main_stage_base_.data();
  uint32_t* stage = main_stage_.data();
  const size_t walks = main_stage_base_.size();
  // Per walk: its open run's word, which a beam of the next LED extends (end + 1, its
  // class bits added), and where the walk's next word goes. A walk with no open run
  // points at `none`, whose end LED (4095) is no beam's LED, so a beam never extends it
  // and it is never written.
  uint32_t none = 0xFFFFFFFFu;
  std::array<uint32_t*, LightGeometry::kMaxAxes> open, next;
  for (size_t w = 0; w < walks; ++w) {
    open[w] = &none;
    next[w] = stage + stage_base[w];
  }
  // The masks are read 64 samples at a time (their room is padded to whole groups of
  // four with masks that stay 0).
  const size_t groups = (blocks + 3) / 4;
  for (size_t g = 0; g < groups; ++g) {
    uint64_t marked;
    std::memcpy(&marked, masks + 4 * g, sizeof(marked));
    for (; marked != 0; marked &= marked - 1) {
      const size_t s = 64 * g + static_cast<size_t>(__builtin_ctzll(marked));
      const MainBeam& b = beams[s];
      const int c = cur[s];
      const int w = b.walk;
      // The class as the step function gives it, chosen without branches: weak from
      // weak_from on, below low_end 1 under low_blocked and 2 from it, else 1 up to
      // blocked_to and 0 above; not blocked (rare for a marked beam) above judged_to
      // outside the first two.
      const bool weak = c >= b.weak_from;
      const bool low = c < b.low_end;
      if (!weak && !low && c > b.judged_to) [[unlikely]] {
        open[w] = &none;
        continue;
      }
      const uint32_t low_class = c < b.low_blocked ? 1u : 2u;
      const uint32_t judged_class = c <= b.blocked_to ? 1u : 0u;
      const uint32_t cls = weak ? 2u : low ? low_class : judged_class;
      uint32_t* word = open[w];
      const uint32_t before = *word;
      const bool extend = (before >> 20) == static_cast<uint32_t>(b.led);
      uint32_t* at = extend ? word : next[w];
      *at = (extend ? before + (1u << 20) : b.fresh_word) | (cls << 6);  // class 1: 0x40, 2: 0x80
      next[w] = extend ? next[w] : at + 1;
      open[w] = at;
    }
  }
  std::array<int, LightGeometry::kMaxAxes> staged;
  for (size_t w = 0; w < walks; ++w) {
    staged[w] = static_cast<int>(next[w] - (stage + stage_base[w]));
  }
  int count = 0;
  for (size_t w = 0; w < walks; ++w) {
    const int take = std::min(staged[w], kMaxWords - count);
    if (take < staged[w]) *overflow = true;
    if (take <= 0) continue;  // the stage may be empty (axes without beams)
    std::memcpy(words_.data() + count, stage + stage_base[w], sizeof(uint32_t) * take);
    count += take;
  }
  return count;
}

template <int W>
int ShadowExtractor::Extract(const Frame& frame, size_t main_offset, size_t further_offset,
                             bool further) {
  const LightGeometry& g = geometry_;
  const LightThresholds& t = thresholds_;
  const int tt = t.error_threshold;

  // 1, 3 and 4 in one walk over the beams: each beam's small change is held right
  // before it is classified and joined to the runs of blocked beams, axis by axis.
  // Classifying a beam reads only its own (held) level and table values, holding is
  // idempotent (a held beam equals its previous level and stays so), and step 2 only
  // counts, so this gives what holding every beam first and then walking again gives.
  int count = 0;
  bool overflow = false;
  bool main_done = false;
  size_t main_above = 0, main_below = 0;
  if constexpr (W == 1) {
    if (OrdinaryThresholds() && !main_exists_.empty() && main_exists_.size() == g.MainSamples()) {
      count = ExtractMainBytes(frame, main_offset, &overflow, &main_above, &main_below);
      main_done = true;
    }
  }
  for (const AxisWalk& a : walks_) {
    if (a.main ? main_done : !further) continue;
    const size_t off = a.main ? main_offset : further_offset;
    uint8_t* cur = frame.current + off;
    const uint8_t* prev = frame.previous + off;
    const uint8_t* max = frame.table + off;
    BeamContext beam;
    beam.first = a.first;
    beam.end = a.end;
    beam.weak_test = a.main && g.weak_neighbour_test;
    beam.edge_margin = a.edge_margin != 0 ? t.edge_margin : 0;
    int open = -1;  // index of the open run's word
    int first_led = 0, bits = 0;
    for (int j = a.first; j < a.end; ++j) {
      const size_t i = a.base + static_cast<size_t>(j) * a.stride + a.column;
      {
        const int m = Get<W>(max, i), c = Get<W>(cur, i), q = Get<W>(prev, i);
        const int v = ToleranceOf(m);
        if (std::abs(c - q) < v && !(m < v + tt && q < tt && c > tt)) Set<W>(cur, i, q);
      }
      beam.max_light = Get<W>(max, i);
      beam.current = Get<W>(cur, i);
      beam.led = j;
      if (beam.weak_test) {
        beam.left_max = j - 1 >= a.first ? Get<W>(max, i - a.stride) : beam.current;
        beam.right_max = j + 1 < a.end ? Get<W>(max, i + a.stride) : beam.current;
      }
      const int cls = Classify(beam, t);
      if (cls == kNotBlocked) {
        open = -1;
        continue;
      }
      const int cls_bits = cls == 1 ? 0x40 : cls == 2 ? 0x80 : 0;
      if (open < 0) {
        if (count >= kMaxWords) {
          overflow = true;
          continue;
        }
        open = count++;
        first_led = j;
        bits = 0;
      }
      bits |= cls_bits;
      words_[open] = SegmentWord(a.axis, bits, first_led, j + 1);
    }
  }
  if (overflow) word_overflow_.Log("shadow extraction: more than %d runs in one frame", kMaxWords);

  // 2. Light change count over all main beams, once every beam is held (the one-pass
  // form has counted them already).
  {
    const size_t n = g.MainSamples();
    const uint8_t* cur = frame.current + main_offset;
    const uint8_t* max = frame.table + main_offset;
    size_t above = main_above, below = main_below;
    for (size_t i = 0; i < n && !main_done; ++i) {
      const int d = Get<W>(cur, i) - Get<W>(max, i);
      above += d >= 10;
      below += d <= -10;
    }
    const size_t limit = 3 * n / 4;
    status_ = NextStatus(status_, above > limit, below > limit);
  }

  return count;
}

int ShadowExtractor::ExtractBlocks(const Frame& frame) {
  const LightGeometry& g = geometry_;
  const int lx = g.lx, ly = g.ly, ax = g.ax, ay = g.ay;
  const size_t c = static_cast<size_t>(ly) * ay, d = static_cast<size_t>(lx) * ax;
  const size_t shortest =
      std::min({frame.current_length, frame.previous_length, frame.table_length});
  if (frame.current == nullptr || frame.previous == nullptr || frame.table == nullptr ||
      lx < 0 || ly < 0 || shortest < c + d) {
    short_frame_.Log("ring extraction: buffers of %zu bytes, %zu needed", shortest, c + d);
    return 0;
  }
  uint8_t* cur = frame.current;
  const uint8_t* prev = frame.previous;
  const uint8_t* max = frame.table;
  const int tt = thresholds_.error_threshold;

  int block = 0;  // the current block
  bool overflow = false;
  blocks_[0] = AxisScanBlock{};
  size_t above = 0, below = 0;

  // One axis: `index(p)` gives the sample of position p; `start(p)` the run start.
  struct AxisInfo {
    int number, kind, slope_field, n, offset;
    bool x;
  };
  const auto walk = [&](const AxisInfo& info, auto&& next_index) {
    const int bound = std::abs(info.offset);
    bool open = false, content = false;
    for (int p = 0; p < info.n; ++p) {
      const size_t i = next_index();
      if (i >= c + d) continue;  // cannot happen for a well-formed walk; never read past
      const int m = max[i];
      const bool inside = info.offset == 0 || (bound <= p && p < info.n - bound);
      if (!inside && m < 20) continue;
      int cv = cur[i];
      const int q = prev[i];
      if (std::abs(cv - q) < std::max(3, ToleranceOf(m))) {
        cv = q;
        cur[i] = static_cast<uint8_t>(q);
      }
      above += cv - m >= 10;
      below += cv - m <= -10;
      AxisScanBlock* b = block < kMaxBlocks ? &blocks_[block] : nullptr;
      const auto mark = [&] {
        b->block_index = static_cast<uint8_t>(info.number);
        b->kind = info.kind;
        b->slope = static_cast<int16_t>(info.slope_field);
      };
      if (inside) {
        const bool blocked = m < tt || cv <= m / 2;
        if (blocked) {
          if (b == nullptr) {
            overflow = true;
          } else if (open) {
            ++b->runs[b->run_count].length;
          } else if (b->run_count >= kAxisScanMaxRuns) {
            overflow = true;
          } else {
            mark();
            AxisScanRun& r = b->runs[b->run_count];
            r.start = static_cast<uint16_t>(info.x ? p - info.offset : p + info.offset);
            r.length = 1;
            r.flag = 0;
            open = true;
          }
        } else if (open) {
          ++b->run_count;
          open = false;
        }
      } else {
        content = true;
        if (cv > m / 2 && b != nullptr) {
          mark();
          const int list = p < bound ? 0 : 1;
          const int e = info.offset;
          int first = 0, second = 0;
          if (info.x) {
            if (list == 0) {
              first = e < 0 ? 2 * p + 1 : 2 * p;
              second = e < 0 ? -1 : ly;
            } else {
              first = e < 0 ? 2 * p - lx : 2 * p - lx + 1;
              second = e < 0 ? ly : -1;
            }
          } else {
            if (list == 0) {
              first = e < 0 ? lx : -1;
              second = e < 0 ? 2 * p + 1 : 2 * p;
            } else {
              first = e < 0 ? -1 : lx;
              second = e < 0 ? 2 * p - ly : 2 * p - ly + 1;
            }
          }
          if (!AppendRingListEntry(*b, list, first, second)) overflow = true;
        } else if (cv > m / 2) {
          overflow = true;
        }
      }
    }
    // Moving on to the next block.
    if (block >= kMaxBlocks) return;
    AxisScanBlock& b = blocks_[block];
    if (open) {
      ++b.run_count;
      ++block;
    } else if (content || b.run_count > 0) {
      ++block;
    }
    if (block < kMaxBlocks && &blocks_[block] != &b) blocks_[block] = AxisScanBlock{};
  };

  for (int i = 0; i < ax; ++i) {
    const int e = g.slope_x * i - g.slope_x * (ax / 2);
    int near = 0, far = 0;
    const auto next = [&]() -> size_t {
      int64_t idx;
      if ((e + near >= far && far < lx / 2) || near >= lx / 2) {
        idx = static_cast<int64_t>(c + d) - int64_t{ax} * (far + 1) + i;
        ++far;
      } else {
        idx = static_cast<int64_t>(c / 2) + int64_t{ax} * near + i;
        ++near;
      }
      return idx < 0 ? SIZE_MAX : static_cast<size_t>(idx);
    };
    walk({i, i == ax / 2 ? 0 : 2, 2 * e, lx, e, true}, next);
  }
  for (int y = 0; y < ay; ++y) {
    const int f = g.slope_y * y - g.slope_y * (ay / 2);
    int near = 0, far = 0;
    const auto next = [&]() -> size_t {
      int64_t idx;
      if ((f + near >= far && far < ly / 2) || near >= ly / 2) {
        idx = static_cast<int64_t>(c / 2) - int64_t{ay} * (far + 1) + y;
        ++far;
      } else {
        idx = static_cast<int64_t>(c / 2 + d / 2) + int64_t{ay} * near + y;
        ++near;
      }
      return idx < 0 ? SIZE_MAX : static_cast<size_t>(idx);
    };
    walk({ax + y, y == ay / 2 ? 1 : 3, -2 * f, ly, f, false}, next);
  }
  const size_t limit = (3 * d + 3 * c) / 4;
  status_ = NextStatus(status_, above > limit, below > limit);
  if (overflow) block_overflow_.Log("ring extraction: blocks, runs or edge lists full; beams dropped");
  return std::min(block, kMaxBlocks);
}
