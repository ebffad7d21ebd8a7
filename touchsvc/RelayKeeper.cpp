/*
 * Keeps a relay program alive in the active console session and takes its log-off note from a
 * pipe. KeepRelayRunning drives the work: it makes or reads the pipe, returns if a log-off is
 * noted, and otherwise compares the active session and the held process handle with the last
 * cycle's. ReplaceRelay then keeps, ends or starts a relay, while Watch and Forget change its id,
 * adopted flag and handle together. SetRelayPath has to come before the first cycle, because the
 * path is used both to find a running relay and to start one.
 */
#include "touchsvc/RelayKeeper.h"

#include <csignal>
#include <cstring>

#include "platform/ProcessQuery.h"
#include "touchsvc/ServiceLog.h"

namespace touchsvc {

bool SystemNotePipe::Create(std::string* error) {
  server_ = platform::CreatePipeServer(kRelayNotePipeName, platform::PipeDirection::kInbound, error, scope_);
  return server_ != nullptr;
}

ServicePipeRead SystemNotePipe::Read(size_t capacity) {
  if (!server_) return {};
  return ReadServerPipeMessage(*server_, capacity);
}

void SystemNotePipe::Disconnect() {
  if (server_) server_->Disconnect();
}

// Leaves server_ null, so Valid() turns false and a second Close returns at once.
void SystemNotePipe::Close() {
  if (!server_) return;
  server_->Disconnect();
  server_->Close();
  server_.reset();
}

void MemoryNotePipe::Send(std::vector<uint8_t> bytes, long uid) {
  ServicePipeRead read;
  read.kind = ServicePipeRead::Kind::kMessage;
  read.bytes = std::move(bytes);
  read.peer_uid = uid;
  incoming_.push_back(std::move(read));
}

void MemoryNotePipe::Break() {
  ServicePipeRead read;
  read.kind = ServicePipeRead::Kind::kBroken;
  incoming_.push_back(std::move(read));
}

ServicePipeRead MemoryNotePipe::Read(size_t capacity) {
  if (!valid_ || incoming_.empty()) return {};
  ServicePipeRead read = std::move(incoming_.front());
  incoming_.erase(incoming_.begin());
  // A message must leave one byte of the capacity free: with 1024, a note of 1023 bytes passes and
  // one of 1024 becomes overlong, keeping its size in total but losing its bytes.
  if (read.kind == ServicePipeRead::Kind::kMessage && read.bytes.size() + 1 > capacity) {
    read.kind = ServicePipeRead::Kind::kOverlong;
    read.total = read.bytes.size();
    read.bytes.clear();
  }
  return read;
}

RelayKeeper::RelayKeeper(RelayKeeperSetup setup)
    : launcher_(setup.launcher),
      open_process_(setup.open_process ? std::move(setup.open_process) : platform::DefaultProcessOpener()),
      list_processes_(setup.list_processes ? std::move(setup.list_processes)
                                           : std::function<std::optional<std::vector<int>>()>(&platform::ListProcessIds)),
      process_path_(setup.process_path ? std::move(setup.process_path)
                                       : std::function<std::optional<std::string>(int)>(&platform::ProcessExePath)),
      process_user_(setup.process_user ? std::move(setup.process_user)
                                       : std::function<std::optional<long>(int)>(&platform::ProcessUid)),
      process_unit_(setup.process_unit ? std::move(setup.process_unit)
                                       : std::function<std::optional<std::string>(int)>(&platform::ProcessUnit)),
      note_pipe_(setup.note_pipe),
      stop_wait_ms_(setup.stop_wait_ms) {
  // A launcher or pipe passed in is not owned and has to outlive the keeper; a default one is held
  // by the matching own_ member, and the raw pointer is what the other methods use.
  if (launcher_ == nullptr) {
    own_launcher_ = platform::CreateLogindSessionLauncher();
    launcher_ = own_launcher_.get();
  }
  if (note_pipe_ == nullptr) {
    own_note_pipe_ = std::make_unique<SystemNotePipe>();
    note_pipe_ = own_note_pipe_.get();
  }
}

RelayKeeper::~RelayKeeper() = default;

void RelayKeeper::CreateNotePipe() {
  std::string error;
  if (!note_pipe_->Create(&error) && ServiceLogDue(&pipe_failures_)) {
    ServiceError("relay note pipe cannot be made: %s", error.c_str());
  }
}

// Handles at most one note per call and changes nothing but the log-off flag and, on a broken
// connection, the pipe. The relay itself is left alone.
void RelayKeeper::ReadNote() {
  const ServicePipeRead read = note_pipe_->Read(kRelayNoteBuffer);
  switch (read.kind) {
    case ServicePipeRead::Kind::kNone: return;
    case ServicePipeRead::Kind::kOverlong: return;  // drained and dropped
    case ServicePipeRead::Kind::kBroken:
      // The relay went away: listen for the next one.
      note_pipe_->Disconnect();
      return;
    case ServicePipeRead::Kind::kRefused:
      if (ServiceLogDue(&refused_notes_)) ServiceWarning("relay note from user %ld refused by the pipe", read.peer_uid);
      return;
    case ServicePipeRead::Kind::kMessage: break;
  }
  const size_t name_length = std::strlen(kRelayLogoffNote);
  // Only the beginning is compared, so bytes after the note's name, such as a closing zero, do not
  // matter. The length check comes first to keep memcmp inside the buffer.
  if (read.bytes.size() < name_length || std::memcmp(read.bytes.data(), kRelayLogoffNote, name_length) != 0) return;
  bool allowed = read.peer_uid == 0;
  if (!allowed) {
    // The session is looked up when the note is read. Without an active session or a known user,
    // the optional stays empty and only root's note counts.
    const uint32_t session = launcher_->ActiveConsoleSession();
    const std::optional<long> user =
        session == platform::kNoSession ? std::nullopt : launcher_->SessionUser(session);
    allowed = user && *user == read.peer_uid;
  }
  if (!allowed) {
    if (ServiceLogDue(&foreign_notes_)) {
      ServiceWarning("log-off note from user %ld ignored: not root, not the console session's user", read.peer_uid);
    }
    return;
  }
  logoff_noted_.store(true);
}

// The pipe comes first so that a log-off read in this cycle already prevents a start in the same
// cycle, and so that the pipe is still served while the flag is set.
void RelayKeeper::KeepRelayRunning() {
  // 1.
  if (!note_pipe_->Valid()) {
    CreateNotePipe();
  } else {
    ReadNote();
  }
  // 2. and 3.
  if (logoff_noted_.load()) return;
  const uint32_t session = launcher_->ActiveConsoleSession();
  // Without an active session the watched relay and relay_session_ stay as they are; if the same
  // session comes back, its relay is simply polled again.
  if (session == platform::kNoSession) return;
  if (session == relay_session_) {
    // 5. While the watched relay runs a cycle costs one poll of its process handle.
    if (relay_handle_ && relay_handle_->IsRunning()) return;
    ReplaceRelay(session);
  } else {
    // 6. A new console session (or the first cycle): the relay of the old one goes.
    StopWatchedRelay();
    ReplaceRelay(session);
  }
  // 7.
  relay_session_ = session;
}

void RelayKeeper::ReplaceRelay(uint32_t session) {
  Forget();
  std::vector<int> found;
  if (FindProcessByPath(relay_path_, &found)) {
    // A relay of the session's user from the program folder is kept: it already holds
    // the relay's lock and port, and ending it would take the user's touches away. One
    // a keeper started (in a unit of the launcher's, before the service restarted) is
    // the keeper's own again; one the user started is left running when the service
    // ends. A relay of any other user is asked to quit and replaced.
    const int pid = found.front();
    const std::optional<long> user = launcher_->SessionUser(session);
    const std::optional<long> owner = process_user_(pid);
    if (user && owner && *user == *owner) {
      const std::optional<std::string> unit = process_unit_(pid);
      // rfind with position 0 can match only at the start, which makes this a prefix test. An
      // unknown unit counts as started by the user, so such a relay outlives the service.
      const bool keepers = unit && unit->rfind(platform::kLaunchedUnitPrefix, 0) == 0;
      if (Watch(pid, !keepers)) {
        ServiceLog("relay process %d of user %ld kept (%s): it runs from %s", pid, *owner,
                   keepers ? "started by the service" : "started by the user", relay_path_.c_str());
        return;
      }
      // Watch has already stored the id and the adopted flag, so they are cleared before a new
      // relay is started below.
      Forget();  // it ended meanwhile
    } else {
      ServiceWarning("relay process %d of user %ld is not the console user's: replaced", pid, owner.value_or(-1));
      StopRelayProgram(pid, relay_session_);
    }
  }
  int started = 0;
  // If the new process has already ended, Watch leaves a null handle and the next cycle replaces
  // it.
  if (StartProcessInSession({relay_path_, "/s"}, session, &started)) Watch(started, false);
}

bool RelayKeeper::Watch(int pid, bool adopted) {
  relay_process_id_ = pid;
  relay_adopted_ = adopted;
  relay_handle_ = open_process_(pid);
  return relay_handle_ != nullptr;
}

void RelayKeeper::StopWatchedRelay() {
  // Through the held handle first: an id whose relay has ended may name another
  // process by now.
  if (relay_handle_ && relay_handle_->IsRunning()) StopRelayProgram(relay_process_id_, relay_session_);
  Forget();
}

void RelayKeeper::Forget() {
  relay_process_id_ = 0;
  relay_adopted_ = false;
  relay_handle_.reset();
}

bool RelayKeeper::StartProcessInSession(const std::vector<std::string>& argv, uint32_t session, int* pid) {
  std::string error;
  int started = 0;
  if (!launcher_->StartInSession(session, argv, &started, &error)) {
    if (ServiceLogDue(&start_failures_)) {
      ServiceError("%s %s cannot be started in session %u: %s", argv.empty() ? "" : argv.front().c_str(),
                 argv.size() > 1 ? argv[1].c_str() : "", session, error.c_str());
    }
    return false;
  }
  *pid = started;
  return true;
}

// Blocks the caller for up to stop_wait_ms_ after a successful "/q" start. If that start fails
// there is no wait and the kill follows at once.
void RelayKeeper::StopRelayProgram(int pid, uint32_t session) {
  if (pid <= 0) return;
  // Opened before the "/q" start, so that the wait and the kill below act through one handle
  // instead of looking the id up again.
  std::unique_ptr<platform::ProcessHandle> process = open_process_(pid);
  if (!process || !process->IsRunning()) return;
  // The relay's actual session wins; the caller's value serves only when the launcher cannot tell.
  const uint32_t own_session = launcher_->SessionOfProcess(pid).value_or(session);
  int stopper = 0;
  const bool asked = StartProcessInSession({relay_path_, "/q"}, own_session, &stopper);
  if (asked && process->Wait(stop_wait_ms_)) return;
  std::string error;
  // A failed signal is an error only while the process still runs, because it may have ended by
  // itself between the wait and the kill.
  if (!process->Signal(SIGKILL, &error) && process->IsRunning()) {
    ServiceError("relay process %d cannot be ended: %s", pid, error.c_str());
  }
}

void RelayKeeper::StopRelayProgram() {
  // Only the relay the keeper started ends with the service; a kept one was there
  // before it and stays after it.
  if (relay_adopted_) {
    Forget();
  } else {
    StopWatchedRelay();
  }
  note_pipe_->Disconnect();
  note_pipe_->Close();
}

bool RelayKeeper::IsProcessRunning(int pid) {
  if (pid <= 0) return false;
  std::unique_ptr<platform::ProcessHandle> process = open_process_(pid);
  return process && process->IsRunning();
}

// The result tells whether pids is non-empty, so callers must pass an empty vector. The search
// ends at the first match; a process whose path cannot be read is passed over, and an unreadable
// process list gives false.
bool RelayKeeper::FindProcessByPath(const std::string& path, std::vector<int>* pids) {
  const std::optional<std::vector<int>> all = list_processes_();
  if (!all) return false;
  for (const int pid : *all) {
    const std::optional<std::string> program = process_path_(pid);
    if (program && *program == path) {
      pids->push_back(pid);
      break;
    }
  }
  return !pids->empty();
}

}  // namespace touchsvc
