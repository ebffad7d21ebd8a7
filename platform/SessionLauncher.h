// Starting a program in a user's session from a system service: which session holds
// the console, whose it is, which session a process belongs to, and starting a
// program there as that session's user (never as the service's own account).
//
// Session numbers: logind names sessions by text; a name of decimal digits is its own
// number, any other name gets a number of 0x80000000 and up for the life of the
// launcher. kNoSession stands for none.
//
// The logind launcher reads seat0's active session from logind; only a session of
// class "user" counts (a greeter's does not). A program is started as a transient
// service of that session user's service manager, over that user's bus, from an
// argument vector (no shell); the unit's main process id is handed back, also when
// that process has already ended (a short stop request). A program
// that is missing or not executable, a session of root, and a missing logind or user
// service manager make the start fail with the reason in `error`.
//
// Every function may be called from any thread; nothing is cached but the session
// names. Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kNoSession = 0xFFFFFFFF;
// The logind launcher names the units it starts "kavrel-relay-<its process id>-<n>.service".
inline constexpr char kLaunchedUnitPrefix[] = "kavrel-relay-";

class SessionLauncher {
 public:
  virtual ~SessionLauncher() = default;
  // seat0's active user session, or kNoSession.
  virtual uint32_t ActiveConsoleSession() = 0;
  // The user id that owns `session`; nothing when the session is unknown or gone.
  virtual std::optional<long> SessionUser(uint32_t session) = 0;
  // The session process `pid` belongs to; nothing when it belongs to none.
  virtual std::optional<uint32_t> SessionOfProcess(int pid) = 0;
  // Starts `argv` (argv[0] the program's absolute path) in `session` as its user.
  // True with the main process id in `pid` (the process may have ended already); false
  // with the reason in `error`.
  virtual bool StartInSession(uint32_t session, const std::vector<std::string>& argv, int* pid,
                              std::string* error) = 0;
};

// The launcher over logind and the users' service managers. Never null.
std::unique_ptr<SessionLauncher> CreateLogindSessionLauncher();

// For tests: sessions and their users are set by hand; each start is recorded and
// gets the next process id (from 1000), unless starts are made to fail. `on_start`,
// when set, runs for each successful start (outside the launcher's lock).
class FakeSessionLauncher : public SessionLauncher {
 public:
  struct Start {
    uint32_t session = kNoSession;
    std::vector<std::string> argv;
    int pid = 0;
  };

  uint32_t ActiveConsoleSession() override;
  std::optional<long> SessionUser(uint32_t session) override;
  std::optional<uint32_t> SessionOfProcess(int pid) override;
  bool StartInSession(uint32_t session, const std::vector<std::string>& argv, int* pid, std::string* error) override;

  void SetActiveSession(uint32_t session);
  void SetSessionUser(uint32_t session, long uid);
  void SetProcessSession(int pid, uint32_t session);
  void FailStarts(bool fail);
  void OnStart(std::function<void(const Start&)> callback);
  std::vector<Start> TakeStarts();

 private:
  mutable std::mutex mutex_;
  uint32_t active_ = kNoSession;
  std::map<uint32_t, long> users_;
  std::map<int, uint32_t> process_sessions_;
  bool fail_ = false;
  int next_pid_ = 1000;
  std::vector<Start> starts_;
  std::function<void(const Start&)> on_start_;
};

}  // namespace platform
