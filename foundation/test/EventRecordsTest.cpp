/*
 * Checks how ParseEventRecords cuts log text into records. A table pairs each content with the
 * stamps and texts expected; one loop compares them in order and then glues the records back
 * together, which must give the input again byte for byte. A last parse looks at the broken-down
 * time of a single stamp.
 */
#include "foundation/EventRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation_event_records_test {
namespace {

using foundation::ParseEventRecords;

// An empty stamp stands for text that comes before the first valid stamp.
struct Expected {
  std::string stamp;
  std::string text;
};

TEST(EventRecordsTest, StampedLinesStartRecordsAndOtherLinesContinueThem) {
  struct Case {
    std::string name;
    std::string content;
    std::vector<Expected> records;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"two records",
       "2024_01_02_03_04_05: a\n2024_01_02_03_04_06: b\n",
       {{"2024_01_02_03_04_05", "a\n"}, {"2024_01_02_03_04_06", "b\n"}}},
      {"CR LF inside a text",
       "2024_01_02_03_04_05:  read bulk:[S],error:5\r\ntry reopen later\r\n2024_01_02_03_04_06: x\n",
       {{"2024_01_02_03_04_05", " read bulk:[S],error:5\r\ntry reopen later\r\n"},
        {"2024_01_02_03_04_06", "x\n"}}},
      {"text without line end runs on",
       "2024_01_02_03_04_05: add unsupport dev: 2024_01_02_03_04_06: HID\n",
       {{"2024_01_02_03_04_05", "add unsupport dev: 2024_01_02_03_04_06: HID\n"}}},
      {"lines before the first stamp",
       "tail of an older record\n\n2024_01_02_03_04_05: a",
       {{"", "tail of an older record\n\n"}, {"2024_01_02_03_04_05", "a"}}},
      {"not stamps: range, form, separator",
       "2024_13_02_03_04_05: month\n2024_1_02_03_04_05: digits\n2024_01_02_03_04_05 no colon\n"
       "12345_01_02_03_04_05: year\n 2024_01_02_03_04_05: blank\n2024_01_02_03_04_05:x\n",
       {{"", "2024_13_02_03_04_05: month\n2024_1_02_03_04_05: digits\n2024_01_02_03_04_05 no colon\n"
             "12345_01_02_03_04_05: year\n 2024_01_02_03_04_05: blank\n2024_01_02_03_04_05:x\n"}}},
      {"short years and second 60", "7_12_31_23_59_60: leap\n", {{"7_12_31_23_59_60", "leap\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = ParseEventRecords(c.content);
    // Must be an assert: the loop below indexes both vectors with the same i, so unequal sizes
    // would read past the end of one.
    ASSERT_EQ(records.size(), c.records.size());
    std::string joined;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].time_stamp, c.records[i].stamp);
      EXPECT_EQ(records[i].text, c.records[i].text);
      // The colon and blank after a stamp are in neither field, so they are put back here, but
      // only for a stamped record.
      joined += records[i].time_stamp.empty() ? records[i].text : records[i].time_stamp + ": " + records[i].text;
    }
    EXPECT_EQ(joined, c.content);
  }
  const auto one = ParseEventRecords("2024_01_02_03_04_05: a\n");
  // struct tm counts years from 1900 and months from 0, so 2024 gives 124 and month 01 gives 0,
  // while day 02 stays 2.
  EXPECT_EQ(one[0].time.tm_year, 124);
  EXPECT_EQ(one[0].time.tm_mon, 0);
  EXPECT_EQ(one[0].time.tm_mday, 2);
  EXPECT_EQ(one[0].time.tm_hour, 3);
  EXPECT_EQ(one[0].time.tm_min, 4);
}

}  // namespace
}  // namespace foundation_event_records_test
