// The TUIO output endpoint over OSC/UDP.
//
// Producers push TouchPoint records, each frame bracketed by a frame-begin and a
// frame-end record; the worker thread turns them into cursors, rectangles or blobs of
// a TuioSender that sends to every configured target. Configure it while stopped:
// Stop, SetEndpoint once per target, SetCoordMode, SetUpdateMode, SetProfile, Start.
// Targets that cannot be opened are retried with every record.
//
// Threads: Handle runs on the worker only, without a lock. Start, Stop and the
// destructor hold mutex_ throughout: Start sets the sender up before it starts the
// worker (and leaves a running worker alone), Stop and the destructor join the
// worker before they touch the sender, so the worker never shares it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/DataHandlerThread.h"
#include "tuio/IJYTuioServer.h"
#include "tuio/TouchPoint.h"
#include "tuio/TuioCoordTraslator.h"
#include "tuio/TuioSender.h"

namespace JY_KV_Service {

class TuioServerWrapper : public DataHandlerThread<TouchPoint>, public IJYTuioServer {
 public:
  TuioServerWrapper() = default;
  ~TuioServerWrapper() override;

  int SetEndpoint(const char* host, int port) override;
  void SetCoordMode(int mode) override;
  void SetUpdateMode(int mode) override;
  void SetProfile(int profile, bool useSendTo) override;
  void Push(const TouchPoint& point) override { DataHandlerThread<TouchPoint>::Push(point); }
  void PushHeld(const TouchPoint& point) override { DataHandlerThread<TouchPoint>::PushHeld(point); }
  int Start() override;
  // Stops the worker (queued records are handled first), removes every cursor, blob
  // and rectangle with closing bundles, forgets the targets and deletes the sender.
  void Stop() override;

 protected:
  void Handle(const TouchPoint& point) override;

 private:
  bool EnsureSender();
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
};

}  // namespace JY_KV_Service
