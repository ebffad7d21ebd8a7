// The TUIO output endpoint for TCP clients that read TUIO as XML text.
//
// It publishes the same touches as the UDP endpoint, one TuioXmlPacket per frame,
// to every client of its TcpSocketServer (default port 3000). Records are queued
// only while a client is connected; the endpoint's worker turns them into cursors,
// rectangles or blobs (by profile) and sends a packet at every frame end.
//
// Stop first lets the worker finish the records already queued, then sends the
// current packet and the empty packet, then closes the TCP server; so no packet of
// the worker can follow the empty one. The touch state survives Stop: after a new
// Start, touches that were down are listed until their ups arrive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/DataHandlerThread.h"
#include "tuio/IJYTuioServer.h"
#include "tuio/SessionTime.h"
#include "tuio/TcpSocketServer.h"
#include "tuio/TouchPoint.h"
#include "tuio/TuioCoordTraslator.h"
#include "tuio/TuioMsg.h"

namespace JY_KV_Service {

class FlashTuioServerWrapper : public DataHandlerThread<TouchPoint>, public IJYTuioServer {
 public:
  static constexpr int kDefaultPort = 3000;

  FlashTuioServerWrapper();
  ~FlashTuioServerWrapper() override;

  // The host is ignored. Port 0 sets 3000 when no port is set yet (0) and is refused
  // (-1, port kept) when one is; any other port replaces the stored one (0).
  int SetEndpoint(const char* host, int port) override;
  void SetCoordMode(int mode) override;
  void SetUpdateMode(int mode) override;  // nothing: every move applies
  // 0 cursors, 1 rectangles, 2 blobs; other values keep the profile name and make
  // every record ineffective.
  void SetProfile(int profile, bool useSendTo) override;
  // Queues the record while the TCP server listens and has a client; else drops it.
  void Push(const TouchPoint& point) override;
  // Listens on the port and starts the worker. -1 when already listening, when the
  // port cannot be listened on (reported as "flash tuio port occupied:%d"), or when
  // the worker cannot start.
  int Start() override;
  void Stop() override;

  // The local address the TCP server binds to (default "0.0.0.0", every address:
  // the endpoint serves touch data to clients on other machines).
  void SetBindAddress(const std::string& address);
  // The port being listened on (the chosen one when the port was 0), else the set port.
  int Port() const;
  // The number of connected TCP clients.
  size_t ClientCount() const;

 protected:
  void Handle(const TouchPoint& point) override;

 private:
  void SendPacket();
  void SendEmptyPacket();
  // A new object of the current profile (0..2), with the next session id.
  std::unique_ptr<TUIO::TuioMsg> MakeObject(const TouchPoint& point, float tx, float ty, float w, float h);
  void UpdateObject(TUIO::TuioMsg& object, const TouchPoint& point, float tx, float ty, float w, float h);
  static void SetRectValues(TUIO::TuioRect& rect, const TouchPoint& point, float tx, float ty, float w, float h);
  void Broadcast(const std::string& text);

  // Touch state, guarded by state_mutex_ (the worker and Stop both read it).
  mutable std::mutex state_mutex_;
  TUIO::SessionTime frame_time_;
  int32_t session_counter_ = 0;
  int32_t frame_counter_ = 0;
  std::map<int16_t, std::unique_ptr<TUIO::TuioMsg>> objects_;
  TuioCoordTraslator translator_;
  int coord_mode_ = 0;
  int profile_ = 0;
  std::string profile_name_ = "/tuio/2Dcur";

  // Guards the TCP server and each hand-over of a packet to it.
  mutable std::mutex mutex_;
  TcpSocketServer server_;
  int port_ = 0;
  std::string local_address_;  // resolved when the server starts
};

}  // namespace JY_KV_Service
