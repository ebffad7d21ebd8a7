// Small helpers for functions that report failure through an optional error text.
#pragma once

#include <string>

namespace platform {

// Stores `text` in `*error` when the caller asked for the error text (`error` may be null).
inline void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace platform
