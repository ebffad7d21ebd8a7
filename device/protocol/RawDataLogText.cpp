/*
 * Turns device values, LED values and levels into the text of a recording, and writes text to a
 * gzip stream either plain or byte-shifted. The formatting methods only build strings; the writing
 * methods hand a finished string to one shared helper that checks the byte count. Levels and scale
 * values are found through the geometry's index functions, so both use the same layout: all X
 * rows, then all Y rows. No state is kept between calls, and the caller opens and closes the
 * stream.
 */
#include "device/protocol/RawDataLogText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "device/protocol/RawDataObfuscation.h"

namespace {

// The attribute makes the compiler check each call's arguments against its format string, the
// second parameter.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  char piece[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof(piece), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
  // cap limits the copy to the 159 characters stored; a negative result, an encoding error,
  // appends nothing.
  if (n > 0) out->append(piece, std::min<size_t>(static_cast<size_t>(n), sizeof(piece) - 1));
}

int BoundBoards(int32_t count) { return std::clamp<int32_t>(count, 0, kMaxBoardsPerSide); }

bool WriteAll(gzFile stream, const std::string& text) {
  // Checked before the empty text, so a null stream fails even when there is nothing to write.
  if (stream == nullptr) return false;
  if (text.empty()) return true;
  // gzwrite returns the number of uncompressed bytes taken, or 0 on error, so anything but the
  // full size counts as failure.
  return gzwrite(stream, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
}

// The BSB or RSB line: Farthest first, the X boards counting down, the Y boards
// counting down, Main last.
void AppendBoardLine(std::string* out, const char* name, int x_boards, int n,
                     const BoardRecords& boards, bool bsb) {
  // Records run over the X boards first, then the Y boards. With 2 boards on each side (n = 4) the
  // labels are Farthest, X0, Y1, Main.
  for (int i = 0; i < n; ++i) {
    const int v = bsb ? boards.Bsb(static_cast<size_t>(i)) : boards.Rsb(static_cast<size_t>(i));
    if (i == 0) {
      Append(out, "%s_Farthest:%d,", name, v);
    } else if (i < x_boards) {
      Append(out, "%s_X%d:%d,", name, x_boards - i - 1, v);
    } else if (i == n - 1) {
      Append(out, "%s_Main:%d\n", name, v);
    } else {
      Append(out, "%s_Y%d:%d,", name, n - i - 1, v);
    }
  }
}

}  // namespace

std::string RawDataLogText::FormatRecordHeader(const RawDataHeaderValues& v) {
  const RawDataGeometry& g = v.geometry;
  const DeviceParam& p = v.param;
  const UserParamBlock& u = v.user;
  // The bounded counts drive the loops and the board lines, while XBCnt and YBCnt print the raw
  // counts. A count of 300 therefore prints as 300, followed by 256 values.
  const int xb = BoundBoards(p.x_board_count);
  const int yb = BoundBoards(p.y_board_count);
  std::string out = "V4";
  Append(&out, "X:%d,Y:%d,XAxis:%d,YAxis:%d\n", g.x_leds, g.y_leds, g.x_axes, g.y_axes);
  Append(&out, "XBCnt:%d,YBCnt:%d,", p.x_board_count, p.y_board_count);
  for (int i = 0; i < xb; ++i) Append(&out, "%d,", p.x_board[i]);
  for (int i = 0; i < yb; ++i) Append(&out, "%d,", p.y_board[i]);
  Append(&out, "XOff:%d,YOff:%d,Hardware:%d,Firmware:%d,Build:%d,Flag:%d\n", p.x_offset,
         p.y_offset, v.hardware_word, v.firmware_word, v.build_word, v.flag_byte);
  Append(&out, "thresholdDark:%d,thresholdBright:%d\n", u.Get(UserParamBlock::kThresholdDark),
         u.Get(UserParamBlock::kThresholdBright));
  Append(&out, "ADMode:%d,FPS:%d,LedRiseTime:%d,SetupTime:%d,", u.Get(UserParamBlock::kAdMode),
         u.Get(UserParamBlock::kFps), u.Get(UserParamBlock::kLedRiseTime),
         u.Get(UserParamBlock::kSetupTime));
  Append(&out, "DischargeTime:%d,ADHoldTime:%d,TransferStart:%d\n",
         u.Get(UserParamBlock::kDischargeTime), u.Get(UserParamBlock::kAdHoldTime),
         u.Get(UserParamBlock::kTransferStart));
  Append(&out, "XLength:%d,YLength:%d,ReverseX:%d,ReverseY:%d,", u.Get(UserParamBlock::kXLength),
         u.Get(UserParamBlock::kYLength), u.Get(UserParamBlock::kReverseX),
         u.Get(UserParamBlock::kReverseY));
  Append(&out, "leftMargin:%d,rightMargin:%d,topMargin:%d,bottomMargin:%d\n",
         u.Get(UserParamBlock::kLeftMargin), u.Get(UserParamBlock::kRightMargin),
         u.Get(UserParamBlock::kTopMargin), u.Get(UserParamBlock::kBottomMargin));
  AppendBoardLine(&out, "BSB", xb, xb + yb, v.boards, true);
  AppendBoardLine(&out, "RSB", xb, xb + yb, v.boards, false);
  out += "FEATURE:";
  // Testing before decrementing lets the unsigned index reach 0 without wrapping: features[15] is
  // printed first and features[0] last.
  for (size_t i = v.features.size(); i-- > 0;) Append(&out, " %02X", v.features[i]);
  out += "\n";
  return out;
}

std::string RawDataLogText::FormatFrameText(const RawDataGeometry& g,
                                            const std::vector<int>& led_values,
                                            const std::vector<int>& levels) {
  // Negative sizes are refused first because the count functions cast to size_t, where they would
  // become huge. The exact size match is what makes the unchecked indexing below valid.
  if (g.x_leds < 0 || g.y_leds < 0 || g.x_axes < 0 || g.y_axes < 0 ||
      led_values.size() != g.LedCount() || levels.size() != g.LevelCount()) {
    return "";
  }
  std::string out;
  // Only an estimate to save reallocations; longer text still fits because the string grows.
  out.reserve(g.LedCount() * 12 + g.LevelCount() * 4 + 1);
  for (int k = 0; k < g.x_leds; ++k) {
    Append(&out, "LEDX %3d\t%d", k, led_values[static_cast<size_t>(k)]);
    for (int a = 0; a < g.x_axes; ++a) Append(&out, "\t%d", levels[g.XLevel(k, a)]);
    out += "\n";
  }
  for (int k = 0; k < g.y_leds; ++k) {
    Append(&out, "LEDY %3d\t%d", k, led_values[static_cast<size_t>(g.x_leds + k)]);
    // With 2 X LEDs of 3 axes, the first Y LED's levels start at index 2 * 3 = 6.
    for (int a = 0; a < g.y_axes; ++a) Append(&out, "\t%d", levels[g.YLevel(k, a)]);
    out += "\n";
  }
  out += "\n";
  return out;
}

std::string RawDataLogText::FormatScaleData(const RawDataGeometry& g,
                                            const std::vector<int>& scale) {
  // Unlike FormatFrameText, a size mismatch is tolerated: a short `scale` reads as 0 past its end
  // and surplus values are ignored.
  auto at = [&](size_t i) { return i < scale.size() ? scale[i] : 0; };
  std::string out = "Scale Data\nX:\n";
  for (int k = 0; k < g.x_leds; ++k) {
    for (int a = 0; a < g.x_axes; ++a) Append(&out, "%d ", at(g.XLevel(k, a)));
    out += "\n";
  }
  out += "\nY:\n";
  for (int k = 0; k < g.y_leds; ++k) {
    for (int a = 0; a < g.y_axes; ++a) Append(&out, "%d ", at(g.YLevel(k, a)));
    out += "\n";
  }
  out += "\n\n";
  return out;
}

bool RawDataLogText::WriteScaleData(gzFile stream, const RawDataGeometry& geometry,
                                    const std::vector<int>& scale) {
  return WriteAll(stream, FormatScaleData(geometry, scale));
}

bool RawDataLogText::WriteShiftedText(const std::string& text, gzFile stream) {
  // The shift goes into a copy of equal length, so the caller's text stays readable, and it
  // happens before compression.
  std::string shifted(text.size(), '\0');
  std::transform(text.begin(), text.end(), shifted.begin(), [](char c) {
    // Going through uint8_t keeps the sum modulo 256 even where char is signed: 'V' (0x56) becomes
    // 0x93, and 0xD0 wraps to 0x0D.
    return static_cast<char>(device::ShiftRecordByte(static_cast<uint8_t>(c)));
  });
  return WriteAll(stream, shifted);
}

std::string RawDataLogText::UnshiftText(const std::string& shifted) {
  std::string text(shifted.size(), '\0');
  // Subtracts modulo 256 byte by byte, so bytes that wrapped during the shift come back unchanged
  // as well.
  std::transform(shifted.begin(), shifted.end(), text.begin(), [](char c) {
    return static_cast<char>(device::UnshiftRecordByte(static_cast<uint8_t>(c)));
  });
  return text;
}
