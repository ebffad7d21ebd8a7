// The process-wide state of the panel-math library and the work behind its nine C
// functions. The exported functions (PanelMathExports.cpp) take one lock and call the
// single instance; tests use the instance directly and put it back to its load state
// with ResetLibraryForTests, which the shared library does not export.
#pragma once

#include <cstdint>

#include "device/points/PanelMathApi.h"
#include "panelmath/LargeFramePath.h"
#include "panelmath/PacketAssembler.h"
#include "panelmath/PanelEngine.h"
#include "panelmath/PanelParams.h"
#include "panelmath/ShadowGeometry.h"
#include "panelmath/TouchTracker.h"

namespace panelmath {

class PanelLibrary {
 public:
  static constexpr int kLearnedAfter = 148;  // ADGetStatus reads 1 from this frame on

  PanelLibrary() = default;
  PanelLibrary(const PanelLibrary&) = delete;
  PanelLibrary& operator=(const PanelLibrary&) = delete;

  int Init(const PanelMathInitRecord* record);
  int CalculateLevelFrame(const uint8_t* packet, int len, uint8_t* out, int* status, int* status_record);
  int CalculateLargeFrame(const uint8_t* packet, int len, uint8_t* out, int* status, int* status_record,
                          int* extra_count, uint8_t* extra);
  int GetStatus() const;
  int Goto9Axis();
  int Return9Axis();
  int SetCallback(int64_t (*callback)(void));
  int64_t (*Callback() const)(void) { return callback_; }

  bool Refused() const { return refused_; }
  bool NineAxis() const { return nine_axis_; }
  bool StatusLatch() const { return status_latch_; }
  int FrameTag() const { return frame_tag_; }
  const PanelParams& Params() const { return params_; }
  PanelEngine& Engine() { return engine_; }
  PacketAssembler& Assembler() { return assembler_; }
  ShadowGeometry& Geometry() { return geometry_; }
  TouchTracker& Tracker() { return tracker_; }
  LargeFramePath& LargeFrames() { return large_; }

 private:
  // Writes the window request that follows learning and asks for the window command.
  void RequestWindows(int* status, int* status_record);

  PacketAssembler assembler_;
  PanelEngine engine_;
  ShadowGeometry geometry_;
  TouchTracker tracker_;
  LargeFramePath large_;
  PanelParams params_;
  bool refused_ = false;

  uint8_t output_[PANELMATH_OUT_BYTES] = {};
  int output_length_ = 0;

  bool nine_axis_ = false;
  bool nine_axis_companion_ = false;
  bool status_latch_ = false;
  int frame_tag_ = 1;
  int64_t (*callback_)(void) = nullptr;
};

// The one instance of the process.
PanelLibrary& Library();
// Replaces the instance by a freshly built one, as after loading. Tests only.
void ResetLibraryForTests();

}  // namespace panelmath
