// The TUIO output endpoint over OSC/UDP.
//
// Producers push TouchPoint records, each frame bracketed by a frame-begin and a
// frame-end record; the worker thread turns them into cursors, rectangles or blobs of
// a TuioSender that sends to every configured target. Configure it while stopped:
// Stop, SetEndpoint once per target, SetCoordMode, SetUpdateMode, SetProfile, Start.
// Targets given as dotted addresses that cannot be opened are retried with every
// record. Host names are looked up on the wrapper's own resolver thread, never on
// the worker or a producer: once at Start, and again only when the sender cannot be
// opened, after a back-off that doubles from kFirstRetryMs to kMaxRetryMs (a name
// that does not resolve is logged once per try). Until the names are resolved the
// records are handled without output.
//
// Push does not wait on a worker that is behind: a frame that begins while
// kDropFramesAt records wait is dropped whole (counted, the log line rate-limited);
// its "up" records are kept and sent in the next frame that goes, so that no touch
// stays alive at the peer. The room left below the queue's back-pressure mark takes a
// frame of up to kBackPressureThreshold - kDropFramesAt records without a wait.
//
// Threads: Handle runs on the worker only, without a lock. Start, Stop and the
// destructor hold mutex_ throughout: Start sets the sender up before it starts the
// worker (and leaves a running worker alone), Stop and the destructor end the
// resolver (which gives up a lookup at once) and join the worker before they touch
// the sender, so the worker never shares it. Locks, in this order: mutex_ ->
// the queue's lock -> resolved_mutex_; push_mutex_ -> the queue's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/DataHandlerThread.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "tuio/IJYTuioServer.h"
#include "tuio/RateLimitedLog.h"
#include "tuio/TouchPoint.h"
#include "tuio/TuioCoordTraslator.h"
#include "tuio/TuioSender.h"
#include "tuio/UdpSocket.h"

namespace JY_KV_Service {

class TuioServerWrapper : public DataHandlerThread<TouchPoint>, public IJYTuioServer {
 public:
  // Looks a host name up: true with the IPv4 address in host byte order. Must give up
  // soon after `cancelled` holds.
  using HostResolver =
      std::function<bool(const std::string& host, uint32_t* address, const std::atomic<bool>& cancelled)>;
  static constexpr uint32_t kFirstRetryMs = 1000;
  static constexpr uint32_t kMaxRetryMs = 60000;
  static constexpr size_t kDropFramesAt = kBackPressureThreshold / 2;

  explicit TuioServerWrapper(HostResolver resolver = ResolveHostNameUnless) : resolver_(std::move(resolver)) {}
  ~TuioServerWrapper() override;

  int SetEndpoint(const char* host, int port) override;
  void SetCoordMode(int mode) override;
  void SetUpdateMode(int mode) override;
  void SetProfile(int profile, bool useSendTo) override;
  void Push(const TouchPoint& point) override { PushRecord(point, /*held=*/false); }
  void PushHeld(const TouchPoint& point) override { PushRecord(point, /*held=*/true); }
  // Frames dropped by Push for a full queue since construction.
  uint64_t DroppedFrames() const { return dropped_frames_.load(); }
  int Start() override;
  // Stops the worker (queued records are handled first), removes every cursor, blob
  // and rectangle with closing bundles, forgets the targets and deletes the sender.
  void Stop() override;

 protected:
  void Handle(const TouchPoint& point) override;

 private:
  void PushRecord(const TouchPoint& point, bool held);
  bool EnsureSender();
  void StartResolver();
  void StopResolver();
  void ResolverLoop(const std::vector<TUIO::TuioSender::Target>& targets);
  void HandleCursor(const TouchPoint& point, bool immediate);
  void HandleRect(const TouchPoint& point, bool immediate);
  void HandleBlob(const TouchPoint& point, bool immediate);

  std::mutex mutex_;
  std::unique_ptr<TUIO::TuioSender> sender_;
  bool open_wanted_ = false;
  std::map<int32_t, TUIO::TuioCursor*> cursors_;
  std::map<int32_t, TUIO::TuioBlob*> blobs_;
  std::vector<TUIO::TuioSender::Target> targets_;
  TuioCoordTraslator translator_;
  int coord_mode_ = 0;
  int update_mode_ = 0;
  int profile_ = 0;
  bool use_send_to_ = false;

  // Targets with their names looked up (dotted addresses), published by the resolver.
  HostResolver resolver_;
  platform::Thread resolver_thread_;
  platform::Event resolver_wake_;  // a stop, or the worker asking for another lookup
  std::atomic<bool> resolver_stop_{false};
  std::atomic<bool> resolved_{false};
  bool has_names_ = false;  // written by Start while the worker is stopped
  std::mutex resolved_mutex_;
  std::vector<TUIO::TuioSender::Target> resolved_targets_;

  std::mutex push_mutex_;  // the producers' frame-drop state
  bool dropping_frame_ = false;
  static constexpr size_t kMaxHeldUps = 1024;
  std::vector<TouchPoint> held_ups_;  // "up" records of dropped frames
  std::atomic<uint64_t> dropped_frames_{0};
  RateLimitedLog drop_log_;
};

}  // namespace JY_KV_Service
