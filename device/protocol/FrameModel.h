// What a frame's model is and what follows from it: the one place the model rules
// live.
//
// A FrameModel holds the words a frame reports about itself: the firmware word (its
// high byte M is the hardware type), the build word B, the 16 feature bytes (F0 the
// first), the description's flag byte and whether it has arrived, the forced flag
// (a bulk-only frame), and the protocol level (the 14th unit of the frame's serial
// prefix). Every rule that reads only these answers here: the screen, its bulk
// channel, the tray program's device details and the diagnostics' property helper
// all ask a FrameModel, so each rule exists once. Rules that also read a screen's
// settings (its mode value, its gain option) stay with the screen and call these.
//
// A FrameModel is a small value: it allocates nothing, starts no thread and takes no
// lock. Copy it freely.
//
// Version thresholds are BCD as stored: "B12 at least 0x120" means the last three
// build digits (B & 0x0FFF) read 120 or more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace device {

class FrameModel {
 public:
  static constexpr size_t kFeatureByteCount = 16;
  using FeatureBytes = std::array<uint8_t, kFeatureByteCount>;

  FrameModel() = default;
  FrameModel(uint16_t firmware_word, uint16_t build_word)
      : firmware_word_(firmware_word), build_word_(build_word) {}

  // ---- What the model holds ----
  void SetWords(uint16_t firmware_word, uint16_t build_word) {
    firmware_word_ = firmware_word;
    build_word_ = build_word;
  }
  // Copies at most 16 bytes; the rest stay as they were.
  void SetFeatureBytes(std::span<const uint8_t> bytes);
  void SetFeatureBytes(const FeatureBytes& bytes) { features_ = bytes; }
  // The description's flag byte and whether the frame has reported it.
  void SetFlagByte(uint8_t flag, bool known) {
    flag_byte_ = flag;
    flag_byte_known_ = known;
  }
  void SetForced(bool forced) { forced_ = forced; }
  void SetProtocolLevel(uint16_t level) { protocol_level_ = level; }

  uint16_t FirmwareWord() const { return firmware_word_; }
  uint16_t BuildWord() const { return build_word_; }
  uint8_t HardwareType() const { return static_cast<uint8_t>(firmware_word_ >> 8); }
  const FeatureBytes& Features() const { return features_; }
  uint8_t FlagByte() const { return flag_byte_; }
  bool FlagByteKnown() const { return flag_byte_known_; }
  bool Forced() const { return forced_; }
  uint16_t ProtocolLevel() const { return protocol_level_; }

  // ---- Type tests ----
  bool IsHwType07() const { return M() == 0x07; }
  bool IsHwType08() const { return M() == 0x08; }
  bool IsHwType09() const { return M() == 0x09; }
  bool IsHwType10or13() const;
  bool IsHwType11() const { return M() == 0x11; }
  bool IsHwType12() const { return M() == 0x12; }
  bool IsHwType14() const { return M() == 0x14; }
  bool IsHwType16or20() const { return SampleWidthOf(firmware_word_) == 2; }
  bool IsHwType18or29() const;
  bool IsHwType19() const { return M() == 0x19; }
  bool IsHwType24() const { return M() == 0x24; }
  bool IsHwType25() const { return M() == 0x25; }
  bool IsHwType28() const { return M() == 0x28; }
  bool IsHwType31() const { return M() == 0x31; }
  bool IsHwType33() const { return M() == 0x33; }
  // 0x19, 0x24, 0x28, 0x31, 0x33 and 0x35.
  bool IsHwType19Group() const;
  bool IsType29Class() const { return Type29ClassOf(firmware_word_, build_word_); }
  bool IsHwType31Feature4() const;
  bool IsHwType31Fw2Above117() const;
  bool IsHwType31Build154() const;
  bool IsHwType31Build6114() const;
  // Type 0x09 below build 0x1000 with B12 at least 0x26 (and 0x24 for the gain table).
  bool IsHwType09From026() const;
  bool IsHwType09From024() const;
  bool SupportsIdleCommand() const;
  bool SendsLedLevelFrames() const;
  bool IsHwGroup24to35() const;
  bool IsBulkCheckedGroup() const;
  bool IsEarlyHwGroup() const;
  bool IsLaterHwGroup() const { return !IsEarlyHwGroup() && M() != 0x03; }
  bool IsNotHw03to08() const;
  // Type above 0x03, or 0x03 with build 0x12 or above, or a forced frame.
  bool IsNewerThanHw03Fw17() const;
  bool IsHwType25OrForced() const { return forced_ || M() == 0x25; }

  // ---- Firmware levels and scan modes ----
  bool IsFirmwareLevel2() const;
  bool IsFirmwareLevel1() const;
  bool IsFirmwareModeCapable() const;
  bool IsFirmwareLevel3() const;
  // The flag byte decides for mode-capable firmware (bits 1-2 equal to 2, or 4 for
  // mode B); the type for the others.
  bool IsModeAHwGroup() const;
  bool IsModeBHwGroup() const;

  // ---- Feature bytes ----
  bool HasFeatureBit0() const { return (F0() & 0x01) != 0; }
  // F0 bits 0 and 1 both set.
  bool HasDeviceFile() const { return (F0() & 0x03) == 0x03; }
  bool SupportsStoredDeviceData() const;

  // ---- Derived values ----
  // False, leaving `mode` alone, for level-1 mode-capable firmware whose flag byte
  // has not arrived; else 16 unless both hold, else (level 3) the flag byte's high
  // nibble mapped 1 -> 1 (4K), 2 -> 2, other -> 0, else the flag byte's bit 0.
  bool GetResolutionMode(int* mode) const;
  // The series name the frame is sold under ("" for a mode that has none). A static
  // text: never null.
  const char* GetModelSeriesName() const;
  // Whether the frame reports its power state in its data packets: type 0x11; type
  // 0x04 with build 4 or above at protocol level 0x221 or above; type 0x03 with build
  // 0x14 or above at protocol level 0x211 or above.
  bool ReportsPowerState() const;

  // The receiver offsets of the main axes as the axis layout builds them: `x_axes`
  // entries for the X side, then `y_axes` for the Y side, from the sides' offset
  // steps. Writes nothing when the counts are negative or do not fit `out`.
  // Returns the number of entries written.
  int MainAxisOffsets(int x_axes, int y_axes, int x_step, int y_step,
                      std::span<int32_t> out) const;

  // The rules geometry checks need for words not yet applied.
  static bool Type29ClassOf(uint16_t firmware_word, uint16_t build_word);
  // 2 for frames that deliver 2-byte samples (types 0x16 and 0x20), else 1.
  static int SampleWidthOf(uint16_t firmware_word);

 private:
  unsigned M() const { return firmware_word_ >> 8u; }
  unsigned B() const { return build_word_; }
  unsigned B12() const { return build_word_ & 0x0FFFu; }
  unsigned F0() const { return features_[0]; }
  int FlagMode() const { return flag_byte_ & 6; }

  uint16_t firmware_word_ = 0;
  uint16_t build_word_ = 0;
  FeatureBytes features_{};
  uint8_t flag_byte_ = 0;
  bool flag_byte_known_ = false;
  bool forced_ = false;
  uint16_t protocol_level_ = 0;
};

}  // namespace device
