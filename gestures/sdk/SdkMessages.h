// The messages the engine sends on the SDK port, each one invoke (without its NUL; the
// transport frames it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/VersionBlock.h"
#include "gestures/base/ExternalValue.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/ScreenInfo.h"

namespace JY_KV_Service {

// The build stamp of the "version" message: the compiler's date ("Mmm dd yyyy") with
// single spaces whatever the day, immediately followed by the time ("hh:mm:ss").
std::string SdkBuildStamp(std::string_view date, std::string_view time);
// The stamp of this build.
std::string SdkBuildStamp();

// "version": the four numbers of `version`, then the stamp as a string.
std::string BuildVersionMessage(const VersionBlock& version, std::string_view stamp);
// "resolution": one object {x: width, y: height}.
std::string BuildResolutionMessage(int32_t width, int32_t height);
// "gesture": the event's SDK form (code, count, up to six arguments).
std::string BuildGestureMessage(const GestureEvent& event);
// "information": width mm, height mm, serial, 0, 0.
std::string BuildInformationMessage(const ScreenInfo& info);
// "unitprofile": one array of the record's nine values.
std::string BuildUnitProfileMessage(const ScreenInfo& info);
// "reply_to_ui": the code as a number, then the values as one array.
std::string BuildUiReplyMessage(int32_t code, const std::vector<ExternalValue>& values);

}  // namespace JY_KV_Service
