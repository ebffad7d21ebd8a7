/*
 * Checks where an alert ends up. While the scoped override is alive the sink stores each alert and
 * answers it; after that the text goes to standard error.
 */
#include "platform/Alert.h"

#include <gtest/gtest.h>

namespace platform_alert_test {
namespace {

TEST(AlertTest, RecordingSinkKeepsEveryAlertAndAnswersAsTold) {
  platform::RecordingAlertSink sink;
  {
    platform::ScopedAlertSink use(sink);
    EXPECT_EQ(platform::ShowAlert("Warning", "text one"), platform::AlertResult::kOk);
    EXPECT_EQ(platform::ShowAlert("Q", "sure?", platform::AlertButtons::kYesNo, platform::AlertIcon::kQuestion),
              platform::AlertResult::kYes);
    // Without a told answer the yes/no question above got kYes; from here the set answer wins.
    sink.SetAnswer(platform::AlertResult::kNo);
    EXPECT_EQ(platform::ShowAlert("Q", "again?", platform::AlertButtons::kYesNo), platform::AlertResult::kNo);
  }
  const auto alerts = sink.Alerts();
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0].caption, "Warning");
  EXPECT_EQ(alerts[0].text, "text one");
  EXPECT_EQ(alerts[1].buttons, platform::AlertButtons::kYesNo);
  EXPECT_EQ(alerts[1].icon, platform::AlertIcon::kQuestion);

  // Without a sink the alert goes to standard error and takes the default answer.
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::ShowAlert("Cap", "Body", platform::AlertButtons::kRetryCancel), platform::AlertResult::kRetry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cap: Body\n");
  // Still three, because the last alert came after the scope had ended and must not reach the
  // sink.
  EXPECT_EQ(sink.Alerts().size(), 3u);
}

}  // namespace
}  // namespace platform_alert_test
