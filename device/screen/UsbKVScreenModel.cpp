// The model rules of CUsbKVScreen: each asks the frame's model (device::FrameModel,
// where the rules live once); the rules that also read a screen setting (the mode
// value, the gain option) are completed here. A rule that reads only the version words
// asks the version model, which reads nothing that a description may be changing.
#include "device/protocol/FrameModel.h"
#include "device/screen/UsbKVScreen.h"

// Builds a fresh model from the two version words, the forced flag and the protocol level. The
// feature bytes and the flag byte are left unset here, so a rule that depends on them has to go
// through Model() instead.
device::FrameModel CUsbKVScreen::VersionModel() const {
  device::FrameModel model(firmware_word_, build_word_);
  model.SetForced(bulk_only_ != 0);
  model.SetProtocolLevel(protocol_level_.load());
  return model;
}

// Starts from VersionModel() and adds the two inputs that come with a description. The flag byte
// travels together with flag_byte_known_, so the model gets the value and whether it is known in
// one step.
device::FrameModel CUsbKVScreen::Model() const {
  device::FrameModel model = VersionModel();
  model.SetFeatureBytes(feature_bytes_);
  model.SetFlagByte(properties_.flag_byte, flag_byte_known_);
  return model;
}

// Each of these wrappers builds its own model, so two calls in a row can see different words if
// one changes in between. Code that needs several answers to agree should take one model and ask
// it repeatedly, as SetModeValue does.
int CUsbKVScreen::IsHwType07() const { return VersionModel().IsHwType07(); }
int CUsbKVScreen::IsHwType08() const { return VersionModel().IsHwType08(); }
int CUsbKVScreen::IsHwType09() const { return VersionModel().IsHwType09(); }
int CUsbKVScreen::IsHwType10or13() const { return VersionModel().IsHwType10or13(); }
int CUsbKVScreen::IsHwType11() const { return VersionModel().IsHwType11(); }
int CUsbKVScreen::IsHwType12() const { return VersionModel().IsHwType12(); }
int CUsbKVScreen::IsHwType14() const { return VersionModel().IsHwType14(); }
int CUsbKVScreen::IsHwType16or20() const { return VersionModel().IsHwType16or20(); }
int CUsbKVScreen::IsHwType18or29() const { return VersionModel().IsHwType18or29(); }
int CUsbKVScreen::IsHwType19() const { return VersionModel().IsHwType19(); }
int CUsbKVScreen::IsHwType24() const { return VersionModel().IsHwType24(); }
int CUsbKVScreen::IsHwType25() const { return VersionModel().IsHwType25(); }
int CUsbKVScreen::IsHwType28() const { return VersionModel().IsHwType28(); }
int CUsbKVScreen::IsHwType31() const { return VersionModel().IsHwType31(); }
int CUsbKVScreen::IsHwType33() const { return VersionModel().IsHwType33(); }
int CUsbKVScreen::IsHwType19Group() const { return VersionModel().IsHwType19Group(); }
int CUsbKVScreen::IsType29Class() const { return VersionModel().IsType29Class(); }

// Works on the words passed in and reads no member, so it can judge a version pair that is not, or
// not yet, the one stored in this screen.
bool CUsbKVScreen::Type29ClassOf(uint16_t firmware_word, uint16_t build_word) {
  return device::FrameModel::Type29ClassOf(firmware_word, build_word);
}

int CUsbKVScreen::SampleWidthOf(uint16_t firmware_word) {
  return device::FrameModel::SampleWidthOf(firmware_word);
}

int CUsbKVScreen::IsHwType31Feature4() const { return Model().IsHwType31Feature4(); }
int CUsbKVScreen::IsHwType31Fw2Above117() const { return VersionModel().IsHwType31Fw2Above117(); }
int CUsbKVScreen::IsHwType31Build154() const { return Model().IsHwType31Build154(); }
int CUsbKVScreen::IsHwType31Build6114() const { return Model().IsHwType31Build6114(); }
int CUsbKVScreen::IsHwType09From026() const { return VersionModel().IsHwType09From026(); }

// Both conditions must hold: the option has to be switched on and the version has to support it.
// SetAxisCounts asks this before it restarts the gain state.
int CUsbKVScreen::WantsGainTable() const {
  return gain_adjust_option_ != 0 && VersionModel().IsHwType09From024();
}

int CUsbKVScreen::SupportsIdleCommand() const { return VersionModel().SupportsIdleCommand(); }
int CUsbKVScreen::SendsLedLevelFrames() const { return VersionModel().SendsLedLevelFrames(); }
int CUsbKVScreen::IsHwGroup24to35() const { return VersionModel().IsHwGroup24to35(); }
int CUsbKVScreen::IsBulkCheckedGroup() const { return VersionModel().IsBulkCheckedGroup(); }
int CUsbKVScreen::IsFirmwareLevel2() const { return VersionModel().IsFirmwareLevel2(); }
int CUsbKVScreen::IsFirmwareLevel1() const { return VersionModel().IsFirmwareLevel1(); }
int CUsbKVScreen::IsFirmwareModeCapable() const { return VersionModel().IsFirmwareModeCapable(); }
int CUsbKVScreen::IsFirmwareLevel3() const { return VersionModel().IsFirmwareLevel3(); }
int CUsbKVScreen::IsModeAHwGroup() const { return Model().IsModeAHwGroup(); }
int CUsbKVScreen::IsModeBHwGroup() const { return Model().IsModeBHwGroup(); }
int CUsbKVScreen::HasFeatureBit0() const { return Model().HasFeatureBit0(); }
int CUsbKVScreen::HasDeviceFile() const { return Model().HasDeviceFile(); }
int CUsbKVScreen::SupportsStoredDeviceData() const { return VersionModel().SupportsStoredDeviceData(); }
int CUsbKVScreen::IsEarlyHwGroup() const { return VersionModel().IsEarlyHwGroup(); }
int CUsbKVScreen::IsLaterHwGroup() const { return VersionModel().IsLaterHwGroup(); }

// A nonzero mode value makes the answer true whatever the version words say; the version rule
// decides only when the mode value is 0.
int CUsbKVScreen::IsLaterHwGroupOrForced() const {
  return mode_value_ != 0 || IsLaterHwGroup();
}

int CUsbKVScreen::IsNotHw03to08() const { return VersionModel().IsNotHw03to08(); }
int CUsbKVScreen::IsNewerThanHw03Fw17() const { return VersionModel().IsNewerThanHw03Fw17(); }
int CUsbKVScreen::IsHwType25OrForced() const { return VersionModel().IsHwType25OrForced(); }

bool CUsbKVScreen::GetResolutionMode(int* mode) const { return Model().GetResolutionMode(mode); }
std::string CUsbKVScreen::GetModelSeriesName() const { return Model().GetModelSeriesName(); }

// Sets the mode and derives from it how many frames to skip. With v = 0, early hardware and type
// 0x03 end with 0; other types get 5 at firmware level 1 and 100 otherwise. With v = 1 the result
// is 5 or 100 on any type.
void CUsbKVScreen::SetModeValue(int32_t v) {
  mode_value_ = v;
  // Stored first, so the combinations that fail the test below are left with no frames to skip.
  frame_skip_count_.store(0);
  // One model answers all the questions below, so the type and the firmware level come from the
  // same reading of the words.
  const device::FrameModel model = VersionModel();
  if (v != 0 || (!model.IsEarlyHwGroup() && model.HardwareType() != 0x03)) {
    frame_skip_count_.store(model.IsFirmwareLevel1() ? 5 : 100);
  }
}
