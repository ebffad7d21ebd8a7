// The TUIO input endpoint for a TCP source that sends TUIO as XML text.
//
// Every NUL-ended text from the source (SocketClient) is read as one TuioXmlPacket,
// one frame per packet: changes a packet makes after its last "fseq" (or without
// one) are delivered when the packet ends. Texts nested deeper than a packet can be
// are refused before the XML reader sees them.
// The endpoint keeps its own cursors, blobs and rectangles and, message by message,
// decides which listener operations to call on its TuioClientWrapper part, which
// turns them into the per-frame touch events of the owner's callback.
//
// A lost connection (or Close) gives the connection up for good: no reconnection,
// every touch is delivered as an up in one frame, then an empty frame follows.
// The endpoint stays closed until the owner opens it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tuio/SessionTime.h"
#include "tuio/SocketClient.h"
#include "tuio/TuioBlob.h"
#include "tuio/TuioClientWrapper.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioRect.h"

class TiXmlElement;

namespace JY_KV_Service {

class FlashTuioClientWrapper : public TuioClientWrapper, public SocketClient {
 public:
  FlashTuioClientWrapper();
  ~FlashTuioClientWrapper() override;

  // -1 unless kind is 1 (XML over TCP); otherwise connects to the dotted IPv4
  // address `host` and `port` (see SocketClient::Connect) and returns its result.
  int Open(int kind, const char* host, int port) override;
  // Gives the connection up, delivers every touch as an up and an empty frame. 0.
  int Close() override;

  // Reads one packet; 0 when the text was an OSCPACKET document, -1 otherwise
  // (logged, state unchanged). Called on the TCP client's handler thread.
  int OnMessage(const std::string& text) override;

  // One ARGUMENT of a MESSAGE.
  struct Argument {
    enum class Kind { kInt, kInt64, kFloat, kDouble, kText };
    Kind kind = Kind::kInt;
    int64_t integer = 0;
    double real = 0;
    std::string text;
  };

 protected:
  // The connection was lost: the same as Close, on the TCP client's thread.
  int OnDisconnect() override;

 private:
  struct ChangeSet {
    std::set<int32_t> added;
    std::set<int32_t> updated;
    std::set<int32_t> removed;
  };

  template <typename Item>
  struct Items {
    std::set<int32_t> ids_in_use;
    std::unordered_map<int32_t, std::unique_ptr<Item>> by_session;
    std::vector<int32_t> previous_alive;
    int32_t LowestFreeId() const;
  };

  void HandleCursorMessage(const std::vector<Argument>& args, ChangeSet& changes);
  void HandleBlobMessage(const std::vector<Argument>& args, ChangeSet& changes);
  void HandleRectMessage(const std::vector<Argument>& args);
  void DispatchCursors(ChangeSet& changes);
  void DispatchBlobs(ChangeSet& changes);
  void ShutDown();
  void Reset();
  TUIO::SessionTime FrameTimeOrNow();

  // Set by Open; whoever clears it (Close or a lost connection) shuts down, once.
  std::atomic<bool> open_{false};

  std::mutex cursor_mutex_;
  Items<TUIO::TuioCursor> cursors_;
  Items<TUIO::TuioBlob> blobs_;
  TUIO::SessionTime frame_time_;

  std::mutex rect_mutex_;
  std::vector<TUIO::TuioRect> pending_rects_;
  std::map<int32_t, TUIO::TuioRect> known_rects_;
  std::set<int32_t> rect_alive_;
};

}  // namespace JY_KV_Service
