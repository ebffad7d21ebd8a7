// SessionLauncher over logind (sd-login) and the users' service managers (sd-bus).
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/SessionLauncher.h"
#include "platform/TransientService.h"

namespace platform {
namespace {

// Names converted by value have at most nine digits, so they stay at or below 999999999, well
// under this bound of 2147483648; the two ranges cannot overlap.
constexpr uint32_t kFirstNamedSession = 0x80000000u;

// Frees what sd-login hands out.
struct FreeText {
  // Stays null when the sd-login call fails, and free accepts null, so early returns need no
  // special case.
  char* text = nullptr;
  ~FreeText() { std::free(text); }
};

class LogindSessionLauncher final : public SessionLauncher {
 public:
  uint32_t ActiveConsoleSession() override {
    FreeText session;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &session.text, &uid) < 0 || session.text == nullptr) return kNoSession;
    FreeText session_class;
    if (sd_session_get_class(session.text, &session_class.text) < 0 || session_class.text == nullptr ||
        std::strcmp(session_class.text, "user") != 0) {
      return kNoSession;
    }
    return NumberOf(session.text);
  }

  // Turns the number back into logind's name and asks logind afresh, so a session that has ended
  // gives nothing even though its number is still known.
  std::optional<long> SessionUser(uint32_t session) override {
    const std::optional<std::string> name = NameOf(session);
    if (!name) return std::nullopt;
    uid_t uid = 0;
    if (sd_session_get_uid(name->c_str(), &uid) < 0) return std::nullopt;
    return static_cast<long>(uid);
  }

  std::optional<uint32_t> SessionOfProcess(int pid) override {
    // sd-login takes pid 0 to mean the calling process, so without this check 0 would be answered
    // with the service's own session.
    if (pid <= 0) return std::nullopt;
    FreeText session;
    if (sd_pid_get_session(pid, &session.text) < 0 || session.text == nullptr) return std::nullopt;
    return NumberOf(session.text);
  }

  // The checks run from cheap to costly: the path, the file, the session's owner, and only then a
  // bus connection. Each failure before the unit is started leaves nothing to undo.
  bool StartInSession(uint32_t session, const std::vector<std::string>& argv, int* pid,
                      std::string* error) override {
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
      if (error) *error = "the program is not given by an absolute path";
      return false;
    }
    if (::access(argv.front().c_str(), X_OK) != 0) {
      if (error) *error = "the program cannot be run: " + std::string(std::strerror(errno));
      return false;
    }
    const std::optional<long> uid = SessionUser(session);
    if (!uid) {
      if (error) *error = "no such session";
      return false;
    }
    if (*uid == 0) {
      if (error) *error = "the session belongs to root: nothing is started there";
      return false;
    }
    sd_bus* bus = nullptr;
    // For user 1000 this gives "1000@.host", where ".host" is the local machine, so the connection
    // reaches that user's own manager and not the system one.
    const std::string machine = std::to_string(*uid) + "@.host";
    int r = sd_bus_open_user_machine(&bus, machine.c_str());
    if (r < 0) {
      if (error) *error = std::string("the user's service manager cannot be reached: ") + std::strerror(-r);
      return false;
    }
    // Process 812 names its first unit "kavrel-relay-812-1.service". The process id separates
    // running services from each other, and the atomic counter separates concurrent starts through
    // this launcher.
    const std::string unit = kLaunchedUnitPrefix + std::to_string(::getpid()) + "-" +
                             std::to_string(counter_.fetch_add(1) + 1) + ".service";
    const bool ok = StartTransientService(bus, unit, argv, pid, error);
    sd_bus_flush_close_unref(bus);
    return ok;
  }

 private:
  // "12" becomes 12, while the first other name, say "c2", becomes 0x80000000 and the next one
  // 0x80000001. A repeated name gets its earlier number back. Names of ten or more digits also go
  // through the map, since their value could overflow or run into the upper range.
  uint32_t NumberOf(const std::string& name) {
    bool digits = !name.empty() && name.size() <= 9;
    for (const char c : name) digits = digits && c >= '0' && c <= '9';
    if (digits) return static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    std::lock_guard lock(mutex_);
    auto it = numbers_.find(name);
    if (it != numbers_.end()) return it->second;
    // The map's size serves as the next free number only because entries are never erased;
    // removing one would hand out a number already in use.
    const uint32_t number = kFirstNamedSession + static_cast<uint32_t>(numbers_.size());
    numbers_[name] = number;
    return number;
  }

  std::optional<std::string> NameOf(uint32_t session) {
    if (session == kNoSession) return std::nullopt;
    // Not checked against logind here; SessionUser finds out whether such a session exists when it
    // asks for the uid.
    if (session < kFirstNamedSession) return std::to_string(session);
    std::lock_guard lock(mutex_);
    for (const auto& [name, number] : numbers_) {
      if (number == session) return name;
    }
    return std::nullopt;
  }

  std::mutex mutex_;  // guards numbers_
  std::map<std::string, uint32_t> numbers_;
  std::atomic<uint32_t> counter_{0};
};

}  // namespace

std::unique_ptr<SessionLauncher> CreateLogindSessionLauncher() { return std::make_unique<LogindSessionLauncher>(); }

}  // namespace platform
