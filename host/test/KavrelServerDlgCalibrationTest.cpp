// The main dialog's position calibration headless: the layouts it prepares the window
// for, the measured points it keeps, and what it sends the engine after the reopen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/EventRecords.h"
#include "foundation/PerspectiveMapping.h"
#include "foundation/ToolProtocol.h"
#include "foundation/UIStringImpl.h"
#include "host/KavrelServerDlg.h"
#include "host/test/FrameFixtures.h"
#include "host/test/HostTestHome.h"
#include "platform/Alert.h"
#include "platform/Displays.h"

namespace host_kavrel_server_dlg_calibration_test {
namespace {

using host::Bytes;
using host::CalQuad;
using host::CKavrelServerDlg;

// Stands in for the calibration window: it keeps each setup and returns OK at once. The measured
// points come separately, through Done.
class RecordingRunner : public host::ICalibrationRunner {
 public:
  int RunCalibration(const host::CalibrationSetup& setup) override {
    setups.push_back(setup);
    return host::kDialogOk;
  }
  std::vector<host::CalibrationSetup> setups;
};

// A bus listener that ignores what it gets; it exists to be the sender of the calibration-done
// message.
class Tool : public JY_KV_Service::IMessageListener {
 public:
  int OnMessage(const BusMessage&) override { return 0; }
};

// Builds an OpenUSB reply by hand: the name with its terminating zero, the serial, a 0, the reason
// and the path. The tests send it with reason 2 to play the reopen after a calibration.
Bytes OpenReply(const std::wstring& serial, int32_t reason) {
  Bytes b{'O', 'p', 'e', 'n', 'U', 'S', 'B', 0};
  host::AppendWide(b, serial);
  host::AppendInt32(b, 0);
  host::AppendInt32(b, reason);
  host::AppendWide(b, L"/dev/k");
  return b;
}

CalibrationCell Cell(int32_t row, int32_t column, const CalQuad& points) { return {row, column, points}; }

// The matrix of a "SetTrans" message.
std::array<double, 16> MatrixOf(const Bytes& message) {
  // A message of another size yields an all-zero matrix, so callers assert the size first. The 145
  // bytes are 17 of header and 16 doubles of 8 bytes; memcpy is used because offset 17 is not
  // aligned for a double.
  std::array<double, 16> m{};
  if (message.size() == 145) std::memcpy(m.data(), message.data() + 17, sizeof m);
  return m;
}

// A wall of 2 rows by 3 columns for SN1. Only cell (0, 1) has expected points of its own; (1, 2)
// is listed without any, and the other four are not listed.
const char kWall[] =
    "<mds_configure name='wall' total_row='2' total_col='3'>"
    "<sub_display_screen row_in_matrix='0' col_in_matrix='1'>"
    "<calibration_expected_points point_0_x='1000' point_0_y='1000' point_1_x='31000' point_1_y='1000' "
    "point_2_x='1000' point_2_y='31000' point_3_x='31000' point_3_y='31000'/></sub_display_screen>"
    "<sub_display_screen row_in_matrix='1' col_in_matrix='2'/>"
    "</mds_configure>"
    "<multi_display_screen serial_number='SN1' configure_name='wall'/>";

// Drives the real dialog with fakes for loop, view, link and session. A test calls StartOpen, then
// OnCalibratePosition, then Done with measured cells, and last delivers an OpenUSB reply, after
// which the command to the engine can be read from link_.
class CalibrationCommandsTest : public hosttest::HostTestHome {
 protected:
  void SetUp() override {
    HostTestHome::SetUp();
    queries_.list_supported = [] { return std::vector<std::wstring>{L"/dev/k"}; };
    queries_.list_unsupported = [] { return std::vector<std::wstring>(); };
    queries_.list_touch_hid = [] { return std::vector<std::wstring>(); };
    queries_.list_all_hid = [] { return std::vector<std::wstring>(); };
    queries_.list_non_usb = [] { return std::vector<std::wstring>(); };
    queries_.serial_of_path = [](const std::wstring& path) { return path == L"/dev/k" ? L"SN1" : L""; };
    queries_.prime_strings = [](const std::wstring&) {};
    queries_.request_bulk_check = [](const std::wstring&) {};
  }
  // The dialog goes first, while its data folder still exists and the environment still points
  // there.
  void TearDown() override {
    dlg_.reset();
    HostTestHome::TearDown();
  }
  // Started with `settings` inside the settings file, the frame open.
  void StartOpen(const std::string& settings = "") {
    // The settings file must be written before the dialog is built and Init runs. Queries changed
    // by a test must likewise be set before this call, as they are handed over at construction.
    hosttest::WriteText(Home("kvsvrset.xml"), "<c>" + settings + "</c>");
    host::HostSettings s;
    s.watch_devices = false;
    s.helper_program = Home("KavrelHelper");
    dlg_ = std::make_unique<CKavrelServerDlg>(host::TrayParts{loop_, view_, dialogs_, link_, session_, bus_}, s,
                                              queries_);
    dlg_->SetCalibrationRunner(&runner_);
    dlg_->Init();
    // Work that Init posted has to run before the engine's replies are delivered. The sent list is
    // cleared at the end, so tests see only what their own steps cause.
    loop_.RunPending();
    Deliver(hosttest::LoadFrame("in_GetParam"));
    Deliver(hosttest::LoadFrame("in_OpenUSB_ok"));
    link_.ClearSent();
  }
  void Deliver(const Bytes& message) {
    link_.Deliver(message);
    loop_.RunPending();
  }
  // Publishes the result as the calibration tool would. The loop is run afterwards so that
  // handling posted to it has finished when this returns, and the tool is unregistered so that a
  // test can call this again.
  void Done(const std::vector<CalibrationCell>& cells) {
    bus_.Register(&tool_);
    bus_.Publish(MakeCalibrationDoneMessage(&tool_, bus_.TopicId(kMsgCalibrationDone), cells));
    bus_.Unregister(&tool_);
    loop_.RunPending();
  }
  // Looks for an exact match, so the text must include its line end.
  bool Recorded(const std::string& text) const {
    for (const auto& r : foundation::ParseEventRecords(hosttest::ReadText(Home("Report/common.sqm")))) {
      if (r.text == text) return true;
    }
    return false;
  }

  // Two displays side by side, which make a virtual desktop 3200 wide, against 1920 for the
  // primary one alone.
  platform::ConfiguredDisplays displays_{{{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}}};
  platform::ScopedDisplaysOverride displays_scope_{displays_};
  host::ManualLoop loop_;
  host::RecordingTrayView view_;
  host::RecordingTrayDialogs dialogs_;
  host::FakeHelperLink link_;
  platform::FakeSessionWatcher session_;
  JY_KV_Service::MessageBusImpl bus_;
  platform::RecordingAlertSink alerts_;
  platform::ScopedAlertSink alert_scope_{alerts_};
  host::DeviceQueries queries_;
  RecordingRunner runner_;
  Tool tool_;
  // Declared last so that it is destroyed before the fakes it was built from.
  std::unique_ptr<CKavrelServerDlg> dlg_;
};

// Follows one calibration from the setup to the matrix. The screen entry selects the primary
// display although the default is the virtual desktop, so the window must be 1920 by 1080.
TEST_F(CalibrationCommandsTest, PrimaryDisplayEntryThenSetTransOfTheMeasuredMapping) {
  StartOpen(
      "<display_mode default='virtual_desktop'><screen serial_number='SN1' calibration='primary_display' "
      "jysdk_resolution='primary_display' mouse_input='primary_display'>"
      "<calibration_expected_points point_0_x='4096' point_0_y='4096' point_1_x='28672' point_1_y='4096' "
      "point_2_x='4096' point_2_y='28672' point_3_x='28672' point_3_y='28672'/></screen></display_mode>");
  dlg_->OnCalibratePosition();
  ASSERT_EQ(runner_.setups.size(), 1u);
  const host::CalibrationSetup& s = runner_.setups[0];
  EXPECT_EQ(s.serial, L"SN1");
  EXPECT_EQ(s.path, L"/dev/k");
  EXPECT_EQ((std::array<int32_t, 4>{s.x, s.y, s.width, s.height}), (std::array<int32_t, 4>{0, 0, 1920, 1080}));
  const CalQuad expected{4096, 4096, 28672, 4096, 4096, 28672, 28672, 28672};
  EXPECT_EQ(s.default_quad, expected);
  EXPECT_EQ(dlg_->ExpectedQuad(), expected);
  EXPECT_EQ(s.rows * s.columns, 1);
  EXPECT_TRUE(Recorded("Calibrate [SN1] start\n"));

  // A slightly skewed quad, stored as x, y pairs, so the mapping needs more than a shift and a
  // scale.
  const CalQuad measured{8300, 8000, 24400, 8100, 8200, 24700, 24600, 24500};
  Done({Cell(0, 0, measured)});
  EXPECT_EQ(dlg_->MeasuredQuad(), measured);
  EXPECT_TRUE(link_.Sent().empty());  // nothing until the engine has the frame again
  Deliver(OpenReply(L"SN1", 2));
  const auto sent = link_.SentNamed("SetTrans");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 145u);
  // The matrix is checked by its effect: each measured corner must land on its expected corner,
  // for example (8300, 8000) on (4096, 4096). Comparing the 16 doubles would tie the test to one
  // way of computing them.
  const auto m = MatrixOf(sent[0]);
  for (size_t i = 0; i < 4; ++i) {
    double x = 0, y = 0;
    foundation::PerspectiveMapping::MapPoint(m, measured[2 * i], measured[2 * i + 1], &x, &y);
    EXPECT_NEAR(x, expected[2 * i], 1e-6);
    EXPECT_NEAR(y, expected[2 * i + 1], 1e-6);
  }
  EXPECT_TRUE(Recorded("Calibrate [SN1] done\n"));
  // Every reopen while the cells are held sends it again.
  link_.ClearSent();
  Deliver(OpenReply(L"SN1", 2));
  EXPECT_EQ(link_.SentNamed("SetTrans"), sent);
  // The engine's success reply: the name with its terminating zero, then result 0. The reset
  // button must be enabled after it.
  Bytes reply{'S', 'e', 't', 'T', 'r', 'a', 'n', 's', 0};
  host::AppendInt32(reply, 0);
  Deliver(reply);
  EXPECT_TRUE(view_.IsEnabled(host::kIdResetCalibration));
}

// The wall takes the place of the single-screen layout, and its six cells leave in one
// SetMultiDisplayScreenTrans message instead of a SetTrans.
TEST_F(CalibrationCommandsTest, MultiDisplayWallRunsSixCellsAndSendsOneRecordEach) {
  StartOpen(std::string("<ui_config ignored_ratio_to_edge='0.06'/><multi_display_screen_manager>") + kWall +
            "</multi_display_screen_manager>");
  dlg_->OnCalibratePosition();
  ASSERT_EQ(runner_.setups.size(), 1u);
  const host::CalibrationSetup& s = runner_.setups[0];
  EXPECT_EQ(s.rows, 2);
  EXPECT_EQ(s.columns, 3);
  EXPECT_EQ(s.hint_text, L"Press \"Esc\" to quit, or \"Enter\" to move to next screen.");
  // The configured ratio is divided by the grid: 0.06 / 3 columns is 0.02, and 0.06 / 2 rows is
  // 0.03.
  EXPECT_DOUBLE_EQ(s.edge_ratio_x, 0.02);
  EXPECT_DOUBLE_EQ(s.edge_ratio_y, 0.03);
  EXPECT_EQ(s.width, 3200);  // the virtual desktop
  // Only cell (0, 1) has expected points in the settings, so there is one target although the grid
  // has six cells.
  EXPECT_EQ(s.cell_targets.size(), 1u);
  std::vector<CalibrationCell> cells;
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      // Gives each cell a quad inside its own part of the 0 to 32767 range: columns are 32768 / 3
      // = 10922 wide and rows 32768 / 2 = 16384 high. Cell (1, 2) thus starts at (21844, 16384),
      // with its first point at (23844, 18384).
      const int32_t bx = c * 10922, by = r * 16384;
      cells.push_back(Cell(r, c, {bx + 2000, by + 2000, bx + 9000, by + 2000, bx + 2000, by + 14000, bx + 9000,
                                  by + 14000}));
    }
  }
  Done(cells);
  EXPECT_EQ(dlg_->PendingCalibrationCells().size(), 6u);
  Deliver(OpenReply(L"SN1", 2));
  const auto sent = link_.SentNamed("SetMultiDisplayScreenTrans");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], hosttest::LoadFrame("calib_SetMultiDisplayScreenTrans_2x3"));
  EXPECT_TRUE(link_.SentNamed("SetTrans").empty());
}

// With true as argument the dialog asks first and obeys the answer; the wall case passes false.
// Without a wall a reset sends the identity matrix at once, with no reopen in between.
TEST_F(CalibrationCommandsTest, ResetSendsTheIdentityOrTheScaledCells) {
  StartOpen();
  alerts_.SetAnswer(platform::AlertResult::kYes);
  dlg_->ResetCalibration(true);
  ASSERT_FALSE(alerts_.Alerts().empty());
  EXPECT_EQ(alerts_.Alerts()[0].caption, "Reset Calibration Data");
  EXPECT_EQ(link_.SentNamed("SetTrans"), std::vector<Bytes>{hosttest::LoadFrame("calib_SetTrans_identity")});
  EXPECT_EQ(dlg_->LastCalibrationCommand(), 1);
  EXPECT_TRUE(Recorded("Reset Calibration Data here\n"));
  // No: nothing.
  link_.ClearSent();
  alerts_.SetAnswer(platform::AlertResult::kNo);
  dlg_->ResetCalibration(true);
  EXPECT_TRUE(link_.Sent().empty());

  // A wall: each configured cell gets its expected points scaled into the cell.
  dlg_.reset();
  // The old dialog is gone by now, so two never share the same loop and link. StartOpen rewrites
  // the settings file with the wall and clears the sent list.
  StartOpen(std::string("<multi_display_screen_manager>") + kWall + "</multi_display_screen_manager>");
  dlg_->ResetCalibration(false);
  const auto sent = link_.SentNamed("SetMultiDisplayScreenTrans");
  ASSERT_EQ(sent.size(), 1u);
  // The header is 31 bytes: the 26-letter name, its zero and a 4-byte count at offset 27. Each of
  // the two configured cells follows as a 73-byte record that begins with row, column and the
  // first point.
  ASSERT_EQ(sent[0].size(), 31u + 2 * 73u);
  int32_t n = 0, row = 0, column = 0, x = 0, y = 0;
  std::memcpy(&n, sent[0].data() + 27, 4);
  const uint8_t* second = sent[0].data() + 31 + 73;
  std::memcpy(&row, second, 4);
  std::memcpy(&column, second + 4, 4);
  std::memcpy(&x, second + 8, 4);
  std::memcpy(&y, second + 12, 4);
  EXPECT_EQ(n, 2);
  // Cell (1, 2) has no expected points of its own. Its x is 2 * 32768 / 3 = 21845 plus 8192 / 3 =
  // 2730, which makes 24575; its y is 16384 + 8192 / 2 = 20480. The divisions drop the remainder.
  EXPECT_EQ((std::array<int32_t, 4>{row, column, x, y}), (std::array<int32_t, 4>{1, 2, 24575, 20480}));
  // Cell (0, 1) scales its own expected points: 1000 / 3 + 10922, 1000 / 2.
  std::memcpy(&x, sent[0].data() + 31 + 8, 4);
  std::memcpy(&y, sent[0].data() + 31 + 12, 4);
  EXPECT_EQ((std::array<int32_t, 2>{x, y}), (std::array<int32_t, 2>{333 + 10922, 500}));
}

// The received points 0, 1, 2, 3 go to frame positions 2, 0, 3, 1. The second received point
// (24000, 8100) therefore comes first in the measured quad, while the display quad keeps the order
// of arrival.
TEST_F(CalibrationCommandsTest, OrientationOneStoresReceivedPointsAtFrameIndices2031) {
  // Replaced before StartOpen, so the dialog starts with the one portrait display.
  displays_ = platform::ConfiguredDisplays({{0, 0, 1080, 1920, 1}});
  StartOpen();
  dlg_->SetPointOrderForOrientation(true);
  dlg_->OnCalibratePosition();
  Done({Cell(0, 0, {8000, 8000, 24000, 8100, 8100, 24000, 24100, 24200})});
  EXPECT_EQ(dlg_->MeasuredQuad(), (CalQuad{24000, 8100, 24100, 24200, 8000, 8000, 8100, 24000}));
  EXPECT_EQ(dlg_->MeasuredDisplayQuad(), (CalQuad{8000, 8000, 24000, 8100, 8100, 24000, 24100, 24200}));
}

// The wall in these settings belongs to SN2 while the open frame is SN1, so the calibration runs
// as a single cell.
TEST_F(CalibrationCommandsTest, UnusableResultsAreRefusedAndNothingIsSent) {
  StartOpen(std::string("<multi_display_screen_manager>") +
            "<mds_configure name='long' total_row='2' total_col='7'/>"
            "<multi_display_screen serial_number='SN2' configure_name='long'/>"
            "</multi_display_screen_manager>");
  const std::string caption = JY_KV_Service::UIStringImpl::Instance()->A(105);
  // Four equal points.
  dlg_->OnCalibratePosition();
  // Four equal points span no area, so no mapping can be made from them. The user gets an alert
  // and no cells are kept, hence the reopen below sends nothing.
  Done({Cell(0, 0, {9000, 9000, 9000, 9000, 9000, 9000, 9000, 9000})});
  ASSERT_EQ(alerts_.Alerts().size(), 1u);
  EXPECT_EQ(alerts_.Alerts()[0].caption, caption);
  EXPECT_EQ(alerts_.Alerts()[0].text, "degenerate touch points");
  EXPECT_TRUE(dlg_->PendingCalibrationCells().empty());
  Deliver(OpenReply(L"SN1", 2));
  EXPECT_TRUE(link_.SentNamed("SetTrans").empty());
  // A message that does not fit the grid is dropped without a word.
  alerts_.Clear();
  // Column 1 lies outside the 1 by 1 grid, so the message is dropped before its points matter.
  Done({Cell(0, 1, {1, 2, 3, 4, 5, 6, 7, 8})});
  EXPECT_TRUE(alerts_.Alerts().empty());
  EXPECT_TRUE(dlg_->PendingCalibrationCells().empty());
}

// 2 rows of 7 make 14 displays, one above the limit. The window still opens; the refusal comes
// when the results arrive.
TEST_F(CalibrationCommandsTest, WallOfMoreThanThirteenDisplaysIsRefused) {
  // Changed before StartOpen so that the frame is taken for SN2, the serial the long wall is
  // assigned to.
  queries_.serial_of_path = [](const std::wstring&) { return std::wstring(L"SN2"); };
  StartOpen(std::string("<multi_display_screen_manager>") +
            "<mds_configure name='long' total_row='2' total_col='7'/>"
            "<multi_display_screen serial_number='SN2' configure_name='long'/>"
            "</multi_display_screen_manager>");
  dlg_->OnCalibratePosition();
  ASSERT_EQ(runner_.setups.size(), 1u);
  std::vector<CalibrationCell> cells;
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 7; ++c) {
      // Seven columns share the range, 32768 / 7 = 4681 each. The points are well spread within
      // every cell, so the count of cells is what gets refused and not the shape.
      const int32_t bx = c * 4681, by = r * 16384;
      cells.push_back(Cell(r, c, {bx + 500, by + 500, bx + 4000, by + 500, bx + 500, by + 9000, bx + 4000, by + 9000}));
    }
  }
  Done(cells);
  ASSERT_EQ(alerts_.Alerts().size(), 1u);
  EXPECT_EQ(alerts_.Alerts()[0].caption, JY_KV_Service::UIStringImpl::Instance()->A(105));
  // The reopen that would normally send the cells must send nothing after the refusal.
  Deliver(OpenReply(L"SN2", 2));
  EXPECT_TRUE(link_.SentNamed("SetMultiDisplayScreenTrans").empty());
}

}  // namespace
}  // namespace host_kavrel_server_dlg_calibration_test
