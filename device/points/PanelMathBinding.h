// The screen's binding to the panel-math library libKavrelPanelMath.so, which turns
// the raw receiver levels of level-2 frames into points on the host.
//
// Unloaded -> loaded (the library and all nine entry points found) -> initialised
// (InitADPDDevice called after a property update). A missing library, or one that
// lacks any of the nine names, leaves the binding unloaded and nothing of it is
// called; Load tries again at the next property update.
//
// The library keeps one computation engine per process. Every call through any
// binding takes one process-wide mutex, and only one binding at a time may hold the
// engine: a second screen's Load finds it taken, logs that once and stays
// uninitialised, so its frames take the normal road.
//
// The init record (device/points/PanelMathApi.h) is filled from the property block:
//   0x28 (flag byte >> 1) & 3        0x54 / 0x58 X / Y reverse codes
//   0x6C / 0x70 X / Y LED counts     0x74 / 0x78 X / Y axis counts
//   0x7C / 0x80 X / Y offsets (signed)
//   0x90..0x93 the margins / 10, by the frame layout the parser uses (X LED 0 at the
//              left, Y LED 0 at the top; the X receivers along the top, the Y
//              receivers along the left):
//              0x90 Y high side = bottom = X emitter-side margin
//              0x91 Y low side  = top    = X receiver-side margin
//              0x92 X low side  = left   = Y receiver-side margin
//              0x93 X high side = right  = Y emitter-side margin
//   0x94 1 for hardware type 0x40   0x95 the 4K flag   0x96 the 14 serial bytes
//   every other byte 0.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/points/PanelMathApi.h"
#include "device/protocol/DeviceProperties.h"

namespace platform {
class DynamicLibrary;
}

class PanelMathBinding {
 public:
  static constexpr size_t kReferenceBytes = 6400;
  static constexpr size_t kStatusWords = 128;  // the owner's 512-byte status record
  static constexpr int kBlockLeds = 500;
  static constexpr int kRowSamples = 57;

  PanelMathBinding();
  ~PanelMathBinding();
  PanelMathBinding(const PanelMathBinding&) = delete;
  PanelMathBinding& operator=(const PanelMathBinding&) = delete;

  // The record InitADPDDevice receives for a property block.
  static PanelMathInitRecord MakeInitRecord(const DeviceProperties& properties, bool type40,
                                            uint8_t flag_4k);

  // Loads the library when not loaded (all nine names or nothing), then fills the
  // init record and calls InitADPDDevice. False when the library is absent or
  // incomplete, or another binding holds the engine.
  bool Load(const DeviceProperties& properties, bool type40, uint8_t flag_4k);
  // Clears every entry point, gives the engine back and frees the library.
  void Unload();

  bool IsLoaded() const { return loaded_.load(); }
  // Read by the processing thread while the property thread may load.
  bool IsInitialised() const { return initialised_.load(); }
  bool ReferenceValid() const { return reference_valid_; }
  const std::array<uint8_t, kReferenceBytes>& Reference() const { return reference_; }
  const std::string& LibraryPath() const { return path_; }

  // The 4K reference step on `frame` (modified in place): previous status 1 takes
  // the row block named by byte 8, 2 or 3 the windows of the status record, any
  // other captures the reference from byte 10. False, the frame untouched, when
  // LX + LY does not fit the reference, or a block, row or window lies outside the
  // frame.
  bool PrepareReference(bool capture, uint8_t* frame, int length, int previous_status, int lx,
                        int ly, const int32_t* status_record);

  // The library calls, each under the process-wide mutex. Only valid while
  // initialised; otherwise they return 0 (ADGetStatus -1) and call nothing.
  int GetStatus();
  void Goto9Axis();
  void Return9Axis();
  int PDCalculate(const uint8_t* frame, int length, uint8_t* out, int* status, int32_t* record);
  int Calculate4K(const uint8_t* frame, int length, uint8_t* out, int* status, int32_t* record,
                  int* extra_count, uint8_t* extra);
  int TACalculate(const uint8_t* frame, int length, uint8_t* out, int* status, int32_t* record,
                  int y_blocks);

  // Where the library is looked for (default: the program folder).
  void SetLibraryDirForTesting(std::string dir) { dir_ = std::move(dir); }

 private:
  using InitFn = int (*)(const PanelMathInitRecord*, int);
  using PDFn = int (*)(const uint8_t*, int, uint8_t*, int*, int*);
  using K4Fn = int (*)(const uint8_t*, int, uint8_t*, int*, int*, int*, uint8_t*);
  using TAFn = int (*)(const uint8_t*, int, uint8_t*, int*, int*, int);
  using StatusFn = int (*)();
  using CallbackFn = int (*)(int64_t (*)());
  using QueryFn = int64_t (*)();

  bool Resolve();
  void ClearEntries();
  bool PrepareRows(uint8_t* frame, int length, int lx, int ly);
  bool PrepareWindows(uint8_t* frame, int length, int lx, int ly, const int32_t* record);

  std::atomic<bool> loaded_{false};
  std::atomic<bool> initialised_{false};
  bool reference_valid_ = false;
  bool refusal_logged_ = false;
  std::array<uint8_t, kReferenceBytes> reference_{};
  std::unique_ptr<platform::DynamicLibrary> library_;
  std::string path_;
  std::string dir_;

  InitFn init_ = nullptr;
  PDFn pd_calculate_ = nullptr;
  K4Fn calculate_4k_ = nullptr;
  TAFn ta_calculate_ = nullptr;
  StatusFn get_status_ = nullptr;
  StatusFn goto_9axis_ = nullptr;
  StatusFn return_9axis_ = nullptr;
  CallbackFn set_callback_ = nullptr;
  QueryFn return_4k_query_ = nullptr;
};
