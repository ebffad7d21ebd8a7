/*
 * Checks the rules that derive a frame's abilities from its version words, mostly through one
 * table. Each row is put to a full screen and, where the rule needs nothing but the frame's own
 * words, to a bare FrameModel loaded with the same values, so the two cannot drift apart
 * unnoticed. Small helpers wrap member functions and lambdas into one Rule type, which lets a
 * single loop run every row. Two further tests put the FrameModel alone through its power-report
 * rule and its axis offsets, including refused counts and results beyond the int32 range.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "device/protocol/FrameModel.h"
#include "device/screen/UsbKVScreen.h"

namespace device_model_rules_test {
namespace {

// A rule asked of the screen and, where the rule reads only the frame's words, of a
// device::FrameModel holding the same words: both must give the row's answer.
struct Rule {
  // Returns int, not bool, because the same slot also carries the frame-skip counter, which goes
  // up to 100. The screen is passed non-const since some rules call SetModeValue on it first.
  std::function<int(CUsbKVScreen&)> screen;
  // Empty for a rule asked of the screen only. Calling an empty std::function throws, so the loop
  // tests this one before using it.
  std::function<int(const device::FrameModel&)> model;
};

// Pairs the screen's rule with the model's. The screen returns int and its value is compared
// unchanged, so a true answer has to be exactly 1, not merely nonzero; the model's bool is turned
// into 1 or 0 to fit the same expected column. Only const members without arguments can be passed.
Rule Is(int (CUsbKVScreen::*rule)() const, bool (device::FrameModel::*model_rule)() const) {
  // The member pointers are captured by value, because the lambdas are stored in the row and run
  // long after this call has returned.
  return {[rule](CUsbKVScreen& s) { return (s.*rule)(); },
          [model_rule](const device::FrameModel& m) { return (m.*model_rule)() ? 1 : 0; }};
}

// A rule that also reads a screen setting: asked of the screen only.
Rule ScreenOnly(std::function<int(CUsbKVScreen&)> rule) { return {std::move(rule), nullptr}; }
// Takes a plain member function, as in the WantsGainTable rows. The std::function overload could
// accept such a pointer too, but only through a conversion, so this exact match is the one chosen.
Rule ScreenOnly(int (CUsbKVScreen::*rule)() const) {
  // Passing a lambda selects the other overload; handing on the member pointer itself would call
  // this function again without end.
  return ScreenOnly([rule](CUsbKVScreen& s) { return (s.*rule)(); });
}

// Builds a rule whose answer is the frame-skip counter that SetModeValue(v) leaves. The counter is
// first set to 77, a value no row expects, so a mode change that left it alone would show up as a
// failure and not pass by chance.
Rule SkipAfterModeValue(int32_t v) {
  return ScreenOnly([v](CUsbKVScreen& s) {
    s.SetFrameSkipCount(77);
    s.SetModeValue(v);
    return s.FrameSkipCount();
  });
}

// One row of the table. The rows are brace-initialised by position, so the order of these members
// is the order of the columns: a new member placed in the middle shifts the values of every row.
struct Case {
  // A label for the failure message only. Numbers in these labels are not all in one base: in
  // 31Fw2Above117 the 117 is decimal, 0x75, so build 0x2075 answers 0 and 0x2076 answers 1, while
  // 31Build154 is tested with the hex digits 0x7154.
  const char* rule;
  // The type is in the high byte: 0x2500 answers 1 to 25OrForced and 0x2400 answers 0.
  uint16_t firmware;
  // The top hex digit is the product line, the other three the build within it. Some rules need a
  // certain top digit: 31Build6114 accepts 0x6114 and refuses 0x7114.
  uint16_t build;
  // Read bit by bit: 0x01 is enough for FeatureBit0, DeviceFile answers 1 for 0x03 but 0 for 0x01,
  // and the 31Feature4 row passes with 0x04 and fails with 0x03.
  uint8_t f0;
  // For mode-capable firmware 0x02 gives mode A and 0x04 mode B, and 0x06, with both bits set, is
  // not mode A. Type 0x21 is mode A with 0x00 and not mode B even with 0x04.
  uint8_t flag = 0;
  // Can stand in for the version words: with both words zero, Newer and 25OrForced still answer 1
  // when this is set.
  bool bulk_only = false;
  // Reaches the screen only, as the model has no such setting; that is why the GainTable rows are
  // ScreenOnly. The option alone is not enough: with it on, type 0x09 answers 1 at build 0x0024
  // but 0 at 0x0023.
  int32_t gain_option = 0;
  Rule check;
  // 1 or 0 for a yes-or-no rule, the counter itself for the SetModeValue rows.
  int expected;
};


}  // namespace
}  // namespace device_model_rules_test

namespace device_model_rules_test {
// Each row sets the version words, the first feature byte, the property flag byte
// and the per-screen values, and checks one rule (or SetModeValue's frame-skip count).
TEST(ModelRules, TruthTable) {
  // Most limits have a row on either side, so moving one by a single build fails a row: Level1 for
  // type 0x19 answers 0 at 0x0119 and 1 at 0x0120. When a limit changes, change both rows. The
  // 0x40 rows show that the top digit can matter for level 2 as well: build 0x5004 answers 1 and
  // 0x6004 answers 0, though their low three digits are equal.
  const Case cases[] = {
      // Equality of the product-line nibble, not a lower bound.
      {"31Feature4", 0x3100, 0x7005, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Feature4, &device::FrameModel::IsHwType31Feature4), 1},
      {"31Feature4", 0x3100, 0x6005, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Feature4, &device::FrameModel::IsHwType31Feature4), 0},
      {"31Feature4", 0x3100, 0x8005, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Feature4, &device::FrameModel::IsHwType31Feature4), 0},
      {"31Feature4", 0x3100, 0x7005, 0x03, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Feature4, &device::FrameModel::IsHwType31Feature4), 0},
      {"31Fw2Above117", 0x3100, 0x2076, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Fw2Above117, &device::FrameModel::IsHwType31Fw2Above117), 1},
      {"31Fw2Above117", 0x3100, 0x2075, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Fw2Above117, &device::FrameModel::IsHwType31Fw2Above117), 0},
      {"31Fw2Above117", 0x3100, 0x3076, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Fw2Above117, &device::FrameModel::IsHwType31Fw2Above117), 0},
      {"31Build154", 0x3100, 0x7154, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Build154, &device::FrameModel::IsHwType31Build154), 1},
      {"31Build154", 0x3100, 0x7154, 0x00, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Build154, &device::FrameModel::IsHwType31Build154), 0},
      {"31Build6114", 0x3100, 0x6114, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Build6114, &device::FrameModel::IsHwType31Build6114), 1},
      {"31Build6114", 0x3100, 0x7114, 0x04, 0, false, 0, Is(&CUsbKVScreen::IsHwType31Build6114, &device::FrameModel::IsHwType31Build6114), 0},
      // Only the low three build digits count for level 2.
      {"Level2", 0x1000, 0x1056, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 1},
      {"Level2", 0x1000, 0x1055, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 0},
      {"Level2", 0x1300, 0x0056, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 1},
      {"Level2", 0x3900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 1},
      {"Level2", 0x1800, 0x0012, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 1},
      {"Level2", 0x1800, 0x0011, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 0},
      {"Level2", 0x4000, 0x6004, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 0},
      {"Level2", 0x4000, 0x5004, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 1},
      {"Level2", 0x4000, 0x5003, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel2, &device::FrameModel::IsFirmwareLevel2), 0},
      {"Type29", 0x4000, 0x6004, 0, 0, false, 0, Is(&CUsbKVScreen::IsType29Class, &device::FrameModel::IsType29Class), 1},
      {"Type29", 0x2900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsType29Class, &device::FrameModel::IsType29Class), 1},
      {"Type29", 0x3900, 0x7000, 0, 0, false, 0, Is(&CUsbKVScreen::IsType29Class, &device::FrameModel::IsType29Class), 0},
      {"Level1", 0x1900, 0x0120, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 1},
      {"Level1", 0x1900, 0x0119, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 0},
      {"Level1", 0x2400, 0x0022, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 1},
      {"Level1", 0x2400, 0x0021, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 0},
      {"Level1", 0x3300, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 1},
      {"Level1", 0x1000, 0x0056, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel1, &device::FrameModel::IsFirmwareLevel1), 1},
      {"ModeCapable", 0x3500, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareModeCapable, &device::FrameModel::IsFirmwareModeCapable), 1},
      {"ModeCapable", 0x2800, 0x0014, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareModeCapable, &device::FrameModel::IsFirmwareModeCapable), 1},
      {"ModeCapable", 0x2800, 0x0013, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareModeCapable, &device::FrameModel::IsFirmwareModeCapable), 0},
      {"ModeCapable", 0x1900, 0x0120, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareModeCapable, &device::FrameModel::IsFirmwareModeCapable), 1},
      {"Level3", 0x3100, 0x0014, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel3, &device::FrameModel::IsFirmwareLevel3), 1},
      {"Level3", 0x3100, 0x0013, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel3, &device::FrameModel::IsFirmwareLevel3), 0},
      {"Level3", 0x2400, 0x0030, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel3, &device::FrameModel::IsFirmwareLevel3), 1},
      {"Level3", 0x2400, 0x0029, 0, 0, false, 0, Is(&CUsbKVScreen::IsFirmwareLevel3, &device::FrameModel::IsFirmwareLevel3), 0},
      // Mode groups: the flag byte decides for mode-capable firmware, the type otherwise.
      {"ModeA", 0x3100, 0x0000, 0, 0x02, false, 0, Is(&CUsbKVScreen::IsModeAHwGroup, &device::FrameModel::IsModeAHwGroup), 1},
      {"ModeA", 0x3100, 0x0000, 0, 0x06, false, 0, Is(&CUsbKVScreen::IsModeAHwGroup, &device::FrameModel::IsModeAHwGroup), 0},
      {"ModeA", 0x2100, 0x0000, 0, 0x00, false, 0, Is(&CUsbKVScreen::IsModeAHwGroup, &device::FrameModel::IsModeAHwGroup), 1},
      {"ModeA", 0x2800, 0x0013, 0, 0x00, false, 0, Is(&CUsbKVScreen::IsModeAHwGroup, &device::FrameModel::IsModeAHwGroup), 1},
      {"ModeA", 0x1000, 0x0000, 0, 0x02, false, 0, Is(&CUsbKVScreen::IsModeAHwGroup, &device::FrameModel::IsModeAHwGroup), 0},
      {"ModeB", 0x3100, 0x0000, 0, 0x04, false, 0, Is(&CUsbKVScreen::IsModeBHwGroup, &device::FrameModel::IsModeBHwGroup), 1},
      {"ModeB", 0x3100, 0x0000, 0, 0x02, false, 0, Is(&CUsbKVScreen::IsModeBHwGroup, &device::FrameModel::IsModeBHwGroup), 0},
      {"ModeB", 0x2100, 0x0000, 0, 0x04, false, 0, Is(&CUsbKVScreen::IsModeBHwGroup, &device::FrameModel::IsModeBHwGroup), 0},
      {"09From026", 0x0900, 0x0026, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType09From026, &device::FrameModel::IsHwType09From026), 1},
      {"09From026", 0x0900, 0x0025, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType09From026, &device::FrameModel::IsHwType09From026), 0},
      {"09From026", 0x0900, 0x1026, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType09From026, &device::FrameModel::IsHwType09From026), 0},
      {"GainTable", 0x0900, 0x0024, 0, 0, false, 1, ScreenOnly(&CUsbKVScreen::WantsGainTable), 1},
      {"GainTable", 0x0900, 0x0024, 0, 0, false, 0, ScreenOnly(&CUsbKVScreen::WantsGainTable), 0},
      {"GainTable", 0x0900, 0x0023, 0, 0, false, 1, ScreenOnly(&CUsbKVScreen::WantsGainTable), 0},
      {"Idle", 0x1900, 0x1000, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsIdleCommand, &device::FrameModel::SupportsIdleCommand), 1},
      {"Idle", 0x3100, 0x0FFF, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsIdleCommand, &device::FrameModel::SupportsIdleCommand), 0},
      {"LedLevels", 0x3500, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SendsLedLevelFrames, &device::FrameModel::SendsLedLevelFrames), 1},
      {"LedLevels", 0x3300, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SendsLedLevelFrames, &device::FrameModel::SendsLedLevelFrames), 0},
      {"Group24to35", 0x2900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwGroup24to35, &device::FrameModel::IsHwGroup24to35), 1},
      {"Group24to35", 0x3300, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwGroup24to35, &device::FrameModel::IsHwGroup24to35), 0},
      {"BulkChecked", 0x2200, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsBulkCheckedGroup, &device::FrameModel::IsBulkCheckedGroup), 1},
      {"BulkChecked", 0x2900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsBulkCheckedGroup, &device::FrameModel::IsBulkCheckedGroup), 0},
      {"19Group", 0x3500, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType19Group, &device::FrameModel::IsHwType19Group), 1},
      {"19Group", 0x2900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType19Group, &device::FrameModel::IsHwType19Group), 0},
      {"StoredData", 0x2206, 0x0006, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 0},
      {"StoredData", 0x2206, 0x0007, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 1},
      {"StoredData", 0x2500, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 0},
      {"StoredData", 0x2600, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 1},
      {"StoredData", 0x3900, 0x0003, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 0},
      {"StoredData", 0x3900, 0x0004, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 1},
      {"StoredData", 0x3000, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 0},
      {"StoredData", 0x1900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::SupportsStoredDeviceData, &device::FrameModel::SupportsStoredDeviceData), 0},
      {"FeatureBit0", 0x3100, 0x0000, 0x01, 0, false, 0, Is(&CUsbKVScreen::HasFeatureBit0, &device::FrameModel::HasFeatureBit0), 1},
      {"DeviceFile", 0x3100, 0x0000, 0x03, 0, false, 0, Is(&CUsbKVScreen::HasDeviceFile, &device::FrameModel::HasDeviceFile), 1},
      {"DeviceFile", 0x3100, 0x0000, 0x01, 0, false, 0, Is(&CUsbKVScreen::HasDeviceFile, &device::FrameModel::HasDeviceFile), 0},
      // Early and later groups: type 0x11 at build 0x1000 is not early, 0x0FFF is.
      {"Early", 0x1100, 0x1000, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 0},
      {"Early", 0x1100, 0x0FFF, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 1},
      {"Early", 0x0900, 0x0017, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 1},
      {"Early", 0x0900, 0x0018, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 0},
      {"Early", 0x0300, 0x0010, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 1},
      {"Early", 0x0300, 0x000F, 0, 0, false, 0, Is(&CUsbKVScreen::IsEarlyHwGroup, &device::FrameModel::IsEarlyHwGroup), 0},
      {"Later", 0x0300, 0x000F, 0, 0, false, 0, Is(&CUsbKVScreen::IsLaterHwGroup, &device::FrameModel::IsLaterHwGroup), 0},
      {"Later", 0x2100, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsLaterHwGroup, &device::FrameModel::IsLaterHwGroup), 1},
      {"LaterForced", 0x1000, 0x0000, 0, 0, false, 0,
       ScreenOnly([](CUsbKVScreen& s) { s.SetModeValue(1); return s.IsLaterHwGroupOrForced(); }), 1},
      {"LaterForced", 0x1000, 0x0000, 0, 0, false, 0, ScreenOnly(&CUsbKVScreen::IsLaterHwGroupOrForced), 0},
      {"Not03to08", 0x0800, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsNotHw03to08, &device::FrameModel::IsNotHw03to08), 0},
      {"Not03to08", 0x0900, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsNotHw03to08, &device::FrameModel::IsNotHw03to08), 1},
      // The oldest frames; the bulk-only flag counts as newer even with all words zero.
      {"Newer", 0x0300, 0x0012, 0, 0, false, 0, Is(&CUsbKVScreen::IsNewerThanHw03Fw17, &device::FrameModel::IsNewerThanHw03Fw17), 1},
      {"Newer", 0x0300, 0x0011, 0, 0, false, 0, Is(&CUsbKVScreen::IsNewerThanHw03Fw17, &device::FrameModel::IsNewerThanHw03Fw17), 0},
      {"Newer", 0x0000, 0x0000, 0, 0, true, 0, Is(&CUsbKVScreen::IsNewerThanHw03Fw17, &device::FrameModel::IsNewerThanHw03Fw17), 1},
      {"25OrForced", 0x0000, 0x0000, 0, 0, true, 0, Is(&CUsbKVScreen::IsHwType25OrForced, &device::FrameModel::IsHwType25OrForced), 1},
      {"25OrForced", 0x2500, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType25OrForced, &device::FrameModel::IsHwType25OrForced), 1},
      {"25OrForced", 0x2400, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType25OrForced, &device::FrameModel::IsHwType25OrForced), 0},
      {"16or20", 0x2000, 0x0000, 0, 0, false, 0, Is(&CUsbKVScreen::IsHwType16or20, &device::FrameModel::IsHwType16or20), 1},
      // SetModeValue: the frame-skip counter it leaves.
      {"SetModeValue(0)", 0x1000, 0x0000, 0, 0, false, 0, SkipAfterModeValue(0), 0},
      {"SetModeValue(0)", 0x3100, 0x0000, 0, 0, false, 0, SkipAfterModeValue(0), 5},
      {"SetModeValue(0)", 0x2100, 0x0000, 0, 0, false, 0, SkipAfterModeValue(0), 100},
      {"SetModeValue(0)", 0x0300, 0x0000, 0, 0, false, 0, SkipAfterModeValue(0), 0},
      {"SetModeValue(1)", 0x1000, 0x0000, 0, 0, false, 0, SkipAfterModeValue(1), 100},
      {"SetModeValue(1)", 0x1000, 0x0056, 0, 0, false, 0, SkipAfterModeValue(1), 5},
  };
  for (const Case& c : cases) {
    // A new screen for each row, because rules that call SetModeValue change it and the next row
    // would start from that state.
    CUsbKVScreen screen;
    // All inputs are set before the check runs. SetModeValue in particular depends on the version
    // words: SetModeValue(0) leaves the counter at 0 for firmware 0x1000, 5 for 0x3100 and 100 for
    // 0x2100.
    screen.SetIdentity(0x0200, c.firmware, c.build);
    const uint8_t features[1] = {c.f0};
    screen.SetFeatureBytes(features);
    screen.MutableProperties().flag_byte = c.flag;
    screen.SetBulkOnly(c.bulk_only);
    screen.SetGainAdjustOption(c.gain_option);
    // The message repeats the inputs because many rows share a label. std::hex stays in force for
    // the rest of the line, and int{} is needed because a uint8_t would be printed as a character.
    EXPECT_EQ(c.check.screen(screen), c.expected)
        << c.rule << " firmware 0x" << std::hex << c.firmware << " build 0x" << c.build
        << " f0 0x" << int{c.f0} << " flag 0x" << int{c.flag} << " bulk-only " << c.bulk_only;
    // A rule built by ScreenOnly has no model half, so its row ends here.
    if (!c.check.model) continue;
    // The model is loaded with the row's words a second time and not copied from the screen, so an
    // error in how the screen passes them on cannot hide in both answers.
    device::FrameModel model(c.firmware, c.build);
    model.SetFeatureBytes(features);
    model.SetFlagByte(c.flag, true);
    // Counterpart of SetBulkOnly on the screen; the rows with all words zero need it to get their
    // 1 from the model.
    model.SetForced(c.bulk_only);
    // The same expected value as for the screen. EXPECT lets the run go on after a mismatch, so
    // one run lists every failing row, and the word "model" tells which half gave the wrong
    // answer.
    EXPECT_EQ(c.check.model(model), c.expected)
        << "model " << c.rule << " firmware 0x" << std::hex << c.firmware << " build 0x"
        << c.build << " f0 0x" << int{c.f0} << " flag 0x" << int{c.flag};
  }
}
}  // namespace device_model_rules_test

namespace device_model_rules_test {
// The power-report rule the bulk channel and the diagnostics share: the protocol level
// is the 14th unit of the frame's serial prefix.
TEST(ModelRules, PowerStateReportsFollowTypeBuildAndProtocolLevel) {
  // Hides the table's Case inside this test; these rows need only the two version words and the
  // level.
  struct Case {
    uint16_t firmware, build, level;
    bool reports;
  };
  // For type 0x04 and type 0x03 both build and level have to reach a limit. Type 0x04 reports at
  // build 0x0004 with level 0x221, and lowering either by one, to 0x0003 or 0x220, gives false.
  // Type 0x11 reports with both at zero, and type 0x05 does not even at build 0x0100 and level
  // 0x300.
  const Case cases[] = {
      {0x1100, 0x0000, 0x000, true},   {0x0400, 0x0004, 0x221, true},
      {0x0400, 0x0004, 0x220, false},  {0x0400, 0x0003, 0x221, false},
      {0x0300, 0x0014, 0x211, true},   {0x0300, 0x0013, 0x211, false},
      {0x0300, 0x0014, 0x210, false},  {0x0500, 0x0100, 0x300, false},
  };
  for (const Case& c : cases) {
    device::FrameModel model(c.firmware, c.build);
    // The level is no part of the version words, so it has to be set separately before the rule is
    // asked.
    model.SetProtocolLevel(c.level);
    EXPECT_EQ(model.ReportsPowerState(), c.reports)
        << std::hex << c.firmware << " " << c.build << " " << c.level;
  }
}

// The arguments are the X and Y axis counts, the X and Y steps and the output. The result is the
// number of entries written, and 0 means the request was refused.
TEST(ModelRules, MainAxisOffsetsWriteOnlyWhatFits) {
  device::FrameModel model(0x1000, 0x0000);
  std::array<int32_t, 8> out{};
  // 99 is not among the offsets expected below, so a refused call that wrote the first entry all
  // the same would be noticed.
  out.fill(99);
  EXPECT_EQ(model.MainAxisOffsets(5, 4, 2, 3, out), 0);  // 9 entries do not fit 8
  // A negative count is refused by itself: the sum, -1 + 2 = 1, would have fitted.
  EXPECT_EQ(model.MainAxisOffsets(-1, 2, 2, 3, out), 0);
  EXPECT_EQ(out[0], 99);
  // 5 + 3 = 8 fills the array exactly, the largest request it can take.
  EXPECT_EQ(model.MainAxisOffsets(5, 3, 2, 3, out), 8);
  // Each side is centred on 0, X first and then Y: five X axes run from -2 to 2 times the step 2,
  // three Y axes from -1 to 1 times the step 3.
  EXPECT_EQ(out, (std::array<int32_t, 8>{-4, -2, 0, 2, 4, -3, 0, 3}));
  // Steps beyond what a description carries are held at the int32 range.
  EXPECT_EQ(model.MainAxisOffsets(3, 0, 2000000000, 0, out), 3);
  // The outer of three axes is one step from the middle, and -2000000000 still fits in an int32.
  EXPECT_EQ(out[0], -2000000000);
  // With five axes the outer ones are two steps out, at -4000000000 and 4000000000. Both lie
  // beyond int32, so they are held at its ends and do not wrap round.
  EXPECT_EQ(model.MainAxisOffsets(5, 0, 2000000000, 0, out), 5);
  // The lowest int32 is written as a subtraction because 2147483648 does not fit in an int, so a
  // minus sign before it would give a wider type.
  EXPECT_EQ(out[0], -2147483647 - 1);
  EXPECT_EQ(out[4], 2147483647);
}
}  // namespace device_model_rules_test
