// The model rules of CUsbKVScreen: each asks the frame's model (device::FrameModel,
// where the rules live once); the rules that also read a screen setting (the mode
// value, the gain option) are completed here.
#include "device/protocol/FrameModel.h"
#include "device/screen/UsbKVScreen.h"

device::FrameModel CUsbKVScreen::Model() const {
  device::FrameModel model(firmware_word_, build_word_);
  model.SetFeatureBytes(feature_bytes_);
  model.SetFlagByte(properties_.flag_byte, flag_byte_known_);
  model.SetForced(bulk_only_ != 0);
  model.SetProtocolLevel(protocol_level_.load());
  return model;
}

int CUsbKVScreen::IsHwType07() const { return Model().IsHwType07(); }
int CUsbKVScreen::IsHwType08() const { return Model().IsHwType08(); }
int CUsbKVScreen::IsHwType09() const { return Model().IsHwType09(); }
int CUsbKVScreen::IsHwType10or13() const { return Model().IsHwType10or13(); }
int CUsbKVScreen::IsHwType11() const { return Model().IsHwType11(); }
int CUsbKVScreen::IsHwType12() const { return Model().IsHwType12(); }
int CUsbKVScreen::IsHwType14() const { return Model().IsHwType14(); }
int CUsbKVScreen::IsHwType16or20() const { return Model().IsHwType16or20(); }
int CUsbKVScreen::IsHwType18or29() const { return Model().IsHwType18or29(); }
int CUsbKVScreen::IsHwType19() const { return Model().IsHwType19(); }
int CUsbKVScreen::IsHwType24() const { return Model().IsHwType24(); }
int CUsbKVScreen::IsHwType25() const { return Model().IsHwType25(); }
int CUsbKVScreen::IsHwType28() const { return Model().IsHwType28(); }
int CUsbKVScreen::IsHwType31() const { return Model().IsHwType31(); }
int CUsbKVScreen::IsHwType33() const { return Model().IsHwType33(); }
int CUsbKVScreen::IsHwType19Group() const { return Model().IsHwType19Group(); }
int CUsbKVScreen::IsType29Class() const { return Model().IsType29Class(); }

bool CUsbKVScreen::Type29ClassOf(uint16_t firmware_word, uint16_t build_word) {
  return device::FrameModel::Type29ClassOf(firmware_word, build_word);
}

int CUsbKVScreen::SampleWidthOf(uint16_t firmware_word) {
  return device::FrameModel::SampleWidthOf(firmware_word);
}

int CUsbKVScreen::IsHwType31Feature4() const { return Model().IsHwType31Feature4(); }
int CUsbKVScreen::IsHwType31Fw2Above117() const { return Model().IsHwType31Fw2Above117(); }
int CUsbKVScreen::IsHwType31Build154() const { return Model().IsHwType31Build154(); }
int CUsbKVScreen::IsHwType31Build6114() const { return Model().IsHwType31Build6114(); }
int CUsbKVScreen::IsHwType09From026() const { return Model().IsHwType09From026(); }

int CUsbKVScreen::WantsGainTable() const {
  return gain_adjust_option_ != 0 && Model().IsHwType09From024();
}

int CUsbKVScreen::SupportsIdleCommand() const { return Model().SupportsIdleCommand(); }
int CUsbKVScreen::SendsLedLevelFrames() const { return Model().SendsLedLevelFrames(); }
int CUsbKVScreen::IsHwGroup24to35() const { return Model().IsHwGroup24to35(); }
int CUsbKVScreen::IsBulkCheckedGroup() const { return Model().IsBulkCheckedGroup(); }
int CUsbKVScreen::IsFirmwareLevel2() const { return Model().IsFirmwareLevel2(); }
int CUsbKVScreen::IsFirmwareLevel1() const { return Model().IsFirmwareLevel1(); }
int CUsbKVScreen::IsFirmwareModeCapable() const { return Model().IsFirmwareModeCapable(); }
int CUsbKVScreen::IsFirmwareLevel3() const { return Model().IsFirmwareLevel3(); }
int CUsbKVScreen::IsModeAHwGroup() const { return Model().IsModeAHwGroup(); }
int CUsbKVScreen::IsModeBHwGroup() const { return Model().IsModeBHwGroup(); }
int CUsbKVScreen::HasFeatureBit0() const { return Model().HasFeatureBit0(); }
int CUsbKVScreen::HasDeviceFile() const { return Model().HasDeviceFile(); }
int CUsbKVScreen::SupportsStoredDeviceData() const { return Model().SupportsStoredDeviceData(); }
int CUsbKVScreen::IsEarlyHwGroup() const { return Model().IsEarlyHwGroup(); }
int CUsbKVScreen::IsLaterHwGroup() const { return Model().IsLaterHwGroup(); }

int CUsbKVScreen::IsLaterHwGroupOrForced() const {
  return mode_value_ != 0 || IsLaterHwGroup();
}

int CUsbKVScreen::IsNotHw03to08() const { return Model().IsNotHw03to08(); }
int CUsbKVScreen::IsNewerThanHw03Fw17() const { return Model().IsNewerThanHw03Fw17(); }
int CUsbKVScreen::IsHwType25OrForced() const { return Model().IsHwType25OrForced(); }

bool CUsbKVScreen::GetResolutionMode(int* mode) const { return Model().GetResolutionMode(mode); }
std::string CUsbKVScreen::GetModelSeriesName() const { return Model().GetModelSeriesName(); }

void CUsbKVScreen::SetModeValue(int32_t v) {
  mode_value_ = v;
  frame_skip_count_.store(0);
  const device::FrameModel model = Model();
  if (v != 0 || (!model.IsEarlyHwGroup() && model.HardwareType() != 0x03)) {
    frame_skip_count_.store(model.IsFirmwareLevel1() ? 5 : 100);
  }
}
