// The engine's debug port: debug texts queued from any thread are sent, each with its
// NUL, to every connected client; with no client they are dropped. The server binds
// 127.0.0.1 unless its owner sets another address.
#pragma once

#include <string>

#include "foundation/DataHandlerThread.h"
#include "tuio/TcpSocketServer.h"

namespace JY_KV_Service {

struct DebugMessage {
  std::string text;
};

class DebugServer : public DataHandlerThread<DebugMessage>, public TcpSocketServer {
 public:
  DebugServer() = default;
  ~DebugServer() override;

  // Starts listening on `port` and then the queue worker. 0 ok, -1 when the port
  // cannot be bound (the worker is not started then).
  int StartServer(int port);
  // Stops the worker (after sending what is queued) and the server.
  void StopServer();

 protected:
  void Handle(const DebugMessage& message) override;
};

}  // namespace JY_KV_Service
