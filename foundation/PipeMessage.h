// Records of the pipe link between the tray program and the touch engine, and the
// names of its two pipes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Pipe.h"

// The largest message either side writes.
inline constexpr size_t kPipeDataSize = 4096;
// The largest message the touch engine takes from the tray program.
inline constexpr size_t kHelperCommandSize = 1024;

// One queued outgoing message: the pipe to write to, the data and its length.
struct PipeMessage {
  std::shared_ptr<platform::PipeEnd> pipe;  // null: the message is dropped
  std::array<uint8_t, kPipeDataSize> data{};
  int32_t length = 0;
};

// One received message, queued for handling on a worker.
struct PipeData {
  std::array<uint8_t, kPipeDataSize> data{};
  int32_t length = 0;
};

// "JYMultiServerPipeIn" carries the touch engine's messages to the tray program,
// "JYMultiServerPipeOut" the tray program's to the touch engine; in client mode
// both names end with "_Client".
inline constexpr char kHelperPipeInName[] = "JYMultiServerPipeIn";
inline constexpr char kHelperPipeOutName[] = "JYMultiServerPipeOut";
inline constexpr char kClientModeSuffix[] = "_Client";

inline std::string HelperPipeName(bool inbound, bool client_mode) {
  std::string name = inbound ? kHelperPipeInName : kHelperPipeOutName;
  if (client_mode) name += kClientModeSuffix;
  return name;
}
