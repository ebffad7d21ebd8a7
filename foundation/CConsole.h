// The tray program's end of the link to the touch engine.
//
// Start creates the two pipes (the tray program listens first), starts the touch
// engine, and runs a reader thread that waits for the engine to connect and hands
// each message it sends to OnPipeData. Send only queues: a writer thread writes the
// messages without ever waiting for the engine. Stop ends the engine and the link.
//
// Messages from the engine are at most 4096 bytes; a longer one is dropped with a
// logged error and the reader goes on. Only a peer of the same user (or root) can
// connect to the pipes.
//
// Start, Send and Stop are called from one thread (the user interface); OnPipeData
// runs on the reader thread and must not block it for long. A derived class calls
// Stop() in its own destructor, so that the reader never calls into a half
// destroyed object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/PipeMessage.h"
#include "foundation/PipeMessageWriter.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/Thread.h"

class CConsole {
 public:
  explicit CConsole(bool client_mode = false);
  virtual ~CConsole();
  CConsole(const CConsole&) = delete;
  CConsole& operator=(const CConsole&) = delete;

  // Called on the reader thread for each non-empty message from the touch engine.
  virtual void OnPipeData(const uint8_t* bytes, size_t length);

  // Starts the touch engine and the link. `command` is the program's absolute path
  // followed by its arguments. When an engine started earlier still runs, the user
  // is asked "Restart Server?" and anything but yes returns true and changes
  // nothing. False (with no pipe left open) when the command is empty, the pipes
  // are still held, or a pipe, the program or the reader cannot be started.
  bool Start(const std::vector<std::string>& command);

  // Queues one message (at most 4096 bytes; a longer one is refused and logged).
  // Ignored while stopped.
  void Send(const void* bytes, size_t length);

  // Ends the engine and the link; messages still queued are dropped. Returns 1 when
  // the engine was ended or there was none, 0 when it could not be ended.
  int Stop();

  bool ClientMode() const { return client_mode_; }
  // The running engine, or null.
  platform::Process* HelperProcess() const { return process_.get(); }

 private:
  void ReaderLoop(std::shared_ptr<platform::PipeServer> inbound,
                  std::shared_ptr<platform::PipeServer> outbound);
  // Waits for the engine to connect to `pipe`, logging every refused peer.
  static platform::PipeResult ConnectPeer(platform::PipeServer& pipe);
  // Closes and clears both pipes when they are still the given ones.
  void ClosePipes(const std::shared_ptr<platform::PipeServer>& inbound,
                  const std::shared_ptr<platform::PipeServer>& outbound);

  const bool client_mode_;
  mutable std::mutex mutex_;  // guards inbound_ and outbound_ (the reader clears them)
  std::shared_ptr<platform::PipeServer> inbound_;   // the engine writes to it
  std::shared_ptr<platform::PipeServer> outbound_;  // the tray program writes to it
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::Thread> reader_;
  std::atomic<bool> stopped_{false};
  std::unique_ptr<JY_KV_Service::PipeMessageWriter> writer_;
};
