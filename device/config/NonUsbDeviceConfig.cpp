/*
 * Turns the non_usb_device section of a settings file into source records, and derives from a
 * record the properties its source reports. LoadNonUsbDeviceConfig gets the text through the
 * scrambled-file reader, parses it and passes each data_source to ReadDataSourceConfig, which
 * calls the readers for range, targets and hardware. A reader's -1 makes its caller leave out that
 * one source or target and carry on with the next. ConfigSourceProperties later needs just the
 * name and size from the hardware element.
 */
#include "device/config/NonUsbDeviceConfig.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/base/ByteReader.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambledFileReader.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/XmlDocumentLoad.h"

namespace device {
namespace {


void ReadAcceptRange(const TiXmlElement* source, NonUsbDeviceConfig& config) {
  const TiXmlElement* range = source->FirstChildElement("accept_range");
  if (range == nullptr) return;
  ReadBoolAttribute(range, "use", config.accept_range);
  // With the range switched off the four bounds are not read and keep their earlier values.
  if (!config.accept_range) return;
  ReadDoubleAttribute(range, "left", config.left);
  ReadDoubleAttribute(range, "top", config.top);
  ReadDoubleAttribute(range, "right", config.right);
  ReadDoubleAttribute(range, "bottom", config.bottom);
}

}  // namespace

int LoadNonUsbDeviceConfig(const std::string& path, std::vector<NonUsbDeviceConfig>& out) {
  const std::string text = ScrambledFileReadText(path);
  // An empty file and a failed read both end here, as the empty text is the only sign checked.
  if (text.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read config failed\n");
    return -1;
  }
  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document, platform::XmlEncoding::kUtf8)) {
    LogDeviceErrorDetail(" fail to load file:%s\n", path);
    return -1;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    LogDeviceErrorDetail(" no root ele, fail to load file:%s\n", path);
    return -1;
  }
  const TiXmlElement* section = root->FirstChildElement("non_usb_device");
  if (section == nullptr) {
    // No frames on other ports configured (as shipped): logged, but not as an error.
    ErrorLogImpl::Instance().Write(" no non_usb_device ele, fail to load file:%s\n", path.c_str());
    return -1;
  }
  // Counts this call's records apart from out, which may already hold some from before; its size
  // could not tell whether this file gave any.
  size_t read = 0;
  for (const TiXmlElement* source = section->FirstChildElement("data_source"); source != nullptr;
       source = source->NextSiblingElement("data_source")) {
    NonUsbDeviceConfig config;
    if (ReadDataSourceConfig(source, config) == 0) {
      out.push_back(std::move(config));
      ++read;
    }
  }
  return read > 0 ? 0 : -1;
}

int ReadDataSourceConfig(const TiXmlElement* element, NonUsbDeviceConfig& config) {
  if (element == nullptr) return -1;
  // Runs before the type is checked, so a record can be partly filled when -1 is returned.
  ReadAcceptRange(element, config);
  const char* type = AttributeText(element, "type");
  if (type == nullptr) return -1;
  if (SameWord(type, "serial")) {
    config.type = kSerialSource;
  } else if (SameWord(type, "tuio")) {
    config.type = kTuioSource;
    for (const TiXmlElement* client = element->FirstChildElement("tuioclient"); client != nullptr;
         client = client->NextSiblingElement("tuioclient")) {
      DataTarget target;
      // A target lacking a required attribute is left out, but the source stays, even with no
      // targets at all.
      if (ReadDataTargetConfig(client, target) == 0) config.targets.push_back(target);
    }
  } else if (SameWord(type, "wmtouch")) {
    config.type = kWmTouchSource;
    // Only the first client is looked at; if it is incomplete, a later one is not tried.
    if (const TiXmlElement* client = element->FirstChildElement("client")) {
      DataTarget target;
      if (ReadDataTargetConfig(client, target) == 0) config.targets.push_back(target);
    }
  } else {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" unknown data_source type:%s, the source is left out\n", type);
    return -1;
  }
  // Optional: a source without hardware is still accepted, with an empty name and zero size.
  if (const TiXmlElement* hardware = element->FirstChildElement("hardware")) {
    ReadHardwareConfig(hardware, config);
  }
  return 0;
}

int ReadHardwareConfig(const TiXmlElement* element, NonUsbDeviceConfig& config) {
  const char* sn = AttributeText(element, "sn");
  double width = 0;
  double height = 0;
  // Width and height go through locals so that an incomplete set changes nothing: with sn and x
  // but no y, the path, name and both sizes stay as they were.
  if (sn != nullptr && ReadDoubleAttribute(element, "x", width) && ReadDoubleAttribute(element, "y", height)) {
    // The path keeps its letter case because tty device names are case-sensitive; the lower-cased
    // copy serves as name.
    config.device_path = sn;
    config.name = ToLowerA(sn);
    config.width = width;
    config.height = height;
  }
  ReadDoubleAttribute(element, "cursor_width", config.cursor_width);
  ReadDoubleAttribute(element, "cursor_height", config.cursor_height);
  return 0;
}

int ReadDataTargetConfig(const TiXmlElement* element, DataTarget& target) {
  const char* type = AttributeText(element, "type");
  const char* host = AttributeText(element, "host");
  int32_t port = 0;
  if (type == nullptr || host == nullptr || !ReadIntAttribute(element, "port", port)) return -1;
  // An unknown transport word gives kind 0 and still counts as success, unlike a missing
  // attribute.
  target.kind = SameWord(type, "tcp") ? kTargetTcp : SameWord(type, "udp") ? kTargetUdp : 0;
  target.host = host;
  target.port = port;
  if (const char* source = AttributeText(element, "source")) target.source = source;
  return 0;
}

uint16_t ConfigSourceLedCount(double millimetres) {
  // Written as a negation so that NaN, for which every comparison is false, also returns 0.
  if (!(millimetres > 0)) return 0;
  // The cap keeps the integer cast in range, even for infinity. Truncating first matters: 59.9
  // becomes 59, and 590 / 54 gives 10, where 599 / 54 would give 11.
  const double whole = std::trunc(std::min(millimetres, 1e9));
  const int64_t count = static_cast<int64_t>(whole) * 10 / 54;
  // Limits the count to what 16 bits hold instead of letting it wrap: 400000 mm gives 74074,
  // reported as 65535.
  return static_cast<uint16_t>(std::min<int64_t>(count, 0xFFFF));
}

DeviceProperties ConfigSourceProperties(const NonUsbDeviceConfig& config) {
  DeviceProperties properties;
  properties.x_max_points = 0;  // every field the defaults fill is 0 for a configured source
  properties.y_max_points = 0;
  properties.x_resolution = 0;
  properties.y_resolution = 0;
  properties.x_axis_count = 1;
  properties.y_axis_count = 1;
  properties.x_led_count = ConfigSourceLedCount(config.width);
  properties.y_led_count = ConfigSourceLedCount(config.height);
  // The smaller of the two sizes keeps the copy inside both buffers; a longer name is cut, and no
  // terminating NUL is copied.
  std::memcpy(properties.serial, config.name.data(), std::min(config.name.size(), kDeviceSerialBytes));
  return properties;
}

}  // namespace device
