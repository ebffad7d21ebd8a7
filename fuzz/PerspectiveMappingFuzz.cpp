// The calibration's perspective mapping: 16 int32 (destination, then source quad)
// through SetQuads and MapPoint, and then the rest of the input as a `ui_config`
// text through CalibrationProfileConfig::Read, whose expected points are mapped onto
// the stock quad. A true result is always finite, carries each source point within
// one unit of its destination and maps every point of the frame to a finite point;
// a false result leaves the previous matrix as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <string>

#include <tinyxml.h>

#include "device/config/CalibrationProfileConfig.h"
#include "foundation/PerspectiveMapping.h"
#include "fuzz/FuzzSupport.h"
#include "platform/XmlDocumentLoad.h"

namespace {

using foundation::PerspectiveMapping;

void Check(PerspectiveMapping& mapping, const int32_t destination[8], const int32_t source[8],
           double u, double v) {
  const foundation::Matrix4 before = mapping.Result();
  if (!mapping.SetQuads(destination, source)) {
    FUZZ_CHECK(mapping.Result() == before);
    return;
  }
  for (double value : mapping.Result()) FUZZ_CHECK(std::isfinite(value));
  for (int i = 0; i < 4; ++i) {
    double x = 0;
    double y = 0;
    PerspectiveMapping::MapPoint(mapping.Result(), source[2 * i], source[2 * i + 1], &x, &y);
    FUZZ_CHECK(std::hypot(x - destination[2 * i], y - destination[2 * i + 1]) <= 1.0);
  }
  for (double cu : {0.0, u, 32768.0}) {
    for (double cv : {0.0, v, 32768.0}) {
      double x = 0;
      double y = 0;
      PerspectiveMapping::MapPoint(mapping.Result(), cu, cv, &x, &y);
      FUZZ_CHECK(std::isfinite(x) && std::isfinite(y));
    }
  }
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  FuzzedDataProvider in(data, size);
  int32_t quads[16];
  for (int32_t& v : quads) v = in.ConsumeIntegral<int32_t>();
  const double u = in.ConsumeIntegralInRange<int32_t>(0, 32768);
  const double v = in.ConsumeIntegralInRange<int32_t>(0, 32768);
  PerspectiveMapping mapping;
  Check(mapping, quads, quads + 8, u, v);

  const std::string text = in.ConsumeRemainingBytesAsString();
  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document) || document.RootElement() == nullptr) return 0;
  const TiXmlElement* element = document.RootElement();
  if (element->ValueStr() != "ui_config") element = element->FirstChildElement("ui_config");
  if (element == nullptr) return 0;
  device::CalibrationProfileConfig profile;
  (void)profile.Read(element);
  int32_t expected[8];
  for (int i = 0; i < 4; ++i) {
    expected[2 * i] = profile.expected_points[static_cast<size_t>(i)].x;
    expected[2 * i + 1] = profile.expected_points[static_cast<size_t>(i)].y;
  }
  Check(mapping, foundation::kDefaultCalibrationTargets, expected, u, v);
  return 0;
}
