// Fakes for the screens' collaborators: a frame that emits events on demand, a screen
// factory that hands such frames out and answers serials, a digitizer that records
// what it is sent, and a digitizer pool of recording digitizers.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helper/GestureLayer.h"
#include "records/test/TouchPointMaker.h"

namespace screenfakes {

// Remembers the last size and options, counts option and close calls, and keeps every frame. The
// accessors return copies made under the lock, so a test can inspect them while frames are still
// arriving.
class RecordingDigitizer : public IDigitizerDevice {
 public:
  explicit RecordingDigitizer(int index = 0) : index(index) {}
  void SetPhysicalSize(int32_t width_mm, int32_t height_mm) override {
    std::lock_guard lock(mutex_);
    size = {width_mm, height_mm};
  }
  void SetOptions(const JY_KV_Service::DigitizerOptionSet& set) override {
    std::lock_guard lock(mutex_);
    options = set;
    ++option_calls;
  }
  void SetTransform(const double*, int32_t) override {}
  void SetMode(const DigitizerMode&) override {}
  void SetOutputFlag(uint8_t) override {}
  bool SendsPassivePen() const override { return false; }
  bool SendFrame(const TouchPointData& event) override {
    std::lock_guard lock(mutex_);
    TouchPointData copy = event;
    copy.digitizer.reset();  // no reference cycle through the record
    frames.push_back(copy);
    return true;
  }
  // Only counts. Frames sent after a close are still recorded, so a test can notice them, and
  // closing twice gives 2.
  void Close() override {
    std::lock_guard lock(mutex_);
    ++closes;
  }
  std::vector<TouchPointData> Frames() {
    std::lock_guard lock(mutex_);
    return frames;
  }
  std::pair<int32_t, int32_t> Size() {
    std::lock_guard lock(mutex_);
    return size;
  }
  int Closes() {
    std::lock_guard lock(mutex_);
    return closes;
  }
  int OptionCalls() {
    std::lock_guard lock(mutex_);
    return option_calls;
  }

  // The position in the pool for a virtual digitizer, or -1 for the pool's physical one.
  const int index;

 private:
  std::mutex mutex_;
  std::vector<TouchPointData> frames;
  std::pair<int32_t, int32_t> size{0, 0};
  JY_KV_Service::DigitizerOptionSet options;
  int option_calls = 0;
  int closes = 0;
};

// `count` virtual digitizers; the frame's own digitizer when `physical` is set.
class RecordingPool : public JY_KV_Service::IDigitizerPool {
 public:
  // Creates all the digitizers up front, so repeated requests for one index return the same object
  // and its record builds up across them.
  explicit RecordingPool(int count, bool physical = false) : physical_(physical) {
    for (int i = 0; i < count; ++i) virtuals.push_back(std::make_shared<RecordingDigitizer>(i));
    if (physical) physical_digitizer = std::make_shared<RecordingDigitizer>(-1);
  }
  int GetVirtualDigitizer(int32_t index, std::shared_ptr<IDigitizerDevice>& out) override {
    std::lock_guard lock(mutex_);
    // Noted before the range check, so refused requests show up in Asked() too. With two virtuals,
    // indexes 0 and 1 return 0, while -1 and 2 return 5 and leave `out` as it was.
    asked.push_back(index);
    if (index < 0 || index >= static_cast<int32_t>(virtuals.size())) return 5;
    out = virtuals[static_cast<size_t>(index)];
    return 0;
  }
  int CreatePhysicalDigitizer(JY_KV_Service::IOpenedScreen* screen,
                              std::shared_ptr<IDigitizerDevice>& out) override {
    std::lock_guard lock(mutex_);
    // Refuses when the pool was built without a physical digitizer or when no frame is given;
    // `out` is then untouched.
    if (!physical_ || screen == nullptr) return 5;
    out = physical_digitizer;
    return 0;
  }
  int AttachDigitizer(JY_KV_Service::IOpenedScreen&, const std::shared_ptr<IDigitizerDevice>& device) override {
    std::lock_guard lock(mutex_);
    // Records only the address, for comparing identity. The pool takes no share in the device and
    // does not pass it to the screen, so these pointers must not be used to reach a device that
    // may be gone.
    attached.push_back(device.get());
    return 0;
  }
  std::vector<int32_t> Asked() {
    std::lock_guard lock(mutex_);
    return asked;
  }
  std::vector<const IDigitizerDevice*> Attached() {
    std::lock_guard lock(mutex_);
    return attached;
  }

  std::vector<std::shared_ptr<RecordingDigitizer>> virtuals;
  std::shared_ptr<RecordingDigitizer> physical_digitizer;

 private:
  bool physical_;
  std::mutex mutex_;
  std::vector<int32_t> asked;
  std::vector<const IDigitizerDevice*> attached;
};

// What the fake frames of one factory share.
struct FrameLog {
  std::mutex mutex;
  int opens = 0;
  int closes = 0;
  int open_frames = 0;  // frames open now
  // The highest number of frames open at the same moment. Opening, closing and opening again
  // leaves it at 1; opening a second before closing the first makes it 2.
  int max_open_frames = 0;
  int calibrations = 0;
  std::vector<ScreenOptions> options;
  // One slot for all frames of the factory: the callback set last replaces the earlier one.
  JY_KV_Service::TouchPointFn point_fn = nullptr;
  void* point_context = nullptr;
  JY_KV_Service::ScreenInfoFn info_fn = nullptr;
  void* info_owner = nullptr;

  // Delivers one event to the consumer of the frame opened last.
  void Emit(const TouchPointData& event) {
    // The callback is copied under the lock but called after its release. A consumer may close the
    // frame from inside the callback, and Close takes this same mutex, which would deadlock if it
    // were still held.
    JY_KV_Service::TouchPointFn fn;
    void* context;
    {
      std::lock_guard lock(mutex);
      fn = point_fn;
      context = point_context;
    }
    if (fn != nullptr) fn(event, context);
  }
};

class FakeFrame : public JY_KV_Service::IOpenedScreen {
 public:
  // Counts itself as open on construction. The log is held by reference and must outlive the
  // frame.
  explicit FakeFrame(FrameLog& log) : log_(log) {
    std::lock_guard lock(log_.mutex);
    ++log_.opens;
    ++log_.open_frames;
    log_.max_open_frames = std::max(log_.max_open_frames, log_.open_frames);
  }
  ~FakeFrame() override { Close(); }
  void Close() override {
    // The destructor calls Close as well, so this check keeps a frame that was closed explicitly
    // from being counted twice and from lowering open_frames again.
    if (closed_) return;
    closed_ = true;
    std::lock_guard lock(log_.mutex);
    ++log_.closes;
    --log_.open_frames;
    // Empties the shared slot, so Emit does nothing until a callback is set again. The screen info
    // handler stays in the log.
    log_.point_fn = nullptr;
  }
  bool IsOpen() const override { return !closed_; }
  void ApplyOpenOptions(const ScreenOptions& options) override {
    std::lock_guard lock(log_.mutex);
    log_.options.push_back(options);
  }
  void SetPointCallback(JY_KV_Service::TouchPointFn fn, void* context) override {
    std::lock_guard lock(log_.mutex);
    log_.point_fn = fn;
    log_.point_context = context;
  }
  void SetScreenInfoHandler(JY_KV_Service::ScreenInfoFn fn, void* owner) override {
    std::lock_guard lock(log_.mutex);
    log_.info_fn = fn;
    log_.info_owner = owner;
  }
  void SetCalibration(const double (&)[16]) override {
    std::lock_guard lock(log_.mutex);
    ++log_.calibrations;
  }

 private:
  FrameLog& log_;
  bool closed_ = false;
};

// Opens a FakeFrame for every path unless told otherwise; serials by path.
class FakeFactory : public JY_KV_Service::IScreenFactory {
 public:
  int OpenScreenByPath(const std::wstring&, const ScreenOptions& options,
                       std::unique_ptr<JY_KV_Service::IOpenedScreen>& out) override {
    // A non-zero open_result makes every open fail with that code before a frame exists, so the
    // log's counters do not move.
    if (open_result != 0) return open_result;
    // The caller must pass an empty pointer; a frame already held there is kept and 4 is returned.
    if (out) return 4;
    out = std::make_unique<FakeFrame>(log);
    // Puts the options in the log, one entry per successful open, in the order of opening.
    out->ApplyOpenOptions(options);
    return 0;
  }
  int OpenFirstScreen(ScreenOptions&, std::unique_ptr<JY_KV_Service::IOpenedScreen>&) override { return 8; }
  int ReadDeviceSerial(const std::wstring& path, std::wstring& serial) override {
    const auto it = serials.find(path);
    // An unknown path gives 2 and leaves `serial` unchanged, so a test has to fill `serials` for
    // every path that should have one.
    if (it == serials.end()) return 2;
    serial = it->second;
    return 0;
  }
  int BindScreenInfoHandler(JY_KV_Service::IOpenedScreen& screen, JY_KV_Service::ScreenInfoFn handler,
                            void* owner) override {
    screen.SetScreenInfoHandler(handler, owner);
    ++binds;
    return 0;
  }
  int SetScreenCalibration(const double (&matrix)[16], JY_KV_Service::IOpenedScreen& screen) override {
    screen.SetCalibration(matrix);
    return 0;
  }
  bool IsVistaOrLater() override { return true; }
  // Reports success without storing the callback. Emit reaches only a callback given to the frame
  // through SetPointCallback.
  int BindScreenDataHandler(JY_KV_Service::IOpenedScreen*, JY_KV_Service::TouchPointFn, void*) override {
    return 0;
  }
  int ReleaseDigitizer(std::shared_ptr<IDigitizerDevice>& device) override {
    // Closes before letting go, so the close is recorded even when others still share the device.
    // A null pointer is accepted and also returns 0.
    if (device) device->Close();
    device.reset();
    return 0;
  }
  // The members' digitizers come from the test's own pool.
  int GetVirtualDigitizer(int32_t, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
  int CreatePhysicalDigitizer(JY_KV_Service::IOpenedScreen*, std::shared_ptr<IDigitizerDevice>&) override {
    return 5;
  }
  int AttachDigitizer(JY_KV_Service::IOpenedScreen& screen, const std::shared_ptr<IDigitizerDevice>& device) override {
    screen.SetDigitizer(device);
    return 0;
  }

  // Frames handed out by this factory refer to this log, so they must be destroyed before the
  // factory is.
  FrameLog log;
  int open_result = 0;
  int binds = 0;
  std::map<std::wstring, std::wstring> serials;
};

inline TouchPointData Event(int32_t kind, int32_t id, uint32_t x = 0, uint32_t y = 0, uint32_t w = 0,
                            uint32_t h = 0) {
  return records_test::TouchPoint(kind, id, x, y, w, h);
}

}  // namespace screenfakes
