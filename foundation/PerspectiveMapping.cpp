/*
 * Computes the matrix that carries one quad onto another by going through the unit square: the
 * source quad is mapped to the square, the square to the destination quad, and the two matrices
 * are multiplied. Both SetQuads and Compute end in ComputeFrom, which works on local matrices,
 * tests the product and stores the three results only when each test passes. The members therefore
 * stay a matching set after a refusal. Reset, called by the constructor, gives a new object a
 * usable mapping from the start.
 */
#include "foundation/PerspectiveMapping.h"

#include <cmath>

namespace foundation {

// These points are in crossing order, unlike the square in Reset. For them SquareToQuad gives g =
// 0 and h = -2, so its w' = 1 - 2v is zero at v = 0.5. That pole cancels in the product with the
// inverse, which is why ComputeFrom tests only the product.
const int32_t kDefaultCalibrationTargets[8] = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

PerspectiveMapping::PerspectiveMapping() { Reset(); }

bool PerspectiveMapping::SetQuads(const int32_t destination[8], const int32_t source[8]) {
  double d[8];
  double s[8];
  for (int i = 0; i < 8; ++i) {
    d[i] = destination[i];
    s[i] = source[i];
  }
  return SetQuads(d, s);
}

bool PerspectiveMapping::SetQuads(const double destination[8], const double source[8]) {
  double dx[4], dy[4], sx[4], sy[4];
  for (int i = 0; i < 4; ++i) {
    dx[i] = destination[2 * i];
    dy[i] = destination[2 * i + 1];
    sx[i] = source[2 * i];
    sy[i] = source[2 * i + 1];
  }
  // Computes from the local copies first, so that refused quads never replace the stored ones.
  if (!ComputeFrom(sx, sy, dx, dy)) return false;
  for (int i = 0; i < 4; ++i) {
    destination_x_[i] = dx[i];
    destination_y_[i] = dy[i];
    source_x_[i] = sx[i];
    source_y_[i] = sy[i];
  }
  return true;
}

void PerspectiveMapping::Reset() {
  // Corners in the order of the unit square: (0,0), (1,0), (1,1), (0,1).
  const double kSquare[8] = {8192, 8192, 24576, 8192, 24576, 24576, 8192, 24576};
  // The result can be ignored: this fixed square has a non-zero den and maps onto itself.
  SetQuads(kSquare, kSquare);
}

bool PerspectiveMapping::Compute() {
  return ComputeFrom(source_x_, source_y_, destination_x_, destination_y_);
}

bool PerspectiveMapping::ComputeFrom(const double source_x[4], const double source_y[4],
                                     const double destination_x[4], const double destination_y[4]) {
  computing_ = true;
  Matrix4 q2s{};
  Matrix4 s2q{};
  Matrix4 r{};
  bool usable = QuadToSquare(source_x, source_y, &q2s) &&
                SquareToQuad(destination_x, destination_y, &s2q);
  if (usable) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double sum = 0;
        // With row vectors the leftmost matrix acts first, so the source side must stand on the
        // left; swapping the factors would give a different mapping.
        for (int k = 0; k < 4; ++k) sum += q2s[i * 4 + k] * s2q[k * 4 + j];
        r[i * 4 + j] = sum;
      }
    }
    for (double v : r) usable = usable && std::isfinite(v);
  }
  if (usable) {
    // w' is linear in (u, v): positive at the four corners means positive on the
    // whole frame, so no point of the frame maps to infinity or across the pole, and
    // the frame maps into the quad of its mapped corners, which must be finite.
    for (double u : {0.0, kFrameExtent}) {
      for (double v : {0.0, kFrameExtent}) {
        const double w = u * r[3] + v * r[7] + r[15];
        double x = 0;
        double y = 0;
        MapPoint(r, u, v, &x, &y);
        usable = usable && w > 0 && std::isfinite(x) && std::isfinite(y);
      }
    }
  }
  if (usable) {
    for (int i = 0; i < 4; ++i) {
      double x = 0;
      double y = 0;
      MapPoint(r, source_x[i], source_y[i], &x, &y);
      // Written so that a NaN fails.
      usable = usable && std::hypot(x - destination_x[i], y - destination_y[i]) <= kMappingTolerance;
    }
  }
  if (usable) {
    quad_to_square_ = q2s;
    square_to_quad_ = s2q;
    result_ = r;
  }
  computing_ = false;
  return usable;
}

bool PerspectiveMapping::SquareToQuad(const double x[4], const double y[4], Matrix4* out) {
  // sx and sy measure how far the quad is from a parallelogram. When both are 0, g and h are 0 and
  // the mapping is affine. For the square in Reset, den is -16384 * 16384, a and e are 16384, b
  // and d are 0, and c and f are 8192.
  const double sx = x[0] - x[1] + x[2] - x[3];
  const double sy = y[0] - y[1] + y[2] - y[3];
  const double dx1 = x[1] - x[2];
  const double dx2 = x[3] - x[2];
  const double dy1 = y[1] - y[2];
  const double dy2 = y[3] - y[2];
  const double den = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - sy * dx2) / den;
  const double h = (sy * dx1 - sx * dy1) / den;
  const double a = x[1] - x[0] + g * x[1];
  const double b = x[3] - x[0] + h * x[3];
  const double c = x[0];
  const double d = y[1] - y[0] + g * y[1];
  const double e = y[3] - y[0] + h * y[3];
  const double f = y[0];
  *out = {a, d, 0, g, b, e, 0, h, 0, 0, 1, 0, c, f, 0, 1};
  // The divisions above have already run with den as it is, so *out may hold infinities or NaN
  // when this is false. The isfinite test is needed because NaN != 0 is true.
  return den != 0 && std::isfinite(den);
}

bool PerspectiveMapping::QuadToSquare(const double x[4], const double y[4], Matrix4* out) {
  Matrix4 m{};
  const bool square_ok = SquareToQuad(x, y, &m);
  const double a = m[0], d = m[1], g = m[3];
  const double b = m[4], e = m[5], h = m[7];
  const double c = m[12], f = m[13];
  // A, B and C are the cofactors of the first column of the 3x3 matrix (a d g; b e h; c f 1). They
  // give the determinant and, divided by it, the first row of the inverse.
  const double A = e - f * h;
  const double B = f * g - d;
  const double C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  const double w = 1 / det;
  *out = {w * A,           w * B,           0, w * C,
          w * (c * h - b), w * (a - c * g), 0, w * (b * g - a * h),
          0,               0,               1, 0,
          w * (b * f - c * e), w * (c * d - a * f), 0, w * (a * e - b * d)};
  return square_ok && det != 0 && std::isfinite(det);
}

// The verdict of SquareToQuad is dropped here, so a caller passing a degenerate quad has to check
// the entries itself.
Matrix4 PerspectiveMapping::ComputeSquareToQuad(const double x[4], const double y[4]) {
  Matrix4 m{};
  SquareToQuad(x, y, &m);
  return m;
}

Matrix4 PerspectiveMapping::ComputeQuadToSquare(const double x[4], const double y[4]) {
  Matrix4 m{};
  QuadToSquare(x, y, &m);
  return m;
}

// Divides by w' without testing it. For an accepted R, w' is positive everywhere in the frame; for
// other matrices or points outside the frame the result may be infinite or NaN.
void PerspectiveMapping::MapPoint(const Matrix4& m, double u, double v, double* x, double* y) {
  const double xp = u * m[0] + v * m[4] + m[12];
  const double yp = u * m[1] + v * m[5] + m[13];
  const double wp = u * m[3] + v * m[7] + m[15];
  *x = xp / wp;
  *y = yp / wp;
}

void ComputeDefaultScreenTransform(double transform[16]) {
  PerspectiveMapping mapping;
  mapping.SetQuads(kDefaultCalibrationTargets, kDefaultCalibrationTargets);
  for (int i = 0; i < 16; ++i) transform[i] = mapping.Result()[i];
}

}  // namespace foundation
