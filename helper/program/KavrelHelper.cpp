// KavrelHelper: the touch engine program.
#include <string>
#include <vector>

#include "device/ComPowerTest.h"
#include "helper/ConsoleServer.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ConsoleServer server;
  platform::InstallStopSignals(&server.StopFlag());
  const int result = server.Run(args);
  server.Stop();
  // The COM power test's worker ends before static destruction.
  device::ComPowerTest::Instance().Stop();
  platform::RestoreStopSignals();
  return result;
}
