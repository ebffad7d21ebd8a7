// Where the simulated frame's messages go.
//
// simframe sits below the suite's logger, so it hands its lines to a sink that the
// layer installing it provides (the device layer routes them to the error log).
// Without a sink the lines go to standard error. Thread-safe.
#pragma once

#include <string_view>

namespace simframe {

enum class SimLogLevel { kInfo, kWarning, kError };

using SimLogSink = void (*)(SimLogLevel level, std::string_view line);

// Installs `sink` for the process (nullptr restores standard error).
void SetSimLogSink(SimLogSink sink);

// One line, without a trailing newline.
void SimLog(SimLogLevel level, std::string_view line);

}  // namespace simframe
