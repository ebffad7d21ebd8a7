// How a virtual digitizer gets its report sink (the uhid back end unless a test
// replaces it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/DigitizerSink.h"

namespace JY_KV_Service {

// Opens the sink of virtual digitizer `index`; null with `*error` set on failure.
using DigitizerSinkOpener = std::function<std::unique_ptr<platform::DigitizerSink>(int index, uint32_t* error)>;

}  // namespace JY_KV_Service
