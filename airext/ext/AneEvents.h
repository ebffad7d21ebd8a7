// The two roads of the extension's XML texts (airext/AneReply.h) into the runtime:
// a reply as a String result, an event through the runtime's status-event call.
#pragma once

#include <cstdint>
#include <vector>

#include "airext/AneReply.h"
#include "airext/vaz/VazExtensionApi.h"

namespace JY_ANE {

// The text of reply `number` with `values` as a runtime String (its length plus the
// terminating zero handed over). The runtime's result code is not looked at; the
// object is whatever it handed back (null when it made none).
FREObject AneReplyBuilder(int32_t number, const std::vector<ExternalValue>& values);

// The extension's one event callback: with a non-null `context` (an FREContext) it
// dispatches the text of event `number` with its event code ("" for numbers without
// one). Runs on the raiser's thread; keeps no state.
void AneEventDispatch(int32_t number, const ExternalArray& values, void* context);

}  // namespace JY_ANE
