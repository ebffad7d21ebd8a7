/*
 * Decides which control of service units a caller gets, and holds the scripted fake.
 * OpenServiceControl goes by the root: "/" leads to systemd, and another root gets a control that
 * reports success and does nothing. FakeServiceControl plays back states given through Script and
 * records the starts, stops and reloads asked of it, all under one mutex. Share wraps the fake in
 * an object that can be given away while the caller goes on scripting and reading it.
 */
#include "platform/ServiceControl.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

const char* ToString(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped: return "stopped";
    case ServiceState::kStartPending: return "start pending";
    case ServiceState::kStopPending: return "stop pending";
    case ServiceState::kRunning: return "running";
    case ServiceState::kPaused: return "paused";
  }
  return "?";
}

// The result ends with '/', which UnitFolder needs since it appends directly: "/srv/test" becomes
// "/srv/test/" and then "/srv/test/etc/systemd/system/". An empty variable counts as unset, so
// back() has a character to look at.
std::string SystemRoot() {
  std::string root = "/";
  if (const char* own = std::getenv("KAVREL_SYSTEM_ROOT"); own && *own) root = own;
  if (root.back() != '/') root += '/';
  return root;
}

std::string UnitFolder(const std::string& root) { return root + "etc/systemd/system/"; }

namespace {

// Under a root other than "/": no manager runs there.
class RootedServiceControl final : public ServiceControl {
 public:
  // Leaves the error output untouched, as do the other methods here, since none of them can fail.
  bool QueryStatus(const std::string&, ServiceStatus* out, int*) override {
    *out = ServiceStatus{};
    return true;
  }
  bool Start(const std::string&, int*) override { return true; }
  bool Stop(const std::string&, int*) override { return true; }
  bool ActiveDependents(const std::string&, std::vector<std::string>* out, int*) override {
    out->clear();
    return true;
  }
  bool Reload(int*) override { return true; }
};

}  // namespace

std::unique_ptr<ServiceControl> OpenSystemdServiceControl(int* error);  // ServiceControlSystemd.cpp

std::unique_ptr<ServiceControl> OpenServiceControl(const std::string& root, int* error) {
  if (root != "/") return std::make_unique<RootedServiceControl>();
  return OpenSystemdServiceControl(error);
}

// An empty list becomes a single kStopped, because QueryStatus takes size() - 1 and needs at least
// one state. Scripting a unit again starts it from its first state.
void FakeServiceControl::Script(const std::string& unit, std::vector<ServiceState> states,
                                uint32_t wait_hint_ms) {
  std::lock_guard lock(mutex_);
  Unit& u = units_[unit];
  u.states = states.empty() ? std::vector<ServiceState>{ServiceState::kStopped} : std::move(states);
  u.next = 0;
  u.wait_hint_ms = wait_hint_ms;
}

void FakeServiceControl::SetDependents(const std::string& unit, std::vector<std::string> dependents) {
  std::lock_guard lock(mutex_);
  dependents_[unit] = std::move(dependents);
}

// Returns a copy made under the lock, so later stops do not change the caller's list.
std::vector<std::string> FakeServiceControl::Stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::vector<std::string> FakeServiceControl::Starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

// Forwards to a fake the caller keeps (FakeServiceControl::Share).
class FakeServiceControlShare : public ServiceControl {
 public:
  // The pointer is not owned: the fake must outlive its shares, while destroying a share leaves
  // the fake as it was.
  explicit FakeServiceControlShare(FakeServiceControl* fake) : fake_(fake) {}
  bool QueryStatus(const std::string& u, ServiceStatus* o, int* e) override { return fake_->QueryStatus(u, o, e); }
  bool Start(const std::string& u, int* e) override { return fake_->Start(u, e); }
  bool Stop(const std::string& u, int* e) override { return fake_->Stop(u, e); }
  bool ActiveDependents(const std::string& u, std::vector<std::string>* o, int* e) override {
    return fake_->ActiveDependents(u, o, e);
  }
  bool Reload(int* e) override { return fake_->Reload(e); }

 private:
  FakeServiceControl* fake_;
};

std::unique_ptr<ServiceControl> FakeServiceControl::Share() {
  return std::make_unique<FakeServiceControlShare>(this);
}

int FakeServiceControl::Reloads() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

bool FakeServiceControl::QueryStatus(const std::string& unit, ServiceStatus* out, int* error) {
  std::lock_guard lock(mutex_);
  // Checked before the script is touched, so a failed query uses up no state.
  if (fail_queries_) {
    if (error) *error = EIO;
    return false;
  }
  Unit& u = units_[unit];
  // Each query moves one state on, and the last state repeats. With stop pending and stopped, the
  // first query gives index 0, the second index 1, and the third min(2, 1) = 1, stopped again.
  out->state = u.states[std::min(u.next, u.states.size() - 1)];
  out->wait_hint_ms = u.wait_hint_ms;
  if (u.next < u.states.size()) ++u.next;
  return true;
}

// Only records the call; the states reported still come from the script, so a test must script the
// running state itself.
bool FakeServiceControl::Start(const std::string& unit, int*) {
  std::lock_guard lock(mutex_);
  starts_.push_back(unit);
  return true;
}

bool FakeServiceControl::Stop(const std::string& unit, int* error) {
  std::lock_guard lock(mutex_);
  // A refused stop is not recorded, so Stops lists just those that succeeded.
  if (fail_stops_) {
    if (error) *error = EPERM;
    return false;
  }
  stops_.push_back(unit);
  return true;
}

bool FakeServiceControl::ActiveDependents(const std::string& unit, std::vector<std::string>* out,
                                          int*) {
  std::lock_guard lock(mutex_);
  // find adds no entry for an unknown unit, which gets an empty list and success.
  auto it = dependents_.find(unit);
  out->clear();
  if (it != dependents_.end()) *out = it->second;
  return true;
}

bool FakeServiceControl::Reload(int*) {
  std::lock_guard lock(mutex_);
  ++reloads_;
  return true;
}

}  // namespace platform
