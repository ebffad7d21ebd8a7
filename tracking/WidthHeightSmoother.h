// Steadies the reported size of each touch.
//
// A blob's width and height jump from frame to frame as beams are blocked and
// unblocked. Per touch the smoother keeps a sliding window of its widths and one of
// its heights and replaces each new value by the window's mean without its one
// smallest and one largest sample. It runs on every point of a frame, before the
// stylus processor.
//
// Only the screen's processing thread uses the smoother; it has no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

class WidthHeightSmoother {
 public:
  static constexpr int32_t kDefaultAverageCount = 20;

  // Takes the 'width_height_smooth' switch and window size. An `average_count` of
  // 0 or less is ignored (the previous size stays); a size of 1 or 2 leaves every
  // value unchanged, as no sample would remain after trimming.
  void AssignSettings(bool use, int32_t average_count);

  // One point of touch `id` with its event kind: a down (0) opens the touch's
  // windows, a move (1) feeds them and may rewrite `width` and `height`, an up (2)
  // drops them. The first two samples of a touch pass unchanged. A move of an id
  // without windows (its down came while the smoother was off) is left alone.
  // Does nothing while `use` is off.
  void Update(int32_t id, int32_t kind, float& width, float& height);

  bool HasWindows(int32_t id) const { return windows_.count(id) != 0; }

 private:
  struct Window {
    std::deque<float> samples;
    float sum = 0;
    int32_t capacity = kDefaultAverageCount;
  };
  struct Pair {
    Window width;
    Window height;
  };

  static void AddSample(Window& window, float& value);

  bool use_ = false;
  int32_t average_count_ = kDefaultAverageCount;
  std::map<int32_t, Pair> windows_;
};
