/*
 * Two queues keep the recent positions of a pair of touches, and history_ records in which order
 * the touches moved, one bit per position with the newest in bit 0 and 1 meaning the first touch.
 * Fill seeds both queues and must come before Update, which logs an error and stores nothing
 * otherwise. Update adds accepted moves and drops old positions once the total is at capacity. The
 * angle and length queries compare each touch's oldest stored position with its newest, so they
 * describe a sliding window rather than the whole gesture.
 */
#include "gestures/recognizer/TwoPointTrack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

}  // namespace

void TwoPointTrack::PointFifo::Push(const Point& point) {
  if (size_ == kCapacity) PopOldest();
  // The ring's free slot lies size_ places after the oldest item: head_ 2 with size_ 3 gives slot
  // 5, wrapped at the capacity.
  items_[(head_ + size_) % kCapacity] = point;
  ++size_;
}

void TwoPointTrack::PointFifo::PopOldest() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % kCapacity;
  --size_;
}

void TwoPointTrack::LogNotInit() const {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("not init at first! \n");
}

void TwoPointTrack::Fill(const Point& first, const Point& second) {
  firstId_ = first.id;
  secondId_ = second.id;
  firstPoints_.Clear();
  secondPoints_.Clear();
  firstPoints_.Push(first);
  secondPoints_.Push(second);
  // Binary 10: the first touch is the older entry and the second the newer, so GetLastMoved
  // returns the second touch until an Update succeeds.
  history_ = 2;
  distance_ = Length(first, second);
  distanceChange_ = 0;
}

void TwoPointTrack::Clear() {
  firstId_ = secondId_ = -1;
  history_ = 0;
  firstPoints_.Clear();
  secondPoints_.Clear();
  distance_ = distanceChange_ = 0;
}

bool TwoPointTrack::Update(const Point& p, int32_t minMove) {
  if (p.id != firstId_ && p.id != secondId_) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" a point which is not the two point, not_id: %d, fst_id:%d, snd_id:%d \n", p.id,
                                   firstId_, secondId_);
    return false;
  }
  if (StoredCount() < 2 || firstPoints_.Empty() || secondPoints_.Empty()) {
    LogNotInit();
    return false;
  }
  const bool isFirst = p.id == firstId_;
  PointFifo& own = isFirst ? firstPoints_ : secondPoints_;
  // Measured from this touch's newest stored position, so small steps that are refused one by one
  // still count together once they have gone far enough.
  if (geometry_.Within(p, own.Newest(), minMove)) return false;
  if (StoredCount() >= kCapacity) {
    const bool oldestIsFirst = (history_ & 0x8000u) != 0;
    PointFifo& owner = oldestIsFirst ? firstPoints_ : secondPoints_;
    PointFifo& other = oldestIsFirst ? secondPoints_ : firstPoints_;
    if (owner.Size() <= 1) {
      // The touch's single position stays the oldest in the history.
      other.PopOldest();
      // The dropped position belonged to the other touch, so bit 14 is overwritten with the
      // owner's value. Top bits 10 become 11, and after the shift below the top bit is still 1,
      // naming the first touch as the oldest.
      history_ = static_cast<uint16_t>(oldestIsFirst ? (history_ | 0x4000u) : (history_ & ~0x4000u));
    } else {
      owner.PopOldest();
    }
  }
  history_ = static_cast<uint16_t>((history_ << 1) | (isFirst ? 1u : 0u));
  own.Push(p);
  const float d = Length(firstPoints_.Newest(), secondPoints_.Newest());
  // Positive when the touches move apart: from 100 to 112 gives 12.
  distanceChange_ = static_cast<double>(d) - distance_;
  distance_ = d;
  return true;
}

void TwoPointTrack::GetLastPoints(Point& first, Point& second) const {
  if (StoredCount() < 2 || firstPoints_.Empty() || secondPoints_.Empty()) {
    LogNotInit();
    return;
  }
  first = firstPoints_.Newest();
  second = secondPoints_.Newest();
}

TwoPointTrack::Point TwoPointTrack::GetLastMoved() const {
  if (StoredCount() < 2 || firstPoints_.Empty() || secondPoints_.Empty()) {
    LogNotInit();
    return Point{};
  }
  return (history_ & 1u) != 0 ? firstPoints_.Newest() : secondPoints_.Newest();
}

TwoPointTrack::Point TwoPointTrack::At(Touch touch, size_t i) const {
  const PointFifo& fifo = Fifo(touch);
  return i < fifo.Size() ? fifo.At(i) : Point{};
}

double TwoPointTrack::MoveAngle(Touch touch) const {
  const PointFifo& fifo = Fifo(touch);
  if (fifo.Size() < 2) return 0;
  const float dx = static_cast<float>(geometry_.Dx(fifo.Oldest(), fifo.Newest()));
  const float dy = static_cast<float>(geometry_.Dy(fifo.Oldest(), fifo.Newest()));
  float angle = std::atan2(-dy, dx);
  // Brings atan2's negative half into a full turn, so -pi/2 becomes 3pi/2.
  if (angle < 0) angle += kTwoPi;
  return angle;
}

float TwoPointTrack::MoveLength(Touch touch) const {
  const PointFifo& fifo = Fifo(touch);
  if (fifo.Size() < 2) return 0;
  return Length(fifo.Oldest(), fifo.Newest());
}

bool TwoPointTrack::SameDirection(double threshold) const {
  // Too little movement to judge counts as the same direction here and as not opposite in
  // OppositeDirection.
  if (firstPoints_.Size() < 2 || secondPoints_.Size() < 2 || StoredCount() <= 2) return true;
  return std::fabs(MoveAngle(Touch::kFirst) - MoveAngle(Touch::kSecond)) < threshold;
}

bool TwoPointTrack::OppositeDirection(double threshold) const {
  if (firstPoints_.Size() < 2 || secondPoints_.Size() < 2 || StoredCount() <= 2) return false;
  // Angles of 5.0 and 1.9 differ by 3.1, which is about 0.04 from pi, so a threshold of 0.1
  // accepts them.
  return std::fabs(std::fabs(MoveAngle(Touch::kFirst) - MoveAngle(Touch::kSecond)) - std::numbers::pi) < threshold;
}

double TwoPointTrack::UnevenAngle() const {
  const float lA = MoveLength(Touch::kFirst);
  const float lB = MoveLength(Touch::kSecond);
  const float sum = lA + lB;
  if (!(sum > 0)) return 0;
  const float u = (lA - lB) / sum;
  // A share of 0.6 means one touch moved four times as far as the other: 80 and 20 give exactly
  // 0.6, while 90 and 10 give 0.8 and go on.
  if (std::fabs(u) <= 0.6f) return 0;
  const PointFifo& moving = u < 0 ? secondPoints_ : firstPoints_;
  const PointFifo& other = u < 0 ? firstPoints_ : secondPoints_;
  // The angle lies at the moving touch's newest position, between its start and the other touch:
  // near 0 when it moved straight away from the other, near pi when it moved straight towards it.
  return AngleAt(other.Newest(), moving.Oldest(), moving.Newest(), geometry_);
}

double TwoPointTrack::LineTurn() const {
  if (firstPoints_.Size() < 2 && secondPoints_.Size() < 2) return 0;
  const double ux = geometry_.Dx(firstPoints_.Oldest(), secondPoints_.Oldest());
  const double uy = geometry_.Dy(firstPoints_.Oldest(), secondPoints_.Oldest());
  const double vx = geometry_.Dx(firstPoints_.Newest(), secondPoints_.Newest());
  const double vy = geometry_.Dy(firstPoints_.Newest(), secondPoints_.Newest());
  if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0)) return 0;
  // Cross and dot product give the turn without normalising the lines: (10,0) turning to (0,10)
  // has cross 100 and dot 0, hence pi/2. The sign is dropped, so both turning senses look alike.
  return std::fabs(std::atan2(ux * vy - uy * vx, ux * vx + uy * vy));
}

bool TwoPointTrack::Turning() const {
  const double turn = LineTurn();
  if (!(turn > 0)) return false;
  const double before = std::sqrt(geometry_.Square(firstPoints_.Oldest(), secondPoints_.Oldest()));
  const double after = std::sqrt(geometry_.Square(firstPoints_.Newest(), secondPoints_.Newest()));
  // Compares the arc swept at the mean separation with the change in separation. A turn of 0.5
  // between separations 100 and 120 sweeps 55 against a change of 20, so it counts as turning.
  return turn * (before + after) / 2 > std::fabs(after - before);
}

double TwoPointTrack::AngleAt(const Point& a, const Point& b, const Point& c, const GestureGeometry& geometry) {
  const double bc = geometry.Square(b, c);
  const double ac = geometry.Square(a, c);
  if (bc <= 1e-8 || ac <= 1e-8) return 0;
  const double ab = geometry.Square(a, b);
  // The law of cosines on squared lengths, for the angle at c: with bc 9, ac 16 and ab 25 the
  // cosine is 0 and the angle pi/2.
  const double cosine = (bc + ac - ab) / (2 * std::sqrt(bc * ac) + 1e-8);
  // Rounding can carry the quotient of nearly collinear points just past +-1.
  return std::acos(std::clamp(cosine, -1.0, 1.0));
}

}  // namespace JY_KV_Service
