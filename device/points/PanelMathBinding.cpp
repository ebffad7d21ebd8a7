/*
 * Connects one screen to the panel-math library and prepares the large frames it is fed. Load
 * resolves the entry points, claims the process-wide engine and initialises it; until that has
 * succeeded the forwarding calls return at once, and afterwards each runs under the engine mutex.
 * Unload gives the claim back. The reference step needs no library: it takes the ambient level off
 * the samples in place, using either a reference captured earlier from another frame or the one a
 * window frame carries itself.
 */
#include "device/points/PanelMathBinding.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device/base/ByteReader.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kLibraryName = "KavrelPanelMath.dll";

// One engine per process: every call goes through this mutex, and `g_holder` is the
// one binding allowed to feed it.
std::mutex& EngineMutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and written under EngineMutex; it is only compared, never dereferenced.
const PanelMathBinding* g_holder = nullptr;

}  // namespace

PanelMathBinding::PanelMathBinding() = default;

// Without this a destroyed binding would stay the holder and later bindings would be refused.
PanelMathBinding::~PanelMathBinding() { Unload(); }

PanelMathInitRecord PanelMathBinding::MakeInitRecord(const DeviceProperties& p, bool type40,
                                                     uint8_t flag_4k) {
  PanelMathInitRecord r;
  // Leaves the zero fields and the unused gaps at 0; the writes below go by byte offset.
  std::memset(&r, 0, sizeof(r));
  uint8_t* b = reinterpret_cast<uint8_t*>(&r);
  device::PutLe32(b + 0x28, (p.flag_byte >> 1) & 3u);
  device::PutLe32(b + 0x54, p.x_reverse);
  device::PutLe32(b + 0x58, p.y_reverse);
  device::PutLe32(b + 0x6C, p.x_led_count);
  device::PutLe32(b + 0x70, p.y_led_count);
  device::PutLe32(b + 0x74, p.x_axis_count);
  device::PutLe32(b + 0x78, p.y_axis_count);
  // The step through int32_t keeps the sign: an offset of -3 is stored as FD FF FF FF.
  device::PutLe32(b + 0x7C, static_cast<uint32_t>(static_cast<int32_t>(p.x_offset)));
  device::PutLe32(b + 0x80, static_cast<uint32_t>(static_cast<int32_t>(p.y_offset)));
  // The quotient is cut to a whole number, 125 giving 12, and has to fit one byte.
  b[0x90] = static_cast<uint8_t>(p.x_emitter_margin / 10);
  b[0x91] = static_cast<uint8_t>(p.x_receiver_margin / 10);
  b[0x92] = static_cast<uint8_t>(p.y_receiver_margin / 10);
  b[0x93] = static_cast<uint8_t>(p.y_emitter_margin / 10);
  b[0x94] = type40 ? 1 : 0;
  b[0x95] = flag_4k;
  // The serial field ends the record, 0x96 + 14 = 164 bytes, so a longer copy would run past it.
  std::memcpy(b + 0x96, p.serial, kDeviceSerialBytes);
  return r;
}

// All or nothing: on failure the entries, the library and the path are empty again, so a later
// Load starts afresh.
bool PanelMathBinding::Resolve() {
  const std::string dir = dir_.empty() ? platform::ProgramDir() : dir_;
  path_ = dir + "/" + platform::LibraryFileName(kLibraryName);
  library_ = platform::DynamicLibrary::Open(path_);
  if (!library_) {
    path_.clear();
    return false;
  }
  init_ = library_->Function<InitFn>("InitADPDDevice");
  pd_calculate_ = library_->Function<PDFn>("ADPDCalculate");
  calculate_4k_ = library_->Function<K4Fn>("AD4KCalculate");
  ta_calculate_ = library_->Function<TAFn>("ADTACalculate");
  get_status_ = library_->Function<StatusFn>("ADGetStatus");
  goto_9axis_ = library_->Function<StatusFn>("ADGoto9Axis");
  return_9axis_ = library_->Function<StatusFn>("ADReturn9Axis");
  set_callback_ = library_->Function<CallbackFn>("SetCallBackFun");
  return_4k_query_ = library_->Function<QueryFn>("Return4KQuery");
  const bool all = init_ && pd_calculate_ && calculate_4k_ && ta_calculate_ && get_status_ &&
                   goto_9axis_ && return_9axis_ && set_callback_ && return_4k_query_;
  if (!all) {
    // The pointers lead into the library, so they go before it does.
    ClearEntries();
    library_.reset();
    path_.clear();
  }
  return all;
}

void PanelMathBinding::ClearEntries() {
  init_ = nullptr;
  pd_calculate_ = nullptr;
  calculate_4k_ = nullptr;
  ta_calculate_ = nullptr;
  get_status_ = nullptr;
  goto_9axis_ = nullptr;
  return_9axis_ = nullptr;
  set_callback_ = nullptr;
  return_4k_query_ = nullptr;
}

bool PanelMathBinding::Load(const DeviceProperties& properties, bool type40, uint8_t flag_4k) {
  // Resolves once; a repeated Load on a loaded binding only builds a new record and runs the
  // initialisation again.
  if (!loaded_.load()) loaded_.store(Resolve());
  if (!loaded_.load()) return false;
  const PanelMathInitRecord record = MakeInitRecord(properties, type40, flag_4k);
  std::lock_guard<std::mutex> lock(EngineMutex());
  if (g_holder != nullptr && g_holder != this) {
    if (!refusal_logged_) {
      refusal_logged_ = true;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(
          "panel math serves one raw-level frame per process; this frame's levels take the "
          "normal road\n");
    }
    // The library stays loaded here, so a later Load can claim the engine as soon as the holder
    // has unloaded.
    return false;
  }
  g_holder = this;
  init_(&record, 0);
  // Set last, because the forwarding calls test this flag before they use the entry points.
  initialised_.store(true);
  return true;
}

void PanelMathBinding::Unload() {
  {
    std::lock_guard<std::mutex> lock(EngineMutex());
    // A refused binding may unload too; the test keeps it from dropping another binding's claim.
    // The captured reference is left as it is.
    if (g_holder == this) g_holder = nullptr;
  }
  ClearEntries();
  library_.reset();
  path_.clear();
  initialised_.store(false);
  loaded_.store(false);
}

int PanelMathBinding::GetStatus() {
  // The library also answers -1 before it has received anything, so the caller cannot tell the two
  // cases apart.
  if (!initialised_) return -1;
  std::lock_guard<std::mutex> lock(EngineMutex());
  return get_status_();
}

void PanelMathBinding::Goto9Axis() {
  if (!initialised_) return;
  std::lock_guard<std::mutex> lock(EngineMutex());
  goto_9axis_();
}

void PanelMathBinding::Return9Axis() {
  if (!initialised_) return;
  std::lock_guard<std::mutex> lock(EngineMutex());
  return_9axis_();
}

int PanelMathBinding::PDCalculate(const uint8_t* frame, int length, uint8_t* out, int* status,
                                  int32_t* record) {
  // 0 is also the answer for a frame without points. Nothing is written to `out`, `status` or
  // `record` on this path.
  if (!initialised_) return 0;
  std::lock_guard<std::mutex> lock(EngineMutex());
  return pd_calculate_(frame, length, out, status, record);
}

int PanelMathBinding::Calculate4K(const uint8_t* frame, int length, uint8_t* out, int* status,
                                  int32_t* record, int* extra_count, uint8_t* extra) {
  if (!initialised_) return 0;
  std::lock_guard<std::mutex> lock(EngineMutex());
  return calculate_4k_(frame, length, out, status, record, extra_count, extra);
}

int PanelMathBinding::TACalculate(const uint8_t* frame, int length, uint8_t* out, int* status,
                                  int32_t* record, int y_blocks) {
  if (!initialised_) return 0;
  std::lock_guard<std::mutex> lock(EngineMutex());
  return ta_calculate_(frame, length, out, status, record, y_blocks);
}

// ---- The 4K reference step ----

namespace {

// Sample of LED `led` for receiver `receiver`, with `reference` taken off; 0 when
// the receiver lies outside the frame or on the other axis.
uint8_t Corrected(uint8_t sample, int led, int receiver, int lx, int total, uint8_t reference) {
  if (receiver < 0 || receiver >= total) return 0;
  // LEDs and receivers share one numbering, X first: with lx 100, LED 99 and receiver 100 are on
  // different axes.
  if ((led < lx) != (receiver < lx)) return 0;
  // Stops at 0 instead of wrapping: 30 less 40 would otherwise become 246.
  return sample > reference ? static_cast<uint8_t>(sample - reference) : 0;
}

}  // namespace

bool PanelMathBinding::PrepareReference(bool capture, uint8_t* frame, int length,
                                        int previous_status, int lx, int ly,
                                        const int32_t* status_record) {
  if (frame == nullptr || lx < 0 || ly < 0) return false;
  const int total = lx + ly;
  // Keeps every receiver number below `total` a valid index into reference_.
  if (static_cast<size_t>(total) > kReferenceBytes) return false;
  // Rows use the stored reference. Before the first capture it is all zero, so levels on the LED's
  // own axis pass unchanged.
  if (previous_status == 1) return PrepareRows(frame, length, lx, ly);
  if (previous_status == 2 || previous_status == 3) {
    return status_record != nullptr && PrepareWindows(frame, length, lx, ly, status_record);
  }
  if (!capture || length < 10 + total) return false;
  std::memcpy(reference_.data(), frame + 10, static_cast<size_t>(total));
  reference_valid_ = true;
  return true;
}

bool PanelMathBinding::PrepareRows(uint8_t* frame, int length, int lx, int ly) {
  const int total = lx + ly;
  if (length < 10 || total == 0) return false;
  const int b = frame[8];
  // Blocks count from 1. With 1200 LEDs, block 3 starts at LED 1000 and holds the remaining 200,
  // which needs 10 + 200 * 57 = 11410 bytes.
  const int first = (b - 1) * kBlockLeds;
  if (b < 1 || first >= total) return false;
  const int count = std::min(kBlockLeds, total - first);
  if (10 + static_cast<long>(count) * kRowSamples > length) return false;
  for (int i = 0; i < count; ++i) {
    const int led = first + i;
    uint8_t* row = frame + 10 + static_cast<size_t>(i) * kRowSamples;
    for (int j = 0; j < kRowSamples; ++j) {
      // The row is centred on its LED: j = 0 is receiver LED - 28, j = 28 the LED's own number, j
      // = 56 LED + 28.
      const int receiver = led - kRowSamples / 2 + j;
      // The range test guards the array read; Corrected sets such samples to 0 whatever the
      // reference.
      const uint8_t ref = receiver >= 0 && receiver < total ? reference_[receiver] : 0;
      row[j] = Corrected(row[j], led, receiver, lx, total, ref);
    }
  }
  return true;
}

bool PanelMathBinding::PrepareWindows(uint8_t* frame, int length, int lx, int ly,
                                      const int32_t* w) {
  const int total = lx + ly;
  if (length < 10 + total) return false;
  // Bound every index of the status record before anything is written.
  const int32_t n = w[4];
  // Makes sure that w[8 + 2n] can be read, which allows n up to 59.
  if (n < 0 || 9 + 2 * static_cast<long>(n) >= static_cast<long>(kStatusWords)) return false;
  const int32_t m = w[8 + 2 * n];
  if (m < 0 || 10 + 2 * static_cast<long>(n) + 2 * static_cast<long>(m) >
                   static_cast<long>(kStatusWords)) {
    return false;
  }
  struct Pass {
    int32_t width;
    int count;
    const int32_t* pairs;
    int base;  // LED number offset
    int limit;
  };
  // Y words follow the X pairs: with n = 2 the X pairs fill words 5 to 8, the Y width is word 11,
  // m word 12 and the Y pairs start at word 13. Y pairs count from 0 on their own axis, hence the
  // base lx.
  const Pass passes[2] = {{w[3], n, w + 5, 0, lx}, {w[7 + 2 * n], m, w + 9 + 2 * n, lx, ly}};
  // First walk: the windows must lie inside the frame.
  long bytes = 0;
  for (const Pass& pass : passes) {
    // The width is ignored for an axis without windows.
    if (pass.count > 0 && (pass.width < 0 || pass.width > 4 * static_cast<int32_t>(kReferenceBytes))) return false;
    for (int i = 0; i < pass.count; ++i) {
      const int32_t start = pass.pairs[2 * i], end = pass.pairs[2 * i + 1];
      // An empty window, start equal to end, is accepted and adds no samples.
      if (start < 0 || end > pass.limit || start > end) return false;
      bytes += static_cast<long>(end - start) * pass.width;
    }
  }
  if (total + 16 + bytes > length) return false;
  // Ten head bytes, `total` reference bytes and six more come before the samples, so the writes
  // below never touch the reference they read.
  uint8_t* sample = frame + total + 16;
  for (const Pass& pass : passes) {
    // `sample` runs on across windows and axes without gaps, so this walk must keep the order and
    // sizes that the first one measured.
    for (int i = 0; i < pass.count; ++i) {
      for (int32_t led = pass.pairs[2 * i]; led < pass.pairs[2 * i + 1]; ++led) {
        const int l = pass.base + led;
        for (int j = 0; j < pass.width; ++j, ++sample) {
          // An even width leans to the low side: width 4 covers offsets -2 to +1, width 5 covers
          // -2 to +2.
          const int receiver = l - pass.width / 2 + j;
          const uint8_t ref = receiver >= 0 && receiver < total ? frame[10 + receiver] : 0;
          *sample = Corrected(*sample, l, receiver, lx, total, ref);
        }
      }
    }
  }
  return true;
}
