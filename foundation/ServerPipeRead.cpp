#include "foundation/ServerPipeRead.h"

namespace {

// The most turned-away connections one call drops before it gives the caller back
// its thread; the rest wait for the next call.
constexpr int kMaxDropsPerRead = 4096;

ServicePipeRead ReadOneServerMessage(platform::PipeServer& server, size_t capacity, const PipePeerAdmit& admit) {
  ServicePipeRead out;
  for (int drops = 0; !server.IsConnected(); ++drops) {
    if (drops == kMaxDropsPerRead) return out;
    const platform::PipeResult connected = server.Connect(0);
    if (connected.status == platform::PipeStatus::kRefused) {
      out.kind = ServicePipeRead::Kind::kRefused;
      out.peer_uid = server.LastRefusedUid();
      return out;
    }
    if (!connected.ok()) return out;
    if (admit && !admit(server.PeerPid(), server.PeerUid())) server.Disconnect();
  }
  out.peer_pid = server.PeerPid();
  out.peer_uid = server.PeerUid();
  out.bytes.resize(capacity);
  platform::PipeResult result = server.Read(out.bytes.data(), capacity, 0);
  switch (result.status) {
    case platform::PipeStatus::kOk:
      if (result.bytes + 1 > capacity) {
        out.kind = ServicePipeRead::Kind::kOverlong;
        out.total = result.bytes;
        out.bytes.clear();
        return out;
      }
      out.bytes.resize(result.bytes);
      out.kind = ServicePipeRead::Kind::kMessage;
      return out;
    case platform::PipeStatus::kMoreData: {
      // Longer than the buffer: take the rest off the pipe and drop it all.
      size_t total = result.bytes;
      while (result.status == platform::PipeStatus::kMoreData) {
        result = server.Read(out.bytes.data(), capacity, 0);
        total += result.bytes;
      }
      out.bytes.clear();
      out.total = total;
      out.kind = result.status == platform::PipeStatus::kBroken ? ServicePipeRead::Kind::kBroken
                                                                 : ServicePipeRead::Kind::kOverlong;
      return out;
    }
    case platform::PipeStatus::kBroken:
      out.bytes.clear();
      out.kind = ServicePipeRead::Kind::kBroken;
      return out;
    case platform::PipeStatus::kNoData:
    case platform::PipeStatus::kNotConnected:
    case platform::PipeStatus::kCancelled:
    case platform::PipeStatus::kTooLarge:
    case platform::PipeStatus::kWrongWay:
    case platform::PipeStatus::kRefused:
    case platform::PipeStatus::kError:
      break;
  }
  out.bytes.clear();
  return out;
}

}  // namespace

ServicePipeRead ReadServerPipeMessage(platform::PipeServer& server, size_t capacity, const PipePeerAdmit& admit) {
  // A connected client with nothing to say keeps no waiting client out: it is let go
  // (its later writes fail as a broken pipe, so it knows to connect again), and what
  // it sent before that is still read first.
  if (server.IsConnected() && !server.HasInput() && server.ClientWaiting()) {
    server.StopReceiving();
    ServicePipeRead left = ReadOneServerMessage(server, capacity, admit);
    if (left.kind != ServicePipeRead::Kind::kBroken && left.kind != ServicePipeRead::Kind::kNone) return left;
    server.Disconnect();
  }
  return ReadOneServerMessage(server, capacity, admit);
}

