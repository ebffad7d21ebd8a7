/*
 * Checks how settings XML becomes the values the engine runs on, and how edited settings get back
 * to disk. The first tests take HelperSettings through its order of calls: Load parses the file,
 * IndexElements finds the sections, and the readers then fill an OptionBlock, a calibration matrix
 * or the charm bar options. The saving tests edit the loaded document and compare the files before
 * and after. The last test covers TuioConfig, which reads the tuio element by itself. Test files
 * are written to temporary folders, while two tests also read the default files from
 * KAVREL_BIN_DIR.
 */
#include "gestures/config/HelperSettings.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/OptionBlock.h"
#include "helper/TuioConfig.h"

namespace helper_helper_settings_test {
namespace {

using helpertest::TempFolder;
using helpertest::WriteText;

// Wraps the given sections in a root element and takes them through Load, IndexElements and
// ReadOptionBlock. The results of Load and IndexElements are deliberately left unchecked, since
// callers pass bodies with only a few sections, or none, and a block is still filled for them.
OptionBlock BlockFrom(const std::string& body) {
  TempFolder folder;
  WriteText(folder / "s.xml", "<config>" + body + "</config>");
  HelperSettings settings;
  settings.Load(folder / "s.xml", folder / "s.xml");
  settings.IndexElements();
  OptionBlock block;
  settings.ReadOptionBlock(block);
  return block;
}

TEST(HelperSettingsTest, OptionBlockDefaultsFromAnEmptyDocument) {
  HelperSettings settings;
  // Both calls fail here, yet ReadOptionBlock below must still fill the block, so a failed load
  // leaves the built-in defaults in force.
  EXPECT_FALSE(settings.Load("/nonexistent/kvsvrset.xml", "/nonexistent/kvsvrset.xml"));
  EXPECT_FALSE(settings.IndexElements());
  OptionBlock block;
  settings.ReadOptionBlock(block);
  // The GetParam reply of the helper program carries the same number in the first four bytes after
  // its name.
  EXPECT_EQ(116, block.size);
  EXPECT_EQ(0, block.log);
  EXPECT_EQ(1, block.enable_self_checking);
  EXPECT_EQ(0, block.enable_error_twinkle);
  EXPECT_EQ(1, block.enable_auto_scale);
  EXPECT_EQ(1, block.enable_mouse_key_simulation);
  EXPECT_EQ(1, block.enable_touch);
  EXPECT_EQ(0.0f, block.pressure_ratio);
  EXPECT_EQ(0, block.reserved);
}

TEST(HelperSettingsTest, OptionBlockFieldsFromTheirSections) {
  const OptionBlock b = BlockFrom(
      "<record_option log='TRUE' data='false' debug_socket_port='4000'/>"
      "<tuio tuio_support='true' flash_tuio_support='yes'>"
      "  <server type='TCP' host='0.0.0.0' port='3000'/>"
      "  <server type='udp' host='" + std::string(40, 'h') + "' port='3333'/>"
      "  <server type='udp' host='second' port='1'/></tuio>"
      "<coordinate_option bound_with_display='true'/>"
      "<ui_options enable_self_checking='false' enable_error_twinkle='true'/>"
      "<device_option enable_auto_scale='false' fps='120' pressure_ratio='1.25' detect_non_usb_device='true'"
      "  is_hf_table_mode='false' is_hc_mode='true'/>"
      "<server enable_global_gesture='true'/>"
      "<win_native_touch enable_touch='no' enable_passive_pen='1'/>"
      "<disable_border_touch disable_border_touch='1'/>");
  // The word is matched without regard to case: 'TRUE' counts as true.
  EXPECT_EQ(1, b.log);
  EXPECT_EQ(0, b.data);
  EXPECT_EQ(1, b.tuio_support);
  EXPECT_EQ(0, b.flash_tuio_support);  // "yes" keeps the default
  // The host comes from the udp server, not from the tcp one listed before it, and is cut to the
  // 32 characters the block holds: 40 go in, 32 come out.
  EXPECT_EQ(std::string(32, 'h'), b.TuioHost());
  // The first udp server wins: the later one with host 'second' and port 1 changes neither the
  // host nor the port.
  EXPECT_EQ(3333, b.udp_port);
  EXPECT_EQ(3000, b.tcp_port);
  EXPECT_EQ(1, b.bound_with_display);
  EXPECT_EQ(0, b.enable_self_checking);
  EXPECT_EQ(1, b.enable_error_twinkle);
  EXPECT_EQ(0, b.enable_auto_scale);
  EXPECT_EQ(120, b.fps);
  EXPECT_FLOAT_EQ(1.25f, b.pressure_ratio);
  EXPECT_EQ(1, b.detect_non_usb_device);
  EXPECT_EQ(0, b.is_hf_table_mode);
  EXPECT_EQ(1, b.is_hc_mode);
  // Neither the attribute nor a translator_manager is given in this document, so the default of 1
  // stays.
  EXPECT_EQ(1, b.enable_mouse_key_simulation);
  EXPECT_EQ(1, b.enable_global_gesture);
  EXPECT_EQ(1, b.enable_touch);  // only "false" turns it off
  EXPECT_EQ(1, b.enable_passive_pen);
  EXPECT_EQ(1, b.disable_border_touch);
}

// The attribute on the server element decides when it is present. Without it, an assign tuple
// whose left side is 'default' decides, and 'no_action' on its right side gives 0. The last case
// holds both and they disagree: the attribute says true, the tuple says no_action, and the result
// is 1.
TEST(HelperSettingsTest, MouseKeySimulationFromTheTranslatorDefault) {
  struct Case {
    const char* server;
    int32_t expected;
  } cases[] = {
      {"<server enable_mouse_key_simulation='FALSE'/>", 0},
      {"<server><translator_manager><tuple operation='assign' left='default' right='no_action'/>"
       "</translator_manager></server>", 0},
      {"<server><translator_manager><tuple operation='Assign' left='DEFAULT' right='default'/>"
       "</translator_manager></server>", 1},
      {"<server enable_mouse_key_simulation='true'><translator_manager><tuple operation='assign' "
       "left='default' right='no_action'/></translator_manager></server>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, BlockFrom(c.server).enable_mouse_key_simulation) << c.server;
}

TEST(HelperSettingsTest, SaveReplacesTheFileWholeAndIndexesAgain) {
  TempFolder folder;
  WriteText(folder / "default.xml",
            "<config><gesture_tolerance/><server/><ui_config/><record_option log='true'/></config>");
  HelperSettings settings;
  // The first path is the one read and the second the one Save writes, which is how shipped
  // defaults can be edited without being overwritten.
  ASSERT_TRUE(settings.Load(folder / "default.xml", folder / "saved.xml"));
  ASSERT_TRUE(settings.IndexElements());
  // Element hands out a pointer into the live document, so an attribute set through it is part of
  // what Save writes.
  settings.Element(HelperSettings::kRecordOption)->SetAttribute("data", "true");
  ASSERT_TRUE(settings.Save());
  // Save writes to the target path with ".tmp" added before the target is replaced; after a
  // success that file must be gone.
  EXPECT_FALSE(std::filesystem::exists(folder / "saved.xml.tmp"));
  EXPECT_NE(std::string::npos, helpertest::ReadText(folder / "saved.xml").find("data=\"true\""));
  // The default file never held the word "data", so finding it there would mean that Save wrote to
  // the path it had read from.
  EXPECT_EQ(std::string::npos, helpertest::ReadText(folder / "default.xml").find("data"));
  ASSERT_NE(nullptr, settings.Element(HelperSettings::kRecordOption));

  HelperSettings unwritable;
  unwritable.Load(folder / "default.xml", folder / "missing-folder/saved.xml");
  // Save does not create the missing parent folder; it reports the failure by its result.
  EXPECT_FALSE(unwritable.Save());
}

// The default settings shipped in the program folder: every section there, indexed
// without a fault, and options equal to what the engine uses with no file at all, but
// for the TUIO targets (present so that switching TUIO on has somewhere to send).
TEST(HelperSettingsTest, ShippedDefaultsHoldEverySectionAtTheBuiltInDefaults) {
  // DefaultsPath and LoadDefaults find the shipped files through this variable, so it must be set
  // before either is called.
  device_test::ScopedEnv home("KAVREL_HOME", KAVREL_BIN_DIR);
  EXPECT_EQ(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml", HelperSettings::DefaultsPath("kvsvrset.xml"));
  for (const char* name : {"kvsvrset.xml", "kvclient.xml"}) {
    SCOPED_TRACE(name);
    HelperSettings settings;
    std::string why;
    ASSERT_TRUE(settings.LoadDefaults(name, "/nonexistent/saved.xml", &why)) << why;
    EXPECT_TRUE(settings.IndexElements());
    for (int i = 0; i < HelperSettings::kSectionCount; ++i) {
      const auto section = static_cast<HelperSettings::Section>(i);
      EXPECT_NE(nullptr, settings.Element(section)) << HelperSettings::SectionName(section);
    }
    // These two elements are reached by walking the document from a parent, because the loop above
    // covers just the elements that have a Section value.
    EXPECT_NE(nullptr, settings.Document().RootElement()->FirstChildElement("composite_screen_manager"));
    EXPECT_NE(nullptr, settings.Element(HelperSettings::kDeviceOption)->FirstChildElement("only_x_side"));
    ASSERT_EQ(1u, settings.Profiles().calibrations.size());
    double matrix[16];
    settings.GetCurrentCalibrationProfile(matrix);
    // The 16 values are a 4 by 4 matrix stored flat, so the diagonal lies at 0, 5, 10 and 15, the
    // multiples of 5, and the shipped profile is the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0 : 0.0, matrix[i]) << "param" << i;

    OptionBlock shipped;
    settings.ReadOptionBlock(shipped);
    EXPECT_EQ("127.0.0.1", shipped.TuioHost());
    EXPECT_EQ(3333, shipped.udp_port);
    EXPECT_EQ(3000, shipped.tcp_port);
    // The block of an empty document gets the three TUIO values that the shipped file adds.
    // Comparing the bytes then covers the whole block, so a default changed in the code but not in
    // the shipped files, or the other way round, fails here.
    OptionBlock built_in = BlockFrom("");
    built_in.SetTuioHost("127.0.0.1");
    built_in.udp_port = 3333;
    built_in.tcp_port = 3000;
    EXPECT_EQ(built_in.ToBytes(), shipped.ToBytes());
  }
}

// Saves replace the file only with a copy that reads back; otherwise the old file
// stays byte for byte and no temporary file is left.
TEST(HelperSettingsTest, AFailedSaveLeavesTheOldFileAsItWas) {
  TempFolder folder;
  const std::string path = folder / "kvsvrset.xml";
  const std::string old_text = helpertest::ReadText(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml");
  struct Case {
    const char* what;
    // Damages the loaded document in memory after a good load, so that the failure comes from Save
    // and not from Load.
    std::function<void(HelperSettings&)> spoil;
  } cases[] = {
      {"a document without a root", [](HelperSettings& s) { s.Document().Clear(); }},
      {"a document nested past the reading limit",
       [](HelperSettings& s) {
         TiXmlElement* at = s.Element(HelperSettings::kServer);
         // Each new element becomes the parent of the next, giving a chain 300 deep. LinkEndChild
         // takes ownership of the element, so nothing is deleted here.
         for (int i = 0; i < 300; ++i) at = at->LinkEndChild(new TiXmlElement("deep"))->ToElement();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that no case starts from what an earlier one left behind.
    WriteText(path, old_text);
    HelperSettings settings;
    ASSERT_TRUE(settings.Load(path, path));
    ASSERT_TRUE(settings.IndexElements());
    c.spoil(settings);
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(old_text, helpertest::ReadText(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }

  // The shipped defaults saved to a fresh data folder read back with the change.
  const std::string saved = folder / "data.xml";
  HelperSettings settings;
  ASSERT_TRUE(settings.Load(std::string(KAVREL_BIN_DIR) + "/kvsvrset.xml", saved));
  ASSERT_TRUE(settings.IndexElements());
  // There is no call of Save here: SetCalibrationProfile writes the file itself, as the second
  // object reading it back shows.
  ASSERT_TRUE(settings.SetCalibrationProfile(2));
  HelperSettings fresh;
  ASSERT_TRUE(fresh.Load(saved, saved));
  EXPECT_TRUE(fresh.IndexElements());
  EXPECT_EQ(2, fresh.Profiles().profile);
  // The shipped file has one calibration. Choosing profile 2, counted from 0, needs three, so the
  // missing ones are added.
  EXPECT_EQ(3u, fresh.Profiles().calibrations.size());
}

TEST(HelperSettingsTest, CalibrationExpectedPointsAndCharmBar) {
  TempFolder folder;
  std::string params;
  // Gives each parameter a value of its own, from 0.5 for param0 to 15.5 for param15, so a value
  // read into the wrong place shows up.
  for (int i = 0; i < 16; ++i) params += " param" + std::to_string(i) + "='" + std::to_string(i) + ".5'";
  WriteText(folder / "s.xml",
            "<config><gesture_tolerance/><server/><ui_config profile='3'><calibration" + params + "/>"
            "<calibration_expected_points point_0_x='10' point_0_y='20'/></ui_config>"
            "<charmbar_optimization use='true' top_optimization='true' tolerance='7' corner_tolerance='1.5'"
            " imitate_pixel='3' tolerance_move='12'><app_options name='Paint' use='true'/>"
            "<app_options name='PAINT' use='false'/><app_options use='true'/></charmbar_optimization>"
            "<coordinate_option bound_with_display='yes'/></config>");
  HelperSettings settings;
  ASSERT_TRUE(settings.Load(folder / "s.xml", folder / "s.xml"));
  ASSERT_TRUE(settings.IndexElements());
  double matrix[16];
  settings.GetCurrentCalibrationProfile(matrix);  // profile 3 of 1: profile 0 is used
  EXPECT_EQ(0.5, matrix[0]);
  EXPECT_EQ(15.5, matrix[15]);
  EXPECT_EQ(10, settings.ExpectedPoints()[0].x);
  EXPECT_EQ(20, settings.ExpectedPoints()[0].y);
  // The document gives only point 0, so point 3 keeps its built-in position.
  EXPECT_EQ(24576, settings.ExpectedPoints()[3].x);
  // As with the tuio flags, 'yes' is not taken as true.
  EXPECT_FALSE(settings.ReadBoundWithDisplay());

  CharmBarOptimization charm;
  ASSERT_TRUE(settings.ReadCharmBarOptimization(charm));
  EXPECT_TRUE(charm.top_optimization);
  EXPECT_EQ(7, charm.tolerance);
  EXPECT_EQ(1.5, charm.corner_tolerance);
  EXPECT_EQ(3, charm.imitate_pixel);
  EXPECT_EQ(12, charm.tolerance_move);
  // Three entries leave one: 'Paint' and 'PAINT' are the same key once put in lower case, and the
  // entry without a name is dropped.
  ASSERT_EQ(1u, charm.apps.size());
  EXPECT_TRUE(charm.apps.at("paint"));  // the first entry of a name wins

  HelperSettings empty;
  empty.GetCurrentCalibrationProfile(matrix);
  // The matrix still held 0.5 from the call above, so this shows that the call writes zeros, not
  // the identity, when no document is loaded.
  EXPECT_EQ(0.0, matrix[0]);
  EXPECT_EQ(8192, empty.ExpectedPoints()[0].x);
  EXPECT_FALSE(empty.ReadCharmBarOptimization(charm));
}

TEST(TuioConfigTest, ReadsFlagsProfileAndServers) {
  TempFolder folder;
  WriteText(folder / "s.xml",
            "<c><tuio tuio_support='true' flash_tuio_support='TRUE' use_sendto_on_udp='true' profile='_RECT'"
            " full_update='true'><server type='TCP' host='a' port='1'/><server type='udp' host='b' port='2'/>"
            "<server type='pipe' host='c' port='3'/><server type='udp' host='d'/></tuio></c>");
  TuioConfig config;
  ASSERT_EQ(0, config.Load(folder / "s.xml"));
  EXPECT_TRUE(config.tuio_support);
  EXPECT_TRUE(config.flash_tuio_support);
  EXPECT_TRUE(config.use_sendto_on_udp);
  EXPECT_TRUE(config.full_update);
  // The profile is kept as a number: '_RECT' gives 1, while a missing profile gives 0, as checked
  // below.
  EXPECT_EQ(1, config.profile);
  ASSERT_EQ(3u, config.servers.size());  // the one without a port is left out
  EXPECT_EQ(1, config.servers[0].kind);
  EXPECT_EQ(2, config.servers[1].kind);
  // A server of an unknown type is kept with kind 0 rather than dropped; tcp is 1 and udp is 2.
  EXPECT_EQ(0, config.servers[2].kind);
  EXPECT_EQ("b", config.servers[1].host);
  EXPECT_EQ(2, config.servers[1].port);

  TuioConfig other;
  WriteText(folder / "t.xml", "<c><tuio/></c>");
  ASSERT_EQ(0, other.Load(folder / "t.xml"));
  EXPECT_EQ(0, other.profile);  // no profile: "2dcur"
  WriteText(folder / "u.xml", "<c><other/></c>");
  // A well-formed document without a tuio element fails with the same -1 as text that does not
  // parse or a file that does not exist, so a caller cannot tell these apart by the result.
  EXPECT_EQ(-1, other.Load(folder / "u.xml"));
  WriteText(folder / "v.xml", "not xml <");
  EXPECT_EQ(-1, other.Load(folder / "v.xml"));
  EXPECT_EQ(-1, other.Load(folder / "none.xml"));
  EXPECT_EQ(-1, other.LoadText(""));
  // The same object loads again after the failures above, so an earlier error does not stick.
  EXPECT_EQ(0, other.LoadText("<c><tuio tuio_support='true'/></c>"));
}

}  // namespace
}  // namespace helper_helper_settings_test
