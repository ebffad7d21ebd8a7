// The raw-data recorder: the text format byte for byte, the frame recording saved as
// a masked, password-protected ZIP archive (read back with unzip), and the exception
// recording's two gzip files (read back with gzip) on a fake clock.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol/RawDataLogText.h"
#include "device/protocol/RawDataObfuscation.h"
#include "device/screen/UsbKVScreenWithLog.h"
#include "device/test/ScriptedScreenSupport.h"
#include "foundation/ArchivePassword.h"
#include "foundation/test/OutsideTool.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace device_raw_data_recorder_test {
namespace {

using testtools::ReadBytes;
using testtools::RunTool;
using testtools::WriteBytes;

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string ReadGzip(const std::string& path) {
  std::string text;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  int n;
  while ((n = gzread(f, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  gzclose(f);
  return text;
}

// ---- The text format ----

RawDataHeaderValues HeaderOf(int x_boards, int y_boards) {
  RawDataHeaderValues v;
  v.geometry = {4, 3, 3, 2};
  v.param.x_board_count = x_boards;
  v.param.y_board_count = y_boards;
  for (int i = 0; i < x_boards; ++i) v.param.x_board[i] = 10 + i;
  for (int i = 0; i < y_boards; ++i) v.param.y_board[i] = 20 + i;
  v.param.x_offset = -2;
  v.param.y_offset = 5;
  for (int i = 0; i < x_boards + y_boards; ++i)
    v.boards.Set(static_cast<size_t>(i), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(i));
  v.user.Set(UserParamBlock::kThresholdDark, 7);
  v.user.Set(UserParamBlock::kThresholdBright, 9);
  v.user.Set(UserParamBlock::kFps, 120);
  v.user.Set(UserParamBlock::kLeftMargin, 1);
  v.user.Set(UserParamBlock::kBottomMargin, 4);
  v.hardware_word = 0x300;
  v.firmware_word = 0x2401;
  v.build_word = 0x12;
  v.flag_byte = 6;
  v.features[0] = 0x03;
  v.features[15] = 0xAB;
  return v;
}

TEST(RawDataLogTextTest, HeaderIsByteExactForEachBoardLayout) {
  const std::string common =
      "thresholdDark:7,thresholdBright:9\n"
      "ADMode:0,FPS:120,LedRiseTime:0,SetupTime:0,DischargeTime:0,ADHoldTime:0,TransferStart:0\n"
      "XLength:0,YLength:0,ReverseX:0,ReverseY:0,leftMargin:1,rightMargin:0,topMargin:0,"
      "bottomMargin:4\n";
  const std::string features =
      "FEATURE: AB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03\n";
  const std::string words = "XOff:-2,YOff:5,Hardware:768,Firmware:9217,Build:18,Flag:6\n";
  struct Case {
    int x_boards, y_boards;
    std::string boards;
  } cases[] = {
      {1, 1,
       "XBCnt:1,YBCnt:1,10,20," + words + common +
           "BSB_Farthest:100,BSB_Main:101\nRSB_Farthest:0,RSB_Main:1\n"},
      // A single board in all: no "Main", everything runs on into the feature line.
      {1, 0, "XBCnt:1,YBCnt:0,10," + words + common + "BSB_Farthest:100,RSB_Farthest:0,"},
      {2, 2,
       "XBCnt:2,YBCnt:2,10,11,20,21," + words + common +
           "BSB_Farthest:100,BSB_X0:101,BSB_Y1:102,BSB_Main:103\n"
           "RSB_Farthest:0,RSB_X0:1,RSB_Y1:2,RSB_Main:3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawDataLogText::FormatRecordHeader(HeaderOf(c.x_boards, c.y_boards)),
              "V4X:4,Y:3,XAxis:3,YAxis:2\n" + c.boards + features)
        << c.x_boards << "+" << c.y_boards;
  }
}

TEST(RawDataLogTextTest, HeaderBoundsBoardCountsFromOutside) {
  RawDataHeaderValues v = HeaderOf(1, 1);
  v.param.x_board_count = 100000;
  v.param.y_board_count = -5;
  const std::string text = RawDataLogText::FormatRecordHeader(v);
  EXPECT_NE(text.find("XBCnt:100000,YBCnt:-5,"), std::string::npos);
  EXPECT_EQ(CountOf(text, "BSB_"), 256u);  // 256 X boards, records past 64 show 0
}

TEST(RawDataLogTextTest, FrameBlockAndScaleDataAreByteExact) {
  const RawDataGeometry g{2, 1, 3, 2};
  const std::vector<int> leds = {5, 6, 7};
  const std::vector<int> levels = {1, 2, 3, 4, 5, 6, 8, 9};
  EXPECT_EQ(RawDataLogText::FormatFrameText(g, leds, levels),
            "LEDX   0\t5\t1\t2\t3\nLEDX   1\t6\t4\t5\t6\nLEDY   0\t7\t8\t9\n\n");
  EXPECT_EQ(RawDataLogText::FormatFrameText(g, leds, {1, 2}), "");  // wrong sizes
  EXPECT_EQ(RawDataLogText::FormatScaleData(g, levels),
            "Scale Data\nX:\n1 2 3 \n4 5 6 \n\nY:\n8 9 \n\n\n");
  const std::string shifted = "V4X:";
  std::string manual;
  for (char c : shifted) manual += static_cast<char>(device::ShiftRecordByte(static_cast<uint8_t>(c)));
  EXPECT_NE(manual, shifted);
  EXPECT_EQ(RawDataLogText::UnshiftText(manual), shifted);
}

// ---- The recorder on a screen without a device ----

class TestRecorder : public UsbKVScreenWithLog {
 public:
  void OnRecordCompleted(const std::string& serial) override { completed.push_back(serial); }
  std::vector<std::string> completed;
};

class RawDataRecorderTest : public ::testing::Test {
 protected:
  RawDataRecorderTest() : home_("recorder") {}

  // A frame of the newer format: X 4 LEDs of 3 axes, Y 3 LEDs of 2 axes.
  void SetGeometry(TestRecorder& r, uint16_t firmware_word, uint16_t build_word) {
    r.SetIdentity(0x0300, firmware_word, build_word);
    r.SetSerial(L"KTEST0001");
    DeviceProperties& p = r.MutableProperties();
    p.x_led_count = 4;
    p.y_led_count = 3;
    p.x_axis_count = 3;
    p.y_axis_count = 2;
  }
  static constexpr size_t kLeds = 7, kLevels = 4 * 3 + 3 * 2;

  // LED value 0 carries `tag`; `hot` puts level 200 at that index (LED values 40).
  static std::vector<uint8_t> NewerFrame(int tag, int hot = -1) {
    std::vector<uint8_t> f(12 + kLeds + kLevels, 0);
    for (size_t i = 0; i < kLeds; ++i) f[6 + i] = 40;
    f[6] = static_cast<uint8_t>(tag);
    for (size_t i = 0; i < kLevels; ++i) f[12 + kLeds + i] = 10;
    if (hot >= 0) f[12 + kLeds + static_cast<size_t>(hot)] = 200;
    return f;
  }
  static void Feed(TestRecorder& r, const std::vector<uint8_t>& f) {
    r.RecordRawData(f.data(), static_cast<int>(f.size()));
  }
  std::string File(const std::string& name) const { return (home_.path() / name).string(); }

  // Unmasks the archive into a copy, tests it with unzip and returns its one entry.
  std::string OpenArchive(const std::string& path, std::string* entry_name) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_GE(bytes.size(), 4u);
    if (bytes.size() < 4) return "";
    EXPECT_NE(std::memcmp(bytes.data(), "PK\x03\x04", 4), 0);  // masked as written
    device::MaskRecordHead(bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "PK\x03\x04", 4), 0);
    const std::string zip = File("unmasked.zip");
    WriteBytes(zip, bytes);
    const auto test = RunTool({"/usr/bin/unzip", "-t", "-P", ArchivePassword(), zip});
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
    EXPECT_NE(RunTool({"/usr/bin/unzip", "-t", "-P", "wrong", zip}).status, 0);
    const auto list = RunTool({"/usr/bin/unzip", "-Z1", zip});
    *entry_name = list.output.substr(0, list.output.find('\n'));
    return RunTool({"/usr/bin/unzip", "-p", "-P", ArchivePassword(), zip}).output;
  }

  screen_test::ScopedTestHome home_;
};

TEST_F(RawDataRecorderTest, RecordingOf130FramesKeepsFrames31To130InAMaskedArchive) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  const std::string path = File("rec.2.jyg");
  r.StartRecording(path, 130);
  ASSERT_TRUE(r.IsRecording());
  std::vector<uint8_t> short_frame = NewerFrame(0);
  short_frame.pop_back();
  for (int i = 1; i <= 129; ++i) {
    Feed(r, NewerFrame(i));
    if (i == 50) Feed(r, short_frame);  // skipped, not counted
  }
  EXPECT_TRUE(r.IsRecording());
  EXPECT_TRUE(r.completed.empty());
  Feed(r, NewerFrame(130));
  EXPECT_FALSE(r.IsRecording());
  EXPECT_EQ(r.RecordedCount(), 100);
  EXPECT_EQ(r.completed, std::vector<std::string>{"KTEST0001"});
  Feed(r, NewerFrame(131));  // nothing records any more
  EXPECT_EQ(r.RecordedCount(), 100);

  std::string entry;
  const std::string text = OpenArchive(path, &entry);
  EXPECT_EQ(entry, "rec.2.log");
  EXPECT_EQ(text.rfind("V4X:4,Y:3,XAxis:3,YAxis:2\nXBCnt:1,YBCnt:1,4,3,", 0), 0u) << text;
  EXPECT_EQ(CountOf(text, "LEDX   0\t"), 100u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t30\t"), 0u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t31\t10\t10\t10\n"), 1u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t130\t"), 1u);
  EXPECT_NE(text.find("LEDY   2\t40\t10\t10\n\n"), std::string::npos);
}

TEST_F(RawDataRecorderTest, StopSavesWhatWasKeptAndASecondStartIsIgnoredWhileRecording) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  const std::string path = File("stopped.jyg");
  r.StartRecording(path, 130);
  r.StartRecording(File("other.jyg"), 40);  // ignored
  for (int i = 1; i <= 40; ++i) Feed(r, NewerFrame(i));
  EXPECT_TRUE(r.IsRecording());
  r.StopRecording();
  EXPECT_FALSE(r.IsRecording());
  EXPECT_TRUE(r.completed.empty());
  EXPECT_FALSE(platform::FileExists(File("other.jyg")));
  std::string entry;
  EXPECT_EQ(CountOf(OpenArchive(path, &entry), "LEDX   0\t"), 10u);
  EXPECT_EQ(entry, "stopped.log");
}

// The recording goes to disk as the frames come: a part file grows beside the path,
// which appears only once the archive is finished; a discard removes the part file
// and leaves an older file at the path alone.
TEST_F(RawDataRecorderTest, RecordingIsWrittenAsItGoesAndTakesItsPathWhenFinished) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  const std::string path = File("streamed.jyg");
  WriteBytes(path, {'o', 'l', 'd'});
  r.StartRecording(path, 100000);
  ASSERT_TRUE(platform::FileExists(path + ".part"));
  uint32_t seed = 1;
  for (int i = 1; i <= 20000; ++i) {
    std::vector<uint8_t> f = NewerFrame(i % 256);
    for (size_t k = 12 + kLeds; k < f.size(); ++k) {  // levels that deflate only so far
      seed = seed * 1103515245u + 12345u;
      f[k] = static_cast<uint8_t>(seed >> 24);
    }
    Feed(r, f);
  }
  EXPECT_GT(std::filesystem::file_size(path + ".part"), 0u);  // deflated output reached the disk
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  r.DiscardRecording();
  EXPECT_FALSE(platform::FileExists(path + ".part"));
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));

  r.StartRecording(path, 100000);
  for (int i = 1; i <= 2030; ++i) Feed(r, NewerFrame(i % 256));
  r.StopRecording();
  EXPECT_FALSE(platform::FileExists(path + ".part"));
  std::string entry;
  const std::string text = OpenArchive(path, &entry);
  EXPECT_EQ(entry, "streamed.log");
  EXPECT_EQ(CountOf(text, "LEDX   0\t"), 2000u);
  EXPECT_EQ(text.rfind("V4X:4,Y:3,XAxis:3,YAxis:2\n", 0), 0u);
}

// A cancel: what was kept is dropped, no file appears, later frames and a stop write
// nothing, and a new recording starts afresh.
TEST_F(RawDataRecorderTest, DiscardDropsWhatWasKeptAndWritesNoFile) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  const std::string path = File("cancelled.jyg");
  r.DiscardRecording();  // none runs: nothing happens
  r.StartRecording(path, 130);
  for (int i = 1; i <= 40; ++i) Feed(r, NewerFrame(i));
  EXPECT_EQ(r.SeenCount(), 40);
  EXPECT_EQ(r.RecordedCount(), 10);
  r.DiscardRecording();
  EXPECT_FALSE(r.IsRecording());
  for (int i = 41; i <= 200; ++i) Feed(r, NewerFrame(i));
  r.StopRecording();
  EXPECT_FALSE(platform::FileExists(path));
  EXPECT_TRUE(r.completed.empty());

  r.StartRecording(path, 31);
  EXPECT_EQ(r.SeenCount(), 0);
  for (int i = 1; i <= 31; ++i) Feed(r, NewerFrame(i));
  EXPECT_EQ(r.completed.size(), 1u);
  std::string entry;
  const std::string text = OpenArchive(path, &entry);
  EXPECT_EQ(CountOf(text, "LEDX   0\t"), 1u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t31\t"), 1u);  // nothing of the discarded run
}

// Unpacking for a caller's own buffers works with nothing recording, follows the
// frame's geometry now, and leaves a short frame as zeros.
TEST_F(RawDataRecorderTest, UnpackFrameFillsTheCallersBuffersWithoutARecording) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  std::vector<int> leds, levels;
  std::vector<uint8_t> f = NewerFrame(7, 3);
  ASSERT_TRUE(r.UnpackFrame(f.data(), static_cast<int>(f.size()), &leds, &levels));
  EXPECT_FALSE(r.IsRecording());
  EXPECT_EQ(leds, (std::vector<int>{7, 40, 40, 40, 40, 40, 40}));
  std::vector<int> want(kLevels, 10);
  want[3] = 200;
  EXPECT_EQ(levels, want);

  f.pop_back();
  EXPECT_FALSE(r.UnpackFrame(f.data(), static_cast<int>(f.size()), &leds, &levels));
  EXPECT_EQ(leds, std::vector<int>(kLeds, 0));
  EXPECT_EQ(levels, std::vector<int>(kLevels, 0));
  EXPECT_FALSE(r.UnpackFrame(nullptr, 0, &leds, &levels));

  // Old type 0x03 frames: levels axis by axis in steps of 16, as recorded.
  SetGeometry(r, 0x0310, 0x0008);
  std::vector<uint8_t> old(kLeds + kLevels);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(r.UnpackFrame(old.data(), static_cast<int>(old.size()), &leds, &levels));
  EXPECT_EQ(leds[1], 16);
  EXPECT_EQ(levels[0], 112);  // X LED 0 axis 0: byte 7
  EXPECT_EQ(levels[1], 176);  // axis 1: byte 11
}

// Old frames of type 0x03 before build 0x12: LED values first, then the levels axis
// by axis, in steps of 16 (and LED values too from build 8).
TEST_F(RawDataRecorderTest, OldFormatFramesGiveLevelsInStepsOf16) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x0310, 0x0008);
  const std::string path = File("old.jyg");
  r.StartRecording(path, 31);
  std::vector<uint8_t> frame(kLeds + kLevels);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 31; ++i) Feed(r, frame);
  ASSERT_FALSE(r.IsRecording());
  EXPECT_EQ(r.ExceptionFullScale(), 4096);
  EXPECT_EQ(r.ExceptionThreshold(), 3686);
  std::string entry;
  const std::string text = OpenArchive(path, &entry);
  // X levels come axis by axis: LED 0 gets bytes 7, 11, 15 of the level part.
  EXPECT_NE(text.find("LEDX   0\t0\t112\t176\t240\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LEDX   1\t16\t128\t192\t256\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LEDY   0\t64\t304\t352\n"), std::string::npos) << text;
}

TEST_F(RawDataRecorderTest, ExceptionRecordingArmsAfter10sAndSamplesAtMostOncePer60s) {
  platform::FakeClock clock(5000);
  platform::ScopedClockOverride use(clock);
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  const std::string base = File("2026_12_14_01_00_00");
  r.StartExceptionRecording(base);
  ASSERT_TRUE(r.IsExceptionRecording());
  // Index 4 is the middle axis of X LED 1 (3 axes); index 12 + 0 is the middle axis
  // (axis 0 of 2) of Y LED 0; index 3 (X LED 1, axis 0) is not tested.
  const int kMiddleX = 4, kMiddleY = 12, kOuterX = 3;
  for (int s = 0; s < 10; ++s) {  // 0 .. 9 s: not armed, whatever comes
    Feed(r, NewerFrame(1, kMiddleX));
    clock.Advance(1000);
  }
  EXPECT_FALSE(r.IsExceptionArmed());
  Feed(r, NewerFrame(1, kMiddleX));  // 10 s: arms, writes the scale data only
  EXPECT_TRUE(r.IsExceptionArmed());
  // 11 .. 130 s: an exceptional frame every second, a sample once a minute.
  for (int s = 11; s <= 130; ++s) {
    clock.Advance(1000);
    Feed(r, NewerFrame(2, s % 2 ? kMiddleX : kMiddleY));
    Feed(r, NewerFrame(3, kOuterX));  // never exceptional
  }
  // A quiet stretch of three minutes, then one exceptional frame is written at once.
  for (int s = 0; s < 180; ++s) {
    clock.Advance(1000);
    Feed(r, NewerFrame(4));
  }
  Feed(r, NewerFrame(5, kMiddleX));
  clock.Advance(1000);
  Feed(r, NewerFrame(6, kMiddleX));  // within the new period: not written
  r.CloseRecordFiles();
  EXPECT_FALSE(r.IsExceptionRecording());

  const std::string dump = base + ".jyg", archive = base + ".exc.gz";
  const auto gzip_dump = RunTool({"/bin/gzip", "-t", dump});
  const auto gzip_archive = RunTool({"/bin/gzip", "-t", archive});
  EXPECT_EQ(gzip_dump.status, 0) << gzip_dump.output;
  EXPECT_EQ(gzip_archive.status, 0) << gzip_archive.output;

  const std::string shifted = ReadGzip(dump);
  EXPECT_NE(shifted.rfind("V4X:", 0), 0u);  // stored shifted
  const std::string text = RawDataLogText::UnshiftText(shifted);
  EXPECT_EQ(text.rfind("V4X:4,Y:3,XAxis:3,YAxis:2\n", 0), 0u);
  // Samples when a held sample is more than 60 s past its period's start: at 61 s
  // and 122 s (each the period's first exceptional frame, tag 2), at 183 s in the
  // quiet stretch (the sample of 123 s), and at once after it (tag 5).
  EXPECT_EQ(CountOf(text, "LEDX   0\t"), 4u) << text;
  EXPECT_EQ(CountOf(text, "LEDX   0\t2\t"), 3u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t5\t"), 1u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t6\t"), 0u);
  EXPECT_EQ(CountOf(text, "LEDX   0\t3\t"), 0u);

  // Counts: 11 .. 61 s, 62 .. 122 s (both middle axes count, the outer one never),
  // 123 .. 130 s, and the one frame after the quiet stretch.
  const std::string plain = ReadGzip(archive);
  EXPECT_EQ(plain.rfind("Scale Data\nX:\n", 0), 0u) << plain;
  EXPECT_EQ(CountOf(plain, "\t count:"), 4u) << plain;
  for (const char* count : {"\t count:51\n", "\t count:61\n", "\t count:8\n", "\t count:1\n"})
    EXPECT_NE(plain.find(count), std::string::npos) << count << plain;
}

TEST_F(RawDataRecorderTest, FrameRecordingTakesPrecedenceAndUnopenableFilesAreSkipped) {
  platform::FakeClock clock;
  platform::ScopedClockOverride use(clock);
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  r.StartExceptionRecording(File("missing-folder/x"));  // neither file opens
  EXPECT_TRUE(r.IsExceptionRecording());
  r.StartRecording(File("both.jyg"), 31);
  clock.Advance(20000);
  for (int i = 0; i < 31; ++i) Feed(r, NewerFrame(1, 4));  // to the frame recording only
  EXPECT_FALSE(r.IsRecording());
  EXPECT_FALSE(r.IsExceptionArmed());
  Feed(r, NewerFrame(1, 4));
  EXPECT_TRUE(r.IsExceptionArmed());
  r.CloseRecordFiles();
  EXPECT_FALSE(platform::FileExists(File("missing-folder/x.jyg")));
}

// ---- Parameter blocks ----

struct HookLog {
  std::wstring opened, queried_by_path;
  int closes = 0;
};
HookLog g_hooks;

void* HookOpen(const wchar_t* path) {
  g_hooks.opened = path;
  return &g_hooks;
}
int HookClose(void*) { return ++g_hooks.closes; }
int HookQueryParam(void*, DeviceParam* block) {
  block->x_board_count = 2;
  block->y_board_count = 1;
  block->x_board[0] = 30;
  block->x_board[1] = 31;
  block->y_board[0] = 40;
  return 1;
}
int HookQueryUser(void*, uint8_t* user, uint8_t* boards) {
  user[40] = 77;  // thresholdDark
  boards[6] = 5;  // record 0: BSB 5
  boards[7] = 0xFA;  // RSB: low three bits, 2
  return 1;
}
int HookQueryByPath(const wchar_t* path, DeviceParam* block) {
  g_hooks.queried_by_path = path;
  block->x_board_count = 3;
  return 1;
}

TEST_F(RawDataRecorderTest, OpenDeviceStoresTheHookBlocksThatTheHeaderShows) {
  g_hooks = {};
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  r.SetDeviceParamHooks({HookQueryByPath, HookOpen, HookClose, HookQueryParam, HookQueryUser});
  const std::wstring path = L"/dev/hidraw-that-does-not-exist";
  EXPECT_NE(r.OpenDevice(path), 0);  // no such frame: the blocks stay stored
  EXPECT_EQ(g_hooks.opened, path);
  EXPECT_EQ(g_hooks.closes, 1);
  DeviceParam block;
  EXPECT_TRUE(r.GetDeviceParamBlock(&block));
  EXPECT_EQ(block.x_board_count, 2);
  EXPECT_TRUE(g_hooks.queried_by_path.empty());  // a stored block is used as it is
  const std::string path_text = File("hooks.jyg");
  r.StartRecording(path_text, 31);
  r.StopRecording();
  std::string entry;
  const std::string text = OpenArchive(path_text, &entry);
  EXPECT_NE(text.find("XBCnt:2,YBCnt:1,30,31,40,XOff:0"), std::string::npos) << text;
  EXPECT_NE(text.find("thresholdDark:77,"), std::string::npos);
  EXPECT_NE(text.find("BSB_Farthest:5,BSB_X0:0,BSB_Main:0\nRSB_Farthest:2,"), std::string::npos);

  // An open hook that fails leaves zeroed blocks (no close); the empty block is
  // then refilled with the default one.
  g_hooks = {};
  r.SetDeviceParamHooks({HookQueryByPath, [](const wchar_t*) -> void* { return nullptr; },
                         HookClose, HookQueryParam, HookQueryUser});
  r.OpenDevice(path);
  EXPECT_EQ(g_hooks.closes, 0);
  r.GetDeviceParamBlock(&block);
  EXPECT_EQ(block.x_board_count, 1);
  EXPECT_EQ(block.x_board[0], 4);

  // A bulk-only path never reaches the open hook.
  g_hooks = {};
  r.SetDeviceParamHooks({HookQueryByPath, HookOpen, HookClose, HookQueryParam, HookQueryUser});
  r.OpenDevice(L"usb#vid_7a3c&pid_0011#none");
  EXPECT_TRUE(g_hooks.opened.empty());
}

TEST_F(RawDataRecorderTest, WithoutAStoredBlockTheQueryHookFillsTheDefaultForListedTypes) {
  struct Case {
    uint16_t firmware, build;
    bool queried;
  } cases[] = {{0x0512, 0x0100, true}, {0x0901, 0x0100, true}, {0x0901, 0x1100, false},
               {0x2401, 0x0100, false}, {0x3901, 0x0001, true}};
  for (const Case& c : cases) {
    g_hooks = {};
    auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
    TestRecorder& r = *owned_recorder;
    SetGeometry(r, c.firmware, c.build);
    r.SetDeviceParamHooks({HookQueryByPath, nullptr, nullptr, nullptr, nullptr});
    DeviceParam block;
    r.GetDeviceParamBlock(&block);
    EXPECT_EQ(block.x_board_count, c.queried ? 3 : 1) << std::hex << c.firmware;
    EXPECT_EQ(block.x_board[0], 4);  // the default block's one X board
    EXPECT_EQ(block.y_board[0], 3);
  }
}

TEST_F(RawDataRecorderTest, BlocksFromTheDescriptionFollowItsByteOffsets) {
  auto owned_recorder = std::make_unique<TestRecorder>();  // on the heap: new to ThreadSanitizer
  TestRecorder& r = *owned_recorder;
  SetGeometry(r, 0x2401, 0x0100);
  r.SetBulkOnly(true);
  std::array<uint8_t, CUsbKVScreen::kDescriptionBlockSize> d{};
  d[5] = 4;    // X LEDs
  d[7] = 3;    // Y LEDs
  d[9] = 4;    // X axes + 1
  d[10] = 3;   // Y axes + 1
  d[11] = 2;   // X boards
  d[12] = 1;   // Y boards
  d[15] = 11;  // X board 1 (the last one first)
  d[16] = 12;  // X board 0
  d[75] = 21;
  d[255] = 50, d[256] = 51, d[135] = 1, d[136] = 2;  // X boards' BSB and RSB
  d[315] = 60, d[195] = 3;
  d[404] = 8, d[409] = 9, d[405] = 1;
  d[379] = 0x2C, d[380] = 0x01;  // FPS 300
  d[375] = 4, d[376] = 5, d[377] = 6, d[378] = 7;
  ASSERT_TRUE(r.ApplyBulkDescription(d.data(), d.size()));
  DeviceParam param;
  UserParamBlock user;
  BoardRecords boards;
  r.FillParamBlocksFromProperties(&param, &user, &boards);
  EXPECT_EQ(param.x_board_count, 2);
  EXPECT_EQ(param.x_board[0], 12);
  EXPECT_EQ(param.x_board[1], 11);
  EXPECT_EQ(param.y_board[0], 21);
  EXPECT_EQ(user.Get(UserParamBlock::kThresholdDark), 8);
  EXPECT_EQ(user.Get(UserParamBlock::kThresholdBright), 9);
  EXPECT_EQ(user.Get(UserParamBlock::kFps), 300);
  EXPECT_EQ(user.Get(UserParamBlock::kReverseY), 1);
  EXPECT_EQ(user.Get(UserParamBlock::kBottomMargin), 4);
  EXPECT_EQ(user.Get(UserParamBlock::kTopMargin), 5);
  EXPECT_EQ(user.Get(UserParamBlock::kRightMargin), 6);
  EXPECT_EQ(user.Get(UserParamBlock::kLeftMargin), 7);
  // Record 0 is the last X board, record 2 the (only) Y board.
  EXPECT_EQ(boards.Bsb(0), 51);
  EXPECT_EQ(boards.Rsb(0), 2);
  EXPECT_EQ(boards.Bsb(1), 50);
  EXPECT_EQ(boards.Rsb(1), 1);
  EXPECT_EQ(boards.Bsb(2), 60);
  EXPECT_EQ(boards.Rsb(2), 3);
}

}  // namespace
}  // namespace device_raw_data_recorder_test
