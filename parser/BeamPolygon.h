// Filling a blocked band given as a quadrilateral (touchlib::XYBeam) into an 8-bit
// image: the band between its near edge (edge A) and its far edge (edge B).
#pragma once

#include <cstdint>

#include "parser/TouchImage.h"
#include "records/AxisRecords.h"

namespace parser {

enum class BeamPixelOp { kIncrement, kClear };

// Fills `beam` line by line across its edges: the far edge is first set to `stop`
// (its pixels saved), then on every row (edges steeper than 45 degrees) or column
// (flatter edges) that the near edge reaches, the walk starts at the near edge's pixel
// and moves towards the far edge, applying `op` to each pixel until a pixel equal to
// `stop` or the image's border; finally the far edge's pixels are put back. Edges
// outside the image are clipped; nothing is written outside the image.
void FillBeamPolygon(TouchImage& image, const touchlib::XYBeam& beam, BeamPixelOp op,
                     uint8_t stop);

}  // namespace parser
