/*
 * Turns a device's property record into the touch image's geometry and per-slope tables, then uses
 * these to place and draw the bands of blocked beams. OnHardwareProperties applies a record under
 * the output mutex, and ApplyProperties derives settings, extents, image size, slopes and tables
 * in that order, each step reading what earlier ones stored in geometry_ and settings_. For a
 * frame, MapAxisBeam converts a run into end points and a width, the main-axis segments limit
 * where bands are drawn, and FinishTouchImage normalises the result against the reference image.
 * geometry_ready_ is false while a record is being applied and stays false if that fails.
 */
#include "parser/CvScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device/base/FirmwareCompatibility.h"
#include "device/base/RateLimitedError.h"
#include "foundation/ErrorLogImpl.h"

using parser::BeamEntry;
using parser::SlopeTable;
using parser::TouchImage;

namespace {

void LogInfo(const char* text) { ErrorLogImpl::Instance().Write("%s", text); }

void LogError(const char* text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

// The bytes are placed by shifting, low byte first, so the record's layout does not depend on the
// host's byte order.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A millimetre value truncated to 16 bits; values beyond the 64-bit range give 0.
uint16_t Truncate16(double value) {
  // The test is written as a negation so that NaN, which fails both comparisons, also gives 0.
  // Converting a double outside the integer's range would be undefined. Values above 65535 wrap:
  // 70000.9 gives 4464.
  if (!(value > -9.0e18 && value < 9.0e18)) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(value));
}

// The firmware word takes the upper half: 0x0130 and 0x0017 give 0x01300017.
uint32_t VersionValue(uint16_t firmware_word, uint16_t build_word) {
  return (static_cast<uint32_t>(firmware_word) << 16) | build_word;
}

}  // namespace

ModelRecord BuildModelRecord(uint16_t phys_x, uint16_t phys_y, const std::string& serial,
                             uint16_t firmware_word, uint16_t build_word, uint16_t protocol_level,
                             uint8_t feature_byte, uint8_t resolution_mode,
                             const std::array<uint8_t, CUsbHid::kFeatureByteCount>& features,
                             const std::string& series_name) {
  // The record starts zeroed, so short texts stay padded with zeros. The serial starts at byte 8
  // and is cut to 15 bytes, which leaves byte 23 as its terminator before the version at byte 24.
  ModelRecord r{};
  PutU32(r.data(), static_cast<uint32_t>(kModelRecordSize));
  PutU16(r.data() + 4, phys_x);
  PutU16(r.data() + 6, phys_y);
  std::memcpy(r.data() + 8, serial.data(), std::min<size_t>(serial.size(), 15));
  PutU32(r.data() + 24, VersionValue(firmware_word, build_word));
  PutU16(r.data() + 28, protocol_level);
  r[30] = feature_byte;
  r[31] = resolution_mode;
  std::memcpy(r.data() + 32, features.data(), features.size());
  std::memcpy(r.data() + 48, series_name.data(), std::min<size_t>(series_name.size(), 64));
  return r;
}

CCvScreen::CCvScreen() {
  // The loader is held as a function object, so it can be replaced without touching
  // ApplyProperties. Whether a section for the serial was found is not passed on; the caller sees
  // just the return value.
  config_loader_ = [](const std::string& serial, ParserSettings& settings,
                      ParserScreenChoices& choices) {
    bool section_found = false;
    return LoadParserConfig(serial, settings, choices, section_found);
  };
  // Until the frame reports its own.
  firmware_word_ = 0x0130;
}

CCvScreen::~CCvScreen() {
  ReleaseParser();
  // The tracker outlives the output stages (members are destroyed in reverse order):
  // its last up calls must not reach them.
  if (tracker_) tracker_->listeners.clear();
}

void CCvScreen::StoreApplied(const DeviceProperties& p) {
  applied_ = p;
  has_applied_ = true;
}

void CCvScreen::SendModelRecord(uint16_t phys_x, uint16_t phys_y, uint8_t mode,
                                const DeviceProperties& p) {
  if (property_callback_ == nullptr) return;
  // The extents are swapped for both portrait orientations. They are by-value parameters, so the
  // geometry keeps its unswapped values.
  if (choices_.orientation == kOrientationPortrait ||
      choices_.orientation == kOrientationPortraitFlipped) {
    std::swap(phys_x, phys_y);
  }
  const ModelRecord record =
      BuildModelRecord(phys_x, phys_y, p.SerialText(), FirmwareWord(), BuildWord(),
                       protocol_level_, p.flag_byte, mode, FeatureBytes(), GetModelSeriesName());
  property_callback_(record.data(), property_context_);
}

void CCvScreen::OnHardwareProperties(const DeviceProperties& properties) {
  bool ask = false;
  bool applied = false;
  {
    device::LockUnlessHeld lock(OutputMutex());
    // Cleared first, so a request left from an earlier record cannot trigger another one. The flag
    // is copied to a local before the lock is released.
    request_properties_ = false;
    applied = ApplyPropertyRecord(properties);
    ask = request_properties_;
  }
  // Asked outside the lock: the answer may come back into this function.
  if (ask) {
    if (property_request_) {
      property_request_();
    } else {
      ReadProperties();
    }
  }
  // Saving hardware data: a pending start begins now, a running one gets new files.
  // Usually with the output mutex still held by the device layer, so the saving entry
  // points take the output mutex before the hardware-data mutex too.
  if (applied) ContinueHardwareData();
}

bool CCvScreen::ApplyPropertyRecord(const DeviceProperties& properties) {
  ++record_count_;
  // The first record is applied in any case. A later one equal to the last is dropped before
  // geometry_ready_ is cleared, so a repeat does not disturb running parsing. Since StoreApplied
  // also runs after a failure, an identical record is not tried again either.
  if (record_count_ >= 2 && has_applied_ && IsSameDeviceProperties(properties, applied_)) return false;
  // Cleared before any geometry changes and set again only when ApplyProperties succeeds, so
  // half-built tables are never announced as ready.
  geometry_ready_.store(false);
  char line[512];
  std::snprintf(line, sizeof(line), " firmware info:%4x,%4x\n", FirmwareWord(), BuildWord());
  LogInfo(line);
  const DeviceProperties& p = properties;
  std::snprintf(line, sizeof(line),
                " hardware property:\n\tAxisCnt[%d,%d],length[%d,%d],LedCnt[%d,%d],"
                "MaxPointCnt[%d,%d],Resolution[%d,%d],SN[%s]\n",
                p.x_axis_count, p.y_axis_count, p.x_length, p.y_length, p.x_led_count,
                p.y_led_count, p.x_max_points, p.y_max_points, p.x_resolution, p.y_resolution,
                p.SerialText().c_str());
  LogInfo(line);
  if (ApplyProperties(properties)) geometry_ready_.store(true);
  StoreApplied(properties);
  return true;
}

// The order of the steps matters: the spacings need the settings, the image size needs the
// spacings, and the tables need the size and the slopes. A false return can leave geometry_ partly
// updated, which is why the caller sets geometry_ready_ only on true.
bool CCvScreen::ApplyProperties(const DeviceProperties& p) {
  ParserGeometry& g = geometry_;
  // Step 4: the LED counts.
  if (p.x_led_count == 0 || p.y_led_count == 0) {
    LogError("hardware property without LED counts; parser not configured\n");
    // Another record is asked for only after the first one. A device that keeps sending zero
    // counts is therefore not asked over and over.
    request_properties_ = record_count_ < 2;
    return false;
  }
  // Step 5: compatibility.
  const uint32_t version = VersionValue(FirmwareWord(), BuildWord());
  // An incompatible device still produces a model record, with both extents 0 and mode 16, so the
  // receiver learns about it although nothing is configured.
  if (!IsFirmwareCompatible(FirmwareWord(), FeatureBytes().data())) {
    if (notice_) notice_(4, 1, version);
    SendModelRecord(0, 0, 16, p);
    return false;
  }
  // Step 6: axis counts and slope steps.
  const uint8_t type = HardwareType();
  g.axis_count_x = p.x_axis_count;
  g.axis_count_y = p.y_axis_count;
  // An even count is lowered by one so that the slopes lie evenly around zero: with step 1, nine
  // axes give -4 to 4, while ten would give -4 to 5.
  if (type == 0x03) {
    if (g.axis_count_x != 0 && g.axis_count_x % 2 == 0) --g.axis_count_x;
    if (g.axis_count_y != 0 && g.axis_count_y % 2 == 0) --g.axis_count_y;
  }
  // At least one axis remains even if the record says 0, and the upper bound limits the slope
  // lists built from these counts.
  g.axis_count_x = std::clamp(g.axis_count_x, 1, kMaxAxes);
  g.axis_count_y = std::clamp(g.axis_count_y, 1, kMaxAxes);
  g.slope_step_x = p.x_offset * (type == 0x07 ? 2 : 1);
  g.slope_step_y = p.y_offset * (type == 0x07 ? 2 : 1);
  if (notice_) notice_(4, 0, version);
  // Step 7: settings per serial.
  const std::string serial = p.SerialText();
  // applied_ still holds the previous record here, because StoreApplied runs after this function.
  // An empty serial cannot be compared usefully, so it reloads each time.
  const bool reloaded = !has_applied_ || serial.empty() || serial != applied_.SerialText();
  if (reloaded) {
    // The loader fills fresh objects, so nothing of the previous serial's settings survives. If it
    // fails, a notice is sent and whatever the fresh objects hold is used.
    ParserSettings fresh;
    ParserScreenChoices choices;
    if (!config_loader_(serial, fresh, choices)) {
      if (text_notice_) text_notice_(6, 1, kUserConfigFileName);
    }
    settings_ = std::move(fresh);
    choices_ = choices;
  }
  // Step 8: an attached digitizer follows these settings (its calibration and relay
  // mode), whether it was attached before this frame's first record or the settings
  // were just reloaded for another serial.
  if (std::shared_ptr<IDigitizerDevice> digitizer = digitizer_.load()) {
    if (settings_.digitizer_calibration) {
      digitizer->SetTransform(settings_.calibration_params.data(),
                              static_cast<int32_t>(settings_.calibration_params.size()));
    }
    digitizer->SetMode(DigitizerMode{settings_.digitizer_inject ? 1 : 0, settings_.digitizer_inject_port});
  }
  // Device settings follow a reload.
  if (reloaded) ApplyDeviceSettings(settings_);
  const ParserSettings& s = settings_;
  // This flag selects between two models: LED positions times a whole pixel pitch when set, and
  // positions scaled from the device's resolution when not. MakeEntry and MapAxisBeam branch on
  // the same flag and must agree with it.
  g.newer_hardware = IsNewerThanHw03Fw17() != 0;
  g.led_count_x = p.x_led_count;
  g.led_count_y = p.y_led_count;
  g.resolution_x = p.x_resolution;
  g.resolution_y = p.y_resolution;
  // Step 9: spacings and physical extents.
  if (g.newer_hardware) {
    // Spacings are taken in order of preference: configured values, a fixed value for type 0x03,
    // the device's own lengths, then defaults by type. Configured values count only when both are
    // positive.
    if (s.x_led_phy_length > 0 && s.y_led_phy_length > 0) {
      g.spacing_x = s.x_led_phy_length;
      g.spacing_y = s.y_led_phy_length;
    } else if (type == 0x03) {
      g.spacing_x = g.spacing_y = 5.9;
    } else if (p.x_length != 0 && p.y_length != 0) {
      // Here the length fields hold the spacing of one LED in thousandths, so 5400 gives 5.4. The
      // other branch reads the same fields as the length of the whole axis.
      g.spacing_x = p.x_length / 1000.0;
      g.spacing_y = p.y_length / 1000.0;
    } else if (type == 0x19) {
      g.spacing_x = g.spacing_y = 6.5;
    } else {
      g.spacing_x = 5.4;
      g.spacing_y = IsType29Class() ? 7.5 : 5.4;
    }
    // The extent is truncated to whole units: 100 LEDs at 6.5 give 650.
    g.phys_x = Truncate16(g.led_count_x * g.spacing_x);
    g.phys_y = Truncate16(g.led_count_y * g.spacing_y);
  } else {
    if (p.x_length == 0 || p.y_length == 0) {
      LogError("hardware property without axis lengths; parser not configured\n");
      request_properties_ = record_count_ < 2;
      return false;
    }
    g.phys_x = p.x_length;
    g.phys_y = p.y_length;
    // The LED counts were checked for zero at the start, so these divisions have a valid divisor.
    g.spacing_x = static_cast<double>(g.phys_x) / g.led_count_x;
    g.spacing_y = static_cast<double>(g.phys_y) / g.led_count_y;
  }
  // Truncation can leave 0 even with a positive spacing. The scale factors below divide by the sum
  // of both extents, so the setup stops here.
  if (g.phys_x == 0 || g.phys_y == 0) {
    LogError("hardware property gives a touch area of no size; parser not configured\n");
    return false;
  }
  // Step 10: margins.
  const double margin_div = IsHwType25OrForced() ? 10.0 : 1.0;
  // The y axis fields give the left and right margins and the x axis fields the top and bottom
  // ones. With a divisor of 10, a field value of 45 counts as 4.5.
  g.margin_left = s.assembly_margin_left + p.y_receiver_margin / margin_div;
  g.margin_right = s.assembly_margin_right + p.y_emitter_margin / margin_div;
  g.margin_top = s.assembly_margin_top + p.x_receiver_margin / margin_div;
  g.margin_bottom = s.assembly_margin_bottom + p.x_emitter_margin / margin_div;
  // Step 11: the model record.
  int mode = IsFirmwareLevel1() ? 0 : 16;
  // The mode set beforehand, 0 or 16, is the fallback if this call does not change it.
  GetResolutionMode(&mode);
  SendModelRecord(g.phys_x, g.phys_y, static_cast<uint8_t>(mode), p);
  if (std::shared_ptr<IDigitizerDevice> digitizer = digitizer_.load()) {
    const bool portrait = choices_.orientation == kOrientationPortrait ||
                          choices_.orientation == kOrientationPortraitFlipped;
    digitizer->SetPhysicalSize(portrait ? g.phys_y : g.phys_x, portrait ? g.phys_x : g.phys_y);
  }
  // Steps 12 and 13: image size and areas.
  if (!ComputeImageSize(p)) return false;
  // Pixels per unit of length, averaged over both axes: 1200 + 800 pixels over 600 + 400 give 2.0.
  // k_out spreads 65536 output units over the same sum, here 65.536.
  g.k = static_cast<float>(g.width + g.height) / static_cast<float>(g.phys_x + g.phys_y);
  g.k_out = 65536.0 / (static_cast<double>(g.phys_x) + g.phys_y);
  // Step 14.
  border_check_ = (FeatureBytes()[0] & 0x40) != 0;
  // Steps 15 and 16.
  ComputeSlopeRanges();
  ComputeSlopeLists();
  // Step 17.
  single_point_ = s.single_point_optimize;
  // single_point_ is a copy, so lowering its limits leaves the configured values intact for the
  // next record.
  if (single_point_.use) AdjustAxisMinimums(s);
  // Step 18: the six images.
  if (touch_image_.width() != g.width || touch_image_.height() != g.height) {
    // The images are created anew only when the size changes. That is why the reference image is
    // cleared explicitly below: with an unchanged size it would still hold the previous record's
    // values.
    for (TouchImage* image : {&touch_image_, &reference_image_, &raw_image_,
                              &previous_raw_image_, &difference_image_, &work_image_}) {
      image->Create(g.width, g.height);
    }
  }
  // Step 19.
  SelectImageHooks(s.frog_capture, s.parse_with_main_axis);
  // Step 20.
  shadow_edge_flag_ = s.optimize_edge_reflection;
  // A negative setting means not configured and leaves the margin as it was.
  if (s.edge_reflection_led_count >= 0) shadow_edge_margin_ = s.edge_reflection_led_count;
  // Step 21: per-slope tables and the reference image.
  reference_image_.Clear();
  // All bands must be drawn before PrepareReference runs, because it replaces the counts in the
  // image with flagged values that further drawing would spoil.
  BuildSlopeTables(true);
  BuildSlopeTables(false);
  BuildExtraAxisReference();
  PrepareReference();
  SizeClearBeamTables();
  // Step 22: the span tables to the tracker.
  if (tracker_) {
    touchlib::SpanTables tables;
    auto convert = [](const std::vector<SlopeTable>& from,
                      std::vector<std::vector<touchlib::LineSpan>>& to) {
      // Tables of unused slopes are converted too, as empty lists, so the positions still match
      // the slope lists.
      for (const SlopeTable& t : from) {
        std::vector<touchlib::LineSpan> spans(t.spans.size());
        for (size_t i = 0; i < t.spans.size(); ++i) {
          // Each span packs two signed 16-bit numbers, the low one in the lower half: 0x0005FFFE
          // gives low -2 and high 5.
          spans[i].low = static_cast<int16_t>(static_cast<uint16_t>(t.spans[i] & 0xFFFFu));
          spans[i].high = static_cast<int16_t>(static_cast<uint16_t>(t.spans[i] >> 16));
        }
        to.push_back(std::move(spans));
      }
    };
    convert(x_tables_, tables.x);
    convert(y_tables_, tables.y);
    tables.extra = extra_spans_;
    tracker_->stages().SetSpanTables(std::move(tables));
  }
  // Step 23: edge reflection.
  if (!g.newer_hardware) settings_.optimize_on_blocked = false;
  touchlib::EdgeReflectionSettings edge;
  edge.use = settings_.optimize_edge_reflection ? 1 : 0;
  edge.use_on_blocked = settings_.optimize_on_blocked ? 1 : 0;
  edge.led_count = settings_.edge_reflection_led_count;
  edge.center_ratio = settings_.edge_reflection_center_ratio;
  edge_reflection_.Configure(edge, static_cast<uint16_t>(g.led_count_x),
                             static_cast<uint16_t>(g.led_count_y), g.x0, g.y0, g.active_width,
                             g.active_height, g.width, g.height);
  // Step 24: frame flags.
  resolution_mode2_ = mode == 2;
  firmware_level1_ = IsFirmwareLevel1() != 0;
  touch_mode_point_count_ = s.lower_point_count_of_touch_mode;
  if (resolution_mode2_ && !IsHwType31Fw2Above117()) touch_mode_point_count_ = 0;
  feature_bit0_ = HasFeatureBit0() != 0;
  // Step 25: the converted settings to the stages.
  HandOverSettings(p);
  return true;
}

namespace {

// A size in pixels truncated towards zero; anything not a number or beyond the
// largest image becomes a value the caller refuses.
int64_t BoundedSize(double value) {
  // The negated test also catches NaN. The cap of twice the largest side is still above the limit,
  // so the caller refuses it, while the conversion to an integer stays within range.
  if (!(value > -1.0)) return -1;
  if (value > 2.0 * kMaxImageSide) return 2 * static_cast<int64_t>(kMaxImageSide);
  return static_cast<int64_t>(value);
}

}  // namespace

bool CCvScreen::ComputeImageSize(const DeviceProperties& p) {
  ParserGeometry& g = geometry_;
  const ParserSettings& s = settings_;
  // The image covers the touch area plus its margins, so offsets on older hardware are shares of
  // these totals. Negative margins can make a total zero or less, which is refused below before
  // anything is divided by it.
  const double total_x = g.phys_x + g.margin_left + g.margin_right;
  const double total_y = g.phys_y + g.margin_top + g.margin_bottom;
  int64_t w = 0;
  int64_t h = 0;
  if (!g.newer_hardware) {
    // A negative ratio means not configured and keeps the one already in the geometry.
    if (s.ratio_to_physical >= 0) g.ratio = s.ratio_to_physical;
    if (s.resolution_x > 0 && s.resolution_y > 0) {
      w = s.resolution_x;
      h = s.resolution_y;
    } else {
      w = BoundedSize(g.phys_x * g.ratio);
      h = BoundedSize(g.phys_y * g.ratio);
      // Small images are enlarged to 450 rows with the proportions kept: 600 x 300 becomes 900 x
      // 450. The width has to be computed first, since it uses the old height.
      if (h > 0 && h < 450) {
        w = w * 450 / h;
        h = 450;
      }
    }
    // Zero resolutions are refused here because MakeEntry divides by them.
    if (h <= 0 || w <= 0 || p.x_resolution == 0 || p.y_resolution == 0 || total_x <= 0 ||
        total_y <= 0) {
      LogError("hardware property gives no image size; parser not configured\n");
      return false;
    }
  } else {
    if (s.ratio_to_led_count >= 0) {
      const int32_t ratio = std::min(s.ratio_to_led_count, kMaxImageSide);
      // The axis with the smaller spacing gets the configured pitch and the other a proportionally
      // larger one, rounded: ratio 4 with spacings 5 and 7.5 gives pitches 4 and 6.
      if (g.spacing_y > g.spacing_x) {
        g.pitch_x = ratio;
        g.pitch_y = static_cast<int32_t>(BoundedSize(ratio * g.spacing_y / g.spacing_x + 0.5));
      } else {
        g.pitch_y = ratio;
        g.pitch_x = static_cast<int32_t>(BoundedSize(ratio * g.spacing_x / g.spacing_y + 0.5));
      }
    }
    // A pitch of 0 would give bands without width, so one pixel is the minimum.
    if (g.pitch_x <= 0) g.pitch_x = 1;
    if (g.pitch_y <= 0) g.pitch_y = 1;
    // The margins are converted to pixels through the spacing: 100 LEDs at pitch 4, with margins
    // of 10 in total and spacing 5, give 400 + 8 = 408.
    w = BoundedSize(static_cast<double>(g.led_count_x) * g.pitch_x +
                    g.pitch_x * (g.margin_left + g.margin_right) / g.spacing_x);
    h = BoundedSize(static_cast<double>(g.led_count_y) * g.pitch_y +
                    g.pitch_y * (g.margin_top + g.margin_bottom) / g.spacing_y);
  }
  // The sides are tested before their product, which is computed in 64 bits, so an oversized
  // request is refused before any image is allocated.
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
    char line[160];
    std::snprintf(line, sizeof(line),
                  "hardware property asks for a %lldx%lld touch image; refused\n",
                  static_cast<long long>(w), static_cast<long long>(h));
    LogError(line);
    return false;
  }
  g.width = static_cast<int32_t>(w);
  g.height = static_cast<int32_t>(h);
  if (!g.newer_hardware) {
    // Adding 0.5 rounds to the nearest pixel: 1000 pixels, a left margin of 10 and a total of 500
    // give 20. The active size below is truncated instead.
    g.x0 = static_cast<int32_t>(w * g.margin_left / total_x + 0.5);
    g.y0 = static_cast<int32_t>(h * g.margin_top / total_y + 0.5);
    g.bezel_x0 = static_cast<int32_t>(w * s.bezel_left / total_x + 0.5);
    g.bezel_y0 = static_cast<int32_t>(h * s.bezel_top / total_y + 0.5);
    g.bezel_width = static_cast<int32_t>((s.bezel_right + s.bezel_left) * w / total_x + 0.5);
    g.bezel_height = static_cast<int32_t>((s.bezel_bottom + s.bezel_top) * h / total_y + 0.5);
    g.active_width = static_cast<int32_t>(g.phys_x * w / total_x);
    g.active_height = static_cast<int32_t>(g.phys_y * h / total_y);
  } else {
    g.active_width = g.led_count_x * g.pitch_x;
    g.active_height = g.led_count_y * g.pitch_y;
    g.x0 = static_cast<int32_t>(g.pitch_x * g.margin_left / g.spacing_x);
    g.y0 = static_cast<int32_t>(g.pitch_y * g.margin_top / g.spacing_y);
    g.bezel_x0 = static_cast<int32_t>(g.pitch_x * s.bezel_left / g.spacing_x);
    g.bezel_y0 = static_cast<int32_t>(g.pitch_y * s.bezel_top / g.spacing_y);
    g.bezel_width = static_cast<int32_t>((s.bezel_right + s.bezel_left) * g.pitch_x / g.spacing_x);
    g.bezel_height =
        static_cast<int32_t>((s.bezel_bottom + s.bezel_top) * g.pitch_y / g.spacing_y);
  }
  // Bezels that leave no active width or height are dropped.
  if (g.active_width - g.bezel_width <= 0 || g.active_height - g.bezel_height <= 0) {
    g.bezel_x0 = g.bezel_y0 = g.bezel_width = g.bezel_height = 0;
  }
  return true;
}

// Works out which slopes BuildSlopeTables accepts and writes them back into the settings. Without
// an accept range the limits follow from the axis counts and the flags; with one, the flags follow
// from the limits. Either way, flags and limits agree for the drawing code, which tests the flags.
void CCvScreen::ComputeSlopeRanges() {
  AxisIgnorerConfig& a = settings_.axis_ignorer;
  const ParserGeometry& g = geometry_;
  if (!a.use_accept_range) {
    a.x_slope_max = (g.axis_count_x - 1) * g.slope_step_x / 2;
    a.x_slope_min = -a.x_slope_max;
    a.y_slope_max = (g.axis_count_y - 1) * g.slope_step_y / 2;
    a.y_slope_min = -a.y_slope_max;
    // A minimum above the maximum is an empty range: every slope is either below 1 or above -1, so
    // none gets a table. The only-main lines come later and therefore win if both flags are set.
    if (a.x_all) { a.x_slope_min = 1; a.x_slope_max = -1; }
    if (a.y_all) { a.y_slope_min = 1; a.y_slope_max = -1; }
    if (a.x_only_main) { a.x_slope_min = 0; a.x_slope_max = 0; }
    if (a.y_only_main) { a.y_slope_min = 0; a.y_slope_max = 0; }
  } else {
    // The configured limits count axes, so they are multiplied by the step: -2 to 2 with step 3
    // accepts slopes from -6 to 6.
    a.x_slope_min = a.accept_x_min * g.slope_step_x;
    a.x_slope_max = a.accept_x_max * g.slope_step_x;
    a.y_slope_min = a.accept_y_min * g.slope_step_y;
    a.y_slope_max = a.accept_y_max * g.slope_step_y;
    if (a.x_slope_min > a.x_slope_max) a.x_all = true;
    if (a.y_slope_min > a.y_slope_max) a.y_all = true;
    if (a.x_slope_min == 0 && a.x_slope_max == 0) a.x_only_main = true;
    if (a.y_slope_min == 0 && a.y_slope_max == 0) a.y_only_main = true;
  }
}

void CCvScreen::ComputeSlopeLists() {
  ParserGeometry& g = geometry_;
  g.slopes_x.clear();
  g.slopes_y.clear();
  if (IsModeAHwGroup() || IsModeBHwGroup()) {
    const auto& offsets = LedOffsets();
    // The offsets form one list with the x axes first and the y axes straight after them. Limiting
    // ny to what nx leaves keeps nx + i below kMaxAxes.
    const int nx = std::min(g.axis_count_x, kMaxAxes);
    const int ny = std::min(g.axis_count_y, kMaxAxes - nx);
    for (int i = 0; i < nx; ++i) g.slopes_x.push_back(offsets[static_cast<size_t>(i)]);
    for (int i = 0; i < ny; ++i) g.slopes_y.push_back(offsets[static_cast<size_t>(nx + i)]);
    return;
  }
  // The slopes are spaced evenly from the negative half: five axes with step 2 give -4, -2, 0, 2,
  // 4.
  const int32_t x_half = (g.axis_count_x - 1) * g.slope_step_x / 2;
  const int32_t y_half = (g.axis_count_y - 1) * g.slope_step_y / 2;
  for (int i = 0; i < g.axis_count_x; ++i) g.slopes_x.push_back(-x_half + i * g.slope_step_x);
  for (int i = 0; i < g.axis_count_y; ++i) g.slopes_y.push_back(-y_half + i * g.slope_step_y);
}

// Describes the band of all beams of one slope: its start on the near side, its end on the far
// side and its width in pixels. `last` is exclusive. BuildSlopeTables derives the tangent from it,
// and the mapping functions take the shift between the two sides from it.
BeamEntry CCvScreen::MakeEntry(bool x_axis, int32_t slope, int32_t first, int32_t last) const {
  const ParserGeometry& g = geometry_;
  BeamEntry e;
  const int32_t pitch = x_axis ? g.pitch_x : g.pitch_y;
  const int32_t origin = x_axis ? g.x0 : g.y0;
  const int32_t far_end = x_axis ? g.height - 1 : g.width - 1;
  int32_t a = 0;
  int32_t b = 0;
  int32_t width = 0;
  if (g.newer_hardware) {
    // With origin 10, pitch 4, first 0 and slope 3, the band starts at 10 and ends at 22. For last
    // 97 it is 388 wide.
    a = origin + first * pitch;
    b = origin + (slope + first) * pitch;
    width = (last - first) * pitch;
  } else {
    const int64_t res = x_axis ? g.resolution_x : g.resolution_y;
    const int64_t n = x_axis ? g.led_count_x : g.led_count_y;
    const int64_t active = x_axis ? g.active_width : g.active_height;
    const int64_t r = res - 1;
    // LED positions become steps of the device's resolution first and pixels second, each division
    // truncating in that order. The width adds 1 because both ends are included: first 0, last 100
    // of 100 LEDs, resolution 4096 and 1000 active pixels give 4096 * 1000 / 4096 = 1000.
    const int64_t p1 = (r * (first + 1) - r) / n;
    a = origin + static_cast<int32_t>(p1 * active / res);
    b = origin + static_cast<int32_t>(((r * (slope + first + 1) - r) / n) * active / res);
    width = static_cast<int32_t>(((r + r * (last - 1)) / n - p1 + 1) * active / res);
  }
  if (x_axis) {
    e = {a, 0, b, far_end, width};
  } else {
    e = {0, a, far_end, b, width};
  }
  return e;
}

// Fills one table per slope and draws each usable band into the reference image. Slopes that are
// skipped keep an empty table at their place, so table positions always match the slope list.
void CCvScreen::BuildSlopeTables(bool x_axis) {
  const ParserGeometry& g = geometry_;
  const AxisIgnorerConfig& a = settings_.axis_ignorer;
  std::vector<SlopeTable>& tables = x_axis ? x_tables_ : y_tables_;
  std::map<int32_t, size_t>& index = x_axis ? x_slope_index_ : y_slope_index_;
  const std::vector<int32_t>& slopes = x_axis ? g.slopes_x : g.slopes_y;
  const int32_t lo = x_axis ? a.x_slope_min : a.y_slope_min;
  const int32_t hi = x_axis ? a.x_slope_max : a.y_slope_max;
  const int32_t leds = x_axis ? g.led_count_x : g.led_count_y;
  tables.assign(slopes.size(), SlopeTable{});
  index.clear();
  // The segment shapes kept for drawing were found from the old tables.
  if (x_axis) {
    x_shapes_.clear();
  } else {
    y_shapes_.clear();
  }
  for (size_t i = 0; i < slopes.size(); ++i) {
    const int32_t s = slopes[i];
    if (s < lo || s > hi) continue;
    // A beam needs an LED at both ends. With 100 LEDs, slope 3 allows starts 0 to 96 and slope -3
    // allows 3 to 99; `last` is one past the end.
    const int32_t first = s >= 0 ? 0 : -s;
    const int32_t last = s >= 0 ? leds - s : leds;
    if (last <= first) continue;
    SlopeTable& t = tables[i];
    t.slope = s;
    t.sign = s >= 0 ? 1 : -1;
    t.entry = MakeEntry(x_axis, s, first, last);
    if (t.entry.width <= 0) continue;
    const BeamEntry& e = t.entry;
    // Shift per row or column, counted with both end pixels included: x from 10 to 109 over 200
    // rows gives (99 + 1) / 200 = 0.5. The sign extends the shift in its own direction.
    t.tangent = x_axis ? static_cast<double>(e.x2 - e.x1 + t.sign) / (e.y2 - e.y1 + 1)
                       : static_cast<double>(e.y2 - e.y1 + t.sign) / (e.x2 - e.x1 + 1);
    t.valid = true;
    // Entered only after all the checks, so a slope found through the index has a complete table.
    index[s] = i;
    BuildLineTables(reference_image_, e, x_axis, settings_.parse_with_main_axis, &t);
    if (x_axis) {
      DrawXBandRows(reference_image_, e.x1, e.width, t, 0, g.height);
    } else {
      DrawYBandColumns(reference_image_, e.y1, e.width, t, 0, g.width);
    }
  }
  // The same index per slope as a table from the smallest slope on, for the lookups
  // of every frame (kept in the map alone when the slopes lie too far apart).
  SlopeLookup& lookup = x_axis ? x_slope_lookup_ : y_slope_lookup_;
  lookup.first = 0;
  lookup.table_at.clear();
  if (!index.empty()) {
    constexpr int64_t kMaxLookup = 4096;
    const int64_t first = index.begin()->first;
    const int64_t span = static_cast<int64_t>(index.rbegin()->first) - first + 1;
    // Slopes from -4 to 4 in steps of 2 need nine entries, with -1 at the odd ones. When the span
    // is too large table_at stays empty, and TableForSlope then searches the map.
    if (span <= kMaxLookup) {
      lookup.first = static_cast<int32_t>(first);
      lookup.table_at.assign(static_cast<size_t>(span), -1);
      for (const auto& [slope, i] : index) {
        lookup.table_at[static_cast<size_t>(slope - first)] = static_cast<int32_t>(i);
      }
    }
  }
}

// Turns the band counts of the active area into flagged values with the top bit set. Pixels
// covered by fewer axes than the minimum keep their plain count and stay unflagged. The minimum is
// at least 1, so n - 1 cannot fall below zero.
void CCvScreen::PrepareReference() {
  const ParserGeometry& g = geometry_;
  const int32_t m = settings_.axis_ignorer.min_axis_count > 0 ? settings_.axis_ignorer.min_axis_count : 1;
  const bool frog = settings_.frog_capture;
  const int32_t frog_min = settings_.frog_min_cover_axis_count;
  const int32_t y_end = std::min(g.y0 + g.active_height, g.height);
  const int32_t x_end = std::min(g.x0 + g.active_width, g.width);
  for (int32_t y = std::max(g.y0, 0); y < y_end; ++y) {
    uint8_t* row = reference_image_.Row(y);
    for (int32_t x = std::max(g.x0, 0); x < x_end; ++x) {
      const int32_t n = row[x];
      if (n < m) continue;
      // In this mode a thinly covered pixel keeps its full count: 3 becomes 0x83, while 9 at or
      // above the limit becomes 0x88.
      if (frog && n < frog_min) {
        row[x] = static_cast<uint8_t>(n | 0x80);
      } else {
        row[x] = static_cast<uint8_t>((n - 1) | 0x80);
      }
    }
  }
}

namespace {

const SlopeTable* TableForSlope(int32_t slope, const std::vector<int32_t>& table_at, int32_t first,
                                const std::map<int32_t, size_t>& index,
                                const std::vector<SlopeTable>& tables) {
  if (!table_at.empty()) {
    // The difference is taken in 64 bits so that an extreme slope cannot overflow before the range
    // test.
    const int64_t k = static_cast<int64_t>(slope) - first;
    if (k < 0 || k >= static_cast<int64_t>(table_at.size())) return nullptr;
    const int32_t i = table_at[static_cast<size_t>(k)];
    return i < 0 ? nullptr : &tables[static_cast<size_t>(i)];
  }
  auto it = index.find(slope);
  return it == index.end() ? nullptr : &tables[it->second];
}

}  // namespace

const SlopeTable* CCvScreen::XTableForSlope(int32_t slope) const {
  return TableForSlope(slope, x_slope_lookup_.table_at, x_slope_lookup_.first, x_slope_index_,
                       x_tables_);
}

const SlopeTable* CCvScreen::YTableForSlope(int32_t slope) const {
  return TableForSlope(slope, y_slope_lookup_.table_at, y_slope_lookup_.first, y_slope_index_,
                       y_tables_);
}

// ---- Beam mapping ----

namespace {

// Tells whether a run stays on LEDs that have a partner at this slope, with the same limits as in
// BuildSlopeTables. With 100 LEDs, slope 3 requires start + length to be at most 97, and slope -3
// requires start to be at least 3. Both axes share one rate limiter for the message.
bool RunInAxis(int32_t slope, uint32_t start, uint32_t length, int32_t leds, const char* axis) {
  const int64_t lower = std::max(0, -slope);
  const int64_t upper = static_cast<int64_t>(leds) - std::max(0, slope);
  if (static_cast<int64_t>(start) < lower || static_cast<int64_t>(start) + length > upper) {
    static device::RateLimitedError invalid_point;
    invalid_point.Log("invalid point:[%u,%u] with in the %s axis(%d)", start, length, axis, slope);
    return false;
  }
  return true;
}

}  // namespace

bool CCvScreen::MapXAxisBeam(int32_t slope, const BeamEntry& entry, uint32_t run_word, int,
                             cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                             int32_t* width) const {
  // The run word holds the first LED in its lower half and the number of LEDs in its upper half:
  // 0x00030005 starts at LED 5 and covers 3. With pitch 4 and x0 10 that gives x 30 and width 12.
  const uint32_t start = run_word & 0xFFFFu;
  const uint32_t length = run_word >> 16;
  if (!RunInAxis(slope, start, length, geometry_.led_count_x, "x")) return false;
  first->x = static_cast<int32_t>(start) * geometry_.pitch_x + geometry_.x0;
  first->y = 0;
  // Beams of one slope are parallel, so the shift of the slope's full band applies to each run.
  second->x = first->x + entry.x2 - entry.x1;
  second->y = geometry_.height - 1;
  *width = static_cast<int32_t>(length) * geometry_.pitch_x;
  return true;
}

bool CCvScreen::MapYAxisBeam(int32_t slope, const BeamEntry& entry, uint32_t run_word, int,
                             cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                             int32_t* width) const {
  const uint32_t start = run_word & 0xFFFFu;
  const uint32_t length = run_word >> 16;
  if (!RunInAxis(slope, start, length, geometry_.led_count_y, "y")) return false;
  // As for the x axis with the roles swapped: the position counts along y, and the band runs from
  // the first to the last column.
  first->y = static_cast<int32_t>(start) * geometry_.pitch_y + geometry_.y0;
  first->x = 0;
  second->y = first->y + entry.y2 - entry.y1;
  second->x = geometry_.width - 1;
  *width = static_cast<int32_t>(length) * geometry_.pitch_y;
  return true;
}

namespace {

// The scaled mapping along one axis: `a1`, `a2` and `entry_width` are the entry's
// positions across the axis; returns first and second positions and the width.
void MapScaled(int32_t slope, int32_t a1, int32_t a2, int32_t entry_width, uint32_t run_word,
               int64_t active, int64_t res, int64_t leds, int32_t offset, int32_t* p1,
               int32_t* p2, int32_t* width) {
  const int64_t start = run_word & 0xFFFFu;
  const int64_t length = run_word >> 16;
  // The run is cut so that its end does not pass 4094, and the + 1 below counts both ends. With
  // 1000 active pixels and resolution 4000, start 400 and length 39 give x 100 and width 10.
  const int64_t l = std::min<int64_t>(length, 4094 - start);
  res = std::max<int64_t>(res, 1);
  leds = std::max<int64_t>(leds, 1);
  const int64_t x = active * start / res;
  const int64_t w = (l + 1) * active / res;
  bool own_points = false;
  int64_t f = offset + x;
  int64_t wd = w;
  // Runs touching the edge of a slanted band are snapped to the slope's entry. One that begins
  // within the first LED takes the entry's own ends and is widened so its far side stays put. One
  // that reaches the last LEDs is widened to end where the entry ends.
  if (slope > 0) {
    if (x < active / leds) {
      own_points = true;
      f = a1;
      wd = w + offset + x - a1;
    } else if (x + w > (leds - slope - 1) * active / leds) {
      wd = entry_width - offset - x + a1;
    }
  } else if (slope < 0) {
    const int64_t m = (leds - 1) * active / leds;
    // For negative slopes the first usable LED is number -slope, so the starting zone is wider:
    // with slope -3 it covers the first four LED widths. A run that spans both zones takes the
    // entry's whole width.
    if (x < (1 - slope) * active / leds) {
      own_points = true;
      f = a1;
      wd = w + offset + x - a1;
      if (a1 + wd > m) wd = entry_width;
    } else if (x + w > m) {
      wd = entry_width - offset - x + a1;
    }
  }
  *p1 = static_cast<int32_t>(f);
  *p2 = own_points ? a2 : static_cast<int32_t>(f + a2 - a1);
  *width = static_cast<int32_t>(wd);
}

}  // namespace

bool CCvScreen::MapXAxisBeamScaled(int32_t slope, const BeamEntry& entry, uint32_t run_word, int,
                                   cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                                   int32_t* width) const {
  const ParserGeometry& g = geometry_;
  MapScaled(slope, entry.x1, entry.x2, entry.width, run_word, g.active_width, g.resolution_x,
            g.led_count_x, g.x0, &first->x, &second->x, width);
  first->y = 0;
  second->y = g.height - 1;
  return true;
}

bool CCvScreen::MapYAxisBeamScaled(int32_t slope, const BeamEntry& entry, uint32_t run_word, int,
                                   cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                                   int32_t* width) const {
  const ParserGeometry& g = geometry_;
  MapScaled(slope, entry.y1, entry.y2, entry.width, run_word, g.active_height, g.resolution_y,
            g.led_count_y, g.y0, &first->y, &second->y, width);
  first->x = 0;
  second->x = g.width - 1;
  return true;
}

// Finds the slope's table and passes the run to the mapping for this hardware generation. False
// means the band must not be drawn: the slope has no table or, on newer hardware, the run lies
// outside the axis. The outputs are not set then.
bool CCvScreen::MapAxisBeam(bool x_axis, int32_t slope, uint32_t run_word, int run_flag,
                            cvimage::PixelPoint* first, cvimage::PixelPoint* second,
                            int32_t* width) const {
  const SlopeTable* t = x_axis ? XTableForSlope(slope) : YTableForSlope(slope);
  if (t == nullptr) return false;
  if (geometry_.newer_hardware) {
    return x_axis ? MapXAxisBeam(slope, t->entry, run_word, run_flag, first, second, width)
                  : MapYAxisBeam(slope, t->entry, run_word, run_flag, first, second, width);
  }
  return x_axis ? MapXAxisBeamScaled(slope, t->entry, run_word, run_flag, first, second, width)
                : MapYAxisBeamScaled(slope, t->entry, run_word, run_flag, first, second, width);
}

// ---- Drawing ----

void CCvScreen::SelectImageHooks(bool frog_capture, bool parse_with_main_axis) {
  hooks_.segments = parse_with_main_axis;
  hooks_.build_segments = parse_with_main_axis;
  // Frog capture rules out normalising in segments, because it needs the raw copy that
  // FinishTouchImage makes before normalising the whole image.
  hooks_.normalise_in_segments = parse_with_main_axis && !frog_capture;
  hooks_.copy_raw_before_normalise = frog_capture;
}

void CCvScreen::DrawXBand(TouchImage& image, cvimage::PixelPoint first, int32_t width,
                          const SlopeTable& table) {
  DrawXBandRows(image, first.x, width, table, 0, image.height());
}

void CCvScreen::DrawYBand(TouchImage& image, cvimage::PixelPoint first, int32_t width,
                          const SlopeTable& table) {
  DrawYBandColumns(image, first.y, width, table, 0, image.width());
}

namespace {

// Ranges of rows (or columns) where a band crosses the segments of the other
// direction, sorted and merged.
std::vector<std::pair<int32_t, int32_t>> CrossingRanges(cvimage::PixelPoint first,
                                                        cvimage::PixelPoint second, int32_t width,
                                                        const std::deque<CPointData>& segments,
                                                        int32_t limit, bool x_band) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (segments.empty() || limit <= 0) return ranges;
  // For an X band: positions along x, rows along y; for a Y band the roles swap.
  const double fa = x_band ? first.x : first.y;
  const double fb = x_band ? first.y : first.x;
  const double sa = x_band ? second.x : second.y;
  const double sb = x_band ? second.y : second.x;
  // A band without slant stays at one position, so its crossing with a segment is not bounded and
  // the whole extent is returned. This also avoids dividing by zero below.
  if (fa == sa) {
    ranges.emplace_back(0, limit - 1);
    return ranges;
  }
  const double k = (fb - sb) / (fa - sa);
  for (const CPointData& seg : segments) {
    const double s = seg.start;
    const double n = seg.length;
    // `b` is where the band's near side leaves the segment and `a` where its other side enters it.
    // For a band from (0, 0) to (100, 200) of width 6 and a segment from 40 to 50, k is 2, a is 68
    // and b is 100. One line of slack before and two after give 67 to 102.
    const double b = fb - fa * k + (s + n) * k;
    const double a = fb - (width + fa) * k + s * k;
    const double lo_v = (fa < sa ? a : b) - 1;
    const double hi_v = (fa < sa ? b : a) + 2;
    const int32_t lo = std::min(std::max(0, static_cast<int32_t>(lo_v)), limit - 1);
    const int32_t hi = std::min(std::max(0, static_cast<int32_t>(hi_v)), limit - 1);
    ranges.emplace_back(lo, hi);
  }
  // Once sorted, a range can overlap only the last merged one. Merging matters because a row in
  // two ranges would get the same band drawn twice.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

void CCvScreen::DrawXBandInSegments(TouchImage& image, cvimage::PixelPoint first,
                                    cvimage::PixelPoint second, int32_t width,
                                    const SlopeTable& table) {
  // Bands are normally limited to the rows where the main y axis is blocked, as a touch has to
  // block both directions. The end passed on is exclusive, so start 20 and length 5 draw rows 20
  // to 25.
  if (!suppress_segments_ && !settings_.axis_ignorer.y_all && !y_segments_.empty()) {
    for (const CPointData& seg : y_segments_) {
      if (read_columns_.empty()) {
        DrawXBandRows(image, first.x, width, table, seg.start, seg.start + seg.length + 1);
      } else {
        DrawXBandRowsIn(image, first.x, width, table, seg.start, seg.start + seg.length + 1,
                        read_columns_, true);
      }
    }
    return;
  }
  // Without usable y segments, the band is drawn just where it crosses the main x segments.
  for (const auto& r :
       CrossingRanges(first, second, width, x_segments_, image.height(), true)) {
    DrawXBandRows(image, first.x, width, table, r.first, r.second + 1);
  }
}

void CCvScreen::DrawYBandInSegments(TouchImage& image, cvimage::PixelPoint first,
                                    cvimage::PixelPoint second, int32_t width,
                                    const SlopeTable& table) {
  // The mirror image of DrawXBandInSegments: columns come from the x segments, and the fallback
  // uses crossings with the y segments.
  if (!suppress_segments_ && !settings_.axis_ignorer.x_all && !x_segments_.empty()) {
    for (const CPointData& seg : x_segments_) {
      if (read_rows_.empty()) {
        DrawYBandColumns(image, first.y, width, table, seg.start, seg.start + seg.length + 1);
      } else {
        DrawYBandColumnsIn(image, first.y, width, table, seg.start, seg.start + seg.length + 1,
                           read_rows_, true);
      }
    }
    return;
  }
  for (const auto& r :
       CrossingRanges(first, second, width, y_segments_, image.width(), false)) {
    DrawYBandColumns(image, first.y, width, table, r.first, r.second + 1);
  }
}

void CCvScreen::DrawAxisBeams(TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                              const std::vector<ImageAxisData>& y_axes, int32_t* x_count,
                              int32_t* y_count) {
  static const std::vector<touchlib::XYBeam> kNoBeams;
  DrawAxisBeams(image, x_axes, y_axes, kNoBeams, x_count, y_count, nullptr);
}

void CCvScreen::RedrawAxisBeams(TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                                const std::vector<ImageAxisData>& y_axes, bool use_segments,
                                bool skip_weak_slanted) {
  image.Clear();
  // Both flags are members that the drawing code reads, so they are set for this one call and put
  // back afterwards. Left set, they would change how the next frame is drawn.
  suppress_segments_ = !use_segments;
  skip_weak_slanted_ = skip_weak_slanted;
  DrawAxisBeams(image, x_axes, y_axes, nullptr, nullptr);
  suppress_segments_ = false;
  skip_weak_slanted_ = false;
}

void CCvScreen::FinishTouchImage(TouchImage& image) {
  if (hooks_.copy_raw_before_normalise) {
    // Normalising works on the image itself, so the raw pixels have to be copied first.
    raw_image_.pixels() = image.pixels();
    NormaliseTouchImage(image, reference_image_);
  } else if (hooks_.normalise_in_segments) {
    NormaliseTouchImageInSegments(image, reference_image_, x_segments_, y_segments_);
  } else {
    NormaliseTouchImage(image, reference_image_);
  }
}

// ---- Main-axis segments ----

int32_t CCvScreen::MergeDistance() const {
  // The distance is scaled to pixels and never drops below 4: a setting of 5 at 2 pixels per unit
  // gives 10.
  return std::max(4, static_cast<int32_t>(settings_.threshold_distance_of_merging_axis *
                                          static_cast<float>(geometry_.k)));
}

void CCvScreen::BuildAxisSegments(const ImageAxisData& axis, std::deque<CPointData>& segments,
                                  int32_t extent, bool x_axis) const {
  const SlopeTable* t = x_axis ? XTableForSlope(axis.slope) : YTableForSlope(axis.slope);
  if (t == nullptr || extent <= 0) return;
  // The shift of the slope's band between the two sides. It is zero for a straight axis and makes
  // the segments of slanted ones longer.
  const int32_t far = x_axis ? t->entry.x2 - t->entry.x1 : t->entry.y2 - t->entry.y1;
  for (const AxisRun& run : axis.runs) {
    const int32_t width = run.end - run.start;
    if (width <= 0) continue;
    const int32_t a = run.start;
    const int32_t b = run.start + far;
    // The segment spans everything the band covers between its two sides. Start 100, width 10 and
    // shift 20 give 100 with length 30; shift -20 gives 80 with the same length.
    int32_t start = axis.slope < 0 ? b : a;
    int32_t length = axis.slope < 0 ? a + width - start : b + width - start;
    // One pixel is added on either side where the image allows it, so start 100 and length 30
    // become 99 and 32. Near the borders start is held at 0 and the end at extent - 1.
    if (start <= 1) {
      length += start;
      start = 0;
    } else {
      start -= 1;
      length += 1;
    }
    if (start + length < extent - 1) {
      length += 1;
    } else {
      length = extent - start - 1;
    }
    // Checked before the casts below, since a negative start or length would turn into a large
    // 16-bit number.
    if (start < 0 || start >= extent || length <= 0) continue;
    CPointData seg;
    seg.start = static_cast<uint16_t>(start);
    seg.length = static_cast<uint16_t>(length);
    seg.tag = axis.axis_tag;
    segments.push_back(seg);
  }
}

// Rebuilds both segment lists from the main axes, taking the first x axis of kind 0 and the first
// y axis of kind 1 and ignoring the rest. It has to run before the segment drawing of the same
// frame, which would otherwise use the previous frame's lists.
void CCvScreen::BuildMainAxisSegments(const std::vector<ImageAxisData>& x_axes,
                                      const std::vector<ImageAxisData>& y_axes,
                                      int32_t merge_distance) {
  x_segments_.clear();
  y_segments_.clear();
  for (const ImageAxisData& a : x_axes) {
    if (a.kind == 0) {
      BuildAxisSegments(a, x_segments_, geometry_.width, true);
      parser::MergeSegments(x_segments_, merge_distance);
      break;
    }
  }
  for (const ImageAxisData& a : y_axes) {
    if (a.kind == 1) {
      BuildAxisSegments(a, y_segments_, geometry_.height, false);
      parser::MergeSegments(y_segments_, merge_distance);
      break;
    }
  }
  // With the whole direction ignored there is nothing to find segments from. One segment over the
  // full extent stands in, so that passes over the segments still cover the image.
  if (x_segments_.empty() && settings_.axis_ignorer.x_all) {
    x_segments_.push_back({0, static_cast<uint16_t>(geometry_.width), 0});
  }
  if (y_segments_.empty() && settings_.axis_ignorer.y_all) {
    y_segments_.push_back({0, static_cast<uint16_t>(geometry_.height), 0});
  }
}

// Fits the single-point limits to the axes really in use, since a minimum above that number could
// never be reached. x and y start as the axis counts and drop to 0 for an ignored direction or 1
// when just its main axis is used.
void CCvScreen::AdjustAxisMinimums(const ParserSettings& settings) {
  const AxisIgnorerConfig& a = settings.axis_ignorer;
  int32_t x = geometry_.axis_count_x;
  int32_t y = geometry_.axis_count_y;
  const int32_t e = IsType29Class() ? 1 : 0;
  if (a.x_all) { single_point_.min_x_axis_count = 0; x = 0; }
  if (a.y_all) { single_point_.min_y_axis_count = 0; y = 0; }
  if (a.x_only_main) {
    single_point_.min_x_axis_count = std::min(single_point_.min_x_axis_count, 1);
    x = std::min(x, 1);
  }
  if (a.y_only_main) {
    single_point_.min_y_axis_count = std::min(single_point_.min_y_axis_count, 1);
    y = std::min(y, 1);
  }
  single_point_.min_x_axis_count = std::min(single_point_.min_x_axis_count, x);
  single_point_.min_y_axis_count = std::min(single_point_.min_y_axis_count, y);
  int32_t threshold = single_point_.threshold_axis_count;
  // The threshold is scaled down for fewer than 9 x axes, then again for fewer than 18 in total.
  // With 12 configured and 6 + 6 axes, it becomes 12 * 6 / 9 = 8 and then 8 * 12 / 18 = 5.
  if (geometry_.axis_count_x < 9) threshold = threshold * geometry_.axis_count_x / 9;
  if (x + y + e < 18) threshold = threshold * (x + y + e) / 18;
  // The floor is taken from the configured value, not the scaled one. In the example above half of
  // 12 is 6, so 5 is raised to 7.
  const int32_t h = settings.single_point_optimize.threshold_axis_count / 2;
  if (threshold < h) threshold = h + 1;
  single_point_.threshold_axis_count = threshold;
}
