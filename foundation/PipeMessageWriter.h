// The worker that writes queued pipe messages, so that no producer waits for the
// other side of a pipe.
//
// Each message is written in one write that never waits: a message that finds the
// pipe full (its reader is not reading), a pipe not connected yet or a broken pipe
// is lost, and every such loss is logged as "write pipe fail:%d" with the error
// number (EAGAIN for a full pipe); only the loss to a reader not connected yet is not
// marked as an error.
#pragma once

#include <atomic>

#include "foundation/DataHandlerThread.h"
#include "foundation/PipeMessage.h"

namespace JY_KV_Service {

class PipeMessageWriter : public DataHandlerThread<PipeMessage> {
 public:
  PipeMessageWriter() = default;
  ~PipeMessageWriter() override { Stop(); }

  // While set, Handle writes nothing.
  void SetDiscarding(bool discarding) { discarding_ = discarding; }
  bool Discarding() const { return discarding_.load(); }
  // Takes every queued message off the queue without writing it (call with the
  // discarding flag set).
  void DropQueued();

 protected:
  void Handle(const PipeMessage& message) override;

 private:
  std::atomic<bool> discarding_{false};
};

}  // namespace JY_KV_Service
