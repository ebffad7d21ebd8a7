// Scenes: timed touches for the simulated frame.
//
// Text format, one command a line; '#' starts a comment; blank lines are skipped:
//   model bulk|hid              which frame to emulate (bulk-only raw levels, or HID
//                               with device-computed points); default bulk
//   rate <fps>                  frames per second, 1 to 1000 (default 100)
//   warmup <frames>             untouched frames before scene time 0, 0 to 100000
//                               (default 300)
//   <t_ms> down <id> <x_mm> <y_mm> [<d_mm>]   a touch of diameter d (default 10)
//   <t_ms> move <id> <x_mm> <y_mm>            moves linearly from its previous key
//   <t_ms> up <id>
//   firmware <hh.hh.hh> [hd]    string 4 of model B (the first field is the
//                               hardware type); hd: a high-density frame
//   firmware <dd.dd.dddd>       model A's firmware in its description: major, minor
//                               and build as decimal digits (11.05.1005 gives type
//                               0x11 with build 0x1005); default 22.20.0005
//   <t_ms> power <word>         model A: the header word of later frames (0 before)
//   <t_ms> dark x|y <first> <count>  model A: those LEDs' beams read only their
//                               receiver's ambient
//   <t_ms> ambient <level>      model A: every reference and beam reads `level`
//   <t_ms> clear                model A: ends every dark run and the ambient level
//   <t_ms> readfail <n>         model A: the next n bulk frame reads fail with error
//                               31 while the frame stays plugged (n 1 to 100000)
//   <t_ms> unplug | plug | end
// Positions are millimetres from the top left corner of the touch area.
// Bounds: at most 64 KiB and 10,000 lines; ids 0 to 255; at most 20 touches down at
// once; times non-decreasing, at most one hour; positions inside the frame;
// diameters 1 to 100 mm. Any error names its line and refuses the whole scene.
// Touches still down at `end` are lifted there; a scene without `end` ends at its
// last command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simframe {

enum class Model { kBulk, kHid };

inline constexpr size_t kSceneMaxBytes = 64 * 1024;
inline constexpr int kSceneMaxLines = 10000;
inline constexpr int kSceneMaxTouches = 20;
inline constexpr uint32_t kSceneMaxTimeMs = 3600 * 1000;
inline constexpr double kDefaultDiameterMm = 10.0;

struct TouchKey {
  uint32_t t_ms;
  double x_mm;
  double y_mm;
};

// One touch from down to up: its keys (the first is the down) and the time it lifts.
struct TouchTrack {
  uint8_t id;
  double diameter_mm;
  std::vector<TouchKey> keys;
  uint32_t up_ms;
};

// A change of model A's measurement frames or reads at a scene time.
struct FrameEvent {
  enum class Kind { kPower, kDark, kAmbient, kClear, kReadFail };
  uint32_t t_ms = 0;
  Kind kind = Kind::kClear;
  bool y_side = false;  // kDark: the Y LEDs, else the X LEDs
  int first = 0;        // kDark: the first LED
  int count = 0;        // kDark: LEDs; kReadFail: failing reads
  uint32_t value = 0;   // kPower: the header word; kAmbient: the level
};

struct Scene {
  Model model = Model::kBulk;
  int rate_fps = 100;
  int warmup_frames = 300;
  std::vector<TouchTrack> tracks;
  std::vector<uint32_t> unplug_ms;  // each followed (maybe) by a plug
  std::vector<uint32_t> plug_ms;
  uint32_t end_ms = 0;
  std::string firmware = "22.20.07";
  bool high_density = false;
  // Model A's firmware fields as its description carries them (plain numbers).
  int bulk_firmware_major = 22;
  int bulk_firmware_minor = 20;
  int bulk_firmware_build = 5;
  std::vector<FrameEvent> events;  // in time order
};

// A touch at one moment.
struct ActiveTouch {
  uint8_t id;
  double x_mm;
  double y_mm;
  double diameter_mm;
};

// Parses scene text. On failure returns false with "line N: why" (line 0 for a
// fault of the whole text) in *error and leaves *out unchanged.
bool ParseScene(std::string_view text, Scene* out, std::string* error);

// The built-in scenes: idle, tap, double-tap, drag, pinch, rotate, ten, palm, gestures.
std::vector<std::string> BuiltInSceneNames();
// Their text; empty for an unknown name.
std::string BuiltInSceneText(std::string_view name);

// A built-in scene by name, else a scene file by path. False with the reason in
// *error (a file's errors name the file and the line).
bool LoadScene(const std::string& name_or_path, Scene* out, std::string* error);

// The touches down at scene time `t_ms` (a touch is down from its first key up to,
// not including, its up time), in track order. Moves interpolate linearly between
// keys and stay at the last key.
void TouchesAt(const Scene& scene, double t_ms, std::vector<ActiveTouch>* out);

}  // namespace simframe
