/*
 * Turns the raw init record into the panel description, names why a panel cannot be served, and
 * picks the channel offsets to scan from the serial text.
 */
#include "panelmath/PanelParams.h"

#include <cstring>

namespace panelmath {
namespace {

int Low16(int32_t word) { return static_cast<int>(static_cast<uint32_t>(word) & 0xFFFFu); }
// The cast to int16_t restores the sign: 0xFFFE becomes -2, where Low16 gives 65534.
int Low16Signed(int32_t word) { return static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFFu); }

}  // namespace

PanelParams ReadInitRecord(const PanelMathInitRecord& record) {
  PanelParams p;
  p.panelFlagBits = record.panelFlagBits;
  p.configByte1 = record.configByte1;
  p.configByte2 = record.configByte2;
  p.panelWord = record.panelWord;
  p.nx = Low16(record.receiversX);
  p.ny = Low16(record.receiversY);
  p.kX = Low16(record.channelsX);
  p.kY = Low16(record.channelsY);
  p.step = Low16Signed(record.partnerStep);
  // Margins are scaled to library units, so a recorded 5 becomes 50.
  p.marginYHigh = record.marginYHigh * 10;
  p.marginYLow = record.marginYLow * 10;
  p.marginXLow = record.marginXLow * 10;
  p.marginXHigh = record.marginXHigh * 10;
  p.modelFlag = record.modelFlag != 0;
  p.windowedFlag = record.windowedFlag != 0;
  std::memcpy(p.serial, record.serial, sizeof p.serial);
  return p;
}

const char* RefusalReason(const PanelParams& p) {
  if (p.nx == 0 || p.ny == 0) return "no receivers on one axis";
  // FrameLength works in 64 bits because full 16-bit counts would overflow an int; the int offsets
  // of PanelParams are sure to fit once this check passes.
  if (p.FrameLength() > kBufferBytes) return "level frame longer than 65536 bytes";
  if (p.kY != 0 && p.kY != p.kX) return "Y channel count is neither 0 nor the X channel count";
  return nullptr;
}

ChannelRanges RangesForSerial(const char serial[14]) {
  ChannelRanges r;
  if (serial[0] != 'V' || (serial[1] != 'N' && serial[1] != 'P')) return r;
  r.modelFamily = true;
  switch (serial[2]) {
    case '2': r.y = {-3, 3}; break;
    case '3': r.y = {-2, 2}; break;
    case '4': r.y = {-1, 1}; break;
    case '5': r.y = {0, 0}; break;
    case '7': r.y = {1, -1}; break;  // no Y scan: single-axis geometry
    case '8':
      // Only "VP8" narrows X; "VN8" keeps -4..4 on both axes yet still sets modelFamily.
      if (serial[1] == 'P') r.x = {-3, 3};
      break;
    default: break;
  }
  return r;
}

}  // namespace panelmath
