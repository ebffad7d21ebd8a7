/*
 * Holds typed status values, turns them into bytes and back, and orders them. Numbers live in an
 * eight-byte array already in wire order, so writing and reading them is a plain byte copy; texts
 * live in a reference-counted holder that copies of a value share. A message adds a category, a
 * code and an optional item list, and builds its byte form from those of its values. The readers
 * fill a local object and move it to the output only after everything has been read, so failure
 * leaves the caller's object alone.
 */
#include "foundation/NotifyValue.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/Text.h"

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }

template <typename Char>
Char FoldAscii(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Compares two texts without regard to the case of ASCII letters, code unit by code
// unit as unsigned values, like the C library's case-blind compares in the C locale.
template <typename String>
int CompareNoCase(const String& a, const String& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<typename String::value_type>;
    const auto ca = static_cast<U>(FoldAscii(a[i]));
    const auto cb = static_cast<U>(FoldAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // The common part is equal, so the shorter text comes first: "ab" before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// The copy shares the text holder and takes its own reference, which its destructor gives back.
NotifyValue::NotifyValue(const NotifyValue& other)
    : kind_(other.kind_), flag_(other.flag_), value_(other.value_), text_(other.text_) {
  if (text_) text_->AddRef();
}

NotifyValue::NotifyValue(NotifyValue&& other) noexcept
    : kind_(other.kind_), flag_(other.flag_), value_(other.value_), text_(other.text_) {
  // The reference moves over without a change of count; clearing the source keeps its destructor
  // from releasing it a second time.
  other.text_ = nullptr;
}

NotifyValue& NotifyValue::operator=(const NotifyValue& other) {
  if (this == &other) return *this;
  if (other.text_) other.text_->AddRef();
  if (text_) text_->Release();
  kind_ = other.kind_;
  flag_ = other.flag_;
  value_ = other.value_;
  text_ = other.text_;
  return *this;
}

NotifyValue& NotifyValue::operator=(NotifyValue&& other) noexcept {
  if (this == &other) return *this;
  // The old reference must be given back before the pointer is overwritten. The source keeps its
  // kind, flag and value bytes but loses its text.
  if (text_) text_->Release();
  kind_ = other.kind_;
  flag_ = other.flag_;
  value_ = other.value_;
  text_ = other.text_;
  other.text_ = nullptr;
  return *this;
}

NotifyValue::~NotifyValue() {
  if (text_) text_->Release();
}

NotifyValue NotifyValue::MakeInt(int32_t value, bool flag) {
  NotifyValue v;
  v.kind_ = kNotifyInt;
  v.flag_ = flag ? 1 : 0;
  v.SetInt(value);
  return v;
}

NotifyValue NotifyValue::MakeUInt(uint32_t value, bool flag) {
  NotifyValue v;
  v.kind_ = kNotifyUInt;
  v.flag_ = flag ? 1 : 0;
  v.SetUInt(value);
  return v;
}

NotifyValue NotifyValue::MakeDouble(double value, bool flag) {
  NotifyValue v;
  v.kind_ = kNotifyDouble;
  v.flag_ = flag ? 1 : 0;
  v.SetDouble(value);
  return v;
}

NotifyValue NotifyValue::MakeText(const char* text, bool flag) {
  NotifyValue v;
  v.kind_ = kNotifyText;
  v.flag_ = flag ? 1 : 0;
  v.SetText(text);
  return v;
}

NotifyValue NotifyValue::MakeWideText(const wchar_t* text, bool flag) {
  NotifyValue v;
  v.kind_ = kNotifyWideText;
  v.flag_ = flag ? 1 : 0;
  v.SetWideText(text);
  return v;
}

int32_t NotifyValue::IntValue() const { return static_cast<int32_t>(UIntValue()); }
uint32_t NotifyValue::UIntValue() const { return ReadU32(value_.data()); }

double NotifyValue::DoubleValue() const {
  uint64_t bits = 0;
  // Starts with the highest byte at index 7, so the bit pattern comes out the same on any byte
  // order; memcpy then reinterprets it without breaking aliasing rules.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | value_[static_cast<size_t>(i)];
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

void NotifyValue::SetInt(int32_t value) { SetUInt(static_cast<uint32_t>(value)); }

void NotifyValue::SetUInt(uint32_t value) {
  // Clears the upper four bytes too, so that nothing of an earlier double remains in them.
  value_.fill(0);
  for (size_t i = 0; i < 4; ++i) value_[i] = static_cast<uint8_t>(value >> (8 * i));
}

void NotifyValue::SetDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // All eight bytes are overwritten, so no clearing is needed. For 1.0 (0x3FF0000000000000) they
  // are six zeros, then F0 and 3F.
  for (size_t i = 0; i < 8; ++i) value_[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void NotifyValue::Clear() {
  value_.fill(0);
  if (text_) text_->Release();
  text_ = nullptr;
}

void NotifyValue::SetText(const char* text) {
  // The new holder is made before the old one is released, so `text` may point into the text held
  // now.
  SharedText* fresh = SharedText::FromNarrow(text);
  if (text_) text_->Release();
  text_ = fresh;
}

void NotifyValue::SetWideText(const wchar_t* text) {
  SharedText* fresh = SharedText::FromWide(text);
  if (text_) text_->Release();
  text_ = fresh;
}

std::string NotifyValue::Text() const { return text_ ? text_->ToString() : std::string(); }
std::wstring NotifyValue::WideText() const { return text_ ? text_->ToWString() : std::wstring(); }

// Must agree with AppendTo for each kind, since message sizes are summed from it. The narrow text
// "abc" gives 5 + 3 + 1 = 9 bytes, the same text as wide 5 + 2 * 4 = 13.
size_t NotifyValue::ByteSize() const {
  switch (kind_) {
    case kNotifyInt:
    case kNotifyUInt:
      return 9;
    case kNotifyDouble:
      return 13;
    case kNotifyText:
      return 5 + Text().size() + 1;
    case kNotifyWideText:
      // Counts UTF-16 units rather than wchar_t elements, because the two can differ where wchar_t
      // is 32 bits wide.
      return 5 + 2 * (platform::WideToUtf16(WideText()).size() + 1);
    default:
      return 5;
  }
}

void NotifyValue::AppendTo(std::vector<uint8_t>& out) const {
  AppendU32(out, static_cast<uint32_t>(kind_));
  out.push_back(flag_);
  switch (kind_) {
    case kNotifyInt:
    case kNotifyUInt:
      out.insert(out.end(), value_.begin(), value_.begin() + 4);
      break;
    case kNotifyDouble:
      out.insert(out.end(), value_.begin(), value_.end());
      break;
    case kNotifyText: {
      const std::string text = Text();
      out.insert(out.end(), text.begin(), text.end());
      out.push_back(0);
      break;
    }
    case kNotifyWideText:
      platform::AppendUtf16Le(out, platform::WideToUtf16(WideText()));
      out.push_back(0);
      out.push_back(0);
      break;
    default:
      break;
  }
}

size_t NotifyValue::ReadFromBuffer(const uint8_t* bytes, size_t length, NotifyValue* out) {
  if (!bytes || length < 5) return 0;
  NotifyValue v;
  v.kind_ = ReadI32(bytes);
  v.flag_ = bytes[4];
  const uint8_t* data = bytes + 5;
  const size_t room = length - 5;
  size_t used = 0;
  switch (v.kind_) {
    case kNotifyInt:
    case kNotifyUInt:
      if (room < 4) return 0;
      std::memcpy(v.value_.data(), data, 4);
      used = 4;
      break;
    case kNotifyDouble:
      if (room < 8) return 0;
      std::memcpy(v.value_.data(), data, 8);
      used = 8;
      break;
    case kNotifyText: {
      // The search is limited to the remaining bytes, so a text without its NUL is refused instead
      // of being read past the end.
      const void* nul = std::memchr(data, 0, room);
      if (!nul) return 0;
      const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
      v.SetText(std::string(reinterpret_cast<const char*>(data), n).c_str());
      used = n + 1;
      break;
    }
    case kNotifyWideText: {
      // Counts the units before the NUL unit, testing that both bytes of a unit are present before
      // reading them. With 5 bytes and two nonzero units the loop stops at units = 2, and 2 * 2 +
      // 1 >= 5 reports failure; with 6 bytes and a final zero unit, 6 bytes are used.
      size_t units = 0;
      while (2 * units + 1 < room && (data[2 * units] | data[2 * units + 1]) != 0) ++units;
      if (2 * units + 1 >= room) return 0;  // no NUL code unit within the bytes
      v.SetWideText(platform::Utf16ToWide(platform::ReadUtf16Le(data, units)).c_str());
      used = 2 * units + 2;
      break;
    }
    // Other kinds, the list kind included, consume only the five header bytes, so the next item is
    // read directly after them.
    default:
      break;
  }
  *out = std::move(v);
  return 5 + used;
}

int CompareNotifyValues(const NotifyValue& a, const NotifyValue& b) {
  if (a.Kind() != b.Kind()) return Order(a.Kind(), b.Kind());
  // Tested after the kinds, so a flag never makes values of different kinds equal.
  if (a.Flag() || b.Flag()) return 0;
  switch (a.Kind()) {
    case kNotifyInt: return Order(a.IntValue(), b.IntValue());
    case kNotifyDouble: return Order(a.DoubleValue(), b.DoubleValue());
    case kNotifyUInt: return Order(a.UIntValue(), b.UIntValue());
    case kNotifyText: return CompareNoCase(a.Text(), b.Text());
    case kNotifyWideText: return CompareNoCase(a.WideText(), b.WideText());
    default: return 0;
  }
}

NotifyMessage::NotifyMessage(int32_t category, int32_t code, const NotifyValue& value)
    : NotifyValue(value), category_(category), code_(code) {}

size_t NotifyMessage::BodySize() const {
  if (Kind() == kNotifyList) {
    size_t size = 16;
    for (const NotifyValue& item : list_) size += item.ByteSize();
    return size;
  }
  return 8 + ByteSize();
}

std::vector<uint8_t> NotifyMessage::ToStatusReport() const {
  std::vector<uint8_t> out;
  out.reserve(kStatusReportHeaderSize + BodySize());
  out.insert(out.end(), kStatusReportCommand, kStatusReportCommand + kStatusReportHeaderSize);
  AppendU32(out, static_cast<uint32_t>(category_));
  AppendU32(out, static_cast<uint32_t>(code_));
  if (Kind() == kNotifyList) {
    // A list header has no flag byte, so the message's own flag is not sent; the items carry
    // theirs.
    AppendU32(out, static_cast<uint32_t>(kNotifyList));
    AppendU32(out, static_cast<uint32_t>(list_.size()));
    for (const NotifyValue& item : list_) item.AppendTo(out);
  } else {
    AppendTo(out);
  }
  return out;
}

bool NotifyMessage::ReadFromBuffer(const uint8_t* body, size_t length, NotifyMessage* out) {
  if (!body || length < 12) return false;
  NotifyMessage m;
  m.category_ = ReadI32(body);
  m.code_ = ReadI32(body + 4);
  const int32_t kind = ReadI32(body + 8);
  if (kind == kNotifyList) {
    if (length < 16) return false;
    // Read as unsigned, so a negative count becomes a huge one and fails the limit below. A body
    // of 26 bytes leaves 10 after the list header, which allows at most 2 items.
    const uint32_t count = ReadU32(body + 12);
    // Every item takes at least 5 bytes, which bounds a count from outside.
    if (count > (length - 16) / 5) return false;
    m.SetKind(kNotifyList);
    m.list_.reserve(count);
    size_t pos = 16;
    for (uint32_t i = 0; i < count; ++i) {
      NotifyValue item;
      const size_t used = NotifyValue::ReadFromBuffer(body + pos, length - pos, &item);
      // A successful read returns at least 5, so 0 is unambiguous and `pos` advances with every
      // item.
      if (used == 0) return false;
      pos += used;
      m.list_.push_back(std::move(item));
    }
  } else {
    NotifyValue value;
    // Starts at offset 8 again because the value's byte form includes the kind. It needs the flag
    // byte as well, so a body of exactly 12 bytes fails here.
    if (NotifyValue::ReadFromBuffer(body + 8, length - 8, &value) == 0) return false;
    // Assigns only the base part, which keeps the category and code read above.
    static_cast<NotifyValue&>(m) = std::move(value);
  }
  *out = std::move(m);
  return true;
}

bool NotifyMessage::ReadStatusReport(const uint8_t* bytes, size_t length, NotifyMessage* out) {
  // The length is tested first so that memcmp stays within the bytes. The comparison includes the
  // NUL, so a longer name that merely begins with this one is refused.
  if (!bytes || length < kStatusReportHeaderSize ||
      std::memcmp(bytes, kStatusReportCommand, kStatusReportHeaderSize) != 0) {
    return false;
  }
  return ReadFromBuffer(bytes + kStatusReportHeaderSize, length - kStatusReportHeaderSize, out);
}

int CompareNotifyMessages(const NotifyMessage& a, const NotifyMessage& b) {
  if (a.Category() != b.Category()) return Order(a.Category(), b.Category());
  if (a.Kind() != b.Kind()) return Order(a.Kind(), b.Kind());
  if (a.Kind() == kNotifyList) {
    // Settling unequal sizes here lets the loop index both lists with one counter.
    if (a.List().size() != b.List().size()) return Order(a.List().size(), b.List().size());
    for (size_t i = 0; i < a.List().size(); ++i) {
      const int c = CompareNotifyValues(a.List()[i], b.List()[i]);
      if (c != 0) return c;
    }
    return 0;
  }
  return CompareNotifyValues(a, b);
}
