/*
 * Builds the text of outgoing messages and sends nothing itself. Values are first wrapped as
 * ExternalValue, then written as argument text, and BuildInvoke puts the message name around them;
 * only the gesture message takes its arguments ready-made from SdkGestureNumbers. No state is kept
 * between calls.
 */
#include "gestures/sdk/SdkMessages.h"

#include "gestures/base/GestureArgs.h"

namespace JY_KV_Service {

std::string SdkBuildStamp(std::string_view date, std::string_view time) {
  // "Apr  6 2021" -> "Apr 6 2021": runs of spaces become one, none at either end.
  std::string stamp;
  bool space = false;
  for (char c : date) {
    if (c == ' ') {
      // The space is only noted here and written before the next visible character, so a trailing
      // one is never written and a leading one is never noted.
      space = !stamp.empty();
      continue;
    }
    if (space) stamp += ' ';
    space = false;
    stamp += c;
  }
  // No separator goes in between: "Apr 6 2021" and "10:20:30" give "Apr 6 202110:20:30".
  stamp.append(time);
  return stamp;
}

std::string SdkBuildStamp() { return SdkBuildStamp(__DATE__, __TIME__); }

std::string BuildVersionMessage(const VersionBlock& version, std::string_view stamp) {
  return BuildInvoke("version", WriteExternalValues({ExternalValue(version.major), ExternalValue(version.minor),
                                                     ExternalValue(version.revision), ExternalValue(version.build),
                                                     ExternalValue(std::string(stamp))}));
}

std::string BuildResolutionMessage(int32_t width, int32_t height) {
  ExternalObject size;
  size.emplace("x", ExternalValue(width));
  size.emplace("y", ExternalValue(height));
  return BuildInvoke("resolution", WriteExternalValue(ExternalValue(std::move(size))));
}

std::string BuildGestureMessage(const GestureEvent& event) {
  return BuildInvoke("gesture", SdkGestureNumbers(GestureToSdk(event)));
}

std::string BuildInformationMessage(const ScreenInfo& info) {
  return BuildInvoke("information",
                     WriteExternalValues({ExternalValue(info.widthMm), ExternalValue(info.heightMm),
                                          ExternalValue(info.serial), ExternalValue(int32_t{0}),
                                          ExternalValue(int32_t{0})}));
}

std::string BuildUnitProfileMessage(const ScreenInfo& info) {
  // The record's values are wrapped into one array value first, so they travel as a single
  // argument, unlike the separate arguments of "information".
  return BuildInvoke("unitprofile", WriteExternalValue(ExternalValue(info.ToValues())));
}

std::string BuildUiReplyMessage(int32_t code, const std::vector<ExternalValue>& values) {
  std::string arguments = WriteExternalValue(ExternalValue(code));
  WriteExternalValue(ExternalValue(values), arguments);
  return BuildInvoke("reply_to_ui", arguments);
}

}  // namespace JY_KV_Service
