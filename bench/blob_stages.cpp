// deps: tracking
// Time per frame of the blob stages on a 600 x 360 touch image holding 1, 2 or 10
// discs (radius 8): FindBlobsInRois over the rectangles of the discs' shadow ranges,
// TrackBlobs under the shipped settings (hittest confirmation by centre on main-axis
// span tables, margin clusters), and the two together. One iteration is one frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "tracking/BlobTracker.h"

namespace {

constexpr int32_t kWidth = 600;
constexpr int32_t kHeight = 360;
constexpr int32_t kRadius = 8;

// Builds one consistent input for the stages: the image, the shadow ranges for the finder and the
// same shadows as axis runs for the tracker. It takes at most 10 discs, since an eleventh would
// get cy = 120 + 120 * 2 = 360, below the last row, and the drawing loop does not clip.
struct Scene {
  explicit Scene(int discs) : pixels(static_cast<size_t>(kWidth * kHeight), 0) {
    ImageAxisData xs_axis;
    ImageAxisData ys_axis;
    ys_axis.kind = 1;
    for (int k = 0; k < discs; ++k) {
      // 5 columns, 2 rows; one or two discs on the diagonal.
      const int32_t cx = discs <= 2 ? 150 + 250 * k : 100 + 100 * (k % 5);
      // With ten discs, k = 7 lands at (300, 240); with two, the centres are (150, 100) and (400,
      // 250).
      const int32_t cy = discs <= 2 ? 100 + 150 * k : 120 + 120 * (k / 5);
      for (int32_t y = cy - kRadius; y <= cy + kRadius; ++y)
        for (int32_t x = cx - kRadius; x <= cx + kRadius; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius)
            pixels[static_cast<size_t>(y * kWidth + x)] = 255;
      // Discs in one column or row share a shadow, so a repeated start is skipped: ten discs leave
      // 5 x ranges and 2 y ranges, which cross in exactly ten places. Two discs give 2 x 2
      // crossings, two of them without a disc.
      const auto add = [](ImageAxisData& axis, std::vector<touchlib::PixelRange>& ranges,
                          int32_t c) {
        for (const AxisRun& r : axis.runs)
          if (r.start == c - kRadius) return;
        // A run holds its first and last pixel, a range its start and length: centre 150 gives the
        // run 142..158 and the range {142, 17}.
        axis.runs.push_back({static_cast<int16_t>(c - kRadius), static_cast<int16_t>(c + kRadius),
                             0, {}});
        ranges.push_back({c - kRadius, 2 * kRadius + 1});
      };
      add(xs_axis, x_ranges, cx);
      add(ys_axis, y_ranges, cy);
    }
    xs.push_back(xs_axis);
    ys.push_back(ys_axis);
    touchlib::SpanTables tables;
    // The x table has one span per image row and the y table one per column, hence the crossed
    // sizes.
    tables.x.assign(1, std::vector<touchlib::LineSpan>(kHeight));
    tables.y.assign(1, std::vector<touchlib::LineSpan>(kWidth));
    touchlib::BlobStages& s = tracker.stages();
    s.SetSpanTables(std::move(tables));
    s.SetMatchAlgorithm(touchlib::BlobStages::kHittest, 1, 0, 0);
    // The rectangle is the image inset by 75 at the sides and 45 at top and bottom (600 - 75 =
    // 525, 360 - 45 = 315); every disc lies wholly inside it.
    s.SetMarginArea(30, {75, 45, 525, 315}, 0);
    s.SetBoxMode(4, 4, 0, touchlib::BlobStages::kBoxMinAreaRect);
  }
  // Borrows the pixels, so the view must not outlive the scene.
  cvimage::ImageView8 View() { return {pixels.data(), kWidth, kHeight, kWidth}; }

  std::vector<uint8_t> pixels;
  std::vector<touchlib::PixelRange> x_ranges;
  std::vector<touchlib::PixelRange> y_ranges;
  std::vector<ImageAxisData> xs;
  std::vector<ImageAxisData> ys;
  touchlib::CBlobTracker tracker;
};

void BM_FindBlobsInRois(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int32_t count = 0;
  for (auto _ : state) {
    auto blobs = scene.tracker.stages().FindBlobsInRois(scene.View(), scene.x_ranges,
                                                        scene.y_ranges, count);
    benchmark::DoNotOptimize(blobs);
  }
  // Checked after the loop to keep it off the clock; it sees the count of the last iteration.
  if (count != state.range(0)) state.SkipWithError("wrong contour count");
}

void BM_TrackBlobs(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int32_t count = 0;
  const auto found =
      scene.tracker.stages().FindBlobsInRois(scene.View(), scene.x_ranges, scene.y_ranges, count);
  size_t kept = 0;
  for (auto _ : state) {
    // A fresh copy gives each iteration the same input whatever tracking does to it; the copying
    // is part of the measured time.
    auto blobs = found;
    auto out = scene.tracker.TrackBlobs(blobs, 0, scene.xs, scene.ys, {});
    kept = out.size();
    benchmark::DoNotOptimize(out);
  }
  if (kept != static_cast<size_t>(state.range(0))) state.SkipWithError("blobs lost");
}

void BM_FindAndTrack(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int32_t count = 0;
  for (auto _ : state) {
    // Clearing belongs to the frame's work here and is timed with the two stages.
    scene.tracker.ClearFrameBlobs();
    auto blobs = scene.tracker.stages().FindBlobsInRois(scene.View(), scene.x_ranges,
                                                        scene.y_ranges, count);
    auto out = scene.tracker.TrackBlobs(blobs, 0, scene.xs, scene.ys, {});
    benchmark::DoNotOptimize(out);
  }
}

// Baseline without ranges: the search gets all 216,000 pixels, against 10 * 17 * 17 = 2,890 in the
// rectangles of ten discs.
void BM_FindBlobsWholeImage(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int32_t count = 0;
  for (auto _ : state) {
    auto blobs = scene.tracker.stages().FindBlobs(scene.View(), count);
    benchmark::DoNotOptimize(blobs);
  }
}

BENCHMARK(BM_FindBlobsInRois)->Arg(1)->Arg(2)->Arg(10);
BENCHMARK(BM_TrackBlobs)->Arg(1)->Arg(2)->Arg(10);
BENCHMARK(BM_FindAndTrack)->Arg(1)->Arg(2)->Arg(10);
BENCHMARK(BM_FindBlobsWholeImage)->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
