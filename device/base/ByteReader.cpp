/*
 * Writes device-layer errors to the shared error log, the tag in one call and the message in the
 * next.
 */
#include "device/base/ByteReader.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"

namespace device {

void LogDeviceError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

void LogDeviceErrorText(const std::string& text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  // Goes through "%s" so that a percent sign in the text is not taken as a format.
  ErrorLogImpl::Instance().Write("%s", text.c_str());
}

void LogDeviceErrorDetail(const char* format, const std::string& detail) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, detail.c_str());
}

}  // namespace device
