/*
 * Asks the systemd manager on the given bus to run a program as a transient service and waits for
 * its process id. StartTransientService creates the method call, has AppendTransientServiceStart
 * fill in the arguments, sends it, and then polls the unit's ExecMainPID until it is not 0. While
 * the request is built, a step runs only if the result so far is not negative, so the first error
 * is the one reported.
 */
#include "platform/TransientService.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/SystemdBusNames.h"

namespace platform {
namespace {

using systemd_bus::kDestination;
using systemd_bus::kManager;
using systemd_bus::kManagerPath;
using systemd_bus::kService;
using systemd_bus::kUnitPathPrefix;
constexpr int kProcessPolls = 100;  // 10 ms apart: up to a second for the unit to fork
constexpr uint32_t kProcessPollMs = 10;

std::string BusErrorText(const sd_bus_error& error, int r) {
  if (error.message) return error.message;
  return std::strerror(r < 0 ? -r : r);
}

// One (sv) property whose value is a single string.
int AppendTextProperty(sd_bus_message* message, const char* name, const char* value) {
  return sd_bus_message_append(message, "(sv)", name, "s", value);
}

}  // namespace

int AppendTransientServiceStart(sd_bus_message* message, const std::string& unit,
                                const std::vector<std::string>& argv) {
  if (message == nullptr || argv.empty()) return -EINVAL;
  std::vector<const char*> args;
  args.reserve(argv.size() + 1);
  // Borrowed pointers: the strings of `argv` must stay unchanged until they have been appended to
  // the message.
  for (const std::string& a : argv) args.push_back(a.c_str());
  // sd_bus_message_append_strv finds the end of the array by this null.
  args.push_back(nullptr);
  // Mode "fail" refuses the start when it conflicts with a job already queued.
  int r = sd_bus_message_append(message, "ss", unit.c_str(), "fail");
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sv)");
  if (r >= 0) r = AppendTextProperty(message, "Description", "Kavrel relay");
  if (r >= 0) r = AppendTextProperty(message, "Type", "exec");
  // Lets systemd unload the unit even after a failure, so that its name is free again.
  if (r >= 0) r = AppendTextProperty(message, "CollectMode", "inactive-or-failed");
  // ExecStart: a(sasb), one command of path, argument vector and ignore-failure.
  if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(message, "s", "ExecStart");
  if (r >= 0) r = sd_bus_message_open_container(message, 'v', "a(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sasb");
  // The first element is sent twice, as the path to execute and as argument 0 of the vector.
  if (r >= 0) r = sd_bus_message_append(message, "s", argv.front().c_str());
  if (r >= 0) r = sd_bus_message_append_strv(message, const_cast<char**>(args.data()));
  if (r >= 0) r = sd_bus_message_append(message, "b", 0);
  // The command, the command array, the variant, the ExecStart entry, the properties.
  for (int i = 0; i < 5 && r >= 0; ++i) r = sd_bus_message_close_container(message);
  // The last argument of the call, the auxiliary units, is an empty array.
  if (r >= 0) r = sd_bus_message_append(message, "a(sa(sv))", 0);
  return r;
}

bool StartTransientService(sd_bus* bus, const std::string& unit, const std::vector<std::string>& argv,
                           int* pid, std::string* error) {
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error bus_error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &message, kDestination, kManagerPath, kManager,
                                         "StartTransientUnit");
  if (r >= 0) {
    r = AppendTransientServiceStart(message, unit, argv);
    if (r < 0) {
      sd_bus_message_unref(message);
      if (error) *error = std::string("the start request cannot be built: ") + std::strerror(-r);
      return false;
    }
  }
  if (r >= 0) r = sd_bus_call(bus, message, 0, &bus_error, &reply);
  sd_bus_message_unref(message);
  sd_bus_message_unref(reply);
  if (r < 0) {
    if (error) *error = "the user's service manager refused the start: " + BusErrorText(bus_error, r);
    sd_bus_error_free(&bus_error);
    return false;
  }
  sd_bus_error_free(&bus_error);
  char* path = nullptr;
  // Escapes the unit name into a valid object path; the string is allocated here and freed after
  // the polling.
  if (sd_bus_path_encode(kUnitPathPrefix, unit.c_str(), &path) < 0 || path == nullptr) {
    if (error) *error = "out of memory";
    return false;
  }
  // ExecMainPID rather than MainPID: it stays set when the process has already ended,
  // so a program that ends quickly still counts as started.
  uint32_t started = 0;
  // The reply above only says that the job is queued, so the id may still be 0. The first poll
  // does not sleep: 99 pauses of 10 ms make about 990 ms, plus the time of the bus calls.
  for (int poll = 0; poll < kProcessPolls && started == 0; ++poll) {
    if (poll > 0) SleepMs(kProcessPollMs);
    sd_bus_error property_error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus, kDestination, path, kService, "ExecMainPID", &property_error, 'u',
                                    &started) < 0) {
      // A failed read counts as no process yet, and the polling goes on.
      started = 0;
    }
    sd_bus_error_free(&property_error);
  }
  std::free(path);
  if (started == 0) {
    if (error) *error = "the service manager made no process for the program";
    return false;
  }
  if (pid) *pid = static_cast<int>(started);
  return true;
}

}  // namespace platform
