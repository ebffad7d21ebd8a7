#include "records/ParserSettingsHelpers.h"

#include <gtest/gtest.h>

namespace records_parser_settings_helpers_test {
TEST(ForceHistoryTest, ConfigureStoresBothValuesAsGiven) {
  ForceHistory history;
  EXPECT_FALSE(history.use());
  EXPECT_EQ(history.average_count(), 20);
  history.Configure(true, 7);
  EXPECT_TRUE(history.use());
  EXPECT_EQ(history.average_count(), 7);
  history.Configure(false, 0);  // stored as given; the smoother decides what 0 means
  EXPECT_FALSE(history.use());
  EXPECT_EQ(history.average_count(), 0);
}

TEST(HundredthTest, SingleAndDoublePrecisionDivisions) {
  // Worked by hand from the IEEE values: 0.01f is 0.009999999776482582.
  EXPECT_EQ(HundredthOf(37.0f), 0.37f);
  EXPECT_EQ(HundredthOf(-250.0f), -2.5f);
  EXPECT_EQ(HundredthOf(0.0f), 0.0f);
  EXPECT_DOUBLE_EQ(PerHundredth(1.0), 100.00000223517424);
  EXPECT_DOUBLE_EQ(PerHundredth(250.0), 25000.000558793556);
  EXPECT_NE(PerHundredth(1.0), 100.0) << "divides by the single-precision 0.01";
  EXPECT_EQ(PerHundredth(0.0), 0.0);
}
}  // namespace records_parser_settings_helpers_test
