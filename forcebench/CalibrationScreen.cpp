/*
 * Feeds the frame's data and finger events into the calibration procedure and carries out what the
 * procedure asks for in return. The slots let the base class handle the input first, call the
 * procedure under procedure_mutex_, and pass the returned effects to Apply once that lock is
 * released. Apply stores the table, reports the result back to the procedure and then posts to the
 * window. Painting takes a snapshot under the same mutex and draws it under paint_mutex_, so slow
 * drawing does not hold up the frame's thread.
 */
#include "forcebench/CalibrationScreen.h"

#include <cstdint>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/base/TrackedMutex.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "tracking/ForceTableFile.h"

namespace forcebench {

// The estimator's statistics through the screen; used under procedure_mutex_.
class CalibrationScreen::Signals : public ICalibrationSignals {
 public:
  explicit Signals(const CalibrationScreen& screen) : screen_(screen) {}
  // Called back from inside procedure_.Step, so procedure_mutex_ is already held here; taking it
  // again would deadlock.
  void GetSectionStatistics(int section, ForceSectionStatistics* out) override {
    screen_.GetSectionStatistics(section, out);
  }

 private:
  const CalibrationScreen& screen_;
};

CalibrationScreen::CalibrationScreen(ICalibrationWindow* window, int screen_width, int screen_height,
                                     const platform::Clock& clock, JY_KV_Service::VirtualDigitizerPool* pool)
    : window_(window),
      clock_(clock),
      screen_width_(screen_width),
      screen_height_(screen_height),
      procedure_(clock, screen_width, screen_height) {
  using JY_KV_Service::VirtualDigitizerPool;
  VirtualDigitizerPool& digitizers = pool != nullptr ? *pool : VirtualDigitizerPool::Instance();
  std::shared_ptr<JY_KV_Service::VirtualDigitizerDevice> device;
  // Slot 0 of the pool is the only one tried. When it yields no device, neither the options nor
  // the output callback are set and the screen is still usable.
  if (digitizers.Get(0, device) && device) {
    JY_KV_Service::DigitizerOptionSet options;
    options.dbclick_enable = 1;
    options.dbclick_interval = 1000;
    options.dbclick_dis = 36.0;
    options.writing_enable = 1;
    options.max_length_of_pen_up = 4.0;
    options.max_wait_frame_count = 4;
    options.ratio_area_decrease_to = 0.6;
    options.send_passive_pen = -1;
    device->SetOptions(options);
    SetDigitizer(device);
    SetOutputCallback(&CalibrationScreen::OnOutputEvent, this);
  }
}

CalibrationScreen::~CalibrationScreen() {
  // The device threads call the overrides above: stop them while this object is whole.
  Close();
  ReleaseParser();
  SetDigitizer(nullptr);
}

// The context pointer is not needed because the event carries its own digitizer; events without
// one are dropped.
void CalibrationScreen::OnOutputEvent(const TouchPointData* event, void*) {
  if (event != nullptr && event->digitizer) event->digitizer->SendFrame(*event);
}

void CalibrationScreen::SetRequestedCounts(int sections, int rows, int columns) {
  std::lock_guard lock(procedure_mutex_);
  procedure_.SetRequestedCounts(sections, rows, columns);
}

void CalibrationScreen::SetTrace(CalibrationProcedure::Trace trace) {
  std::lock_guard lock(procedure_mutex_);
  procedure_.SetTrace(std::move(trace));
}

void CalibrationScreen::OnHardwareProperties(const DeviceProperties& properties) {
  CCvScreen::OnHardwareProperties(properties);
  IdleConfig idle;
  idle.enable = false;
  idle.scan_interval = 500;
  idle.ignore_count = 0;
  SetIdleConfig(idle);
  int width_mm = 0;
  std::string serial;
  {
    // Width and serial are copied out in this scope, so the file access and the procedure's lock
    // further down work on locals.
    device::LockUnlessHeld lock(OutputMutex());
    MutableSettings().force.use = 1;
    width_mm = Geometry().phys_x;
    serial = Properties().SerialText();
  }
  // Only the file's sizes are used; a file of no sections counts as unreadable.
  std::unique_ptr<ForceTableSet> file_table;
  const std::string path = ForceTableFilePath(serial);
  // After an empty path or a failed read SetUp receives null, which leaves it the requested counts
  // or the 1 x 3 x 3 grid.
  if (!path.empty() && !ReadForceTableFile(path, &file_table)) file_table.reset();
  CalibrationEffects fx;
  ForceTableSet table;
  {
    std::lock_guard lock(procedure_mutex_);
    fx = procedure_.SetUp(file_table.get());
    table = procedure_.ResultTable();
    serial_ = serial;
  }
  // This copy was taken right after SetUp under the same lock, so it has the new grid's sizes and
  // holds only zeros.
  AssignForceTable(table);
  if (width_mm > 0) {
    std::lock_guard lock(procedure_mutex_);
    // Five width units in pixels. Multiplying first keeps the precision of the integer division:
    // 1920 pixels over 1200 units give 9600 / 1200 = 8, while 1920 / 1200 * 5 would give 5. A
    // width of 0 keeps the initial radius of 15.
    target_radius_ = screen_width_ * 5 / width_mm;
  }
  Apply(std::move(fx));
}

void CalibrationScreen::GetSectionStatistics(int section, ForceSectionStatistics* out) const {
  int32_t ints[2];
  float floats[4];
  // Either all six fields are written or none, so the caller's preset values survive when a
  // section has no statistics.
  if (out == nullptr || !CopyForceSectionStatistics(section, ints, floats)) return;
  out->max_drop_long = ints[0];
  out->max_drop_short = ints[1];
  out->mean_drop_long = floats[0];
  out->mean_drop_short = floats[1];
  // The third float is the fifth statistic overall, the pressure signal.
  out->drop_measure = floats[2];
  out->level_change_short = floats[3];
}

// Runs one procedure step for each data slot call. The adapter lives only for this call, and the
// statistics are read while procedure_mutex_ is held, which fixes the lock order towards the
// stylus mutex.
void CalibrationScreen::CalibrationStep() {
  const bool pressure = HasFeatureBit0() != 0;
  CalibrationEffects fx;
  {
    std::lock_guard lock(procedure_mutex_);
    Signals source(*this);
    fx = procedure_.Step(source, pressure);
  }
  Apply(std::move(fx));
}

// Must be called without procedure_mutex_: the mutex is not recursive and is locked again below to
// report the store's result. The store comes before the window check, so a screen without a window
// still stores its table.
void CalibrationScreen::Apply(CalibrationEffects fx) {
  if (fx.store) {
    const bool ok = StoreForceTableToDevice(*fx.store);
    std::lock_guard lock(procedure_mutex_);
    procedure_.StoreResult(ok);
  }
  if (window_ == nullptr) return;
  if (fx.post_counts) window_->PostCounts(fx.counts_sections, fx.counts_rows, fx.counts_columns);
  if (fx.post_close) window_->PostCloseTool();
  if (fx.repaint) window_->Repaint();
  if (fx.post_paint) window_->PostPaint();
}

void CalibrationScreen::OnAxisReport(const uint8_t* data, int length) {
  // The base class goes first so that the step samples statistics that already include this
  // report.
  CCvScreen::OnAxisReport(data, length);
  CalibrationStep();
}

void CalibrationScreen::OnScanFrameData(const uint8_t* data, int length) {
  CCvScreen::OnScanFrameData(data, length);
  CalibrationStep();
}

void CalibrationScreen::SetSectionValue(float value) {
  CCvScreen::SetSectionValue(value);
  CalibrationStep();
}

void CalibrationScreen::OnDeviceFileRemoved(int value) {
  CCvScreen::OnDeviceFileRemoved(value);
  CalibrationEffects fx;
  {
    std::lock_guard lock(procedure_mutex_);
    // A 0 can make the procedure ask for another store, in which case Apply starts the next upload
    // from this same call.
    fx = procedure_.DeviceFileRemoved(value != 0);
  }
  Apply(std::move(fx));
}

void CalibrationScreen::OnFingerDown(touchlib::FingerEventRecord record) {
  CCvScreen::OnFingerDown(record);
  CalibrationEffects fx;
  {
    std::lock_guard lock(procedure_mutex_);
    fx = procedure_.FingerDown(record.id);
  }
  Apply(std::move(fx));
}

void CalibrationScreen::OnFingerUpdate(touchlib::FingerEventRecord record) {
  CCvScreen::OnFingerUpdate(record);
  CalibrationEffects fx;
  {
    std::lock_guard lock(procedure_mutex_);
    fx = procedure_.FingerUpdate(record.id);
  }
  Apply(std::move(fx));
}

void CalibrationScreen::OnFingerUp(touchlib::FingerEventRecord record) {
  CCvScreen::OnFingerUp(record);
  CalibrationEffects fx;
  {
    std::lock_guard lock(procedure_mutex_);
    fx = procedure_.FingerUp(record.id);
  }
  Apply(std::move(fx));
}

void CalibrationScreen::Paint(ICalibrationPainter& painter) {
  CalibrationSnapshot snap;
  CalibrationLook look;
  {
    std::lock_guard lock(procedure_mutex_);
    // Marking comes before the snapshot so that the snapshot already shows the painted flag. This
    // call also ends the procedure's waiting state; until the first paint its steps do nothing.
    procedure_.MarkPainted();
    snap = procedure_.Snapshot();
    look.target_radius = target_radius_;
    look.radius_factor = radius_factor_;
    look.serial = serial_;
  }
  look.pressure_support = HasFeatureBit0() != 0;
  bool close = false;
  {
    std::lock_guard lock(paint_mutex_);
    close = paint_.Paint(painter, snap, look, clock_.NowMs());
  }
  // Posted after both locks are released; the painter only reports that its countdown ran out.
  if (close && window_ != nullptr) window_->PostClose();
}

bool CalibrationScreen::IsCellCalibrated(int section, int row, int column) const {
  std::lock_guard lock(procedure_mutex_);
  return procedure_.IsCellCalibrated(section, row, column);
}

CalibrationSnapshot CalibrationScreen::Snapshot() const {
  std::lock_guard lock(procedure_mutex_);
  return procedure_.Snapshot();
}

int CalibrationScreen::TargetRadius() const {
  std::lock_guard lock(procedure_mutex_);
  return target_radius_;
}

ForceTableSet CalibrationScreen::ResultTable() const {
  std::lock_guard lock(procedure_mutex_);
  return procedure_.ResultTable();
}

bool CalibrationScreen::StoreForceTableToDevice(const ForceTableSet& table) {
  if (!CommandSideOpen() || !SupportsStoredDeviceData() || !HasFeatureBit0() || GetDeviceDataState() != 2 ||
      DeviceDataByteCount() == 0) {
    return false;
  }
  size_t size = 0;
  // The first pass has no buffer and only yields the size; the second fills a buffer of exactly
  // that size. A table that cannot be serialized ends here, before any upload starts.
  if (!SerializeForceTable(table, nullptr, &size)) return false;
  std::vector<uint8_t> blob(size);
  if (!SerializeForceTable(table, blob.data(), &size)) return false;
  // The upload checks the transfer state again under its lock.
  if (!CommandSideOpen() || !SupportsStoredDeviceData()) return false;
  return StartDeviceDataUpload(blob.data(), static_cast<int>(blob.size()));
}

}  // namespace forcebench
