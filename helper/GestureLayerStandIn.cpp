#include "helper/GestureLayer.h"
#include "helper/HelperSettings.h"

namespace JY_KV_Service {

void KVServerStandIn::GetOptionBlock(OptionBlock& block) { settings_.ReadOptionBlock(block); }

}  // namespace JY_KV_Service
