#include "helper/SingleScreenMember.h"

#include "helper/ParserOpenedScreen.h"
#include "helper/ScreenFactory.h"
#include "helper/SingleScreen.h"

namespace JY_KV_Service {

std::unique_ptr<SingleScreenMember> MakeSingleScreenMember(IScreenFactory& factory, IDigitizerPool& pool,
                                                           ScreenInfoFn info_handler) {
  return std::make_unique<SingleScreen>(factory, pool, info_handler);
}

std::unique_ptr<SingleScreenMember> MakeSingleScreenMember() {
  // Shared by the members made this way; they live as long as the process.
  static ScreenFactory factory([] { return std::make_unique<ParserOpenedScreen>(); });
  static DigitizerPoolStandIn pool;
  return MakeSingleScreenMember(factory, pool, nullptr);
}

}  // namespace JY_KV_Service
