// The parser's screen: turns the frame's property record into the touch image's
// geometry and draws each frame's blocked runs into the touch image.
//
// OnHardwareProperties runs on the device layer's property thread. It rebuilds the
// images and per-slope tables under the geometry mutex with the ready flag cleared, so
// the frame path (which takes the same mutex and checks the flag) never sees a half
// built geometry. A record the parser cannot use is stored as the last applied one and
// leaves the parser unconfigured (IsGeometryReady() false).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/UsbKVScreen.h"
#include "parser/TouchImage.h"
#include "records/AxisRecords.h"
#include "records/ParserConfigLoader.h"
#include "records/ParserSettings.h"
#include "records/ParserSettingsReader.h"
#include "records/PointData.h"
#include "records/TouchEventRecords.h"
#include "tracking/BlobTracker.h"
#include "tracking/EdgeReflectionFilter.h"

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

class CCvScreen : public CUsbKVScreen, public touchlib::ITouchListener {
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
  // Draws the accepted axes and the XYBeams; the three counts may be null.
  void DrawAxisBeams(parser::TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                     const std::vector<ImageAxisData>& y_axes,
                     const std::vector<touchlib::XYBeam>& beams, int32_t* x_count,
                     int32_t* y_count, int32_t* xy_count);

  // ---- Single-point optimisation ----
  std::vector<touchlib::CBlob> FindSinglePoints(std::vector<ImageAxisData>& x_axes,
                                                std::vector<ImageAxisData>& y_axes,
                                                std::vector<touchlib::XYBeam>& beams,
                                                int32_t depth);
  void ReleaseCoveredRuns(std::vector<ImageAxisData>& x_axes, std::vector<ImageAxisData>& y_axes,
                          std::vector<touchlib::XYBeam>& beams);
  void SplitAxesAtBlobs(const std::vector<touchlib::CBlob>& blobs,
                        const std::vector<ImageAxisData>& x_axes,
                        const std::vector<ImageAxisData>& y_axes, double split,
                        std::vector<ImageAxisData>& out_x, std::vector<ImageAxisData>& out_y);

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
  std::mutex& GeometryMutex() { return geometry_mutex_; }

 private:
  void ApplyRecord(const DeviceProperties& properties);
  bool ApplyProperties(const DeviceProperties& p);
  void StoreApplied(const DeviceProperties& p);
  void SendModelRecord(uint16_t phys_x, uint16_t phys_y, uint8_t mode, const DeviceProperties& p);
  bool ComputeImageSize(const DeviceProperties& p);
  void ComputeSlopeRanges();
  void ComputeSlopeLists();
  void BuildSlopeTables(bool x_axis);
  void PrepareReference();
  void HandOverSettings(const std::string& serial);
  parser::BeamEntry MakeEntry(bool x_axis, int32_t slope, int32_t first, int32_t last) const;

  std::mutex geometry_mutex_;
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
};
