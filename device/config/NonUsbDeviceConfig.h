// Configured non-USB touch sources: their configuration records, the reader of the
// `non_usb_device` section (service.jyx, stored scrambled or plain), the source
// interface the configured-device registry creates them through, and what every
// source reports about itself.
//
// File layout (element and attribute names as written; words in any letter case):
//   <non_usb_device>                       child of the root element
//     <data_source type="serial|tuio|wmtouch">
//       <accept_range use="true" left=".." top=".." right=".." bottom=".."/>
//       <hardware sn=".." x=".." y=".." cursor_width=".." cursor_height=".."/>
//       <tuioclient type="tcp|udp" host=".." port=".." source=".."/>   tuio, repeated
//       <client type=".." host=".." port=".."/>                        wmtouch, first
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/protocol/DeviceProperties.h"

class TiXmlElement;
class ITouchPointHandler;

namespace device {

// Source types.
inline constexpr int kSerialSource = 0;
inline constexpr int kTuioSource = 1;
inline constexpr int kWmTouchSource = 2;

// Transport kinds of a DataTarget.
inline constexpr int kTargetTcp = 1;
inline constexpr int kTargetUdp = 2;

// The hardware type word every configured source reports.
inline constexpr uint16_t kConfigSourceHardwareType = 0x0400;

struct DataTarget {
  int kind = 0;  // kTargetTcp "tcp", kTargetUdp "udp", 0 any other word
  std::string host;
  int port = 0;
  // Optional (`source`): TUIO is taken only from this sender ("" from anyone).
  std::string source;
};

struct NonUsbDeviceConfig {
  int type = -1;  // kSerialSource, kTuioSource or kWmTouchSource
  std::vector<DataTarget> targets;
  std::string name;         // `sn`, lower-cased: the source's name and serial text
  std::string device_path;  // `sn` as written: the serial port to open
  double width = 0;
  double height = 0;
  bool accept_range = false;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double cursor_width = 0;
  double cursor_height = 0;
};

// Reads the `non_usb_device` section of `path` (through the scrambled-file reader).
// Returns 0 when at least one data source was read, -1 otherwise (with the failure
// logged). Records are appended to `out` in file order.
int LoadNonUsbDeviceConfig(const std::string& path, std::vector<NonUsbDeviceConfig>& out);
// One `data_source`: 0, or -1 when it has no `type` or an unknown one (the record
// must then be dropped).
int ReadDataSourceConfig(const TiXmlElement* element, NonUsbDeviceConfig& config);
// The `hardware` element: `sn`, `x`, `y` only when all three are present; the cursor
// sizes when present. Always 0.
int ReadHardwareConfig(const TiXmlElement* element, NonUsbDeviceConfig& config);
// One `tuioclient` or `client`: 0, or -1 when `type`, `host` or `port` is missing.
int ReadDataTargetConfig(const TiXmlElement* element, DataTarget& target);

// The LED count a source reports for a side of `millimetres`: trunc(mm) * 10 / 54.
uint16_t ConfigSourceLedCount(double millimetres);
// The properties a configured source reports: one axis each way, the LED counts of
// its size, the first 14 characters of its name as serial, every other field 0.
DeviceProperties ConfigSourceProperties(const NonUsbDeviceConfig& config);

// A configured source. The registry calls Configure, then Start with the screen's
// handler; Start again (possibly with another handler) restarts it; the screen's
// close calls Stop. The handler must stay alive until Stop returns.
class IDeviceFromConfig {
 public:
  virtual ~IDeviceFromConfig() = default;
  // Keeps a copy of the record when its type is this source's; others are ignored.
  virtual void Configure(const NonUsbDeviceConfig& config) = 0;
  // Starts delivering to `handler`. 0 on success, -1 on failure.
  virtual int Start(ITouchPointHandler* handler) = 0;
  // Stops delivering; nothing reaches the handler after it returns.
  virtual void Stop() = 0;
};

}  // namespace device
