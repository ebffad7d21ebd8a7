/*
 * Steps the two gains of each board up while its beams are dark, and takes a step back when the
 * next look shows no gain from it. SetBoards loads both halves and starts them; Update then cuts
 * each frame into the X and Y samples and moves each half on by itself through Step. A step writes
 * the held gains to the table, takes the samples, lets RaiseGains or RecheckGains change the
 * table, and keeps the old entries as the snapshot for the next judgement. Once a half is idle,
 * only SetBoards starts it again.
 */
#include "device/light/GainAdjustment.h"

#include <algorithm>

void GainBoardTable::Create(uint8_t count) {
  board_count = count;
  first_gains.assign(count, 0);
  second_gains.assign(count, 0);
  led_counts.assign(count, 0);
}

void GainBoardTable::Release() {
  board_count = 0;
  first_gains.clear();
  second_gains.clear();
  led_counts.clear();
}

void GainState::Load(Half& half, const GainBoardTable& table, int axes,
                     std::span<const int32_t> offsets) {
  half.emitters.clear();
  half.receivers.clear();
  half.axes = std::max(0, axes);
  half.offsets.assign(static_cast<size_t>(half.axes), 0);
  for (size_t e = 0; e < half.offsets.size() && e < offsets.size(); ++e) {
    half.offsets[e] = offsets[e];
  }
  // The arrays may be shorter than the count only in a table built by hand.
  const size_t boards = std::min<size_t>({table.board_count, table.first_gains.size(),
                                          table.second_gains.size(), table.led_counts.size()});
  int led = 0;
  for (size_t b = 0; b < boards; ++b) {
    Entry e;
    e.led_count = table.led_counts[b];
    // Boards are numbered end to end: LED counts 32 and 16 give first LEDs 0 and 32 and a total of
    // 48.
    e.first_led = led;
    e.samples.assign(static_cast<size_t>(e.led_count) * half.axes, kNoSample);
    led += e.led_count;
    e.gain = table.first_gains[b];
    half.emitters.push_back(e);
    e.gain = table.second_gains[b];
    half.receivers.push_back(e);
  }
  // Equal snapshots mean that no board counts as raised before the first step has changed a gain.
  half.emitter_snapshot = half.emitters;
  half.receiver_snapshot = half.receivers;
  half.led_total = led;
  half.state = kRaiseFirst;
  half.wait = 0;
}

void GainState::SetBoards(const GainBoardTable& x_table, int x_axes,
                          std::span<const int32_t> x_offsets, const GainBoardTable& y_table,
                          int y_axes, std::span<const int32_t> y_offsets) {
  Load(x_, x_table, x_axes, x_offsets);
  Load(y_, y_table, y_axes, y_offsets);
}

void GainState::Clear() {
  x_ = Half{};
  y_ = Half{};
}

bool GainState::Update(std::span<const uint8_t> /*reference*/, std::span<const uint8_t> samples,
                       GainBoardTable& x_table, GainBoardTable& y_table) {
  if (IsIdle()) return false;
  const size_t x_count = static_cast<size_t>(x_.led_total) * x_.axes;
  const size_t y_count = static_cast<size_t>(y_.led_total) * y_.axes;
  std::span<const uint8_t> xs, ys;
  // A half whose samples are not all there keeps an empty span, which Step refuses. Y starts after
  // X, so it needs the samples of both.
  if (samples.size() >= x_count) xs = samples.first(x_count);
  if (samples.size() >= x_count + y_count) ys = samples.subspan(x_count, y_count);
  bool changed = false;
  changed |= Step(x_, xs, x_table);
  // The |= runs this step even when X has already changed; a short-circuiting || would hold Y
  // back.
  changed |= Step(y_, ys, y_table);
  return changed;
}

void GainState::TakeSamples(Half& half, std::span<const uint8_t> samples) {
  const int a = half.axes, total = half.led_total;
  for (size_t b = 0; b < half.emitters.size(); ++b) {
    Entry& em = half.emitters[b];
    Entry& rc = half.receivers[b];
    for (int l = 0; l < em.led_count; ++l) {
      const int k = em.first_led + l;
      for (int e = 0; e < a; ++e) {
        // The beam of LED k on axis e ends at position p; past either end it does not exist and
        // its sample is kNoSample.
        const int p = k + half.offsets[e];
        const bool valid = p >= 0 && p < total;
        em.samples[static_cast<size_t>(l) * a + e] =
            valid ? samples[static_cast<size_t>(k) * a + e] : kNoSample;
        // The receiver's view of the same samples: the beam that reaches k comes from LED p on the
        // mirrored axis. With offsets -4, 0, 4, receiver 10 at e = 2 reads LED 14 on axis 0, and
        // 14 - 4 is 10 again. This relies on offsets that are symmetric about the middle axis.
        rc.samples[static_cast<size_t>(l) * a + e] =
            valid ? samples[static_cast<size_t>(p) * a + (a - 1 - e)] : kNoSample;
      }
    }
  }
}

bool GainState::Step(Half& half, std::span<const uint8_t> samples, GainBoardTable& table) {
  if (half.state == kIdle) return false;
  // The wait runs down before the frame is checked, so a short frame counts as waited too.
  if (half.wait > 0) {
    --half.wait;
    return false;
  }
  const size_t needed = static_cast<size_t>(half.led_total) * half.axes;
  if (samples.size() < needed) {
    short_frame_.Log("gain adjustment: frame lacks the %zu samples of a direction", needed);
    return false;
  }
  if (table.first_gains.size() < half.emitters.size() ||
      table.second_gains.size() < half.receivers.size()) {
    short_frame_.Log("gain adjustment: gain table of %zu boards, %zu expected",
                     table.first_gains.size(), half.emitters.size());
    return false;
  }
  // The held gains replace whatever the table contains, so the gain functions below start from
  // them and touch just the boards they change.
  for (size_t b = 0; b < half.emitters.size(); ++b) {
    table.first_gains[b] = static_cast<uint8_t>(half.emitters[b].gain);
    table.second_gains[b] = static_cast<uint8_t>(half.receivers[b].gain);
  }
  TakeSamples(half, samples);

  bool changed = false;
  bool another = false;
  switch (half.state) {
    case kRaiseFirst:
      changed = RaiseGains(half, half.emitters, table.first_gains, kFirstGainMax);
      half.state = changed ? kCheckFirst : kRaiseSecond;
      break;
    case kCheckFirst:
      changed = RecheckGains(half, half.emitters, half.emitter_snapshot, table.first_gains,
                             kFirstGainMax, &another);
      // Without another pass the half moves on, even if a gain was just taken back; the wait set
      // below then still delays the next state.
      half.state = another ? kCheckFirst : kRaiseSecond;
      break;
    case kRaiseSecond:
      changed = RaiseGains(half, half.receivers, table.second_gains, kSecondGainMax);
      half.state = changed ? kCheckSecond : kIdle;
      break;
    case kCheckSecond:
      changed = RecheckGains(half, half.receivers, half.receiver_snapshot, table.second_gains,
                             kSecondGainMax, &another);
      half.state = another ? kCheckSecond : kIdle;
      break;
    case kIdle:
      break;
  }
  if (changed) half.wait = kWaitFrames;

  // Snapshots copy into their existing storage: no allocation per frame.
  half.emitter_snapshot = half.emitters;
  half.receiver_snapshot = half.receivers;
  // Must follow the snapshot copy: the snapshot keeps the old gain with the samples taken under
  // it, while the entry gets the new one. A raise from 2 to 3 leaves 2 in the snapshot, and that
  // difference is how RecheckGains finds the board four frames later.
  if (changed) {
    for (size_t b = 0; b < half.emitters.size(); ++b) {
      half.emitters[b].gain = table.first_gains[b];
      half.receivers[b].gain = table.second_gains[b];
    }
  }
  return changed;
}

int GainState::MiddleAverage(const Half& half, const Entry& entry) {
  const int middle = (half.axes - 1) / 2;
  if (half.axes <= 0) return -1;
  int64_t sum = 0;
  int count = 0;
  for (int l = 0; l < entry.led_count; ++l) {
    const int s = entry.samples[static_cast<size_t>(l) * half.axes + middle];
    // Dark beams are left out, so the average tells how bright the lit ones are.
    if (s >= half.dark) {
      sum += s;
      ++count;
    }
  }
  if (count == 0) return -1;  // a dark board
  // Samples 10 and 11 give (42 + 2) / 4 = 11.
  return static_cast<int>((2 * sum + count) / (2 * count));  // nearest, halves up
}

bool GainState::RaiseGains(const Half& half, const std::vector<Entry>& list,
                           std::vector<uint8_t>& gains, int max) {
  bool changed = false;
  for (size_t b = 0; b < list.size(); ++b) {
    const Entry& e = list[b];
    bool saturated = false, dark = false;
    for (int s : e.samples) {
      if (s == kNoSample) continue;
      saturated |= s >= half.saturation;
      dark |= s < half.dark;
    }
    // One saturated beam rules the board out, since more gain would only push it further; a board
    // without a dark beam needs none.
    if (saturated || !dark) continue;
    const int average = MiddleAverage(half, e);
    // A board whose middle axis is wholly dark has average -1, which passes the limit and lets it
    // be raised.
    if (average < half.average_limit && e.gain < max) {
      gains[b] = static_cast<uint8_t>(e.gain + 1);
      changed = true;
    }
  }
  return changed;
}

bool GainState::RecheckGains(const Half& half, const std::vector<Entry>& list,
                             const std::vector<Entry>& snapshot, std::vector<uint8_t>& gains,
                             int max, bool* another) {
  *another = false;
  bool changed = false;
  for (size_t b = 0; b < list.size() && b < snapshot.size(); ++b) {
    const Entry& now = list[b];
    const Entry& before = snapshot[b];
    if (now.gain <= before.gain) continue;  // not raised
    const auto back = [&] {
      // Raises go by one, so this restores the gain from before the last raise; earlier raises
      // stay.
      gains[b] = static_cast<uint8_t>(now.gain - 1);
      changed = true;
    };
    if (now.led_count == 0) {
      back();
      continue;
    }
    bool saturated = false, lifted = false, improved = false, still_dark = false;
    for (size_t i = 0; i < now.samples.size() && i < before.samples.size(); ++i) {
      const int s = now.samples[i], p = before.samples[i];
      if (s == kNoSample || p == kNoSample) continue;
      saturated |= s >= half.saturation;
      // Lifted means that a beam went from below the dark limit to it or above: 5 to 9 counts with
      // a limit of 8, 5 to 7 does not.
      lifted |= p < half.dark && s >= half.dark;
      improved |= s > p;
      still_dark |= p < half.dark && s < half.dark;
    }
    // A raise must bring at least one beam out of the dark and saturate none, or it is undone. If
    // it passes but dark beams remain, the board goes up once more; otherwise it keeps its gain.
    if (saturated || !lifted) {
      back();
    } else if (improved && still_dark && MiddleAverage(half, now) < half.average_limit &&
               now.gain < max) {
      gains[b] = static_cast<uint8_t>(now.gain + 1);
      changed = true;
      *another = true;
    }
  }
  return changed;
}
