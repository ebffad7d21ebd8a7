// The extension's replies and events: one XML text in the external-interface invoke
// form, a reply or event number followed by one array of values:
//   <invoke name='reply_of_ane' returntype="xml"><arguments><number>T</number>
//   <array><property id="0">VALUE</property>...</array></arguments></invoke>
// (one line; nested arrays the same, each with its own indices from 0).
//
// Values are written by the external-value writer (gestures/base/ExternalValue.h):
// "&", "<" and ">" are escaped in texts, so an XML reader reads each text back as it
// was. String values are taken as UTF-8; invalid sequences and characters XML does
// not allow become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "medic/DeviceProperties.h"

namespace JY_ANE {

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalValue;

// The reply and event numbers.
enum class AneEventType : int32_t {
  kEnumDevices = 0,        // reply of "EnumDevices"
  kDeviceProperty = 1,     // reply of "GetDeviceProperty"
  kFrameData = 2,          // "JY_FRAME_DATA"
  kCancelFrame = 3,        // "JY_CANCEL_FRAME"
  kPcbState = 4,           // "JY_PCB_STATE"
  kReplayLogFile = 5,      // reply of "StartReplayLogFile"
  kSendEmail = 7,          // "JY_SEND_EMAIL"
  kUsbState = 8,           // "JY_USB_STATE"
  kQueryReportFiles = 9,   // reply of "QueryReportFiles"
  kAxisData = 10,          // "JY_AXIS_DATA"
  kCancelAxis = 11,        // "JY_CANCEL_AXIS"
};

// The event code of a number: "JY_FRAME_DATA" for 2 ... "JY_CANCEL_AXIS" for 11;
// "" for a number without one.
const char* AneEventCode(int32_t number);

// The text of reply or event `number` with `values`.
std::string AneReplyXml(int32_t number, const std::vector<ExternalValue>& values);

// Value builders.
ExternalValue AneIntValue(int32_t value);
ExternalValue AneStringValue(const std::string& text);
ExternalValue AneArrayValue(const std::vector<ExternalValue>& values);
void AneAppendValue(std::vector<ExternalValue>& values, ExternalValue value);

// The 19 property values of a record (replies 1 and 5): X, Y, XAxis, YAxis, XOff,
// YOff, XB (array), YB (array), LevelScale, 15, 12, 8, ReverseX, ReverseY, Firmware,
// Build, Flag, ResolutionMode, the model series name.
std::vector<ExternalValue> DevicePropertiesToValues(const DeviceProperties& properties);

}  // namespace JY_ANE
