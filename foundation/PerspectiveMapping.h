// The projective (perspective) transform that carries four source points onto four
// destination points in the frame's 0..32768 space.
//
// Matrices are 4x4 doubles, row-major, used with row vectors: a point (u, v) maps as
// [u v 0 1] x R = [x' y' z' w'] and lands on (x'/w', y'/w'). The third row and column
// are (0, 0, 1, 0); the 3x3 projective matrix sits in rows and columns 0, 1 and 3.
// Source point i is paired with destination point i, whatever order the caller uses.
//
// A computation that cannot give a usable transform is refused: SetQuads and
// Compute return false and keep the previous quads and matrices when
//   - a quad has coincident or three collinear points (den of its square-to-quad
//     step, or det of the inversion, is 0 or not finite);
//   - an entry of R is not finite;
//   - w' = m3*u + m7*v + m15 <= 0 at a corner of the 0..32768 square (a pole of the
//     mapping inside the frame: points there would map to infinity or flip over),
//     or a corner maps to a point that is not finite;
//   - a source point lands more than kMappingTolerance from its destination.
// Points given in the crossing order (top-left, top-right, bottom-left, bottom-right)
// and mirrored mappings (a frame may report a reversed axis) are accepted: only R is
// checked, not the intermediate matrices.
#pragma once

#include <array>
#include <cstdint>

namespace foundation {

using Matrix4 = std::array<double, 16>;

class PerspectiveMapping {
 public:
  PerspectiveMapping();  // Reset

  // Each quad is x0, y0, x1, y1, x2, y2, x3, y3. Note the order: destination first.
  // Stores both quads and computes R. False (quads and R unchanged) when the quads
  // give no usable transform, see above.
  bool SetQuads(const int32_t destination[8], const int32_t source[8]);
  // The same with doubles.
  bool SetQuads(const double destination[8], const double source[8]);
  // Both quads on the corners of the square (8192, 8192)-(24576, 24576); computes R.
  void Reset();
  // Rebuilds the quad-to-square, square-to-quad and result matrices from the stored
  // quads. False (matrices unchanged) when they give no usable transform.
  bool Compute();

  // The result R, Q2S x S2Q.
  const Matrix4& Result() const { return result_; }
  const Matrix4& QuadToSquare() const { return quad_to_square_; }
  const Matrix4& SquareToQuad() const { return square_to_quad_; }
  // True while the quads are being replaced and R is not complete.
  bool Computing() const { return computing_; }

  // The largest distance (frame units) at which a source point may land from its
  // destination for R to be accepted.
  static constexpr double kMappingTolerance = 1.0;
  // The frame's coordinate range whose corners must lie on the finite side of R.
  static constexpr double kFrameExtent = 32768.0;

  // Maps (u, v) through `m`.
  static void MapPoint(const Matrix4& m, double u, double v, double* x, double* y);
  // The square-to-quad matrix of a quad given as x0..x3, y0..y3.
  static Matrix4 ComputeSquareToQuad(const double xs[4], const double ys[4]);
  // Its inverse, the quad-to-square matrix.
  static Matrix4 ComputeQuadToSquare(const double xs[4], const double ys[4]);

 private:
  // The same steps, false when den (or det) is 0 or not finite.
  static bool SquareToQuad(const double xs[4], const double ys[4], Matrix4* out);
  static bool QuadToSquare(const double xs[4], const double ys[4], Matrix4* out);
  // Computes R from the quads given; false when it is not usable.
  bool ComputeFrom(const double source_x[4], const double source_y[4],
                   const double destination_x[4], const double destination_y[4]);

  double source_x_[4] = {};
  double source_y_[4] = {};
  double destination_x_[4] = {};
  double destination_y_[4] = {};
  Matrix4 quad_to_square_{};
  Matrix4 square_to_quad_{};
  Matrix4 result_{};
  bool computing_ = false;
};

// The default calibration target points, (x, y) in the 0..32767 touch space:
// (8192, 8192), (24576, 8192), (8192, 24576), (24576, 24576).
extern const int32_t kDefaultCalibrationTargets[8];

// The transform of a physical screen that has no calibration of its own: the mapping
// of the default calibration target points onto themselves (the identity within
// rounding), as 16 doubles into `transform`.
void ComputeDefaultScreenTransform(double transform[16]);

}  // namespace foundation
