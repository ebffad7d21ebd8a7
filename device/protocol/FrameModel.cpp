/*
 * Decides what a frame can do by comparing its firmware word, build word, feature bytes, flag byte
 * and protocol level with fixed type lists and thresholds. The tests form layers: level 2 feeds
 * level 1, mode-capable and level 3, and these choose whether the flag byte or the hardware type
 * settles the scan mode, resolution mode and series name. The axis offsets follow from the scan
 * mode. Nothing is cached, so an answer reflects the words held at the time of the call, and a
 * change to a lower rule reaches every rule above it.
 */
#include "device/protocol/FrameModel.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace device {
namespace {

bool IsTypeIn(unsigned m, std::initializer_list<unsigned> types) {
  return std::find(types.begin(), types.end(), m) != types.end();
}

// Saturates at the int32_t limits instead of wrapping; callers compute in 64 bits so that step
// times axis distance cannot overflow before it gets here.
int32_t ClampOffset(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Offsets c - step * (half - i) on the first half of a side, mirrored on the second
// half, 0 in the middle.
void FillSymmetricSide(std::span<int32_t> side, int64_t step, int64_t c) {
  const int count = static_cast<int>(side.size());
  const int half = count / 2;
  // Five entries with step 10 and c 0 become -20, -10, 0, 10, 20. With c equal to the step, each
  // distance shrinks by one step: -10, 0, 0, 0, 10.
  for (int i = 0; i < half; ++i) {
    const int64_t d = step * (half - i);
    side[i] = ClampOffset(c - d);
    side[count - 1 - i] = ClampOffset(d - c);
  }
  // Must follow the loop: with an even count the last pass has also written this entry. Four
  // entries with step 10 end as -20, -10, 0, 20.
  if (count > 0) side[half] = 0;
}

// Inner axes step by one LED: the k axes either side of the middle get -j and j.
void OverrideInnerAxes(std::span<int32_t> side, int k) {
  const int count = static_cast<int>(side.size());
  const int centre = count / 2;
  // The two bounds are tested separately because an even side has one entry fewer after the
  // middle. With 4 entries and k 2, index 0 gets -2 while index 4 is skipped.
  for (int j = 1; j <= k; ++j) {
    if (centre - j >= 0) side[centre - j] = -j;
    if (centre + j < count) side[centre + j] = j;
  }
}

}  // namespace

void FrameModel::SetFeatureBytes(std::span<const uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), kFeatureByteCount), features_.begin());
}

bool FrameModel::IsHwType10or13() const { return IsTypeIn(M(), {0x10, 0x13}); }
bool FrameModel::IsHwType18or29() const { return IsTypeIn(M(), {0x18, 0x29}); }

bool FrameModel::IsHwType19Group() const {
  return IsTypeIn(M(), {0x19, 0x24, 0x28, 0x31, 0x33, 0x35});
}

bool FrameModel::Type29ClassOf(uint16_t firmware_word, uint16_t build_word) {
  const unsigned m = firmware_word >> 8u;
  // Types 0x39 and 0x40 belong only when the build's top digit is 6: build 0x6012 qualifies,
  // 0x5012 does not.
  return m == 0x29 || (IsTypeIn(m, {0x39, 0x40}) && (build_word & 0xF000) == 0x6000);
}

int FrameModel::SampleWidthOf(uint16_t firmware_word) {
  return IsTypeIn(firmware_word >> 8u, {0x16, 0x20}) ? 2 : 1;
}

bool FrameModel::IsHwType31Feature4() const {
  return M() == 0x31 && (F0() & 0x04) && (B() & 0xF000) == 0x7000;
}

bool FrameModel::IsHwType31Fw2Above117() const {
  // The top build digit must be exactly 2, so 0x2076 passes while 0x2075 and 0x3076 fail.
  return M() == 0x31 && (B() & 0xF000) == 0x2000 && B12() >= 0x76;
}

bool FrameModel::IsHwType31Build154() const {
  return M() == 0x31 && (F0() & 0x04) && B12() == 0x154;
}

bool FrameModel::IsHwType31Build6114() const {
  return M() == 0x31 && B() == 0x6114 && (F0() & 0x04);
}

bool FrameModel::IsHwType09From026() const {
  return M() == 0x09 && B() < 0x1000 && B12() >= 0x26;
}

bool FrameModel::IsHwType09From024() const {
  return M() == 0x09 && B() < 0x1000 && B12() >= 0x24;
}

bool FrameModel::SupportsIdleCommand() const {
  // Tests a single bit, not the whole top digit: builds 0x1000, 0x3000 and 0x7000 all pass.
  return IsTypeIn(M(), {0x19, 0x31}) && (B() & 0x1000);
}

bool FrameModel::SendsLedLevelFrames() const { return IsTypeIn(M(), {0x24, 0x28, 0x31, 0x35}); }

bool FrameModel::IsHwGroup24to35() const {
  return IsTypeIn(M(), {0x24, 0x28, 0x31, 0x35}) || IsType29Class();
}

bool FrameModel::IsBulkCheckedGroup() const {
  return IsTypeIn(M(), {0x40, 0x22, 0x35, 0x39, 0x19, 0x24, 0x28, 0x31, 0x33});
}

// IsLaterHwGroup negates this and also excludes type 0x03, so a 0x03 with a build below 0x10 is in
// neither group.
bool FrameModel::IsEarlyHwGroup() const {
  const unsigned m = M();
  return IsTypeIn(m, {0x04, 0x05, 0x06, 0x07, 0x08, 0x10, 0x13, 0x14}) ||
         (m == 0x09 && B() < 0x18) || (m == 0x11 && B() < 0x1000) || (m == 0x03 && B() >= 0x10);
}

bool FrameModel::IsNotHw03to08() const {
  return !IsTypeIn(M(), {0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
}

bool FrameModel::IsNewerThanHw03Fw17() const {
  return M() > 0x03 || (M() == 0x03 && B() >= 0x12) || forced_;
}

bool FrameModel::IsFirmwareLevel2() const {
  // Has to come first. A 0x40 with build 0x6004 would otherwise pass below, since its B12 is
  // 0x004.
  if (IsType29Class()) return false;
  const unsigned m = M();
  return (IsTypeIn(m, {0x10, 0x13}) && B12() >= 0x56) || m == 0x39 ||
         (m == 0x18 && B12() >= 0x12) || (m == 0x40 && B12() >= 0x04);
}

bool FrameModel::IsFirmwareLevel1() const {
  const unsigned m = M();
  return IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) || (m == 0x24 && B12() >= 0x22) ||
         m == 0x31 || m == 0x33;
}

// Accepts everything level 1 accepts, plus type 0x35 and type 0x28 from B12 0x14. Keep it a
// superset, as GetResolutionMode requires both.
bool FrameModel::IsFirmwareModeCapable() const {
  const unsigned m = M();
  return m == 0x35 || (m == 0x28 && B12() >= 0x14) || m == 0x31 ||
         (m == 0x24 && B12() >= 0x22) || IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) ||
         m == 0x33;
}

bool FrameModel::IsFirmwareLevel3() const {
  const unsigned m = M();
  return IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) || m == 0x33 ||
         (m == 0x31 && B12() >= 0x14) || (m == 0x24 && B12() >= 0x30);
}

bool FrameModel::IsModeAHwGroup() const {
  // Bits 1 and 2 are compared together, so a flag byte of 0x06 is neither mode A nor mode B.
  // Whether the flag byte has arrived is not asked here; the initial 0 also gives neither.
  if (IsFirmwareModeCapable()) return FlagMode() == 2;
  return IsTypeIn(M(), {0x19, 0x21, 0x24, 0x25}) || (M() == 0x28 && B() < 0x36);
}

bool FrameModel::IsModeBHwGroup() const { return IsFirmwareModeCapable() && FlagMode() == 4; }

bool FrameModel::SupportsStoredDeviceData() const {
  const unsigned m = M();
  if (m == 0x22) return B12() >= 0x07;
  // Types 0x22 and 0x39 return before the range test; without this line every 0x39 would pass it.
  if (m == 0x39) return B() >= 0x0004;
  return m >= 0x24 && m != 0x25 && m != 0x29 && m != 0x30;
}

bool FrameModel::GetResolutionMode(int* mode) const {
  const bool level1 = IsFirmwareLevel1();
  const bool capable = IsFirmwareModeCapable();
  if (level1 && capable && !flag_byte_known_) return false;
  if (!(level1 && capable)) {
    *mode = 16;
  } else if (IsFirmwareLevel3()) {
    // Flag byte 0x10 gives mode 1, 0x23 gives 2 and 0x35 gives 0. The bit 0 branch below is left
    // for type 0x31 under B12 0x14 and type 0x24 from 0x22 up to 0x2F.
    const int high = flag_byte_ >> 4;
    *mode = high == 1 ? 1 : high == 2 ? 2 : 0;
  } else {
    *mode = flag_byte_ & 1;
  }
  return true;
}

const char* FrameModel::GetModelSeriesName() const {
  // Stays 16 when the flag byte is still awaited, so such a frame is named like one without
  // resolution modes.
  int m = 16;
  GetResolutionMode(&m);
  const unsigned t = M();
  const bool family6 = (t == 0x24 || t == 0x31 || t == 0x33) && (F0() & 0x01);
  const bool bit2 = (F0() & 0x04) != 0;
  const bool level2 = IsFirmwareLevel2();
  const char* name = "";
  switch (m) {
    case 0:
      name = "HD Series";
      if (family6) {
        name = "HE Series";
        if (bit2) name = "HF Series";
      }
      if (level2) name = "HFX Series";
      break;
    case 1:
      name = "HD Series 4K";
      if (family6) {
        name = "HE Series 4K";
        if (bit2) name = "HF Series 4K";
      } else if (level2) {
        name = "HFX Series 4K";
      }
      break;
    case 2:
    case 16:
      name = "HC Series";
      // Later assignments win. Type 0x31 with B12 0x74 and F0 0x05 passes through HD and HE and
      // ends as HF.
      if ((t == 0x31 && B12() >= 0x74) || (t == 0x33 && B12() >= 0x10) ||
          (t == 0x24 && B12() >= 0x48) || (t == 0x27 && B12() >= 0x14)) {
        name = "HD Series";
      }
      if (family6) name = "HE Series";
      if (bit2) {
        name = "HF Series";
      } else if (level2) {
        name = "HFX Series";
      }
      break;
    default:
      break;
  }
  return name;
}

bool FrameModel::ReportsPowerState() const {
  const unsigned m = M();
  return m == 0x11 || (m == 0x04 && B() >= 4 && protocol_level_ >= 0x221) ||
         (m == 0x03 && B() >= 0x14 && protocol_level_ >= 0x211);
}

int FrameModel::MainAxisOffsets(int x_axes, int y_axes, int x_step, int y_step,
                                std::span<int32_t> out) const {
  // The sum is widened to 64 bits so two large counts cannot overflow, and the check precedes
  // subspan, which requires ranges inside the buffer.
  if (x_axes < 0 || y_axes < 0 || int64_t{x_axes} + y_axes > static_cast<int64_t>(out.size())) {
    return 0;
  }
  const std::span<int32_t> xs = out.subspan(0, x_axes);
  const std::span<int32_t> ys = out.subspan(x_axes, y_axes);
  if (IsModeAHwGroup() || IsModeBHwGroup()) {
    const bool type21 = M() == 0x21;
    FillSymmetricSide(xs, x_step, type21 ? x_step : 0);
    FillSymmetricSide(ys, y_step, type21 ? y_step : 0);
    const bool mode_a = IsModeAHwGroup();
    // Runs after the fill because it overwrites the entries nearest the middle. In mode B, 8 axes
    // with step 10 have 8 / 4 = 2 replaced on each side: -40, -30, -2, -1, 0, 1, 2, 40.
    OverrideInnerAxes(xs, mode_a ? 1 : x_axes / 4);
    OverrideInnerAxes(ys, mode_a ? 1 : y_axes / 4);
  } else {
    FillSymmetricSide(xs, x_step, 0);
    FillSymmetricSide(ys, y_step, 0);
  }
  return x_axes + y_axes;
}

}  // namespace device
