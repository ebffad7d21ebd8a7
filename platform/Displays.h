// The displays of the desktop and their orientation.
//
// The default back end is a configured display list: one 1920x1080 display at the
// desktop origin unless KAVREL_DISPLAYS lists others, as comma-separated
// "WIDTHxHEIGHT+X+Y" items with an optional "@O" orientation (0 normal, 1 rotated 90
// degrees, 2 rotated 180, 3 rotated 270), e.g. "1920x1080+0+0,1280x1024+1920+0@1".
// The first display is the primary one. A list that does not parse is ignored as a
// whole (the default display stands). Tests install their own list with
// ScopedDisplaysOverride.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct DisplayInfo {
  int x = 0;  // position on the desktop
  int y = 0;
  int width = 0;  // in pixels, as the display is currently set (rotation applied)
  int height = 0;
  int orientation = 0;  // 0..3
  bool operator==(const DisplayInfo&) const = default;
};

class Displays {
 public:
  virtual ~Displays() = default;
  // Every display, the primary first. May be empty when no display is attached.
  virtual std::vector<DisplayInfo> List() const = 0;
};

// A fixed list of displays.
class ConfiguredDisplays : public Displays {
 public:
  explicit ConfiguredDisplays(std::vector<DisplayInfo> displays) : displays_(std::move(displays)) {}
  std::vector<DisplayInfo> List() const override { return displays_; }

 private:
  std::vector<DisplayInfo> displays_;
};

// Reads a list in the KAVREL_DISPLAYS form; nothing when any item is malformed
// (sizes must be positive, orientation 0..3).
std::optional<std::vector<DisplayInfo>> ParseDisplayList(std::string_view text);

// The process's displays: the test override if one is installed, else the configured
// list (read from the environment on each call).
const Displays& CurrentDisplays();

// The primary display, if any.
std::optional<DisplayInfo> PrimaryDisplay();

class ScopedDisplaysOverride {
 public:
  explicit ScopedDisplaysOverride(const Displays& displays);
  ~ScopedDisplaysOverride();
  ScopedDisplaysOverride(const ScopedDisplaysOverride&) = delete;
  ScopedDisplaysOverride& operator=(const ScopedDisplaysOverride&) = delete;

 private:
  const Displays* previous_;
};

}  // namespace platform
