/*
 * Joins a message queue worker to a TCP server that broadcasts each text.
 */
#include "helper/DebugServer.h"

namespace JY_KV_Service {

DebugServer::~DebugServer() { StopServer(); }

int DebugServer::StartServer(int port) {
  if (TcpSocketServer::Start(port) != 0) return -1;
  return DataHandlerThread<DebugMessage>::Start();
}

void DebugServer::StopServer() {
  // The worker stops first because its Handle still broadcasts through the server.
  DataHandlerThread<DebugMessage>::Stop();
  TcpSocketServer::Stop();
}

void DebugServer::Handle(const DebugMessage& message) {
  if (ClientCount() == 0) return;
  Broadcast(message.text);
}

}  // namespace JY_KV_Service
