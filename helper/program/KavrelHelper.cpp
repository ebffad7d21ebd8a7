// KavrelHelper: the touch engine program.
//
// Besides the engine's own switch ("/client") it takes two of its own (and --help,
// --version; anything else is refused with exit status 2):
//   --print-events     print each down, move and up reaching the point handlers as
//                      "<ms> down|move|up id=<id> x=<x> y=<y> w=<w> h=<h>" (0..32768 units)
//   --exit-on-removal  standalone: end as on "quit" when the served frame goes away
#include <cstdio>
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/hid/ComPowerTest.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/ProgramUsage.h"
#include "helper/ConsoleServer.h"
#include "platform/Signals.h"
#include "platform/simframe/SimFrameEnvironment.h"
#include "platform/simframe/SimFrameSetting.h"

namespace {
// How long the start waits for the bulk-only frames present to be probed.
constexpr uint32_t kFirstProbeMs = 5000;
}  // namespace

int main(int argc, char** argv) {
  {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ProgramUsage usage{
        "KavrelHelper", "[/client] [--print-events] [--exit-on-removal]",
        "The touch engine: opens the frames and sends their touches to the system, TUIO and\n"
        "the gesture layer. Started by the tray program it takes commands over its pipes;\n"
        "started by hand it reads one command per line of standard input and ends when\n"
        "standard input ends or on \"quit\".\n"
        "  /client            client mode (settings kvclient.xml)\n"
        "  --print-events     print each touch as \"<ms> down|move|up id=.. x=.. y=.. w=.. h=..\"\n"
        "                     and each gesture as \"<ms> gesture <name> ...\"\n"
        "  --exit-on-removal  end when the frame served goes away\n"
        "  --help, -h         this text\n"
        "  --version          the suite's version\n"};
    const UsageAnswer answer = AnswerUsage(args, usage, [&](size_t i) {
      return ConsoleServer::IsClientSwitch(args[i]) || args[i] == "--print-events" || args[i] == "--exit-on-removal";
    });
    if (answer.exit_code >= 0) {
      std::fputs(answer.out.c_str(), stdout);
      std::fputs(answer.err.c_str(), stderr);
      return answer.exit_code;
    }
  }
  device::InstallSimFrameFromEnvironment();
  // A simulated frame asked for but refused (no such scene, a bad one): nothing would
  // ever touch, so the engine does not start.
  if (const std::string refusal = simframe::SimFrameSettingRefusal(); !refusal.empty()) {
    std::fprintf(stderr, "KavrelHelper: %s: %s\n", simframe::kSimFrameVariable, refusal.c_str());
    return 1;
  }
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
  // The main loop sleeps until a stop, a device event or a stop signal wakes it.
  platform::StopSignalWatch signal_watch([&server] { server.WakeForStop(); });
  server.SetStopSignalsWatched(signal_watch.Watching());
  platform::InstallStopSignals(&server.StopFlag());
  const int result = server.Run(args);
  server.Stop();
  GetBulkDeviceRegistry().Stop();
  // The COM power test's worker ends before static destruction.
  device::ComPowerTest::Instance().Stop();
  platform::RestoreStopSignals();
  return result;
}
