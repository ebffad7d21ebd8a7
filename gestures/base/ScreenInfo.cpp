/*
 * Flattens a screen record into a list without field names, so the order of the values carries
 * their meaning.
 */
#include "gestures/base/ScreenInfo.h"

namespace JY_KV_Service {

std::vector<ExternalValue> ScreenInfo::ToValues() const {
  std::vector<ExternalValue> values;
  values.reserve(9);
  values.emplace_back(event);
  values.emplace_back(screenType);
  values.emplace_back(serial);
  values.emplace_back(widthMm);
  values.emplace_back(heightMm);
  for (uint8_t b : layout) values.emplace_back(int32_t{b});
  return values;
}

}  // namespace JY_KV_Service
