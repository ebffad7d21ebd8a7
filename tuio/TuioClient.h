// Listens on one UDP port for TUIO bundles and tells its listeners, frame by frame,
// which objects, cursors, blobs and rectangles were added, updated and removed.
//
// Datagrams may be bundles, bundles nested in bundles (a few levels), or single
// messages. Every bundle frame and message is checked (OscPacketCheck) before the
// OSC library reads it; a malformed packet or message is dropped with a line on
// standard error (rate-limited) and the receiver goes on. A "set" repeated for one
// session within a frame updates what the earlier one set.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Thread.h"
#include "tuio/PacketListener.h"
#include "tuio/SessionTime.h"
#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioIdPool.h"
#include "tuio/TuioListener.h"
#include "tuio/TuioObject.h"
#include "tuio/TuioRect.h"
#include "tuio/UdpListeningReceiveSocket.h"

namespace osc {
class ReceivedBundle;
class ReceivedMessage;
}  // namespace osc

namespace TUIO {

class TuioClient : public JY_KV_Service::PacketListener {
 public:
  // At most this many "set" messages of one profile wait for their "fseq"; further
  // ones are dropped.
  static constexpr size_t kMaxFrameItems = 1024;

  // Binds a socket to `bind_address` (host byte order; 0 = every local address) and
  // `port` (-1 = any). On failure "fail to bind udp port <port>" goes to standard
  // error, the port-occupied notice is posted, and the client has no socket.
  explicit TuioClient(int port, uint32_t bind_address = JY_KV_Service::IpEndpoint::kAnyAddress);
  ~TuioClient() override;
  TuioClient(const TuioClient&) = delete;
  TuioClient& operator=(const TuioClient&) = delete;

  // Restarts the session clock and starts the receive thread (only with a socket).
  void Connect();
  // Stops the receive thread, forgets every object, cursor and blob and calls
  // Disconnected on every listener. Nothing without a socket.
  void Disconnect();
  bool IsConnected() const { return connected_.load(); }
  bool HasSocket() const { return socket_ != nullptr; }
  // The port the socket is bound to (0 without a socket).
  int LocalPort() const;

  void AddListener(TuioListener* listener);
  void RemoveAllListeners();

  // Only datagrams whose sender has this address (host byte order) are read;
  // 0 takes datagrams from anyone.
  void SetSourceFilter(uint32_t address) { source_filter_.store(address); }

  void ProcessPacket(const char* data, int size, const JY_KV_Service::IpEndpoint& source) override;

 private:
  template <typename Item>
  struct FrameEntry {
    std::unique_ptr<Item> item;  // a "set" of this frame
    Item* removed = nullptr;     // or a held item that left the alive list
  };
  // What the client holds of one item profile (cursors, objects or blobs). The
  // mutex guards held, frame and ids; alive is touched by the receive thread only.
  template <typename Item>
  struct Profile {
    std::mutex mutex;
    std::list<std::unique_ptr<Item>> held;
    std::vector<FrameEntry<Item>> frame;
    std::vector<int32_t> alive;
    TuioIdPool<Item> ids;  // used for cursors and blobs; objects carry their symbol id
  };

  // `depth`: how many bundles enclose this one (0 for the datagram's own).
  void ProcessBundle(const osc::ReceivedBundle& bundle, int depth);
  void ProcessMessage(const osc::ReceivedMessage& message);
  template <typename Item>
  void ProcessItemMessage(const osc::ReceivedMessage& message, const char* command);
  void ProcessRectMessage(const osc::ReceivedMessage& message, const char* command);
  template <typename Item>
  void CommitItemFrame();
  void CommitRectFrame();
  template <typename Item>
  void ForgetItems();
  template <typename Item>
  Profile<Item>& ProfileOf() {
    return std::get<Profile<Item>>(profiles_);
  }
  bool IsLateFrame(int32_t frame);
  bool FrameIsFull(size_t waiting, const char* profile);
  std::vector<TuioListener*> Listeners();
  void NotifyRefresh();
  // Writes one line to standard error (and the log), at most a few a second.
  void ReportError(const std::string& line);
  void StopThread();

  std::unique_ptr<JY_KV_Service::UdpListeningReceiveSocket> socket_;
  platform::Thread receive_thread_;
  std::atomic<bool> connected_{false};
  std::atomic<uint32_t> source_filter_{0};

  std::mutex listener_mutex_;
  std::vector<TuioListener*> listeners_;

  std::tuple<Profile<TuioObject>, Profile<TuioCursor>, Profile<TuioBlob>> profiles_;
  std::map<int32_t, TuioRect> rects_;
  std::vector<TuioRect> rect_frame_;
  std::set<int32_t> rect_alive_;

  int32_t current_frame_ = -1;
  SessionTime current_time_;

  uint32_t error_window_start_ms_ = 0;
  int errors_in_window_ = 0;
  int errors_suppressed_ = 0;
};

}  // namespace TUIO
