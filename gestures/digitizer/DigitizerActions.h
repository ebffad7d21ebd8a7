// Action codes of a digitizer contact record and the frame marks around a batch.
#pragma once

#include <cstdint>

namespace JY_KV_Service {

inline constexpr int32_t kActionDown = 0;
inline constexpr int32_t kActionMove = 1;
inline constexpr int32_t kActionUp = 2;
inline constexpr int32_t kFrameBegin = 4;
inline constexpr int32_t kFrameEnd = 5;

}  // namespace JY_KV_Service
