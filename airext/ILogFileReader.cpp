#include "airext/ILogFileReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "device/screen/UsbKVScreen.h"
#include "medic/UsbKVPropHelper.h"

namespace JY_ANE {

namespace log_reader_text {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A locale-free scanner over one NUL-terminated line, in the manner of sscanf: a
// blank in a pattern matches any white space (or none), other pattern characters
// match themselves, and a number skips white space before it. Numbers are checked
// against the int32 range.
class Scan {
 public:
  explicit Scan(const char* text) : p_(text) {}
  const char* At() const { return p_; }
  void MoveTo(const char* p) { p_ = p; }

  bool Literal(const char* pattern) {
    for (; *pattern; ++pattern) {
      if (IsSpace(*pattern)) {
        while (IsSpace(*p_)) ++p_;
      } else if (*p_ == *pattern) {
        ++p_;
      } else {
        return false;
      }
    }
    return true;
  }

  bool Int(int32_t* value) {
    const char* p = p_;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      v = v * 10 + (*p - '0');
      if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return false;
    *value = static_cast<int32_t>(v);
    p_ = p;
    return true;
  }

  // A number at the position, which stays where it is (as a scan of the rest does).
  bool PeekInt(int32_t* value) {
    const char* p = p_;
    const bool ok = Int(value);
    p_ = p;
    return ok;
  }

  // Up to two hexadecimal digits ("%02X").
  bool Hex2(uint8_t* value) {
    const char* p = p_;
    while (IsSpace(*p)) ++p;
    int v = 0;
    int digits = 0;
    for (; digits < 2 && std::isxdigit(static_cast<unsigned char>(*p)); ++digits, ++p) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      v = v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (digits == 0) return false;
    *value = static_cast<uint8_t>(v);
    p_ = p;
    return true;
  }

  // Moves behind the next `c`; fails when there is none or nothing follows it.
  bool SkipPast(char c) {
    const char* hit = std::strchr(p_, c);
    if (hit == nullptr || hit[1] == '\0') return false;
    p_ = hit + 1;
    return true;
  }

  // Skips white space, one word and the white space behind it; fails when the text
  // ends at any point.
  bool NextToken() {
    const char* p = p_;
    while (IsSpace(*p)) ++p;
    if (*p == '\0') return false;
    while (*p && !IsSpace(*p)) ++p;
    if (*p == '\0') return false;
    while (IsSpace(*p)) ++p;
    if (*p == '\0') return false;
    p_ = p;
    return true;
  }

 private:
  const char* p_;
};

bool StartsWithLed(const char* line) {
  return std::toupper(static_cast<unsigned char>(line[0])) == 'L' &&
         std::toupper(static_cast<unsigned char>(line[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(line[2])) == 'D';
}

// The hardware types whose LED values are not LED levels.
bool HasAltLedValues(uint8_t hardware_type) {
  switch (hardware_type) {
    case 0x19:
    case 0x24:
    case 0x28:
    case 0x31:
    case 0x33:
    case 0x35:
      return true;
    default:
      return false;
  }
}

constexpr int kMaxBoardCount = 256;

// Reads one side's lines of a frame block into the lists. False on any fault.
bool ParseSide(ILogFileReader& reader, char side, int lines, int axes, std::vector<int32_t>& leds,
               std::vector<int32_t>& levels) {
  char line[kLogLineSize];
  for (int i = 0; i < lines; ++i) {
    if (reader.ReadLine(line, sizeof line) == nullptr) return false;
    Scan s(line);
    int32_t value = 0;
    if (!s.Literal("LED") || *s.At() != side) return false;
    // Each move skips the word at the position: "LEDX", the index, the LED value...
    s.MoveTo(line);
    if (!s.NextToken() || !s.PeekInt(&value) || value != i) return false;
    if (!s.NextToken() || !s.PeekInt(&value)) return false;
    leds.push_back(value);
    // A side without axes (type-29-class frames have no Y axes) ends at its LED value.
    for (int a = 0; a < axes; ++a) {
      if (!s.NextToken() || !s.PeekInt(&value)) return false;
      levels.push_back(value);
    }
  }
  return true;
}

}  // namespace log_reader_text

bool GetLogBaseName(const std::string& name, std::string* base_name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string rest = name.substr(0, dot);
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "gz") {
    dot = rest.rfind('.');
    if (dot == std::string::npos) return false;
    rest.erase(dot);
  }
  const size_t slash = rest.find_last_of("/\\");
  *base_name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  return true;
}

ILogFileReader::ILogFileReader() = default;
ILogFileReader::~ILogFileReader() = default;

bool ILogFileReader::ReadLogHeader(DeviceProperties* out) {
  using namespace log_reader_text;
  DeviceProperties p;
  char line[kLogLineSize];

  // 1. "V" or "v" and the version character.
  char head[2] = {};
  if (Read(head, 2) != 2 || (head[0] != 'V' && head[0] != 'v')) return false;
  const auto version = static_cast<signed char>(head[1]);
  if (version > '4') return false;

  // 2. The geometry.
  if (ReadLine(line, sizeof line) == nullptr) return false;
  {
    Scan s(line);
    if (!s.Literal("X:") || !s.Int(&p.X) || !s.Literal(",Y:") || !s.Int(&p.Y) ||
        !s.Literal(",XAxis:") || !s.Int(&p.XAxis) || !s.Literal(",YAxis:") || !s.Int(&p.YAxis)) {
      return false;
    }
  }

  // 3-5. Boards, offsets and version words.
  if (ReadLine(line, sizeof line) == nullptr) return false;
  Scan s(line);
  int32_t x_boards = 0;
  int32_t y_boards = 0;
  if (!s.Literal("XBCnt:") || !s.Int(&x_boards) || !s.Literal(",YBCnt:") || !s.Int(&y_boards)) return false;
  if (x_boards < 0 || x_boards > kMaxBoardCount || y_boards < 0 || y_boards > kMaxBoardCount) return false;
  s.MoveTo(line);
  if (!s.SkipPast(',') || !s.SkipPast(',')) return false;
  for (auto [count, list, limit] : {std::tuple{x_boards, &p.XB, &p.X}, std::tuple{y_boards, &p.YB, &p.Y}}) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t value = 0;
      if (!s.Int(&value) || value < 0 || value > *limit || !s.SkipPast(',')) return false;
      list->push_back(value);
    }
    std::reverse(list->begin(), list->end());
  }
  int32_t hardware = 0;
  int32_t firmware = 0;
  int32_t build = 0;
  if (!s.Literal("XOff:") || !s.Int(&p.XOff) || !s.Literal(",YOff:") || !s.Int(&p.YOff) ||
      !s.Literal(",Hardware:") || !s.Int(&hardware) || !s.Literal(",Firmware:") || !s.Int(&firmware) ||
      !s.Literal(",Build:") || !s.Int(&build)) {
    return false;
  }
  bool flag_stored = false;
  if (version > '2') {
    int32_t flag = 0;
    if (!s.Literal(",Flag:") || !s.Int(&flag)) return false;
    if (flag != -1) {
      p.Flag = static_cast<uint8_t>(flag);
      flag_stored = true;
    }
  }
  if (firmware < 0 || firmware > 0xFFFF || build < 0 || build > 0xFFFF) return false;
  if (p.XOff < INT16_MIN || p.XOff > INT16_MAX || p.YOff < INT16_MIN || p.YOff > INT16_MAX) return false;
  p.Firmware = static_cast<uint16_t>(firmware);
  p.Build = static_cast<uint16_t>(build);
  // Only geometries a frame of these words can have (every recorded frame had one).
  if (!CUsbKVScreen::GeometryFault(p.X, p.Y, p.XAxis, p.YAxis, p.Firmware, p.Build).empty()) return false;

  // 6. The level scale.
  const unsigned type = p.Firmware & 0xFF00u;
  p.LevelScale = type > 0x300 || (type == 0x300 && p.Build >= 18) ? 256 : 4096;

  // 7-8. The setting lines and the feature bytes, unless the frames begin at once.
  if (ReadLine(line, sizeof line) != nullptr && StartsWithLed(line)) {
    PushBack(static_cast<int>(std::strlen(line)));
  } else {
    ReadLine(line, sizeof line);
    if (ReadLine(line, sizeof line) != nullptr) {
      Scan r(line);
      int32_t x_length = 0;
      int32_t y_length = 0;
      int32_t reverse_x = 0;
      int32_t reverse_y = 0;
      if (r.Literal("XLength:") && r.Int(&x_length) && r.Literal(",YLength:") && r.Int(&y_length) &&
          r.Literal(",ReverseX:") && r.Int(&reverse_x) && r.Literal(",ReverseY:") && r.Int(&reverse_y)) {
        p.ReverseX = static_cast<uint8_t>(reverse_x);
        p.ReverseY = static_cast<uint8_t>(reverse_y);
      }
    }
    ReadLine(line, sizeof line);
    ReadLine(line, sizeof line);
    if (version > '3') {
      if (ReadLine(line, sizeof line) == nullptr) return false;
      Scan f(line);
      if (!f.SkipPast(' ')) return false;
      for (size_t i = 0; i < p.Feature.size(); ++i) {
        uint8_t byte = 0;
        if (!f.Hex2(&byte)) return false;
        p.Feature[p.Feature.size() - 1 - i] = byte;
        if (!f.SkipPast(' ')) break;
      }
    }
  }

  // 9-10. The device layer's rules for this frame: receiver offsets, resolution mode.
  helper_ = std::make_unique<UsbKVPropHelper>(p);
  if (helper_->IsModeAHwGroup()) {
    const auto& table = helper_->LedOffsets();
    const size_t x = static_cast<size_t>(std::min<int32_t>(p.XAxis, UsbKVPropHelper::kMaxAxes));
    const size_t y = std::min(static_cast<size_t>(p.YAxis), table.size() - x);
    p.XReceiverOffsets.assign(table.begin(), table.begin() + static_cast<ptrdiff_t>(x));
    p.YReceiverOffsets.assign(table.begin() + static_cast<ptrdiff_t>(x),
                              table.begin() + static_cast<ptrdiff_t>(x + y));
  } else {
    p.ComputeReceiverOffsets();
  }
  if (flag_stored) {
    int mode = 16;
    helper_->GetResolutionMode(&mode);
    p.ResolutionMode = mode;
  }

  // 11. On to the first frame line, or to the clock line before it in a clocked log
  // (which the clocked reader reads before each block, the first one included).
  while (ReadLine(line, sizeof line) != nullptr) {
    if (StartsWithLed(line) || std::strncmp(line, "clock:", 6) == 0) {
      PushBack(static_cast<int>(std::strlen(line)));
      break;
    }
  }
  properties_ = p;
  *out = p;
  return true;
}

bool ILogFileReader::ParseRecord(LogFrame* frame) {
  using namespace log_reader_text;
  LogFrame f;
  const DeviceProperties& p = properties_;
  f.LedValues.reserve(static_cast<size_t>(p.X) + static_cast<size_t>(p.Y));
  if (!ParseSide(*this, 'X', p.X, p.XAxis, f.LedValues, f.Levels) ||
      !ParseSide(*this, 'Y', p.Y, p.YAxis, f.LedValues, f.Levels)) {
    return false;
  }
  if (helper_ && HasAltLedValues(helper_->HardwareType())) {
    f.AltLedValues = f.LedValues;
    std::fill(f.LedValues.begin(), f.LedValues.end(), 0);
  }
  *frame = std::move(f);
  char line[kLogLineSize];
  ReadLine(line, sizeof line);
  return true;
}

}  // namespace JY_ANE
