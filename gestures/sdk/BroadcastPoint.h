// The all-points path of the SDK clients.
#pragma once

#include "gestures/base/PointItem.h"
#include "gestures/sdk/SdkPorts.h"

namespace JY_KV_Service {

// Passes `item` to every client whose flags hold SDK_ALL_POINTS (SdkClient::SendPoint),
// under the host's client-map mutex; frame begin and end items go only to clients above
// version 0x101. The window server calls it with the points that pass its own move
// filter, a frame's begin before its first such point and its end only when one was sent.
void BroadcastPoint(SdkHost& host, const PointItem& item);

}  // namespace JY_KV_Service
