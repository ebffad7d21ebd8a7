/*
 * Checks how composite screens are read from XML settings, arranged in a grid or on monitors,
 * turned into messages and driven through a manager. The configuration tests load a settings file
 * or build small records by hand, then look screens up by serial and group. The message test
 * compares whole byte strings with stored ones. The manager tests share a fixture that loads the
 * same settings, replaces hardware identification with a function of the path and records what is
 * sent. There a screen has to be opened before registering it has an effect, and registering is
 * what makes its composite current.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/config/CompositeScreenConfig.h"
#include "device/config/CompositeScreenManager.h"
#include "device/test/ConfigSourceTestSupport.h"
#include "foundation/test/TestFolder.h"
#include "platform/Alert.h"

namespace device_composite_screen_test {
namespace {

using device::CompositeScreen;
using device::CompositeScreenConfig;
using device::CompositeScreenManager;
using device::PhysicalScreenConfig;
using Bytes = std::vector<uint8_t>;

const std::string kSettings = std::string(KAVREL_TEST_DATA) + "/settings_screens.xml";

Bytes Fixture(const std::string& name) {
  const std::string text = testutil::ReadFile(std::string(KAVREL_TEST_DATA) + "/" + name);
  return Bytes(text.begin(), text.end());
}

// Copies each message into a vector of its own, because the bytes belong to the caller of Send and
// the tests compare them after that call has returned. Messages stay in sending order, so back()
// is the latest.
class RecordingSender : public device::IConsoleSender {
 public:
  void Send(const void* bytes, size_t length) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    messages.emplace_back(b, b + length);
  }
  std::vector<Bytes> messages;
};

// Captions are checked with EXPECT, so a wrong one is reported while the texts are still gathered
// for the caller's comparison.
std::vector<std::string> AlertTexts(const platform::RecordingAlertSink& sink) {
  std::vector<std::string> texts;
  for (const auto& alert : sink.Alerts()) {
    EXPECT_EQ(alert.caption, "Warning");
    texts.push_back(alert.text);
  }
  return texts;
}

TEST(CompositeScreenConfigTest, ReadsTheSettingsFile) {
  platform::RecordingAlertSink alerts;
  // The sink and the log capture have to be in place before the load, which raises the alerts and
  // writes the log lines examined at the end. The sink is declared first so that it outlives the
  // guard built on it.
  platform::ScopedAlertSink scoped(alerts);
  configtest::LogCapture log;
  CompositeScreenConfig config;
  ASSERT_TRUE(device::LoadCompositeScreenConfig(kSettings, config));

  EXPECT_TRUE(config.IsDisplayDuplicate());
  EXPECT_EQ(config.LargestGroupId(), 1);
  ASSERT_EQ(config.CompositeScreens().size(), 2u);  // groups 0 and 1; nested 9 and rowless 4 not read
  EXPECT_FALSE(config.FindComposite(9, nullptr));
  EXPECT_FALSE(config.FindComposite(4, nullptr));

  CompositeScreen group1;
  ASSERT_TRUE(config.FindComposite(1, &group1));
  EXPECT_EQ(group1.total_row, 1);
  EXPECT_EQ(group1.total_col, 2);
  EXPECT_EQ(group1.display_monitor_mode, 1);
  ASSERT_EQ(group1.screens.size(), 3u);  // A1B2C3D4E5, b-serial, C
  // Looks a screen up by a key that holds nothing but the serial, so the match must ignore the
  // other fields, and letter case too. The result of find is dereferenced unchecked: ask only for
  // serials known to be in group 1.
  const auto screen = [&](const wchar_t* serial) {
    PhysicalScreenConfig key;
    key.serial = serial;
    return *group1.screens.find(key);
  };
  const PhysicalScreenConfig a = screen(L"a1B2c3d4e5");
  EXPECT_EQ(a.serial, L"A1B2C3D4E5");  // the first spelling stays; the later duplicate is dropped
  EXPECT_EQ(a.row_in_matrix, 0);
  EXPECT_EQ(a.col_in_matrix, 0);
  EXPECT_EQ(a.virtual_digitizer_id, 3);
  EXPECT_EQ(a.monitor_number, -1);
  EXPECT_EQ(a.left_in_monitor, -1.0);
  // These values all have exact binary forms, so the numbers parsed from text can be compared with
  // EXPECT_EQ instead of a tolerance.
  const double kTransform[16] = {1.5, 0, 0, 0.25, 0, 2, 0, 0, 0, 0, 1, 0, 100, -50, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.transform[i], kTransform[i]) << i;

  const PhysicalScreenConfig b = screen(L"B-SERIAL");
  EXPECT_EQ(b.monitor_number, 0);
  EXPECT_EQ(b.row_in_matrix, -1);
  // A screen given a monitor but no bounds covers the whole of it, 0 to 1 both ways, while its
  // matrix position stays at -1. Comparing the four as one vector shows them together on a
  // failure.
  EXPECT_EQ(std::vector<double>({b.left_in_monitor, b.right_in_monitor, b.top_in_monitor, b.bottom_in_monitor}),
            std::vector<double>({0, 1, 0, 1}));
  const PhysicalScreenConfig c = screen(L"c");
  EXPECT_EQ(c.monitor_number, 1);
  EXPECT_EQ(c.left_in_monitor, 0.5);  // read after the monitor's defaults
  EXPECT_EQ(c.right_in_monitor, 1);

  CompositeScreen group0;
  ASSERT_TRUE(config.FindComposite(0, &group0));  // no group_id: group 0
  EXPECT_EQ(group0.display_monitor_mode, 0);
  EXPECT_EQ(group0.screens.size(), 2u);  // B-SERIAL stays in its own set
  int group = -1;
  EXPECT_TRUE(config.FindGroupOfSerial(L"b-serial", &group));
  EXPECT_EQ(group, 1);  // but keeps its first group
  EXPECT_TRUE(config.FindGroupOfSerial(L"D-ONLY", &group));
  EXPECT_EQ(group, 0);
  // A serial inside the nested composite is not indexed either. The group output may be null when
  // only the answer matters.
  EXPECT_FALSE(config.FindGroupOfSerial(L"nested", nullptr));

  // The whole list is compared, so an extra, lost or reordered alert fails as well. The first text
  // quotes the serial as the dropped entry spells it, not as the kept one does.
  EXPECT_EQ(AlertTexts(alerts),
            (std::vector<std::string>{
                "The physical_screen with serial_number:[a1b2c3d4e5] already exist in the same composite_screen "
                "with group_id:[1].\nThe later one will not be added.",
                "There are already composite_screen with group_id:[1], \nThe later one will not be added.",
                "The physical_screen with serial_number:[B-SERIAL] already exist in another composite_screen with "
                "group_id:[1].\nThis one in composite_screen with group_id:[0] will not be added.",
            }));
  // Text() ends the capture before it reads the file, so it has to come after the load whose lines
  // are wanted.
  const std::string text = log.Text();
  for (const char* line : {"configure single screen [lost] of composite [1] failed",
                           "configure single screen [] of composite [1] failed",
                           " get group_id of composite screen fail", " get the row and col fail",
                           "add composite failed:The physical_screen with serial_number:[B-SERIAL]"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(CompositeScreenConfigTest, FilesWithoutCompositeScreens) {
  testutil::TestFolder folder;
  const struct {
    const char* text;
    bool result;
  } kCases[] = {
      {"<root><composite_screen_manager is_display_duplicate=\"true\"/></root>", false},
      {"<root><composite_screen", false},
      {"", false},
      {"<root><composite_screen total_row=\"1\"/></root>", true},  // present, though not read
  };
  for (const auto& c : kCases) {
    configtest::WriteText(folder / "s.xml", c.text);
    // A new object each round, so that no case can pass or fail on what an earlier file left
    // behind.
    CompositeScreenConfig config;
    EXPECT_EQ(device::LoadCompositeScreenConfig(folder / "s.xml", config), c.result) << c.text;
    EXPECT_TRUE(config.CompositeScreens().empty());
  }
  CompositeScreenConfig config;
  EXPECT_FALSE(device::LoadCompositeScreenConfig(folder / "missing.xml", config));
}

// Position 7/7 lies outside every grid these tests arrange (at most two rows and three columns),
// so a screen still at 7 was not placed.
PhysicalScreenConfig Physical(const wchar_t* serial) {
  PhysicalScreenConfig p;
  p.serial = serial;
  p.row_in_matrix = 7;
  p.col_in_matrix = 7;
  p.virtual_digitizer_id = 3;
  return p;
}

CompositeScreen Record(int group_id, std::initializer_list<const wchar_t*> serials, int total_col) {
  CompositeScreen c;
  c.group_id = group_id;
  c.total_row = 1;
  c.total_col = total_col;
  for (const wchar_t* s : serials) c.screens.insert(Physical(s));
  return c;
}

// Returns a reference into the record's own set, so the record must outlive it, and the serial
// must be present because find is not checked. The key carries position 7/7 yet finds screens that
// have been moved, since position takes no part in the match.
const PhysicalScreenConfig& Screen(const CompositeScreen& c, const wchar_t* serial) {
  return *c.screens.find(Physical(serial));
}

// Removing group 5 must also drop its serial C from the serial lookup, or C could not join group 6
// later. Group 2 and its serial A are untouched, and a second removal of 5 reports false.
TEST(CompositeScreenConfigTest, RemoveCompositeForgetsTheGroupAndItsSerialsOnly) {
  CompositeScreenConfig config;
  ASSERT_TRUE(config.AddCompositeScreen(Record(2, {L"A", L"B"}, 2)));
  ASSERT_TRUE(config.AddCompositeScreen(Record(5, {L"C"}, 1)));
  EXPECT_TRUE(config.RemoveComposite(5));
  EXPECT_FALSE(config.RemoveComposite(5));
  EXPECT_FALSE(config.FindComposite(5, nullptr));
  EXPECT_FALSE(config.FindGroupOfSerial(L"c", nullptr));
  int group = -1;
  EXPECT_TRUE(config.FindGroupOfSerial(L"a", &group));
  EXPECT_EQ(group, 2);
  EXPECT_EQ(config.LargestGroupId(), 5);  // the largest id added so far stays
  // The serial is free for another group now.
  EXPECT_TRUE(config.AddCompositeScreen(Record(6, {L"C"}, 1)));
  EXPECT_TRUE(config.FindGroupOfSerial(L"C", &group));
  EXPECT_EQ(group, 6);
}

TEST(CompositeScreenConfigTest, ArrangeSerialsPlacesByListOrder) {
  CompositeScreen c = Record(1, {L"A", L"B", L"C"}, 2);
  c.total_row = 2;
  // A place follows from the index in the list and the column count. With two columns, c at index
  // 0 goes to row 0, column 0, and a at index 2 goes to row 1, column 0; the unknown X uses up
  // index 1.
  c.ArrangeSerials({L"c", L"X", L"a"});  // X is not in the record: its place stays empty
  EXPECT_EQ(Screen(c, L"C").row_in_matrix, 0);
  EXPECT_EQ(Screen(c, L"C").col_in_matrix, 0);
  EXPECT_EQ(Screen(c, L"A").row_in_matrix, 1);
  EXPECT_EQ(Screen(c, L"A").col_in_matrix, 0);
  EXPECT_EQ(Screen(c, L"B").row_in_matrix, 7);  // not listed: unchanged
  EXPECT_EQ(Screen(c, L"A").virtual_digitizer_id, 3);
  EXPECT_EQ(Screen(c, L"A").monitor_number, -1);
  EXPECT_EQ(Screen(c, L"A").serial, L"A");  // spelled as configured

  // With zero columns an index cannot be divided into row and column, so the call has to leave the
  // record as it is.
  CompositeScreen none = Record(1, {L"A"}, 0);
  none.ArrangeSerials({L"A"});  // no columns: nothing to place into
  EXPECT_EQ(Screen(none, L"A").row_in_matrix, 7);
}

TEST(CompositeScreenConfigTest, ArrangeSerialsOnMonitorsTakesWholeMonitors) {
  CompositeScreen c = Record(1, {L"A", L"B", L"C"}, 3);
  // The second list runs parallel to the serials: A gets monitor 1, B gets -1, and C has no entry
  // because the list is shorter.
  c.ArrangeSerialsOnMonitors({L"A", L"B", L"C"}, {1, -1});
  const PhysicalScreenConfig& a = Screen(c, L"A");
  EXPECT_EQ(a.col_in_matrix, 0);
  EXPECT_EQ(a.monitor_number, 1);
  EXPECT_EQ(a.left_in_monitor, 0.0);
  EXPECT_EQ(a.right_in_monitor, 1.0);
  EXPECT_EQ(a.top_in_monitor, 0.0);
  EXPECT_EQ(a.bottom_in_monitor, 1.0);
  // A negative monitor, or none given: placed, monitor and bounds kept.
  for (const wchar_t* serial : {L"B", L"C"}) {
    EXPECT_EQ(Screen(c, serial).monitor_number, -1) << serial;
    EXPECT_EQ(Screen(c, serial).left_in_monitor, -1.0) << serial;
  }
  EXPECT_EQ(Screen(c, L"B").col_in_matrix, 1);
  EXPECT_EQ(Screen(c, L"C").col_in_matrix, 2);
}

TEST(CompositeScreenMessagesTest, AreByteExact) {
  PhysicalScreenConfig screen;
  screen.serial = L"A1B2C3D4E5";
  // Row, column, digitizer and monitor hold 1 to 4, and the four bounds differ from one another,
  // so two exchanged fields would change the bytes.
  screen.row_in_matrix = 1;
  screen.col_in_matrix = 2;
  screen.virtual_digitizer_id = 3;
  screen.monitor_number = 4;
  screen.left_in_monitor = 0;
  screen.right_in_monitor = 0.5;
  screen.top_in_monitor = 0.25;
  screen.bottom_in_monitor = 1;
  const double transform[16] = {1.5, 0, 0, 0.25, 0, 2, 0, 0, 0, 0, 1, 0, 100, -50, 0, 1};
  EXPECT_EQ(device::MakeSingleScreenConfigMessage(screen, transform), Fixture("single_screen_cfg.bin"));
  // The transform starts at byte 41 and takes 16 * 8 = 128 bytes, which leaves 48 of the 217
  // behind it.
  EXPECT_EQ(device::MakeSingleScreenConfigMessage(screen, transform).size(), 217u);
  EXPECT_EQ(device::MakeOpenCompositeMessage(L"/dev/hid\u00e9", L"A1B2C3D4E5", 7), Fixture("open_composite.bin"));
  EXPECT_EQ(device::MakeCloseCompositeMessage(L"A1B2C3D4E5", -1), Fixture("close_composite.bin"));
}

class CompositeScreenManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the load, because this settings file raises alerts while it is read.
    platform::SetAlertSink(&alerts_);
    ASSERT_TRUE(device::LoadCompositeScreenConfig(kSettings, manager_));
    // Stands in for asking the hardware: the serial is whatever follows the last slash, so
    // /dev/hid/stranger gives stranger. Without a slash, rfind yields npos, adding 1 wraps to 0
    // and the whole path is the serial.
    manager_.SetFrameIdentifier([](const std::wstring& path, device::FrameIdentity* identity) {
      if (path == L"/dev/unknown") return false;
      identity->serial = path.substr(path.rfind(L'/') + 1);
      identity->firmware_word = 0x3101;
      identity->build_word = 0x0154;
      return true;
    });
  }
  // The global sink pointer must not outlast alerts_, which is destroyed with the fixture.
  void TearDown() override { platform::SetAlertSink(nullptr); }

  platform::RecordingAlertSink alerts_;
  CompositeScreenManager manager_;
  RecordingSender sender_;
};

TEST_F(CompositeScreenManagerTest, OpensRegistersAndClosesTheScreensOfOneComposite) {
  // Nothing registered: membership is the whole configuration, no matrix size.
  EXPECT_FALSE(manager_.IsCompositeEnabled());
  EXPECT_TRUE(manager_.IsCompositeMember(L"d-only"));
  // The odd start value shows whether the call writes: 77 has to survive while no composite is
  // current.
  int rows = 77;
  int columns = 77;
  bool duplicate = false;
  manager_.GetMatrixSize(&rows, &columns, &duplicate);
  EXPECT_EQ(rows, 77);

  // Of the three paths the first is configured, the second is identified but not configured, and
  // the third cannot be identified. The call still returns true with a single message sent.
  EXPECT_TRUE(manager_.OpenPhysicalScreens({L"/dev/hid\u00e9/A1B2C3D4E5", L"/dev/hid/stranger", L"/dev/unknown"},
                                           sender_, 7));
  ASSERT_EQ(sender_.messages.size(), 1u);
  EXPECT_EQ(sender_.messages[0], device::MakeOpenCompositeMessage(L"/dev/hid\u00e9/A1B2C3D4E5", L"A1B2C3D4E5", 7));
  device::OpenedScreenRecord record;
  ASSERT_TRUE(manager_.LookupOpenedScreen(L"a1b2c3d4e5", &record));
  EXPECT_EQ(record.firmware_word, 0x3101);
  EXPECT_EQ(record.build_word, 0x0154);
  EXPECT_EQ(record.value, 255);
  EXPECT_FALSE(manager_.IsScreenOpened(L"/dev/hid\u00e9/A1B2C3D4E5"));  // not registered yet

  manager_.RegisterOpenedScreen(L"a1b2c3d4e5");
  manager_.RegisterOpenedScreen(L"stranger");  // never opened: nothing happens
  EXPECT_TRUE(manager_.IsCompositeEnabled());
  // Paths match without regard to letter case, beyond ASCII too: the capital accented letter finds
  // the path opened with the small one.
  EXPECT_TRUE(manager_.IsScreenOpened(L"/DEV/HID\u00c9/A1B2C3D4E5"));
  EXPECT_EQ(manager_.CurrentComposite().group_id, 1);
  EXPECT_FALSE(manager_.IsCompositeMember(L"d-only"));  // only the current composite counts now
  // C was never opened; being configured in the current group is enough to be a member.
  EXPECT_TRUE(manager_.IsCompositeMember(L"C"));
  manager_.GetMatrixSize(&rows, &columns, &duplicate);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(columns, 2);
  EXPECT_TRUE(duplicate);
  int row = 9;
  int column = 9;
  manager_.GetScreenPosition(L"A1B2C3D4E5", &row, &column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);

  // An opened path is not sent again.
  EXPECT_TRUE(manager_.OpenPhysicalScreen(L"/dev/hid\u00e9/A1B2C3D4E5", sender_, 7));
  EXPECT_EQ(sender_.messages.size(), 1u);

  // Placement with a given calibration, and with none (the default transform; the
  // file's own transform is not sent).
  const double calibration[16] = {1.5, 0, 0, 0.25, 0, 2, 0, 0, 0, 0, 1, 0, 100, -50, 0, 1};
  ASSERT_TRUE(manager_.SendSingleScreenConfig(L"a1b2c3d4e5", calibration, sender_));
  PhysicalScreenConfig a;
  ASSERT_TRUE(manager_.GetPhysicalScreen(L"A1B2C3D4E5", &a));
  EXPECT_EQ(sender_.messages.back(), device::MakeSingleScreenConfigMessage(a, calibration));
  ASSERT_TRUE(manager_.SendSingleScreenConfig(L"A1B2C3D4E5", nullptr, sender_));
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Only the length of this message is used. The default transform is compared number by number
  // with a tolerance, since tiny rounding differences would break a byte comparison.
  Bytes expected = device::MakeSingleScreenConfigMessage(a, identity);
  ASSERT_EQ(sender_.messages.back().size(), expected.size());
  for (int i = 0; i < 16; ++i) {
    double value = 0;
    // Copied with memcpy because offset 41 is not aligned for a double. The last read ends at 41 +
    // 128 = 169, within the length asserted above.
    std::memcpy(&value, sender_.messages.back().data() + 41 + 8 * i, 8);
    EXPECT_NEAR(value, identity[i], 1e-12) << i;
  }
  EXPECT_FALSE(manager_.SendSingleScreenConfig(L"stranger", nullptr, sender_));
  // One opening and two placements make three; the refused stranger added nothing.
  EXPECT_EQ(sender_.messages.size(), 3u);

  manager_.CloseCompositeScreens(sender_, -1);
  ASSERT_EQ(sender_.messages.size(), 4u);
  EXPECT_EQ(sender_.messages.back(), device::MakeCloseCompositeMessage(L"A1B2C3D4E5", -1));

  // Reload keeps what is opened and registered but forgets the current composite.
  EXPECT_TRUE(manager_.Reload(kSettings));
  EXPECT_TRUE(manager_.IsCompositeEnabled());
  EXPECT_EQ(manager_.CurrentComposite().group_id, -1);

  // Unregistering also forgets the opened paths, so the lookup by serial fails afterwards.
  manager_.UnregisterAllScreens();
  EXPECT_FALSE(manager_.IsCompositeEnabled());
  EXPECT_FALSE(manager_.LookupOpenedPath(L"A1B2C3D4E5", nullptr));
}

TEST_F(CompositeScreenManagerTest, RefusesWhatItCannotSend) {
  // Configured sources are identified by their name part.
  manager_.SetFrameIdentifier(nullptr);
  EXPECT_TRUE(manager_.OpenPhysicalScreen(L"#cfg#/etc/kavrel#b-serial", sender_, 1));
  EXPECT_FALSE(manager_.OpenPhysicalScreen(L"/dev/hidraw0", sender_, 1));  // USB needs the HID identifier
  ASSERT_EQ(sender_.messages.size(), 1u);

  // A message longer than the pipe link takes is not sent.
  const std::wstring long_path = L"#cfg#/" + std::wstring(3000, L'x') + L"#c";
  // The name has 6 + 3000 + 2 = 3008 characters. The call returns true all the same, so only the
  // unchanged message count shows that nothing went out.
  EXPECT_TRUE(manager_.OpenPhysicalScreen(long_path, sender_, 1));
  EXPECT_EQ(sender_.messages.size(), 1u);

  CompositeScreenManager empty;
  // With no configuration loaded, serial c belongs to no composite, and a list in which nothing
  // can be opened gives false.
  EXPECT_FALSE(empty.OpenPhysicalScreens({L"#cfg#/x#c"}, sender_, 1));
}

}  // namespace
}  // namespace device_composite_screen_test
