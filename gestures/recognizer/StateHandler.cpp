/*
 * None of these bodies reads the context or the manager, so a plain StateHandler object can serve
 * as a current state that ignores each event, as TouchManager's idle_ does.
 */
#include "gestures/recognizer/StateHandler.h"

namespace JY_KV_Service {

int StateHandler::Enter(GestureContext&, TouchManager&, bool) { return 0; }
int StateHandler::OnFrameBegin(GestureContext&, TouchManager&) { return 0; }
int StateHandler::OnDown(GestureContext&, TouchManager&) { return 0; }
int StateHandler::OnUp(GestureContext&, TouchManager&) { return 0; }
int StateHandler::OnMove(GestureContext&, TouchManager&) { return 0; }
int StateHandler::OnFrameEnd(GestureContext&, TouchManager&) { return 0; }
int StateHandler::Leave(GestureContext&, bool) { return 0; }

}  // namespace JY_KV_Service
