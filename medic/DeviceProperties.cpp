/*
 * Fills the diagnostics record from an open frame and repairs records whose numbers do not fit
 * together. MakeDeviceProperties copies the raw values and passes the result through
 * BoundDeviceProperties, which clamps the counts first because the board and offset lists are then
 * checked against them. An offset list emptied by the repair stays empty until
 * ComputeReceiverOffsets is called; nothing here calls it.
 */
#include "medic/DeviceProperties.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "device/protocol/DeviceParamBlocks.h"
#include "device/protocol/FrameModel.h"
#include "device/screen/UsbKVScreenWithLog.h"
#include "medic/ReportLog.h"

namespace JY_ANE {
namespace {

// Spreads the offsets around a middle entry that gets 0. Five axes with step 3 have middle 2 and
// give -6, -3, 0, 3, 6; four axes have middle 1 and give -3, 0, 3, 6, one more on the positive
// side.
void OffsetsOf(int32_t axes, int32_t step, std::vector<int32_t>& out) {
  out.clear();
  if (axes <= 0) return;
  out.resize(static_cast<size_t>(axes));
  const int64_t middle = (int64_t{axes} - 1) / 2;
  for (int32_t i = 0; i < axes; ++i) {
    // The product of two 32-bit sized factors fits in 64 bits, so it is clamped before narrowing
    // and cannot wrap.
    const int64_t v = (i - middle) * int64_t{step};
    out[static_cast<size_t>(i)] = static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max()));
  }
}

// Returns true when the list was replaced. For 100 lines, boards of 60 and 30 are kept, since a
// sum below the side's lines is accepted, while 60 and 50 become one board of 100. An empty list
// is left empty.
bool BoundBoards(const char* side, int32_t lines, std::vector<int32_t>& boards, bool report) {
  if (boards.empty()) return false;
  bool fits = boards.size() <= DeviceProperties::kMaxBoards;
  int64_t sum = 0;
  for (int32_t b : boards) {
    if (b <= 0) fits = false;
    sum += b;
  }
  if (fits && sum <= lines) return false;
  if (report) {
    ReportLogPrintf("[Properties] %s boards (%zu, %lld lines) do not fit the side's %d lines: "
                    "one board of all lines\n",
                    side, boards.size(), static_cast<long long>(sum), lines);
  }
  boards.clear();
  if (lines > 0) boards.push_back(lines);
  return true;
}

bool ClampField(const char* what, int32_t low, int32_t high, int32_t& value, bool report) {
  if (value >= low && value <= high) return false;
  if (report) ReportLogPrintf("[Properties] %s %d outside %d..%d\n", what, value, low, high);
  value = std::clamp(value, low, high);
  return true;
}

}  // namespace

void DeviceProperties::ComputeReceiverOffsets() {
  OffsetsOf(XAxis, XOff, XReceiverOffsets);
  OffsetsOf(YAxis, YOff, YReceiverOffsets);
}

// The repairs are joined with |=, which does not short-circuit, so each one runs even after an
// earlier one changed something.
bool BoundDeviceProperties(DeviceProperties& p, bool report) {
  bool changed = ClampField("X", 0, DeviceProperties::kMaxLines, p.X, report);
  changed |= ClampField("Y", 0, DeviceProperties::kMaxLines, p.Y, report);
  changed |= ClampField("XAxis", 0, DeviceProperties::kMaxAxesInAll, p.XAxis, report);
  // The limit uses the XAxis already clamped above, so X has first claim on the shared total: 40
  // and 30 become 40 and 24.
  changed |= ClampField("YAxis", 0, DeviceProperties::kMaxAxesInAll - p.XAxis, p.YAxis, report);
  changed |= BoundBoards("X", p.X, p.XB, report);
  changed |= BoundBoards("Y", p.Y, p.YB, report);
  if (!p.XReceiverOffsets.empty() && p.XReceiverOffsets.size() != static_cast<size_t>(p.XAxis)) {
    if (report) {
      ReportLogPrintf("[Properties] %zu X receiver offsets for %d axes: computed instead\n",
                      p.XReceiverOffsets.size(), p.XAxis);
    }
    p.XReceiverOffsets.clear();
    changed = true;
  }
  if (!p.YReceiverOffsets.empty() && p.YReceiverOffsets.size() != static_cast<size_t>(p.YAxis)) {
    if (report) {
      ReportLogPrintf("[Properties] %zu Y receiver offsets for %d axes: computed instead\n",
                      p.YReceiverOffsets.size(), p.YAxis);
    }
    p.YReceiverOffsets.clear();
    changed = true;
  }
  return changed;
}

DeviceProperties MakeDeviceProperties(UsbKVScreenWithLog& screen) {
  DeviceProperties r;
  DeviceParam param;
  screen.GetDeviceParamBlock(&param);
  // This is the device layer's global type, not the record of the same name in this namespace.
  const ::DeviceProperties& p = screen.Properties();
  r.X = p.x_led_count;
  r.Y = p.y_led_count;
  r.XAxis = p.x_axis_count;
  r.YAxis = p.y_axis_count;
  r.XOff = p.x_offset;
  r.YOff = p.y_offset;
  r.ReverseX = p.x_reverse;
  r.ReverseY = p.y_reverse;
  r.Firmware = screen.FirmwareWord();
  r.Build = screen.BuildWord();
  r.Flag = p.flag_byte;
  r.Feature = screen.FeatureBytes();
  const device::FrameModel model = screen.Model();
  // The receiver offset table holds the X offsets, then the Y offsets.
  if (model.IsModeAHwGroup()) {
    // A short table is shared out X first. With 10 entries and 6 axes a side, X gets 6 and Y gets
    // 4; the Y list then does not match its axis count and BoundDeviceProperties empties it.
    const auto& table = screen.LedOffsets();
    const size_t x = std::min<size_t>(r.XAxis, table.size());
    const size_t y = std::min<size_t>(r.YAxis, table.size() - x);
    r.XReceiverOffsets.assign(table.begin(), table.begin() + x);
    r.YReceiverOffsets.assign(table.begin() + x, table.begin() + x + y);
  }
  // The counts come from the frame's parameter block, so they are limited before they serve as the
  // ends of the copied ranges.
  const int32_t x_boards = std::clamp<int32_t>(param.x_board_count, 0, kMaxBoardsPerSide);
  const int32_t y_boards = std::clamp<int32_t>(param.y_board_count, 0, kMaxBoardsPerSide);
  r.XB.assign(param.x_board, param.x_board + x_boards);
  r.YB.assign(param.y_board, param.y_board + y_boards);
  std::reverse(r.XB.begin(), r.XB.end());
  std::reverse(r.YB.begin(), r.YB.end());
  r.LevelScale = model.IsNewerThanHw03Fw17() ? 256 : 4096;
  int mode = 16;
  model.GetResolutionMode(&mode);
  r.ResolutionMode = mode;
  BoundDeviceProperties(r);
  return r;
}

}  // namespace JY_ANE
