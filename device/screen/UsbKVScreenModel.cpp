// The model rules of CUsbKVScreen: pure tests on the version words, the feature
// bytes and a few per-screen values.
#include "device/screen/UsbKVScreen.h"

namespace {

bool OneOf(unsigned m, std::initializer_list<unsigned> types) {
  for (unsigned t : types) {
    if (m == t) return true;
  }
  return false;
}

}  // namespace

int CUsbKVScreen::IsHwType07() const { return M() == 0x07; }
int CUsbKVScreen::IsHwType08() const { return M() == 0x08; }
int CUsbKVScreen::IsHwType09() const { return M() == 0x09; }
int CUsbKVScreen::IsHwType10or13() const { return OneOf(M(), {0x10, 0x13}); }
int CUsbKVScreen::IsHwType11() const { return M() == 0x11; }
int CUsbKVScreen::IsHwType12() const { return M() == 0x12; }
int CUsbKVScreen::IsHwType14() const { return M() == 0x14; }
int CUsbKVScreen::IsHwType16or20() const { return SampleWidthOf(firmware_word_) == 2; }
int CUsbKVScreen::IsHwType18or29() const { return OneOf(M(), {0x18, 0x29}); }
int CUsbKVScreen::IsHwType19() const { return M() == 0x19; }
int CUsbKVScreen::IsHwType24() const { return M() == 0x24; }
int CUsbKVScreen::IsHwType25() const { return M() == 0x25; }
int CUsbKVScreen::IsHwType28() const { return M() == 0x28; }
int CUsbKVScreen::IsHwType31() const { return M() == 0x31; }
int CUsbKVScreen::IsHwType33() const { return M() == 0x33; }

int CUsbKVScreen::IsHwType19Group() const {
  return OneOf(M(), {0x19, 0x24, 0x28, 0x31, 0x33, 0x35});
}

int CUsbKVScreen::IsType29Class() const { return Type29ClassOf(firmware_word_, build_word_); }

bool CUsbKVScreen::Type29ClassOf(uint16_t firmware_word, uint16_t build_word) {
  const unsigned m = firmware_word >> 8u;
  return m == 0x29 || (OneOf(m, {0x39, 0x40}) && (build_word & 0xF000) == 0x6000);
}

int CUsbKVScreen::SampleWidthOf(uint16_t firmware_word) {
  return OneOf(firmware_word >> 8u, {0x16, 0x20}) ? 2 : 1;
}

int CUsbKVScreen::IsHwType31Feature4() const {
  return M() == 0x31 && (F0() & 0x04) && (B() & 0xF000) == 0x7000;
}

int CUsbKVScreen::IsHwType31Fw2Above117() const {
  return M() == 0x31 && (B() & 0xF000) == 0x2000 && B12() >= 0x76;
}

int CUsbKVScreen::IsHwType31Build154() const {
  return M() == 0x31 && (F0() & 0x04) && B12() == 0x154;
}

int CUsbKVScreen::IsHwType31Build6114() const {
  return M() == 0x31 && B() == 0x6114 && (F0() & 0x04);
}

int CUsbKVScreen::IsHwType09From026() const {
  return M() == 0x09 && B() < 0x1000 && B12() >= 0x26;
}

int CUsbKVScreen::WantsGainTable() const {
  return gain_adjust_option_ != 0 && M() == 0x09 && B() < 0x1000 && B12() >= 0x24;
}

int CUsbKVScreen::SupportsIdleCommand() const {
  return OneOf(M(), {0x19, 0x31}) && (B() & 0x1000);
}

int CUsbKVScreen::SendsLedLevelFrames() const { return OneOf(M(), {0x24, 0x28, 0x31, 0x35}); }

int CUsbKVScreen::IsHwGroup24to35() const {
  return OneOf(M(), {0x24, 0x28, 0x31, 0x35}) || IsType29Class();
}

int CUsbKVScreen::IsBulkCheckedGroup() const {
  return OneOf(M(), {0x40, 0x22, 0x35, 0x39, 0x19, 0x24, 0x28, 0x31, 0x33});
}

int CUsbKVScreen::IsFirmwareLevel2() const {
  if (IsType29Class()) return 0;
  const unsigned m = M();
  return (OneOf(m, {0x10, 0x13}) && B12() >= 0x56) || m == 0x39 ||
         (m == 0x18 && B12() >= 0x12) || (m == 0x40 && B12() >= 0x04);
}

int CUsbKVScreen::IsFirmwareLevel1() const {
  const unsigned m = M();
  return IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) || (m == 0x24 && B12() >= 0x22) ||
         m == 0x31 || m == 0x33;
}

int CUsbKVScreen::IsFirmwareModeCapable() const {
  const unsigned m = M();
  return m == 0x35 || (m == 0x28 && B12() >= 0x14) || m == 0x31 ||
         (m == 0x24 && B12() >= 0x22) || IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) ||
         m == 0x33;
}

int CUsbKVScreen::IsFirmwareLevel3() const {
  const unsigned m = M();
  return IsFirmwareLevel2() || (m == 0x19 && B12() >= 0x120) || m == 0x33 ||
         (m == 0x31 && B12() >= 0x14) || (m == 0x24 && B12() >= 0x30);
}

int CUsbKVScreen::IsModeAHwGroup() const {
  if (IsFirmwareModeCapable()) return FlagMode() == 2;
  return OneOf(M(), {0x19, 0x21, 0x24, 0x25}) || (M() == 0x28 && B() < 0x36);
}

int CUsbKVScreen::IsModeBHwGroup() const { return IsFirmwareModeCapable() && FlagMode() == 4; }

int CUsbKVScreen::HasFeatureBit0() const { return (F0() & 0x01) != 0; }

int CUsbKVScreen::HasDeviceFile() const { return (F0() & 0x03) == 0x03; }

int CUsbKVScreen::SupportsStoredDeviceData() const {
  return CUsbHid::SupportsStoredDeviceData(firmware_word_, build_word_);
}

int CUsbKVScreen::IsEarlyHwGroup() const {
  const unsigned m = M();
  return OneOf(m, {0x04, 0x05, 0x06, 0x07, 0x08, 0x10, 0x13, 0x14}) ||
         (m == 0x09 && B() < 0x18) || (m == 0x11 && B() < 0x1000) || (m == 0x03 && B() >= 0x10);
}

int CUsbKVScreen::IsLaterHwGroup() const { return !IsEarlyHwGroup() && M() != 0x03; }

int CUsbKVScreen::IsLaterHwGroupOrForced() const {
  return mode_value_ != 0 || IsLaterHwGroup();
}

int CUsbKVScreen::IsNotHw03to08() const {
  return !OneOf(M(), {0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
}

int CUsbKVScreen::IsNewerThanHw03Fw17() const {
  return M() > 0x03 || (M() == 0x03 && B() >= 0x12) || bulk_only_ != 0;
}

int CUsbKVScreen::IsHwType25OrForced() const { return bulk_only_ != 0 || M() == 0x25; }

void CUsbKVScreen::SetModeValue(int32_t v) {
  mode_value_ = v;
  frame_skip_count_.store(0);
  if (v != 0 || (!IsEarlyHwGroup() && M() != 0x03)) {
    frame_skip_count_.store(IsFirmwareLevel1() ? 5 : 100);
  }
}
