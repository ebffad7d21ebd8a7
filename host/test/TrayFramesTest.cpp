// Every message the tray program sends, byte for byte against the fixtures written
// from the command table, and the reader of the engine's payloads.
#include "host/TrayFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/test/FrameFixtures.h"

namespace host_tray_frames_test {
namespace {

using host::Bytes;
namespace frames = host::frames;

// Fills the options with the values the SetParam fixture was written from. A change here must be
// matched in that fixture, or the byte comparison fails.
OptionBlock FixtureOptions() {
  OptionBlock o;
  o.size = 0;  // written as 116 whatever it holds
  o.log = o.data = o.tuio_support = 1;
  o.SetTuioHost("127.0.0.1");
  o.udp_port = 3333;
  o.flash_tuio_support = 1;
  o.tcp_port = 3000;
  o.bound_with_display = o.enable_self_checking = 1;
  o.dbclick_optimize = 0;
  o.writing_optimize = o.enable_auto_scale = 1;
  o.fps = -1;
  o.enable_mouse_key_simulation = o.enable_touch = 1;
  o.enable_global_gesture = 0;
  o.enable_error_twinkle = 1;
  o.enable_passive_pen = o.disable_border_touch = 2;
  o.pressure_ratio = 1.0f;
  o.detect_non_usb_device = 1;
  return o;
}

// One message: the fixture's name, a callable that builds the frame when the case runs, and the
// total length in bytes.
struct FrameCase {
  const char* fixture;
  std::function<Bytes()> build;
  size_t size;  // from the command table
};

TEST(TrayFramesTest, EveryOutboundFrameMatchesItsFixtureAndTableSize) {
  CalibrationBlock block;
  block.size = 7;  // set to 136 on the way out
  // Steps of 5 through a 4 by 4 matrix hit its diagonal, at 0, 5, 10 and 15, which makes it the
  // identity before element 12 is changed.
  for (int i = 0; i < 4; ++i) block.matrix[i * 5] = 1.0;
  block.matrix[12] = 0.5;
  MultiDisplayTransformEntry display;
  display.row = 1;
  display.column = 2;
  display.measured = {{{100, 200}, {300, 400}, {500, 600}, {700, 800}}};
  display.custom_expected = 1;
  display.expected = {{{8192, 8192}, {24576, 8192}, {8192, 24576}, {24576, 24576}}};
  // Lengths in UTF-16 units without terminators, so each counts twice in the sizes below. Rescale,
  // for example, is 8 bytes for its name and zero, 6 for "SN1" and 2 for the wide terminator,
  // which makes 10 + 2 * 3 = 16.
  const size_t s = 3, p = 6;  // "SN1", "/dev/k"
  const FrameCase cases[] = {
      {"GetVersion", [] { return frames::GetVersion(); }, 11},
      {"GetParam", [] { return frames::GetParam(); }, 9},
      {"SetParam", [] { return frames::SetParam(FixtureOptions()); }, 125},
      {"SetTrans", [&] { return frames::SetTrans(block); }, 145},
      {"SetMultiDisplayScreenTrans", [&] { return frames::SetMultiDisplayScreenTrans({display}); }, 31 + 73},
      {"SetCalibrationProfile", [] { return frames::SetCalibrationProfile(2); }, 26},
      {"EnableCompositeDuplicate", [] { return frames::EnableCompositeDuplicate(true); }, 26},
      {"DisplayChanged", [] { return frames::DisplayChanged(1); }, 19},
      {"OpenUSB", [] { return frames::OpenUSB(L"/dev/k", L"SN1", 0); }, 16 + 2 * (p + s)},
      {"CloseUSB", [] { return frames::CloseUSB(L"SN1", 1); }, 15 + 2 * s},
      {"GetHardwareProperty", [] { return frames::GetHardwareProperty(); }, 20},
      {"QueryStatusHint", [] { return frames::QueryStatusHint(" running ok"); }, 17 + 11},
      {"Rescale", [] { return frames::Rescale(L"SN1"); }, 10 + 2 * s},
      {"QueryDevScaled", [] { return frames::QueryDevScaled(L"SN1"); }, 17 + 2 * s},
      {"UpdateScaledDev", [] { return frames::UpdateScaledDev(L"SN1"); }, 18 + 2 * s},
      {"SetDevHeight", [] { return frames::SetDevHeight(L"SN1", 500); }, 19 + 2 * s},
      {"ServiceToHandleDevice", [] { return frames::ServiceToHandleDevice(true); }, 23},
      {"quit", [] { return frames::Quit(); }, 5},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes fixture = hosttest::LoadFrame(c.fixture);
    // The fixture is held against the table's size first, so a wrong fixture isn't mistaken for a
    // wrong builder. A mismatch ends the whole test, not just this case.
    ASSERT_EQ(c.size, fixture.size());
    EXPECT_EQ(fixture, c.build());
  }
  // The false flag is also one byte: the name, its terminating zero, then 0, which makes 23 bytes
  // like the true form.
  EXPECT_EQ(Bytes({'S', 'e', 'r', 'v', 'i', 'c', 'e', 'T', 'o', 'H', 'a', 'n', 'd', 'l', 'e', 'D', 'e', 'v',
                   'i', 'c', 'e', 0, 0}),
            frames::ServiceToHandleDevice(false));
}

TEST(TrayFramesTest, WideTextsAreUtf16WithSurrogatePairs) {
  // U+1F600 lies beyond 16 bits and is sent as the pair D83D DE00, low byte first: 3D D8 00 DE.
  const Bytes b = frames::Rescale(L"A\U0001F600");
  EXPECT_EQ(Bytes({'R', 'e', 's', 'c', 'a', 'l', 'e', 0, 'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}), b);
  // The reader starts 8 bytes in, behind "Rescale" and its zero, and has to join the pair into one
  // character again.
  host::PayloadReader reader(b.data() + 8, b.size() - 8);
  std::wstring text;
  ASSERT_TRUE(reader.ReadWide(&text, 15));
  EXPECT_EQ(L"A\U0001F600", text);
}

// Reads a wide text and then an int32 from payloads cut at different places. A failed read must
// return false and leave the caller's variable as it was.
TEST(TrayFramesTest, ReaderStaysInsideItsPayload) {
  struct Case {
    Bytes payload;
    size_t max_units;
    bool text_ok;
    std::wstring text;
    bool int_ok;
  };
  Bytes long_serial;
  // Twenty digits as low-byte-first units, five more than the limit of 15, followed by a wide
  // terminator and the number 9.
  for (int i = 0; i < 20; ++i) long_serial.insert(long_serial.end(), {static_cast<uint8_t>('0' + i % 10), 0});
  long_serial.insert(long_serial.end(), {0, 0, 9, 0, 0, 0});
  const Case cases[] = {
      {{}, 15, false, L"", false},                               // empty
      {{'S', 0, 'N', 0}, 15, false, L"", false},                 // no terminator
      {{'S', 0, 'N', 0, 0}, 15, false, L"", false},              // half a terminator
      {{'S', 0, 0, 0, 1, 0, 0}, 15, true, L"S", false},          // a cut int32
      {{'S', 0, 0, 0, 9, 0, 0, 0}, 15, true, L"S", true},        // whole
      {long_serial, 15, true, L"012345678901234", true},         // cut to 15 units
  };
  for (const Case& c : cases) {
    host::PayloadReader reader(c.payload.data(), c.payload.size());
    std::wstring text = L"unchanged";
    EXPECT_EQ(c.text_ok, reader.ReadWide(&text, c.max_units));
    EXPECT_EQ(c.text_ok ? c.text : L"unchanged", text);
    if (!c.text_ok) continue;
    int32_t value = -5;
    // For the long text this shows that the reader skips the five dropped units and the
    // terminator: had it stopped after unit 15, it would read digits instead of 9.
    EXPECT_EQ(c.int_ok, reader.ReadInt32(&value));
    EXPECT_EQ(c.int_ok ? 9 : -5, value);
  }
}

TEST(TrayFramesTest, PrintableTextWritesControlCharactersAsQuestionMarks) {
  // The newline and the escape character each become one "?", while a letter outside ASCII, as in
  // the next check, is kept.
  EXPECT_EQ("SN?1?x", host::PrintableText(L"SN\n1\x1bx"));
  EXPECT_EQ("Gerät", host::PrintableText(L"Ger\u00e4t"));
}

}  // namespace
}  // namespace host_tray_frames_test
