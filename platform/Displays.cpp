/*
 * Parses the configured display list and answers which displays the process has. CurrentDisplays
 * gives the installed override or a static EnvironmentDisplays, whose List parses the environment
 * variable anew on each call, and PrimaryDisplay takes the first entry. The override is an atomic
 * raw pointer, so the object behind it must outlive its scope.
 */
#include "platform/Displays.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

std::atomic<const Displays*> g_displays_override{nullptr};

// Reads a decimal number (with an optional '-' when `allow_negative`) at `pos`.
bool ReadInt(std::string_view s, size_t& pos, int& out, bool allow_negative) {
  // from_chars accepts a minus sign itself, so it is refused here where it is not allowed; a
  // number too large for int fails below.
  if (pos >= s.size() || (s[pos] == '-' && !allow_negative)) return false;
  auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  pos = static_cast<size_t>(end - s.data());
  return true;
}

// "1280x1024+1920+0@1" gives 1280 by 1024 at 1920, 0 with orientation 1; a negative offset keeps
// the plus, as in "+-1280".
std::optional<DisplayInfo> ParseItem(std::string_view item) {
  DisplayInfo d;
  size_t pos = 0;
  auto expect = [&](char c) { return pos < item.size() && item[pos++] == c; };
  if (!ReadInt(item, pos, d.width, false) || !expect('x') || !ReadInt(item, pos, d.height, false) ||
      !expect('+') || !ReadInt(item, pos, d.x, true) || !expect('+') || !ReadInt(item, pos, d.y, true))
    return std::nullopt;
  if (pos < item.size()) {
    if (!expect('@') || !ReadInt(item, pos, d.orientation, false) || pos != item.size()) return std::nullopt;
  }
  if (d.width <= 0 || d.height <= 0 || d.orientation < 0 || d.orientation > 3) return std::nullopt;
  return d;
}

class EnvironmentDisplays : public Displays {
 public:
  std::vector<DisplayInfo> List() const override {
    if (const char* text = std::getenv("KAVREL_DISPLAYS"); text && *text) {
      if (auto list = ParseDisplayList(text)) return *list;
    }
    return {DisplayInfo{0, 0, 1920, 1080, 0}};
  }
};

}  // namespace

std::optional<std::vector<DisplayInfo>> ParseDisplayList(std::string_view text) {
  std::vector<DisplayInfo> list;
  size_t start = 0;
  // With <= a trailing comma or an empty text still yields an empty item, which fails to parse and
  // rejects the list. After the last item start is the size plus 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    auto d = ParseItem(item);
    if (!d) return std::nullopt;
    list.push_back(*d);
    start = end + 1;
  }
  return list;
}

const Displays& CurrentDisplays() {
  static const EnvironmentDisplays environment;
  const Displays* d = g_displays_override.load();
  return d ? *d : environment;
}

std::optional<DisplayInfo> PrimaryDisplay() {
  auto list = CurrentDisplays().List();
  if (list.empty()) return std::nullopt;
  return list.front();
}

// Overrides nest: each puts back the one it replaced, so they must end in reverse order.
ScopedDisplaysOverride::ScopedDisplaysOverride(const Displays& displays) : previous_(g_displays_override.exchange(&displays)) {}
ScopedDisplaysOverride::~ScopedDisplaysOverride() { g_displays_override.store(previous_); }

}  // namespace platform
