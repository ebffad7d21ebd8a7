// The tool protocol's readers (ReadFrameModeMessage, ReadOpenDeviceReply,
// ReadStopPlatformMessage, ReadCalibrationDoneMessage) on bus messages whose items the fuzzer chooses.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "foundation/BusMessage.h"
#include "foundation/ToolProtocol.h"
#include "fuzz/FuzzSupport.h"

// The topic and both grid sizes are taken before the items. Each size runs from -1 to 8, so
// ReadCalibrationDoneMessage also meets negative and empty grids. All four readers then get the
// same message whatever its topic, and their results are dropped, since the run only looks for
// faults inside them.
KAVREL_FUZZ_ENTRY {
  FuzzedDataProvider input(data, size);
  BusMessage message;
  message.topic = input.ConsumeIntegral<int32_t>();
  const int32_t rows = input.ConsumeIntegralInRange(-1, 8);
  const int32_t columns = input.ConsumeIntegralInRange(-1, 8);
  int items = input.ConsumeIntegralInRange(0, 64);
  for (int i = 0; i < items && input.remaining_bytes() > 0; ++i) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0: message.Add<uint32_t>(input.ConsumeIntegral<uint32_t>()); break;
      case 1: message.Add<bool>(input.ConsumeBool()); break;
      case 2: message.Add<int32_t>(input.ConsumeIntegral<int32_t>()); break;
      case 3: message.Add<double>(input.ConsumeFloatingPoint<double>()); break;
      case 4: message.Add<std::string>(input.ConsumeRandomLengthString(256)); break;
      default: {
        std::string narrow = input.ConsumeRandomLengthString(256);
        std::wstring wide;
        // Times 257 repeats the byte in the two low bytes, so 0x41 gives 0x4141 and 0xFF gives
        // 0xFFFF; the unsigned step keeps bytes from 0x80 up from turning negative.
        for (char c : narrow) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c) * 257));
        message.Add<std::wstring>(std::move(wide));
      }
    }
  }
  std::wstring frame;
  int32_t mode = 0;
  (void)ReadFrameModeMessage(message, &frame, &mode);
  OpenDeviceReply reply;
  (void)ReadOpenDeviceReply(message, &reply);
  int32_t state = 0;
  (void)ReadStopPlatformMessage(message, &state);
  std::vector<CalibrationCell> cells;
  (void)ReadCalibrationDoneMessage(message, rows, columns, &cells);
  return 0;
}
