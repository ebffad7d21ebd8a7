/*
 * Tests how parser settings are layered: the built-in text is read first, then parsercfg.jyx, then
 * usercfg.xml, each over the result so far. The fixture gives each test an empty folder and a log
 * there; a test writes the files it needs, calls Load, and checks the settings, the flag for a
 * matching frame section and finally the log. Some tests call ReadParserElement directly on a
 * parsed document or supply their own reader for the scrambled file.
 */
#include "records/ParserConfigLoader.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambleSchemes.h"
#include "foundation/ScrambledFileReader.h"

namespace records_parser_config_loader_test {
namespace {

namespace fs = std::filesystem;

// A program folder of its own per test, with the log written into it.
class ParserConfigLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time from sharing files or logs.
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("kavrel-parser-" + std::to_string(random()));
    fs::create_directories(folder_);
    ErrorLogImpl::Instance().StartLog(folder_.string(), "parser.log");
  }
  void TearDown() override {
    // The log lies inside the folder, so it is ended before the folder is removed. Tests that
    // called Log() have stopped it already, which makes this a repeated stop.
    ErrorLogImpl::Instance().StopLog();
    fs::remove_all(folder_);
  }

  void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before Load
    // reads it. Binary mode keeps scrambled bytes and line ends unchanged.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

  // Does not reset settings_ or choices_ itself, so a test that loads more than once must clear
  // them between calls.
  bool Load(const std::string& serial, std::string_view builtin = {}) {
    ParserConfigSources sources;
    sources.builtin_text = builtin;
    sources.folder = folder_.string() + "/";
    return LoadParserConfig(serial, settings_, choices_, found_, sources);
  }

  // Ends the log and returns what was written.
  // True when the log line holding `text` is an error line.
  static bool LoggedAsError(const std::string& log, const std::string& text) {
    // Looks for the error marker only between the start of the line and the match, so an error on
    // another line does not count. Text that is absent also gives false, which is why a test
    // expecting false must check separately that the message was written.
    const size_t at = log.find(text);
    if (at == std::string::npos) return false;
    const size_t line_start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    return log.substr(line_start, at - line_start).find("[ERROR]:") != std::string::npos;
  }

  // Call it after the last Load whose messages matter. Further calls are fine and read the same
  // file again.
  std::string Log() {
    ErrorLogImpl::Instance().StopLog();
    std::ifstream in(folder_ / "log" / "parser.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  ParserSettings settings_;
  ParserScreenChoices choices_;
  bool found_ = false;
};

// The sections cover prefixes of 2, 8 and 12 characters of one serial, and their differing
// default_fps values show which was read: 70, 80 or 120, or 60 when none matched.
constexpr const char* kBuiltin = R"(<?xml version="1.0" encoding="utf-8"?>
<kavrel><parser smooth="true" default_fps="60" noise_threshold="4">
  <tracker algorithm="palm"/>
  <ab default_fps="70"/>
  <abcdefgh default_fps="80" interpolate_count="2"/>
  <abcdefghijkl default_fps="120"/>
</parser></kavrel>)";

TEST_F(ParserConfigLoaderTest, BuiltInTextWithBothFilesMissing) {
  EXPECT_TRUE(Load("KP55A0012345"));
  EXPECT_TRUE(found_);

  // Generic part.
  EXPECT_TRUE(settings_.smooth);
  EXPECT_TRUE(settings_.auto_scale);
  EXPECT_EQ(settings_.lower_point_count_of_touch_mode, 3);
  EXPECT_EQ(settings_.tracker.algorithm, kTrackerPalm);
  EXPECT_EQ(settings_.smooth_config.algorithm, kSmoothingMoreSmooth);
  EXPECT_EQ(settings_.smooth_config.move_far_distance, 30.0);
  EXPECT_TRUE(settings_.digitizer_inject);
  EXPECT_FALSE(settings_.digitizer_calibration);
  EXPECT_EQ(settings_.calibration_params[5], 1.0);
  EXPECT_EQ(settings_.calibration_params[4], 0.0);
  EXPECT_EQ(settings_.idle_levels, (std::map<int32_t, int32_t>{{6000, 20}, {300000, 33},
                                                               {3600000, 62}}));
  EXPECT_EQ(settings_.stylus.fragments.size(), 18u);
  EXPECT_EQ(settings_.stylus.pressure_factors.size(), 6u);
  EXPECT_EQ(settings_.strategies.applications.at("mspaint.exe").is_barrel_eraser, 1);
  EXPECT_EQ(settings_.force.average_algorithm, kForceAverageHistory);
  // Comparing the optional with a plain number also fails when it is unset, so this checks both
  // presence and value.
  EXPECT_EQ(choices_.max_blob_length_width_ratio, 4.0);
  EXPECT_EQ(choices_.blob_box_algorithm, kBlobBoxMinRect);

  // Only the longest matching built-in section is read: "kp55", not "kp".
  EXPECT_EQ(settings_.default_fps, 100);
  EXPECT_EQ(settings_.ratio_to_led_count, 8);
  EXPECT_EQ(settings_.filter_regions.distance_to_left, 2);
  EXPECT_EQ(settings_.blob_confirm_algorithm, kBlobConfirmHittest);

  const std::string log = Log();
  // The whole message is matched up to its line end; a missing file is reported at position (1,
  // 1).
  EXPECT_NE(log.find(" load cfg file error:" + folder_.string() + "/parsercfg.jyx, error pos:(1, 1) \n"),
            std::string::npos)
      << log;
  // The user's file is optional: its absence is no error (the scrambled file's is).
  EXPECT_FALSE(LoggedAsError(log, " user cfg file load failed :")) << log;
  EXPECT_TRUE(LoggedAsError(log, " load cfg file error:")) << log;
  EXPECT_NE(log.find(" user cfg file load failed :" + folder_.string() + "/usercfg.xml, error pos:(1, 1) \n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Incompatiable"), std::string::npos);
}

TEST_F(ParserConfigLoaderTest, BuiltInFrameSectionsByFamily) {
  struct Row {
    const char* serial;
    int32_t fps;
    int32_t orientation;
    int32_t blob_confirm;
  };
  // The first two serials share four characters yet expect different orientations, so a longer
  // prefix has to take part in the match.
  const Row rows[] = {
      {"KP86P0000001", 90, kOrientationPortrait, kBlobConfirmHittest},
      {"KP86A0000001", 90, kOrientationLandscape, kBlobConfirmHittest},
      {"KP32A0000001", 0, kOrientationLandscape, kBlobConfirmHittestEx},
      {"KSIM00000001", 100, kOrientationLandscape, kBlobConfirmHittest},
  };
  for (const Row& row : rows) {
    // Sources leave absent values alone, so the third row's expected 0 would still read 90 from
    // the second without this reset.
    settings_ = ParserSettings();
    choices_ = ParserScreenChoices();
    EXPECT_TRUE(Load(row.serial));
    EXPECT_TRUE(found_) << row.serial;
    EXPECT_EQ(settings_.default_fps, row.fps) << row.serial;
    EXPECT_EQ(choices_.orientation, row.orientation) << row.serial;
    EXPECT_EQ(settings_.blob_confirm_algorithm, row.blob_confirm) << row.serial;
  }
}

// Each source is read over the previous result: an absent attribute keeps the earlier
// value, an unknown word leaves it unchanged, a frame section overrides only what it names.
TEST_F(ParserConfigLoaderTest, LaterSourcesRefineEarlierOnes) {
  WriteFile("parsercfg.jyx", R"(<kavrel><compatibility/><parser noise_threshold="9">
      <tracker algorithm="Greedy" min_blob_gap="12"/>
      <abcdefgh interpolate_count="3"/></parser></kavrel>)");
  // The root element is called settings here and kavrel elsewhere, so the loader must not depend
  // on its name.
  WriteFile("usercfg.xml", R"(<?xml version="1.0"?><settings><parser smooth="false" orientation="upside">
      <tracker algorithm="fastest"/></parser></settings>)");

  EXPECT_TRUE(Load("ABCDEFGHIJKL", kBuiltin));
  EXPECT_TRUE(found_);
  EXPECT_FALSE(settings_.smooth);                          // usercfg.xml
  EXPECT_EQ(settings_.noise_threshold, 9);                 // parsercfg.jyx
  EXPECT_EQ(settings_.tracker.algorithm, kTrackerGreedy);  // unknown word in usercfg.xml
  EXPECT_EQ(settings_.tracker.min_blob_gap, 12.0);
  EXPECT_EQ(choices_.orientation, kOrientationLandscape);
  // The 120 survives because the matching section in parsercfg.jyx sets only interpolate_count.
  EXPECT_EQ(settings_.default_fps, 120);      // built-in section of the full serial
  EXPECT_EQ(settings_.interpolate_count, 3);  // parsercfg.jyx section of 8 characters
  // Unknown words are skipped without an error line, and both files exist, so no load failure is
  // logged either.
  EXPECT_EQ(Log().find("[ERROR]:"), std::string::npos);
}

TEST_F(ParserConfigLoaderTest, UserConfigThatOnlySwitchesSmoothingOff) {
  WriteFile("usercfg.xml", R"(<anything><parser smooth="false"/></anything>)");
  ParserSettings builtin_only;
  ParserScreenChoices builtin_choices;
  bool found = false;
  ParserConfigSources sources;
  // This folder is never created, so both files are missing and the reference record holds the
  // built-in settings alone.
  sources.folder = (folder_ / "nothing-here").string();
  ASSERT_TRUE(LoadParserConfig("KP55A0012345", builtin_only, builtin_choices, found, sources));

  EXPECT_TRUE(Load("KP55A0012345"));
  EXPECT_FALSE(settings_.smooth);
  settings_.smooth = builtin_only.smooth;
  // Everything else is as the built-in text left it (compare a few blocks whole).
  EXPECT_EQ(settings_.default_fps, builtin_only.default_fps);
  EXPECT_EQ(settings_.stylus.fragments, builtin_only.stylus.fragments);
  EXPECT_EQ(settings_.idle_levels, builtin_only.idle_levels);
  EXPECT_EQ(settings_.smooth_config.angle_for_fitting, builtin_only.smooth_config.angle_for_fitting);
  EXPECT_EQ(settings_.tracker.max_finger_dis, builtin_only.tracker.max_finger_dis);
}

TEST_F(ParserConfigLoaderTest, OneSectionPerSourceLongestPrefixFirst) {
  const char* text = R"(<r><parser><ab default_fps="70"/><abcdefgh default_fps="80"/>
      <ABCDEFGHIJKL interpolate_count="5"/></parser></r>)";
  TiXmlDocument document;
  document.Parse(text);
  // The 8-character section wins although the 2-character one stands first in the document, so
  // length decides and not order.
  EXPECT_TRUE(ReadParserElement(document, "ABCDEFGHIJKL", settings_, choices_));
  EXPECT_EQ(settings_.default_fps, 80);
  EXPECT_EQ(settings_.interpolate_count, 0);  // a section in capitals is never found

  ParserSettings other;
  // No section has three characters, so the search shortens the serial to "ab".
  EXPECT_TRUE(ReadParserElement(document, "abX", other, choices_));
  EXPECT_EQ(other.default_fps, 70);
  EXPECT_FALSE(ReadParserElement(document, "a", other, choices_));   // too short for a prefix
  EXPECT_FALSE(ReadParserElement(document, "", other, choices_));
  EXPECT_FALSE(ReadParserElement(document, "xyz", other, choices_));
}

TEST_F(ParserConfigLoaderTest, SectionFoundOnlyInUserConfigCounts) {
  WriteFile("usercfg.xml", R"(<kavrel><parser><zz9 default_fps="55"/></parser></kavrel>)");
  // The built-in text has no section for this serial, so found_ can only come from the user's
  // file; one match in a single source is enough.
  EXPECT_TRUE(Load("ZZ9000000001", kBuiltin));
  EXPECT_TRUE(found_);
  EXPECT_EQ(settings_.default_fps, 55);
  EXPECT_EQ(Log().find("Incompatiable"), std::string::npos);
}

TEST_F(ParserConfigLoaderTest, NoSectionAnywhereIsReported) {
  // A serial without a section is logged as an error, but loading still succeeds with the generic
  // values.
  EXPECT_TRUE(Load("QQ0000000001", kBuiltin));
  EXPECT_FALSE(found_);
  EXPECT_EQ(settings_.default_fps, 60);  // the generic settings apply
  EXPECT_NE(Log().find("[ERROR]:"), std::string::npos);
  EXPECT_NE(Log().find("Incompatiable:QQ0000000001\n"), std::string::npos);
}

TEST_F(ParserConfigLoaderTest, DamagedUserConfigIsReportedAndEarlierLayersStay) {
  WriteFile("parsercfg.jyx", R"(<kavrel><parser noise_threshold="9"/></kavrel>)");
  // The damage comes on the third line, after a readable parser start tag. Its smooth="false" and
  // noise_threshold="1" must not take effect, so a document that fails to parse has to be dropped
  // whole.
  WriteFile("usercfg.xml", "<kavrel>\n<parser smooth=\"false\" noise_threshold=\"1\">\n<tracker </parser>");
  EXPECT_TRUE(Load("ABCDEFGHIJKL", kBuiltin));
  EXPECT_TRUE(settings_.smooth);
  EXPECT_EQ(settings_.noise_threshold, 9);
  EXPECT_EQ(settings_.tracker.algorithm, kTrackerPalm);
  const std::string log = Log();
  // Only the opening bracket of the position is matched, which leaves the place where the parser
  // gives up open.
  EXPECT_NE(log.find(" user cfg file load failed :" + folder_.string() + "/usercfg.xml, error pos:("),
            std::string::npos)
      << log;
  EXPECT_TRUE(LoggedAsError(log, " user cfg file load failed :")) << log;
}

TEST_F(ParserConfigLoaderTest, DeeplyNestedUserConfigIsRefusedAndEarlierLayersStay) {
  WriteFile("parsercfg.jyx", R"(<kavrel><parser noise_threshold="9"/></kavrel>)");
  std::string deep = R"(<kavrel><parser noise_threshold="1">)";
  // TinyXML descends by recursion, so nesting this deep could exhaust the stack if it were parsed.
  // The quoted "/>" is part of the attribute's value; a depth count that took it for the end of
  // the element would miss the nesting.
  for (int i = 0; i < 100000; ++i) deep += R"(<a b="/>">)";
  WriteFile("usercfg.xml", deep);
  EXPECT_TRUE(Load("ABCDEFGHIJKL", kBuiltin));
  // The threshold of 1 stands on the outermost parser element and is still not applied, so the
  // file is refused as a whole.
  EXPECT_EQ(settings_.noise_threshold, 9);
  const std::string log = Log();
  EXPECT_NE(log.find("refused " + folder_.string() + "/usercfg.xml: elements nested deeper than"),
            std::string::npos)
      << log.substr(0, 2000);
}

TEST_F(ParserConfigLoaderTest, SourceWithoutParserElementIsSkipped) {
  WriteFile("parsercfg.jyx", R"(<kavrel><compatibility/></kavrel>)");
  WriteFile("usercfg.xml", R"(<kavrel><parser noise_threshold="2"/></kavrel>)");
  // A well-formed file without a parser element is logged and passed over, and the user's file
  // after it is still read, giving 2.
  EXPECT_TRUE(Load("ABCDEFGHIJKL", kBuiltin));
  EXPECT_EQ(settings_.noise_threshold, 2);
  EXPECT_NE(Log().find(" get the parser ele failed\n"), std::string::npos);
}

TEST_F(ParserConfigLoaderTest, UnparsableBuiltInTextReadsNothing) {
  // The parser element is never closed, so the text fails to parse. Unlike a damaged user file,
  // this makes Load return false.
  EXPECT_FALSE(Load("ABCDEFGHIJKL", "<kavrel>\n  <parser smooth=\"true\">\n</kavrel>"));
  EXPECT_FALSE(settings_.smooth);
  EXPECT_FALSE(found_);
  EXPECT_NE(Log().find(" load parser cfg string failed: pos:("), std::string::npos);
}

// Scrambles `plain` with the first scheme: header then body, each xor the key.
std::string Scramble(const std::string& plain) {
  // Xor undoes itself, so the reader gets the plain text back by applying the same key again.
  const ScrambleScheme& scheme = kScrambleSchemes[0];
  std::string out;
  for (size_t i = 0; i < scheme.header.size(); ++i) {
    out += static_cast<char>(scheme.header[i] ^ scheme.key[i % scheme.key.size()]);
  }
  for (size_t i = 0; i < plain.size(); ++i) {
    // The key index restarts at 0 for the body instead of running on from the header. With a
    // 10-byte header and a 4-byte key, the first body byte uses key[0], not key[2].
    out += static_cast<char>(plain[i] ^ scheme.key[i % scheme.key.size()]);
  }
  return out;
}

TEST_F(ParserConfigLoaderTest, ScrambledParserConfigIsRead) {
  WriteFile("parsercfg.jyx",
            Scramble(R"(<kavrel><parser noise_threshold="6"><abcd default_fps="33"/></parser></kavrel>)"));
  EXPECT_TRUE(Load("ABCD00000001", kBuiltin));
  EXPECT_TRUE(found_);
  EXPECT_EQ(settings_.noise_threshold, 6);
  // The 33 comes from the 4-character section and overrides the generic 60 of the built-in text.
  EXPECT_EQ(settings_.default_fps, 33);
  EXPECT_EQ(Log().find(" load cfg file error"), std::string::npos);
}

// The parsercfg.jyx the build puts into the program folder reads cleanly (the firmware
// compatibility check reads the same file in the device tests).
TEST_F(ParserConfigLoaderTest, ShippedParserConfigReadsCleanly) {
  TiXmlDocument document;
  // Reads the build's own file directly, without the built-in text or the user's file, so a logged
  // error can only concern this file. The macro names the build's output folder.
  ASSERT_TRUE(LoadScrambledConfigXml(std::string(KAVREL_BIN_DIR) + "/parsercfg.jyx", document));
  // The result is left unchecked, because the test does not require the file to have a section for
  // this serial.
  ReadParserElement(document, "KP55A0012345", settings_, choices_);
  EXPECT_EQ(Log().find("[ERROR]:"), std::string::npos);  // no " get the parser ele failed"
}

TEST_F(ParserConfigLoaderTest, ScrambledFileGoesThroughTheGivenReader) {
  std::string asked;
  ParserConfigSources sources;
  sources.builtin_text = kBuiltin;
  sources.folder = folder_.string() + "/";
  // The callback stands in for the scrambled file reader: it gets the full path, fills the
  // document and returns true on success.
  sources.load_scrambled = [&asked](const std::string& path, TiXmlDocument& document) {
    asked = path;
    document.Parse(R"(<kavrel><parser default_fps="45"/></kavrel>)");
    return !document.Error();
  };
  ASSERT_TRUE(LoadParserConfig("none", settings_, choices_, found_, sources));
  EXPECT_EQ(asked, folder_.string() + "/parsercfg.jyx");
  // No parsercfg.jyx exists in the folder and the built-in value is 60, so 45 can only have come
  // from the callback's document.
  EXPECT_EQ(settings_.default_fps, 45);
}

}  // namespace
}  // namespace records_parser_config_loader_test
