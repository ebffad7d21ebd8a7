// A frame's record read from its path on the simulated HID frame.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "medic/MedicDialogState.h"
#include "medic/dialog/DeviceIdentity.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace device_identity_test {
namespace {

// Builds a simulated HID frame from a two-line scene, installs it as the device back end, and
// reads the device record back through the frame's own path. The expected path and serial come
// from the same frame object, while the words and the feature bytes are fixed values. A second
// read with an unknown path checks the failure side.
TEST(DeviceIdentity, HidFrameGivesItsWordsAsTheDialogNamesThem) {
  simframe::Scene scene;
  std::string error;
  // The parts of "31.05.27" are taken as hex digits: 31 and 05 join to 0x3105, and 27 stands alone
  // as 0x27.
  ASSERT_TRUE(simframe::ParseScene("model hid\nfirmware 31.05.27\n", &scene, &error)) << error;
  platform::FakeClock clock;
  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &clock;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));

  JY_ANE::DeviceRecord record;
  ASSERT_TRUE(JY_ANE::ReadDeviceRecordByPath(frame->Identity().hid_touch, &record));
  EXPECT_EQ(record.path, frame->Identity().hid_touch);
  EXPECT_EQ(record.serial, frame->Identity().serial);
  EXPECT_EQ(record.hardware_word, 0x3105);  // the firmware word: type 0x31, minor 05
  EXPECT_EQ(record.firmware_word, 0x27);    // the build word
  std::array<uint8_t, 16> features{};
  features[0] = 0x01;  // the frame's feature string "01" and zeros
  EXPECT_EQ(record.feature_block, features);

  JY_ANE::DeviceRecord untouched;
  untouched.serial = L"kept";
  // A marker value, to show that a failed read leaves the caller's record as it was.
  EXPECT_FALSE(JY_ANE::ReadDeviceRecordByPath(L"hid#absent", &untouched));
  EXPECT_EQ(untouched.serial, L"kept");
}

}  // namespace
}  // namespace device_identity_test
