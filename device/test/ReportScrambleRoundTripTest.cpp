// The simulated frame's scrambling and the device's substitution undo each other.
#include <gtest/gtest.h>

#include <array>

#include "device/hid/UsbHid.h"
#include "platform/simframe/FramePackets.h"
#include "platform/simframe/ReportScramble.h"

namespace device_report_scramble_round_trip_test {
namespace {

TEST(ReportScrambleRoundTripTest, SubstitutionUndoesTheFramesScrambling) {
  std::array<uint8_t, 256> sent{};
  std::array<uint8_t, 256> back{};
  // The byte sent for v is the table's entry for v, so getting v back for all 256 values proves
  // the substitution is the table's exact inverse.
  for (int v = 0; v < 256; ++v) sent[v] = simframe::ScrambleTable()[v];
  SubstituteReportBytes(back.data(), sent.data(), back.size());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(back[v], v);

  const auto report = simframe::EncodeHidDescriptionReport();
  std::array<uint8_t, 64> decoded{};
  // Byte 0 is copied as it stands and just the 63 bytes after it are substituted, which is why
  // both pointers start at 1.
  decoded[0] = report[0];
  SubstituteReportBytes(decoded.data() + 1, report.data() + 1, 63);
  const auto record = simframe::EncodeHidDescriptionRecord();
  EXPECT_EQ(decoded[1], 0xFF);
  EXPECT_EQ(decoded[2], 47);
  // The plain record starts at offset 4 of the decoded report.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), decoded.begin() + 4));
}

}  // namespace
}  // namespace device_report_scramble_round_trip_test
