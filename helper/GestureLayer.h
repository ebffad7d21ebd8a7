// What the touch engine needs of the gesture layer: the gesture server object
// (gestures/server/IKVServer.h) and the screen factory with its digitizer pool
// (gestures/digitizer/OpenedScreen.h).
#pragma once

#include "gestures/base/ExternalValue.h"
#include "gestures/digitizer/OpenedScreen.h"
#include "gestures/server/IKVServer.h"
