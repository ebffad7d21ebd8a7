/*
 * Owns the process-wide library object and steers each host call through the assembler, the
 * engine, the geometry and the tracker, or through the large-frame path. Init has to accept a
 * panel first, because both calculate calls answer status -1 for a refused one. Level frames yield
 * a point packet or, when nothing is reported, possibly a request for window frames. The frame
 * tag, nine-axis flags and status latch carry the state between the two kinds of frame.
 */
#include "panelmath/PanelLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace panelmath {
namespace {

std::unique_ptr<PanelLibrary> g_library = std::make_unique<PanelLibrary>();

void PutWord(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

PanelLibrary& Library() { return *g_library; }

// Destroys the old object, so a reference taken from Library() earlier must not be used
// afterwards.
void ResetLibraryForTests() {
  // The engine's lists are large; build the new one before dropping the old.
  auto fresh = std::make_unique<PanelLibrary>();
  g_library = std::move(fresh);
}

// Returns 1 for a refused panel too; the refusal shows in the later calls. The assembler's
// buffers, with the learned references, and the callback survive a new Init.
int PanelLibrary::Init(const PanelMathInitRecord* record) {
  params_ = record ? ReadInitRecord(*record) : PanelParams{};
  const char* reason = record ? RefusalReason(params_) : "no panel description";
  refused_ = reason != nullptr;
  if (refused_) std::fprintf(stderr, "KavrelPanelMath: panel refused: %s\n", reason);

  large_.Reset();
  nine_axis_ = false;
  nine_axis_companion_ = false;
  status_latch_ = false;
  frame_tag_ = 1;
  engine_.Reset();
  engine_.Configure(params_);
  tracker_.Reset();
  return 1;
}

int PanelLibrary::CalculateLevelFrame(const uint8_t* packet, int len, uint8_t* out, int* status,
                                      int* status_record) {
  const int64_t frame_length = params_.FrameLength();
  if (refused_ || packet == nullptr || len < frame_length) {
    if (status) *status = -1;
    return 0;
  }
  const int length = static_cast<int>(frame_length);
  const uint8_t sequence[2] = {packet[length - 2], packet[length - 1]};
  // Passes the computed frame length instead of len, so bytes after the sequence word are not
  // copied.
  assembler_.Feed(packet, length);

  // The large-frame path gave up: relearn the two-axis references in one pass and
  // ask for its fallback window.
  if (large_.RelearnCounter() < 0) {
    // Cleared first so that the restart runs once. This frame produces no points, and a negative
    // value from the window record leaves the host's status as it was.
    large_.SetRelearnCounter(0);
    engine_.Configure(params_);
    engine_.RestartScan(assembler_.Frame(), assembler_.Reference());
    const int value = large_.WindowStateRecord(frame_tag_, status_record);
    if (status && value >= 0) *status = value;
    return 0;
  }

  const ChannelRanges ranges = RangesForSerial(params_.serial);
  if (ranges.modelFamily) params_.modelFlag = true;

  const double dt =
      engine_.ProcessLevelFrame(assembler_.Frame(), assembler_.Reference(), params_, ranges.x, ranges.y);
  // Has to follow ProcessLevelFrame, which empties and refills the run lists for every frame.
  tracker_.CopyShadows(engine_);
  if (ranges.y.Empty())
    geometry_.BuildCandidatesSingleAxis(engine_);
  else
    geometry_.BuildCandidates(engine_);

  // The point packet: magic, count, 0, records, then the frame's sequence bytes.
  const int records = tracker_.TrackFrame(geometry_.Candidates(), params_, dt, output_,
                                          TouchTracker::CoverageOf(params_, ranges.x, ranges.y));
  PutWord(output_, PANELMATH_POINT_PACKET);
  output_[4] = static_cast<uint8_t>(records);
  output_[5] = 0;
  // Three records make 6 + 48 + 2 = 56 bytes. A length of 8 means no records, so the test below
  // lets only empty frames go on to the window request.
  output_length_ = 6 + 16 * records;
  output_[output_length_++] = sequence[0];
  output_[output_length_++] = sequence[1];
  if (output_length_ > 8) {
    if (out == nullptr) return 0;
    std::memcpy(out, output_, static_cast<size_t>(output_length_));
    return output_length_;
  }

  if (engine_.BlockedCounter() > 10 || params_.modelFlag || !params_.windowedFlag) return 0;
  // The status word is also an input: finding 3 there means windows were already asked for, so the
  // answer becomes -1. The latch keeps it so until a large-frame call or Init clears it.
  if ((status && *status == 3) || status_latch_) {
    if (status) *status = -1;
    status_latch_ = true;
  } else if (engine_.FrameCounter() > kLearnedAfter) {
    nine_axis_ = false;
    nine_axis_companion_ = false;
    frame_tag_ = 1;
    RequestWindows(status, status_record);
  }
  return 0;
}

void PanelLibrary::RequestWindows(int* status, int* status_record) {
  // Covers both axes in full, 0 to nx and 0 to ny. A non-null status_record must have room for 13
  // ints.
  const int request[13] = {1, 1, 1, 5, 1, 0, params_.nx, 1, 1, 5, 1, 0, params_.ny};
  if (status_record) std::memcpy(status_record, request, sizeof request);
  if (status) *status = 3;
}

int PanelLibrary::CalculateLargeFrame(const uint8_t* packet, int len, uint8_t* out, int* status, int* status_record,
                                      int* extra_count, uint8_t* extra) {
  status_latch_ = false;
  // At 57 bytes per LED the table holds at most 6315 LEDs on both axes together.
  const bool fits = int64_t{params_.nx + params_.ny} * LargeFramePath::kRowSamples <= LargeFramePath::kReferenceBytes;
  if (refused_ || !fits || packet == nullptr || len < 10 || packet[0] != 0x80 || packet[1] != 0x80 ||
      packet[2] != 0x80 || packet[3] != 0x80) {
    if (status) *status = -1;
    return 0;
  }
  assembler_.Feed(packet, len);
  // Matches what Feed has just copied: the bytes after the 8-byte head, cut to the buffer size.
  const int frame_bytes = std::min(len - 8, PacketAssembler::kPartSize);
  const LargeFramePath::NineAxisFlags flags{&nine_axis_, &nine_axis_companion_, &engine_.DarkRuns(), &tracker_};
  return large_.Calculate(params_, packet, len, assembler_.Frame(), frame_bytes, flags, &frame_tag_, out, status,
                          status_record, extra_count, extra);
}

int PanelLibrary::GetStatus() const {
  if (refused_) return -1;
  const int f = engine_.FrameCounter();
  const int g = large_.GoodWindows();
  // Ready needs enough level frames and, for a windowed panel without the model flag, at least 5
  // good windows. Before the first level frame the answer is -1, except that a model-flag panel
  // with a good window gets 0.
  if (f >= kLearnedAfter && (g >= 5 || !params_.windowedFlag || params_.modelFlag)) return 1;
  if (f == 0 && (g == 0 || !params_.modelFlag)) return -1;
  return 0;
}

int PanelLibrary::Goto9Axis() {
  nine_axis_ = true;
  return 1;
}

int PanelLibrary::Return9Axis() {
  nine_axis_ = false;
  return 1;
}

int PanelLibrary::SetCallback(int64_t (*callback)(void)) {
  callback_ = callback;
  return static_cast<int>(reinterpret_cast<intptr_t>(callback));
}

}  // namespace panelmath
