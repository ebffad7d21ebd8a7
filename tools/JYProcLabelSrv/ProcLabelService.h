// The application-name service "JYGetAppName": its registration as a systemd unit,
// the service entry and control handler, and the program's command line.
//
// The unit JYGetAppName.service (under platform::SystemRoot()) runs this program as a
// user of its own (DynamicUser) in the suite's group, with no privileges, no network
// and a read-only system except the system runtime folder; systemd starts it when the
// system starts (enable link) and is told when it is ready (Type=notify). Installing
// also writes the suite's shared group and runtime-folder files.
//
// Console texts go through the context's print function, as the Part's console did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"
#include "platform/ServiceHost.h"
#include "tools/JYProcLabelSrv/ProcLabelSrvWorker.h"

namespace proclabel {

inline constexpr char kServiceName[] = "JYGetAppName";

struct ProcLabelContext {
  std::function<void(const std::string& text)> print;  // a console text and its end of line
  std::function<std::unique_ptr<platform::ServiceControl>(const std::string& root, int* error)> open_services;
  std::function<void(uint32_t ms)> sleep;
  std::string program_path;  // ExecStart of the unit
  bool run_by_service_manager = false;
  // The service entry's parts (null: the systemd host and /proc's short names).
  platform::ServiceHost* host = nullptr;
  ProcessNameReader read_name;
};

// The real context: standard output, the root's service control, SleepMs, this
// program's own path, INVOCATION_ID set meaning systemd started the program.
ProcLabelContext DefaultProcLabelContext();

// The unit file text for a program at `program_path`.
std::string RenderProcLabelUnit(const std::string& program_path);

void InstallProcLabelService(const ProcLabelContext& context);
void UninstallProcLabelService(const ProcLabelContext& context);

// Runs the service on `context.host` until stopped. 0 after an orderly stop; 1 when
// the control handler could not be registered or the worker not started (logged).
int ProcLabelServiceMain(const ProcLabelContext& context);
// The handler the host calls: a stop ends the worker (waiting up to 1 s) and reports
// stopped; any other control reports the current state. Always 0.
uint32_t ProcLabelControlHandler(uint32_t control);
// Asks the running worker to end and checks once a second, at most `limit_seconds`
// times, whether it has. True when it has, or when this process runs none.
bool StopProcLabelWorker(int limit_seconds, const std::function<void(uint32_t ms)>& sleep);

// The command line (without the program name); the exit code.
int ProcLabelMain(const std::vector<std::string>& args, const ProcLabelContext& context);

}  // namespace proclabel
