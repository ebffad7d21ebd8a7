// ServiceControl over systemd's D-Bus interface on the system bus.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/ServiceControl.h"
#include "platform/SystemdBusNames.h"

namespace platform {
namespace {

using systemd_bus::kDestination;
using systemd_bus::kManager;
using systemd_bus::kManagerPath;
using systemd_bus::kUnit;

// sd-bus returns negative errno values while callers expect positive ones, so -13 becomes 13. Zero
// carries no reason and turns into EIO; a null error pointer is skipped.
void SetBusError(int* error, int r) {
  if (error) *error = r < 0 ? -r : (r == 0 ? EIO : r);
}

// Owns the bus connection it is given and closes it in the destructor. The public methods take
// mutex_ around their bus calls, because an sd_bus object must not be used by two threads at once.
class SystemdServiceControl final : public ServiceControl {
 public:
  explicit SystemdServiceControl(sd_bus* bus) : bus_(bus) {}
  ~SystemdServiceControl() override { sd_bus_flush_close_unref(bus_); }
  SystemdServiceControl(const SystemdServiceControl&) = delete;
  SystemdServiceControl& operator=(const SystemdServiceControl&) = delete;

  // Resolves the unit to its object path, then maps the ActiveState text: "activating" gives
  // kStartPending, while "active" needs a second read, of FreezerState, to tell kRunning from
  // kPaused. One lock covers all these reads, and out is left untouched on failure.
  bool QueryStatus(const std::string& unit, ServiceStatus* out, int* error) override {
    std::lock_guard lock(mutex_);
    std::string path;
    int r = UnitPath(unit, &path);
    if (r < 0) return SetBusError(error, r), false;
    char* state = nullptr;
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "ActiveState", &bus_error,
                                   &state);
    sd_bus_error_free(&bus_error);
    if (r < 0) return SetBusError(error, r), false;
    // sd-bus hands out an allocated copy that the caller must free. Moving the text into a
    // std::string first means the branches below need no cleanup.
    const std::string text = state;
    free(state);
    out->wait_hint_ms = 1000;
    if (text == "activating") {
      out->state = ServiceState::kStartPending;
    } else if (text == "deactivating") {
      out->state = ServiceState::kStopPending;
    } else if (text == "active" || text == "reloading") {
      out->state = Frozen(path) ? ServiceState::kPaused : ServiceState::kRunning;
    } else {
      out->state = ServiceState::kStopped;  // inactive, failed, maintenance
    }
    return true;
  }

  bool Start(const std::string& unit, int* error) override { return Job("StartUnit", unit, error); }
  bool Stop(const std::string& unit, int* error) override { return Job("StopUnit", unit, error); }

  bool ActiveDependents(const std::string& unit, std::vector<std::string>* out, int* error) override {
    out->clear();
    std::vector<std::string> candidates;
    {
      // This scope must end before the loop over candidates: QueryStatus takes the same
      // non-recursive mutex_ and would deadlock if it were still held here.
      std::lock_guard lock(mutex_);
      std::string path;
      int r = UnitPath(unit, &path);
      if (r < 0) return SetBusError(error, r), false;
      for (const char* property : {"RequiredBy", "BoundBy"}) {
        char** names = nullptr;
        sd_bus_error bus_error = SD_BUS_ERROR_NULL;
        r = sd_bus_get_property_strv(bus_, kDestination, path.c_str(), kUnit, property, &bus_error,
                                     &names);
        sd_bus_error_free(&bus_error);
        if (r < 0) return SetBusError(error, r), false;
        // The list is a null-terminated array whose strings are allocated separately from the
        // array itself, so both are freed. A null names is taken as an empty list.
        for (char** n = names; n && *n; ++n) {
          candidates.emplace_back(*n);
          free(*n);
        }
        free(names);
      }
    }
    for (const std::string& name : candidates) {
      ServiceStatus status;
      int ignored = 0;
      // Any state but kStopped counts, so a dependent that is still starting, stopping or frozen
      // is listed. One whose state cannot be read is left out without failing the call.
      if (QueryStatus(name, &status, &ignored) && status.state != ServiceState::kStopped) {
        out->push_back(name);
      }
    }
    return true;
  }

  bool Reload(int* error) override {
    std::lock_guard lock(mutex_);
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "Reload", &bus_error,
                                     &reply, "");
    sd_bus_error_free(&bus_error);
    sd_bus_message_unref(reply);
    if (r < 0) return SetBusError(error, r), false;
    return true;
  }

 private:
  // The object path of `unit` (loading its file when the manager has not yet).
  int UnitPath(const std::string& unit, std::string* path) {
    // The caller must hold mutex_, which is not taken here.
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "LoadUnit", &bus_error,
                               &reply, "s", unit.c_str());
    sd_bus_error_free(&bus_error);
    if (r >= 0) {
      const char* object = nullptr;
      r = sd_bus_message_read(reply, "o", &object);
      // object points into the reply message, so the text has to be copied before the unref below.
      if (r >= 0) *path = object;
    }
    sd_bus_message_unref(reply);
    return r;
  }

  // True when the manager has frozen the unit (or is freezing or thawing it); a
  // manager without the freezer reads as not frozen.
  bool Frozen(const std::string& path) {
    char* state = nullptr;
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), kUnit, "FreezerState",
                                             &bus_error, &state);
    sd_bus_error_free(&bus_error);
    if (r < 0) return false;
    // Comparing against "running" makes "freezing", "frozen" and "thawing" all count as frozen.
    const bool frozen = std::strcmp(state, "running") != 0;
    free(state);
    return frozen;
  }

  // Start and Stop differ only in the method name passed here. The mode "replace" lets the new job
  // displace a conflicting queued one. The reply, which names the job, is dropped, so true means
  // queued, not finished.
  bool Job(const char* method, const std::string& unit, int* error) {
    std::lock_guard lock(mutex_);
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, method, &bus_error,
                                     &reply, "ss", unit.c_str(), "replace");
    sd_bus_error_free(&bus_error);
    sd_bus_message_unref(reply);
    if (r < 0) return SetBusError(error, r), false;
    return true;
  }

  std::mutex mutex_;  // one call on the bus at a time
  sd_bus* bus_;
};

}  // namespace

// The connection passes to the returned control, which closes it.
std::unique_ptr<ServiceControl> OpenSystemdServiceControl(int* error) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    SetBusError(error, r);
    return nullptr;
  }
  return std::make_unique<SystemdServiceControl>(bus);
}

}  // namespace platform
