// KavrelHelper: the touch engine program.
#include <string>
#include <vector>

#include "helper/ConsoleServer.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ConsoleServer server;
  platform::InstallStopSignals(&server.StopFlag());
  const int result = server.Run(args);
  server.Stop();
  platform::RestoreStopSignals();
  return result;
}
