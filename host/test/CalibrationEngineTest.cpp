// A position calibration from the controller to the built KavrelHelper on the
// simulated frame: a stand-in for the calibration window borrows the frame over the
// bus and hands back measured points; the controller gives the frame back to the
// engine and sends it the transform, which the engine applies and saves.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <array>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ITool.h"
#include "foundation/PerspectiveMapping.h"
#include "foundation/ToolProtocol.h"
#include "host/CalDialog.h"
#include "host/TrayFrames.h"
#include "host/test/HelperOnSimFrame.h"
#include "platform/Displays.h"

namespace host_calibration_engine_test {
namespace {

using host::Bytes;
using host::CalQuad;

// The calibration window's part on the bus, without the window: it asks for the
// frame, hears the answer and the frame's release, and publishes what it measured.
class FakeCalibrationTool : public ITool {
 public:
  FakeCalibrationTool(JY_KV_Service::MessageBusImpl& bus, std::wstring serial)
      : ITool(bus), serial_(std::move(serial)) {}

  void RequestFrame() { bus_.Publish(MakeFrameModeMessage(this, request_topic_, serial_, kToolRequestMode)); }
  void Finish(const CalQuad& measured) {
    bus_.Publish(MakeCalibrationDoneMessage(this, bus_.TopicId(kMsgCalibrationDone), {{0, 0, measured}}));
    bus_.Publish(MakeFrameModeMessage(this, closed_topic_, serial_, kToolRequestMode));
  }

  int OnReplyOfRequestOpenDevice(const BusMessage& message) override {
    OpenDeviceReply reply;
    if (ReadOpenDeviceReply(message, &reply) && reply.frame == serial_) {
      std::lock_guard lock(mutex_);
      answers_.push_back(reply.answer);
    }
    return 0;
  }
  int OnDeviceClosed(const BusMessage& message) override {
    std::wstring serial;
    int32_t reason = 0;
    if (ReadFrameModeMessage(message, &serial, &reason) && serial == serial_) {
      std::lock_guard lock(mutex_);
      closed_reasons_.push_back(reason);
    }
    return 0;
  }
  std::vector<int32_t> Answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<int32_t> ClosedReasons() const {
    std::lock_guard lock(mutex_);
    return closed_reasons_;
  }

 private:
  const std::wstring serial_;
  mutable std::mutex mutex_;
  std::vector<int32_t> answers_;
  std::vector<int32_t> closed_reasons_;
};

// Runs the "window": the tool asks for the frame as the window does when it opens.
class ToolRunner : public host::ICalibrationRunner {
 public:
  explicit ToolRunner(FakeCalibrationTool& tool) : tool_(tool) {}
  int RunCalibration(const host::CalibrationSetup& setup) override {
    setups.push_back(setup);
    tool_.RequestFrame();
    return host::kDialogOk;
  }
  std::vector<host::CalibrationSetup> setups;  // the loop's thread

 private:
  FakeCalibrationTool& tool_;
};

std::string Identity16() {
  std::string attributes;
  for (int i = 0; i < 16; ++i) attributes += " param" + std::to_string(i) + "='" + (i % 5 == 0 ? "1" : "0") + "'";
  return attributes;
}

// param0..param15 of the current profile's calibration element (profile 0); false
// when the file or an attribute is missing.
bool SavedCalibration(const std::string& path, std::array<double, 16>* matrix) {
  TiXmlDocument document;
  if (!document.LoadFile(path.c_str())) return false;
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* ui = root == nullptr ? nullptr : root->FirstChildElement("ui_config");
  const TiXmlElement* calibration = ui == nullptr ? nullptr : ui->FirstChildElement("calibration");
  if (calibration == nullptr) return false;
  for (int i = 0; i < 16; ++i) {
    const char* text = calibration->Attribute(("param" + std::to_string(i)).c_str());
    if (text == nullptr) return false;
    (*matrix)[static_cast<size_t>(i)] = std::strtod(text, nullptr);
  }
  return true;
}

class CalibrationEngineTest : public hosttest::HelperOnSimFrame {
 protected:
  void SetUp() override {
    // The three sections a settings file must have, the calibration profile 0 the
    // identity.
    SetUpFrames(false, "<c><gesture_tolerance/><server/><device_option fps='75'/><ui_config><calibration" +
                           Identity16() + "/></ui_config></c>");
    tool_ = std::make_unique<FakeCalibrationTool>(bus_, std::wstring(serial_.begin(), serial_.end()));
    runner_ = std::make_unique<ToolRunner>(*tool_);
  }
  // The tool stays on the bus until the controller has stopped.
  void TearDown() override {
    HelperOnSimFrame::TearDown();
    runner_.reset();
    tool_.reset();
  }

  platform::ConfiguredDisplays displays_{{{0, 0, 1920, 1080, 0}}};
  platform::ScopedDisplaysOverride displays_scope_{displays_};
  std::unique_ptr<FakeCalibrationTool> tool_;
  std::unique_ptr<ToolRunner> runner_;
};

TEST_F(CalibrationEngineTest, MeasuredPointsReachTheEngineAsItsSavedTransform) {
  const std::wstring serial(serial_.begin(), serial_.end());
  FakeCalibrationTool& tool = *tool_;
  StartController(runner_.get());
  ASSERT_TRUE(AdvanceUntil([&] { return Connected(); })) << view_.Title();
  const std::wstring path = OnLoop<std::wstring>([&] { return dlg_->OpenPath(); });
  ASSERT_FALSE(path.empty());

  // Calibrate Position: the window asks for the frame; the controller closes it in the
  // engine for the tool and tells the tool when it is free.
  loop_.RunSync([&] { dlg_->OnCalibratePosition(); });
  ASSERT_EQ(OnLoop<size_t>([&] { return runner_->setups.size(); }), 1u);
  ASSERT_TRUE(AdvanceUntil([&] { return !tool.ClosedReasons().empty(); })) << Dump();
  EXPECT_EQ(tool.Answers(), std::vector<int32_t>{kOpenDeviceGivingUp});
  EXPECT_EQ(tool.ClosedReasons(), std::vector<int32_t>{kToolRequestMode});
  EXPECT_EQ(link_.SentNamed("CloseUSB"), std::vector<Bytes>{host::frames::CloseUSB(serial, 2)});
  EXPECT_TRUE(RecordsInOrder({"Calibrate [" + serial_ + "] start\n"})) << Dump();
  EXPECT_TRUE(Disconnected()) << view_.Title();

  // The window's result and the frame given back (published on the controller's
  // thread, as the window publishes on the GUI thread).
  const CalQuad measured{8300, 8000, 24400, 8100, 8200, 24700, 24600, 24500};
  const CalQuad expected = host::CCalDialog::kStockQuad;
  const size_t mark = link_.SentCount();
  loop_.RunSync([&] { tool.Finish(measured); });
  ASSERT_TRUE(AdvanceUntil([&] { return !link_.ReceivedNamed("SetTrans").empty(); })) << Dump();
  loop_.RunSync([] {});  // the controller has handled the reply

  // Reopened for the tool's reason, then the measured -> expected transform.
  const std::vector<std::string> names = SentNamesFrom(mark);
  const auto open = std::find(names.begin(), names.end(), "OpenUSB");
  const auto trans = std::find(names.begin(), names.end(), "SetTrans");
  ASSERT_NE(open, names.end()) << ::testing::PrintToString(names);
  EXPECT_LT(open, trans) << ::testing::PrintToString(names);
  EXPECT_EQ(link_.Sent()[mark + static_cast<size_t>(open - names.begin())], host::frames::OpenUSB(path, serial, 2));
  const auto sent = link_.SentNamed("SetTrans");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 145u);
  foundation::PerspectiveMapping mapping;
  ASSERT_TRUE(mapping.SetQuads(expected.data(), measured.data()));
  CalibrationBlock block;
  block.matrix = mapping.Result();
  EXPECT_EQ(sent[0], host::frames::SetTrans(block));
  std::array<double, 16> matrix{};
  std::memcpy(matrix.data(), sent[0].data() + 17, sizeof matrix);
  for (size_t i = 0; i < 4; ++i) {
    double x = 0, y = 0;
    foundation::PerspectiveMapping::MapPoint(matrix, measured[2 * i], measured[2 * i + 1], &x, &y);
    EXPECT_NEAR(x, expected[2 * i], 1e-6) << i;
    EXPECT_NEAR(y, expected[2 * i + 1], 1e-6) << i;
  }

  // The engine applied it (reply 0) and saved it.
  Bytes ok{'S', 'e', 't', 'T', 'r', 'a', 'n', 's', 0};
  host::AppendInt32(ok, 0);
  EXPECT_EQ(link_.ReceivedNamed("SetTrans"), std::vector<Bytes>{ok});
  std::array<double, 16> saved{};
  ASSERT_TRUE(SavedCalibration(data_ + "/kvsvrset.xml", &saved)) << hosttest::ReadText(data_ + "/kvsvrset.xml");
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(saved[i], matrix[i], 1e-12) << "param" << i;

  EXPECT_TRUE(RecordsInOrder({"Calibrate [" + serial_ + "] start\n", "Calibrate [" + serial_ + "] done\n"}))
      << Dump();
  EXPECT_TRUE(Connected()) << view_.Title();
  EXPECT_TRUE(view_.IsEnabled(host::kIdResetCalibration));
  for (const auto& a : alerts_.Alerts()) ADD_FAILURE() << "alert " << a.caption << ": " << a.text;
}

}  // namespace
}  // namespace host_calibration_engine_test
