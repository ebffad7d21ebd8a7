/*
 * Writes small configuration files, loads them into HelperSettings, changes them through its
 * writers and checks what is left on disk. The usual path is Open, one or more writers, a save,
 * then Reload into a second object, so that a value held in memory but not saved is caught.
 * Writers work on the elements found by IndexElements, which is why indexing follows each load.
 * Other tests cover the element finders and the merging of global and per-application digitizer
 * options.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/OptionBlock.h"
#include "foundation/test/OutsideTool.h"
#include "foundation/test/TestFolder.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/test/GestureTestSupport.h"

namespace gestures_helper_settings_writers_test {
namespace {

using JY_KV_Service::DigitizerOptionSet;

// Part of what indexing requires; a ui_config has to follow, because these two elements alone make
// IndexElements return false.
constexpr const char* kMain = "<gesture_tolerance/><server/>";

class SettingsFile : public ::testing::Test {
 protected:
  // Writes "<config>" + body + "</config>" and loads and indexes it; returns the
  // indexing result.
  bool Open(const std::string& body) {
    // The path is kept for Reload and Text, which work on the same file. A failed load is recorded
    // with EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
    path_ = folder_ / "kvsvrset.xml";
    std::ofstream(path_) << "<config>" << body << "</config>";
    EXPECT_TRUE(settings_.Load(path_, path_));
    return settings_.IndexElements();
  }
  // The saved file passes xmllint and loads into a fresh document.
  void Reload(HelperSettings& fresh) {
    // The external check is skipped where the tool is not installed; the reload below still has to
    // succeed.
    if (std::filesystem::exists("/usr/bin/xmllint")) {
      const testtools::ToolResult lint = testtools::RunTool({"/usr/bin/xmllint", "--noout", path_});
      EXPECT_EQ(0, lint.status) << lint.output;
    }
    // Call this after the changes were saved, as it reads the disk and not settings_. A failed
    // ASSERT leaves just this helper, so the caller carries on with an unloaded object. The
    // indexing result is ignored, because callers look at the values themselves.
    ASSERT_TRUE(fresh.Load(path_, path_));
    fresh.IndexElements();
  }
  // Shows the file as last saved; changes that are still in memory don't appear.
  std::string Text() const { return testutil::ReadFile(path_); }

  testutil::TestFolder folder_;
  std::string path_;
  HelperSettings settings_;
};

TEST_F(SettingsFile, IndexElementsFailureTable) {
  // The lines in logged are pieces that must occur somewhere in the log. An empty list checks
  // nothing about the log, not that it is silent.
  struct Case {
    std::string body;
    bool result;
    std::vector<const char*> logged;
  };
  const std::string gp = "<digitizer_options><global/></digitizer_options>";
  const std::string mds =
      "<multi_display_screen_manager><mds_configure name='c' total_row='1' total_col='1'/>"
      "<multi_display_screen serial_number='A' configure_name='c'/></multi_display_screen_manager>";
  const std::string full = std::string(kMain) + "<ui_config/><tuio/><record_option/>" + gp + mds;
  // Without gesture_tolerance, server or ui_config indexing fails. A missing tuio, record_option,
  // digitizer_options or multi display section is logged and tolerated, but one that is present
  // and broken fails, such as digitizer_options without global. The calibration row has that
  // defect too, so its log line, and not the result, is what ties it to the missing param1.
  const std::vector<Case> cases = {
      {"", false, {}},
      {"<server/><ui_config/>", false, {}},
      {"<gesture_tolerance/><ui_config/>", false, {}},
      {kMain, false, {}},
      {full, true, {}},
      {"<gesture_tolerance/><server/><ui_config/><record_option/>" + gp + mds,
       true, {" get the tuio ele fail\n"}},
      {std::string("<gesture_tolerance/><server/><ui_config/><tuio/><digitizer_options><global/></digitizer_options>")
       + mds,
       true, {" get the record option ele fail\n"}},
      {std::string("<gesture_tolerance/><server/><ui_config/><tuio/><record_option/>")
       + mds,
       true, {" get digitizer_options ele fail\n"}},
      {std::string("<gesture_tolerance/><server/><ui_config/><tuio/><record_option/><digitizer_options/>")
       + mds,
       false, {"load global option of digitizer_options fail.\n"}},
      {"<gesture_tolerance/><server/><ui_config><calibration param0='1'/></ui_config><tuio/><record_option/>"
       "<digitizer_options/>",
       false, {" not find param1 attribute\n"}},
      {"<gesture_tolerance/><server/><ui_config/><tuio/><record_option/>"
       "<digitizer_options><global/></digitizer_options>",
       true, {" get the multi display screen manager ele fail\n"}},
      // A section listing no screen has nothing to fail; one whose entries all fail does.
      {"<gesture_tolerance/><server/><ui_config/><tuio/><record_option/>"
       "<digitizer_options><global/></digitizer_options><multi_display_screen_manager/>",
       true, {}},
      {"<gesture_tolerance/><server/><ui_config/><tuio/><record_option/>"
       "<digitizer_options><global/></digitizer_options><multi_display_screen_manager>"
       "<multi_display_screen serial_number='A' configure_name='missing'/></multi_display_screen_manager>",
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Both are made anew for each row, so neither log lines nor indexed elements of an earlier row
    // can satisfy a later one.
    gesturetest::LogCapture log;
    HelperSettings settings;
    const std::string path = folder_ / "case.xml";
    std::ofstream(path) << "<config>" << c.body << "</config>";
    ASSERT_TRUE(settings.Load(path, path));
    EXPECT_EQ(c.result, settings.IndexElements());
    const std::string text = log.Text();
    for (const char* line : c.logged) EXPECT_NE(std::string::npos, text.find(line)) << text;
  }
}

TEST_F(SettingsFile, CalibrationProfiles) {
  std::string params;
  // Gives the one existing profile the values 0 to 15, which cannot be mistaken for the identity
  // matrix that new profiles get.
  for (int i = 0; i < 16; ++i) params += " param" + std::to_string(i) + "='" + std::to_string(i) + "'";
  Open(std::string(kMain) + "<ui_config profile='0'><calibration" + params + "/></ui_config>");
  // Choosing a profile that doesn't exist yet fills the list up to it: with profile 0 present, 1,
  // 2 and 3 are appended, which makes 4. The change is saved at once.
  ASSERT_TRUE(settings_.SetCalibrationProfile(3));
  HelperSettings fresh;
  Reload(fresh);
  const TiXmlElement* ui = fresh.Element(HelperSettings::kUiConfig);
  ASSERT_NE(nullptr, ui);
  EXPECT_STREQ("3", ui->Attribute("profile"));
  int count = 0;
  for (const TiXmlElement* c = ui->FirstChildElement("calibration"); c; c = c->NextSiblingElement("calibration"))
    ++count;
  EXPECT_EQ(4, count);
  // Numbers are written with twenty decimals. The profile from the file has 0 as its param0, so
  // this text must come from an appended one.
  EXPECT_NE(std::string::npos, Text().find("param0=\"1.00000000000000000000\""));
  double matrix[16];
  fresh.GetCurrentCalibrationProfile(matrix);
  // In a 4 by 4 matrix stored in sequence the diagonal lies at 0, 5, 10 and 15, the multiples of
  // 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0 : 0.0, matrix[i]) << i;

  // Out of range: refused, nothing appended.
  EXPECT_FALSE(fresh.SetCalibrationProfile(64));
  EXPECT_FALSE(fresh.SetCalibrationProfile(-1));
  EXPECT_EQ(4u, fresh.Profiles().calibrations.size());

  // Without ui_config: refused with its log line, the file untouched, the profile zero.
  gesturetest::LogCapture log;
  HelperSettings none;
  const std::string path = folder_ / "none.xml";
  std::ofstream(path) << "<config><gesture_tolerance/></config>";
  ASSERT_TRUE(none.Load(path, path));
  // Failed indexing leaves an object that can still be called: the writer refuses and the reader
  // gives zeros.
  EXPECT_FALSE(none.IndexElements());
  EXPECT_FALSE(none.SetCalibrationProfile(1));
  EXPECT_NE(std::string::npos, log.Text().find(" ui_config element not found\n"));
  EXPECT_EQ("<config><gesture_tolerance/></config>", testutil::ReadFile(path));
  // The array still holds the identity matrix read above, so zeros prove that the call overwrites
  // it even when there is no profile.
  none.GetCurrentCalibrationProfile(matrix);
  for (double v : matrix) EXPECT_EQ(0.0, v);
}

TEST_F(SettingsFile, DeviceHeightsInElementAndAttributeForm) {
  Open(std::string(kMain) + "<ui_config/><device_option><only_x_side/></device_option>");
  // A serial that can serve as an element name becomes an element of its own, <AB12 height=...>.
  // One starting with a digit can't, so 12AB is stored as a device element with a serial_number
  // attribute.
  ASSERT_TRUE(settings_.SetDeviceHeight(L"AB12", 540));
  ASSERT_TRUE(settings_.SetDeviceHeight(L"12AB", 600));
  ASSERT_TRUE(settings_.SetDeviceHeight(L"AB12", 541));  // replaces, never a second entry
  ASSERT_TRUE(settings_.SetDeviceHeight(L"device", 700));  // the attribute form's own name
  EXPECT_FALSE(settings_.SetDeviceHeight(L"", 1));
  HelperSettings fresh;
  Reload(fresh);  // saved by SetDeviceHeight itself
  TiXmlElement* side = fresh.Element(HelperSettings::kDeviceOption)->FirstChildElement("only_x_side");
  ASSERT_NE(nullptr, side);
  ASSERT_NE(nullptr, side->FirstChildElement("AB12"));
  EXPECT_STREQ("541", side->FirstChildElement("AB12")->Attribute("height"));
  // The third call found the entry of the first and changed 540 to 541 in place.
  EXPECT_EQ(nullptr, side->FirstChildElement("AB12")->NextSiblingElement("AB12"));
  const TiXmlElement* digit = HelperSettings::FindSerialElement(side, "12AB");
  ASSERT_NE(nullptr, digit);
  EXPECT_STREQ("device", digit->Value());
  EXPECT_STREQ("12AB", digit->Attribute("serial_number"));
  EXPECT_STREQ("600", digit->Attribute("height"));
  // This serial is a valid element name but is also the tag of the attribute form. A lookup by tag
  // alone could hit the entry of 12AB and give 600; 700 shows that the two are kept apart.
  const TiXmlElement* named_device = HelperSettings::FindSerialElement(side, "device");
  ASSERT_NE(nullptr, named_device);
  EXPECT_STREQ("700", named_device->Attribute("height"));
  EXPECT_STREQ("600", HelperSettings::FindSerialElement(side, "12AB")->Attribute("height"));

  // Refused are the empty name, a digit or hyphen in front, the prefix xml, and a space or a <
  // inside.
  for (const char* bad : {"", "1a", "xmlFoo", "a b", "a<b", "-a"}) EXPECT_FALSE(HelperSettings::IsXmlName(bad)) << bad;
  // Digits, hyphens and dots are fine after the first character, and "xm" passes because the
  // reserved prefix needs all three letters.
  for (const char* good : {"a", "_1", "AB-12.x", "xm"}) EXPECT_TRUE(HelperSettings::IsXmlName(good)) << good;
}

TEST_F(SettingsFile, DeviceOptionsAndTuioWriters) {
  // Two servers whose types differ in case alone show which one the writer picks.
  Open(std::string(kMain) +
       "<ui_config/><device_option enable_auto_scale='true'/>"
       "<tuio tuio_support='false'><server type='TCP' host='h' port='1'/><server type='tcp' port='2'/></tuio>");
  // The order differs from the reader's: ratio, auto scale and frame rate here, but auto scale,
  // frame rate and ratio in ReadDeviceOptions. Mixing them up can compile without an error,
  // because the types convert into each other.
  settings_.WriteDeviceOptions(0.1f, false, 60, true, false, true);
  // No "udp" server: only the flags and the tcp port change.
  EXPECT_TRUE(settings_.WriteTuioSettings(1, 0, "10.0.0.1", 3333, 3000));
  // These two writers change the document in memory; without Save the reload would see the old
  // file.
  ASSERT_TRUE(settings_.Save());
  HelperSettings fresh;
  Reload(fresh);
  // Each start value is the opposite of what is expected below, so an option the reader leaves
  // unset makes the test fail.
  bool auto_scale = true, detect = false, hf = true, hc = false;
  int32_t fps = 0;
  float ratio = 0;
  fresh.ReadDeviceOptions(auto_scale, fps, ratio, detect, hf, hc);
  EXPECT_FALSE(auto_scale);
  EXPECT_EQ(60, fps);
  // Exact equality holds because the ratio is written with enough digits to give back the same
  // float.
  EXPECT_EQ(0.1f, ratio);
  EXPECT_TRUE(detect);
  EXPECT_FALSE(hf);
  EXPECT_TRUE(hc);
  const std::string text = Text();
  EXPECT_NE(std::string::npos, text.find("<tuio tuio_support=\"true\" flash_tuio_support=\"false\">")) << text;
  EXPECT_NE(std::string::npos, text.find("<server type=\"TCP\" host=\"h\" port=\"3000\" />")) << text;
  EXPECT_NE(std::string::npos, text.find("<server type=\"tcp\" port=\"2\" />")) << text;
  EXPECT_EQ(std::string::npos, text.find("udp")) << text;

  HelperSettings bare;
  const std::string path = folder_ / "bare.xml";
  std::ofstream(path) << "<config/>";
  ASSERT_TRUE(bare.Load(path, path));
  bare.IndexElements();
  // Without a tuio element there is nothing to change, and the writer says so with false instead
  // of creating one.
  EXPECT_FALSE(bare.WriteTuioSettings(1, 1, "h", 1, 2));
  bare.WriteDeviceOptions(1, true, 1, true, true, true);  // nothing without device_option
}

TEST_F(SettingsFile, MultiDisplayCalibrationIsSaved) {
  // The first sub screen has an empty calibration element and the second has none, so the writer
  // has to fill the one and create the other.
  Open(std::string(kMain) +
       "<ui_config/><multi_display_screen_manager>"
       "<mds_configure name='wall' total_row='1' total_col='2'>"
       "<sub_display_screen row_in_matrix='0' col_in_matrix='0'><calibration/></sub_display_screen>"
       "<sub_display_screen row_in_matrix='0' col_in_matrix='1'/></mds_configure>"
       "<multi_display_screen serial_number='S1' configure_name='wall'/></multi_display_screen_manager>");
  device::MdsConfiguration screen;
  screen.name = L"wall";
  device::SubDisplayScreen sub;
  sub.calibration_points = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  // The key is row and column. The same object is changed and stored again for the next two
  // places; each assignment makes a copy, so earlier entries keep their position.
  screen.sub_screens[{0, 0}] = sub;
  sub.col_in_matrix = 1;
  screen.sub_screens[{0, 1}] = sub;
  sub.row_in_matrix = 5;
  screen.sub_screens[{5, 1}] = sub;  // no element: skipped
  // One sub screen without an element doesn't fail the save; the configuration is looked up by its
  // name and the others are written.
  ASSERT_TRUE(settings_.SaveMultiDisplayCalibration(screen));
  HelperSettings fresh;
  Reload(fresh);
  device::MdsConfiguration read;
  // The screen is found by its serial number, which leads to the configuration "wall" and so to
  // the points just saved.
  ASSERT_TRUE(fresh.MultiDisplayConfig().FindScreen(L"S1", &read));
  // Still two: no element was made for row 5. Index 3 below is the last of the four points, 7 and
  // 8.
  ASSERT_EQ(2u, read.sub_screens.size());
  EXPECT_EQ(7, read.sub_screens.at({0, 0}).calibration_points[3].x);
  EXPECT_EQ(8, read.sub_screens.at({0, 0}).calibration_points[3].y);

  // No configuration has this name, so nothing can be written and the call returns false.
  screen.name = L"other";
  EXPECT_FALSE(fresh.SaveMultiDisplayCalibration(screen));
}

TEST_F(SettingsFile, ElementFinders) {
  Open(std::string(kMain) + "<ui_config/><tuio><s a='X' b='1'/><s a='x' b='2' c='y'/></tuio>");
  TiXmlElement* tuio = settings_.Element(HelperSettings::kTuio);
  // Values are compared without case and the first match in document order wins, so "x" finds the
  // element with X although the second one fits exactly.
  EXPECT_STREQ("1", HelperSettings::FindChildWithAttribute(tuio, "s", "a", "x")->Attribute("b"));
  // All pairs have to match, but one without an attribute name is passed over. Both elements match
  // on a, and c decides for the second.
  EXPECT_STREQ("2", HelperSettings::FindChildWithAttributes(tuio, "s", {{"a", "X"}, {"", "z"}, {"c", "Y"}})
                        ->Attribute("b"));
  EXPECT_EQ(nullptr, HelperSettings::FindChildWithAttributes(tuio, "s", {{"a", "x"}, {"d", "1"}}));
  EXPECT_STREQ("2", HelperSettings::FindChildWithIntAttributes(tuio, "s", {{"b", 2}})->Attribute("b"));
  // A missing attribute is no match, even when the wanted number is 0.
  EXPECT_EQ(nullptr, HelperSettings::FindChildWithIntAttributes(tuio, "s", {{"b", 2}, {"d", 0}}));
}

// ---- digitizer options ----

constexpr const char* kDigitizer =
    "<ui_config/><win_native_touch enable_touch='no' enable_passive_pen='2'/>"
    "<disable_border_touch disable_border_touch='1'/>"
    "<digitizer_options><global send_passive_pen='false'>"
    "<dbclick_optimize enable='true' interval='300' dis='5.123456789'/></global>"
    "<app_options name='Paint.exe'><writing_optimize enable='true' max_wait_frame_count='4'/></app_options>"
    "<app_options name='PAINT.EXE' send_passive_pen='true'/>"
    "<app_options name='pen.exe' send_passive_pen='true'/></digitizer_options>";

TEST_F(SettingsFile, DigitizerOptionsPerApplication) {
  // Indexing already merges the options: an application starts from the global set and replaces
  // what its own entry gives.
  ASSERT_TRUE(Open(std::string(kMain) + kDigitizer)) << "multi display missing only logs";
  const DigitizerOptionSet global = settings_.GlobalDigitizerOptions();
  EXPECT_EQ(1, global.dbclick_enable);
  EXPECT_EQ(300, global.dbclick_interval);
  EXPECT_EQ(5.123456789, global.dbclick_dis);
  EXPECT_EQ(0, global.writing_enable);
  // The global entry has no writing_optimize, so the switch is off and the count stays at -1, the
  // value for "not given".
  EXPECT_EQ(-1, global.max_wait_frame_count);
  ASSERT_EQ(2u, settings_.DigitizerOptions().Apps().size());  // names differing in case are one
  // Double-click settings come from the global entry, writing settings from the entry of
  // Paint.exe. The lookup ignores case.
  const DigitizerOptionSet paint = settings_.DigitizerOptionsFor("paint.exe");
  EXPECT_EQ(1, paint.dbclick_enable);
  EXPECT_EQ(1, paint.writing_enable);
  EXPECT_EQ(4, paint.max_wait_frame_count);
  EXPECT_EQ(0, paint.send_passive_pen);  // the second, upper-case entry is ignored
  EXPECT_EQ(300, settings_.DigitizerOptionsFor("unknown.exe").dbclick_interval);

  // The option block reads the syncs: "no" is on, 2 is no passive pen, border 1.
  OptionBlock block{};
  // This does more than read: it also carries the touch and border settings over into the
  // digitizer options, which the two checks on the global options below rely on.
  settings_.ReadOptionBlock(block);
  EXPECT_EQ(1, block.dbclick_optimize);
  EXPECT_EQ(0, block.writing_optimize);
  EXPECT_EQ(1, block.enable_touch);
  // The block keeps the number as written, while the digitizer option made from it is just on or
  // off.
  EXPECT_EQ(2, block.enable_passive_pen);
  EXPECT_EQ(1, block.disable_border_touch);
  EXPECT_EQ(0, settings_.GlobalDigitizerOptions().send_passive_pen);
  EXPECT_EQ(1, settings_.GlobalDigitizerOptions().disable_border_touch);
  // An application that gives only send_passive_pen follows later global changes.
  settings_.ApplyOptimizeFlags(0, 1);
  // The flags turned double-click off and writing on, and pen.exe shows both while keeping its own
  // send_passive_pen. The interval of 300 is untouched, because the flags switch features without
  // resetting their values.
  const DigitizerOptionSet pen = settings_.DigitizerOptionsFor("PEN.EXE");
  EXPECT_EQ(1, pen.send_passive_pen);
  EXPECT_EQ(0, pen.dbclick_enable);
  EXPECT_EQ(1, pen.writing_enable);
  EXPECT_EQ(300, pen.dbclick_interval);
  EXPECT_EQ(1, pen.disable_border_touch);

  // 2 is stored as written but sends no passive pens: only 1 counts as on.
  settings_.WriteDigitizerTouchOptions(true, 2);
  EXPECT_STREQ("2", settings_.Element(HelperSettings::kWinNativeTouch)->Attribute("enable_passive_pen"));
  EXPECT_EQ(0, settings_.GlobalDigitizerOptions().send_passive_pen);
  // Now the pen option is 1 and counts as on. It lands in two places, in win_native_touch and in
  // the send_passive_pen of the global entry, as the saved text shows.
  settings_.WriteDigitizerTouchOptions(false, 1);
  settings_.WriteBorderTouchOption(0);
  ASSERT_TRUE(settings_.Save());
  HelperSettings fresh;
  Reload(fresh);
  const std::string text = Text();
  EXPECT_NE(std::string::npos, text.find("<win_native_touch enable_touch=\"false\" enable_passive_pen=\"1\" />"))
      << text;
  EXPECT_NE(std::string::npos, text.find("<global send_passive_pen=\"true\">")) << text;
  // "writing_optimize" is missing from "global": it is not created.
  const TiXmlElement* global_element =
      fresh.Element(HelperSettings::kDigitizerOptions)->FirstChildElement("global");
  ASSERT_NE(nullptr, global_element);
  EXPECT_EQ(nullptr, global_element->FirstChildElement("writing_optimize"));
  EXPECT_STREQ("false", global_element->FirstChildElement("dbclick_optimize")->Attribute("enable"));
  // In memory writing was on, but the file had no element to hold it, so memory and file differ on
  // this point after a save.
  const DigitizerOptionSet reread = fresh.GlobalDigitizerOptions();
  EXPECT_EQ(0, reread.dbclick_enable);
  EXPECT_EQ(0, reread.writing_enable);  // had nowhere to be written
  EXPECT_EQ(1, reread.send_passive_pen);
  EXPECT_EQ(5.123456789, reread.dbclick_dis);  // written back without loss
  // Saving the global options leaves the elements nested in an application's entry as they were.
  EXPECT_EQ(4, fresh.DigitizerOptionsFor("paint.exe").max_wait_frame_count);
}

TEST_F(SettingsFile, DbclickOptimizeReachesTheOptionBlock) {
  Open(std::string(kMain) +
       "<ui_config/><digitizer_options><global><dbclick_optimize enable=\"true\"/></global></digitizer_options>");
  // Cleared first, so the 1 read below must come from the file.
  OptionBlock block{};
  settings_.ReadOptionBlock(block);
  EXPECT_EQ(1, block.dbclick_optimize);
  const auto bytes = block.ToBytes();
  // Stops the test before the access to byte 68 could run past the end of a shorter block.
  ASSERT_GE(bytes.size(), 72u);
  // Pins the place of this flag in the serialized block; moving fields in OptionBlock would break
  // whoever reads the bytes by position.
  EXPECT_EQ(1, bytes[68]);
}

}  // namespace
}  // namespace gestures_helper_settings_writers_test
