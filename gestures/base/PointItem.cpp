/*
 * Lists a touch point's fields in a fixed order for output, and compares and scales points.
 * PointItemToValues alone sets the order of the first six values; the XML text and the
 * eleven-value array are both built on it, so a change there reaches all three forms.
 */
#include "gestures/base/PointItem.h"

#include "gestures/base/Saturate.h"

namespace JY_KV_Service {

// Frame begin and end, kinds 4 and 5, fall outside the range and give -1, as do negative kinds.
int32_t PointItemActionCode(const PointItem& item) {
  return item.kind >= 0 && item.kind <= 2 ? item.kind : -1;
}

std::string FormatPointItemXml(const PointItem& item) {
  return WriteExternalValues(PointItemToValues(item));
}

std::vector<ExternalValue> PointItemToValues(const PointItem& item) {
  return {ExternalValue(int32_t{item.id}), ExternalValue(PointItemActionCode(item)), ExternalValue(item.x),
          ExternalValue(item.y),           ExternalValue(item.width),              ExternalValue(item.height)};
}

ExternalValue PointItemToValuesEx(const PointItem& item) {
  std::vector<ExternalValue> values = PointItemToValues(item);
  values.reserve(11);
  values.emplace_back(item.pointClass);
  values.emplace_back(static_cast<double>(item.extraValue));
  values.emplace_back(item.extraInt);
  values.emplace_back(static_cast<double>(item.angle));
  values.emplace_back(item.status);
  return ExternalValue(std::move(values));
}

bool SamePlace(const PointItem& a, const PointItem& b) {
  return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Each field is truncated on its own: x = 101 with sx = 0.5 gives 50. The id and kind are
// unchanged.
void ScalePointItem(PointItem& item, double sx, double sy) {
  item.x = SaturateToInt32(static_cast<double>(item.x) * sx);
  item.width = SaturateToInt32(static_cast<double>(item.width) * sx);
  item.y = SaturateToInt32(static_cast<double>(item.y) * sy);
  item.height = SaturateToInt32(static_cast<double>(item.height) * sy);
}

}  // namespace JY_KV_Service
