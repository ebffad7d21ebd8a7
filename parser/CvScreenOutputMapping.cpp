// Output coordinates: touch-image units to the output space 0..32767.
//
// The device transform T and the calibration C are replaced as whole matrices by an
// atomic pointer swap (any thread); the processing thread takes one reference per
// mapping, so it never applies half of an old and half of a new matrix.
#include <cmath>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"
#include "parser/CoordinateTransforms.h"

namespace {

constexpr float kOutputScale = 32768.0f;
constexpr uint32_t kOutputSide = 32768;
// Below this |w| a projective transform sends the point to infinity: left unchanged.
constexpr double kMinProjectiveW = 1e-12;

struct Scale {
  float dx = 1;  // inset area width and height in image units
  float dy = 1;
  float x0 = 0;  // area origin plus the left and top bezels
  float y0 = 0;
};

Scale ScaleOf(const ParserGeometry& g) {
  Scale s;
  const int32_t dx = g.active_width - g.bezel_width;
  const int32_t dy = g.active_height - g.bezel_height;
  // An unconfigured geometry has no extent; 1 keeps the arithmetic finite.
  s.dx = static_cast<float>(dx > 0 ? dx : 1);
  s.dy = static_cast<float>(dy > 0 ? dy : 1);
  s.x0 = static_cast<float>(g.x0 + g.bezel_x0);
  s.y0 = static_cast<float>(g.y0 + g.bezel_y0);
  return s;
}

void LogRefusedMatrix(const char* what) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s with a value that is not finite refused\n", what);
}

bool AllFinite(const std::array<double, 16>& m) {
  for (double v : m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Applies a projective transform in place (row-vector form: M[3], M[7], M[15] give w).
// False, leaving the point, when w is (nearly) 0 or the result is not finite.
bool ApplyProjectiveTo(float& x, float& y, const std::array<double, 16>& m) {
  const double px = x;
  const double py = y;
  const double w = px * m[3] + py * m[7] + m[15];
  if (!(std::fabs(w) > kMinProjectiveW)) return false;
  const double nx = (px * m[0] + py * m[4] + m[12]) / w;
  const double ny = (px * m[1] + py * m[5] + m[13]) / w;
  if (!std::isfinite(nx) || !std::isfinite(ny) || std::fabs(nx) > 3.0e38 || std::fabs(ny) > 3.0e38) {
    return false;
  }
  x = static_cast<float>(nx);
  y = static_cast<float>(ny);
  return true;
}

}  // namespace

bool CCvScreen::ApplyProjective(float& x, float& y, const Matrix4& matrix) {
  return ApplyProjectiveTo(x, y, matrix);
}

void CCvScreen::ScaleToOutput(FramePoint& p) const {
  const Scale s = ScaleOf(geometry_);
  p.x = (p.x - s.x0) * kOutputScale / s.dx;
  p.y = (p.y - s.y0) * kOutputScale / s.dy;
  p.width = p.width * kOutputScale / s.dx;
  p.height = p.height * kOutputScale / s.dy;
  p.area = p.width * p.height;
  p.delta_x = std::fabs(p.delta_x * kOutputScale / s.dx);
  p.delta_y = std::fabs(p.delta_y * kOutputScale / s.dy);
  p.smoothed_delta_x = p.smoothed_delta_x * kOutputScale / s.dx;
  p.smoothed_delta_y = p.smoothed_delta_y * kOutputScale / s.dy;
  p.box_center_x = (p.box_center_x - s.x0) * kOutputScale / s.dx;
  p.box_center_y = (p.box_center_y - s.y0) * kOutputScale / s.dy;
  p.box_width = p.box_width * kOutputScale / s.dx;
  p.box_height = p.box_height * kOutputScale / s.dy;
}

void CCvScreen::ScaleFromOutput(FramePoint& p) const {
  const Scale s = ScaleOf(geometry_);
  const float fx = s.dx * (1.0f / kOutputScale);
  const float fy = s.dy * (1.0f / kOutputScale);
  p.x = p.x * fx + s.x0;
  p.y = p.y * fy + s.y0;
  p.width *= fx;
  p.height *= fy;
  p.area = p.width * p.height;
  p.delta_x = std::fabs(p.delta_x * fx);
  p.delta_y = std::fabs(p.delta_y * fy);
  p.smoothed_delta_x *= fx;
  p.smoothed_delta_y *= fy;
  p.box_center_x = p.box_center_x * fx + s.x0;
  p.box_center_y = p.box_center_y * fy + s.y0;
  p.box_width *= fx;
  p.box_height *= fy;
}

namespace {

// Steps 1 to 5 of the mapping (no clamp).
void MapUnclamped(const CCvScreen& screen, FramePoint& p, const std::shared_ptr<const CCvScreen::Matrix4>& t,
                  const std::shared_ptr<const CCvScreen::Matrix4>& c, int32_t reverse, int32_t orientation) {
  screen.ScaleToOutput(p);
  if (t) ApplyProjectiveTo(p.x, p.y, *t);
  const parser::ReverseFunction reverse_fn = parser::ReverseFor(reverse);
  reverse_fn(&p.x, &p.y, kOutputSide, kOutputSide);
  reverse_fn(&p.box_center_x, &p.box_center_y, kOutputSide, kOutputSide);
  parser::RotationFor(orientation)(p, kOutputSide, kOutputSide);
  if (c) ApplyProjectiveTo(p.x, p.y, *c);
}

float ClampOutput(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // NaN included
  if (v >= kOutputScale) return 32767.0f;
  return v;
}

}  // namespace

FramePoint& CCvScreen::MapToOutputSpace(FramePoint& out, const FramePoint& in) const {
  if (&out != &in) out = in;  // the output maps its own copy in place
  MapUnclamped(*this, out, device_transform_.load(), calibration_.load(), choices_.reverse,
               choices_.orientation);
  out.x = ClampOutput(out.x);
  out.y = ClampOutput(out.y);
  return out;
}

bool CCvScreen::UsesOutsideAreaFilter() const {
  return hc_mode_.load() && hf_table_mode_.load() && IsHwType31Feature4() != 0;
}

bool CCvScreen::FilterOutsideArea(const FramePoint& point, int& kind) {
  FramePoint p = point;
  MapUnclamped(*this, p, device_transform_.load(), calibration_.load(), choices_.reverse,
               choices_.orientation);
  const Scale s = ScaleOf(geometry_);
  const float mx = 196608.0f / s.dx;
  const float my = 196608.0f / s.dy;
  const bool outside = p.x < -mx || p.y < -my || p.x > kOutputScale + mx || p.y > kOutputScale + my;
  const int32_t id = point.id;
  const bool in_outside = outside_ids_.count(id) != 0;
  const bool in_left_once = left_once_ids_.count(id) != 0;
  if (outside) {
    switch (kind) {
      case kTouchDown:
        outside_ids_.insert(id);
        return true;
      case kTouchMove:
        if (!in_outside) {
          outside_ids_.insert(id);
          left_once_ids_.insert(id);
          return false;  // the move is reported
        }
        if (in_left_once) {
          left_once_ids_.erase(id);
          kind = kTouchUp;  // the touch is released
          return false;
        }
        return true;
      case kTouchUp:
        if (in_outside) {
          outside_ids_.erase(id);
          return true;
        }
        if (in_left_once) {
          left_once_ids_.erase(id);
          return false;
        }
        return true;
      default:
        return false;
    }
  }
  if (kind == kTouchMove && in_outside) {
    outside_ids_.erase(id);
    kind = kTouchDown;  // back inside: a new down
  } else if (kind == kTouchUp && in_outside) {
    outside_ids_.erase(id);
  }
  return false;
}

bool CCvScreen::StoreDeviceTransform(const Matrix4& transform) {
  if (!AllFinite(transform)) {
    LogRefusedMatrix("device transform");
    return false;
  }
  device_transform_.store(std::make_shared<const Matrix4>(transform));
  return true;
}

bool CCvScreen::SetScreenCalibration(const Matrix4& calibration) {
  if (!AllFinite(calibration)) {
    LogRefusedMatrix("screen calibration");
    return false;
  }
  calibration_.store(std::make_shared<const Matrix4>(calibration));
  return true;
}
