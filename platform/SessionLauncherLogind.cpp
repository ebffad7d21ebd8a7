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

#include "platform/Clock.h"
#include "platform/SessionLauncher.h"

namespace platform {
namespace {

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kSystemdPath[] = "/org/freedesktop/systemd1";
constexpr char kSystemdManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kSystemdService[] = "org.freedesktop.systemd1.Service";
constexpr uint32_t kFirstNamedSession = 0x80000000u;
constexpr int kMainPidPolls = 100;  // 10 ms apart: up to a second for the unit to fork
constexpr uint32_t kMainPidPollMs = 10;

// Frees what sd-login hands out.
struct FreeText {
  char* text = nullptr;
  ~FreeText() { std::free(text); }
};

std::string BusErrorText(const sd_bus_error& error, int r) {
  if (error.message) return error.message;
  return std::strerror(r < 0 ? -r : r);
}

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

  std::optional<long> SessionUser(uint32_t session) override {
    const std::optional<std::string> name = NameOf(session);
    if (!name) return std::nullopt;
    uid_t uid = 0;
    if (sd_session_get_uid(name->c_str(), &uid) < 0) return std::nullopt;
    return static_cast<long>(uid);
  }

  std::optional<uint32_t> SessionOfProcess(int pid) override {
    if (pid <= 0) return std::nullopt;
    FreeText session;
    if (sd_pid_get_session(pid, &session.text) < 0 || session.text == nullptr) return std::nullopt;
    return NumberOf(session.text);
  }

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
    const std::string machine = std::to_string(*uid) + "@.host";
    int r = sd_bus_open_user_machine(&bus, machine.c_str());
    if (r < 0) {
      if (error) *error = std::string("the user's service manager cannot be reached: ") + std::strerror(-r);
      return false;
    }
    const bool ok = StartUnit(bus, argv, pid, error);
    sd_bus_flush_close_unref(bus);
    return ok;
  }

 private:
  bool StartUnit(sd_bus* bus, const std::vector<std::string>& argv, int* pid, std::string* error) {
    const std::string unit = "kavrel-relay-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter_.fetch_add(1) + 1) + ".service";
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    std::vector<const char*> args;
    for (const std::string& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    int r = sd_bus_message_new_method_call(bus, &message, kSystemd, kSystemdPath, kSystemdManager,
                                           "StartTransientUnit");
    if (r >= 0) r = sd_bus_message_append(message, "ss", unit.c_str(), "fail");
    if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sv)");
    if (r >= 0) r = sd_bus_message_append(message, "(sv)", "Description", "s", "Kavrel relay");
    if (r >= 0) r = sd_bus_message_append(message, "(sv)", "Type", "s", "exec");
    if (r >= 0) r = sd_bus_message_append(message, "(sv)", "CollectMode", "s", "inactive-or-failed");
    if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", "ExecStart");
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', "a(sbas)");
    if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sbas)");
    if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sbas");
    if (r >= 0) r = sd_bus_message_append(message, "s", argv.front().c_str());
    if (r >= 0) r = sd_bus_message_append_strv(message, const_cast<char**>(args.data()));
    if (r >= 0) r = sd_bus_message_append(message, "b", 0);
    for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);  // the property array
    if (r >= 0) r = sd_bus_message_append(message, "a(sa(sv))", 0);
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
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0 || path == nullptr) {
      if (error) *error = "out of memory";
      return false;
    }
    uint32_t main_pid = 0;
    for (int poll = 0; poll < kMainPidPolls && main_pid == 0; ++poll) {
      if (poll > 0) SleepMs(kMainPidPollMs);
      sd_bus_error property_error = SD_BUS_ERROR_NULL;
      if (sd_bus_get_property_trivial(bus, kSystemd, path, kSystemdService, "MainPID", &property_error, 'u',
                                      &main_pid) < 0) {
        main_pid = 0;
      }
      sd_bus_error_free(&property_error);
    }
    std::free(path);
    if (main_pid == 0) {
      if (error) *error = "the started program ended at once or has no main process";
      return false;
    }
    if (pid) *pid = static_cast<int>(main_pid);
    return true;
  }

  uint32_t NumberOf(const std::string& name) {
    bool digits = !name.empty() && name.size() <= 9;
    for (const char c : name) digits = digits && c >= '0' && c <= '9';
    if (digits) return static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    std::lock_guard lock(mutex_);
    auto it = numbers_.find(name);
    if (it != numbers_.end()) return it->second;
    const uint32_t number = kFirstNamedSession + static_cast<uint32_t>(numbers_.size());
    numbers_[name] = number;
    return number;
  }

  std::optional<std::string> NameOf(uint32_t session) {
    if (session == kNoSession) return std::nullopt;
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
