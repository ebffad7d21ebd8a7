/*
 * Turns a settings element into calibration matrices and four expected points; a matrix must be
 * complete to be kept, while the points are optional and replaced one by one.
 */
#include "device/config/CalibrationProfileConfig.h"

#include <tinyxml.h>

#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/XmlAttributeReaders.h"

namespace device {

ExpectedPoints DefaultCalibrationTargets() {
  return {TouchSpacePoint{8192, 8192}, TouchSpacePoint{24576, 8192}, TouchSpacePoint{8192, 24576},
          TouchSpacePoint{24576, 24576}};
}

void ReadExpectedPoints(const TiXmlElement* element, ExpectedPoints& points) {
  if (element == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    const std::string x_name = "point_" + std::to_string(i) + "_x";
    const std::string y_name = "point_" + std::to_string(i) + "_y";
    int32_t x = 0;
    int32_t y = 0;
    // Both coordinates go through locals first, so a point with only one attribute is not half
    // replaced.
    if (ReadIntAttribute(element, x_name.c_str(), x) &&
        ReadIntAttribute(element, y_name.c_str(), y)) {
      points[i] = {x, y};
    }
  }
}

bool CalibrationProfileConfig::Read(const TiXmlElement* element) {
  if (element == nullptr) return false;
  if (ReadIntAttribute(element, "profile", profile) && profile < 0) profile = 0;
  ReadDoubleAttribute(element, "ignored_ratio_to_edge", ignored_ratio_to_edge);
  // Emptied first so that a second Read replaces the list instead of adding to it.
  calibrations.clear();
  for (const TiXmlElement* calibration = element->FirstChildElement("calibration"); calibration != nullptr;
       calibration = calibration->NextSiblingElement("calibration")) {
    // Each matrix is gathered here and appended only once all 16 values are read, so the list
    // holds no partial one. The early return also skips the expected points, which then keep their
    // earlier values.
    std::array<double, 16> values{};
    for (int i = 0; i < 16; ++i) {
      const std::string name = "param" + std::to_string(i);
      if (!ReadDoubleAttribute(calibration, name.c_str(), values[i])) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write(" not find %s attribute\n", name.c_str());
        return false;
      }
    }
    calibrations.push_back(values);
  }
  ReadExpectedPoints(element->FirstChildElement("calibration_expected_points"), expected_points);
  return true;
}

}  // namespace device
