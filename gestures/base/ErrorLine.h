// The gesture layer's error lines: "[ERROR]:" then the text, in the error log.
#pragma once

#include <string>

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {

inline void LogError(const char* text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

// `format` takes the one value.
inline void LogError(const char* format, int value) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, value);
}

// `format` takes the one text for its "%s".
inline void LogError(const char* format, const std::string& text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, text.c_str());
}

}  // namespace JY_KV_Service
