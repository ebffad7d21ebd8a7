// The server object: start-up, points through the recogniser to the translators, the
// physical size and display mode, the option block, and the settings records.
#include "gestures/server/KVServerImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "ServerObjectTest.h"
#include "ServerTestSupport.h"
#include "device/config/CompositeScreenConfig.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/config/HelperSettings.h"

namespace gestures_kv_server_impl_test {
namespace {

using namespace JY_KV_Service;
using namespace servertest;

class KVServerTest : public ServerObjectTest {
 protected:
  void SetUp() override {
    ServerObjectTest::SetUp();
    MapDisplays("1920x1080+0+0", false);
    MakeServer();
  }
  // Loads `path` into the settings, saved to "saved.xml" of the test folder.
  void LoadSettings(const std::string& path) {
    ASSERT_TRUE(settings_.Load(path, folder_ / "saved.xml"));
    settings_.IndexElements();
  }
  std::string Data(const std::string& name) { return std::string(KAVREL_TEST_DATA) + "/" + name; }
  RecordingTranslator& Named(const std::string& name) {
    return Rec(server_->WindowServer().FindTranslatorByName(name));
  }
};

// A block zero in every byte, as the callers hand it in.
OptionBlock ZeroBlock() {
  const uint8_t zeros[OptionBlock::kWireSize] = {};
  OptionBlock block;
  OptionBlock::FromBytes(zeros, sizeof(zeros), &block);
  return block;
}

constexpr char kService[] =
    "<s><server><translator name='default'/><translator name='global'/></server></s>";

TEST_F(KVServerTest, InitNeedsAServerInBothFilesThenPlaysTouchesToTheDefault) {
  const std::string service = Write("service.xml", kService);
  // No default configuration: no "default" translator.
  EXPECT_EQ(-1, server_->InitKVServer(Write("empty.xml", ""), Write("s.xml", "<c><server/></c>")));
  EXPECT_EQ(-1, server_->InitKVServer(service, Write("plain.xml", "<c><record_option/></c>")));
  EXPECT_EQ(nullptr, server_->Action());
  ASSERT_EQ(0, server_->InitKVServer(service, Write("s.xml", "<c><server/></c>")));
  ASSERT_NE(nullptr, server_->Action());
  EXPECT_EQ(folder_ / "s.xml", server_->GestureConfigFile());

  // A tap: native touch unavailable (the start value), so the default translator plays.
  auto point = [](int32_t kind, int16_t id, int32_t x) {
    PointItem p;
    p.kind = kind;
    p.id = id;
    p.x = x;
    p.y = 16000;
    return p;
  };
  for (const PointItem& p : {point(4, 1, 0), point(0, 0, 16000), point(5, 1, 0)}) EXPECT_EQ(0, server_->OnPoint(p));
  clock_.Advance(80);
  server_->Action()->RunDue();
  for (const PointItem& p : {point(4, 2, 0), point(2, 0, 16000), point(5, 2, 0)}) EXPECT_EQ(0, server_->OnPoint(p));
  clock_.Advance(1000);
  server_->Action()->RunDue();
  const std::vector<int> codes = Named("default").Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(kGesturePrimaryDown, codes.front());
  EXPECT_EQ(kGestureTouchEnd, codes.back());
  EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), kGestureClick));
  // Every point item from the first down on, frame events too (the frame begin before it
  // went to the built-in translator, current until a sequence starts).
  EXPECT_EQ(5u, Named("default").Points());

  // Shut down: the queue, the recogniser, then the window server.
  server_->Shutdown();
  EXPECT_EQ(nullptr, server_->Action());
  EXPECT_EQ(nullptr, server_->Manager());
  EXPECT_EQ(1, server_->OnPoint(point(0, 0, 1)));
  EXPECT_TRUE(server_->WindowServer().TranslatorNames().empty());
}

TEST_F(KVServerTest, DisplayModeMapsAndTellsTheRelayFromWindows8On) {
  struct Case {
    int mode;
    int primary_only;
    uint32_t major;
    uint32_t minor;
    std::vector<std::pair<std::string, int32_t>> relay;
    uint32_t extra_flags;
    int32_t stored_mode;
  };
  const Case cases[] = {
      {0, 0, 6, 3, {{"setdisplay", 0}}, 0x4000, 0},
      {2, 1, 6, 3, {}, 0, 1},
      {1, 0, 6, 1, {}, 0x4000, 1},
      {1, 1, 10, 0, {{"setdisplay", 1}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "," << c.primary_only << " on " << c.major << "." << c.minor);
    system_.relay.clear();
    system_.major = c.major;
    system_.minor = c.minor;
    auto client = std::make_shared<RecordingClient>(3, 0, 0x100);
    server_->WindowServer().TakeClient(3);
    server_->WindowServer().FindOrCreateClient(3, [&] { return client; });
    server_->SetDisplayMode(c.mode, c.primary_only);
    EXPECT_EQ(c.relay, system_.relay);
    EXPECT_EQ(c.extra_flags, executor_.extra_flags);
    EXPECT_EQ(c.stored_mode, CurrentDesktopMapping().mode);
    EXPECT_EQ(std::vector<std::string>{"r1920x1080"}, client->Sent());
  }
  // A version that cannot be read keeps the last answer (Windows 10 above).
  system_.version_ok = false;
  system_.relay.clear();
  server_->SetDisplayMode(0, 0);
  EXPECT_EQ((std::vector<std::pair<std::string, int32_t>>{{"setdisplay", 0}}), system_.relay);
}

TEST_F(KVServerTest, AttachedScreensSettleThePhysicalSize) {
  ASSERT_EQ(0, LoadGestureTolerance(Write("sizes.xml",
                                          "<c><gesture_tolerance><physical>"
                                          "<hardware serial='AB' x='500' y='300'/>"
                                          "<hardware serial='composite' x='1000' y='500'/>"
                                          "</physical></gesture_tolerance></c>")));
  struct Case {
    const char* serial;
    int width;   // reported
    int height;
    int out_width;  // written back
    int out_height;
    int scale;      // after
  };
  const Case cases[] = {
      {"abC123", 800, 450, 500, 300, 81},  // the entry AB, any letter case
      {"A", 800, 450, 800, 450, 52},       // shorter than the name: no entry, its own size
      {"ZZ9", 900, 500, 900, 500, 46},
      {"Q1", 0, 0, 0, 0, 46},              // no size at all: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    ScreenInfo info;
    info.event = 0;
    info.serial = c.serial;
    info.widthMm = c.width;
    info.heightMm = c.height;
    server_->OnScreenInfo(info);
    EXPECT_EQ(c.out_width, info.widthMm);
    EXPECT_EQ(c.out_height, info.heightMm);
    EXPECT_EQ(c.scale, GestureScale());
  }
  int width = 700, height = 394;
  server_->UseCompositePhysicalSize(width, height);
  EXPECT_EQ(1000, width);
  EXPECT_EQ(65536 / 1500, GestureScale());
}

TEST_F(KVServerTest, OptionBlockReadsAsTheGoldenBytes) {
  LoadSettings(Data("option_settings.xml"));
  server_->SetTouchEnabled(false);
  OptionBlock block;
  block = ZeroBlock();
  server_->GetOptionBlock(block);
  const auto bytes = block.ToBytes();
  std::ifstream golden(Data("option_block.bin"), std::ios::binary);
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  ASSERT_EQ(116u, expected.size());
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_TRUE(server_->TouchEnabled());  // "no" is not "false"

  // Without ui_options the defaults 1 and 0.
  LoadSettings(Write("bare.xml", "<c/>"));
  server_->GetOptionBlock(block);
  EXPECT_EQ(1, block.enable_self_checking);
  EXPECT_EQ(0, block.enable_error_twinkle);
  EXPECT_EQ(0, block.reserved);
}

TEST_F(KVServerTest, OptionBlockWrittenIsSavedValidAndReadsBackTheSame) {
  LoadSettings(Data("option_settings.xml"));
  const size_t made_before = factory_.Made();
  OptionBlock block;
  server_->GetOptionBlock(block);
  block.log = 0;
  block.data = 1;
  block.tuio_support = 0;
  block.flash_tuio_support = 1;
  block.SetTuioHost("0123456789abcdef0123456789abcdef");  // all 32 bytes, no NUL
  block.udp_port = 4444;
  block.tcp_port = 3001;
  block.bound_with_display = 0;
  block.enable_self_checking = 0;
  block.enable_error_twinkle = 1;
  block.enable_auto_scale = 1;
  block.fps = 60;
  block.enable_mouse_key_simulation = 1;
  block.enable_touch = 0;
  block.enable_global_gesture = 0;
  block.enable_passive_pen = 0;
  block.disable_border_touch = 0;
  block.pressure_ratio = 0.25f;
  block.detect_non_usb_device = 0;
  block.is_hf_table_mode = 1;
  block.is_hc_mode = 0;
  ASSERT_TRUE(server_->SetOptionBlock(block));
  EXPECT_FALSE(server_->TouchEnabled());
  EXPECT_GT(factory_.Made(), made_before);  // the configuration was reloaded
  const std::string saved = folder_ / "saved.xml";
  EXPECT_EQ(0, std::system(("xmllint --noout " + saved).c_str()));

  HelperSettings reread;
  ASSERT_TRUE(reread.Load(saved, saved));
  reread.IndexElements();
  OptionBlock back;
  back = ZeroBlock();
  reread.ReadOptionBlock(back);
  EXPECT_EQ(block.ToBytes(), back.ToBytes());

  // Outside input that cannot be stored keeps what the settings hold.
  OptionBlock bad = block;
  bad.SetTuioHost(std::string("bad\x01host"));
  bad.udp_port = 70000;
  bad.tcp_port = -1;
  bad.pressure_ratio = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(server_->SetOptionBlock(bad));
  back = ZeroBlock();
  server_->GetOptionBlock(back);
  EXPECT_EQ(block.ToBytes(), back.ToBytes());

  // A save that fails: false and no reload.
  ASSERT_TRUE(settings_.Load(Data("option_settings.xml"), folder_ / "no/such/folder/saved.xml"));
  settings_.IndexElements();
  const size_t made = factory_.Made();
  EXPECT_FALSE(server_->SetOptionBlock(block));
  EXPECT_EQ(made, factory_.Made());
}

TEST_F(KVServerTest, ScaledDevicesAndCalibrationTargets) {
  LoadSettings(Write("none.xml", "<c><server/></c>"));
  EXPECT_TRUE(server_->IsDeviceScaled(L"anything"));  // no device_option: every frame counts as scaled
  int32_t points[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(server_->GetCalibrationExpectedPoints(points));
  EXPECT_EQ(1, points[0]);
  EXPECT_EQ(8, points[7]);

  LoadSettings(Write("with.xml", "<c><device_option/><ui_config/></c>"));
  EXPECT_TRUE(server_->GetCalibrationExpectedPoints(points));
  EXPECT_EQ((std::vector<int32_t>{8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576}),
            std::vector<int32_t>(points, points + 8));
  for (const std::wstring serial : {L"SN1", L"1-not-a-name"}) {
    EXPECT_FALSE(server_->IsDeviceScaled(serial));
    server_->SetDeviceScaled(serial);
    EXPECT_TRUE(server_->IsDeviceScaled(serial));
  }
  const std::string saved = testutil::ReadFile(folder_ / "saved.xml");
  EXPECT_NE(std::string::npos, saved.find("<SN1 />")) << saved;
  EXPECT_NE(std::string::npos, saved.find("serial_number=\"1-not-a-name\"")) << saved;
}

TEST_F(KVServerTest, CompositeAndPhysicalScreenRecordsAreSaved) {
  // (A save reports success only for a document with the three sections it needs.)
  LoadSettings(Write("c.xml", "<c><gesture_tolerance/><server/><ui_config/></c>"));
  device::CompositeScreen record;
  record.group_id = 2;
  record.total_row = 1;
  record.total_col = 2;
  record.display_monitor_mode = 1;
  device::PhysicalScreenConfig left;
  left.serial = L"SNL";
  left.row_in_matrix = 0;
  left.col_in_matrix = 0;
  left.virtual_digitizer_id = 0;
  left.monitor_number = 0;
  left.right_in_monitor = 0.5;
  left.transform[3] = 0.125;
  record.screens.insert(left);
  ASSERT_TRUE(server_->SaveCompositeScreen(record));
  left.right_in_monitor = 0.75;
  ASSERT_TRUE(server_->SavePhysicalScreen(left));
  device::PhysicalScreenConfig other = left;
  other.serial = L"SNX";
  EXPECT_FALSE(server_->SavePhysicalScreen(other));
  ASSERT_TRUE(server_->SaveCompositeScreen(record));  // the same group: replaced
  device::CompositeScreen other_group;
  other_group.group_id = 3;
  other_group.total_row = 1;
  other_group.total_col = 1;
  other.row_in_matrix = 0;
  other.col_in_matrix = 0;
  other_group.screens.insert(other);
  ASSERT_TRUE(server_->SaveCompositeScreen(other_group));  // another group: added beside it

  device::CompositeScreenConfig read;
  ASSERT_TRUE(device::LoadCompositeScreenConfig(folder_ / "saved.xml", read));
  ASSERT_EQ(2u, read.CompositeScreens().size());
  const device::CompositeScreen& back = read.CompositeScreens().begin()->second;
  EXPECT_EQ(2, back.group_id);
  EXPECT_EQ(1, back.display_monitor_mode);
  ASSERT_EQ(1u, back.screens.size());
  const device::PhysicalScreenConfig& screen = *back.screens.begin();
  EXPECT_EQ(L"SNL", screen.serial);
  EXPECT_EQ(0, screen.monitor_number);
  EXPECT_EQ(0.5, screen.right_in_monitor);  // the composite record written last
  EXPECT_EQ(0.125, screen.transform[3]);

  // Removal by group id; a group that has no element is a failed removal.
  EXPECT_TRUE(server_->RemoveCompositeScreen(2));
  EXPECT_FALSE(server_->RemoveCompositeScreen(2));
  device::CompositeScreenConfig after;
  ASSERT_TRUE(device::LoadCompositeScreenConfig(folder_ / "saved.xml", after));
  ASSERT_EQ(1u, after.CompositeScreens().size());
  EXPECT_EQ(3, after.CompositeScreens().begin()->first);
}

}  // namespace
}  // namespace gestures_kv_server_impl_test
