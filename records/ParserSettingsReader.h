// Reads one configuration element (the generic `parser` element or a frame section)
// over a ParserSettings record.
//
// A few settings are not kept in the record: the `orientation` and `reverse` words
// choose the screen's coordinate operations, and the `blob_check` block goes to the
// blob tracker. They are read into ParserScreenChoices, which the screen applies.
#pragma once

#include <cstdint>
#include <optional>

#include "records/ParserSettings.h"

class TiXmlElement;

enum ScreenOrientation : int32_t {
  kOrientationLandscape = 0,
  kOrientationPortrait = 1,          // turned 90 degrees clockwise
  kOrientationLandscapeFlipped = 2,  // 180 degrees
  kOrientationPortraitFlipped = 3,   // 270 degrees
};

enum ScreenReverse : int32_t {
  kReverseNone = 0,
  kReverseOnlyX = 1,
  kReverseOnlyY = 2,
  kReverseBothXY = 3,
};

// Contour-to-box operations of the blob tracker (`blob_box_algorithm`).
enum BlobBoxAlgorithm : int32_t {
  kBlobBoxMinRect = 0,       // minimum-area rectangle of the contour
  kBlobBoxBarycenter = 1,    // centre and size from the contour's moments
  kBlobBoxBoundingRect = 2,  // centre and size from the upright bounding rectangle
};

struct ParserScreenChoices {
  int32_t orientation = kOrientationLandscape;  // index into the rotation table
  int32_t reverse = kReverseNone;               // index into the reverse table
  // The blob tracker's maximum length-to-width ratio; set only by a non-zero value.
  std::optional<double> max_blob_length_width_ratio;
  std::optional<int32_t> blob_box_algorithm;
};

// Reads the attributes and blocks of `element` over `settings` and `choices`. Absent
// attributes and blocks leave their values; see records/ParserConfigReaders.h for the
// attribute rules. A null element reads nothing.
void ReadParserSettings(const TiXmlElement* element, ParserSettings& settings,
                        ParserScreenChoices& choices);
