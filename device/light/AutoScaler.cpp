/*
 * Learns a table with one light level per sample from averages over runs of frames. Configure sets
 * the sizes; Update then takes one frame at a time, picks up requests, primes the table once, adds
 * the frame to the sums and, when a run ends, has FinishRun bring the table closer to the
 * averages. In two-stage mode a quick run is summed beside the main run until the first main
 * result. ApplyTable puts the table back to the floor and makes the next accepted frame prime it
 * again.
 */
#include "device/light/AutoScaler.h"

#include <algorithm>
#include <cstdio>

#include "device/base/ByteReader.h"
#include "foundation/WideVectors.h"
#include "foundation/ErrorLogImpl.h"

namespace {

// sums[i] += bytes[i]: once per frame over every sample while the scaler runs; built
// twice (see foundation/WideVectors.h), the compiler's vectors over 16 or 32 bytes.
KAVREL_PASS_BODY void AddBytesBody(uint32_t* __restrict sums,
                                          const uint8_t* __restrict bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] += bytes[i];
}

void AddBytes(uint32_t* __restrict sums, const uint8_t* __restrict bytes, size_t n) {
  AddBytesBody(sums, bytes, n);
}

#if KAVREL_WIDE_VECTORS
KAVREL_TARGET_AVX2 void AddBytesWide(uint32_t* __restrict sums, const uint8_t* __restrict bytes,
                                     size_t n) {
  AddBytesBody(sums, bytes, n);
}
#endif

}  // namespace

// Sets sizes and limits and clears the sums, but leaves the run counters, the learnt results and
// pending requests as they are. A negative floor counts as 0.
void AutoScaler::Configure(const LightGeometry& geometry, bool two_stage, bool two_byte,
                           size_t data_offset, int floor, size_t sample_count, int run_limit,
                           std::span<const uint8_t> mask) {
  geometry_ = geometry.Bounded();
  two_stage_ = two_stage;
  two_byte_ = two_byte;
  data_offset_ = data_offset;
  floor_ = static_cast<uint32_t>(std::max(0, floor));
  if (sample_count > kMaxSamples) {
    device::LogDeviceError("auto scaler: %zu samples per frame, only %zu used\n", sample_count,
                           kMaxSamples);
    sample_count = kMaxSamples;
  }
  n_ = sample_count;
  // 0 selects the default; a negative limit passes through and means that FinishRun never stops
  // the scaler.
  run_limit_ = run_limit == 0 ? kDefaultRunLimit : run_limit;
  main_sums_.assign(kMaxSamples, 0);
  quick_sums_.assign(kMaxSamples, 0);
  mask_.assign(mask.begin(), mask.end());
}

size_t AutoScaler::SampleCount(const LightGeometry& g) {
  const unsigned t = g.hardware_type;
  const bool extra = t == 0x24 || t == 0x28 || t == 0x31 || t == 0x35;
  return g.MainSamples() + g.FurtherSamples() + (extra ? 6 : 0);
}

// The hold is cleared before the request is raised, so an Update that sees the request also sees
// the cleared hold unless it was set again. Partial sums are kept; the request only makes Update
// skip frames.
void AutoScaler::Restart() {
  hold_.store(false);
  restart_request_.store(true);
}

// With the sums empty, Update refuses frames (for a nonzero sample count) until Configure sizes
// them again.
void AutoScaler::ReleaseBuffers() {
  main_sums_ = {};
  quick_sums_ = {};
}

void AutoScaler::TakeRequests() {
  // exchange reads and clears in one step, so a request raised at the same moment is not lost.
  if (restart_request_.exchange(false)) frames_to_skip_ = kFramesToSkip;
  if (reset_request_.exchange(false)) {
    main_left_ = kMainRunLength;
    quick_left_ = kQuickRunLength;
    std::fill(main_sums_.begin(), main_sums_.end(), 0u);
    std::fill(quick_sums_.begin(), quick_sums_.end(), 0u);
  }
}

uint32_t AutoScaler::Sample(const uint8_t* frame, size_t i) const {
  const uint8_t* p = frame + data_offset_;
  return two_byte_ ? device::Le16(p + 2 * i) : p[i];
}

uint32_t AutoScaler::Entry(const uint8_t* table, size_t i) const {
  return two_byte_ ? device::Le16(table + 2 * i) : table[i];
}

// The mask may drop bits, so a caller that must know whether the entry changed has to read it
// back.
void AutoScaler::SetEntry(uint8_t* table, size_t i, uint32_t v) const {
  v &= Mask(i);
  if (two_byte_) {
    device::PutLe16(table + 2 * i, static_cast<uint16_t>(v));
  } else {
    table[i] = static_cast<uint8_t>(v);
  }
}

uint32_t AutoScaler::Mask(size_t i) const {
  const size_t w = two_byte_ ? 2 : 1;
  // Entries that the mask does not fully cover are unmasked: a 10-byte mask serves two-byte
  // entries 0 to 4, and entry 5 gets 0xFFFF.
  if ((i + 1) * w > mask_.size()) return two_byte_ ? 0xFFFF : 0xFF;
  return two_byte_ ? device::Le16(mask_.data() + 2 * i) : mask_[i];
}

// Returns whether the caller has a changed table to act on. A refused frame returns before
// TakeRequests, so pending requests wait for the next accepted one.
bool AutoScaler::Update(const uint8_t* frame, size_t frame_length, uint8_t* table,
                        size_t table_length) {
  const size_t w = two_byte_ ? 2 : 1;
  if (main_sums_.size() < n_ || quick_sums_.size() < n_ || frame == nullptr || table == nullptr ||
      frame_length < data_offset_ + n_ * w || table_length < n_ * w) {
    refused_.Log("auto scaler: frame of %zu or table of %zu bytes too short for %zu samples",
                 frame_length, table_length, n_);
    return false;
  }
  TakeRequests();
  bool changed = false;
  // 1. Priming.
  if (!primed_) {
    for (size_t i = 0; i < n_; ++i) {
      const uint32_t s = Sample(frame, i);
      // Priming only pulls entries down to samples below the floor: with floor 20 a sample of 12
      // writes 12, while 35 leaves the entry alone.
      if (s < floor_) SetEntry(table, i, s);
    }
    primed_ = true;
    // In two-stage mode the primed table is not announced before the first quick result.
    changed = !(two_stage_ && !quick_result_);
  }
  // 2. Summing.
  if (stopped_) return changed;
  if (frames_to_skip_ > 0) {
    --frames_to_skip_;
    return changed;
  }
  const bool quick = two_stage_ && !main_result_;
  AddFrame(frame, main_sums_, main_left_, main_hold_seen_);
  if (quick) AddFrame(frame, quick_sums_, quick_left_, quick_hold_seen_);
  // 3. Completed runs.
  if (quick && quick_left_ == 0) {
    const bool finished = FinishRun(Run::kQuick, false, table);
    // The first quick result returns at once. A main run that ended on the same frame stays at 0
    // left, where AddFrame adds nothing, and is finished by the next Update that gets this far.
    if (!quick_result_) {
      quick_result_ = true;
      return finished;
    }
    changed |= finished;
  }
  if (two_stage_ && !quick_result_) return false;
  if (main_left_ == 0) {
    // Must be computed before main_result_ is set. The first main run of two-stage mode, if a hold
    // was seen during it, overwrites the table with its averages instead of adjusting it.
    const bool direct = two_stage_ && !main_result_ && main_hold_seen_;
    main_result_ = true;
    changed |= FinishRun(Run::kMain, direct, table);
  }
  return changed;
}

void AutoScaler::AddFrame(const uint8_t* frame, std::vector<uint32_t>& sums, int& left,
                          bool& hold_seen) {
  if (left <= 0) return;
  --left;
  // One held frame marks the whole run; FinishRun clears the mark.
  if (hold_.load()) hold_seen = true;
  const uint8_t* p = frame + data_offset_;
  if (two_byte_) {
    for (size_t i = 0; i < n_; ++i) sums[i] += device::Le16(p + 2 * i);
  } else {
#if KAVREL_WIDE_VECTORS
    static const auto add = foundation::ProcessorRunsAvx2() ? AddBytesWide : AddBytes;
#else
    const auto add = AddBytes;
#endif
    add(sums.data(), p, n_);
  }
}

bool AutoScaler::FinishRun(Run run, bool direct, uint8_t* table) {
  const bool main = run == Run::kMain;
  std::vector<uint32_t>& sums = main ? main_sums_ : quick_sums_;
  const int shift = main ? kMainShift : kQuickShift;
  bool& hold_seen = main ? main_hold_seen_ : quick_hold_seen_;
  (main ? main_left_ : quick_left_) = main ? kMainRunLength : kQuickRunLength;
  bool changed = false;
  if (direct) {
    for (size_t i = 0; i < n_; ++i) {
      const uint32_t before = Entry(table, i);
      SetEntry(table, i, sums[i] >> shift);
      changed |= Entry(table, i) != before;
    }
  } else {
    changed = AdjustTable(sums, shift, hold_seen, table);
  }
  int& done = main ? main_runs_ : quick_runs_;
  // Counted after AdjustTable, which therefore sees only earlier runs when it asks whether
  // anything was learnt.
  ++done;
  hold_seen = false;
  // Only the first n_ sums are ever added to; the rest stay 0.
  std::fill_n(sums.begin(), std::min(n_, sums.size()), 0u);
  // The eighth finished main run sets the freeze, so the ninth is the first to be adjusted by the
  // frozen rules.
  if (main_result_ && done > 7) frozen_ = true;
  // A limit of 3 stops the scaler when the fourth run of the same kind ends.
  if (run_limit_ >= 0 && run_limit_ < done) stopped_ = true;
  return changed;
}

void AutoScaler::ReportEntry(size_t i, uint32_t from, uint32_t to) {
  if (!report_ || from == floor_) return;
  const size_t ax = static_cast<size_t>(std::max(1, geometry_.ax));
  const size_t ay = static_cast<size_t>(std::max(1, geometry_.ay));
  const size_t x_entries = static_cast<size_t>(std::max(0, geometry_.lx)) * ax;
  // Entries from x_entries on are named as Y. With ax = 4, entry 10 of the X part is Led 2, Axis
  // 2.
  const bool x = i < x_entries;
  const size_t k = x ? i : i - x_entries;
  const size_t axes = x ? ax : ay;
  char line[96];
  std::snprintf(line, sizeof(line), "%s Led[%zu] Axis[%zu]: %u -> %u\n", x ? "X" : "Y",
                k / axes, k % axes, from, to);
  report_(line);
}

bool AutoScaler::AdjustTable(const std::vector<uint32_t>& sums, int shift, bool hold_seen,
                             uint8_t* table) {
  if (report_) report_(GetTimeStampString() + " Auto scale Begin:\n");
  bool changed = false;
  const auto put = [&](size_t i, uint32_t before, uint32_t value, bool report) {
    SetEntry(table, i, value);
    // Compares the stored value, so a change that the mask removes counts as none.
    const uint32_t after = Entry(table, i);
    if (after == before) return;
    changed = true;
    if (report) ReportEntry(i, before, after);
  };
  const bool learnt = main_runs_ > 0 || quick_runs_ > 0;
  for (size_t i = 0; i < n_; ++i) {
    const uint32_t avg = sums[i] >> shift;
    const uint32_t entry = Entry(table, i);
    if (!frozen_) {
      if (!learnt || !hold_seen) {
        if (entry < avg) put(i, entry, avg, true);
      } else if (avg > floor_ && !(entry >= floor_ && entry >= avg / 2)) {
        put(i, entry, std::max(avg / 2, floor_), true);
      }
    } else if (two_byte_) {
      // Frozen two-byte tables do not follow the light.
    } else if (hold_seen) {
      if (entry <= floor_ && avg > floor_) put(i, entry, avg, false);
    } else if (avg > floor_) {
      const int64_t gap = int64_t{avg} - entry;
      if (gap > 0) {
        // Rises by half the gap: entry 40 with average 61 becomes 50. A gap of 1 halves to 0, so a
        // rising entry settles one below the average.
        if (gap / 2 > 0) put(i, entry, static_cast<uint32_t>(entry + gap / 2), false);
      } else if (gap < 0) {
        // Falls by a quarter of the gap but at least 1, so it does reach the average: entry 60
        // with average 50 becomes 58.
        const int64_t step = std::max<int64_t>(1, -gap / 4);
        put(i, entry, static_cast<uint32_t>(entry - step), false);
      }
    }
  }
  if (report_) report_("Auto scale End.\n");
  return changed;
}

bool AutoScaler::ApplyTable(uint8_t* table, size_t table_length) {
  // One-byte tables are filled to kMaxSamples whatever the sample count, so the table must be that
  // long.
  const size_t entries = two_byte_ ? geometry_.MainSamples() : kMaxSamples;
  if (table == nullptr || table_length < entries * (two_byte_ ? 2 : 1)) {
    refused_.Log("auto scaler: table of %zu bytes too short", table_length);
    return false;
  }
  for (size_t i = 0; i < entries; ++i) {
    if (two_byte_) {
      device::PutLe16(table + 2 * i, static_cast<uint16_t>(floor_));
    } else {
      SetEntry(table, i, floor_);
    }
  }
  primed_ = false;
  return true;
}
