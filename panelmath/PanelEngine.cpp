/*
 * Turns one level frame into runs of blocked and lit receivers by comparing each reading with a
 * learned reference level. ProcessLevelFrame drives the work: it derives the interval, learns
 * references while the frame counter is in the learning span, empties the run lists and scans X,
 * then Y. The scan both reads and slowly adapts the caller's reference buffer. RestartScan is a
 * separate path that relearns in one pass and rebuilds the dark runs, which the frame scan leaves
 * alone.
 */
#include "panelmath/PanelEngine.h"

#include <algorithm>
#include <climits>

namespace panelmath {
namespace {

// Readings whose reference is at most this are dark in the scan (no decision).
constexpr int kDarkReference = 26;
// The scan adapts only references at least this far down.
constexpr int kAdaptDownFloor = 30;

// Level blended into a reference during learning and restart.
uint8_t Blend(int level, int reference) { return static_cast<uint8_t>(0.2 * level + 0.8 * reference); }

// Partner shift o * step of a channel when some receiver of n has a partner inside
// [0, n); otherwise false.
bool ChannelShift(int o, int step, int n, int* partner_shift) {
  // The product is formed in 64 bits so that a large offset cannot overflow before the range test.
  // With o = -2, step 3 and n = 100 the shift is -6, and the callers' loops then run over
  // receivers 6 to 99.
  const int64_t shift = int64_t{o} * step;
  if (shift <= -n || shift >= n) return false;
  *partner_shift = static_cast<int>(shift);
  return true;
}

}  // namespace

PanelEngine::PanelEngine()
    : shadows_x_(kShadowCapacity, kGroupCapacity),
      shadows_y_(kShadowCapacity, kGroupCapacity),
      straight_x_(kStraightCapacity),
      straight_y_(kStraightCapacity),
      lit_(kLitCapacity, kGroupCapacity),
      dark_runs_(kMaxDarkRuns) {}

void PanelEngine::Reset() {
  frame_counter_ = 0;
  blocked_counter_ = 0;
  dark_runs_.Clear();
}

void PanelEngine::ResetToLoadState() {
  Reset();
  ClearLists();
  params_ = PanelParams{};
  previous_sequence_ = -1;
  countdown_ = kAdaptEvery;
  last_dt_ = 16.0;
}

void PanelEngine::ClearLists() {
  shadows_x_.Clear();
  shadows_y_.Clear();
  straight_x_.Clear();
  straight_y_.Clear();
  lit_.Clear();
}

OffsetRange PanelEngine::AxisChannels(Axis axis, OffsetRange wanted) const {
  // Cuts the wanted range down to offset 0: -5..5 becomes 0..0, while 2..5 becomes 2..0, with lo
  // above hi.
  if (axis == Axis::kY && params_.kY == 0) return {std::max(wanted.lo, 0), std::min(wanted.hi, 0)};
  return wanted;
}

double PanelEngine::ProcessLevelFrame(const uint8_t* frame, uint8_t* reference, const PanelParams& params,
                                      OffsetRange x_range, OffsetRange y_range) {
  params_ = params;
  blocked_counter_ = 0;

  const int at = params_.SequenceOffset();
  const int32_t sequence = frame[at] | frame[at + 1] << 8;
  // The sequence word counts hundredths of a millisecond and wraps at 16 bits, which the mask
  // absorbs: from 65000 to 1064 is 1600 steps, or 16 ms.
  double dt = previous_sequence_ < 0 ? 16.0 : ((sequence - previous_sequence_) & 0xFFFF) * 0.01;
  // A repeated sequence word would give a zero interval, which the tracker divides by.
  if (dt <= 0) dt = last_dt_;
  last_dt_ = dt;
  if (frame_counter_ < INT32_MAX) ++frame_counter_;
  previous_sequence_ = sequence;

  if (frame_counter_ >= kLearnFirst && frame_counter_ <= kLearnLast) LearnReference(frame, reference);

  ClearLists();
  ScanAxis(Axis::kX, params_.kX, params_.nx, x_range, frame, reference);
  if (!y_range.Empty()) ScanAxis(Axis::kY, params_.kX, params_.ny, y_range, frame, reference);

  // The scans adapt when they find the countdown at 0, so it may move only after both have run.
  // Starting from 60 it reaches 0 at the end of frame 60; frame 61 adapts and frame 121 is next.
  if (countdown_ == 0) countdown_ = kAdaptEvery;
  --countdown_;
  return dt;
}

void PanelEngine::LearnReference(const uint8_t* frame, uint8_t* reference) {
  const int k = params_.kX;
  for (Axis axis : {Axis::kX, Axis::kY}) {
    const int n = axis == Axis::kX ? params_.nx : params_.ny;
    const int block = axis == Axis::kX ? params_.XBlockOffset() : params_.YBlockOffset();
    for (int i = 0; i < k; ++i) {
      int partner_shift;
      if (!ChannelShift(i - k / 2, params_.step, n, &partner_shift)) continue;
      const int r_first = std::max(0, -partner_shift), r_end = std::min(n, n - partner_shift);
      for (int r = r_first; r < r_end; ++r) {
        const int at = block + r * k + i;
        // Each pass moves the reference a fifth of the way and drops the fraction: from 0 at a
        // steady level of 100 it goes 20, 36, 48, 58.
        reference[at] = Blend(frame[at], reference[at]);
      }
    }
  }
}

void PanelEngine::ScanAxis(Axis axis, int k, int n, OffsetRange wanted, const uint8_t* frame, uint8_t* reference) {
  const OffsetRange range = AxisChannels(axis, wanted);
  const bool is_x = axis == Axis::kX;
  const int block = is_x ? params_.XBlockOffset() : params_.YBlockOffset();
  const int stride = params_.kX;
  const int low = is_x ? params_.marginXLow : params_.marginYLow;
  // Near the ends of the straight channel the threshold depends on the other axis'
  // receiver count.
  const int end_percent = (is_x ? params_.ny : params_.nx) >= 700 ? 60 : 70;
  const bool adapt = countdown_ == 0;
  const bool count_blocked = frame_counter_ > kCountBlockedAfter;

  for (int i = 0; i < k; ++i) {
    const int o = i - k / 2;
    if (!range.Contains(o)) continue;
    int partner_shift;
    if (!ChannelShift(o, params_.step, n, &partner_shift)) continue;
    // Converts the shift from receivers to the pitch units of the run coordinates.
    const int32_t shift = partner_shift * kPitch;
    const bool straight = o == 0;
    const int r_first = std::max(0, -partner_shift), r_end = std::min(n, n - partner_shift);

    bool shadow_open = false, lit_open = false;
    int32_t shadow_start = 0, shadow_end = 0, lit_start = 0, lit_end = 0;
    for (int r = r_first; r < r_end; ++r) {
      const int j = r + partner_shift;
      // Only the unshifted channel gets the higher percentage, and only at positions 0..15 and the
      // last 15. With a reference of 100, a level of 50 or less is blocked elsewhere, and 60 or 70
      // or less there.
      const int percent = (partner_shift != 0 || (j > 15 && j < n - 15)) ? 50 : end_percent;
      const int at = block + r * stride + i;
      const int level = frame[at];
      const int ref = reference[at];
      if (adapt) {
        // A band of about 10 percent is left alone: at reference 100, levels above 110 raise it to
        // 101 and levels below 90 lower it to 99. The increment cannot wrap, since from 232 up no
        // byte level passes the test. This frame's decision still uses the old value in ref.
        if (level > ref * 11 / 10)
          reference[at] = static_cast<uint8_t>(ref + 1);
        else if (level < ref * 9 / 10 && ref >= kAdaptDownFloor)
          reference[at] = static_cast<uint8_t>(ref - 1);
      }
      // A dark receiver neither opens nor closes a run; it lengthens the open one, so a dark spot
      // inside a shadow does not split it.
      if (ref <= kDarkReference) {
        if (shadow_open) shadow_end += kPitch;
        if (lit_open) lit_end += kPitch;
        continue;
      }
      const int32_t c = low + r * kPitch;
      if (level <= ref * percent / 100) {
        if (count_blocked) ++blocked_counter_;
        if (shadow_open) {
          shadow_end += kPitch;
        } else {
          shadow_open = true;
          shadow_start = c;
          shadow_end = c + kPitch;
        }
        if (lit_open) {
          // Lit runs of the straight channel are tracked but never stored; only slanted channels
          // reach the lit list.
          if (!straight) CloseLit(axis, lit_start, lit_end, shift);
          lit_open = false;
        }
      } else {
        if (shadow_open) {
          CloseShadow(axis, shadow_start, shadow_end, shift, straight);
          shadow_open = false;
        }
        if (lit_open) {
          lit_end += kPitch;
        } else {
          lit_open = true;
          lit_start = c;
          lit_end = c + kPitch;
        }
      }
    }
    // A run that reaches the last usable receiver has no opposite reading to end it, so it is
    // closed here.
    if (lit_open && !straight) CloseLit(axis, lit_start, lit_end, shift);
    if (shadow_open) CloseShadow(axis, shadow_start, shadow_end, shift, straight);
  }
}

void PanelEngine::CloseShadow(Axis axis, int32_t start, int32_t end, int32_t shift, bool straight) {
  auto& list = axis == Axis::kX ? shadows_x_ : shadows_y_;
  // The scan finishes one channel before starting the next, so the runs of one shift arrive
  // together and comparing with the last run is enough to group them.
  list.Append(ShadowRun{start, end, shift, 0},
              [](const ShadowRun& last, const ShadowRun& run) { return last.shift == run.shift; });
  if (straight) (axis == Axis::kX ? straight_x_ : straight_y_).Append(ShadowRun{start, end, 0, 0});
}

void PanelEngine::CloseLit(Axis axis, int32_t start, int32_t end, int32_t shift) {
  // Both axes share this list, so the axis has to match as well as the shift.
  lit_.Append(LitRun{start, end, shift, static_cast<int32_t>(axis)}, [](const LitRun& last, const LitRun& run) {
    return last.axis == run.axis && last.shift == run.shift;
  });
}

void PanelEngine::RestartScan(const uint8_t* frame, uint8_t* reference) {
  dark_runs_.Clear();
  const int k = params_.kX;
  for (Axis axis : {Axis::kX, Axis::kY}) {
    const bool is_x = axis == Axis::kX;
    const int n = is_x ? params_.nx : params_.ny;
    const int block = is_x ? params_.XBlockOffset() : params_.YBlockOffset();
    const OffsetRange range = AxisChannels(axis, {INT_MIN, INT_MAX});
    for (int i = 0; i < k; ++i) {
      const int o = i - k / 2;
      if (!range.Contains(o)) continue;
      int partner_shift;
      if (!ChannelShift(o, params_.step, n, &partner_shift)) continue;
      const int r_first = std::max(0, -partner_shift), r_end = std::min(n, n - partner_shift);
      for (int r = r_first; r < r_end; ++r) {
        const int at = block + r * k + i;
        const int level = frame[at];
        // A reading under half its reference is taken as covered and must not pull it down: at
        // reference 100 a level of 49 changes nothing, and 50 gives 90.
        if (level >= reference[at] * 50 / 100) reference[at] = Blend(level, reference[at]);
        // Darkness is judged on the value just blended. X is walked before Y and receivers in
        // rising order, which NoteDark needs because it joins only with the last run.
        if (o == 0 && reference[at] < kDarkReference) NoteDark(is_x ? r : params_.nx + r);
      }
    }
  }
}

// Positions 12, 13, 14, 20 give the runs 12..14 and 20..20. Y numbering continues at nx, so a dark
// last X receiver and a dark first Y receiver form one run.
void PanelEngine::NoteDark(int32_t position) {
  const int count = dark_runs_.Size();
  if (count > 0 && dark_runs_[count - 1].last + 1 == position) {
    dark_runs_[count - 1].last = position;
    return;
  }
  dark_runs_.Append(DarkRun{position, position});  // dropped once ten runs exist
}

}  // namespace panelmath
