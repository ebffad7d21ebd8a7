// Device point packets, point blocks and the scan-mode text.
#include <gtest/gtest.h>

#include "device/protocol/ScanModeText.h"
#include "device/test/FrameDataTestSupport.h"

namespace device_device_points_test {
using frame_data_test::Bytes;
using frame_data_test::Describe;
using frame_data_test::RecordingScreen;
}  // namespace device_device_points_test

namespace device_device_points_test {
namespace {

// A head of 0x71 means touching with type 7, and 0x70 is the same type lifted.
struct Pt {
  uint8_t head;  // touch bit and type nibble
  uint8_t id;
  uint16_t x, y;
};

// Builds a point count, an info byte and 16 bytes for each point, so two points take 2 + 32 = 34
// bytes. Bytes not set here stay zero.
Bytes SubPacket(uint8_t info, const std::vector<Pt>& points) {
  Bytes b = {static_cast<uint8_t>(points.size()), info};
  for (const Pt& p : points) {
    Bytes r(16, 0);
    r[0] = p.head;
    r[1] = p.id;
    device::PutLe16(&r[2], p.x);
    device::PutLe16(&r[4], p.y);
    r[6] = 0x0A;  // width
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// The counter goes low byte first. A tail on its own is also a valid packet without points.
Bytes Tail(uint16_t counter) { return {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8)}; }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class DevicePointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Describe(screen, 0x2220, 0x0007, 1, 1, 100, 60);
    // The reverse codes decide how coordinates are mirrored, so this is fixed before any packet is
    // processed.
    screen.MutableProperties().y_reverse = 1;  // y as sent
  }
  void Packet(const Bytes& p) {
    screen.ProcessDevicePointPacket(p.data(), static_cast<int>(p.size()), &empty);
  }
  RecordingScreen screen;
  // Carries the run of empty packets from one call to the next, so it has to outlive a single
  // Packet call.
  int empty = 0;
};

}  // namespace
}  // namespace device_device_points_test

namespace device_device_points_test {
TEST_F(DevicePointsTest, OneSubPacketWithItsTail) {
  const Bytes sub = SubPacket(0x01, {{0x71, 3, 100, 200}, {0x70, 4, 300, 400}});
  Packet(Join({sub, Tail(0x1234)}));  // 36 bytes
  ASSERT_EQ(screen.touches.size(), 1u);
  const auto& call = screen.touches[0];
  ASSERT_EQ(call.points.size(), 2u);
  EXPECT_EQ(call.points[0].status, 1);
  EXPECT_EQ(call.points[0].id, 3);
  EXPECT_EQ(call.points[0].x, 100);
  EXPECT_EQ(call.points[0].y, 200);
  EXPECT_EQ(call.points[0].width, 0x0A);
  // The flags come from the type nibble: 0x71 gives 7.
  EXPECT_EQ(call.points[0].flags, 7);
  EXPECT_EQ(call.points[1].status, 0);
  EXPECT_EQ(screen.DeviceFrameCounter(), 0x1234);
  // Without the tail (34 bytes) the packet is dropped.
  Packet(sub);
  EXPECT_EQ(screen.touches.size(), 1u);
}

TEST_F(DevicePointsTest, ThirdEmptyPacketInARowIsDropped) {
  const Bytes empty_packet = Tail(7);
  Packet(empty_packet);
  Packet(empty_packet);
  Packet(empty_packet);
  EXPECT_EQ(screen.touches.size(), 2u);
  // A packet with a point ends the run, so the empty one after it is delivered again: 2 + 1 + 1 =
  // 4 calls.
  Packet(Join({SubPacket(0x01, {{0x71, 0, 1, 1}}), Tail(8)}));
  Packet(empty_packet);
  EXPECT_EQ(screen.touches.size(), 4u);
  EXPECT_TRUE(screen.touches[0].points.empty());
  // A tail of four bytes carries the frame value.
  Packet(Join({Tail(9), Tail(0x0102)}));
  // This is the second empty packet in a row, one short of being dropped.
  ASSERT_EQ(screen.touches.size(), 5u);
  EXPECT_EQ(device::Le16(screen.touches[4].info.data()), 0x0102);
}

TEST_F(DevicePointsTest, ReverseCodesMirrorTheCoordinates) {
  struct Case {
    uint8_t x_reverse, y_reverse;
    uint16_t x, y;
  };
  // The code chooses the axis, not the field that holds it: 3 in either field mirrors x and 2 in
  // either mirrors y, while 0 and 1 change nothing. Mirroring subtracts from 32767, so 100 becomes
  // 32667 and 200 becomes 32567.
  const Case cases[] = {{3, 1, 32667, 200}, {1, 3, 32667, 200}, {2, 0, 100, 32567},
                        {0, 2, 100, 32567}};
  for (const Case& c : cases) {
    RecordingScreen s;
    Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
    s.MutableProperties().x_reverse = c.x_reverse;
    s.MutableProperties().y_reverse = c.y_reverse;
    const Bytes p = Join({SubPacket(0x01, {{0x71, 0, 100, 200}}), Tail(1)});
    s.ProcessDevicePointPacket(p.data(), static_cast<int>(p.size()), nullptr);
    ASSERT_EQ(s.touches.size(), 1u);
    EXPECT_EQ(s.touches[0].points[0].x, c.x);
    EXPECT_EQ(s.touches[0].points[0].y, c.y);
  }
}

TEST_F(DevicePointsTest, SeveralSubPacketsShareTheInfoAndStepTheCounter) {
  Packet(Join({Tail(100)}));  // counter 100
  // Info 0x0C: mode 2, bit 3; bit 0 clear. This frame does not use the bit-3 flag.
  Packet(Join({SubPacket(0x0C, {{0x21, 1, 1, 1}}), SubPacket(0x01, {{0x71, 2, 2, 2}}),
               Tail(110), Tail(0x55)}));
  ASSERT_EQ(screen.touches.size(), 3u);
  // The counter went from 100 to 110 over two sub-packets, a step of 5 each, so the last one lands
  // on the value in the tail.
  EXPECT_EQ(screen.touches[1].counter, 105);
  EXPECT_EQ(screen.touches[2].counter, 110);
  for (int k = 1; k <= 2; ++k) {
    // Both calls carry the info of the first sub-packet. The mode sits in bits 1 and 2, so 0x0C
    // gives 2, and the 0x01 of the second sub-packet is ignored.
    const Bytes& info = screen.touches[k].info;
    EXPECT_EQ(device::Le16(info.data()), 0x55);
    EXPECT_EQ(info[2], 2);  // point mode
    EXPECT_EQ(info[3], 0);  // bit-3 flag not used by this frame
    EXPECT_EQ(info[4], 1);  // bit 0 clear
  }
  EXPECT_EQ(screen.DeviceFrameCounter(), 110);
}

TEST_F(DevicePointsTest, PointTypes) {
  // Type 2 keeps what the slot held unless that was 7.
  Packet(Join({SubPacket(0x01, {{0x31, 0, 1, 1}, {0x71, 1, 1, 1}}), Tail(1)}));
  Packet(Join({SubPacket(0x01, {{0x21, 0, 1, 1}, {0x21, 1, 1, 1}}), Tail(2)}));
  ASSERT_EQ(screen.touches.size(), 2u);
  // Slot 0 held type 3 and keeps it. Slot 1 held 7, so it takes the 2 that was sent.
  EXPECT_EQ(screen.touches[1].points[0].flags, 3);
  EXPECT_EQ(screen.touches[1].points[1].flags, 2);
  // Point mode 2 with bit 0 set: type 0; a level-2 frame adds 0x10 with bit 3.
  RecordingScreen level2;
  Describe(level2, 0x3900, 0x0001, 1, 1, 100, 60);
  const Bytes p = Join({SubPacket(0x05, {{0x71, 0, 1, 1}}), SubPacket(0x08, {{0x71, 0, 1, 1}}), Tail(3)});
  level2.ProcessDevicePointPacket(p.data(), static_cast<int>(p.size()), nullptr);
  ASSERT_EQ(level2.touches.size(), 2u);
  EXPECT_EQ(level2.touches[0].points[0].flags, 0);  // info of the first sub-packet
  EXPECT_EQ(level2.touches[1].points[0].flags, 0);
  RecordingScreen flagged;
  Describe(flagged, 0x3900, 0x0001, 1, 1, 100, 60);
  const Bytes q = Join({SubPacket(0x09, {{0x71, 0, 1, 1}}), Tail(3)});
  flagged.ProcessDevicePointPacket(q.data(), static_cast<int>(q.size()), nullptr);
  ASSERT_EQ(flagged.touches.size(), 1u);
  // Type 7 plus the 0x10 for bit 3 gives 0x17.
  EXPECT_EQ(flagged.touches[0].points[0].flags, 0x17);
  EXPECT_EQ(flagged.touches[0].info[3], 1);
}

TEST_F(DevicePointsTest, ASubPacketClaimingTooManyPointsDropsThePacket) {
  Bytes p = Join({SubPacket(0x01, {{0x71, 0, 1, 1}}), SubPacket(0x01, {{0x71, 1, 1, 1}}), Tail(1)});
  // The first sub-packet takes 2 + 16 bytes, so offset 18 is the second one's count. Two points
  // would need 32 bytes where 16 and the tail remain, and the valid first sub-packet is dropped as
  // well.
  p[18] = 2;  // the second sub-packet claims two points
  Packet(p);
  EXPECT_TRUE(screen.touches.empty());
  // One byte is too short even for a tail.
  const Bytes one = {5};
  Packet(one);
  EXPECT_TRUE(screen.touches.empty());
}

TEST_F(DevicePointsTest, PointRangeBlocks) {
  // Four leading bytes are skipped, so the 16-byte block starts at offset 4.
  Bytes body = {1, 2, 3, 4};
  for (int i = 0; i < 16; ++i) body.push_back(static_cast<uint8_t>(i));
  body.push_back(0xEE);  // a partial block is not taken
  screen.ProcessPointRange4(body.data(), static_cast<int>(body.size()));
  ASSERT_EQ(screen.point_blocks.size(), 1u);
  EXPECT_EQ(screen.point_blocks[0], Bytes(body.begin() + 4, body.begin() + 20));
}

TEST(ScanModeText, Records) {
  struct Case {
    Bytes record;
    const char* text;
  };
  // Byte 0 is the mode, printed as a number when it has no name. Byte 4 is the entry count, and a
  // zero leaves out the "cnt" part. Entries of four bytes start at offset 6: 0x34, 0x12 is 0x1234
  // = 4660, followed by 3 and the maximum 200.
  const Case cases[] = {
      {{2, 0, 0, 0, 0, 0}, "mode:4K\t"},
      {{9, 0, 0, 0, 0, 0}, "mode:9\t"},
      {{5, 0, 0, 0, 2, 0, 0x34, 0x12, 3, 200, 1, 0, 0, 0}, "mode:Palm\tcnt:2\t[4660 -> 3, max:200] [1 -> 0, max:0] "},
  };
  for (const Case& c : cases) {
    std::string text;
    // No length is passed, so the record must really hold as many entries as its count claims.
    FormatScanModeText(c.record.data(), &text);
    EXPECT_EQ(text, c.text);
  }
}
}  // namespace device_device_points_test
