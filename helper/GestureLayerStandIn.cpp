/*
 * Passes each of the gesture server's option queries straight on to settings_, so the values and
 * their defaults are decided there, not here.
 */
#include "helper/GestureLayer.h"
#include "gestures/config/HelperSettings.h"

namespace JY_KV_Service {

void KVServerStandIn::GetOptionBlock(OptionBlock& block) { settings_.ReadOptionBlock(block); }

DigitizerOptionSet KVServerStandIn::GlobalDigitizerOptions() const { return settings_.GlobalDigitizerOptions(); }

DigitizerOptionSet KVServerStandIn::DigitizerOptionsFor(const std::string& app_name) const {
  return settings_.DigitizerOptionsFor(app_name);
}

}  // namespace JY_KV_Service
