// KavrelHelper: the touch engine program.
//
// Besides the engine's own switch ("/client") it takes two of its own:
//   --print-events     print each down, move and up reaching the point handlers as
//                      "<ms> down|move|up id=<id> x=<x> y=<y> w=<w> h=<h>" (0..32768 units)
//   --exit-on-removal  standalone: end as on "quit" when the served frame goes away
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/hid/ComPowerTest.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "helper/ConsoleServer.h"
#include "platform/Signals.h"

namespace {
// How long the start waits for the bulk-only frames present to be probed.
constexpr uint32_t kFirstProbeMs = 5000;
}  // namespace

int main(int argc, char** argv) {
  device::InstallSimFrameFromEnvironment();
  // Bulk-only frames are found through the registry's probing thread; the frames
  // present at start are known before the engine looks for one.
  GetBulkDeviceRegistry().Start();
  GetBulkDeviceRegistry().WaitUntilSettled(kFirstProbeMs);
  std::vector<std::string> args(argv + 1, argv + argc);
  ConsoleServer server;
  for (const std::string& arg : args) {
    if (arg == "--print-events") server.SetPrintEvents(true);
    if (arg == "--exit-on-removal") server.SetExitOnRemoval(true);
  }
  platform::InstallStopSignals(&server.StopFlag());
  const int result = server.Run(args);
  server.Stop();
  GetBulkDeviceRegistry().Stop();
  // The COM power test's worker ends before static destruction.
  device::ComPowerTest::Instance().Stop();
  platform::RestoreStopSignals();
  return result;
}
