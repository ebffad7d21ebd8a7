// Where the light and gain code appends its lines of the frame's device report. The
// report file itself belongs to the screen; an empty sink drops the lines.
#pragma once

#include <functional>
#include <string>

using DeviceReportSink = std::function<void(const std::string& text)>;
