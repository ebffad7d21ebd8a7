// The unit a process runs in, from its control groups as the kernel lists them.
#include "platform/ProcessQuery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform_process_query_test {
namespace {

TEST(ProcessQueryTest, UnitOfControlGroups) {
  struct Row {
    const char* text;
    std::optional<std::string> unit;
  };
  const Row rows[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/kavrel-relay-7-1.service\n",
       "kavrel-relay-7-1.service"},
      // cgroup v1 beside v2: the systemd hierarchy, not a controller's.
      {"12:cpu,cpuacct:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n",
       "session-2.scope"},
      {"0::/system.slice/a:b/kavrel-touchsvc.service", "kavrel-touchsvc.service"},  // no newline, a colon
      {"0::/\n", std::nullopt},  // the root group: no unit
      {"", std::nullopt},
      {"garbage\n::\n", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::UnitOfControlGroups(row.text), row.unit) << row.text;
  EXPECT_EQ(platform::ProcessUnit(0), std::nullopt);
  EXPECT_EQ(platform::ProcessUnit(-5), std::nullopt);
}

}  // namespace
}  // namespace platform_process_query_test
