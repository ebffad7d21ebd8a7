// Inputs the fuzz targets found faults with (test/data/fuzz/<target>/), run through
// the reader as the target runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/LinuxDevices.h"

namespace platform_fuzz_findings_test {
namespace {

std::vector<std::pair<std::string, std::vector<uint8_t>>> Findings(const std::string& target) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  const std::filesystem::path folder = std::filesystem::path(KAVREL_TEST_DATA) / "fuzz" / target;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(entry.path().filename().string(),
                     std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  return out;
}

}  // namespace
}  // namespace platform_fuzz_findings_test

namespace platform_fuzz_findings_test {
// A port of dots names a sysfs folder, not a USB port: such paths are refused.
TEST(FuzzFindings, DevicePathsWithDotPortsAreRefused) {
  const auto findings = Findings("device_path");
  ASSERT_FALSE(findings.empty());
  for (const auto& [name, bytes] : findings) {
    const std::wstring path(bytes.begin(), bytes.end());
    platform::linux_devices::ParsedPath parsed;
    EXPECT_FALSE(platform::linux_devices::ParsePath(path, &parsed)) << name;
  }
  platform::linux_devices::ParsedPath parsed;
  EXPECT_TRUE(platform::linux_devices::ParsePath(L"usb#vid_7a3c&pid_0001#9-1.2#bulk", &parsed));
  EXPECT_EQ(parsed.port, "9-1.2");
}
}  // namespace platform_fuzz_findings_test
