// One SDK client inside the engine: a gesture translator for the application the client
// registered, and the client the window server sends points, gestures, screen
// information and UI replies to. What goes over the socket is decided by the sender of
// the client's protocol version (SocketClientSender.h).
//
// Paths:
//  - application path (OnTouchPoint, with SDK_APP_POINTS): moves within the client's move
//    threshold are left out; a frame's begin is passed just before its first surviving
//    point and its end only when the begin was, so a frame whose points were all left
//    out sends nothing;
//  - all-points path (BroadcastPoint, with SDK_ALL_POINTS) and the application path both
//    end in SendPoint: a client above version 0x101 gets nothing before its first frame
//    begin, and in that first frame moves arrive as downs; positions become desktop
//    pixels, or the client's own resolution after "set_rawdata_resolution".
//
// Threads: requests (SetFlags, SetVersion, SetMoveThreshold, SetRawResolution,
// SetApplication) come from the socket thread, points from the window server's point
// thread, gestures from the gesture queue's worker.
// Locks, in this order: pathMutex_ (the application path's state) -> lock_ (the sender,
// the first-frame state and the raw-data scale). Every call into the sender holds lock_;
// nothing here posts to the gesture queue or blocks on a socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gestures/sdk/SdkPorts.h"
#include "gestures/sdk/SocketClientSender.h"
#include "gestures/translator/GestureTranslator.h"

namespace JY_KV_Service {

class SocketTranslator : public GestureTranslator, public SdkClient {
 public:
  // A version-0x100 client (SocketClientSender_1) of `socket`, sending through `server`,
  // which must outlive it.
  SocketTranslator(int socket, SdkSocketSend& server);
  ~SocketTranslator() override;
  SocketTranslator(const SocketTranslator&) = delete;
  SocketTranslator& operator=(const SocketTranslator&) = delete;

  // --- GestureTranslator ---
  // With SDK_APP_GESTURES: the recogniser's move tolerance becomes the client's move
  // threshold (in pixels, converted to touch units); End gives the saved one back.
  void Begin(platform::WindowHandle window) override;
  void End() override;
  // With SDK_APP_GESTURES: "gesture".
  void OnGesture(const GestureEvent& event) override;
  // The application path (see above); `rawMoveTolerance` in millimetres.
  void OnTouchPoint(const PointItem& item, double rawMoveTolerance) override;
  // The registered application name.
  std::string GetName() const override;

  // --- SdkClient ---
  int Socket() const override { return socket_; }
  int32_t Flags() const override { return flags_.load(); }
  int32_t Version() const override { return version_.load(); }
  void SendPoint(const PointItem& item) override;
  void SendGesture(const GestureEvent& event) override;
  void SendScreenInfo(const ScreenInfo& info) override;
  void SendResolution(int32_t width, int32_t height) override;
  void SendUiReply(int32_t code, const std::vector<ExternalValue>& values) override;

  // --- what requests change ---
  // The normalised flags, replacing the previous ones.
  void SetFlags(int32_t flags) { flags_.store(flags); }
  // A new version gets a new sender (the old one's collected points are dropped); the
  // same version keeps the sender and the frame it is collecting.
  void SetVersion(int32_t version);
  // "send_threshold": 0 passes every move, negative uses the window server's raw move
  // tolerance, positive is a distance in desktop pixels.
  void SetMoveThreshold(double threshold) { moveThreshold_.store(threshold); }
  double MoveThreshold() const { return moveThreshold_.load(); }
  // "set_rawdata_resolution": points are scaled to x by y instead of desktop pixels
  // (scale x / 32768, y / 32768; a negative size means desktop pixels again).
  void SetRawResolution(int32_t x, int32_t y);
  // The application the client registered (name lower-cased).
  void SetApplication(const std::string& appName, int32_t processId);
  int32_t ProcessId() const { return processId_.load(); }

 private:
  struct Extent {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  bool KeepMove(const PointItem& item, double rawMoveTolerance);
  void SendPointLocked(const PointItem& item);

  const int socket_;
  SdkSocketSend& server_;
  std::atomic<int32_t> flags_{0};
  std::atomic<double> moveThreshold_{-1.0};
  std::atomic<double> savedTolerance_{-1.0};
  mutable std::mutex nameMutex_;
  std::string appName_;
  std::atomic<int32_t> processId_{-1};
  std::atomic<int32_t> version_{0x100};

  std::mutex pathMutex_;
  std::unordered_map<int16_t, Extent> lastPoints_;
  PointItem frameBegin_;
  bool frameBeginSent_ = false;

  std::mutex lock_;
  double rawScaleX_ = -1.0;
  double rawScaleY_ = -1.0;
  std::unique_ptr<ISocketClientSender> sender_;
  bool firstFramePending_ = true;
  bool firstFrameStarted_ = false;
};

}  // namespace JY_KV_Service
