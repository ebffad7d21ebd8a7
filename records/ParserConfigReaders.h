// Readers of the parser configuration blocks, and the attribute rules they share.
//
// Each block reader takes the element being read (the generic `parser` element or a
// frame section), looks for its child block and updates the record. Readers never
// clear a record: an absent attribute or block leaves its value, lists are appended
// to and maps merged, so that later sources and frame sections refine earlier ones.
//
// Attribute rules:
// - booleans take "true" or "false" (any letter case); anything else leaves the value;
// - a number attribute that is present always sets the value; a text that is not a
//   number gives 0 (so do texts that read as infinite or not-a-number); integers out
//   of range are held at the nearest int32 value;
// - words are compared without regard to letter case; an unknown word leaves the value.
// None of these functions fails or throws; a null element reads nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/XmlAttributeReaders.h"
#include "records/ParserConfigBlocks.h"

class TiXmlElement;

// Smoothing preset word -> mode number (none 1 .. balanced_simple 6); any other word,
// or none, leaves `mode` unchanged.
void ReadSmoothingPreset(const char* word, int32_t& mode);

void ReadTrackerConfig(const TiXmlElement* element, TrackerConfig& config);
void ReadFilterRegionConfig(const TiXmlElement* element, FilterRegionConfig& config);
void ReadStylusConfig(const TiXmlElement* element, StylusConfig& config);
void ReadForceConfig(const TiXmlElement* element, ForceConfig& config);
void ReadAxisIgnorerConfig(const TiXmlElement* element, AxisIgnorerConfig& config);
void ReadStrategyOnApplicationConfig(const TiXmlElement* element, AppStrategyConfig& config);
// Reads one `strategy` element into `name` (lower-cased) and `strategy` (starting from
// the not-given entry). False, with nothing read, when it has no `appname`.
bool ReadAppStrategy(const TiXmlElement* strategy_element, std::string& name,
                     AppStrategy& strategy);
void ReadSinglePointOptimizeConfig(const TiXmlElement* element,
                                   SinglePointOptimizeConfig& config);
void ReadSmoothConfig(const TiXmlElement* element, SmoothConfig& config);

// Largest LED index a `num_range` of a number list may name; ranges are cut to
// 0..kMaxLedIndex so that a file can never make a list grow without bound.
inline constexpr int32_t kMaxLedIndex = 4095;

// Appends the numbers of the child `child_name` of `element`: every `num` with an
// integer `value`, then every `num_range` from `lower` to `upper` inclusive (cut to
// 0..kMaxLedIndex; nothing when lower > upper). The list is not cleared.
void ReadNumListConfig(const TiXmlElement* element, const char* child_name,
                       std::vector<int32_t>& list);
