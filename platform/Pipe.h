// Message-mode named pipes.
//
// A pipe carries whole messages in one direction, keeping their boundaries and
// order. The server end is created first and listens under the pipe's name; a
// client opens the pipe by that name. Names are plain words (for example
// "JYMultiServerPipeIn"); each names a socket in the runtime folder
// (platform/RuntimeDir.h).
//
// Message mode as the callers expect it: one Write sends one message; one Read
// returns one message. A message longer than the reader's buffer fills the buffer
// and reports kMoreData; the rest of that message is returned by the next Reads.
//
// Who may connect: only a peer running as the same user, or as root. A server
// refuses any other client (Connect reports kRefused, so that the caller can log
// it); a client refuses a server of another user. Every descriptor is close-on-exec, so started programs inherit none.
//
// A peer that ends or closes its end breaks the pipe: Read and Write then return
// kBroken. Writes never raise SIGPIPE.
//
// Thread safety: one thread may Read while another Writes and a third Cancels or
// Closes. The descriptors live until the last reference to the end is dropped, so
// a Close on one thread never lets another thread's Read touch a reused descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"

namespace platform {

// Direction as seen from the server: kInbound carries messages to the server,
// kOutbound from it. The client end of an inbound pipe writes; of an outbound pipe reads.
enum class PipeDirection { kInbound, kOutbound };

enum class PipeStatus {
  kOk,            // done; `bytes` tells how many
  kMoreData,      // Read: the buffer is full and the message goes on in the next Read
  kNoData,        // Read: nothing arrived in time; Write (no wait): no room now, not sent
  kNotConnected,  // no peer is connected (server before Connect, or after Disconnect)
  kBroken,        // the peer closed its end or ended, or this end was closed
  kCancelled,     // Cancel was called on this end
  kTooLarge,      // Write: the message is larger than the pipe carries
  kWrongWay,      // Read on a writing end or Write on a reading end
  kRefused,       // Connect: a client of another user was turned away
  kError,         // any other system error; `error` holds errno
};
const char* ToString(PipeStatus status);

struct PipeResult {
  PipeStatus status = PipeStatus::kError;
  size_t bytes = 0;
  int error = 0;  // errno for kError, else 0
  bool ok() const { return status == PipeStatus::kOk; }
};

// The largest message this layer writes. Callers keep their own, smaller limits.
inline constexpr size_t kPipeMaxMessage = 65536;

class PipeEnd {
 public:
  virtual ~PipeEnd() = default;

  // Reads the next message (or the rest of a longer one) into `buffer`, waiting up
  // to `timeout_ms` for one to arrive (0 polls, kInfinite waits). kOk or kMoreData
  // with the number of bytes stored; kNoData on time-out.
  virtual PipeResult Read(void* buffer, size_t capacity, uint32_t timeout_ms) = 0;

  // Sends `length` bytes as one message. With `wait` false the write never blocks:
  // when the pipe has no room it returns kNoData and the message is not sent.
  // A zero-length write sends nothing and returns kOk.
  virtual PipeResult Write(const void* data, size_t length, bool wait) = 0;

  // Makes every pending and every later wait on this end (Read, Write, Connect)
  // return kCancelled. Cannot be undone; the end is then only good for Close.
  virtual void Cancel() = 0;

  // Closes the end: the peer sees a broken pipe and later calls return kBroken
  // (kCancelled if Cancel came first). Safe to call twice.
  virtual void Close() = 0;

  virtual bool IsConnected() const = 0;
  virtual PipeDirection Direction() const = 0;
  // The user id of the connected peer, or -1 when none.
  virtual long PeerUid() const = 0;
  // The process id of the connected peer as the system gave it when the peer
  // connected (SO_PEERCRED), or -1 when none or unknown.
  virtual long PeerPid() const { return -1; }
  // True when the connected peer has a message or its hang-up waiting. On an end that
  // only writes, it means the peer is gone (or wrote where it should only read).
  virtual bool HasInput() const { return false; }
};

class PipeServer : public PipeEnd {
 public:
  // Waits up to `timeout_ms` for a client. kOk once one is connected (at once when
  // one already is); kNoData on time-out; kCancelled after Cancel. A client of
  // another user (not root) is disconnected at once and Connect returns kRefused;
  // LastRefusedUid tells who it was, and the caller may call Connect again.
  virtual PipeResult Connect(uint32_t timeout_ms) = 0;
  // Drops the connected client, if any; the server listens on for the next one.
  virtual void Disconnect() = 0;
  // True when a further client waits to be connected (in the listen queue).
  virtual bool ClientWaiting() const = 0;
  // Makes the connected client's later writes fail as a broken pipe; the messages it
  // sent before stay readable, and once they are read Read reports kBroken. For a
  // server that lets an idle client go in favour of a waiting one, losing nothing.
  virtual void StopReceiving() = 0;
  // True when the connected client has a message (or its hang-up) waiting.
  bool HasInput() const override = 0;
  // Hands the connected client over as an end of its own (reads, writes and Close as
  // any end) and listens on for the next one. nullptr when no client is connected.
  // For a server that keeps several clients at once.
  virtual std::shared_ptr<PipeEnd> TakeClient() = 0;
  // True while this server's socket is still the one under its name (false once the
  // name was removed or replaced, or the server was closed): a server that lost its
  // name is unreachable and must be made again.
  virtual bool StillNamed() const = 0;
  // The user id of the last refused client; -1 until one has been refused.
  virtual long LastRefusedUid() const = 0;
  // The socket path of the pipe.
  virtual const std::string& Path() const = 0;
};

// Where a pipe's socket lives: kUser in the per-user runtime folder (RuntimeDir), kSystem
// in the system runtime folder shared with the digitizer service (SystemRuntimeDir).
// The peer rule of kUser: the same user, or root. In kSystem a process running as root
// (the digitizer service) also admits a peer whose primary or supplementary groups hold
// the system folder's group (the suite's group), so that the root service and the
// suite's users accept each other; a user's own ends keep to root and the same user.
// kSystem sockets are made mode 0660 without following any link in the folder (bound in
// a private folder, then moved into place), and a client of kSystem connects only to
// the socket file itself: a symbolic link under the name, a file that is no socket, or
// a socket of a user who is neither root, this user nor (for a root process) a member
// of the folder's group is refused before connecting.
enum class PipeScope { kUser, kSystem };

// The socket path of pipe `name` in the runtime folder of `scope`; "" when that folder
// is not usable or `name` is not a plain word (letters, digits, '_', '-', '.').
std::string PipePath(const std::string& name, std::string* error = nullptr,
                     PipeScope scope = PipeScope::kUser);

// Whether a kSystem server admits the system folder's group: by default only one
// running as root does; kAdmitGroup opts a server of another user in (a service that
// runs as a user of its own, serving the suite's users). No effect in kUser.
enum class PipeGroupAccess { kRootServerOnly, kAdmitGroup };

// Who holds a pipe's name: the process and user of the live server that answers
// under it (as the system reports them, SO_PEERCRED), or only the owner of whatever
// file is there when nothing answers; -1 where unknown.
struct PipeNameHolder {
  long pid = -1;
  long uid = -1;
};

// A server's claim on its name in the system folder. `allow` is asked about the
// holder found under the name; when it agrees the new socket replaces what is there
// in one step (the old server lives on, unreachable) and `taken`/`taken_from` say
// from whom. Without `allow`, or when it refuses, a name in use makes the creation fail.
struct PipeNameTakeOver {
  std::function<bool(const PipeNameHolder& holder)> allow;
  bool taken = false;          // out
  PipeNameHolder taken_from;   // out: valid when `taken`
};

// Creates the server end of pipe `name` and starts listening. A stale socket left
// by an ended server is replaced; a live server of the same name makes this fail
// (unless `take_over`, kSystem only, allows taking the name from it). The queue of
// clients not yet connected holds up to the system's limit (SOMAXCONN), so that a
// burst of connections does not turn clients away before the server drains them.
// nullptr on failure, with the reason in `error` when given.
std::shared_ptr<PipeServer> CreatePipeServer(const std::string& name, PipeDirection direction,
                                             std::string* error = nullptr,
                                             PipeScope scope = PipeScope::kUser,
                                             PipeGroupAccess group_access = PipeGroupAccess::kRootServerOnly,
                                             PipeNameTakeOver* take_over = nullptr);

// Opens the client end of pipe `name`. nullptr when no server listens under that
// name or the server runs as another user (the reason in `error` when given).
std::shared_ptr<PipeEnd> OpenPipe(const std::string& name, PipeDirection direction,
                                  std::string* error = nullptr,
                                  PipeScope scope = PipeScope::kUser);

}  // namespace platform
