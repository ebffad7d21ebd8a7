// The tray program's names for the shared dialog loop (foundation/TrayLoop.h).
#pragma once

#include "foundation/TrayLoop.h"

namespace host {

using foundation::ITrayLoop;
using foundation::ManualLoop;
using foundation::ThreadLoop;
using foundation::TimerTable;

}  // namespace host
