/*
 * Drives the log readers from recording text to header properties and frames, and pins the code
 * Open returns for each kind of bad input. LogRecipe builds the text, the Write helpers wrap it in
 * a container, and Run opens a reader, collects its frames and hands back one Opened for the tests
 * to compare. In these tests 0 goes with an accepted header, 3 with a missing file or empty text,
 * 4 with a refused header or archive, and 5 with a name that has no reader. Two tests patch size
 * fields inside finished ZIP archives, so they depend on the fixed offsets of that format.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "airext/ChooseLogReader.h"
#include "airext/SimpleLogFileReader.h"
#include "airext/StringLogFileReader.h"
#include "device/protocol/RawDataLogText.h"
#include "device/protocol/RawDataObfuscation.h"
#include "device/protocol/RecordingArchive.h"
#include "foundation/ArchivePassword.h"
#include "foundation/ZipArchiveWriter.h"
#include "foundation/test/OutsideTool.h"
#include "medic/UsbKVPropHelper.h"

namespace airext_log_reader_test {
namespace {

using JY_ANE::DeviceProperties;
using JY_ANE::LogFrame;
using testtools::TempDir;

// A log as the recorder writes it: version 4, 4 x 3 LED lines, 2 axes a side, two
// X boards (1 and 3 lines, written last first) and one Y board, type 0x05 words.
struct LogRecipe {
  // A char rather than a string, so a test row can also put a NUL byte right after the V.
  char version = '4';
  std::string geometry = "X:4,Y:3,XAxis:2,YAxis:2\n";
  std::string boards = "XBCnt:2,YBCnt:1,1,3,3,";
  std::string words = "XOff:2,YOff:3,Hardware:768,Firmware:1298,Build:20";
  // Kept apart from words, with its own comma, so that emptying it still leaves a well-formed
  // line. Versions 1 and 2 open without it, version 3 is refused.
  std::string flag = ",Flag:6";
  std::string settings =
      "thresholdDark:7,thresholdBright:9\nADMode:0,FPS:120\n"
      "XLength:0,YLength:0,ReverseX:1,ReverseY:0,leftMargin:1\nBSB_Farthest:100\nRSB_Farthest:0\n";
  std::string feature = "FEATURE: AB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03\n";
  int frames = 2;
  // Shape of the frames only. Changing geometry does not change these, so a row can declare one
  // size in the header and still append frames of another.
  int x = 4, y = 3, xa = 2, ya = 2;

  // The first two lines come from geometry and from boards, words and flag joined:
  // "V4X:4,Y:3,XAxis:2,YAxis:2", then "XBCnt:2,YBCnt:1,1,3,3,XOff:2,..." up to the Flag. Each
  // settings or feature piece brings its own line end, so either can be emptied without leaving a
  // blank line.
  std::string Header() const {
    return std::string("V") + version + geometry + boards + words + flag + "\n" + settings + feature;
  }
  // Values encode their place, so a swapped frame or a shifted column shows up in a comparison:
  // LED i of frame k is 100 + 10k + i, level i is 1000k + i. Frame 1 of the 4 x 3 shape has LEDs
  // 110 to 116 and levels 1000 to 1013.
  static std::string Frame(int k, int x, int y, int xa, int ya) {
    const RawDataGeometry g{x, y, xa, ya};
    std::vector<int> leds(g.LedCount());
    std::vector<int> levels(g.LevelCount());
    for (size_t i = 0; i < leds.size(); ++i) leds[i] = 100 + k * 10 + static_cast<int>(i);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = k * 1000 + static_cast<int>(i);
    return RawDataLogText::FormatFrameText(g, leds, levels);
  }
  std::string Text() const {
    std::string t = Header();
    for (int k = 0; k < frames; ++k) t += Frame(k, x, y, xa, ya);
    return t;
  }
};

// Outcome of one open. The result starts at -1, which no test expects from a reader; after a
// failed Open the frames stay empty.
struct Opened {
  int result = -1;
  std::string base;
  DeviceProperties properties;
  std::vector<LogFrame> frames;
};

// Opens, reads until ParseRecord first returns false, then closes. Reading stops there, so good
// frames behind a broken one are not counted.
Opened Run(JY_ANE::ILogFileReader& reader, const std::string& name) {
  Opened o;
  o.result = reader.Open(name, &o.base, &o.properties);
  if (o.result != 0) return o;
  // One frame object serves all records and is copied into the list each time, so a value that
  // ParseRecord left over from the record before would show in the copy. The limit of 100 ends the
  // loop even if a reader kept returning true.
  LogFrame f;
  while (o.frames.size() < 100 && reader.ParseRecord(&f)) o.frames.push_back(f);
  reader.Close();
  return o;
}

// For the string reader the "name" passed to Open is the log text itself.
Opened RunText(const std::string& text) {
  JY_ANE::StringLogFileReader reader;
  return Run(reader, text);
}

Opened RunFile(const std::string& path) {
  auto choice = JY_ANE::ChooseLogReader(path);
  // A name without a reader is reported as 5, the code SimpleLogFileReader gives for such a name,
  // so tables can treat both paths alike.
  if (!choice.reader) return Opened{5, "", {}, {}};
  return Run(*choice.reader, path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the function returns. Binary mode keeps CR, LF and NUL bytes as given.
  std::ofstream(path, std::ios::binary) << bytes;
}
void WriteGzip(const std::string& path, const std::string& bytes) {
  gzFile g = gzopen(path.c_str(), "wb");
  gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(g);
}
std::string Shifted(const std::string& text) {
  std::string s = text;
  // The cast to uint8_t comes first because a plain char may be negative for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(device::ShiftRecordByte(static_cast<uint8_t>(c)));
  return s;
}
// An archive of `entries` (the writer's, with the archive password), optionally masked.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                  bool masked, const std::string& password = ArchivePassword()) {
  auto w = ZipArchiveWriter::Create(path, password);
  for (const auto& [name, data] : entries) w->writer->AddFile(name, data.data(), data.size());
  // Closing has to come before the masking below, which reads the finished file back, changes its
  // head in memory and rewrites it.
  CloseZipArchive(std::move(w));
  if (masked) {
    auto b = testtools::ReadBytes(path);
    device::MaskRecordHead(b.data(), b.size());
    testtools::WriteBytes(path, b);
  }
}

TEST(LogReaders, AVersion4LogGivesItsHeaderAndFrames) {
  const LogRecipe recipe;
  const Opened o = RunText(recipe.Text());
  ASSERT_EQ(o.result, 0);
  const DeviceProperties& p = o.properties;
  EXPECT_EQ(std::vector<int>({p.X, p.Y, p.XAxis, p.YAxis, p.XOff, p.YOff}), std::vector<int>({4, 3, 2, 2, 2, 3}));
  // Board values are stored in the reverse of their text order: "1,3" for X becomes 3, 1. The last
  // 3 on that line belongs to the single Y board.
  EXPECT_EQ(p.XB, std::vector<int32_t>({3, 1}));
  EXPECT_EQ(p.YB, std::vector<int32_t>({3}));
  // 1298 in the text is 0x512; its high byte 0x05 is the type.
  EXPECT_EQ(p.Firmware, 0x512);
  EXPECT_EQ(p.Build, 20);
  EXPECT_EQ(p.Flag, 6);
  EXPECT_EQ(p.LevelScale, 256);
  EXPECT_EQ(p.ReverseX, 1);
  EXPECT_EQ(p.ReverseY, 0);
  // The device's own order: the recorder prints the last byte first.
  EXPECT_EQ(p.Feature[0], 0x03);
  EXPECT_EQ(p.Feature[15], 0xAB);
  // The expected mode is worked out from the same properties by UsbKVPropHelper instead of being
  // written as a number, so the reader and the helper have to agree.
  const JY_ANE::UsbKVPropHelper helper(p);
  int mode = 16;
  helper.GetResolutionMode(&mode);
  EXPECT_EQ(p.ResolutionMode, mode);
  // Both lists have two entries although there is only one Y board: their length here matches the
  // two axes a side, not the board counts.
  EXPECT_EQ(p.XReceiverOffsets.size(), 2u);
  EXPECT_EQ(p.YReceiverOffsets.size(), 2u);

  // An ASSERT, because the lines below index frame 1.
  ASSERT_EQ(o.frames.size(), 2u);
  EXPECT_EQ(o.frames[1].LedValues, std::vector<int32_t>({110, 111, 112, 113, 114, 115, 116}));
  // 14 levels are 7 LEDs times 2 axes.
  EXPECT_EQ(o.frames[1].Levels.size(), 14u);
  EXPECT_EQ(o.frames[1].Levels.front(), 1000);
  EXPECT_EQ(o.frames[1].Levels.back(), 1013);
  EXPECT_TRUE(o.frames[1].AltLedValues.empty());
}

// The header and frame edge cases, one row each: a change to the recipe's log, the
// Open result and the frames that follow.
TEST(LogReaders, HeaderAndFrameEdgeCases) {
  struct Row {
    const char* what;
    // A plain function pointer is enough since the lambdas capture nothing; each edits the recipe
    // it is given.
    void (*change)(LogRecipe&);
    int result;
    size_t frames;
  };
  // Result 4 means the header was refused, so its frames are never reached. Result 0 with 0 frames
  // means the header was good and the first frame was not. Leaving the feature line out is
  // accepted, but one present without readable values is refused. The NUL row keeps the recipe's
  // two good frames behind the broken line and still expects none.
  const Row rows[] = {
      {"version 5", [](LogRecipe& s) { s.version = '5'; }, 4, 0},
      {"version 2, five fields", [](LogRecipe& s) { s.version = '2'; s.flag = ""; }, 0, 2},
      {"version 3 without Flag", [](LogRecipe& s) { s.version = '3'; s.flag = ""; }, 4, 0},
      {"version 1, LEDX on line 3",
       [](LogRecipe& s) {
         s.version = '1';
         s.flag = "";
         s.settings = "";
         s.feature = "";
       },
       0, 2},
      {"version 4, frames at once", [](LogRecipe& s) { s.settings = s.feature = ""; }, 0, 2},
      {"missing header byte", [](LogRecipe& s) { s.version = '\0'; s.geometry = ""; s.boards = ""; s.words = ""; s.flag = ""; s.settings = s.feature = ""; s.frames = 0; }, 4, 0},
      {"X beyond a frame", [](LogRecipe& s) { s.geometry = "X:5000,Y:3,XAxis:2,YAxis:2\n"; }, 4, 0},
      {"no axes", [](LogRecipe& s) { s.geometry = "X:4,Y:3,XAxis:0,YAxis:2\n"; }, 4, 0},
      {"XBCnt 257", [](LogRecipe& s) { s.boards = "XBCnt:257,YBCnt:1,1,3,3,"; }, 4, 0},
      {"negative YBCnt", [](LogRecipe& s) { s.boards = "XBCnt:2,YBCnt:-1,1,3,3,"; }, 4, 0},
      {"board above X", [](LogRecipe& s) { s.boards = "XBCnt:2,YBCnt:1,1,5,3,"; }, 4, 0},
      {"board value missing", [](LogRecipe& s) { s.boards = "XBCnt:3,YBCnt:1,1,3,"; }, 4, 0},
      {"XOff beyond int16", [](LogRecipe& s) { s.words = "XOff:40000,YOff:3,Hardware:768,Firmware:1298,Build:20"; }, 4, 0},
      {"Firmware beyond 16 bits", [](LogRecipe& s) { s.words = "XOff:2,YOff:3,Hardware:768,Firmware:70000,Build:20"; }, 4, 0},
      {"number beyond int32", [](LogRecipe& s) { s.words = "XOff:2,YOff:99999999999,Hardware:768,Firmware:1298,Build:20"; }, 4, 0},
      {"missing Build", [](LogRecipe& s) { s.words = "XOff:2,YOff:3,Hardware:768,Firmware:1298"; }, 4, 0},
      {"feature line without values", [](LogRecipe& s) { s.feature = "FEATURE: zz\n"; }, 4, 0},
      {"short axis line",
       [](LogRecipe& s) {
         // The recipe's own frames are dropped so that the broken one stands alone. With two axes
         // a line needs an index, an LED value and two levels; the second line here has one level.
         s.frames = 0;
         s.feature += "LEDX   0\t5\t1\t2\nLEDX   1\t5\t1\n";
       },
       0, 0},
      {"second LED index 0",
       [](LogRecipe& s) {
         // Both lines are complete, but the second repeats index 0 where 1 is due, so line order
         // is part of the format.
         s.frames = 0;
         s.feature += "LEDX   0\t5\t1\t2\nLEDX   0\t5\t1\t2\n";
       },
       0, 0},
      {"a Y line where an X line belongs",
       [](LogRecipe& s) {
         // A frame starts with its X lines, so a Y line in first place ends the reading even
         // though its fields are well formed.
         s.frames = 0;
         s.feature += "LEDY   0\t5\t1\t2\n";
       },
       0, 0},
      {"NUL in a frame", [](LogRecipe& s) { s.feature += std::string("LEDX \0 0\t5\n", 12); }, 0, 0},
  };
  for (const Row& r : rows) {
    // A fresh recipe for each row keeps one row's change from leaking into the next.
    LogRecipe recipe;
    r.change(recipe);
    const Opened o = RunText(recipe.Text());
    EXPECT_EQ(o.result, r.result) << r.what;
    EXPECT_EQ(o.frames.size(), r.frames) << r.what;
  }
  // Version 2 keeps the default Flag and resolution mode.
  LogRecipe v2;
  v2.version = '2';
  v2.flag = "";
  const Opened o2 = RunText(v2.Text());
  EXPECT_EQ(o2.properties.Flag, 255);
  EXPECT_EQ(o2.properties.ResolutionMode, -1);
  // XBCnt:3,YBCnt:0,1,2,3, gives XB 3, 2, 1.
  LogRecipe b;
  b.boards = "XBCnt:3,YBCnt:0,1,2,3,";
  EXPECT_EQ(RunText(b.Text()).properties.XB, std::vector<int32_t>({3, 2, 1}));
  // Empty text: 3.
  EXPECT_EQ(RunText("").result, 3);
}

// With 0x31 as the firmware's high byte, the parsed LED values end up in AltLedValues and
// LedValues holds zeros of the same length, 7 for a 4 x 3 shape. Levels are not part of this
// rule's check.
TEST(LogReaders, LedValuesOfType31FramesMoveAside) {
  LogRecipe recipe;
  recipe.words = "XOff:2,YOff:3,Hardware:768,Firmware:12549,Build:20";  // 0x3105
  const Opened o = RunText(recipe.Text());
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(o.frames.size(), 2u);
  EXPECT_EQ(o.frames[0].LedValues, std::vector<int32_t>(7, 0));
  EXPECT_EQ(o.frames[0].AltLedValues, std::vector<int32_t>({100, 101, 102, 103, 104, 105, 106}));
}

TEST(LogReaders, BaseNamesAndReaderChoice) {
  // Both slash kinds end the folder part, inner dots stay in the base ("a.b.log" gives "a.b"), and
  // case does not matter. ".gz" is taken off only together with a known extension before it, which
  // is why "run.gz" fails below.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"run.log.gz", "run"}, {"C:\\logs\\a.b.log", "a.b"}, {"/tmp/x.y/a.b.LOG", "a.b"}, {"c.jyg", "c"}};
  for (const auto& [name, base] : names) {
    std::string got;
    EXPECT_TRUE(JY_ANE::GetLogBaseName(name, &got)) << name;
    EXPECT_EQ(got, base);
  }
  std::string got;
  EXPECT_FALSE(JY_ANE::GetLogBaseName("run.gz", &got));
  EXPECT_FALSE(JY_ANE::GetLogBaseName("capture", &got));

  // reader and compressed are independent: "capture.jyg.gz" is recognised as compressed yet has no
  // reader, while "capture.gz" has no inner extension and is neither. A ".jyrd" package gets a
  // reader and is also marked as an archive.
  struct Choice {
    const char* name;
    bool reader;
    bool compressed;
    bool archive;
  };
  const Choice choices[] = {
      {"capture.log.gz", true, true, false}, {"capture.JYD.gz", true, true, false},
      {"capture.jyc", true, false, false},   {"capture.jyg.gz", false, true, false},
      {"capture.jyf.gz", false, true, false}, {"capture.txt", false, false, false},
      {"capture", false, false, false},      {"capture.gz", false, false, false},
      {"r.jyrd", true, false, true},         {"capture.jyf", true, false, false},
  };
  for (const Choice& c : choices) {
    const auto choice = JY_ANE::ChooseLogReader(c.name);
    EXPECT_EQ(choice.reader != nullptr, c.reader) << c.name;
    EXPECT_EQ(choice.compressed, c.compressed) << c.name;
    EXPECT_EQ(choice.report_archive, c.archive) << c.name;
  }
  EXPECT_EQ(RunFile("run.gz").result, 5);
  JY_ANE::SimpleLogFileReader simple;
  // The name is judged before the file: no extension gives 5, a known extension on a missing path
  // gives 3. Null outputs are passed in these tests only where Open is expected to fail.
  EXPECT_EQ(simple.Open("nothing", nullptr, nullptr), 5);
  EXPECT_EQ(simple.Open("/nonexistent/a.log", nullptr, nullptr), 3);
}

// Every container carries the same text: the recorder's header and frames read back
// field-equal from each.
TEST(LogReaders, EveryContainerReadsTheRecordersText) {
  RawDataHeaderValues v;
  v.geometry = {6, 4, 3, 2};
  v.param.x_board_count = 2;
  v.param.x_board[0] = 2;
  v.param.x_board[1] = 4;
  v.param.y_board_count = 2;
  v.param.y_board[0] = 1;
  v.param.y_board[1] = 3;
  // A negative offset, so the sign has to survive both the formatting and the parsing.
  v.param.x_offset = -2;
  v.param.y_offset = 5;
  v.hardware_word = 0x300;
  v.firmware_word = 0x0512;
  v.build_word = 20;
  v.flag_byte = 6;
  for (size_t i = 0; i < 16; ++i) v.features[i] = static_cast<uint8_t>(0x10 + i);
  std::string text = RawDataLogText::FormatRecordHeader(v);
  for (int k = 0; k < 3; ++k) text += LogRecipe::Frame(k, 6, 4, 3, 2);

  // The text read straight from memory is the reference for the containers below. Its own checks
  // come first, so a parsing error is not mistaken for a container error.
  const Opened want = RunText(text);
  ASSERT_EQ(want.result, 0);
  ASSERT_EQ(want.frames.size(), 3u);
  // Board values come back in the opposite order to the x_board array, 2, 4 as 4, 2, while each
  // feature byte returns to its own index.
  EXPECT_EQ(want.properties.XB, std::vector<int32_t>({4, 2}));
  EXPECT_EQ(want.properties.XOff, -2);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(want.properties.Feature[i], 0x10 + i);

  TempDir dir;
  std::string jyc;
  // A clock line goes before each frame, 0, 16 and 32; the reader has to pass over them and still
  // deliver three frames.
  for (int k = 0; k < 3; ++k) jyc += "clock:" + std::to_string(k * 16) + "\n" + LogRecipe::Frame(k, 6, 4, 3, 2);
  WriteFile(dir.File("plain.log"), text);
  WriteGzip(dir.File("packed.log.gz"), text);
  WriteFile(dir.File("clocked.jyc"), RawDataLogText::FormatRecordHeader(v) + jyc);
  WriteGzip(dir.File("dump.jyd"), Shifted(text));  // the device layer's exception dump
  // The same extension as the dump above but without gzip: a ".jyd" may be either, and both have
  // to read alike.
  WriteFile(dir.File("plain.jyd"), Shifted(text));
  // A ".jyf" is left unmasked, unlike a ".jyg"; the refusal test below swaps the two.
  WriteArchive(dir.File("sealed.jyf"), {{"sealed.log", text}}, false);
  ASSERT_EQ(device::WriteRecordingArchive(dir.File("recorded.jyg"), text), 0u);
  for (const char* name : {"plain.log", "packed.log.gz", "clocked.jyc", "dump.jyd", "plain.jyd",
                           "sealed.jyf", "recorded.jyg"}) {
    const Opened o = RunFile(dir.File(name));
    EXPECT_EQ(o.result, 0) << name;
    EXPECT_EQ(o.base, std::string(name).substr(0, std::string(name).find('.'))) << name;
    EXPECT_EQ(o.properties.XB, want.properties.XB) << name;
    EXPECT_EQ(o.properties.Feature, want.properties.Feature) << name;
    EXPECT_EQ(o.properties.XReceiverOffsets, want.properties.XReceiverOffsets) << name;
    ASSERT_EQ(o.frames.size(), 3u) << name;
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(o.frames[k].LedValues, want.frames[k].LedValues) << name;
      EXPECT_EQ(o.frames[k].Levels, want.frames[k].Levels) << name;
    }
  }
}

TEST(LogReaders, ShiftedLinesEndAtCrOrLfAndAnUnendedLastLineIsDropped) {
  TempDir dir;
  // A whole log whose lines end in CR.
  std::string cr = LogRecipe().Text();
  // With no LF left in the text, each header and frame line depends on CR alone as its end.
  for (char& c : cr) {
    if (c == '\n') c = '\r';
  }
  WriteFile(dir.File("cr.jyd"), Shifted(cr));
  const Opened o = RunFile(dir.File("cr.jyd"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.frames.size(), 2u);
  // Line by line (after a refused header): CR and LF end lines, both judged after the
  // offset is added; "three" has no end and is not returned.
  WriteFile(dir.File("l.jyd"), Shifted("V4X:1\rtwo\nthree"));
  JY_ANE::JYDLogFileReader lines;
  // "V4X:1" lacks the other geometry fields, so the header is refused, but the file stays open and
  // ReadLine goes on at the second line.
  EXPECT_EQ(lines.Open(dir.File("l.jyd"), nullptr, nullptr), 4);
  char line[64];
  ASSERT_NE(lines.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(lines.ReadLine(line, sizeof line), nullptr);
  EXPECT_TRUE(lines.IsEof());
}

TEST(LogReaders, ArchiveContainersRefuseWhatTheyCannotRead) {
  TempDir dir;
  const std::string text = LogRecipe().Text();
  // Three bytes, too short to hold any ZIP structure.
  WriteFile(dir.File("short.jyg"), "PK\x03");
  WriteArchive(dir.File("plain.jyg"), {{"a.log", text}}, false);
  WriteArchive(dir.File("masked.jyf"), {{"a.log", text}}, true);
  WriteGzip(dir.File("dump.jyg"), Shifted(text));
  // The explicit length is needed, since a string built from the bare literal would end at its
  // first byte. The archive itself is in order; it is the leading NUL in the text that is refused.
  WriteArchive(dir.File("nul.jyg"), {{"a.log", std::string("\0V4", 3) + text}}, true);
  WriteArchive(dir.File("wrong.jyg"), {{"a.log", text}}, true, "NotThis1");
  // Zero bytes long, so there is no central directory to find.
  WriteFile(dir.File("missing-dir.jyf"), "");
  struct Case {
    const char* name;
    int result;
  } cases[] = {{"short.jyg", 4}, {"plain.jyg", 4}, {"masked.jyf", 4}, {"dump.jyg", 3},
               {"nul.jyg", 3},   {"wrong.jyg", 4}, {"missing-dir.jyf", 3}, {"absent.jyg", 3}};
  for (const Case& c : cases) EXPECT_EQ(RunFile(dir.File(c.name)).result, c.result) << c.name;

  // An empty first entry (the writer refuses one; patch the sizes of a stored entry).
  WriteArchive(dir.File("empty.jyg"), {{"a.gz", "x"}}, false, "");
  auto b = testtools::ReadBytes(dir.File("empty.jyg"));
  // Counts back from the end: 22 bytes of end record, then the only central record, made of 46
  // fixed bytes, 4 for the name "a.gz" and 9 more that the writer adds.
  const size_t central = b.size() - 22 - (46 + 4 + 9);
  // CRC, compressed size and uncompressed size, at 14, 18 and 22 in the local header and 16, 20
  // and 24 in the central record. The CRC is cleared too because that of no data is 0, so the
  // entry is consistent and only its emptiness can be refused.
  for (size_t at : {size_t{14}, size_t{18}, size_t{22}, central + 16, central + 20, central + 24}) {
    b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0;
  }
  // Masked only after patching, as a ".jyg" is expected to be.
  device::MaskRecordHead(b.data(), b.size());
  testtools::WriteBytes(dir.File("empty.jyg"), b);
  // The archive password does not matter for an unencrypted entry.
  EXPECT_EQ(RunFile(dir.File("empty.jyg")).result, 4);
}

// The central record's offset of entry 0, from the end record.
size_t CentralOfFirst(const std::vector<uint8_t>& b) {
  auto u32 = [&](size_t at) {
    // The top byte is widened before the shift, so a value of 0x80 or more does not run into the
    // sign bit of int.
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24));
  };
  for (size_t i = b.size() - 22 + 1; i-- > 0;) {
    if (u32(i) == 0x06054B50) return u32(i + 16);
  }
  return 0;
}

// Peak resident memory (KiB) a child process gains while it opens `path`, with the
// open's result; the child starts its own high-water mark at the fork.
std::pair<long, int> PeakGainOpening(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const int result = RunFile(path).result;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long report[2] = {after.ru_maxrss - before.ru_maxrss, result};
    ssize_t ignored = write(fds[1], report, sizeof report);
    (void)ignored;
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would repeat the test program's output.
    _exit(0);
  }
  // The parent's write end has to be closed before reading, or the read would wait forever if the
  // child died without reporting.
  close(fds[1]);
  long report[2] = {-1, -1};
  const ssize_t got = read(fds[0], report, sizeof report);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof report)) return {-1, -1};
  return {report[0], static_cast<int>(report[1])};
}

TEST(LogReaders, DeclaredEntrySizeReservesNoMemory) {
  TempDir dir;
  const std::string text = LogRecipe().Text();
  // A small ".jyf" whose entry claims 255 MiB (its local header defers to the central
  // record: the writer gives encrypted entries a data descriptor).
  WriteArchive(dir.File("claims.jyf"), {{"a.log", text}}, false);
  auto b = testtools::ReadBytes(dir.File("claims.jyf"));
  // A tiny file, so any large gain in memory must come from the claimed size.
  ASSERT_LT(b.size(), 2048u);
  const size_t central = CentralOfFirst(b);
  const uint32_t claimed = 255u << 20;
  // Overwrites the uncompressed size in the central record, low byte first: 0x0FF00000 is stored
  // as 00 00 F0 0F.
  for (int i = 0; i < 4; ++i) b[central + 24 + i] = static_cast<uint8_t>(claimed >> (8 * i));
  testtools::WriteBytes(dir.File("claims.jyf"), b);
  const auto [gain_kib, result] = PeakGainOpening(dir.File("claims.jyf"));
  EXPECT_EQ(result, 4);  // the entry ends long before its claim
  // Rejects the helper's -1, which would otherwise pass the upper limit.
  EXPECT_GE(gain_kib, 0);
  EXPECT_LT(gain_kib, 32 * 1024) << "opening a " << b.size() << "-byte file took " << gain_kib << " KiB";
  // The same text with its true size still opens.
  WriteArchive(dir.File("true.jyf"), {{"a.log", text}}, false);
  // Control case: shows that the refusal above comes from the patched size, not from the way the
  // archive is built.
  EXPECT_EQ(RunFile(dir.File("true.jyf")).result, 0);
}

// The fixture logs (also the fuzz seeds) open from files.
TEST(LogReaders, FixtureLogs) {
  struct Fixture {
    const char* name;
    size_t frames;
    bool alt;
  } fixtures[] = {{"v4_two_frames.log", 2, false}, {"v1_frames_at_once.log", 1, false},
                  {"type31_alt_leds.log", 1, true}};
  for (const Fixture& f : fixtures) {
    const Opened o = RunFile(std::string(KAVREL_TEST_DATA) + "/" + f.name);
    EXPECT_EQ(o.result, 0) << f.name;
    ASSERT_EQ(o.frames.size(), f.frames) << f.name;
    EXPECT_EQ(o.frames[0].AltLedValues.empty(), !f.alt) << f.name;
  }
}

}  // namespace
}  // namespace airext_log_reader_test
