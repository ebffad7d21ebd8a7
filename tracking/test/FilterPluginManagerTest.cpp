/*
 * Tests the loading and running of touch filter plug-ins, using shared libraries copied into a
 * temporary folder. LoadFromFolder checks and loads them, SetDeviceParams and UpdateCalibration
 * give them their set-up, and FilterPoints sends a frame through them one after another and
 * returns a list of point lists. Counters exported by the libraries, read through a second handle,
 * show which calls arrived. The table filter is a special case that a folder load skips until it
 * is switched on. The last test fixes the byte layout of the device record.
 */
#include "tracking/FilterPluginManager.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "foundation/ErrorLogImpl.h"
#include "platform/DynamicLibrary.h"

namespace tracking_filter_plugin_manager_test {
namespace {

namespace fs = std::filesystem;
using Lists = std::vector<std::vector<FramePoint>>;

// A program folder of its own with a `filters` folder into which the test copies
// the built test plug-ins under the names it needs.
class FilterFolder {
 public:
  FilterFolder() {
    char tmpl[] = "/tmp/kavrel-filters-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The trailing slash is needed, because file names are appended to this path directly.
    filters_ = root_ + "/filters/";
    fs::create_directory(filters_);
    // A new directory's mode depends on the umask. Under a loose one it would be writable by
    // others, and the manager would refuse the whole folder.
    chmod(filters_.c_str(), 0755);
  }
  ~FilterFolder() { fs::remove_all(root_); }

  // Copies the built plug-in `built` (e.g. "passthrough") as `name`.
  std::string Add(const std::string& built, const std::string& name, mode_t mode = 0755) {
    const std::string to = filters_ + name;
    fs::copy_file(std::string(KAVREL_TEST_FILTERS) + "/lib" + built + ".so", to,
                  fs::copy_options::overwrite_existing);
    // The mode is set after the copy because chmod ignores the umask. The 0666 case depends on the
    // write bits for others really being there.
    chmod(to.c_str(), mode);
    return to;
  }
  const std::string& root() const { return root_; }
  const std::string& filters() const { return filters_; }

 private:
  std::string root_;
  std::string filters_;
};

// Reads the call counters a test plug-in keeps (the test shares the loaded copy).
class Probe {
 public:
  // Opening a file that is already loaded yields the same copy with the same variables. This
  // handle also keeps the library loaded, so counters can still be read after the manager has let
  // go of it.
  explicit Probe(const std::string& path) : lib_(platform::DynamicLibrary::Open(path)) {}
  // Gives -999 when the library did not open or lacks the symbol. No test expects that value, so a
  // wrong name shows up as a failed check and not as a crash.
  int32_t Int(const char* name) const {
    auto* p = static_cast<int32_t*>(lib_ ? lib_->Symbol(name) : nullptr);
    return p ? *p : -999;
  }
  intptr_t Ptr(const char* name) const {
    auto* p = static_cast<intptr_t*>(lib_ ? lib_->Symbol(name) : nullptr);
    return p ? *p : -999;
  }

 private:
  std::unique_ptr<platform::DynamicLibrary> lib_;
};

// Each x is 10 times the id, so a result shows both which points survived and how far they moved:
// point 2 starts at (20, 1).
std::vector<FramePoint> Points(int count) {
  std::vector<FramePoint> points(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    points[i].id = i;
    points[i].x = 10.0f * static_cast<float>(i);
    points[i].y = 1.0f;
    points[i].kind = 1;
  }
  return points;
}

// Fields not set here are zero, so two blocks of the same width are equal, as the test for
// unchanged device blocks requires.
FilterDeviceBlock DeviceBlock(int32_t width) {
  FilterDeviceBlock block{};
  block.properties[0] = 3;
  block.hardware_type = 0x31;
  block.firmware = 0x3106;
  block.width = width;
  block.height = 600;
  return block;
}

TEST(FilterPluginManagerTest, LoadsInNameOrderIgnoringCaseAndChains) {
  FilterFolder folder;
  // The files are added out of name order, and one has its extension in capitals. The text file
  // must be passed over without being listed as a failure.
  folder.Add("shift", "b.so");
  folder.Add("drop", "A.so");
  folder.Add("passthrough", "c.SO");
  std::ofstream(folder.filters() + "readme.txt") << "not a plug-in";

  FilterPluginManager manager;
  std::vector<std::string> failed;
  manager.LoadFromFolder(folder.filters(), &failed);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(manager.PluginNames(), (std::vector<std::string>{"A.so", "b.so", "c.SO"}));
  EXPECT_TRUE(manager.HasPlugins());

  // drop keeps ids 0 and 2, shift moves them, the pass-through hands them on.
  Lists out = manager.FilterPoints(Points(4));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 2u);
  EXPECT_EQ(out[0][0].id, 0);
  EXPECT_EQ(out[0][1].id, 2);
  // Point 2 enters at (20, 1), and shift adds 100 to x and 50 to y.
  EXPECT_FLOAT_EQ(out[0][1].x, 120.0f);
  EXPECT_FLOAT_EQ(out[0][1].y, 51.0f);
  EXPECT_EQ(out[0][1].kind, 1);

  // A frame the chain drops disappears; with no plug-in the input comes back whole.
  std::vector<FramePoint> odd = Points(2);
  // Just id 1 is left, which drop removes. The outer list is then empty, unlike the result for a
  // frame that had no points to begin with, which is one empty list.
  odd.erase(odd.begin());
  EXPECT_TRUE(manager.FilterPoints(odd).empty());
  manager.UnloadAll();
  EXPECT_FALSE(manager.HasPlugins());
  out = manager.FilterPoints(Points(3));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 3u);
}

TEST(FilterPluginManagerTest, ReportsUnusablePluginsAndKeepsTheOthers) {
  FilterFolder folder;
  // Files are added in mixed order, while both the failures and the loaded names are expected
  // sorted. A bad file must not stop the loading of those after it.
  folder.Add("noframe", "libnoframe.so");
  folder.Add("drop257", "libv257.so");
  folder.Add("drop", "libv256.so");
  folder.Add("passthrough", "libpass.so");
  std::ofstream(folder.filters() + "libbroken.so") << "not a library";
  // With 0644 the file passes the check on write permission, so it is refused for its content.
  chmod((folder.filters() + "libbroken.so").c_str(), 0644);

  FilterPluginManager manager;
  std::vector<std::string> failed;
  manager.LoadFromFolder(folder.filters(), &failed);
  EXPECT_EQ(failed, (std::vector<std::string>{"libbroken.so", "libnoframe.so", "libv257.so"}));
  EXPECT_EQ(manager.PluginNames(), (std::vector<std::string>{"libpass.so", "libv256.so"}));
  Lists out = manager.FilterPoints(Points(3));
  ASSERT_EQ(out.size(), 1u);
  // Two of three points remain, which shows that the drop plug-in loaded as libv256.so really
  // runs.
  EXPECT_EQ(out[0].size(), 2u);
}

TEST(FilterPluginManagerTest, RefusesPluginsOthersCanWriteWithALoggedError) {
  FilterFolder folder;
  // The log has to be running before the load for the refusals to reach it. It is written beside
  // the filters folder, not inside it.
  ErrorLogImpl::Instance().StartLog(folder.root(), "filters.log");
  folder.Add("passthrough", "libopen.so", 0666);
  folder.Add("shift", "libsafe.so");

  FilterPluginManager manager;
  std::vector<std::string> failed;
  manager.LoadFromFolder(folder.filters(), &failed);
  EXPECT_EQ(failed, std::vector<std::string>{"libopen.so"});
  EXPECT_EQ(manager.PluginNames(), std::vector<std::string>{"libsafe.so"});

  // A folder anyone can write into is refused as a whole.
  manager.UnloadAll();
  // The mode of libsafe.so is unchanged and it loaded a moment ago. It is refused now because
  // anyone who can write to the folder could replace the files in it.
  chmod(folder.filters().c_str(), 0777);
  // Emptied so that the next check sees the failures of the second load alone.
  failed.clear();
  manager.LoadFromFolder(folder.filters(), &failed);
  EXPECT_EQ(failed, (std::vector<std::string>{"libopen.so", "libsafe.so"}));
  EXPECT_FALSE(manager.HasPlugins());

  const std::string log_path = ErrorLogImpl::Instance().FilePath();
  // The log object is shared by the whole process, so it is stopped before the folder's destructor
  // deletes the directory holding its file.
  ErrorLogImpl::Instance().StopLog();
  std::ifstream log(log_path);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[ERROR]:"), std::string::npos);
  EXPECT_NE(text.str().find("libopen.so: writable by other users"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("filters: writable by other users"), std::string::npos) << text.str();
}

TEST(FilterPluginManagerTest, InitialisesOnlyOnChangedDeviceBlockAndReleasesOldHandle) {
  FilterFolder folder;
  const std::string path = folder.Add("passthrough", "libpass.so");
  // Declared outside the inner block, so the counters outlive the manager and the release made by
  // its destructor can be checked.
  Probe probe(path);
  {
    FilterPluginManager manager;
    manager.LoadFromFolder(folder.filters(), nullptr);
    EXPECT_EQ(probe.Int("g_init_count"), 0);  // no device block yet

    manager.SetDeviceParams(DeviceBlock(800));
    // Equal contents, so this call must neither initialise again nor release the handle.
    manager.SetDeviceParams(DeviceBlock(800));
    EXPECT_EQ(probe.Int("g_init_count"), 1);
    EXPECT_EQ(probe.Int("g_release_count"), 0);
    Lists out = manager.FilterPoints(Points(1));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0].reserved2, 1001);  // the handle InitTouchDevice gave

    // One changed field is enough: handle 1001 is released and a second initialisation gives 1002,
    // the handle released at the end.
    manager.SetDeviceParams(DeviceBlock(1024));
    EXPECT_EQ(probe.Int("g_release_count"), 1);
    EXPECT_EQ(probe.Ptr("g_last_released"), 1001);
    EXPECT_EQ(probe.Int("g_init_count"), 2);
    EXPECT_EQ(probe.Int("g_last_width"), 1024);

    double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    manager.UpdateCalibration(identity, identity, 3, 1);
    EXPECT_EQ(probe.Int("g_calibration_calls"), 1);
    EXPECT_EQ(probe.Int("g_last_reverse"), 3);
  }
  // Unloading releases the live handle.
  EXPECT_EQ(probe.Int("g_release_count"), 2);
  EXPECT_EQ(probe.Ptr("g_last_released"), 1002);
}

TEST(FilterPluginManagerTest, TableFilterLoadsOnlyWhenEnabled) {
  FilterFolder folder;
  folder.Add("shift", "libshift.so");
  FilterPluginManager manager;
  manager.LoadFromFolder(folder.filters(), nullptr);
  manager.SetDeviceParams(DeviceBlock(640));
  // Stored before the table filter exists, and kept through the UnloadAll below: the filter
  // receives this block, with its 2, when it is switched on.
  manager.UpdateCalibration(FilterCalibrationBlock{{1}, {1}, 2, 0});

  // Not there yet: the load fails and the filter does not count as enabled.
  EXPECT_FALSE(manager.EnableHFTableFilter(true));
  EXPECT_FALSE(manager.EnableHFTableFilter(false));

  const std::string path = folder.Add("passthrough", "libHFTableFilterDLL.so");
  Probe probe(path);
  // While disabled a folder load skips it.
  manager.UnloadAll();
  // The file is now present and usable, but the failed attempt above left the filter disabled, so
  // it is neither loaded here nor listed.
  manager.LoadFromFolder(folder.filters(), nullptr);
  manager.SetDeviceParams(DeviceBlock(640));
  EXPECT_EQ(manager.PluginNames(), std::vector<std::string>{"libshift.so"});
  EXPECT_FALSE(manager.IsHFTableFilterLoaded());

  // Switching on loads the library at once and hands it the stored device block and calibration.
  // It joins the end of the chain, although by name it would sort before libshift.so.
  EXPECT_TRUE(manager.EnableHFTableFilter(true));
  EXPECT_EQ(manager.PluginNames(), (std::vector<std::string>{"libshift.so", "libHFTableFilterDLL.so"}));
  EXPECT_TRUE(manager.IsHFTableFilterLoaded());
  EXPECT_EQ(probe.Int("g_init_count"), 1);
  EXPECT_EQ(probe.Int("g_last_width"), 640);
  EXPECT_EQ(probe.Int("g_calibration_calls"), 1);
  EXPECT_EQ(probe.Int("g_last_reverse"), 2);
  // The return value reports a change, so asking for the state already in force gives false. The
  // second switch-off below does the same.
  EXPECT_FALSE(manager.EnableHFTableFilter(true));

  EXPECT_TRUE(manager.EnableHFTableFilter(false));
  EXPECT_EQ(manager.PluginNames(), std::vector<std::string>{"libshift.so"});
  EXPECT_EQ(probe.Int("g_release_count"), 1);
  EXPECT_FALSE(manager.EnableHFTableFilter(false));
}

// Four threads switch the filter on together, and exactly one may be told that it did so. A check
// and a load not done as one step could let two threads through and put the plug-in in the list
// twice.
TEST(FilterPluginManagerTest, ConcurrentTogglesLoadTheTableFilterOnce) {
  FilterFolder folder;
  folder.Add("passthrough", "libHFTableFilterDLL.so");
  FilterPluginManager manager;
  manager.LoadFromFolder(folder.filters(), nullptr);
  for (int round = 0; round < 20; ++round) {
    // Holds the threads back until all four have been created, so that their calls overlap as much
    // as possible.
    std::atomic<bool> go{false};
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (manager.EnableHFTableFilter(true)) ++loaded;
      });
    }
    go = true;
    // The threads use go and loaded by reference, so they must end before this round's variables
    // do.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(loaded.load(), 1) << "round " << round;
    ASSERT_EQ(manager.PluginNames(), std::vector<std::string>{"libHFTableFilterDLL.so"}) << "round " << round;
    ASSERT_TRUE(manager.HasPlugins());
    // Unloads the filter again so that the next round starts from the disabled state.
    ASSERT_TRUE(manager.EnableHFTableFilter(false));
    ASSERT_FALSE(manager.HasPlugins());
  }
}

TEST(FilterPluginManagerTest, BoundsBlocksAndPointsFromEitherSide) {
  FilterFolder folder;
  // The names decide the order: liba.so runs first and its output blocks are the input of libb.so.
  const std::string pass = folder.Add("passthrough", "liba.so");
  const std::string shift = folder.Add("shift", "libb.so");
  Probe pass_probe(pass), shift_probe(shift);
  FilterPluginManager manager;
  manager.LoadFromFolder(folder.filters(), nullptr);

  // A frame of no points still reaches the plug-ins.
  Lists out = manager.FilterPoints({});
  EXPECT_EQ(pass_probe.Int("g_frame_calls"), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].empty());

  // Two blocks from the first plug-in: the second runs on each.
  std::vector<FramePoint> points = Points(3);
  points[0].auxiliary = 2;
  out = manager.FilterPoints(points);
  // One call for the empty frame above plus one for each of the two blocks makes 3.
  EXPECT_EQ(shift_probe.Int("g_frame_calls"), 3);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& list : out) {
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FLOAT_EQ(list[2].x, 120.0f);
  }

  // The first point carries requests to the pass-through plug-in: auxiliary is the number of
  // blocks to return and reserved1 the number of points to claim for them. Zero in both gives a
  // single block with the true count. Whatever is asked for, the manager must stay within 256
  // blocks and 256 points per block.
  struct Case {
    int input_points;
    int32_t blocks_asked, points_claimed;
    size_t lists, points_per_list;
  } cases[] = {
      {300, 0, 0, 1, 256},     // more than 256 input points: the first 256 go in
      {3, 300, 0, 256, 3},     // more blocks than the output area holds
      {3, 1, 1000, 1, 256},    // a block claiming more points than it has
      {3, 1, -5, 1, 0},        // a negative count is an empty frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input_points << " " << c.blocks_asked << " " << c.points_claimed);
    points = Points(c.input_points);
    points[0].auxiliary = c.blocks_asked;
    points[0].reserved1 = c.points_claimed;
    out = manager.FilterPoints(points);
    ASSERT_EQ(out.size(), c.lists);
    for (const auto& list : out) EXPECT_EQ(list.size(), c.points_per_list);
  }
}

// None of these paths yields a file to report, so the failure list stays empty, unlike for a
// folder refused because others can write to it, where each plug-in is listed. With no usable
// folder the table filter cannot load either.
TEST(FilterPluginManagerTest, RelativeOrMissingFolderLoadsNothing) {
  FilterPluginManager manager;
  std::vector<std::string> failed;
  manager.LoadFromFolder("filters", &failed);
  manager.LoadFromFolder("/nonexistent/kavrel/filters", &failed);
  manager.LoadFromFolder("", &failed);
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(manager.HasPlugins());
  EXPECT_FALSE(manager.LoadHFTableFilter());
}

}  // namespace
}  // namespace tracking_filter_plugin_manager_test

namespace tracking_filter_plugin_manager_test {
namespace {

TEST(FilterPluginManagerTest, DeviceBlockBytes) {
  DeviceProperties properties;
  // The two bytes of each count differ, so a swapped byte order would show: 0x0102 must be stored
  // as 02 01.
  properties.x_axis_count = 0x0102;
  properties.x_led_count = 0x0304;
  properties.SetSerialText("SN42");
  properties.flag_byte = 0x81;
  const FilterDeviceBlock block = MakeFilterDeviceBlock(properties, 0x3106, 0xA1B2, 1920, -1);
  uint8_t bytes[sizeof block];
  std::memcpy(bytes, &block, sizeof block);
  // The Y axis count is not set above, so 01 00 is its default of 1.
  const uint8_t head[] = {0x02, 0x01, 0x01, 0x00};  // X and Y axis counts, little-endian
  EXPECT_EQ(0, std::memcmp(bytes, head, sizeof head));
  EXPECT_EQ(bytes[8], 0x04);
  EXPECT_EQ(bytes[9], 0x03);
  EXPECT_EQ(0, std::memcmp(bytes + 20, "SN42\0", 5));
  EXPECT_EQ(bytes[44], 0x81);
  const uint8_t tail[] = {0x00, 0x00, 0x00,        // byte 45 of the record, then the two zero bytes
                          0x06, 0x31, 0x00, 0x00,  // hardware type word
                          0xB2, 0xA1, 0x00, 0x00,  // firmware word
                          0x80, 0x07, 0x00, 0x00,  // width
                          0xFF, 0xFF, 0xFF, 0xFF};  // height
  // The tail is 3 + 4 * 4 = 19 bytes, and 45 + 19 = 64 is the whole record. This rules out padding
  // after the height and means that the comparison reaches the last byte.
  static_assert(45 + sizeof tail == sizeof(FilterDeviceBlock));
  EXPECT_EQ(0, std::memcmp(bytes + 45, tail, sizeof tail));
}

}  // namespace
}  // namespace tracking_filter_plugin_manager_test
