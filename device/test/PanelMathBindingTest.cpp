// The panel-math binding and the screen's panel-math path, against a scripted
// stand-in library that records what it receives.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "device/points/PanelMathBinding.h"
#include "device/test/FrameDataTestSupport.h"
#include "device/test/RecordingCommandSender.h"
#include "platform/DynamicLibrary.h"

namespace device_panel_math_binding_test {
using frame_data_test::Bytes;
using frame_data_test::Describe;
using frame_data_test::RecordingScreen;
}  // namespace device_panel_math_binding_test

namespace device_panel_math_binding_test {
namespace {

// Each value is passed as the index to FakePanel_Calls, so the order here has to match the
// library's counters; a reordered entry would read another function's count.
enum Call { kInit, kPD, k4K, kTA, kStatus, kGoto, kReturn };

// The test's side of the stand-in library.
class FakePanel {
 public:
  // Opens the same library file that the binding loads. The dynamic loader gives both handles one
  // instance, which is how settings made here reach the binding's calls and how its calls can be
  // read back. The reset matters because the tests compare absolute call counts.
  FakePanel() {
    lib_ = platform::DynamicLibrary::Open(std::string(KAVREL_FAKE_PANELMATH_DIR) +
                                          "/libKavrelPanelMath.so");
    // The function pointers stay null on this path and the methods below call them unchecked, so a
    // test must assert Ok() before using anything else.
    if (!lib_) return;
    reset_ = lib_->Function<void (*)()>("FakePanel_Reset");
    calls_ = lib_->Function<int (*)(int)>("FakePanel_Calls");
    init_ = lib_->Function<int (*)(unsigned char*)>("FakePanel_InitRecord");
    ready_ = lib_->Function<void (*)(int)>("FakePanel_SetReady");
    result_ = lib_->Function<void (*)(int, const int*, int, const uint8_t*, int)>(
        "FakePanel_SetResult");
    extra_ = lib_->Function<void (*)(const uint8_t*, int)>("FakePanel_SetExtra");
    packet_ = lib_->Function<int (*)(unsigned char*, int)>("FakePanel_LastPacket");
    yblocks_ = lib_->Function<int (*)()>("FakePanel_LastYBlocks");
    reset_();
  }
  bool Ok() const { return lib_ != nullptr; }
  int Calls(Call c) const { return calls_(c); }
  // Copies out the record the library received at initialisation; the out parameter takes the
  // function's return value, which the load test expects to be 0.
  Bytes InitRecord(int* ignored) const {
    Bytes r(sizeof(PanelMathInitRecord));
    *ignored = init_(r.data());
    return r;
  }
  void SetReady(int ready) { ready_(ready); }
  // Scripts what the library hands back to the binding: a status, the status record's words and
  // the output bytes. Either list may be empty, as its length is passed beside it.
  void SetResult(int status, const std::vector<int>& record, const Bytes& out) {
    result_(status, record.data(), static_cast<int>(record.size()), out.data(),
            static_cast<int>(out.size()));
  }
  void SetExtra(const Bytes& extra) { extra_(extra.data(), static_cast<int>(extra.size())); }
  Bytes LastPacket() const {
    Bytes b(8192);
    const int n = packet_(b.data(), static_cast<int>(b.size()));
    // A negative count becomes an empty packet, and a count above 8192 is capped; without the cap,
    // resize would pad the result with zeros that were never received.
    b.resize(n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), b.size()));
    return b;
  }
  int LastYBlocks() const { return yblocks_(); }

 private:
  // Owns the library; the pointers below point into it and are valid only while it is open.
  std::unique_ptr<platform::DynamicLibrary> lib_;
  void (*reset_)() = nullptr;
  int (*calls_)(int) = nullptr;
  int (*init_)(unsigned char*) = nullptr;
  void (*ready_)(int) = nullptr;
  void (*result_)(int, const int*, int, const uint8_t*, int) = nullptr;
  void (*extra_)(const uint8_t*, int) = nullptr;
  int (*packet_)(unsigned char*, int) = nullptr;
  int (*yblocks_)() = nullptr;
};

// The numbers all differ, so two swapped fields show up in the byte comparison. They are tied to
// panelmath_init_record.bin: changing one here means changing the fixture too.
DeviceProperties KnownProperties() {
  DeviceProperties p;
  p.x_axis_count = 9;
  p.y_axis_count = 5;
  p.x_led_count = 185;
  p.y_led_count = 104;
  p.x_reverse = 1;
  p.y_reverse = 2;
  p.x_receiver_margin = 25;
  p.x_emitter_margin = 37;
  p.y_receiver_margin = 50;
  p.y_emitter_margin = 61;
  p.x_offset = -3;
  p.y_offset = 4;
  p.flag_byte = 0x06;
  p.SetSerialText("KSIM123456789");
  return p;
}

// A file that cannot be opened gives empty bytes rather than an error, so the comparison using it
// fails on size.
Bytes Fixture(const char* name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds a frame of zeros whose first four bytes hold the kind in little-endian order, the part by
// which the screen tells frames apart.
Bytes Frame(uint32_t kind, size_t size) {
  Bytes f(size, 0);
  device::PutLe32(f.data(), kind);
  return f;
}

}  // namespace
}  // namespace device_panel_math_binding_test

namespace device_panel_math_binding_test {
TEST(PanelMathBinding, InitRecordIsByteExact) {
  const PanelMathInitRecord r = PanelMathBinding::MakeInitRecord(KnownProperties(), true, 1);
  // Comparing raw bytes checks field order, widths and any padding together, which a
  // field-by-field check would miss.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  EXPECT_EQ(Bytes(b, b + sizeof(r)), Fixture("panelmath_init_record.bin"));
}

TEST(PanelMathBinding, LoadHandsTheRecordToTheLibraryAndUnloadClearsIt) {
  FakePanel fake;
  ASSERT_TRUE(fake.Ok());
  PanelMathBinding binding;
  binding.SetLibraryDirForTesting(KAVREL_FAKE_PANELMATH_DIR);
  ASSERT_TRUE(binding.Load(KnownProperties(), true, 1));
  EXPECT_TRUE(binding.IsLoaded());
  EXPECT_TRUE(binding.IsInitialised());
  // Starts at -1 so that the 0 expected below must have come from the library.
  int ignored = -1;
  EXPECT_EQ(fake.InitRecord(&ignored), Fixture("panelmath_init_record.bin"));
  EXPECT_EQ(ignored, 0);
  // Every property update initialises again.
  ASSERT_TRUE(binding.Load(KnownProperties(), true, 1));
  EXPECT_EQ(fake.Calls(kInit), 2);
  binding.Unload();
  EXPECT_FALSE(binding.IsLoaded());
  EXPECT_FALSE(binding.IsInitialised());
  EXPECT_TRUE(binding.LibraryPath().empty());
  // Once unloaded, the binding answers -1 by itself; the zero count on the next line shows that
  // the library was not asked. That count is still readable because the fake holds its own handle.
  EXPECT_EQ(binding.GetStatus(), -1);
  EXPECT_EQ(fake.Calls(kStatus), 0);
}

TEST(PanelMathBinding, LibraryMissingAnyNameIsTreatedAsAbsent) {
  for (const char* dir : {KAVREL_PARTIAL_PANELMATH_DIR, "/nonexistent-kavrel-folder"}) {
    SCOPED_TRACE(dir);
    PanelMathBinding binding;
    binding.SetLibraryDirForTesting(dir);
    EXPECT_FALSE(binding.Load(KnownProperties(), false, 0));
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_FALSE(binding.IsInitialised());
    EXPECT_TRUE(binding.LibraryPath().empty());
  }
}

TEST(PanelMathBinding, OneBindingAtATimeHoldsTheEngine) {
  FakePanel fake;
  ASSERT_TRUE(fake.Ok());
  PanelMathBinding first, second;
  first.SetLibraryDirForTesting(KAVREL_FAKE_PANELMATH_DIR);
  second.SetLibraryDirForTesting(KAVREL_FAKE_PANELMATH_DIR);
  ASSERT_TRUE(first.Load(KnownProperties(), false, 0));
  // The second binding is refused although its folder and properties are good, purely because the
  // first holds the engine; Unload is what frees it for the retry below.
  EXPECT_FALSE(second.Load(KnownProperties(), false, 0));
  EXPECT_FALSE(second.IsInitialised());
  first.Unload();
  EXPECT_TRUE(second.Load(KnownProperties(), false, 0));
}

TEST(PanelMathBinding, ReferenceRowsInBlocksOfFiveHundredLeds) {
  PanelMathBinding binding;
  const int lx = 700, ly = 500;  // LX + LY = 1200
  Bytes capture(10 + 1200, 0);
  // The values cycle through 10 to 16, so neighbouring receivers differ and a window shifted by
  // one gives wrong results.
  for (int i = 0; i < 1200; ++i) capture[10 + i] = static_cast<uint8_t>(10 + i % 7);
  // The argument -1 marks a reference capture: the bytes after the ten-byte header are stored, one
  // per LED, and the block frames below are measured against them.
  ASSERT_TRUE(binding.PrepareReference(true, capture.data(), static_cast<int>(capture.size()), -1,
                                       lx, ly, nullptr));
  EXPECT_TRUE(binding.ReferenceValid());
  struct Case {
    int block, rows;
  };
  // 1200 LEDs split into blocks of 500 leave 200 rows for the third.
  for (const Case c : {Case{1, 500}, Case{2, 500}, Case{3, 200}}) {
    SCOPED_TRACE(c.block);
    // Each row holds 57 receivers: the LED's own in the middle at index 28, and 28 on either side.
    Bytes frame(10 + 57 * c.rows, 100);
    // Byte 8 carries the block number, counted from 1.
    frame[8] = static_cast<uint8_t>(c.block);
    // One row short: refused, untouched.
    Bytes short_frame(frame.begin(), frame.end() - 1);
    EXPECT_FALSE(binding.PrepareReference(true, short_frame.data(),
                                          static_cast<int>(short_frame.size()), 1, lx, ly, nullptr));
    // The first window value is unchanged, so the size is checked before anything is subtracted.
    EXPECT_EQ(short_frame[10], 100);
    ASSERT_TRUE(binding.PrepareReference(true, frame.data(), static_cast<int>(frame.size()), 1, lx,
                                         ly, nullptr));
    const int first = (c.block - 1) * 500;
    for (int i : {0, c.rows - 1}) {
      const int led = first + i;
      for (int j : {0, 27, 28, 29, 56}) {
        const int receiver = led - 28 + j;
        int want = 0;
        // A receiver off either end, or on the other axis than its LED, must read 0. LED 0 at j =
        // 27 means receiver -1, so 0; at j = 29 it means receiver 1, whose reference is 11, so 100
        // - 11 = 89.
        if (receiver >= 0 && receiver < 1200 && (led < lx) == (receiver < lx)) {
          want = 100 - (10 + receiver % 7);
        }
        EXPECT_EQ(frame[10 + 57 * i + j], want) << "led " << led << " receiver " << receiver;
      }
    }
  }
  Bytes beyond(10 + 57 * 500, 0);
  // Block 4 would start at LED 1500, past the 1200 there are.
  beyond[8] = 4;
  EXPECT_FALSE(binding.PrepareReference(true, beyond.data(), static_cast<int>(beyond.size()), 1,
                                        lx, ly, nullptr));
  // LX + LY beyond the 6400-byte reference: nothing is done.
  EXPECT_FALSE(binding.PrepareReference(true, capture.data(), static_cast<int>(capture.size()), -1,
                                        6000, 401, nullptr));
}

TEST(PanelMathBinding, ReferenceWindowsFromTheStatusRecord) {
  PanelMathBinding binding;
  const int lx = 10, ly = 6, t = lx + ly;
  std::vector<int32_t> w(PanelMathBinding::kStatusWords, 0);
  w[3] = 3;  // X window width
  w[4] = 1;  // one X pair
  // A pair is a first LED and an end that is not included: 0 and 2 cover LEDs 0 and 1.
  w[5] = 0, w[6] = 2;
  // The Y part follows the X pairs, so its position moves by two words for each one; with one pair
  // the width lands in word 9.
  w[7 + 2] = 3;  // Y window width
  w[8 + 2] = 1;  // one Y pair
  w[9 + 2] = 5, w[10 + 2] = 6;
  // After LX + LY + 16 bytes come three LEDs of three receivers each. This frame brings its own
  // reference, one byte per LED from byte 10, so no capture is needed first.
  Bytes frame(t + 16 + 3 * 3, 50);
  for (int r = 0; r < t; ++r) frame[10 + r] = static_cast<uint8_t>(r);
  ASSERT_TRUE(binding.PrepareReference(true, frame.data(), static_cast<int>(frame.size()), 2, lx,
                                       ly, w.data()));
  const uint8_t* s = frame.data() + t + 16;
  // LED 0: receivers -1 (outside), 0, 1; LED 1: 0, 1, 2; Y LED 5 (15): 14, 15, 16 (outside).
  EXPECT_EQ(Bytes(s, s + 9), (Bytes{0, 50, 49, 50, 49, 48, 36, 35, 0}));
  // A window past the frame end is refused.
  Bytes short_frame(frame.begin(), frame.end() - 1);
  EXPECT_FALSE(binding.PrepareReference(true, short_frame.data(),
                                        static_cast<int>(short_frame.size()), 3, lx, ly, w.data()));
  // The count comes from the library, so it has to be checked before the pairs are read; following
  // 200 pairs would run past the record.
  w[4] = 200;  // pairs beyond the record
  EXPECT_FALSE(binding.PrepareReference(true, frame.data(), static_cast<int>(frame.size()), 2, lx,
                                        ly, w.data()));
}

// ---- The screen's panel-math path ----

class PanelPathTest : public ::testing::Test {
 protected:
  // The geometry has to be in place before Load, which passes the properties on to the library. A
  // failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(fake.Ok());
    Describe(screen, 0x3900, 0x0001, 1, 1, 100, 60);
    screen.MutableProperties().y_reverse = 1;
    screen.SetCommandSender(&sender);
    screen.PanelMath().SetLibraryDirForTesting(KAVREL_FAKE_PANELMATH_DIR);
    ASSERT_TRUE(screen.PanelMath().Load(screen.Properties(), false, 0));
  }
  bool Offer(const Bytes& frame) {
    return screen.ProcessPanelMathPacket(frame.data(), static_cast<int>(frame.size()));
  }
  // Declared first, so its reset runs before the screen's binding loads the library and
  // initialises it.
  FakePanel fake;
  RecordingScreen screen;
  RecordingCommandSender sender;
};

TEST_F(PanelPathTest, ModeWordDecidesWhetherFramesAreTaken) {
  // Mode 0: not taken.
  EXPECT_FALSE(Offer(Frame(PANELMATH_LEVEL_FRAME, 64)));
  EXPECT_EQ(fake.Calls(kPD), 0);
  // Start requested: the library returns to nine-axis mode once it can compute.
  ASSERT_TRUE(screen.QueueCommandDEOn());
  // Clears whatever the start request sent, so that later checks see only answers to frames.
  sender.sent.clear();
  // A point packet: magic, count 1, 0, one record, sequence bytes.
  Bytes out = {0x42, 0x59, 0x42, 0x50, 1, 0x01};
  Bytes record(16, 0);
  record[0] = 0x71;
  // The x coordinate sits at bytes 2 and 3 of the record, low byte first.
  device::PutLe16(&record[2], 1000);
  out.insert(out.end(), record.begin(), record.end());
  // These two trailing bytes become the device frame counter checked below.
  out.push_back(0x22);
  out.push_back(0x00);
  fake.SetResult(0, {}, out);
  EXPECT_TRUE(Offer(Frame(PANELMATH_LEVEL_FRAME, 64)));
  EXPECT_EQ(screen.PanelComputationMode(), 2);
  EXPECT_EQ(fake.Calls(kReturn), 1);
  EXPECT_EQ(fake.LastPacket().size(), 64u);
  ASSERT_EQ(screen.touches.size(), 1u);
  EXPECT_EQ(screen.touches[0].points[0].x, 1000);
  EXPECT_EQ(screen.DeviceFrameCounter(), 0x22);
  EXPECT_TRUE(sender.sent.empty());  // level frames suppress the status answer
  // Unknown kinds are not taken.
  EXPECT_FALSE(Offer(Frame(0x12345678, 64)));
  // Stop requested: back to nine axes, 11 E0 00, stopped.
  screen.QueueCommandDEOff();
  sender.sent.clear();
  EXPECT_FALSE(Offer(Frame(PANELMATH_LEVEL_FRAME, 64)));
  EXPECT_EQ(fake.Calls(kGoto), 1);
  EXPECT_EQ(screen.PanelComputationMode(), -2);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(Bytes(sender.sent[0].bytes.begin(), sender.sent[0].bytes.begin() + 3),
            (Bytes{0x11, 0xE0, 0x00}));
  EXPECT_EQ(sender.sent[0].length, 16);
}

TEST_F(PanelPathTest, StatusAnswersForWindowRequests) {
  ASSERT_TRUE(screen.QueueCommandDEOn());
  sender.sent.clear();
  // n = 2 X pairs, m = 1 Y pair.
  const std::vector<int> w = {1, 1, 1, 7, 2, 10, 20, 30, 40, 1, 1, 5, 1, 3, 6};
  fake.SetResult(2, w, {});
  EXPECT_TRUE(Offer(Frame(PANELMATH_LARGE_FRAME, 400)));
  ASSERT_EQ(sender.sent.size(), 1u);
  const UsbCommandReport& a = sender.sent[0];
  EXPECT_EQ(a.length, 24);
  EXPECT_TRUE(a.sets_gap_event);
  // The status follows 11 E0. Widths and counts take one byte each, window ends two with the low
  // byte first. Y ends are shifted by the 100 X LEDs, so 3 and 6 become 103 and 106.
  const Bytes want = {0x11, 0xE0, 0x02, 1, 1, 1, 7, 2, 10, 0, 20, 0, 30, 0, 40, 0,
                      1, 1, 5, 1, 103, 0, 106, 0};
  EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 24), want);
  EXPECT_EQ(screen.PanelPreviousStatus(), 2);

  // The next large frame is a window frame: the library gets it from LX + LY + 7,
  // its first nine bytes copied there.
  fake.SetResult(-1, {}, {});
  fake.SetExtra({0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes frame = Frame(PANELMATH_LARGE_FRAME, 160 + 16 + 7 * 30 + 3 * 5);
  // Marks the ninth byte, so the comparison below can tell nine copied bytes from eight.
  frame[8] = 0x5A;
  EXPECT_TRUE(Offer(frame));
  const Bytes got = fake.LastPacket();
  // 167 is 100 + 60 + 7. The window data starts at 176, so the nine copied header bytes end
  // exactly where it begins.
  ASSERT_EQ(got.size(), frame.size() - 167);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 9), Bytes(frame.begin(), frame.begin() + 9));
  ASSERT_EQ(screen.point_blocks.size(), 1u);
  // The first four of the extra bytes are dropped, and the remaining eight arrive as one block.
  EXPECT_EQ(screen.point_blocks[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(sender.sent.size() == 1u);  // status -1: no answer

  // More than 13 pairs: no answer.
  const std::vector<int> many = {1, 1, 1, 7, 14, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  fake.SetResult(3, many, {});
  sender.sent.clear();
  EXPECT_TRUE(Offer(Frame(PANELMATH_LEVEL_FRAME, 64)));
  EXPECT_TRUE(sender.sent.empty());
  // The status is remembered even though no answer went out.
  EXPECT_EQ(screen.PanelPreviousStatus(), 3);
  // Third-kind frames: nothing computed, the Y block count passed.
  EXPECT_TRUE(Offer(Frame(PANELMATH_THIRD_FRAME, 64)));
  // Integer division makes this 0: 150 / 192.
  EXPECT_EQ(fake.LastYBlocks(), (60 + 90) / 192);
  EXPECT_EQ(fake.Calls(kTA), 1);
}
}  // namespace device_panel_math_binding_test
