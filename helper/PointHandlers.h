// The three point-handler workers: they take the touch events the screens queued and
// offer each point to the gesture layer; when touch output is on (and, with mouse-key
// simulation, when the gesture layer lets the point pass) the point goes on to the
// digitizer output of its screen.
//
// Each worker handles its own queue in order on its own thread. The touch output flag
// they read is the server object's (set by the option block).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataHandlerThread.h"
#include "helper/CompositeScreen.h"
#include "helper/EdgeSwipeFilter.h"
#include "helper/GestureLayer.h"
#include "helper/MultiDisplayScreenPoint.h"
#include "records/TouchEventRecords.h"
#include "tuio/TouchPoint.h"

namespace JY_KV_Service {


// Sees each event as it reaches a worker, before the gesture layer (set before Start).
using PointObserver = std::function<void(const TouchPoint& point)>;

// The decision common to the three workers: gesture layer first, then whether the
// point goes on to a digitizer.
class PointOutputGate {
 public:
  explicit PointOutputGate(IKVServer& server) : server_(server) {}
  bool Offer(const TouchPoint& point) const;

 private:
  IKVServer& server_;
};

class TouchPointDataHandler : public DataHandlerThread<TouchPointData> {
 public:
  explicit TouchPointDataHandler(IKVServer& server);
  ~TouchPointDataHandler() override { Stop(); }

  void SetCurrentApplication(const std::string& name);
  std::string CurrentApplication() const;
  void SetObserver(PointObserver observer) { observer_ = std::move(observer); }
  // The edge swipe filter of this screen's events (settings may be set from any thread).
  EdgeSwipeFilter& Filter() { return filter_; }

 protected:
  void Handle(const TouchPointData& event) override;

 private:
  PointOutputGate gate_;
  EdgeSwipeFilter filter_;
  int32_t frame_begin_value_ = 0;
  int32_t output_frame_counter_ = 0;
  PointObserver observer_;
  mutable std::mutex app_mutex_;
  std::string current_app_;
};

class CompositeScreenPointHandler : public DataHandlerThread<CompositeScreenPoint> {
 public:
  CompositeScreenPointHandler(IKVServer& server, const CompositeScreen& screen)
      : gate_(server), screen_(screen) {}
  ~CompositeScreenPointHandler() override { Stop(); }
  void SetObserver(PointObserver observer) { observer_ = std::move(observer); }

 protected:
  void Handle(const CompositeScreenPoint& point) override;

 private:
  PointOutputGate gate_;
  PointObserver observer_;
  const CompositeScreen& screen_;
};

class MultiDisplayScreenPointHandler : public DataHandlerThread<MultiDisplayScreenPoint> {
 public:
  // The digitizer outputs of the multi-display screen's displays, taken under its
  // display lock.
  using DisplayDigitizers = std::function<std::vector<std::shared_ptr<IDigitizerDevice>>()>;

  explicit MultiDisplayScreenPointHandler(IKVServer& server, DisplayDigitizers displays = {})
      : gate_(server), displays_(std::move(displays)) {}
  ~MultiDisplayScreenPointHandler() override { Stop(); }
  void SetObserver(PointObserver observer) { observer_ = std::move(observer); }

 protected:
  // Frame begin and end go once to each distinct digitizer of the displays (in blent
  // layout every display shares one).
  void Handle(const MultiDisplayScreenPoint& point) override;

 private:
  PointOutputGate gate_;
  DisplayDigitizers displays_;
  PointObserver observer_;
};

}  // namespace JY_KV_Service
