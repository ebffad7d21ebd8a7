// The parser's screen: turns the frame's property record into the touch image's
// geometry and draws each frame's blocked runs into the touch image.
//
// OnHardwareProperties runs on the device layer's property path. It rebuilds the
// images and per-slope tables under the screen's output mutex with the ready flag
// cleared, so the frame path (which runs under the same mutex and checks the flag)
// never sees a half built geometry. The device layer already holds the output mutex
// when it reaches either from a HID report or a bulk frame; both take it only when the
// calling thread does not hold it (device::LockUnlessHeld). A record the parser
// cannot use is stored as the last applied one and leaves the parser unconfigured
// (IsGeometryReady() false).
//
// The frame path (ProcessAxisValues) turns each frame's axis blocks into the touch
// image, finds its blobs and hands them to the tracker, whose listener calls reach the
// point sink.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "device/screen/UsbKVScreen.h"
#include "device/screen/UsbKVScreenWithLog.h"
#include "foundation/NotificationCenter.h"
#include "parser/CoordinateTransforms.h"
#include "parser/SharedSlot.h"
#include "parser/TouchImage.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "records/AxisRecords.h"
#include "records/DigitizerDevice.h"
#include "records/ParserConfigLoader.h"
#include "records/ParserSettings.h"
#include "records/ParserSettingsReader.h"
#include "records/PointData.h"
#include "records/ScreenOptions.h"
#include "records/TouchEventRecords.h"
#include "tracking/AntiJitterFilter.h"
#include "tracking/AppStrategySelector.h"
#include "tracking/BlobTracker.h"
#include "tracking/ClickOptimizer.h"
#include "tracking/EdgeReflectionFilter.h"
#include "tracking/FilterPluginManager.h"
#include "tracking/FingerFilter.h"
#include "tracking/ForceEstimator.h"
#include "tracking/PointSmoothingStage.h"
#include "tracking/StylusProcessor.h"
#include "tracking/TouchEventBatch.h"
#include "tracking/WidthHeightSmoother.h"

inline constexpr size_t kModelRecordSize = 112;
using ModelRecord = std::array<uint8_t, kModelRecordSize>;

// Largest image the parser builds; a record asking for more is refused.
inline constexpr int32_t kMaxImageSide = 8192;
inline constexpr int64_t kMaxImagePixels = 16LL * 1024 * 1024;

// Builds the 112-byte model record (little-endian) handed to the screen's owner.
ModelRecord BuildModelRecord(uint16_t phys_x, uint16_t phys_y, const std::string& serial,
                             uint16_t firmware_word, uint16_t build_word, uint16_t protocol_level,
                             uint8_t feature_byte, uint8_t resolution_mode,
                             const std::array<uint8_t, CUsbHid::kFeatureByteCount>& features,
                             const std::string& series_name);

// Geometry of the touch image derived from one property record.
struct ParserGeometry {
  bool newer_hardware = true;
  int32_t axis_count_x = 0;
  int32_t axis_count_y = 0;
  int32_t slope_step_x = 0;
  int32_t slope_step_y = 0;
  int32_t led_count_x = 0;
  int32_t led_count_y = 0;
  double spacing_x = 0;  // mm
  double spacing_y = 0;
  uint16_t phys_x = 0;   // mm
  uint16_t phys_y = 0;
  double margin_left = 0;  // mm, assembly margin plus the record's margins
  double margin_right = 0;
  double margin_top = 0;
  double margin_bottom = 0;
  double ratio = 0;  // image pixels per mm, older hardware
  int32_t width = 0;
  int32_t height = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t active_width = 0;
  int32_t active_height = 0;
  int32_t pitch_x = 1;
  int32_t pitch_y = 1;
  int32_t bezel_x0 = 0;
  int32_t bezel_y0 = 0;
  int32_t bezel_width = 0;
  int32_t bezel_height = 0;
  int32_t resolution_x = 0;
  int32_t resolution_y = 0;
  double k = 1;      // image pixels per millimetre
  double k_out = 1;  // output units per millimetre
  std::vector<int32_t> slopes_x;  // ascending
  std::vector<int32_t> slopes_y;
};

// Which drawing operations the frame path uses.
struct ImageHooks {
  bool segments = false;         // band drawing limited to the main-axis segments
  bool build_segments = false;   // the segment step runs
  bool normalise_in_segments = false;
  bool copy_raw_before_normalise = false;  // frog_capture
};

// The tracker's count limit: the firmware word's low byte read as two decimal digits
// (0x10 gives 10, 0x06 gives 6); a byte of 0x80 or more, or one with a nibble above 9,
// is taken as its value (0x80 gives 128). 2 for serials beginning with "vq" in any
// letter case.
int32_t CountLimitFor(uint16_t firmware_word, const std::string& serial);

// ---- Conversions of the settings hand-over (millimetres and degrees in) ----
// The sizes the hand-over converts with, from the frame geometry.
struct StageScales {
  float k = 1;       // image pixels per millimetre, single precision
  double k_out = 1;  // output units per millimetre
  int32_t width = 0;  // W, H
  int32_t height = 0;
  double phys_x = 1;  // mm
  double phys_y = 1;
  double total_x = 1;  // mm, physical size plus margins
  double total_y = 1;
  int32_t x0 = 0;
  int32_t y0 = 0;
};
// The `smooth` block in pixels and radians; on level-1 firmware the two algorithms
// are made to agree (a non-zero 4K algorithm wins).
SmoothConfig ConvertSmoothConfig(const SmoothConfig& block, float k, bool level1);
// The `anti_jitter` block: an `interval_of_speed` below 1.0 is replaced by the frame
// period (ms) before it becomes units of 100 ms; speeds in pixels per 100 ms.
AntiJitterSettings ConvertAntiJitter(const ParserSettings& settings, float k,
                                     float frame_period_ms);
// The `stylus` block: widths in X pixels (working copies in Y pixels), distances in
// pixels, angles in radians, pressure speeds in pixels per 100 ms; on level-1 firmware
// the 4K wait time and distance replace the others.
StylusConfig ConvertStylusConfig(const StylusConfig& block, const StageScales& scales,
                                 bool level1);
// The excluded rectangles and circles in pixels; empty rectangles and circles with no
// radius above 0 are dropped.
void ConvertExcludedRegions(const FilterRegionConfig& regions, const StageScales& scales,
                            std::vector<FilterRect>* rects,
                            std::vector<touchlib::CircleRegion>* circles);
// The accept rectangle: the image, each side moved by its non-zero margin distance.
FilterRect ConvertAcceptRect(const FilterRegionConfig& regions, const StageScales& scales);

class CCvScreen : public UsbKVScreenWithLog, public touchlib::ITouchListener {
 public:
  using PropertyCallback = void (*)(const uint8_t* model_record, void* context);
  using NoticeFunction = std::function<void(int category, int code, uint32_t value)>;
  using TextNoticeFunction = std::function<void(int category, int code, const std::string&)>;
  // Loads the settings for a serial; false when they could not be loaded (the record
  // is used as filled).
  using ConfigLoader =
      std::function<bool(const std::string& serial, ParserSettings&, ParserScreenChoices&)>;

  CCvScreen();
  ~CCvScreen() override;

  // Creates the tracker, the stages and the images' owners (no device is needed).
  void InitParser();

  void OnHardwareProperties(const DeviceProperties& properties) override;

  void SetPropertyCallback(PropertyCallback callback, void* context) {
    property_callback_ = callback;
    property_context_ = context;
  }
  void SetNoticeFunction(NoticeFunction f) { notice_ = std::move(f); }
  void SetTextNoticeFunction(TextNoticeFunction f) { text_notice_ = std::move(f); }
  void SetConfigLoader(ConfigLoader loader) { config_loader_ = std::move(loader); }
  // The protocol level reported in the model record (set by the bulk channel).
  void SetProtocolLevel(uint16_t level) { protocol_level_ = level; }

  // ---- Beam mapping (run word: start in the low 16 bits, length in the high 16). ----
  bool MapXAxisBeam(int32_t slope, const parser::BeamEntry& entry, uint32_t run_word, int run_flag,
                    cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                    int32_t* width) const;
  bool MapYAxisBeam(int32_t slope, const parser::BeamEntry& entry, uint32_t run_word, int run_flag,
                    cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                    int32_t* width) const;
  bool MapXAxisBeamScaled(int32_t slope, const parser::BeamEntry& entry, uint32_t run_word, int run_flag,
                          cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                          int32_t* width) const;
  bool MapYAxisBeamScaled(int32_t slope, const parser::BeamEntry& entry, uint32_t run_word, int run_flag,
                          cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                          int32_t* width) const;
  // The mapping chosen for the hardware generation.
  bool MapAxisBeam(bool x_axis, int32_t slope, uint32_t run_word, int run_flag,
                   cvimage::PixelPoint* first, cvimage::PixelPoint* second, int32_t* width) const;

  // ---- Drawing ----
  void DrawAxisBeams(parser::TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                     const std::vector<ImageAxisData>& y_axes, int32_t* x_count,
                     int32_t* y_count);
  void RedrawAxisBeams(parser::TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                       const std::vector<ImageAxisData>& y_axes, bool use_segments,
                       bool skip_weak_slanted);
  void DrawXBand(parser::TouchImage& image, cvimage::PixelPoint first, int32_t width,
                 const parser::SlopeTable& table);
  void DrawYBand(parser::TouchImage& image, cvimage::PixelPoint first, int32_t width,
                 const parser::SlopeTable& table);
  void DrawXBandInSegments(parser::TouchImage& image, cvimage::PixelPoint first,
                           cvimage::PixelPoint second, int32_t width, const parser::SlopeTable& table);
  void DrawYBandInSegments(parser::TouchImage& image, cvimage::PixelPoint first,
                           cvimage::PixelPoint second, int32_t width, const parser::SlopeTable& table);
  // After drawing: normalisation against the reference image by the chosen hooks.
  void FinishTouchImage(parser::TouchImage& image);
  void SelectImageHooks(bool frog_capture, bool parse_with_main_axis);

  // ---- Main-axis segments ----
  void BuildMainAxisSegments(const std::vector<ImageAxisData>& x_axes,
                             const std::vector<ImageAxisData>& y_axes, int32_t merge_distance);
  void BuildAxisSegments(const ImageAxisData& axis, std::deque<CPointData>& segments,
                         int32_t extent, bool x_axis) const;
  int32_t MergeDistance() const;

  void AdjustAxisMinimums(const ParserSettings& settings);

  // ---- Extra-axis beams and type-0x07 lists ----
  // Appends the XYBeams of one block of kind 4 to 7 (its second-section records).
  void BuildExtraAxisBeams(const AxisScanBlock& block, std::vector<touchlib::XYBeam>& beams);
  // Type 0x07: erases the beams the frame saw lit (the block's two edge-point lists).
  void EraseClearBeams(parser::TouchImage& image, const AxisScanBlock& block);
  // Draws the accepted axes and the XYBeams; the three counts may be null. With
  // `normalise`, drawing limited to the windows of the segments may also do what
  // FinishTouchImage() then does; returns whether it did (the image is final).
  bool DrawAxisBeams(parser::TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                     const std::vector<ImageAxisData>& y_axes,
                     const std::vector<touchlib::XYBeam>& beams, int32_t* x_count,
                     int32_t* y_count, int32_t* xy_count, bool normalise = false);

  // ---- Single-point optimisation ----
  std::vector<touchlib::CBlob> FindSinglePoints(std::vector<ImageAxisData>& x_axes,
                                                std::vector<ImageAxisData>& y_axes,
                                                std::vector<touchlib::XYBeam>& beams,
                                                int32_t depth);
  // Whether FindSinglePoints at `depth` searches at all, over axes with `x_runs` and
  // `y_runs` active runs (CountActiveRuns).
  bool SinglePointSearchStarts(int32_t x_runs, int32_t y_runs, int32_t depth) const;
  // The largest |slope| of the records whose covered runs stay, as weak runs, when
  // ReleaseCoveredRuns drops the covered runs of the others.
  int32_t KeptCoveredSlope(bool x_axis) const;
  void ReleaseCoveredRuns(std::vector<ImageAxisData>& x_axes, std::vector<ImageAxisData>& y_axes,
                          std::vector<touchlib::XYBeam>& beams);
  // `out_x` and `out_y` may be `x_axes` and `y_axes`: they are written after all reading.
  void SplitAxesAtBlobs(const std::vector<touchlib::CBlob>& blobs,
                        const std::vector<ImageAxisData>& x_axes,
                        const std::vector<ImageAxisData>& y_axes, double split,
                        std::vector<ImageAxisData>& out_x, std::vector<ImageAxisData>& out_y);
  // The single-point search's own steps. Distances of the working settings are image
  // pixels. The searches redraw the work image, threshold it into the touch image and
  // may rebuild the X and Y segment lists; the blobs they return carry their level
  // in threshold_level and are marked retrieved.
  //
  // One level of the search: draw, take the peak level, threshold and find blobs.
  std::vector<touchlib::CBlob> FindCandidateBlobs(std::vector<ImageAxisData>& x_axes,
                                                  std::vector<ImageAxisData>& y_axes,
                                                  std::vector<touchlib::XYBeam>& beams);
  // One level by repeated peeling: after each pass the boxes of the blobs found are
  // cleared from the work image, so the next peak is found elsewhere.
  std::vector<touchlib::CBlob> FindCandidateBlobsIterative(std::vector<ImageAxisData>& x_axes,
                                                           std::vector<ImageAxisData>& y_axes,
                                                           std::vector<touchlib::XYBeam>& beams);
  // Removes (swapping with the last) every blob whose state is not 1 and that fewer
  // than min X runs of X or min Y runs of Y name in their blob lists.
  void FilterBlobsByRunHits(const std::vector<ImageAxisData>& x_axes,
                            const std::vector<ImageAxisData>& y_axes, int32_t min_x,
                            int32_t min_y, std::vector<touchlib::CBlob>& blobs);
  // Empties every run's and beam's blob list; clears each blob's state, single-segment
  // count and segment widths.
  void ResetBlobHits(std::vector<ImageAxisData>& x_axes, std::vector<ImageAxisData>& y_axes,
                     std::vector<touchlib::XYBeam>& beams, std::vector<touchlib::CBlob>& blobs);
  // Peak levels of the work image with the working threshold (whole image, or inside
  // the segment rectangles).
  int32_t PeakLevel(const parser::TouchImage& image) const;
  int32_t PeakLevelInSegments(const parser::TouchImage& image) const;
  // Segment builds replacing both lists: the crossing boxes of all runs projected
  // with a = threshold_axis_count; the best axis of each direction; the near-main
  // axes (|slope| <= axis count / 4); all axes.
  void BuildCrossSegments(const std::vector<ImageAxisData>& x_axes,
                          const std::vector<ImageAxisData>& y_axes);
  void BuildBestAxisSegments(const std::vector<ImageAxisData>& x_axes,
                             const std::vector<ImageAxisData>& y_axes);
  void BuildNearMainSegments(const std::vector<ImageAxisData>& x_axes,
                             const std::vector<ImageAxisData>& y_axes);
  void BuildAllAxesSegments(const std::vector<ImageAxisData>& x_axes,
                            const std::vector<ImageAxisData>& y_axes);
  void BuildSegmentsOfAxes(const std::vector<ImageAxisData>& x_axes,
                           const std::vector<ImageAxisData>& y_axes, bool near_main);
  // The working copy of the single_point_optimize settings and the work image.
  SinglePointOptimizeConfig& MutableSinglePoint() { return single_point_; }
  parser::TouchImage& WorkImage() { return work_image_; }
  // Work image from the axes (weak runs drawn unless `skip_weak_slanted` for slanted
  // axes) and the beams; segment restriction when `use_segments`.
  void RedrawWorkImage(const std::vector<ImageAxisData>& x_axes,
                       const std::vector<ImageAxisData>& y_axes,
                       const std::vector<touchlib::XYBeam>& beams, bool use_segments,
                       bool skip_weak_slanted);
  // Thresholds the work image into the touch image at level - 1 (inside the segment
  // rectangles when `use_segments`) and finds the blobs there.
  std::vector<touchlib::CBlob> ThresholdAndFindBlobs(int32_t level, bool use_segments);

  // ---- Touch output ----
  // Tracker listener: copy the record, stamp it with the running time stamp and hand it
  // to the point sink with kind 0, 1 or 2.
  void OnFingerDown(touchlib::FingerEventRecord record) override;
  void OnFingerUpdate(touchlib::FingerEventRecord record) override;
  void OnFingerUp(touchlib::FingerEventRecord record) override;
  using PointSinkHook = std::function<void(const FramePoint& point, int kind)>;
  // Replaces the point sink (tests read the tracker's events here); ResetPointSink
  // restores PointSink.
  void SetPointSink(PointSinkHook hook) { point_sink_ = std::move(hook); }
  void ResetPointSink();
  void PointSink(const FramePoint& point, int kind);
  // One point event (kinds 0, 1, 2) or the end of a frame (kind 5).
  void OutputPoints(const FramePoint& point, int kind);
  void FlushTracker();
  void LogText(const std::string& line);
  // The frame path's idle step, run while blobs are tracked.
  void RunFrameIdleHook();
  int32_t FrameCounter() const { return frame_counter_; }
  int32_t RunningTimeStamp() const { return running_time_stamp_; }

  // ---- Frame path: axis records, touch image, blobs ----
  // Most blocks one frame may carry (the work buffer's size); run and second-section
  // counts are bounded by kAxisScanMaxRuns and kAxisScanMaxSecondRecords. Excess is
  // dropped and logged (rate-limited).
  static constexpr int kMaxFrameBlocks = 64;
  // Deepest single-point search, whatever the configuration asks.
  static constexpr int32_t kMaxSinglePointDepth = 8;

  // One frame of axis blocks (any count; null or 0 is a frame with nothing blocked).
  // Runs under OutputMutex(): the device layer calls it holding the mutex, any other
  // caller has it taken here. Does nothing until the geometry is ready.
  void ProcessAxisValues(const AxisScanBlock* blocks, int count) override;
  // MeasureFrameInterval (declared with the device points) reads the frame clock (the
  // device's 16-bit time stamp, or the low 16 bits of the monotonic clock for hardware
  // types 0x03 to 0x08) and returns the interval in units of 100 ms, keeping the
  // frame-rate average. The same with the clock reading given:
  float MeasureFrameIntervalAt(uint16_t clock, bool device_clock);
  // Runs (flag other than 2) of the first two main-axis blocks within the accepted
  // slope ranges.
  void CountMainAxisRuns(const AxisScanBlock* blocks, int count, int32_t* x_count,
                         int32_t* y_count) const;
  void BuildAxisData(const AxisScanBlock* blocks, int count, std::vector<ImageAxisData>& x_axes,
                     std::vector<ImageAxisData>& y_axes, std::vector<touchlib::XYBeam>& beams);
  void RenderTouchImage(const AxisScanBlock* blocks, int count);
  void DetectAxisBlobs(float frame_interval);
  // The contour search on the touch image into `blobs` (emptied first; it keeps its
  // memory); `contour_count` gets the contours found before the tracker's filters.
  void ExtractBlobs(int32_t* contour_count, std::vector<touchlib::CBlob>& blobs);
  // Size limits of FitBlobSize, in touch-image pixels.
  struct BlobSizeLimits {
    double pen_width_x = 0;
    double pen_width_y = 0;
    double max_phy_width = 0;
    double min_finger_axis_width = 0;
    double min_certain_finger_axis_width = 0;
    int32_t min_count_of_finger_axis = 0;
  };
  // The limits from the settings, converted with this frame's geometry.
  BlobSizeLimits CurrentBlobSizeLimits() const;
  void FitBlobSize(std::vector<touchlib::CBlob>& blobs) const;
  static void FitBlobSizeWith(std::vector<touchlib::CBlob>& blobs, const BlobSizeLimits& limits);
  bool HasEnoughAxes(int32_t x_count, int32_t y_count) const;
  // The frame-end record: 100 zero bytes but the frame counter (bytes 0 to 3) and 255
  // at byte 64; the rest of the record is zero too.
  static FramePoint MakeFrameEndRecord(int32_t frame_counter);

  // The frame clock for hardware types 0x03 to 0x08 (not owned; null: the process's
  // current clock).
  void SetFrameClock(const platform::Clock* clock) { frame_clock_ = clock; }
  // The frame period used when no time passed between two frames: 1000 / this rate,
  // or, while it is 0 or less, the options' default frame period.
  void SetConfiguredFrameRate(int32_t fps) { configured_frame_rate_ = fps; }
  double DefaultPeriodForInterval() const;
  void SetLogBlobCount(bool on) { log_blob_count_ = on; }
  bool FastSingleMode() const { return fast_single_mode_; }
  bool SingleBlobFrame() const { return single_blob_frame_; }
  void SetIdleFrameCountdown(int32_t frames) { idle_frame_countdown_.store(frames); }
  float FrameInterval() const { return frame_interval_; }
  double FrameRateSum() const { return frame_rate_sum_; }
  int32_t FrameRateSamples() const { return frame_rate_samples_; }
  bool TouchPresent() const { return touch_present_; }
  void SetPointSourceMode(int32_t mode) { point_source_mode_ = mode; }
  const std::vector<ImageAxisData>& XAxes() const { return x_axes_; }
  const std::vector<ImageAxisData>& YAxes() const { return y_axes_; }
  const std::vector<touchlib::XYBeam>& Beams() const { return beams_; }
  int32_t MaxRunCount() const { return max_run_count_; }
  // X, Y and XYBeam counts drawn in this frame and in the previous one.
  std::array<int32_t, 3> BeamCounts() const {
    return {x_beam_count_, y_beam_count_, xy_beam_count_};
  }
  std::array<int32_t, 3> PreviousBeamCounts() const {
    return {prev_x_beam_count_, prev_y_beam_count_, prev_xy_beam_count_};
  }
  // Frames whose touch image was cleared and drawn.
  int64_t DrawnFrameCount() const { return drawn_frames_; }
  // Frame-end records handed to OutputPoints.
  int64_t FrameEndsSent() const { return frame_ends_sent_; }

 private:
  const AxisScanBlock* PrepareBlocks(const AxisScanBlock* blocks, int count);
  void HandBackFromDevicePoints();
  void RunFastSingleTouch(const AxisScanBlock* blocks, int count);
  bool FrogPixelCounts();
  bool SlopeInXRange(int32_t slope) const;
  bool SlopeInYRange(int32_t slope) const;
  // The records of `axes` from `keep` on go to the spare ones.
  void RecycleAxes(std::vector<ImageAxisData>& axes, size_t keep);
  ImageAxisData TakeSpareAxis();

  std::vector<AxisScanBlock> work_blocks_ = std::vector<AxisScanBlock>(kMaxFrameBlocks);
  std::vector<ImageAxisData> x_axes_;
  std::vector<ImageAxisData> y_axes_;
  std::vector<touchlib::XYBeam> beams_;
  // Reused from frame to frame so that a frame allocates little: axis records of
  // earlier frames (their run lists keep their capacity) and the blob pass's copies.
  std::vector<ImageAxisData> spare_axes_;
  std::vector<ImageAxisData> work_x_;
  std::vector<ImageAxisData> work_y_;
  std::vector<ImageAxisData> work_x2_;
  std::vector<ImageAxisData> work_y2_;
  std::vector<touchlib::XYBeam> work_beams_;
  // The blob pass's blob list and search rectangles, kept from frame to frame with
  // their memory.
  std::vector<touchlib::CBlob> frame_blobs_;
  std::vector<touchlib::PixelRange> roi_x_;
  std::vector<touchlib::PixelRange> roi_y_;
  std::vector<int32_t> beam_count_a_;
  std::vector<int32_t> beam_count_b_;
  int32_t x_beam_count_ = 0;
  int32_t y_beam_count_ = 0;
  int32_t xy_beam_count_ = 0;
  int32_t prev_x_beam_count_ = 0;
  int32_t prev_y_beam_count_ = 0;
  int32_t prev_xy_beam_count_ = 0;
  int32_t max_run_count_ = 0;
  int64_t drawn_frames_ = 0;
  int64_t frame_ends_sent_ = 0;
  uint16_t last_frame_clock_ = 0;
  const platform::Clock* frame_clock_ = nullptr;
  int32_t configured_frame_rate_ = 0;
  bool fast_single_mode_ = false;
  bool log_blob_count_ = false;
  bool touch_mode_command_sent_ = false;  // 11 DE 01 queued while its condition holds

 public:
  // ---- Device-computed points ----
  // Rebuilds the stored fingers from the tracker's finger list after a match.
  void StoreFingerMap();
  // The stored fingers as a finger list.
  std::vector<touchlib::CFinger> FingersFromStoredMap() const;
  // Entries of the stylus candidate list whose first time is 0 or more and below now
  // get now.
  void RaisePendingTimes(int32_t now);

  // Values the screen keeps from the hand-over of the settings.
  float FingerSizeX() const { return finger_size_x_; }
  float FingerSizeY() const { return finger_size_y_; }
  int32_t FrogRadiusSquared() const { return frog_radius_squared_; }
  int32_t KeptMergeDistance() const { return merge_distance_; }
  int32_t CountLimit() const { return count_limit_; }

  // ---- State read by tests and the frame path ----
  bool IsGeometryReady() const { return geometry_ready_.load(); }
  int RecordCount() const { return record_count_; }
  const ParserGeometry& Geometry() const { return geometry_; }
  const ParserSettings& Settings() const { return settings_; }
  ParserSettings& MutableSettings() { return settings_; }
  const ParserScreenChoices& Choices() const { return choices_; }
  const SinglePointOptimizeConfig& SinglePoint() const { return single_point_; }
  const ImageHooks& Hooks() const { return hooks_; }
  const std::vector<parser::SlopeTable>& XSlopeTables() const { return x_tables_; }
  const std::vector<parser::SlopeTable>& YSlopeTables() const { return y_tables_; }
  // The table of a slope, or null when the slope has no entry.
  const parser::SlopeTable* XTableForSlope(int32_t slope) const;
  const parser::SlopeTable* YTableForSlope(int32_t slope) const;
  parser::TouchImage& Image() { return touch_image_; }
  const parser::TouchImage& ReferenceImage() const { return reference_image_; }
  parser::TouchImage& RawImage() { return raw_image_; }
  std::deque<CPointData>& XSegments() { return x_segments_; }
  std::deque<CPointData>& YSegments() { return y_segments_; }
  bool ResolutionMode2() const { return resolution_mode2_; }
  bool FirmwareLevel1() const { return firmware_level1_; }
  bool FeatureBit0() const { return feature_bit0_; }
  bool BorderCheck() const { return border_check_; }
  int32_t TouchModePointCount() const { return touch_mode_point_count_; }
  const touchlib::EdgeReflectionFilter& EdgeReflection() const { return edge_reflection_; }
  touchlib::CBlobTracker* Tracker() { return tracker_.get(); }

 private:
  bool ApplyProperties(const DeviceProperties& p);
  void StoreApplied(const DeviceProperties& p);
  void SendModelRecord(uint16_t phys_x, uint16_t phys_y, uint8_t mode, const DeviceProperties& p);
  bool ComputeImageSize(const DeviceProperties& p);
  void ComputeSlopeRanges();
  void ComputeSlopeLists();
  void BuildSlopeTables(bool x_axis);
  void PrepareReference();
  void HandOverSettings(const DeviceProperties& p);
  parser::BeamEntry MakeEntry(bool x_axis, int32_t slope, int32_t first, int32_t last) const;

  std::atomic<bool> geometry_ready_{false};
  int record_count_ = 0;
  uint16_t protocol_level_ = 0;
  bool has_applied_ = false;
  DeviceProperties applied_;

  ParserSettings settings_;
  ParserScreenChoices choices_;
  SinglePointOptimizeConfig single_point_;
  ParserGeometry geometry_;
  ImageHooks hooks_;
  bool resolution_mode2_ = false;
  bool firmware_level1_ = false;
  bool feature_bit0_ = false;
  bool border_check_ = false;
  int32_t touch_mode_point_count_ = 0;
  float finger_size_x_ = 0;
  float finger_size_y_ = 0;
  int32_t frog_radius_squared_ = 0;
  int32_t merge_distance_ = 4;
  int32_t count_limit_ = 0;
  bool shadow_edge_flag_ = false;
  int32_t shadow_edge_margin_ = 0;

  std::vector<parser::SlopeTable> x_tables_;
  std::vector<parser::SlopeTable> y_tables_;
  std::map<int32_t, size_t> x_slope_index_;
  std::map<int32_t, size_t> y_slope_index_;
  // The slope indexes again as tables: per slope from `first` on, its table's index
  // or -1 (empty: only the map holds them).
  struct SlopeLookup {
    int32_t first = 0;
    std::vector<int32_t> table_at;
  };
  SlopeLookup x_slope_lookup_;
  SlopeLookup y_slope_lookup_;

  // The six images.
  parser::TouchImage touch_image_;
  parser::TouchImage reference_image_;
  parser::TouchImage raw_image_;
  parser::TouchImage previous_raw_image_;
  parser::TouchImage difference_image_;
  parser::TouchImage work_image_;

  std::deque<CPointData> x_segments_;
  std::deque<CPointData> y_segments_;
  bool suppress_segments_ = false;
  bool skip_weak_slanted_ = false;
  // While a frame is drawn band by band in its segments: the columns (X bands) and
  // rows (Y bands) that anything after the drawing reads, the segments grown by a
  // margin; the bands are drawn there only. Empty windows draw unlimited.
  std::vector<parser::PixelWindow> read_columns_;
  std::vector<parser::PixelWindow> read_rows_;
  // The segments while a frame is drawn in the windows.
  std::vector<CPointData> window_x_segments_;
  std::vector<CPointData> window_y_segments_;
  std::vector<int16_t> window_row_at_;  // per image row: the read row window row at or after it
  std::vector<parser::PixelWindow> window_rows_;  // the read rows window_row_at_ was built for
  // The rows and stride columns of the segments (0xFF), for normalising while summing.
  std::vector<uint8_t> normalise_rows_;
  std::vector<uint8_t> normalise_columns_;
  // The stretches flagged in them, cleared before the next frame flags its own.
  std::vector<parser::PixelWindow> flagged_rows_;
  std::vector<parser::PixelWindow> flagged_columns_;
  // The window rows in stretches normalised while summing or not.
  std::vector<parser::WindowRowStretch> sum_rows_;

  std::unique_ptr<touchlib::CBlobTracker> tracker_;
  touchlib::EdgeReflectionFilter edge_reflection_;

  PropertyCallback property_callback_ = nullptr;
  void* property_context_ = nullptr;
  NoticeFunction notice_;
  TextNoticeFunction text_notice_;
  ConfigLoader config_loader_;

  // Output state shared by the frame path and the output stage.
  PointSinkHook point_sink_;
  int32_t frame_counter_ = 0;        // raised before every frame begin; first frame is 1
  int32_t running_time_stamp_ = 0;   // ms, grows by each frame's interval
  bool points_output_ = false;       // a point went out since the last frame end
  bool touch_present_ = false;
  float frame_interval_ = 0;         // the last frame's interval (ms / 100)
  double frame_rate_sum_ = 0;        // frame-rate average: sum and sample count
  int32_t frame_rate_samples_ = 0;
  int32_t point_source_mode_ = 1;    // 1 image tracking, otherwise device points

  // ---- Stage configuration: the stages the settings hand-over configures ----
 public:
  // Option state the hand-over reads; the options (SetParam) write it.
  struct StageOptionState {
    float frame_period_ms = 1000.0f / 60.0f;
    bool strategy_on = false;
    ResolveAppAtPointFn resolve_app = nullptr;
    void* resolve_app_context = nullptr;
  };
  StageOptionState& StageOptions() { return stage_options_; }
  // Values the hand-over keeps for the frame path and the output.
  const StylusConfig& StylusSettings() const { return stylus_config_; }
  bool ClickOptimizeOn() const { return click_optimize_; }
  bool FastSingleOn() const { return fast_single_; }
  double FastSingleSpeedSquared() const { return fast_single_speed_squared_; }
  // The device block last given to the plug-ins.
  const FilterDeviceBlock& PluginDeviceBlock() const { return plugin_device_block_; }

 private:
  StageScales HandOverScales() const;
  // The strategy selector with the option state's switch and lookup and the screen's
  // strategy block.
  void ConfigureStrategySelector();

  StageOptionState stage_options_;
  StylusConfig stylus_config_;
  bool click_optimize_ = false;
  bool fast_single_ = false;
  double fast_single_speed_squared_ = 0;
  FilterDeviceBlock plugin_device_block_{};

  // ==== Touch output, output coordinate mapping and idle handling ====
  // Threads: everything below runs on the screen's processing thread (the thread that
  // processes frames, holding the output mutex) except SetDigitizer (owner's thread),
  // ReleaseAllTouches (the bulk data thread), StoreDeviceTransform and
  // SetScreenCalibration (any thread; the matrices are swapped whole), the idle thread
  // and SetIdleConfig (property thread). Lock order: digitizer mutex, then the output
  // mutex; the processing thread never takes the digitizer mutex, it reads the
  // attached digitizer through an atomic shared pointer.
 public:
  using TextLogCallback = void (*)(const std::string& line, void* context);
  using Matrix4 = std::array<double, 16>;  // row-vector form, see ApplyProjective
  // The owner's consumer of the emitted events and the text log. No event leaves
  // the parser while the callback is null (the pipeline still runs).
  void SetOutputCallback(TouchEventCallback callback, void* context) {
    output_callback_ = callback;
    output_context_ = context;
  }
  void SetTextLogCallback(TextLogCallback callback, void* context) {
    text_log_callback_ = callback;
    text_log_context_ = context;
  }

  // Attaches (or, with an empty pointer, detaches) the digitizer that receives the
  // release frames and whose reference every event carries; sends a pending release.
  void SetDigitizer(std::shared_ptr<IDigitizerDevice> device);
  // Stores the digitizer as it is: no transform, mode or size is handed to it.
  void StoreDigitizer(std::shared_ptr<IDigitizerDevice> device);
  std::shared_ptr<IDigitizerDevice> Digitizer() const { return digitizer_.load(); }
  // Ends every touch and sends two frames straight to the digitizer; with none
  // attached the release stays pending until one is. Takes the digitizer mutex, then
  // the output mutex: never call it while holding the output mutex.
  void ReleaseAllTouches() override;
  // The release itself; the caller holds the digitizer mutex.
  void SendReleaseFrames();
  bool ReleasePending() const { return release_pending_.load(); }

  // The emission steps between the frame's point list and the output callback.
  void OutputFrame(const std::vector<FramePoint>& list);
  // New id for a point of a frame-filter plug-in (class 16 and above) in the
  // tracker's id space; -1 when none is free or the input is out of range.
  int32_t RemapPluginPointId(int32_t source, int32_t id, int32_t kind);
  void SmoothAndEmit(const std::vector<FramePoint>& list);
  // Drains the click optimiser's queue and emits each row as one output frame.
  void EmitClickRows();
  void EmitPointList(const std::vector<FramePoint>& list);
  void EmitFrameBegin(int32_t time);
  void EmitPoint(FramePoint point, int kind);

  // The option switches the output reads (from the screen options): passive pen and
  // border touch (0 off, 1 on, 2 as the device says) and the pressure ratio (a
  // negative ratio is taken as 1.0).
  void SetOutputSwitches(int32_t passive_pen, int32_t border_touch, float pressure_ratio);
  void SetHcMode(bool on) { hc_mode_.store(on); }
  bool HcMode() const { return hc_mode_.load(); }
  void SetHfTableMode(bool on) { hf_table_mode_.store(on); }
  bool HfTableMode() const { return hf_table_mode_.load(); }
  // Set by the frame path for a frame with a single blob; the output raises the
  // fast-move flag on a fast point of such a frame.
  void SetSingleBlobFrame(bool on) { single_blob_frame_ = on; }
  bool FastMoveFlag() const { return fast_move_; }
  void ClearFastMoveFlag() { fast_move_ = false; }
  // The stylus candidate list (pen entries from the stylus device) and the force
  // estimator are guarded by this mutex.
  std::mutex& StylusMutex() { return stylus_mutex_; }
  std::vector<PenEntry>& StylusCandidates() { return stylus_candidates_; }

  // State of the output, for the frame path and tests.
  const std::set<int32_t>& IdsDown() const { return ids_down_; }
  bool OutOfRange(int32_t id) const {
    return id >= 0 && id < 256 && out_of_range_[static_cast<size_t>(id)] != 0;
  }
  bool PassivePenFlag() const { return passive_pen_; }
  bool BorderCheckFlag() const { return border_check_on_; }
  bool StylusOpenFlag() const { return stylus_open_; }
  float LastForce() const { return last_force_; }
  bool PointsOutput() const { return points_output_; }
  void SetRunningTimeStamp(int32_t ms) { running_time_stamp_ = ms; }

  // The stages the output runs, in the order it runs them.
  PointSmoothingStage& SmoothingStage() { return smoothing_stage_; }
  AntiJitterFilter& AntiJitter() { return anti_jitter_; }
  ClickOptimizer& Clicks() { return click_optimizer_; }
  StylusProcessor& Stylus() { return stylus_processor_; }
  touchlib::FingerFilter& Fingers() { return finger_filter_; }
  touchlib::AppStrategySelector& StrategySelector() { return strategy_selector_; }
  ForceEstimator& Force() { return force_estimator_; }
  WidthHeightSmoother& WidthHeight() { return width_height_smoother_; }
  TouchEventBatch& EventBatch() { return event_batch_; }
  FilterPluginManager& FilterPlugins() { return filter_plugins_; }
  // Receives the strategy the selector chose for the application under a first touch.
  void SetStrategyApply(touchlib::AppStrategySelector::ApplyCallback apply) {
    strategy_apply_ = std::move(apply);
  }

  // ---- Output coordinate mapping (touch-image units to 0..32767) ----
  // Scaling, device transform, reverse, rotation, calibration and clamp; returns `out`
  // (which may be `in` itself).
  FramePoint& MapToOutputSpace(FramePoint& out, const FramePoint& in) const;
  // The scaling step alone, and its inverse (the frame-filter plug-ins' scale).
  void ScaleToOutput(FramePoint& point) const;
  void ScaleFromOutput(FramePoint& point) const;
  // Applies a projective transform to (x, y) in place: w = x*M[3] + y*M[7] + M[15],
  // x' = (x*M[0] + y*M[4] + M[12]) / w, y' = (x*M[1] + y*M[5] + M[13]) / w, in doubles.
  // False, leaving the point as it was, when w is (nearly) 0 or the result is not finite.
  static bool ApplyProjective(float& x, float& y, const Matrix4& matrix);
  bool UsesOutsideAreaFilter() const;
  // True when the event is swallowed; may change `kind`.
  bool FilterOutsideArea(const FramePoint& point, int& kind);
  // Replace the device transform T (and mark it set) or the calibration C as a whole.
  // A matrix with a value that is not finite is refused (logged; false).
  bool StoreDeviceTransform(const Matrix4& transform);
  bool SetScreenCalibration(const Matrix4& calibration);
  bool DeviceTransformSet() const { return device_transform_.load() != nullptr; }

  // ---- Idle handling ----
  struct IdleConfig {
    bool enable = false;
    int32_t scan_interval = 500;  // ms between the idle thread's checks
    int32_t ignore_count = 0;     // frames with touches not tracked after idle
    std::map<int32_t, int32_t> levels;  // timeout ms -> frame interval ms
    static IdleConfig FromSettings(const ParserSettings& settings);
  };
  // Takes the configuration; starts the idle thread at the first enabled one. A
  // configuration without levels is disabled.
  void SetIdleConfig(const IdleConfig& config);
  // The idle thread's body (started by SetIdleConfig).
  void IdleThread();
  // One check of the idle thread with the current configuration's levels (tests call
  // it with a fake clock).
  void RunIdleCheck();
  // Wakes the idle thread and waits for it to end (release and destruction).
  void StopIdleThread();
  // How many scan intervals from a check, `elapsed` ms after the last touch, the next
  // check that can apply a level is: the next level not yet reached is due at its
  // timeout, and a touch right after the check makes the first level due its timeout
  // after that touch (a later touch only pushes it later). At least 1; 1 when the
  // first level's timeout is not positive (reached at every check).
  static uint32_t IdleScansUntilNextLevel(const std::map<int32_t, int32_t>& levels, uint32_t elapsed,
                                          uint32_t scan_interval);
  bool IdleThreadRunning() const { return idle_thread_.IsRunning(); }
  int32_t CurrentIdleInterval() const { return current_idle_interval_.load(); }
  int32_t IdleFrameCountdown() const { return idle_frame_countdown_.load(); }
  bool IdleEnabled() const { return idle_enabled_.load(); }

 private:
  // The process's current clock (tests install a fake one) for the stages.
  class CurrentClockForwarder : public platform::Clock {
   public:
    uint32_t NowMs() const override { return platform::NowMs(); }
  };
  void RecomputeSequenceFlags();
  void RefreshRateFactor();
  // One check; returns the time since the last touch it judged, nothing while disabled.
  std::optional<uint32_t> IdleCheck(const std::map<int32_t, int32_t>& levels);
  bool ShouldDropId(int32_t id, int kind);

  TouchEventCallback output_callback_ = nullptr;
  void* output_context_ = nullptr;
  TextLogCallback text_log_callback_ = nullptr;
  void* text_log_context_ = nullptr;
  std::mutex digitizer_mutex_;
  parser::SharedSlot<IDigitizerDevice> digitizer_;
  std::atomic<bool> release_pending_{false};

  std::vector<FramePoint> frame_points_;  // the frame's points until its end
  std::set<int32_t> ids_down_;
  std::array<uint8_t, 256> out_of_range_{};
  bool passive_pen_ = false;
  bool border_check_on_ = false;
  bool stylus_open_ = false;
  float last_force_ = -1.0f;
  std::atomic<int32_t> passive_pen_option_{0};
  std::atomic<int32_t> border_touch_option_{0};
  std::atomic<float> pressure_scale_{1.0f};
  std::atomic<bool> hc_mode_{false};
  std::atomic<bool> hf_table_mode_{false};
  bool single_blob_frame_ = false;
  bool fast_move_ = false;
  uint32_t rate_clock_ = 0;
  bool rate_clock_noted_ = false;
  FramePointRows rows_;        // reused per frame
  FramePointRows click_rows_;  // reused per frame: the click optimiser's rows
  FramePointRows drained_;
  struct SourceHash {
    size_t operator()(int32_t source) const;  // FNV-1a over the value's four bytes
  };
  std::unordered_map<int32_t, std::array<int32_t, 256>, SourceHash> plugin_ids_;

  parser::SharedSlot<const Matrix4> device_transform_;  // null: not set
  parser::SharedSlot<const Matrix4> calibration_;       // null: identity
  std::set<int32_t> outside_ids_;
  std::set<int32_t> left_once_ids_;

  CurrentClockForwarder stage_clock_;
  PointSmoothingStage smoothing_stage_;
  AntiJitterFilter anti_jitter_{stage_clock_};
  ClickOptimizer click_optimizer_{stage_clock_};
  StylusProcessor stylus_processor_;
  touchlib::FingerFilter finger_filter_;
  touchlib::AppStrategySelector::ApplyCallback strategy_apply_;
  touchlib::AppStrategySelector strategy_selector_{
      [this](const AppStrategy& entry, const AppStrategy& defaults) {
        if (strategy_apply_) strategy_apply_(entry, defaults);
      }};
  mutable std::mutex stylus_mutex_;
  std::vector<PenEntry> stylus_candidates_;
  ForceEstimator force_estimator_;
  WidthHeightSmoother width_height_smoother_;
  TouchEventBatch event_batch_;
  FilterPluginManager filter_plugins_;

  std::mutex idle_mutex_;  // the configuration copy
  IdleConfig idle_config_;
  std::atomic<bool> idle_enabled_{false};
  std::atomic<int32_t> idle_ignore_count_{0};
  std::atomic<uint32_t> last_touch_clock_{0};
  std::atomic<int32_t> current_idle_interval_{0};
  std::atomic<int32_t> idle_frame_countdown_{0};
  platform::Event idle_wake_{platform::Event::Mode::kAutoReset};
  // Stopped and joined by the destructor (StopIdleThread) before any member goes.
  platform::Thread idle_thread_;
  // ==== end touch output, output coordinate mapping and idle handling ====

  // ---- Device-computed points, device-event slots, strategies and transforms ----
  // (CvScreenDevicePoints.cpp, CvScreenSlots.cpp). The slots run on the threads the
  // device layer calls them from; see each group's comment for the locks.
 public:
  static constexpr size_t kScanModeRecordSize = 520;
  static constexpr int32_t kDeviceContactIds = 256;

  // A list of device-computed points (18-byte records) with its 16-byte frame
  // information. Bulk processing thread under the output mutex; takes the geometry
  // mutex as the image frame path does. A count beyond the records a source can hand
  // over is refused (logged, rate-limited); a point that finds no free touch id is
  // dropped for that frame (logged, rate-limited). Returns 0.
  int OnTouchPoints(const uint8_t* points, int count, const uint8_t* info) override;
  // Keeps the 520-byte scan-mode record while hardware-data recording is on and logs
  // a change of mode.
  void OnScanModeChange(const uint8_t* mode_record) override;
  // A tracker finger in touch-image units from one device point.
  void MakeFingerFromDevicePoint(touchlib::CFinger& out, const device::DevicePoint& point,
                                 int32_t time) const;
  // Fingers of the points that are touching (touch state not 0), in list order.
  std::vector<touchlib::CFinger> FingersFromDevicePoints(const device::DevicePoint* points,
                                                         int count, int32_t time) const;

  // Device-event slots. Notices go to the notification centre set with
  // SetNotificationCenter (the process's centre by default).
  void OnDataRateState(int state) override;
  void OnSignalFault() override;
  // Stylus pressure for pen `index` (any thread). Takes the stylus mutex: never call
  // it (or RaisePendingTimes, FeedForceData, SetSectionValue, LoadForceTable) while
  // holding that mutex.
  void SetForceParameter(int index, float value) override;
  void OnAxisReport(const uint8_t* data, int length) override;
  void OnScanFrameData(const uint8_t* data, int length) override;
  // Raw frame data for the force estimator, `reference` the sample block of the
  // slot that called it. Does nothing unless force is on and the frame has feature
  // bit 0; a block shorter than the frame header is dropped.
  void FeedForceData(const std::vector<uint8_t>& reference, const uint8_t* data, int length);
  void SetSectionValue(float value) override;
  void LoadForceTable(const ForceTableSet& table) override;
  // Under the stylus mutex (it guards the force estimator): copies the six
  // statistics of the estimator's cache of `section` (max_drop_long, max_drop_short;
  // mean_drop_long, mean_drop_short, drop_measure, level_change_short). False,
  // nothing copied, when the estimator has no table or no caches or the section is
  // outside the table's sections.
  bool CopyForceSectionStatistics(int section, int32_t ints[2], float floats[4]) const;
  // Under the stylus mutex: a copy of `table` becomes the estimator's active table
  // and its section caches are rebuilt.
  void AssignForceTable(const ForceTableSet& table);
  // A failed read with "device not connected" means the frame went away: every
  // touch is released (one up each, logged) and the frames still queued are dropped
  // until a read succeeds again.
  void OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) override;
  // The same when the HID side's stream ends (a frame whose points come only in HID
  // reports has no bulk read to fail); a report read again means the frame is back.
  void OnHidDeviceGone() override;
  void OnInputReport(const uint8_t* report, int length) override;
  bool FrameGone() const { return frame_gone_.load(); }
  void OnLightLevels(const uint8_t* levels, int length) override;
  // Eight coefficients of the device's projective transform. A call with fewer than
  // eight or with a coefficient that is not finite is refused (logged once) and the
  // transform in force stays.
  void SetDeviceTransform(const double* coefficients, int count) override;
  // Replaces the calibration matrix (16 doubles, row-vector form); a matrix with a
  // value that is not finite, or fewer than 16 values, is refused and logged.
  bool SetScreenCalibration(const double* values, int count);

  // The strategy of the application under the first touch (fields of `entry` left
  // unset take `defaults`).
  void ApplyAppStrategy(const AppStrategy& entry, const AppStrategy& defaults);
  // Device-related settings after a property change that reloaded the settings.
  void ApplyDeviceSettings(const ParserSettings& settings);
  // Re-posts every kept notice with code 3 and empties the set.
  void FlushNotices();

  // T and C as the output mapping reads them (identity where not set).
  struct OutputTransforms {
    std::array<double, 16> device{};       // T
    std::array<double, 16> calibration{};  // C
    bool device_set = false;
  };
  OutputTransforms Transforms() const;
  // The configured reverse and rotation steps (indices of the choices).
  parser::ReverseFunction SelectedReverse() const { return parser::ReverseFor(choices_.reverse); }
  parser::RotateFunction SelectedRotation() const {
    return parser::RotationFor(choices_.orientation);
  }

  void SetNotificationCenter(NotificationCenter* center) { notification_center_ = center; }
  // Hardware-data recording switches the device-point log lines on.
  void SetHardwareDataRecording(bool on) { hardware_recording_ = on; }
  // Values taken from the screen options: HC mode, HF table mode, automatic scaling
  // and the frame rate (negative: none).
  void SetModeOptions(bool hc_mode, bool hf_table_mode, bool enable_auto_scale, int32_t fps) {
    hc_mode_.store(hc_mode);
    if (!hc_mode) de_off_sent_ = false;
    hf_table_mode_.store(hf_table_mode);
    option_enable_auto_scale_ = enable_auto_scale;
    option_fps_ = fps;
  }
  void SetDeCapability(int32_t value) { de_capability_ = value; }
  // Replaces the kept stylus settings (the hand-over's converted block) and hands
  // them to the stylus processor.
  void SetStylusSettings(const StylusConfig& config) {
    stylus_config_ = config;
    stylus_processor_.SetConfig(config);
  }
  // The frame interval (ms / 100) of the current frame.
  float MeasureFrameInterval();

  bool MultiPoints4K() const { return multipoints_4k_; }
  int32_t PointSourceMode() const { return point_source_mode_; }
  int32_t DeviceIdOf(int contact) const {
    return contact >= 0 && contact < kDeviceContactIds ? device_id_map_[static_cast<size_t>(contact)] : -1;
  }
  float DefaultFramePeriodMs() const { return stage_options_.frame_period_ms; }
  std::vector<PenEntry> PenCandidates() const;
  std::vector<NotifyMessage> KeptNotices() const;

 private:
  void KeepNotice(const NotifyMessage& message);
  void ReleaseTouchesOfGoneFrame();
  std::atomic<bool> frame_gone_{false};
  // The HID serial, else the one of the device description.
  std::wstring DeviceSerialText() const;
  bool DeviceSmoothingSupported() const;
  void LogDevicePointLine(int count, const uint8_t* info);

  NotificationCenter* notification_center_ = &NotificationCenter::Instance();
  mutable std::mutex notice_mutex_;
  std::set<NotifyMessage, NotifyMessageLess> notices_;
  int32_t data_rate_state_ = 0;
  int32_t signal_fault_notices_ = 0;
  int32_t last_bulk_error_ = 0;

  bool multipoints_4k_ = false;
  bool option_enable_auto_scale_ = true;
  int32_t option_fps_ = -1;
  int32_t de_capability_ = 0;
  bool de_off_sent_ = false;  // 11 DE 00 queued in this HC-on period
  bool hardware_recording_ = false;

  // Device points.
  bool first_list_seen_ = false;
  bool in_device_mode_ = false;  // this path set the point source mode to 2
  std::array<int32_t, kDeviceContactIds> device_id_map_ = [] {
    std::array<int32_t, kDeviceContactIds> map;
    map.fill(-1);
    return map;
  }();
  std::map<int32_t, touchlib::CFinger> stored_fingers_;
  int32_t previous_point_count_ = 0;
  bool single_point_flag_ = false;
  std::array<uint8_t, kScanModeRecordSize> scan_mode_record_{};
  device::RateLimitedError no_free_id_;
  device::RateLimitedError bad_point_list_;
  device::RateLimitedError bad_force_data_;
  std::atomic<bool> bad_transform_logged_{false};
  std::atomic<bool> bad_calibration_logged_{false};
  std::atomic<bool> bad_pressure_logged_{false};
  std::atomic<bool> bad_section_value_logged_{false};
  static constexpr int kDataRateNoneState = 3;  // "no data": not reported

  // ---- Extra-axis beams, beam polygons, clear beams and the band buffer ----
 public:
  using ExtraSpanTables = std::map<std::pair<int32_t, int32_t>, std::vector<touchlib::LineSpan>>;
  // A point in LED units into image pixels: below 0 gives 0, beyond the LED count the
  // last pixel, otherwise position x pitch + origin.
  void MapLedPoint(const cvimage::PixelPoint& led, cvimage::PixelPoint* pixel) const;
  // The beam between two segments (x1, y1, x2, y2 in LED units): mapped, the larger of
  // each pair of coordinates reduced by one, the edges ordered; state 0.
  void MakeBeamFromCorners(const int16_t segment_a[4], const int16_t segment_b[4],
                           touchlib::XYBeam* beam) const;
  // With main-axis segments: the clear beams clipped to the segments of the other
  // direction; nothing when that direction has no segment.
  void EraseClearBeamsInSegments(parser::TouchImage& image, const AxisScanBlock& block);
  // The line span tables of the extra axes by (kind, slope).
  const ExtraSpanTables& ExtraAxisSpanTables() const { return extra_spans_; }
  // The device beam slots: the screen draws none of these forms.
  int ProcessPointBlock(const uint8_t* records, int count) override;
  int ForwardPointBlock(const uint8_t* records, int count) override;
  void ProcessPointRange(int first, int second, int third) override;
  void ProcessTouchRecord(const uint8_t* record) override;
  // What asks the device for its properties again when a record lacks its LED counts
  // or lengths (ReadProperties by default). Called after the geometry lock is released.
  void SetPropertyRequest(std::function<void()> request) { property_request_ = std::move(request); }

  // A clear-beam template of hardware type 0x07: the beam of one LED at one slope and
  // per edge the position across the edge at each position along it.
  struct ClearBeamTemplate {
    touchlib::XYBeam beam;
    std::array<std::vector<int32_t>, 2> across;  // edge A, edge B
    std::array<int32_t, 2> along_first = {0, 0};  // position of across[i][0]
  };

 private:
  // Adds the reference beams of the extra axes into the reference image and builds
  // their span tables (frames with extra axes only).
  void BuildExtraAxisReference();
  bool HasExtraAxes() const;
  // The template of LED `led` of a block (null when outside the tables).
  ClearBeamTemplate* ClearTemplate(bool x_axis, int32_t slope, int32_t led,
                                   const std::array<int16_t, 4>& entry);
  void SizeClearBeamTables();
  // Whole-image band drawing: bands become row events (a span of a row's running
  // counts that rises or falls by one from that row on), summed into the image once
  // per call.
  struct BandEvent {
    int32_t row;
    int32_t a;
    int32_t b;
    uint8_t value;  // 1 or 0xFF
  };
  void AddBandEvent(int32_t row, int32_t a, int32_t b, uint8_t v);
  // Drawing in windows: the runs of one X slope's table over the rows of each Y
  // segment (from the segment's first row on), which every band of that slope shares
  // there, and how far they reach across.
  struct SegmentRun {
    int32_t row;  // the first row of the run inside the segment's rows
    int32_t lo;
    int32_t hi;
  };
  // Where a band's edges step from one run of a segment to the next, in a shape whose
  // edges move by at most a column: the byte `left` bytes on from the band's first
  // column in row 0 gets `left_add`, the one `right` bytes on from the column past its
  // width `right_add` (0 where the edge stays; the byte is then one the band covers).
  // `left` and `right` hold the step's row offset; `left_at` and `right_at` are the
  // same columns without it.
  struct SegmentStep {
    int64_t left;
    int64_t right;
    int32_t left_at;
    int32_t right_at;
    uint8_t left_add;
    uint8_t right_add;
  };
  struct SegmentShape {
    int32_t count = 0;    // its runs
    int32_t end_row = 0;  // the row after its last run
    int32_t lo = 0;       // the smallest lo and the largest hi of its runs
    int32_t hi = 0;
    bool joined = false;  // the runs follow one another without a row between them
    // No edge moves by more than a column from run to run: `steps` holds the step
    // from each run to the next.
    bool unit_steps = false;
  };
  // The shape of one X slope over one Y segment [start, start + length), kept from
  // frame to frame (most segments stay where they were): per X slope table, the
  // shapes of the segments last drawn, in their order, for an image height and
  // stride. Cleared when the tables are built again.
  struct XSegmentShape {
    int32_t start = 0;
    int32_t length = -1;
    SegmentShape shape;
    std::vector<SegmentRun> runs;
    std::vector<SegmentStep> steps;
  };
  // The shapes of one slope's table over the window segments, entry i for segment i,
  // kept while the image's extent across the segments (its height for X shapes, its
  // width for Y shapes) and its stride stay as they were.
  template <typename Entry>
  struct KeptShapes {
    int32_t extent = -1;
    int32_t stride = -1;
    std::vector<Entry> entries;
  };
  std::vector<KeptShapes<XSegmentShape>> x_shapes_;
  KeptShapes<XSegmentShape> scratch_x_shapes_;  // for a table that is not one of the screen's
  // Per window Y segment: its shape.
  std::vector<const XSegmentShape*> segment_shapes_;
  void ShapeXSegments(const parser::SlopeTable& table, int32_t height, int32_t stride);
  static void BuildXSegmentShape(const parser::SlopeTable& table, int32_t height, int32_t stride,
                                 XSegmentShape* shape);
  // The bands of the X axis being drawn in windows (start column and width), and
  // those of a segment left to the general path.
  struct XBand {
    int32_t start;
    int32_t width;
  };
  std::vector<XBand> x_bands_;
  std::vector<int32_t> other_bands_;
  // Adds the events of one band over one Y segment to the window rows, cut to the
  // column windows: for any shape of the segment's runs.
  void DrawXBandInWindows(const parser::SlopeTable& table, const CPointData& seg,
                          const XSegmentShape& shape, int32_t start, int32_t width,
                          uint8_t* pixels, int32_t stride, int32_t w, int32_t h);
  // Adds the events of the X axis' bands over every Y segment to the window rows of
  // `pixels`; returns the number of bands.
  int32_t DrawXAxisInWindows(const ImageAxisData& axis, const parser::SlopeTable& table,
                             uint8_t* pixels, int32_t stride, int32_t w, int32_t h);
  // Drawing in windows: the runs of equal span of one Y slope's table over the
  // columns of each X segment and the column after it, cut to them, with how every
  // band's events there add to a row: `blocks` 16-byte blocks from column a, the last
  // one through the byte mask `keep` (0 blocks: byte by byte, the last block would
  // pass the row's stride).
  struct ColumnRun {
    int32_t a;
    int32_t b;
    int32_t lo;
    int32_t hi;
    int32_t blocks;
    uint8_t keep[16];
  };
  // The column runs of one Y slope over one X segment [start, start + length) and the
  // column after it, kept from frame to frame like the X shapes.
  struct YSegmentShape {
    int32_t start = 0;
    int32_t length = -1;
    std::vector<ColumnRun> runs;
  };
  std::vector<KeptShapes<YSegmentShape>> y_shapes_;
  KeptShapes<YSegmentShape> scratch_y_shapes_;
  // Per window X segment: its column runs among the slope's entries.
  std::vector<const YSegmentShape*> column_shapes_;
  void ShapeYSegments(const parser::SlopeTable& table, int32_t width, int32_t stride);
  static void BuildYSegmentShape(const parser::SlopeTable& table, int32_t width, int32_t stride,
                                 YSegmentShape* shape);
  // Per image column: the index of the first read column window ending after it.
  std::vector<int16_t> window_at_column_;
  // read_columns_ followed by a window beginning past every column.
  std::vector<parser::PixelWindow> window_columns_;
  void AddXBandDifference(const parser::SlopeTable& table, int32_t first_x, int32_t width);
  void AddYBandDifference(const parser::SlopeTable& table, int32_t first_y, int32_t width);
  void ResolveBandDifference(parser::TouchImage& image);

  ExtraSpanTables extra_spans_;
  // Per direction (X, Y), per slope index, per LED + 1: the clear-beam templates.
  std::array<std::vector<std::vector<ClearBeamTemplate>>, 2> clear_templates_;
  std::vector<BandEvent> band_events_;
  std::vector<BandEvent> band_sorted_;    // the events ordered by row
  std::vector<int32_t> band_event_rows_;  // per row, its number of events
  std::vector<uint8_t> band_sum_;   // the running counts of the current row
  std::vector<uint8_t> band_live_;  // per 64-byte chunk of them: may hold a count
  std::function<void()> property_request_;
  bool request_properties_ = false;

  // ---- Lifecycle, notices and screen options ----
  // (CvScreenLifecycle.cpp, CvScreenOptions.cpp.) The owner's thread opens, sets the
  // options of and releases the screen.
 public:
  // Opens the frame at `path` (0 on success): a "#cfg#" path (any letter case) opens
  // the configured source of that name, any other path the frame itself. Creates
  // the parser stages first (once).
  int OpenDevice(const std::wstring& path);
  // Stops the device, the idle thread and the stages and withdraws the notices.
  // Called by the destructor; a second call finds nothing left to do.
  void ReleaseParser();
  bool IsParserInitialised() const { return initialised_.load(); }
  // The configured source the screen was opened on ("" for a frame).
  const std::wstring& ConfiguredSourcePath() const { return config_source_path_; }

  // Posts the notice and keeps a copy in the ordered notice set (one copy of equal
  // messages).
  void QueueNoticeText(int32_t category, int32_t code, const std::string& text);
  void QueueNoticeValue(int32_t category, int32_t code, int32_t value);

  // The folder the frame-filter plug-ins are loaded from ("" = "filters" under the
  // program folder); read by InitParser.
  void SetPluginFolder(const std::string& folder) { plugin_folder_ = folder; }
  // The same for every screen that sets none (test programs point it away from the
  // plug-ins built next to them); "" restores the program folder's.
  static void SetDefaultPluginFolder(const std::string& folder);

  // Recording completed: takes lower_point_count_of_touch_mode as the touch-mode
  // point count and calls the registered callback with {serial, recording file name}.
  using RecordCompletedCallback = int (*)(const std::pair<std::string, std::string>& names,
                                          void* context);
  void SetRecordCompletedCallback(RecordCompletedCallback callback, void* context,
                                  const std::string& record_file) {
    record_completed_ = callback;
    record_completed_context_ = context;
    record_file_name_ = record_file;
  }
  void OnRecordCompleted(const std::string& serial) override;
  // The callback's result, or the copied point count without a callback.
  int CompleteRecording(const std::string& serial);

  // Applies the owner's options (see CvScreenOptions.cpp for the steps).
  void SetParam(const ScreenOptions& options);
  // Starts saving the USB data log and the raw-data exception recording under
  // "log/" of the data folder, or keeps the base name pending until the first
  // property record.
  void SaveHardwareData();
  void StopHardwareData();
  bool SavingHardwareData() const { return saving_hardware_data_.load(); }
  const std::string& PendingHardwareDataName() const { return pending_hardware_data_; }
  int32_t FrameRateRequest() const { return option_fps_; }
  bool AutoScaleOption() const { return option_enable_auto_scale_; }
  float PressureScale() const { return pressure_scale_.load(); }
  int32_t PassivePenOption() const { return passive_pen_option_.load(); }
  int32_t BorderTouchOption() const { return border_touch_option_.load(); }

 private:
  // The property record under the geometry mutex; false when it repeats the applied one.
  bool ApplyPropertyRecord(const DeviceProperties& properties);
  std::atomic<bool> initialised_{false};
  std::string plugin_folder_;
  std::wstring config_source_path_;
  RecordCompletedCallback record_completed_ = nullptr;
  void* record_completed_context_ = nullptr;
  std::string record_file_name_;
  // Both with the output mutex and the hardware-data mutex held; `base` names the new
  // files (made by the caller, folder work done before taking the locks where it can).
  void SaveHardwareDataLocked(const std::string& base);
  // After a property record: a pending save starts, a running one gets new files. The
  // device layer reaches it holding the output mutex (OnHardwareProperties).
  void ContinueHardwareData();
  void StopHardwareDataLocked();
  // The saving flag, the pending name and the open files. Lock order: the output
  // mutex first (device::LockUnlessHeld, as the property path already holds it), then
  // this one, then the recorder's and the USB data log's mutexes (StartUsbDataLog,
  // the exception recording). Never take the output mutex while holding this one.
  std::mutex hardware_data_mutex_;
  std::atomic<bool> saving_hardware_data_{false};
  std::string pending_hardware_data_;
};

// Whether the frame at `path` is there: a "#cfg#" path (any letter case) is; any
// other path is when it opens, or when its open fails with anything but "not found"
// (a frame another process holds is still offered).
bool IsDevicePresent(const std::wstring& path);
