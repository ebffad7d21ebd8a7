// The angle at a vertex between two points, as the point stages measure turns.
#pragma once

// Angle in radians (0..pi) at (vx, vy) between (x1, y1) and (x2, y2), by the law of
// cosines: with a and b the squared distances of the two points from the vertex
// (single precision), 0 when either is at most 1e-8; otherwise
// acos((a + b - |P1 - P2|^2) / (2 sqrt(a b) + 1e-8)). The cosine is held inside
// [-1, 1] first, so rounding never turns a straight line into not-a-number.
double AngleAtVertex(float x1, float y1, float x2, float y2, float vx, float vy);
