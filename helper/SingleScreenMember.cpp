#include "helper/SingleScreenMember.h"

#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "helper/SingleScreen.h"

namespace JY_KV_Service {

std::unique_ptr<SingleScreenMember> MakeSingleScreenMember(IScreenFactory& factory, IDigitizerPool& pool,
                                                           ScreenInfoFn info_handler) {
  return std::make_unique<SingleScreen>(factory, pool, info_handler);
}

std::unique_ptr<SingleScreenMember> MakeSingleScreenMember() {
  // Shared by the members made this way (the factory is their digitizer pool too); they
  // live as long as the process.
  static ScreenFactory factory([] { return std::make_unique<ParserOpenedScreen>(); });
  return MakeSingleScreenMember(factory, factory, nullptr);
}

}  // namespace JY_KV_Service
