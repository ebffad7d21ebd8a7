#include "tuio/TuioBundleWriter.h"

#include <exception>

#include "foundation/ErrorLogImpl.h"
#include "osc/OscOutboundPacketStream.h"

namespace TUIO {

struct TuioBundleWriter::Impl {
  Impl(char* buffer, size_t capacity) : stream(buffer, capacity) {}
  osc::OutboundPacketStream stream;
};

TuioBundleWriter::TuioBundleWriter(char* buffer, size_t capacity, SendFunction send)
    : impl_(std::make_unique<Impl>(buffer, capacity)), send_(std::move(send)) {}

TuioBundleWriter::~TuioBundleWriter() = default;

void TuioBundleWriter::Fail(const char* what) {
  failed_ = true;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("tuio bundle for %s dropped: %s\n", address_.c_str(), what);
}

void TuioBundleWriter::BeginDatagram() {
  osc::OutboundPacketStream& s = impl_->stream;
  s.Clear();
  s << osc::BeginBundleImmediate << osc::BeginMessage(address_.c_str()) << "alive";
  for (int32_t id : alive_ids_) s << static_cast<osc::int32>(id);
  s << osc::EndMessage;
}

void TuioBundleWriter::Begin(const char* address, std::span<const int32_t> alive_ids,
                             size_t budget, int32_t frame) {
  address_ = address;
  alive_ids_.assign(alive_ids.begin(), alive_ids.end());
  budget_ = budget;
  frame_ = frame;
  failed_ = false;
  try {
    BeginDatagram();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

template <typename WriteArgs>
void TuioBundleWriter::AddSetMessage(WriteArgs write_args) {
  if (failed_) return;
  try {
    osc::OutboundPacketStream& s = impl_->stream;
    if (s.Capacity() - s.Size() < budget_) {
      End();
      if (failed_) return;
      BeginDatagram();
    }
    s << osc::BeginMessage(address_.c_str()) << "set";
    write_args(s);
    s << osc::EndMessage;
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

void TuioBundleWriter::AddSet(const TuioCursor& c) {
  AddSetMessage([&](osc::OutboundPacketStream& s) {
    s << static_cast<osc::int32>(c.GetSessionId()) << c.GetX() << c.GetY() << c.GetXSpeed()
      << c.GetYSpeed() << c.GetMotionAccel();
  });
}

void TuioBundleWriter::AddSet(const TuioObject& o) {
  AddSetMessage([&](osc::OutboundPacketStream& s) {
    s << static_cast<osc::int32>(o.GetSessionId()) << static_cast<osc::int32>(o.GetSymbolId())
      << o.GetX() << o.GetY() << o.GetAngle() << o.GetXSpeed() << o.GetYSpeed()
      << o.GetRotationSpeed() << o.GetMotionAccel() << o.GetRotationAccel();
  });
}

void TuioBundleWriter::AddSet(const TuioBlob& b) {
  AddSetMessage([&](osc::OutboundPacketStream& s) {
    s << static_cast<osc::int32>(b.GetSessionId()) << b.GetX() << b.GetY() << b.GetAngle()
      << b.GetWidth() << b.GetHeight() << b.GetArea() << b.GetXSpeed() << b.GetYSpeed()
      << b.GetRotationSpeed() << b.GetMotionAccel() << b.GetRotationAccel();
  });
}

void TuioBundleWriter::AddSet(const TuioRect& r) {
  AddSetMessage([&](osc::OutboundPacketStream& s) {
    s << static_cast<osc::int32>(r.session_id) << static_cast<osc::int32>(r.id) << r.x << r.y
      << r.width << r.height << r.angle << r.extra_value << static_cast<osc::int32>(r.point_class)
      << static_cast<osc::int32>(r.status);
  });
}

void TuioBundleWriter::End() {
  if (failed_) return;
  try {
    osc::OutboundPacketStream& s = impl_->stream;
    s << osc::BeginMessage(address_.c_str()) << "fseq" << static_cast<osc::int32>(frame_)
      << osc::EndMessage << osc::EndBundle;
    send_(s.Data(), s.Size());
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

}  // namespace TUIO
