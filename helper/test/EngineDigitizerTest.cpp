// The console server in-process on the simulated frame with a virtual digitizer that
// records its reports: a drag leaves as contact reports of one contact id, touching
// along the path and released at its end, as an independent decoder reads them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "EngineOnSimFrame.h"
#include "gestures/digitizer/ParserOpenedScreen.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "gestures/test/HidDescriptorDecoder.h"
#include "helper/ConsoleServer.h"
#include "platform/DigitizerSink.h"
#include "platform/UhidDigitizer.h"

namespace helper_engine_digitizer_test {
namespace {

// Forwards to a recording sink the test keeps after the device has gone.
class SharedSink : public platform::DigitizerSink {
 public:
  explicit SharedSink(std::shared_ptr<platform::RecordingDigitizerSink> inner) : inner_(std::move(inner)) {}
  uint32_t WriteReport(const platform::DigitizerReport& report) override { return inner_->WriteReport(report); }
  void Close() override { inner_->Close(); }

 private:
  std::shared_ptr<platform::RecordingDigitizerSink> inner_;
};

using enginetest::WaitFor;

constexpr char kDragScene[] =
    "warmup 600\n"
    "0 down 0 200 200\n100 move 0 300 200\n200 move 0 400 200\n300 move 0 500 200\n400 up 0\n600 end\n";

TEST(EngineDigitizerTest, SimulatedDragLeavesTheVirtualDigitizerAsOneContactTouchingThenReleased) {
  auto sink = std::make_shared<platform::RecordingDigitizerSink>();
  {
    enginetest::EngineOnSimFrame engine(kDragScene);
    ASSERT_TRUE(engine.Settled());
    ConsoleServer& server = engine.Server();
    auto factory = std::make_unique<JY_KV_Service::ScreenFactory>(
        [] { return std::make_unique<JY_KV_Service::ParserOpenedScreen>(); });
    factory->UseOwnDigitizerPoolForTesting([sink](int, uint32_t*) -> std::unique_ptr<platform::DigitizerSink> {
      return std::make_unique<SharedSink>(sink);
    });
    server.SetScreenFactoryForTesting(std::move(factory));
    ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
    ASSERT_TRUE(server.OpenDevices());
    engine.Frame().Release();
    // Reports are written by the digitizer's own thread; the lifted one ends the drag.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& r : sink->Reports()) {
        if (r[1] == 0x03 && r[62] >= 1 && r[2] == 4) return true;
      }
      return false;
    }));
    server.Stop();  // releases the digitizer: every queued frame written
  }

  const std::optional<hidtest::Descriptor> descriptor = hidtest::ParseDescriptor(platform::TouchScreenReportDescriptor());
  ASSERT_TRUE(descriptor.has_value());
  const std::vector<platform::DigitizerReport> reports = sink->Reports();
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(0x07, reports[0][0]);  // the open report
  std::vector<hidtest::Contact> contacts;
  for (size_t i = 1; i < reports.size(); ++i) {
    ASSERT_EQ(0x11, reports[i][0]);
    ASSERT_EQ(0x03, reports[i][1]) << "only contact reports";
    const hidtest::Touch t = hidtest::DecodeTouch(*descriptor, std::vector<uint8_t>(reports[i].begin(), reports[i].end()));
    ASSERT_EQ(1u, t.count);
    contacts.insert(contacts.end(), t.contacts.begin(), t.contacts.end());
  }
  ASSERT_GE(contacts.size(), 4u);
  const uint32_t id = contacts.front().id;
  uint32_t last_x = 0;
  for (size_t i = 0; i + 2 < contacts.size(); ++i) {
    EXPECT_EQ(id, contacts[i].id);
    EXPECT_TRUE(contacts[i].tip && contacts[i].in_range && contacts[i].confidence) << i;  // status 7
    EXPECT_GE(contacts[i].x, last_x) << i;  // along the path, left to right
    last_x = contacts[i].x;
  }
  const hidtest::Contact& released = contacts[contacts.size() - 2];
  const hidtest::Contact& lifted = contacts.back();
  EXPECT_EQ(id, released.id);
  EXPECT_FALSE(released.tip);  // status 6
  EXPECT_TRUE(released.in_range);
  EXPECT_EQ(id, lifted.id);
  EXPECT_FALSE(lifted.tip);  // status 4
  EXPECT_FALSE(lifted.in_range);
  EXPECT_TRUE(lifted.confidence);
  EXPECT_GT(last_x, contacts.front().x);  // it moved
}

}  // namespace
}  // namespace helper_engine_digitizer_test
