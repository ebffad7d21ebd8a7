// The relay keeper: keeps the relay program KavrelRelay running in the active console
// session, once per cycle of the service worker. When the relay it watches is gone it
// keeps a relay the console user started from the same path (watching it from then
// on), or else stops whatever other relay runs there and starts one ("/s"); it moves
// the relay when the console session changes, and stops starting it after the relay
// has reported a log-off ("notifylogoff" on the note pipe) until the next console
// connect or log-on. While the watched relay runs, a cycle reads the console session
// and polls the relay's held process handle, nothing more. The service's end stops the
// relay the keeper started (also one a keeper started before the service restarted,
// known by its unit), never one the user started.
//
// The relay runs as the session's user, through the session launcher, never as root.
// A note counts only from root or from the active session's user; others are logged
// and ignored. A relay is stopped by starting a second one with "/q" in its session,
// which tells the first to quit; one that has not ended within the stop wait (5000 ms)
// is killed.
//
// Threads: everything on the worker's thread, except ClearLogoffFlag (control thread;
// an atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SystemUtilities.h"
#include "platform/Pipe.h"
#include "platform/ProcessHandle.h"
#include "platform/SessionLauncher.h"
#include "touchsvc/ServiceParts.h"
#include "touchsvc/ServicePipes.h"

namespace touchsvc {

inline constexpr size_t kRelayNoteBuffer = 1024;
inline constexpr uint32_t kRelayStopWaitMs = 5000;

// The server end of the note pipe.
class INotePipe {
 public:
  virtual ~INotePipe() = default;
  // False (the reason in `error`) when it cannot be made.
  virtual bool Create(std::string* error) = 0;
  virtual bool Valid() const = 0;
  // The next note, as the service pipe's reads are (never waits).
  virtual ServicePipeRead Read(size_t capacity) = 0;
  // Drops the connected relay; the pipe listens on.
  virtual void Disconnect() = 0;
  virtual void Close() = 0;
};

// The note pipe over the platform's pipes (system scope unless told otherwise).
class SystemNotePipe : public INotePipe {
 public:
  explicit SystemNotePipe(platform::PipeScope scope = platform::PipeScope::kSystem) : scope_(scope) {}
  bool Create(std::string* error) override;
  bool Valid() const override { return server_ != nullptr; }
  ServicePipeRead Read(size_t capacity) override;
  void Disconnect() override;
  void Close() override;

 private:
  const platform::PipeScope scope_;
  std::shared_ptr<platform::PipeServer> server_;
};

// In memory, for tests and fuzzing: notes are put in with their sender's user id.
class MemoryNotePipe : public INotePipe {
 public:
  void Send(std::vector<uint8_t> bytes, long uid);
  void Break();
  int Creations() const { return creations_; }
  bool Create(std::string*) override {
    ++creations_;
    valid_ = true;
    return true;
  }
  bool Valid() const override { return valid_; }
  ServicePipeRead Read(size_t capacity) override;
  void Disconnect() override { ++disconnects_; }
  void Close() override { valid_ = false; }
  int Disconnects() const { return disconnects_; }

 private:
  std::vector<ServicePipeRead> incoming_;
  bool valid_ = false;
  int creations_ = 0;
  int disconnects_ = 0;
};

struct RelayKeeperSetup {
  // Null: a logind launcher of the keeper's own.
  platform::SessionLauncher* launcher = nullptr;
  // Null: platform::DefaultProcessOpener().
  platform::ProcessOpener open_process;
  // Null: the running processes and their programs from /proc.
  std::function<std::optional<std::vector<int>>()> list_processes;
  std::function<std::optional<std::string>(int)> process_path;
  // Null: the real user id from /proc.
  std::function<std::optional<long>(int)> process_user;
  // Null: the process's systemd unit from /proc.
  std::function<std::optional<std::string>(int)> process_unit;
  // Null: the system note pipe of the keeper's own.
  INotePipe* note_pipe = nullptr;
  uint32_t stop_wait_ms = kRelayStopWaitMs;
};

class RelayKeeper : public IRelayKeeper {
 public:
  explicit RelayKeeper(RelayKeeperSetup setup = {});
  ~RelayKeeper() override;
  RelayKeeper(const RelayKeeper&) = delete;
  RelayKeeper& operator=(const RelayKeeper&) = delete;

  void SetRelayPath(const std::string& path) override { relay_path_ = path; }
  void CreateNotePipe() override;
  void KeepRelayRunning() override;
  // Worker exit: stops the relay the keeper started (not one it kept), then drops the
  // note pipe.
  void StopRelayProgram() override;
  void ClearLogoffFlag() override { logoff_noted_.store(false); }

  // Starts `argv` in `session`; the process id in `pid` on success.
  bool StartProcessInSession(const std::vector<std::string>& argv, uint32_t session, int* pid);
  // Ends relay `pid`: a "/q" start in its session, then the stop wait, then a kill.
  void StopRelayProgram(int pid, uint32_t session);
  bool IsProcessRunning(int pid);
  // The one running process whose program is exactly `path`.
  bool FindProcessByPath(const std::string& path, std::vector<int>* pids);

  const std::string& RelayPath() const { return relay_path_; }
  int RelayProcessId() const { return relay_process_id_; }
  // True while the watched relay is one the user started, found running and kept.
  bool RelayAdopted() const { return relay_adopted_; }
  uint32_t RelaySession() const { return relay_session_; }
  bool LogoffNoted() const { return logoff_noted_.load(); }

 private:
  void ReadNote();
  // The relay is gone from `session`: keeps the session user's relay running from the
  // relay path, else stops any other found there and starts one.
  void ReplaceRelay(uint32_t session);
  // Watches `pid` through a held process handle; false when it has already ended.
  bool Watch(int pid, bool adopted);
  // Stops the watched relay when it still runs, then forgets it.
  void StopWatchedRelay();
  void Forget();

  std::unique_ptr<platform::SessionLauncher> own_launcher_;
  platform::SessionLauncher* launcher_;
  platform::ProcessOpener open_process_;
  std::function<std::optional<std::vector<int>>()> list_processes_;
  std::function<std::optional<std::string>(int)> process_path_;
  std::function<std::optional<long>(int)> process_user_;
  std::function<std::optional<std::string>(int)> process_unit_;
  std::unique_ptr<INotePipe> own_note_pipe_;
  INotePipe* note_pipe_;
  const uint32_t stop_wait_ms_;

  std::string relay_path_;
  int relay_process_id_ = 0;
  bool relay_adopted_ = false;
  std::unique_ptr<platform::ProcessHandle> relay_handle_;  // of relay_process_id_
  uint32_t relay_session_ = platform::kNoSession;
  std::atomic<bool> logoff_noted_{false};
  uint64_t start_failures_ = 0;
  uint64_t foreign_notes_ = 0;
  uint64_t refused_notes_ = 0;
  uint64_t pipe_failures_ = 0;
};

}  // namespace touchsvc
