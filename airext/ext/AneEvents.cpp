/*
 * Turns a numbered list of values into XML text and hands that text to the runtime, either as the
 * String result of a call or as an asynchronous status event.
 */
#include "airext/ext/AneEvents.h"

#include <string>

namespace JY_ANE {

FREObject AneReplyBuilder(int32_t number, const std::vector<ExternalValue>& values) {
  const std::string text = AneReplyXml(number, values);
  FREObject object = nullptr;
  FRENewObjectFromUTF8(static_cast<uint32_t>(text.size() + 1), reinterpret_cast<const uint8_t*>(text.c_str()),
                       &object);
  return object;
}

void AneEventDispatch(int32_t number, const ExternalArray& values, void* context) {
  // Tested before the XML is built, so an event without a context costs no text.
  if (context == nullptr) return;
  const std::string text = AneReplyXml(number, values);
  FREDispatchStatusEventAsync(static_cast<FREContext>(context),
                              reinterpret_cast<const uint8_t*>(AneEventCode(number)),
                              reinterpret_cast<const uint8_t*>(text.c_str()));
}

}  // namespace JY_ANE
