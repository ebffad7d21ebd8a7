/*
 * Turns an option block into its wire form and back. ToBytes and FromBytes walk the fields in one
 * fixed order through a Writer and a Reader, whose cursors advance by the size of each item, so
 * the order of the calls alone sets every offset. A field added, removed or moved in one must
 * change the same way in the other, and kWireSize with it. The cursors do not check bounds: the
 * buffer must hold the whole sequence.
 */
#include "foundation/OptionBlock.h"

#include <cstring>

namespace {

class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void Int(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    // Shifting puts the low byte first whatever the machine's own byte order: 0x01020304 is stored
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_[at_ + i] = static_cast<uint8_t>(u >> (8 * i));
    at_ += 4;
  }
  void Float(float value) {
    uint32_t u;
    // Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000 and goes
    // out as 00 00 80 3F.
    std::memcpy(&u, &value, 4);
    Int(static_cast<int32_t>(u));
  }
  void Bytes(const void* bytes, size_t n) {
    std::memcpy(out_ + at_, bytes, n);
    at_ += n;
  }
  void Byte(uint8_t value) { out_[at_++] = value; }
  size_t At() const { return at_; }

 private:
  uint8_t* out_;
  size_t at_ = 0;
};

class Reader {
 public:
  explicit Reader(const uint8_t* in) : in_(in) {}
  int32_t Int() {
    uint32_t u = 0;
    // The byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in_[at_ + i]) << (8 * i);
    at_ += 4;
    return static_cast<int32_t>(u);
  }
  float Float() {
    const auto u = static_cast<uint32_t>(Int());
    float value;
    std::memcpy(&value, &u, 4);
    return value;
  }
  void Bytes(void* out, size_t n) {
    std::memcpy(out, in_ + at_, n);
    at_ += n;
  }
  uint8_t Byte() { return in_[at_++]; }

 private:
  const uint8_t* in_;
  size_t at_ = 0;
};

}  // namespace

std::string OptionBlock::TuioHost() const {
  size_t n = 0;
  while (n < kHostSize && tuio_host[n] != '\0') ++n;
  return std::string(tuio_host.data(), n);
}

void OptionBlock::SetTuioHost(const std::string& host) {
  // Without the clearing, the tail of a longer earlier host would stay behind a shorter new one.
  tuio_host.fill('\0');
  std::memcpy(tuio_host.data(), host.data(), host.size() < kHostSize ? host.size() : kHostSize);
}

std::array<uint8_t, OptionBlock::kWireSize> OptionBlock::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  Writer w(out.data());
  w.Int(size);
  w.Int(log);
  w.Int(data);
  w.Int(tuio_support);
  w.Bytes(tuio_host.data(), kHostSize);
  w.Int(udp_port);
  w.Int(flash_tuio_support);
  w.Int(tcp_port);
  w.Int(bound_with_display);
  w.Int(enable_self_checking);
  w.Int(dbclick_optimize);
  w.Int(writing_optimize);
  w.Int(enable_auto_scale);
  w.Int(fps);
  w.Int(enable_mouse_key_simulation);
  w.Int(enable_touch);
  w.Int(enable_global_gesture);
  w.Int(enable_error_twinkle);
  w.Int(enable_passive_pen);
  w.Int(disable_border_touch);
  w.Float(pressure_ratio);
  w.Byte(detect_non_usb_device);
  w.Byte(is_hf_table_mode);
  w.Byte(is_hc_mode);
  // The struct's own reserved value is not sent, so a block read with a non-zero byte here does
  // not write back identical bytes.
  w.Byte(0);  // reserved
  return out;
}

bool OptionBlock::FromBytes(const uint8_t* bytes, size_t length, OptionBlock* out) {
  // On false *out keeps its old value. Bytes after the first kWireSize are ignored.
  if (bytes == nullptr || length < kWireSize) return false;
  Reader r(bytes);
  OptionBlock b;
  b.size = r.Int();
  b.log = r.Int();
  b.data = r.Int();
  b.tuio_support = r.Int();
  r.Bytes(b.tuio_host.data(), kHostSize);
  b.udp_port = r.Int();
  b.flash_tuio_support = r.Int();
  b.tcp_port = r.Int();
  b.bound_with_display = r.Int();
  b.enable_self_checking = r.Int();
  b.dbclick_optimize = r.Int();
  b.writing_optimize = r.Int();
  b.enable_auto_scale = r.Int();
  b.fps = r.Int();
  b.enable_mouse_key_simulation = r.Int();
  b.enable_touch = r.Int();
  b.enable_global_gesture = r.Int();
  b.enable_error_twinkle = r.Int();
  b.enable_passive_pen = r.Int();
  b.disable_border_touch = r.Int();
  b.pressure_ratio = r.Float();
  b.detect_non_usb_device = r.Byte();
  b.is_hf_table_mode = r.Byte();
  b.is_hc_mode = r.Byte();
  b.reserved = r.Byte();
  *out = b;
  return true;
}
