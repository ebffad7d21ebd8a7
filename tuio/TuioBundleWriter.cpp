#include "tuio/TuioBundleWriter.h"

#include <cstring>
#include <string_view>

#include "foundation/ErrorLogImpl.h"
#include "tuio/TuioWireFormat.h"

namespace TUIO {
namespace {

// "#bundle" with its NUL and the time tag 1 ("immediately").
constexpr char kBundleHead[kBundleHeadSize] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0,
                                               0,   0,   0,   0,   0,   0,   0,   1};

uint32_t Word(int32_t value) { return static_cast<uint32_t>(value); }
uint32_t Word(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof(word));
  return word;
}

char* PutWord(char* at, uint32_t word) {
  at[0] = static_cast<char>(word >> 24);
  at[1] = static_cast<char>(word >> 16);
  at[2] = static_cast<char>(word >> 8);
  at[3] = static_cast<char>(word);
  return at + 4;
}

// The characters of `text`, then NULs up to its padded size.
char* PutString(char* at, std::string_view text) {
  const size_t padded = OscStringSize(text.size());
  std::memcpy(at, text.data(), text.size());
  std::memset(at + text.size(), 0, padded - text.size());
  return at + padded;
}

}  // namespace

// The datagram under construction, written as OSC 1.0 bytes directly: a bundle holds
// messages, each preceded by its size word; a message is its address, its type tags
// (",s" for the command string, then one tag per argument), the command string and
// the arguments as big-endian 32-bit words. Every argument TUIO sends is 32 bits wide.
struct TuioBundleWriter::Impl {
  Impl(char* buffer, size_t capacity) : data(buffer), capacity(capacity) {}

  void BeginBundle() {
    std::memcpy(data, kBundleHead, kBundleHeadSize);
    size = kBundleHeadSize;
  }

  // Appends one message whose arguments after the command are `words`, tagged by
  // `tags` (one character each). False, writing nothing, when it does not fit.
  bool Append(std::string_view address, std::string_view command, std::string_view tags,
              const uint32_t* words, size_t count) {
    const size_t tag_size = OscStringSize(2 + tags.size());
    const size_t element = 4 + OscStringSize(address.size()) + tag_size +
                           OscStringSize(command.size()) + 4 * count;
    if (element > capacity || size > capacity - element) return false;
    char* at = PutWord(data + size, static_cast<uint32_t>(element - 4));
    at = PutString(at, address);
    at[0] = ',';
    at[1] = 's';
    std::memcpy(at + 2, tags.data(), tags.size());
    std::memset(at + 2 + tags.size(), 0, tag_size - 2 - tags.size());
    at = PutString(at + tag_size, command);
    for (size_t i = 0; i < count; ++i) at = PutWord(at, words[i]);
    size += element;
    return true;
  }

  // The same with the bytes from the address to the command already laid out in
  // `head` (see SetHead).
  bool AppendWithHead(std::string_view head, const uint32_t* words, size_t count) {
    const size_t element = 4 + head.size() + 4 * count;
    if (element > capacity || size > capacity - element) return false;
    char* at = PutWord(data + size, static_cast<uint32_t>(element - 4));
    std::memcpy(at, head.data(), head.size());
    at += head.size();
    for (size_t i = 0; i < count; ++i) at = PutWord(at, words[i]);
    size += element;
    return true;
  }

  char* data;
  size_t capacity;
  size_t size = 0;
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
  Impl& s = *impl_;
  if (s.capacity < kBundleHeadSize) {
    Fail("out of buffer memory");
    return;
  }
  s.BeginBundle();
  static_assert(sizeof(int32_t) == sizeof(uint32_t));
  if (!s.Append(address_, "alive", alive_tags_, reinterpret_cast<const uint32_t*>(alive_ids_.data()),
                alive_ids_.size())) {
    Fail("out of buffer memory");
  }
}

void TuioBundleWriter::Begin(const char* address, std::span<const int32_t> alive_ids,
                             size_t budget, int32_t frame) {
  address_ = address;
  alive_ids_.assign(alive_ids.begin(), alive_ids.end());
  alive_tags_.assign(alive_ids_.size(), 'i');
  set_head_tags_ = {};  // the address may differ: the next "set" lays out its head anew
  budget_ = budget;
  frame_ = frame;
  failed_ = false;
  BeginDatagram();
}

void TuioBundleWriter::AddSetMessage(std::string_view tags, const uint32_t* words, size_t count) {
  if (failed_) return;
  Impl& s = *impl_;
  if (s.capacity - s.size < budget_) {
    End();
    if (failed_) return;
    BeginDatagram();
    if (failed_) return;
  }
  // A bundle's "set" messages differ only in their arguments: their address, type
  // tags and command are laid out once per bundle and kind.
  // (The tags are literals: the same kind passes the same pointer.)
  if (set_head_tags_.data() != tags.data() || set_head_tags_.size() != tags.size()) {
    set_head_.assign(OscStringSize(address_.size()) + OscStringSize(2 + tags.size()) +
                         OscStringSize(3),
                     '\0');
    char* at = PutString(set_head_.data(), address_);
    at[0] = ',';
    at[1] = 's';
    std::memcpy(at + 2, tags.data(), tags.size());
    PutString(at + OscStringSize(2 + tags.size()), "set");
    set_head_tags_ = tags;
  }
  if (!s.AppendWithHead(set_head_, words, count)) Fail("out of buffer memory");
}

void TuioBundleWriter::AddSet(const TuioCursor& c) {
  const uint32_t words[] = {Word(c.GetSessionId()), Word(c.GetX()),      Word(c.GetY()),
                            Word(c.GetXSpeed()),    Word(c.GetYSpeed()), Word(c.GetMotionAccel())};
  AddSetMessage("ifffff", words, std::size(words));
}

void TuioBundleWriter::AddSet(const TuioObject& o) {
  const uint32_t words[] = {Word(o.GetSessionId()),     Word(o.GetSymbolId()),
                            Word(o.GetX()),             Word(o.GetY()),
                            Word(o.GetAngle()),         Word(o.GetXSpeed()),
                            Word(o.GetYSpeed()),        Word(o.GetRotationSpeed()),
                            Word(o.GetMotionAccel()),   Word(o.GetRotationAccel())};
  AddSetMessage("iiffffffff", words, std::size(words));
}

void TuioBundleWriter::AddSet(const TuioBlob& b) {
  const uint32_t words[] = {Word(b.GetSessionId()),   Word(b.GetX()),
                            Word(b.GetY()),           Word(b.GetAngle()),
                            Word(b.GetWidth()),       Word(b.GetHeight()),
                            Word(b.GetArea()),        Word(b.GetXSpeed()),
                            Word(b.GetYSpeed()),      Word(b.GetRotationSpeed()),
                            Word(b.GetMotionAccel()), Word(b.GetRotationAccel())};
  AddSetMessage("ifffffffffff", words, std::size(words));
}

void TuioBundleWriter::AddSet(const TuioRect& r) {
  const uint32_t words[] = {Word(r.session_id), Word(r.id),          Word(r.x),
                            Word(r.y),          Word(r.width),       Word(r.height),
                            Word(r.angle),      Word(r.extra_value), Word(r.point_class),
                            Word(r.status)};
  AddSetMessage("iiffffffii", words, std::size(words));
}

void TuioBundleWriter::End() {
  if (failed_) return;
  Impl& s = *impl_;
  const uint32_t frame = Word(frame_);
  if (!s.Append(address_, "fseq", "i", &frame, 1)) {
    Fail("out of buffer memory");
    return;
  }
  send_(s.data, s.size);
}

}  // namespace TUIO
