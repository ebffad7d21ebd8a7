/*
 * Offers one item to the host's clients and decides inside the callback, by flags and then
 * version, who is skipped.
 */
#include "gestures/sdk/BroadcastPoint.h"

namespace JY_KV_Service {

void BroadcastPoint(SdkHost& host, const PointItem& item) {
  const bool frameEvent = item.kind == 4 || item.kind == 5;
  host.ForEachClient([&](SdkClient& client) {
    if ((client.Flags() & SDK_ALL_POINTS) == 0) return;
    if (frameEvent && client.Version() <= 0x101) return;
    client.SendPoint(item);
  });
}

}  // namespace JY_KV_Service
