/*
 * Pins down the touch records: what a fresh TouchPointData holds, the exact bytes that
 * WriteFramePoint makes of a FramePoint, the way back through ReadFramePoint, and the refusal of
 * short or null input. The byte test builds its expected record by hand, so a layout changed alike
 * in writer and reader still fails here.
 */
#include "records/TouchEventRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace records_touch_event_records_test {
TEST(TouchEventRecordsTest, DefaultEventHasNoKindAndNoId) {
  TouchPointData event;
  EXPECT_EQ(event.id, -1);
  EXPECT_EQ(event.kind, -1);
  EXPECT_NE(event.kind, kTouchDown);
  EXPECT_EQ(event.point_class, 0);
  EXPECT_EQ(event.x, 0u);
  EXPECT_EQ(event.pressure, 0.0f);
  EXPECT_EQ(event.device_flags, 0);
  EXPECT_EQ(event.auxiliary, 0);
  EXPECT_FALSE(event.digitizer);
}

// A frame-filter plug-in sees exactly these bytes.
TEST(TouchEventRecordsTest, FramePointIsWrittenLittleEndianAtItsOffsets) {
  FramePoint point;
  point.id = 0x01020304;
  point.x = 1.0f;               // 0x3F800000
  point.y = -2.0f;              // 0xC0000000
  point.auxiliary = -1;
  point.point_class = 16;
  point.time = 0x7F000001;
  point.device_flags = 0x5A;
  point.box_height = 0.5f;      // 0x3F000000
  point.kind = kFrameEnd;

  uint8_t bytes[kFramePointBytes];
  // The fill makes a byte that WriteFramePoint skips show up as 0xCC where the expected record has
  // 0, so unset fields and padding must be written too.
  std::memset(bytes, 0xCC, sizeof(bytes));
  WriteFramePoint(point, bytes);

  std::vector<uint8_t> expected(kFramePointBytes, 0);
  const auto put = [&expected](size_t at, std::initializer_list<uint8_t> b) {
    std::copy(b.begin(), b.end(), expected.begin() + static_cast<long>(at));
  };
  put(0, {0x04, 0x03, 0x02, 0x01});
  put(4, {0x00, 0x00, 0x80, 0x3F});
  put(8, {0x00, 0x00, 0x00, 0xC0});
  put(40, {0xFF, 0xFF, 0xFF, 0xFF});
  put(44, {0x10, 0x00, 0x00, 0x00});
  put(60, {0x01, 0x00, 0x00, 0x7F});
  put(64, {0x5A, 0x00, 0x00, 0x00});  // flag byte, then zero padding
  put(88, {0x00, 0x00, 0x00, 0x3F});
  put(100, {0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kFramePointBytes), expected);

  FramePoint back;
  ASSERT_TRUE(ReadFramePoint(bytes, sizeof(bytes), back));
  // Compares the whole object: fields that were not set above must come back with their defaults.
  EXPECT_EQ(std::memcmp(&back, &point, sizeof(point)), 0);
}

TEST(TouchEventRecordsTest, ShortFramePointRecordIsRefused) {
  uint8_t bytes[kFramePointBytes] = {};
  FramePoint point;
  point.id = 7;
  EXPECT_FALSE(ReadFramePoint(bytes, kFramePointBytes - 1, point));
  EXPECT_FALSE(ReadFramePoint(nullptr, kFramePointBytes, point));
  // The 7 set before both calls must survive, as a refused read leaves the id alone.
  EXPECT_EQ(point.id, 7);
}

TEST(TouchEventRecordsTest, FrameEndPointCarriesNoDeviceFlag) {
  FramePoint end;
  end.kind = kFrameEnd;
  EXPECT_EQ(end.device_flags, kNoDeviceFlag);
  EXPECT_EQ(kNoDeviceFlag, 255);
}
}  // namespace records_touch_event_records_test
