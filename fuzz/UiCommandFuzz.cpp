// The SDK user-interface commands: the input is read as an SDK invoke; its first
// argument is the command code and its second (when there is one) the argument list,
// as the SDK port hands them to ConsoleServer::HandleUiCommand. Runs on a fresh
// server with the gesture server stand-in, settings in the fuzzing process's own data
// folder and no frame attached.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "gestures/base/ExternalValue.h"
#include "helper/ConsoleServer.h"
#include "helper/test/RecordingGestureLayer.h"

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalResult;
using JY_KV_Service::ExternalValue;

KAVREL_FUZZ_ENTRY {
  fuzz::UseTempHome();
  std::string name;
  std::vector<ExternalValue> arguments;
  if (!JY_KV_Service::ParseInvoke(std::string_view(reinterpret_cast<const char*>(data), size), name, arguments) ||
      arguments.empty()) {
    return 0;
  }
  int32_t code = 0;
  ExternalArray command_arguments;
  if (arguments[0].ToInt(code) != ExternalResult::kOk ||
      (arguments.size() >= 2 && arguments[1].ToArray(command_arguments) != ExternalResult::kOk)) {
    return 0;
  }
  testfakes::CallLog calls;
  {
    ConsoleServer server([&calls](HelperSettings& settings) {
      return std::make_unique<testfakes::RecordingKVServer>(settings, calls, 0);
    });
    server.SetSendSinkForTesting([](const uint8_t*, size_t length) { FUZZ_CHECK(length <= 4096); });
    const std::string settings = fuzz::UseTempHome() + "/kvsvrset.xml";
    (void)server.InitFromCfg(fuzz::UseTempHome() + "/service.jyx", settings);
    (void)server.HandleUiCommand(3, code, command_arguments);
    server.Stop();
  }
  return 0;
}
