// The service's two pipes as the worker uses them: the server end of "jykavrel"
// (messages to the service) and the client end of "jykavrelfromapp" (replies, served
// by the client). Both in the system runtime folder.
//
// Nothing here waits: a read polls once, a reply that finds the pipe full fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ServerPipeRead.h"
#include "platform/Pipe.h"
#include "touchsvc/PipeFloodGate.h"


class IServicePipes {
 public:
  virtual ~IServicePipes() = default;
  // Creates the server end; false (the reason in `error`) when it cannot be made.
  virtual bool CreateServicePipe(std::string* error) = 0;
  virtual bool ServicePipeValid() const = 0;
  // Drops the connected client; the pipe listens on for the next.
  virtual void DisconnectServicePipe() = 0;
  virtual void CloseServicePipe() = 0;
  // Takes the next message, connecting a waiting client first when none is.
  virtual ServicePipeRead ReadServiceMessage(size_t capacity) = 0;

  virtual bool ReplyPipeOpen() const = 0;
  // 0, or the errno that kept the reply pipe from opening.
  virtual int OpenReplyPipe() = 0;
  // Writes one message without waiting: 0, or an errno (EAGAIN when the pipe is full).
  virtual int WriteReplyPipe(const std::vector<uint8_t>& bytes) = 0;
  virtual void CloseReplyPipe() = 0;
};

// Whether the service may take its pipe's name from the holder found under it.
using ServicePipeTakeOver = std::function<bool(const platform::PipeNameHolder& holder)>;
// The rule of the real service: a service running as root takes its name back from
// any holder that is not root (a member of the group who served a socket under it
// while the service was away); another root holder keeps it.
bool RootTakesNameFromUsers(const platform::PipeNameHolder& holder);

// The pipes over platform pipes of the system scope (or `scope`). The service pipe's
// name is taken back from a holder that `take_over` allows (RootTakesNameFromUsers
// when null), and whom it was taken from is logged. The connections of a process that
// floods the service pipe are dropped unread (touchsvc/PipeFloodGate.h).
class SystemServicePipes : public IServicePipes {
 public:
  explicit SystemServicePipes(platform::PipeScope scope = platform::PipeScope::kSystem,
                              ServicePipeTakeOver take_over = nullptr)
      : scope_(scope), take_over_(take_over ? std::move(take_over) : ServicePipeTakeOver(RootTakesNameFromUsers)) {}
  bool CreateServicePipe(std::string* error) override;
  // False also once the server's socket vanished from the folder (it is made again).
  bool ServicePipeValid() const override { return server_ != nullptr && server_->StillNamed(); }
  void DisconnectServicePipe() override;
  void CloseServicePipe() override;
  ServicePipeRead ReadServiceMessage(size_t capacity) override;
  bool ReplyPipeOpen() const override { return reply_ != nullptr; }
  int OpenReplyPipe() override;
  int WriteReplyPipe(const std::vector<uint8_t>& bytes) override;
  void CloseReplyPipe() override;
  const PipeFloodGate& FloodGate() const { return flood_gate_; }

 private:
  const platform::PipeScope scope_;
  const ServicePipeTakeOver take_over_;
  std::shared_ptr<platform::PipeServer> server_;
  std::shared_ptr<platform::PipeEnd> reply_;
  PipeFloodGate flood_gate_;
};

// In-memory pipes for tests and fuzzing: messages are put in with their sender's
// process and user ids; replies are collected.
class MemoryServicePipes : public IServicePipes {
 public:
  struct Incoming {
    std::vector<uint8_t> bytes;
    long pid = -1;
    long uid = 0;
    bool broken = false;  // a broken-pipe report instead of a message
  };
  void Send(std::vector<uint8_t> bytes, long pid, long uid = 0);
  void SendText(const std::string& text_with_nuls, long pid, long uid = 0);
  void Break();
  // The reply pipe: whether a client serves it, and whether writes fail.
  void SetReplyListener(bool present);
  void SetReplyFull(bool full);
  std::vector<std::vector<uint8_t>> TakeReplies();
  int Creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }
  int Disconnects() const { return disconnects_; }
  void FailCreate(bool fail) {
    std::lock_guard lock(mutex_);
    fail_create_ = fail;
  }

  bool CreateServicePipe(std::string* error) override;
  bool ServicePipeValid() const override {
    std::lock_guard lock(mutex_);
    return valid_;
  }
  void DisconnectServicePipe() override { ++disconnects_; }
  void CloseServicePipe() override {
    std::lock_guard lock(mutex_);
    valid_ = false;
  }
  ServicePipeRead ReadServiceMessage(size_t capacity) override;
  bool ReplyPipeOpen() const override { return reply_open_; }
  int OpenReplyPipe() override;
  int WriteReplyPipe(const std::vector<uint8_t>& bytes) override;
  void CloseReplyPipe() override { reply_open_ = false; }

 private:
  mutable std::mutex mutex_;
  std::deque<Incoming> incoming_;
  std::vector<std::vector<uint8_t>> replies_;
  bool valid_ = false;
  bool fail_create_ = false;
  int creations_ = 0;
  int disconnects_ = 0;
  bool reply_listener_ = true;
  bool reply_full_ = false;
  bool reply_open_ = false;
};
