// One frame of digitizer output and its 64-byte reports.
//
// A frame holds up to 32 contacts, the contacts that lifted in it and the pen
// records; the send thread turns it into reports (report id 0x11): each pen record
// one pen report (byte 1 = 4), then the contacts six to a contacts report (byte 1 =
// 3, byte 62 = the number in that report), then the lifted contacts the same way.
// Contact status: 7 touching, 6 lifted in this frame, 4 in the lifted list. Pen
// status bits: 0x01 tip, 0x02 barrel, 0x04 invert, 0x08 eraser, 0x20 in range.
// Every byte a report does not fill is zero.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gestures/base/PointItem.h"
#include "platform/DigitizerSink.h"

namespace JY_KV_Service {

inline constexpr int kFrameContactSlots = 32;
inline constexpr int kContactsPerReport = 6;
inline constexpr int32_t kDigitizerMaxCoordinate = 32767;
inline constexpr int32_t kPenPressureMax = 4096;

struct ContactSlot {
  uint8_t status = 0;
  uint8_t id = 0;  // touch id + 1, low 8 bits
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct PenSlot {
  uint8_t status = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t pressure = 0;
};

struct DigitizerFrame {
  int32_t liftedCount = 0;
  int32_t contactCount = 0;
  int32_t penCount = 0;
  std::array<ContactSlot, kFrameContactSlots> contacts{};
  std::array<ContactSlot, kFrameContactSlots> lifted{};
  std::array<PenSlot, kFrameContactSlots> pens{};

  // Adds `p` as a contact (status 7, or 6 for an up which also enters the lifted
  // list with status 4). Nothing when the slots are full.
  void AddContact(const PointItem& p);
  // Replaces the pen records by those of `p` (class 1, 2, 4 or 6; other classes
  // write nothing). `barrel_eraser` chooses how classes 4 and 6 are reported.
  void AddPen(const PointItem& p, uint8_t barrel_eraser);
  void ClearCounts() { liftedCount = contactCount = penCount = 0; }
};

// The report a device writes when it opens: 0x07, 0x02, zeros.
platform::DigitizerReport MakeOpenReport();
// The pen report of one pen record.
platform::DigitizerReport MakePenReport(const PenSlot& pen);
// A contacts report of `count` (1..6) slots starting at `slots`.
platform::DigitizerReport MakeContactsReport(const ContactSlot* slots, int count);

// Writes every report of `frame` to `sink` in send order; write failures are not
// reported (the frame is lost). Returns the number of reports written.
int WriteFrameReports(const DigitizerFrame& frame, platform::DigitizerSink& sink);

// A pen pressure (0..1 nominal) as report units: x 4096, limited to 0..4096; NaN 0.
uint16_t PenPressureUnits(float pressure);

}  // namespace JY_KV_Service

namespace JY_KV_Service {

// Frames waiting for the send thread: a ring of reusable blocks that grows when full.
// Not thread-safe (the device guards it with its queue lock).
class DigitizerFrameQueue {
 public:
  void Push(const DigitizerFrame& frame);
  // Copies the oldest frame out and zeroes the block's counts; false when empty.
  bool Pop(DigitizerFrame& out);
  size_t Size() const { return count_; }

 private:
  std::vector<DigitizerFrame> blocks_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace JY_KV_Service
