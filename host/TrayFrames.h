// The messages the tray program sends to the touch engine, each from one builder,
// and the reader of the engine's payloads.
//
// A message is the ASCII command name, a NUL, then the payload. Wide texts are
// UTF-16LE with a 16-bit NUL; integers are int32 little-endian. Sizes of the whole
// message:
//   "GetVersion" 11, "GetParam" 9, "SetParam" 125, "SetTrans" 145,
//   "SetMultiDisplayScreenTrans" 31 + 73 n, "SetCalibrationProfile" 26,
//   "EnableCompositeDuplicate" 26, "DisplayChanged" 19, "OpenUSB" 16 + 2 (p + s),
//   "CloseUSB" 15 + 2 s, "GetHardwareProperty" 20, "QueryStatusHint" 17 + len,
//   "Rescale" 10 + 2 s, "QueryDevScaled" 17 + 2 s, "UpdateScaledDev" 18 + 2 s,
//   "SetDevHeight" 19 + 2 s, "ServiceToHandleDevice" 23, "quit" 5.
// "OpenComposite", "CloseComposite" and "SetSingleScreenCfg" are built by the
// composite-screen manager (device/config/CompositeScreenManager.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CalibrationBlock.h"
#include "foundation/MultiDisplayTransformEntry.h"
#include "foundation/OptionBlock.h"

namespace host {

using Bytes = std::vector<uint8_t>;

namespace frames {

Bytes GetVersion();
Bytes GetParam();
Bytes SetParam(const OptionBlock& options);  // the size word is written as 116
Bytes SetTrans(const CalibrationBlock& block);  // the size word is written as 136
Bytes SetMultiDisplayScreenTrans(const std::vector<MultiDisplayTransformEntry>& displays);
Bytes SetCalibrationProfile(int32_t profile);
Bytes EnableCompositeDuplicate(bool duplicate);
Bytes DisplayChanged(int32_t bound_with_display);
Bytes OpenUSB(const std::wstring& path, const std::wstring& serial, int32_t reason);
Bytes CloseUSB(const std::wstring& serial, int32_t reason);
Bytes GetHardwareProperty();
Bytes QueryStatusHint(const std::string& status);
Bytes Rescale(const std::wstring& serial);
Bytes QueryDevScaled(const std::wstring& serial);
Bytes UpdateScaledDev(const std::wstring& serial);
Bytes SetDevHeight(const std::wstring& serial, int32_t height_mm);
Bytes ServiceToHandleDevice(bool to_service);
Bytes Quit();

}  // namespace frames

// Appends `text` as UTF-16LE with its 16-bit NUL.
void AppendWide(Bytes& out, const std::wstring& text);
void AppendInt32(Bytes& out, int32_t value);

// Reads a payload from its start, never past its end. Every read returns false
// (and leaves its output alone) when the bytes end first.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

  // A UTF-16LE text up to its 16-bit NUL; false without the NUL. A text longer than
  // `max_units` is cut to that many units (the whole text is still consumed).
  bool ReadWide(std::wstring* out, size_t max_units);
  bool ReadInt32(int32_t* out);
  size_t Remaining() const { return length_ - offset_; }
  const uint8_t* Here() const { return bytes_ + offset_; }

 private:
  const uint8_t* bytes_;
  size_t length_;
  size_t offset_ = 0;
};

// Serial numbers and device paths longer than these (UTF-16 units) are cut.
inline constexpr size_t kMaxSerialUnits = 15;
inline constexpr size_t kMaxPathUnits = 260;

// UTF-8 of a wide text, each control character written as '?' (for event records).
std::string PrintableText(const std::wstring& text);

}  // namespace host
