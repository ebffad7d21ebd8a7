/*
 * Reads a scene script line by line into touch tracks and frame events on one millisecond clock,
 * and works out from the tracks which touches are down at a given moment and where. LoadScene
 * takes the text from the built-in table or a file and gives it to ParseScene, which runs a
 * SceneParser over it. The parser stops at the first bad line and hands the scene over only when
 * the whole text was accepted. Its handlers share the last time seen and a map from each touch
 * that is down to its track. Lines must come in time order, which TouchesAt relies on when it
 * interpolates.
 */
#include "platform/simframe/Scene.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/simframe/FrameGeometry.h"

namespace simframe {
namespace {

// The tokens are views into `line`, so they last only as long as the scene text. Carriage returns
// count as blanks, which lets files with CRLF line ends parse.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole token has to be used up, so "12ms" fails, as do an empty token and a value that
// overflows. from_chars takes a minus sign but no plus.
bool ParseInt(std::string_view s, long long* out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && p == end;
}

// Fixed format leaves the exponent of "1e3" unread, so the end test refuses it. from_chars also
// accepts "inf" and "nan", hence the finite test.
bool ParseDouble(std::string_view s, double* out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *out, std::chars_format::fixed);
  return ec == std::errc() && p == end && std::isfinite(*out);
}

class SceneParser {
 public:
  bool Parse(std::string_view text, Scene* out, std::string* error) {
    if (text.size() > kSceneMaxBytes) return Fail(0, "scene larger than 65536 bytes", error);
    int line_no = 0;
    size_t pos = 0;
    // A newline at the very end starts no further line. Blank and comment lines are counted too,
    // both for the limit and so that errors name the line an editor shows.
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (++line_no > kSceneMaxLines) return Fail(line_no, "more than 10000 lines", error);
      if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
      std::vector<std::string_view> tokens = Tokens(line);
      if (tokens.empty()) continue;
      std::string why;
      if (!Command(tokens, &why)) return Fail(line_no, why, error);
    }
    // Lift whatever is still down at the end.
    uint32_t end = ended_ ? end_ms_ : last_ms_;
    // The end is the `end` command's time or, without one, the last timed line's. A touch set down
    // at that same moment gets an up time equal to its first key, so TouchesAt never shows it.
    for (auto& [id, index] : down_) scene_.tracks[index].up_ms = end;
    scene_.end_ms = end;
    *out = std::move(scene_);
    return true;
  }

 private:
  static bool Fail(int line, const std::string& why, std::string* error) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  }

  // Settings carry no time and may stand on any line, even after `end`; a repeated one replaces
  // the earlier value. Any other first word has to be a time. Parse skips empty lines, so `t[0]`
  // exists.
  bool Command(const std::vector<std::string_view>& t, std::string* why) {
    if (t[0] == "model") {
      if (t.size() != 2) return Bad(why, "model takes one word: bulk or hid");
      if (t[1] == "bulk") scene_.model = Model::kBulk;
      else if (t[1] == "hid") scene_.model = Model::kHid;
      else return Bad(why, "unknown model '" + std::string(t[1]) + "' (bulk or hid)");
      return true;
    }
    // The length picks the form: ten characters, as in "02.01.0123", is the decimal version, and
    // anything else must fit the hexadecimal form below. With `hd` added, the ten-character form
    // is refused.
    if (t[0] == "firmware" && t.size() == 2 && t[1].size() == 10) return BulkFirmware(t[1], why);
    if (t[0] == "firmware") {
      if (t.size() < 2 || t.size() > 3 || (t.size() == 3 && t[2] != "hd"))
        return Bad(why, "firmware takes <hh.hh.hh> [hd]");
      const std::string_view v = t[1];
      const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
      if (v.size() != 8 || v[2] != '.' || v[5] != '.' || !hex(v[0]) || !hex(v[1]) || !hex(v[3]) ||
          !hex(v[4]) || !hex(v[6]) || !hex(v[7]))
        return Bad(why, "firmware must be of the form hh.hh.hh (hexadecimal)");
      scene_.firmware = std::string(v);
      scene_.high_density = t.size() == 3;
      return true;
    }
    if (t[0] == "rate" || t[0] == "warmup") {
      long long v = 0;
      if (t.size() != 2 || !ParseInt(t[1], &v)) return Bad(why, std::string(t[0]) + " takes one whole number");
      if (t[0] == "rate") {
        if (v < 1 || v > 1000) return Bad(why, "rate must be 1 to 1000 frames per second");
        scene_.rate_fps = static_cast<int>(v);
      } else {
        if (v < 0 || v > 100000) return Bad(why, "warmup must be 0 to 100000 frames");
        scene_.warmup_frames = static_cast<int>(v);
      }
      return true;
    }
    long long t_ms = 0;
    if (!ParseInt(t[0], &t_ms)) return Bad(why, "unknown command '" + std::string(t[0]) + "'");
    if (t_ms < 0 || t_ms > kSceneMaxTimeMs) return Bad(why, "time must be 0 to 3600000 ms");
    const auto ms = static_cast<uint32_t>(t_ms);
    // Equal times pass, so two fingers can land in the same millisecond. This order keeps each
    // track's keys and the event list sorted by time.
    if (ms < last_ms_) return Bad(why, "time goes backwards");
    if (ended_) return Bad(why, "command after end");
    if (t.size() < 2) return Bad(why, "time without a command");
    last_ms_ = ms;
    const std::string_view cmd = t[1];
    if (cmd == "down") return Down(ms, t, why);
    if (cmd == "move") return Move(ms, t, why);
    if (cmd == "up") return Up(ms, t, why);
    if (cmd == "power" || cmd == "dark" || cmd == "ambient" || cmd == "clear" || cmd == "readfail")
      return Event(ms, t, why);
    if (cmd == "unplug" || cmd == "plug" || cmd == "end") {
      if (t.size() != 2) return Bad(why, std::string(cmd) + " takes no arguments");
      if (cmd == "end") {
        ended_ = true;
        end_ms_ = ms;
      } else if (cmd == "unplug") {
        // The frame starts plugged and the two commands must alternate, so `plug_ms[i]` answers
        // `unplug_ms[i]`, and the last unplug may have no partner.
        if (unplugged_) return Bad(why, "unplug while unplugged");
        unplugged_ = true;
        scene_.unplug_ms.push_back(ms);
      } else {
        if (!unplugged_) return Bad(why, "plug while plugged");
        unplugged_ = false;
        scene_.plug_ms.push_back(ms);
      }
      return true;
    }
    return Bad(why, "unknown command '" + std::string(cmd) + "'");
  }

  bool BulkFirmware(std::string_view v, std::string* why) {
    long long major = 0, minor = 0, build = 0;
    if (v[2] != '.' || v[5] != '.' || !Digits(v.substr(0, 2), &major) || !Digits(v.substr(3, 2), &minor) ||
        !Digits(v.substr(6, 4), &build))
      return Bad(why, "firmware must be of the form hh.hh.hh (hexadecimal) or dd.dd.dddd (decimal)");
    scene_.bulk_firmware_major = static_cast<int>(major);
    scene_.bulk_firmware_minor = static_cast<int>(minor);
    scene_.bulk_firmware_build = static_cast<int>(build);
    return true;
  }

  // Looks at each character first because ParseInt alone would take a minus sign, as in "-1".
  static bool Digits(std::string_view s, long long* out) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return ParseInt(s, out);
  }

  bool Event(uint32_t ms, const std::vector<std::string_view>& t, std::string* why) {
    const std::string_view cmd = t[1];
    FrameEvent e;
    e.t_ms = ms;
    long long a = 0, b = 0;
    if (cmd == "clear") {
      if (t.size() != 2) return Bad(why, "clear takes no arguments");
      e.kind = FrameEvent::Kind::kClear;
    } else if (cmd == "power") {
      if (t.size() != 3 || !ParseInt(t[2], &a) || a < 0 || a > 0xFFFF)
        return Bad(why, "power takes one word, 0 to 65535");
      e.kind = FrameEvent::Kind::kPower;
      e.value = static_cast<uint32_t>(a);
    } else if (cmd == "ambient") {
      if (t.size() != 3 || !ParseInt(t[2], &a) || a < 0 || a > 255)
        return Bad(why, "ambient takes one level, 0 to 255");
      e.kind = FrameEvent::Kind::kAmbient;
      e.value = static_cast<uint32_t>(a);
    } else if (cmd == "readfail") {
      if (t.size() != 3 || !ParseInt(t[2], &a) || a < 1 || a > 100000)
        return Bad(why, "readfail takes a count, 1 to 100000");
      e.kind = FrameEvent::Kind::kReadFail;
      e.count = static_cast<int>(a);
    } else {
      if (t.size() != 5 || (t[2] != "x" && t[2] != "y"))
        return Bad(why, "dark takes x|y <first> <count>");
      e.kind = FrameEvent::Kind::kDark;
      e.y_side = t[2] == "y";
      const long long leds = e.y_side ? kLedsY : kLedsX;
      // LEDs count from 0 and the run may reach the last one: with the first at `leds - 1` a count
      // of 1 still fits.
      if (!ParseInt(t[3], &a) || !ParseInt(t[4], &b) || a < 0 || b < 1 || a + b > leds)
        return Bad(why, "dark LEDs must lie within 0 to " + std::to_string(leds - 1));
      e.first = static_cast<int>(a);
      e.count = static_cast<int>(b);
    }
    scene_.events.push_back(e);
    return true;
  }

  bool Id(std::string_view s, uint8_t* id, std::string* why) {
    long long v = 0;
    if (!ParseInt(s, &v) || v < 0 || v > 255) return Bad(why, "id must be 0 to 255");
    *id = static_cast<uint8_t>(v);
    return true;
  }

  bool Position(std::string_view xs, std::string_view ys, double* x, double* y, std::string* why) {
    if (!ParseDouble(xs, x) || !ParseDouble(ys, y)) return Bad(why, "position must be two numbers in mm");
    if (*x < 0 || *x > kWidthMm || *y < 0 || *y > kHeightMm)
      return Bad(why, "position outside the frame (0 to 999.0 by 0 to 561.6 mm)");
    return true;
  }

  // Each down starts a track of its own, so an id that was lifted can be used again and gives a
  // second track.
  bool Down(uint32_t ms, const std::vector<std::string_view>& t, std::string* why) {
    if (t.size() != 5 && t.size() != 6) return Bad(why, "down takes <id> <x_mm> <y_mm> [<d_mm>]");
    TouchTrack track{};
    double x = 0, y = 0;
    if (!Id(t[2], &track.id, why) || !Position(t[3], t[4], &x, &y, why)) return false;
    track.diameter_mm = kDefaultDiameterMm;
    if (t.size() == 6 && (!ParseDouble(t[5], &track.diameter_mm) || track.diameter_mm < 1 ||
                          track.diameter_mm > 100))
      return Bad(why, "diameter must be 1 to 100 mm");
    // Both tests look at the touches down now, not at the tracks so far, so lifting one makes room
    // for another.
    if (down_.count(track.id)) return Bad(why, "touch " + std::to_string(track.id) + " is already down");
    if (static_cast<int>(down_.size()) >= kSceneMaxTouches) return Bad(why, "more than 20 touches down at once");
    // The down position is the first key, so no track is without one; TouchesAt reads
    // `keys.front()` unchecked on the strength of that. The up time is a placeholder until Up or
    // the end of Parse sets it.
    track.keys.push_back({ms, x, y});
    track.up_ms = 0;
    // An index stays right when the vector grows and moves its tracks, where a pointer would not.
    // It is taken before the push, so it is the new track's.
    down_[track.id] = scene_.tracks.size();
    scene_.tracks.push_back(std::move(track));
    return true;
  }

  // The touch glides in a straight line from its previous key to this one. To rest first and then
  // move, a scene repeats the old position, as "gestures" does at 4850 before the pinch that ends
  // at 5650. Two keys at one time make a jump.
  bool Move(uint32_t ms, const std::vector<std::string_view>& t, std::string* why) {
    if (t.size() != 5) return Bad(why, "move takes <id> <x_mm> <y_mm>");
    uint8_t id = 0;
    double x = 0, y = 0;
    if (!Id(t[2], &id, why) || !Position(t[3], t[4], &x, &y, why)) return false;
    auto it = down_.find(id);
    if (it == down_.end()) return Bad(why, "touch " + std::to_string(id) + " is not down");
    scene_.tracks[it->second].keys.push_back({ms, x, y});
    return true;
  }

  // The lift adds no key, so the touch rests at its last position until `ms`, and is gone at `ms`
  // itself.
  bool Up(uint32_t ms, const std::vector<std::string_view>& t, std::string* why) {
    if (t.size() != 3) return Bad(why, "up takes <id>");
    uint8_t id = 0;
    if (!Id(t[2], &id, why)) return false;
    auto it = down_.find(id);
    if (it == down_.end()) return Bad(why, "touch " + std::to_string(id) + " is not down");
    scene_.tracks[it->second].up_ms = ms;
    down_.erase(it);
    return true;
  }

  static bool Bad(std::string* why, std::string text) {
    *why = std::move(text);
    return false;
  }

  Scene scene_;
  std::map<uint8_t, size_t> down_;  // id -> track index
  uint32_t last_ms_ = 0;
  uint32_t end_ms_ = 0;
  bool ended_ = false;
  bool unplugged_ = false;
};

struct BuiltIn {
  const char* name;
  const char* text;
};

// Frame centre (499.5, 280.8).
const BuiltIn kBuiltIns[] = {
    {"idle", "1000 end\n"},
    {"tap", "0 down 0 499.5 280.8\n100 up 0\n300 end\n"},
    {"double-tap",
     "0 down 0 499.5 280.8\n100 up 0\n250 down 1 501.5 281.8\n350 up 1\n600 end\n"},
    {"drag", "0 down 0 200 280\n1000 move 0 800 280\n1100 up 0\n1300 end\n"},
    {"pinch",
     "0 down 0 449.5 280.8\n0 down 1 549.5 280.8\n"
     "800 move 0 299.5 280.8\n800 move 1 699.5 280.8\n"
     "900 up 0\n900 up 1\n1100 end\n"},
    {"rotate",
     // Two fingers 100 mm from the centre turning a quarter turn in 8 steps.
     "0 down 0 599.5 280.8\n0 down 1 399.5 280.8\n"
     "100 move 0 597.6 261.3\n100 move 1 401.4 300.3\n"
     "200 move 0 591.9 242.5\n200 move 1 407.1 319.1\n"
     "300 move 0 582.6 225.2\n300 move 1 416.4 336.4\n"
     "400 move 0 570.2 210.1\n400 move 1 428.8 351.5\n"
     "500 move 0 555.1 197.7\n500 move 1 443.9 363.9\n"
     "600 move 0 537.8 188.4\n600 move 1 461.2 373.2\n"
     "700 move 0 519.0 182.7\n700 move 1 480.0 378.9\n"
     "800 move 0 499.5 180.8\n800 move 1 499.5 380.8\n"
     "900 up 0\n900 up 1\n1100 end\n"},
    {"ten",
     "0 down 0 150 200\n0 down 1 300 200\n0 down 2 450 200\n0 down 3 600 200\n"
     "0 down 4 750 200\n0 down 5 150 400\n0 down 6 300 400\n0 down 7 450 400\n"
     "0 down 8 600 400\n0 down 9 750 400\n500 up 0\n500 up 1\n500 up 2\n500 up 3\n"
     "500 up 4\n500 up 5\n500 up 6\n500 up 7\n500 up 8\n500 up 9\n700 end\n"},
    {"palm", "0 down 0 499.5 280.8 70\n500 up 0\n700 end\n"},
    {"gestures",
     // One after the other, 1 s apart, fingers lifted 50 ms apart in the order they went
     // down: a tap; the double tap above; a hold of 1 s; a pinch (two fingers 300 mm
     // apart, each 75 mm inwards in 800 ms); a rotation (a finger 73.2 mm right of an
     // anchor turning a quarter circle upwards in 900 ms, an ellipse of 73.2 x 41.1 mm:
     // the same 2400 units across and down); a three-finger swipe 200 mm to the right.
     "0 down 0 499.5 280.8\n100 up 0\n1100 down 1 499.5 280.8\n1200 up 1\n"
     "1350 down 2 501.5 281.8\n1450 up 2\n2450 down 3 499.5 280.8\n3450 up 3\n"
     "4450 down 4 349.5 280.8\n4550 down 5 649.5 280.8\n4850 move 4 349.5 280.8\n"
     "4850 move 5 649.5 280.8\n5650 move 4 424.5 280.8\n5650 move 5 574.5 280.8\n5650 up 4\n"
     "5700 up 5\n6700 down 6 499.5 280.8\n6800 down 7 572.7 280.8\n7100 move 7 572.7 280.8\n"
     "7150 move 7 572.4 277.2\n7200 move 7 571.6 273.7\n7250 move 7 570.2 270.2\n"
     "7300 move 7 568.3 266.7\n7350 move 7 565.8 263.4\n7400 move 7 562.9 260.2\n"
     "7450 move 7 559.5 257.2\n7500 move 7 555.6 254.4\n7550 move 7 551.3 251.7\n"
     "7600 move 7 546.6 249.3\n7650 move 7 541.5 247.1\n7700 move 7 536.1 245.2\n"
     "7750 move 7 530.4 243.6\n7800 move 7 524.5 242.2\n7850 move 7 518.4 241.1\n"
     "7900 move 7 512.2 240.3\n7950 move 7 505.9 239.9\n8000 move 7 499.5 239.7\n8000 up 6\n"
     "8050 up 7\n9050 down 8 349.5 280.8\n9070 down 9 499.5 280.8\n9090 down 10 649.5 280.8\n"
     "9390 move 8 349.5 280.8\n9390 move 9 499.5 280.8\n9390 move 10 649.5 280.8\n"
     "9890 move 8 549.5 280.8\n9890 move 9 699.5 280.8\n9890 move 10 849.5 280.8\n9890 up 8\n"
     "9940 up 9\n9990 up 10\n10500 end\n"},
};

}  // namespace

// Each call gets its own parser, because Parse moves the scene out and leaves its touch map and
// clock as they were. On failure `out` is not written.
bool ParseScene(std::string_view text, Scene* out, std::string* error) {
  SceneParser parser;
  return parser.Parse(text, out, error);
}

std::vector<std::string> BuiltInSceneNames() {
  std::vector<std::string> names;
  for (const BuiltIn& b : kBuiltIns) names.emplace_back(b.name);
  return names;
}

namespace {

// True when a line of `text` holds more than blanks and a comment.
bool SceneHasCommand(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The name must match exactly, case included. No built-in text is empty, so an empty result means
// there is no such scene.
std::string BuiltInSceneText(std::string_view name) {
  for (const BuiltIn& b : kBuiltIns)
    if (name == b.name) return b.text;
  return {};
}

bool LoadScene(const std::string& name_or_path, Scene* out, std::string* error) {
  // A built-in name wins over a file called the same; a path such as "./tap" still reaches the
  // file.
  std::string text = BuiltInSceneText(name_or_path);
  if (!text.empty()) return ParseScene(text, out, error);
  std::error_code ec;
  // On some platforms a folder opens as a stream and fails only when read, so it is caught first
  // with its own message. A path that does not exist comes out false here and fails at the open.
  if (std::filesystem::is_directory(name_or_path, ec)) {
    if (error) *error = name_or_path + ": a folder, not a scene file";
    return false;
  }
  std::ifstream in(name_or_path, std::ios::binary);
  if (!in) {
    if (error) *error = "no built-in scene or readable file named '" + name_or_path + "'";
    return false;
  }
  // Read one byte past the limit so that an over-long file is refused, not cut.
  text.resize(kSceneMaxBytes + 1);
  // A file shorter than the buffer sets the stream's fail bit, which is expected; gcount gives the
  // bytes that really came. A buffer filled to the last byte is over the limit, and Parse refuses
  // it.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::string why;
  if (!ParseScene(text, out, &why)) {
    if (error) *error = name_or_path + ": " + why;
    return false;
  }
  // A file without a single command plays nothing: most likely the wrong file.
  if (!SceneHasCommand(text)) {
    if (error) *error = name_or_path + ": holds no command (an empty scene)";
    return false;
  }
  return true;
}

void TouchesAt(const Scene& scene, double t_ms, std::vector<ActiveTouch>* out) {
  out->clear();
  for (const TouchTrack& track : scene.tracks) {
    // A touch is down from its first key up to but not including its up time: "tap" shows at 0 and
    // 99.9 but not at 100.
    if (t_ms < track.keys.front().t_ms || t_ms >= track.up_ms) continue;
    // The last key at or before t, and the one after it.
    size_t k = 0;
    while (k + 1 < track.keys.size() && track.keys[k + 1].t_ms <= t_ms) ++k;
    const TouchKey& a = track.keys[k];
    double x = a.x_mm, y = a.y_mm;
    // Past the last key there is nothing to head for and the position holds. In "drag" at 250 ms,
    // f = 250 / 1000 = 0.25 and x = 200 + 600 x 0.25 = 350; from 1000 to 1100 it rests at 800.
    if (k + 1 < track.keys.size()) {
      const TouchKey& b = track.keys[k + 1];
      // The search stopped because the next key's time is after t while this one's is not, so the
      // divisor is above 0 even when earlier keys share a time.
      const double f = (t_ms - a.t_ms) / static_cast<double>(b.t_ms - a.t_ms);
      x += (b.x_mm - a.x_mm) * f;
      y += (b.y_mm - a.y_mm) * f;
    }
    out->push_back({track.id, x, y, track.diameter_mm});
  }
}

}  // namespace simframe
