/*
 * Turns touch and pen points into clamped slots of a frame, lays the slots out as byte reports,
 * and keeps frames in order in a ring until they are taken out. AddContact and AddPen fill slots
 * and advance the counts; WriteFrameReports reads only the slots below those counts. Clearing a
 * frame therefore resets the counts alone, and old slot data may remain.
 */
#include "gestures/digitizer/DigitizerFrame.h"

#include <algorithm>
#include <cmath>

#include "gestures/digitizer/DigitizerActions.h"
#include "platform/UhidDigitizer.h"

namespace JY_KV_Service {
namespace {

// Limits before narrowing, since a bare cast would wrap: -5 becomes 0 and 40000 becomes 32767.
uint16_t Coordinate(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, kDigitizerMaxCoordinate)); }
uint16_t Size(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); }

// Low byte first: 0x1234 written at 3 puts 0x34 in r[3] and 0x12 in r[4].
void Put16(platform::DigitizerReport& r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

ContactSlot MakeSlot(const PointItem& p, uint8_t status) {
  ContactSlot s;
  s.status = status;
  // The sum is taken in 32 bits and then cut to a byte, so id 0 gives 1, while id 255 gives 0.
  s.id = static_cast<uint8_t>(static_cast<int32_t>(p.id) + 1);
  s.x = Coordinate(p.x);
  s.y = Coordinate(p.y);
  s.width = Size(p.width);
  s.height = Size(p.height);
  return s;
}

}  // namespace

uint16_t PenPressureUnits(float pressure) {
  const double units = static_cast<double>(pressure) * kPenPressureMax;
  if (!(units > 0.0)) return 0;  // also NaN
  if (units >= kPenPressureMax) return kPenPressureMax;
  return static_cast<uint16_t>(units);
}

void DigitizerFrame::AddContact(const PointItem& p) {
  if (contactCount < 0 || contactCount >= kFrameContactSlots) return;
  const bool up = p.kind == kActionUp;
  contacts[static_cast<size_t>(contactCount++)] = MakeSlot(p, up ? 6 : 7);
  if (up && liftedCount >= 0 && liftedCount < kFrameContactSlots) {
    lifted[static_cast<size_t>(liftedCount++)] = MakeSlot(p, 4);
  }
}

void DigitizerFrame::AddPen(const PointItem& p, uint8_t barrel_eraser) {
  // Starting from zero means a second pen point in the same frame replaces the first, and an
  // unlisted class leaves no record.
  penCount = 0;
  const uint16_t x = Coordinate(p.x);
  const uint16_t y = Coordinate(p.y);
  const bool up = p.kind == kActionUp;
  const bool down = p.kind == kActionDown;
  const uint16_t pressure = up ? 0 : PenPressureUnits(p.extraValue);
  auto add = [&](uint8_t status, uint16_t value) { pens[static_cast<size_t>(penCount++)] = {status, x, y, value}; };
  switch (p.pointClass) {
    case 1:
    case 2:
      if (up) {
        add(0x00, 0);
      } else {
        add(0x21, pressure);
      }
      break;
    case 4:
    case 6:
      // With the flag set, contact is shown as 0x22, in range plus barrel without tip; the lift
      // drops in range first and the barrel bit second.
      if (barrel_eraser != 0) {
        if (up) {
          add(0x02, 0);
          add(0x00, 0);
        } else {
          add(0x22, pressure);
        }
      } else if (down) {
        // The inverted pen is first shown in range (0x24) with no pressure, then erasing (0x2C),
        // so the eraser bit goes on in a record of its own.
        add(0x24, 0);
        add(0x2C, pressure);
      } else if (up) {
        add(0x00, 0);
        add(0x24, 0);
      } else {
        add(0x2C, pressure);
      }
      break;
    default:
      break;
  }
}

platform::DigitizerReport MakeOpenReport() {
  platform::DigitizerReport r{};
  r[0] = 0x07;
  r[1] = platform::kReportKindOpen;
  return r;
}

platform::DigitizerReport MakePenReport(const PenSlot& pen) {
  platform::DigitizerReport r{};
  r[0] = platform::kDigitizerInputReportId;
  r[1] = platform::kReportKindPen;
  r[2] = pen.status;
  Put16(r, 3, pen.x);
  Put16(r, 5, pen.y);
  Put16(r, 7, pen.pressure);
  return r;
}

platform::DigitizerReport MakeContactsReport(const ContactSlot* slots, int count) {
  platform::DigitizerReport r{};
  r[0] = platform::kDigitizerInputReportId;
  r[1] = platform::kReportKindContacts;
  count = std::clamp(count, 0, kContactsPerReport);
  for (int i = 0; i < count; ++i) {
    const ContactSlot& s = slots[i];
    // Each slot takes 10 bytes after the two header bytes, so slot 5 fills bytes 52 to 61 and byte
    // 62 stays free for the count.
    const size_t at = 2 + static_cast<size_t>(i) * 10;
    r[at] = s.status;
    r[at + 1] = s.id;
    Put16(r, at + 2, s.x);
    Put16(r, at + 4, s.y);
    Put16(r, at + 6, s.width);
    Put16(r, at + 8, s.height);
  }
  r[62] = static_cast<uint8_t>(count);
  return r;
}

int WriteFrameReports(const DigitizerFrame& frame, platform::DigitizerSink& sink) {
  int written = 0;
  const int pens = std::clamp(frame.penCount, 0, kFrameContactSlots);
  for (int i = 0; i < pens; ++i) {
    sink.WriteReport(MakePenReport(frame.pens[static_cast<size_t>(i)]));
    ++written;
  }
  auto contacts = [&](const std::array<ContactSlot, kFrameContactSlots>& slots, int32_t count) {
    count = std::clamp(count, 0, kFrameContactSlots);
    // Fourteen contacts give reports of 6, 6 and 2; an empty list gives none.
    for (int at = 0; at < count; at += kContactsPerReport) {
      sink.WriteReport(MakeContactsReport(&slots[static_cast<size_t>(at)], std::min(kContactsPerReport, count - at)));
      ++written;
    }
  };
  contacts(frame.contacts, frame.contactCount);
  contacts(frame.lifted, frame.liftedCount);
  return written;
}

}  // namespace JY_KV_Service

namespace JY_KV_Service {

void DigitizerFrameQueue::Push(const DigitizerFrame& frame) {
  // A new queue also lands here, as 0 == 0, and gets its first blocks before the modulo below
  // divides by the size.
  if (count_ == blocks_.size()) {
    // Full: unroll the ring into a larger one, oldest first.
    std::vector<DigitizerFrame> grown;
    grown.reserve(std::max<size_t>(4, blocks_.size() * 2));
    // With four blocks and head_ at 2 the copy order is 2, 3, 0, 1.
    for (size_t i = 0; i < count_; ++i) grown.push_back(blocks_[(head_ + i) % blocks_.size()]);
    grown.resize(grown.capacity());
    blocks_ = std::move(grown);
    head_ = 0;
  }
  blocks_[(head_ + count_) % blocks_.size()] = frame;
  ++count_;
}

bool DigitizerFrameQueue::Pop(DigitizerFrame& out) {
  if (count_ == 0) return false;
  DigitizerFrame& block = blocks_[head_];
  out = block;
  block.ClearCounts();
  head_ = (head_ + 1) % blocks_.size();
  --count_;
  return true;
}

}  // namespace JY_KV_Service
