// The touch engine's end of the link to the tray program.
//
// The tray program creates the two pipes and starts the engine; the engine opens
// them by name as a client (Open), reads the tray program's commands on its reader
// thread (RunReader) and queues its own messages for a writer thread (Send), which
// writes each without waiting for the tray program.
//
// A command is at most 1024 bytes. A longer message is not executed: it is taken
// off the pipe whole, logged and dropped, and the reader goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/PipeMessage.h"
#include "foundation/PipeMessageWriter.h"
#include "platform/Pipe.h"

class HelperPipeLink {
 public:
  // Called for each command with a 4096-byte zero-filled buffer holding the message
  // (so a short payload reads as zeros past its end) and the message's length.
  using Dispatch = std::function<void(const uint8_t* message, size_t length)>;

  explicit HelperPipeLink(bool client_mode);
  ~HelperPipeLink();
  HelperPipeLink(const HelperPipeLink&) = delete;
  HelperPipeLink& operator=(const HelperPipeLink&) = delete;

  // Opens the read pipe ("JYMultiServerPipeOut") and the write pipe
  // ("JYMultiServerPipeIn"), with "_Client" in client mode, and starts the writer.
  // False when either cannot be opened (then neither is kept).
  bool Open();
  bool IsConnected() const;

  // Reads commands until `stop` is set, a message starting with "quit" arrives, or
  // the pipe breaks (logged as " pipe broken"); then closes both pipes and sets
  // `stop`. `dispatch` runs on the calling thread, one command at a time.
  void RunReader(std::atomic<bool>& stop, const Dispatch& dispatch);

  // The read loop of RunReader on any pipe end; returns when `stop` is set, on
  // "quit", or when the end can never be read again (broken, cancelled, not
  // connected). Any other read error is logged (a run of them only now and then),
  // the read is taken as an empty message, and reading goes on after a short pause.
  static void ReadCommands(platform::PipeEnd& pipe, const std::atomic<bool>& stop,
                           const Dispatch& dispatch);

  // Queues one message for the tray program (at most 4096 bytes; a longer one is
  // refused and logged). Dropped when the writer does not run. Waits while more
  // than 64 messages are queued.
  void Send(const void* bytes, size_t length);

  // Stops the writer (after it has written what is queued) and closes the pipes.
  void Close();

 private:
  const bool client_mode_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::PipeEnd> read_pipe_;
  std::shared_ptr<platform::PipeEnd> write_pipe_;
  JY_KV_Service::PipeMessageWriter writer_;
};
