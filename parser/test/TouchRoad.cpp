#include "parser/test/TouchRoad.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include "parser/TCvScreen.h"
#include "platform/BulkChannel.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "records/ParserConfigLoader.h"
#include "records/TouchEventRecords.h"

namespace touchroad {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Holds the frame's first data frame until the screen can take it. In stepped pacing
// the frame makes a frame per read, so a bulk reader that starts before the screen
// knows the frame would otherwise use up the warm-up (and, on a busy machine, the
// scene's start) in frames the screen must drop. Answers pass at once.
//   model A  the description is an answer on the bulk stream itself, asked for
//            twice (when the screen opens, and by ReadProperties). At each request
//            the one frame the reader may hold passes (the answer comes right after
//            it); the gate opens once the screen has applied the answer to the last
//            request whole (its last step sets the ambient and shadow learners up
//            anew). Opening it at the first request let the reader, which makes frames
//            as fast as it reads, run on while the second answer waited: applied after
//            the scene had begun, it made the learners take the scene's first touches
//            for the untouched frame, and a hand held from the start came down about
//            56 frames late (one run in twenty of an unsanitized build);
//   model B  the description comes through the HID side on another thread: the
//            gate opens when the screen has applied it.
class ReadyGate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Model A: the screen wrote a description request (one held frame passes); it
  // applied an answer whole; no further request follows (ReadProperties returned).
  // The gate opens when the last request is answered.
  void Requested() {
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      ++passes_;
    }
    cv_.notify_all();
  }
  void Applied() {
    std::lock_guard lock(mutex_);
    ++applied_;
    OpenWhenAnsweredLocked();
  }
  void RequestsDone() {
    std::lock_guard lock(mutex_);
    requests_done_ = true;
    OpenWhenAnsweredLocked();
  }
  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      ++cancels_;
    }
    cv_.notify_all();
  }
  // True when open; false when cancelled meanwhile. Gives up waiting (true) after a
  // minute, so a screen that never gets ready fails the test's checks, not the run.
  bool Wait() {
    std::unique_lock lock(mutex_);
    const uint64_t cancels = cancels_;
    cv_.wait_for(lock, std::chrono::seconds(60),
                 [&] { return open_ || passes_ > 0 || cancels_ != cancels; });
    if (!open_ && passes_ > 0 && cancels_ == cancels) --passes_;
    return open_ || cancels_ == cancels;
  }

 private:
  void OpenWhenAnsweredLocked() {
    if (open_ || !requests_done_ || applied_ < requests_) return;
    open_ = true;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  uint64_t cancels_ = 0;
  uint64_t passes_ = 0;
  uint64_t requests_ = 0;
  uint64_t applied_ = 0;
  bool requests_done_ = false;
};

class GatedChannel : public platform::BulkChannel {
 public:
  GatedChannel(std::shared_ptr<platform::BulkChannel> inner, std::shared_ptr<ReadyGate> gate,
               bool open_on_request)
      : inner_(std::move(inner)), gate_(std::move(gate)), open_on_request_(open_on_request) {}
  int Open(const std::wstring& path) override { return inner_->Open(path); }
  void Close() override {
    gate_->Cancel();
    inner_->Close();
  }
  bool IsOpen() const override { return inner_->IsOpen(); }
  int Read(std::span<uint8_t> buffer, size_t* transferred) override {
    const int result = inner_->Read(buffer, transferred);
    if (result == 0 && *transferred >= 4) {
      const uint32_t kind = Le32(buffer.data());
      if ((kind == simframe::kKindMeasurement || kind == simframe::kKindDevicePoints) &&
          !gate_->Wait()) {
        *transferred = 0;
        return platform::kBulkErrorOperationAborted;
      }
    }
    return result;
  }
  int Write(std::span<const uint8_t> data, size_t* written) override {
    static constexpr uint8_t kDescriptionRequest[] = {0x10, 0x02, 0x05, 0xFF};
    const int result = inner_->Write(data, written);
    if (open_on_request_ && result == 0 && data.size() >= 4 &&
        std::equal(data.begin(), data.begin() + 4, kDescriptionRequest)) {
      gate_->Requested();
    }
    return result;
  }
  int ResetPipe() override { return inner_->ResetPipe(); }
  int GetSerial(std::wstring* serial) override { return inner_->GetSerial(serial); }
  int GetDriverVariant(uint32_t* variant) override { return inner_->GetDriverVariant(variant); }
  void CancelAll() override {
    gate_->Cancel();
    inner_->CancelAll();
  }

 private:
  const std::shared_ptr<platform::BulkChannel> inner_;
  const std::shared_ptr<ReadyGate> gate_;
  const bool open_on_request_;
};

// The screen with a recording output callback. It learns which frame of the
// simulated frame each processed frame is:
//   model A  the bulk data thread hands every frame it queues to RecordRawData right
//            after reading it, when the frame's newest frame is that one (stepped
//            pacing makes a frame per read); the processing thread finds it again
//            in OnBulkFrame by its content (the data thread drops some frames before
//            recording, never after);
//   model B  the point packet's tail carries the frame's time stamp.
class RoadScreen : public CTCvScreen {
 public:
  RoadScreen(std::shared_ptr<simframe::SimFrame> frame, int64_t warmup, double period_ms,
             const std::string& config_folder, std::shared_ptr<ReadyGate> gate, bool bulk_model)
      : frame_(std::move(frame)),
        warmup_(warmup),
        period_ms_(period_ms),
        gate_(std::move(gate)),
        bulk_model_(bulk_model) {
    SetOutputCallback(&RoadScreen::OnEvent, this);
    // The program folder is fixed for a process once asked for; the test's own folder
    // is named here instead.
    SetConfigLoader(FolderConfigLoader(config_folder));
  }
  ~RoadScreen() override { SetOutputCallback(nullptr, nullptr); }

  void OnHardwareProperties(const DeviceProperties& properties) override {
    CTCvScreen::OnHardwareProperties(properties);
    // Model A: the rest of the answer (the learners' set-up) is applied on this
    // thread before it takes the next frame.
    if (bulk_model_) {
      gate_->Applied();
    } else if (IsGeometryReady()) {
      gate_->Open();
    }
  }

  void RecordRawData(const uint8_t* data, int length) override {
    if (length > 4 && Le32(data) == simframe::kKindMeasurement) {
      std::lock_guard lock(mutex_);
      recorded_.push_back({Fnv1a(data + 4, static_cast<size_t>(length - 4)),
                           static_cast<int64_t>(frame_->FramesMade()) - 1});
    }
    CTCvScreen::RecordRawData(data, length);
  }

  void OnBulkFrame(const uint8_t* data, int length) override {
    if (length >= 12) {
      const uint32_t kind = Le32(data);
      if (kind == simframe::kKindMeasurement) {
        const uint64_t hash = Fnv1a(data + 4, static_cast<size_t>(length - 4));
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(recorded_.begin(), recorded_.end(),
                                        [&](const Recorded& r) { return r.hash == hash; });
        if (found != recorded_.end()) {
          SetFrameLocked(found->index);
          recorded_.erase(recorded_.begin(), found + 1);
        }
      } else if (kind == simframe::kKindDevicePoints) {
        // The newest frame made is this one or one of the few read after it.
        const auto stamp = static_cast<uint16_t>(data[length - 4] | data[length - 3] << 8);
        const int64_t newest = static_cast<int64_t>(frame_->FramesMade()) - 1;
        std::lock_guard lock(mutex_);
        for (int64_t f = newest; f >= 0 && f > newest - 64; --f) {
          if (simframe::PointPacketTimeStamp(static_cast<uint64_t>(f), period_ms_) == stamp) {
            SetFrameLocked(f);
            break;
          }
        }
      }
    }
    CTCvScreen::OnBulkFrame(data, length);
  }

  std::vector<RoadEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool Handed(int64_t* first, int64_t* last) {
    std::lock_guard lock(mutex_);
    *first = first_;
    *last = current_;
    return handed_;
  }

 private:
  struct Recorded {
    uint64_t hash;
    int64_t index;
  };
  void SetFrameLocked(int64_t index) {
    current_ = index - warmup_;
    if (!handed_) first_ = current_;
    handed_ = true;
  }
  static void OnEvent(const TouchPointData* event, void* context) {
    auto* self = static_cast<RoadScreen*>(context);
    std::lock_guard lock(self->mutex_);
    self->events_.push_back({event->kind, event->id, event->x, event->y, self->current_});
  }

  const std::shared_ptr<simframe::SimFrame> frame_;
  const int64_t warmup_;
  const double period_ms_;
  const std::shared_ptr<ReadyGate> gate_;
  const bool bulk_model_;
  std::mutex mutex_;
  std::deque<Recorded> recorded_;
  bool handed_ = false;
  int64_t first_ = 0;
  int64_t current_ = 0;
  std::vector<RoadEvent> events_;
};

std::string KindName(int32_t kind) {
  switch (kind) {
    case kFrameBegin: return "begin";
    case kFrameEnd: return "end";
    case kTouchDown: return "down";
    case kTouchMove: return "move";
    case kTouchUp: return "up";
    default: return "kind" + std::to_string(kind);
  }
}

std::string Describe(const RoadEvent& e) {
  std::string text = KindName(e.kind) + "(" + std::to_string(e.id) + ")";
  if (e.kind != kFrameBegin && e.kind != kFrameEnd)
    text += " at " + std::to_string(e.x) + "," + std::to_string(e.y);
  return text + " in frame " + std::to_string(e.frame);
}

bool IsPoint(const RoadEvent& e) {
  return e.kind == kTouchDown || e.kind == kTouchMove || e.kind == kTouchUp;
}

}  // namespace

int64_t RoadRun::FrameAt(double t_ms) const {
  return static_cast<int64_t>(std::ceil(t_ms / period_ms - 1e-9));
}

std::vector<RoadEvent> RoadRun::EventsIn(int64_t frame) const {
  std::vector<RoadEvent> out;
  for (const RoadEvent& e : events)
    if (e.frame == frame) out.push_back(e);
  return out;
}

std::vector<RoadEvent> RoadRun::PointEvents() const {
  std::vector<RoadEvent> out;
  for (const RoadEvent& e : events)
    if (IsPoint(e)) out.push_back(e);
  return out;
}

std::map<int32_t, std::vector<RoadEvent>> RoadRun::ById() const {
  std::map<int32_t, std::vector<RoadEvent>> out;
  for (const RoadEvent& e : events)
    if (IsPoint(e)) out[e.id].push_back(e);
  return out;
}

uint32_t DeviceUnitsX(double x_mm) {
  return static_cast<uint32_t>(std::clamp(std::round(32767.0 * x_mm / simframe::kWidthMm), 0.0, 32767.0));
}
uint32_t DeviceUnitsY(double y_mm) {
  return static_cast<uint32_t>(std::clamp(std::round(32767.0 * y_mm / simframe::kHeightMm), 0.0, 32767.0));
}

CCvScreen::ConfigLoader FolderConfigLoader(const std::string& folder) {
  return [folder](const std::string& serial, ParserSettings& settings,
                  ParserScreenChoices& choices) {
    ParserConfigSources sources;
    sources.folder = folder;
    bool section_found = false;
    return LoadParserConfig(serial, settings, choices, section_found, sources);
  };
}

std::string PlainUserConfig(const std::string& extra) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<kavrel>\n"
         "  <parser smooth=\"false\" interpolate_count=\"0\">\n"
         "    <click_optimize use=\"false\"/>\n"
         "    <stylus use=\"false\"/>\n"
         "    <force_touch use=\"false\"/>\n"
         "    <anti_jitter use=\"false\"/>\n"
         "    <idle_state use=\"false\"/>\n"
         "    <tracker algorithm=\"km\"/>\n" +
         extra +
         "  </parser>\n"
         "</kavrel>\n";
}

TouchRoad::TouchRoad(RoadConfig config) {
  static std::atomic<int> serial{0};
  home_ = std::filesystem::temp_directory_path() /
          ("kavrel-touchroad-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(home_);
  std::filesystem::create_directories(home_);
  home_env_.emplace("KAVREL_HOME", home_.string());
  if (config == RoadConfig::kPlain) WriteProgramFile("usercfg.xml", PlainUserConfig());
}

TouchRoad::~TouchRoad() {
  home_env_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void TouchRoad::WriteProgramFile(const std::string& name, const std::string& text) {
  std::ofstream out(home_ / name, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << "cannot write " << (home_ / name);
}

RoadRun TouchRoad::Run(const std::string& scene_text, simframe::Model model, uint32_t timeout_ms) {
  RoadRun run;
  simframe::Scene scene;
  std::string error;
  const std::string builtin = simframe::BuiltInSceneText(scene_text);
  if (!simframe::ParseScene(builtin.empty() ? scene_text : builtin, &scene, &error)) {
    ADD_FAILURE() << "scene does not parse: " << error;
    return run;
  }
  scene.model = model;
  run.period_ms = 1000.0 / scene.rate_fps;
  const int64_t warmup = scene.warmup_frames;

  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &clock_;
  options.noise = level_jitter_;
  options.sawtooth_mm = sawtooth_mm_;
  options.seed = seed_;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedClockOverride clock(clock_);
  auto gate = std::make_shared<ReadyGate>();
  platform::DeviceBackendSet set = simframe::MakeSimBackends(frame);
  set.bulk = [inner = set.bulk, gate, model](const std::wstring& path, uint32_t* error)
      -> std::shared_ptr<platform::BulkChannel> {
    std::shared_ptr<platform::BulkChannel> channel = inner(path, error);
    if (!channel) return nullptr;
    return std::make_shared<GatedChannel>(std::move(channel), gate, model == simframe::Model::kBulk);
  };
  platform::ScopedDeviceBackends backends(std::move(set));
  {
    RoadScreen screen(frame, warmup, run.period_ms, home_.string(), gate, model == simframe::Model::kBulk);
    const std::wstring path =
        model == simframe::Model::kBulk ? frame->Identity().bulk : frame->Identity().hid_command;
    run.opened = screen.OpenDevice(path) == 0;
    if (run.opened) {
      screen.ReadProperties();
      if (model == simframe::Model::kBulk) gate->RequestsDone();
      run.finished = frame->WaitFinished(timeout_ms);
    }
    screen.ReleaseParser();
    run.events = screen.Events();
    screen.Handed(&run.first_frame, &run.last_frame);
    const ParserGeometry& g = screen.Geometry();
    run.s = g.spacing_x;
    run.p = g.k > 0 ? 1.0 / g.k : 0;
    run.phys_x = g.phys_x;
    run.phys_y = g.phys_y;
  }
  return run;
}

::testing::AssertionResult CheckBracketed(const std::vector<RoadEvent>& events) {
  bool open = false;
  int32_t number = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const RoadEvent& e = events[i];
    if (e.kind == kFrameBegin) {
      if (open) return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " inside a frame";
      open = true;
      number = e.id;
    } else if (e.kind == kFrameEnd) {
      if (!open) return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " without a begin";
      if (e.id != number)
        return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " ends frame " << number;
      open = false;
    } else if (!open) {
      return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " outside a frame";
    }
  }
  if (open) return ::testing::AssertionFailure() << "the last frame has no end";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CheckIdSequences(const std::vector<RoadEvent>& events) {
  std::map<int32_t, bool> down;
  for (size_t i = 0; i < events.size(); ++i) {
    const RoadEvent& e = events[i];
    if (!IsPoint(e)) continue;
    bool& is_down = down[e.id];
    if (e.kind == kTouchDown) {
      if (is_down) return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " while down";
      is_down = true;
    } else if (!is_down) {
      return ::testing::AssertionFailure() << "event " << i << ": " << Describe(e) << " before a down";
    } else if (e.kind == kTouchUp) {
      is_down = false;
    }
  }
  for (const auto& [id, is_down] : down)
    if (is_down) return ::testing::AssertionFailure() << "id " << id << " never went up";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CheckCompleteRun(const RoadRun& run) {
  if (!run.opened) return ::testing::AssertionFailure() << "the screen did not open";
  if (!run.finished) return ::testing::AssertionFailure() << "the frame did not finish";
  ::testing::AssertionResult bracketed = CheckBracketed(run.events);
  if (!bracketed) return bracketed;
  return CheckIdSequences(run.events);
}

::testing::AssertionResult CheckNothingAfter(const std::vector<RoadEvent>& events, int64_t frame) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].frame > frame)
      return ::testing::AssertionFailure() << "event " << i << ": " << Describe(events[i])
                                           << " after frame " << frame;
  return ::testing::AssertionSuccess();
}

std::string KindsText(const std::vector<RoadEvent>& events) {
  std::string text;
  for (const RoadEvent& e : events) {
    if (!text.empty()) text += ' ';
    text += KindName(e.kind);
    if (IsPoint(e)) text += "(" + std::to_string(e.id) + ")";
  }
  return text;
}

}  // namespace touchroad
