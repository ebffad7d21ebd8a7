// Natural two-finger motions of a hand, played on the simulated frame (the raw-level
// frame over bulk and the HID frame with device-computed points) through the built
// engine, and the gestures it prints (--print-events) checked whole.
//
// The frame is lossless (the scene waits for an engine that falls behind), so a loaded
// machine sees every frame. A played sequence is written as the gesture names without
// the primary-point stream (primarydown, primarymove, primarychanged, primaryup); a run
// of step gestures (moves, directional moves, split and rotation steps) is written as
// the names it holds, in order of first appearance, each with "+", since the number of
// steps follows the frames a motion spans. The expected sequences are regular
// expressions over that text: the recogniser's hold-backs run on the engine's clock, so
// a second finger's down and up that follow each other within a hold-back cancel on a
// busy machine (where the engine plays frames in bursts) and are written optional.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildProgram.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"

namespace helper_gesture_scenes_test {
namespace {

using helpertest::ChildProgram;
using device_test::ScopedEnv;
using helpertest::TempFolder;
using helpertest::WriteText;

const std::string kProgram = std::string(KAVREL_BIN_DIR) + "/KavrelHelper";

bool IsStep(const std::string& name) {
  static const std::set<std::string> kSteps = {
      "move",          "moveright",     "moveup",        "moveleft",      "movedown",      "bigmove",
      "longtimemove",  "splitapart",    "splitclose",    "rotateanticlockwise",            "rotateclockwise",
      "nearparallelmove",               "nearparallelmoveright",          "nearparallelmoveup",
      "nearparallelmoveleft",           "nearparallelmovedown",           "multimove",
      "multimoveright", "multimoveup",  "multimoveleft", "multimovedown"};
  return kSteps.count(name) != 0;
}

// The played gestures of printed output, written as described above.
std::string Sequence(const std::string& out) {
  const std::regex gesture(R"(\d+ gesture ([a-z_]+)( -?[0-9.e+-]+)*)");
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, gesture)) continue;
    const std::string name = m[1];
    if (name.rfind("primary", 0) == 0) continue;
    names.push_back(name);
  }
  std::string text;
  for (size_t i = 0; i < names.size();) {
    if (!IsStep(names[i])) {
      text += (text.empty() ? "" : " ") + names[i++];
      continue;
    }
    std::vector<std::string> run;
    for (; i < names.size() && IsStep(names[i]); ++i) {
      if (std::find(run.begin(), run.end(), names[i]) == run.end()) run.push_back(names[i]);
    }
    for (const std::string& name : run) text += (text.empty() ? "" : " ") + name + "+";
  }
  return text;
}

// The printed output of one engine run cut into its touch sequences (each ends with the
// line of its touchend; an unfinished one is kept as the last).
std::vector<std::string> TouchSequenceTexts(const std::string& out) {
  std::vector<std::string> texts;
  std::string current;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    current += line + "\n";
    if (line.find(" gesture touchend") != std::string::npos) {
      texts.push_back(current);
      current.clear();
    }
  }
  if (current.find(" gesture ") != std::string::npos) texts.push_back(current);
  return texts;
}

// The Sequence of one touch sequence's printed text, marked when it did not end.
std::string SequenceOf(const std::string& text) {
  const bool finished = text.find(" gesture touchend") != std::string::npos;
  return Sequence(text) + (finished ? "" : " (unfinished)");
}

// The gestures printed by one engine run, one Sequence per touch sequence.
std::vector<std::string> Sequences(const std::string& out) {
  std::vector<std::string> sequences;
  for (const std::string& text : TouchSequenceTexts(out)) sequences.push_back(SequenceOf(text));
  return sequences;
}

// How long after the first touch of a touch sequence's printed text the engine saw a
// second one go down (ms on its clock), or nothing when no second went down.
std::optional<uint32_t> SecondDownAfter(const std::string& text) {
  const std::regex down(R"((\d+) down id=(-?\d+) .*)");
  std::optional<std::pair<uint32_t, std::string>> first;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, down)) continue;
    const auto at = static_cast<uint32_t>(std::stoul(m[1]));
    if (!first) {
      first = std::make_pair(at, m[2].str());
    } else if (m[2] != first->second) {
      return at - first->first;
    }
  }
  return std::nullopt;
}

// One engine on one frame model playing a scene file, with folders of its own.
class EngineRun {
 public:
  // `noise_seed` 0 plays the frame steady; any other plays it with a real frame's
  // noise from that seed.
  EngineRun(const std::string& scene_path, bool hid, uint32_t noise_seed = 0) {
    chmod(runtime_.path().c_str(), 0700);
    std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", home_ / "service.jyx");
    ScopedEnv home_env("KAVREL_HOME", home_.path());
    ScopedEnv data_env("KAVREL_DATA_DIR", data_.path());
    ScopedEnv runtime_env("KAVREL_RUNTIME_DIR", runtime_.path());
    ScopedEnv input_env("KAVREL_SYSTEM_INPUT", "off");
    ScopedEnv frame_env("KAVREL_SIMFRAME", scene_path + (hid ? ",hid" : "") + ",lossless" +
                                               (noise_seed != 0 ? ",noise,seed=" + std::to_string(noise_seed) : ""));
    program_ = std::make_unique<ChildProgram>(std::vector<std::string>{kProgram, "--print-events", "--exit-on-removal"});
  }
  // What the engine printed, once it has ended.
  std::string FinishPrinted() {
    EXPECT_TRUE(program_->Started());
    EXPECT_EQ(std::optional<int>(0), program_->Wait(std::chrono::seconds(120)));
    program_->ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(100));
    return program_->Output();
  }

 private:
  TempFolder home_, data_, runtime_;
  std::unique_ptr<ChildProgram> program_;
};

// Motions of a hand played one after the other (each a touch sequence, 1 s apart), and
// the sequence each is expected to give.
struct Motion {
  std::string name;
  std::string keys;      // scene lines from motion time 0 (touch ids of its own)
  uint32_t length_ms;    // when its last touch has lifted
  std::string expected;  // a regular expression matching its Sequence
  // Where set, the one matched instead when the engine saw the second finger go down
  // kLateSecondMs or more after the first: a first finger alone that long may be
  // reported alone (and one seen alone a little shorter may not).
  std::string expected_late_second = {};
};

// The shipped wait for a next touch (60 ms) less a scheduler's slice: the recogniser
// reads its clock a moment after the down is printed, and a busy machine may stretch
// that moment.
constexpr uint32_t kLateSecondMs = 50;

// The frames a scene is played on: both models, steady or with a real frame's noise.
// Noisy, the raw-level frame plays it under five seeds (its beam levels jitter); the
// HID frame's noise (each touch's back-and-forth) is the same under any seed.
struct Frame {
  bool hid;
  uint32_t noise_seed;
  std::string Name() const {
    return std::string(hid ? "HID frame" : "raw-level frame") +
           (noise_seed != 0 ? ", noise seed " + std::to_string(noise_seed) : "");
  }
};
std::vector<Frame> Frames(bool noisy) {
  if (!noisy) return {{false, 0}, {true, 0}};
  return {{false, 1}, {false, 2}, {false, 3}, {false, 4}, {false, 5}, {true, 1}};
}

// Plays the motions in one scene on the frames at once (a long warm-up covers the
// engines' start) and checks each motion's sequence on each.
void PlayOnBothFrames(const std::vector<Motion>& motions, bool noisy = false) {
  TempFolder folder;
  std::string scene = "warmup 800\n";
  uint32_t start = 0;
  for (const Motion& motion : motions) {
    std::istringstream lines(motion.keys);
    for (std::string line; std::getline(lines, line);) {
      const size_t space = line.find(' ');
      scene += std::to_string(start + static_cast<uint32_t>(std::stoul(line.substr(0, space)))) +
               line.substr(space) + "\n";
    }
    start += motion.length_ms + 1000;
  }
  scene += std::to_string(start) + " end\n";
  const std::string path = folder / "hand.scene";
  WriteText(path, scene);
  const std::vector<Frame> frames = Frames(noisy);
  std::vector<std::unique_ptr<EngineRun>> runs;
  for (const Frame& f : frames) runs.push_back(std::make_unique<EngineRun>(path, f.hid, f.noise_seed));
  std::vector<std::vector<std::string>> texts;
  for (auto& run : runs) texts.push_back(TouchSequenceTexts(run->FinishPrinted()));
  for (size_t model = 0; model < frames.size(); ++model) {
    SCOPED_TRACE(frames[model].Name());
    std::vector<std::string> played;
    for (const std::string& text : texts[model]) played.push_back(SequenceOf(text));
    std::string all;
    for (const std::string& s : played) all += "  " + s + "\n";
    ASSERT_EQ(motions.size(), played.size()) << all;
    for (size_t i = 0; i < motions.size(); ++i) {
      const std::optional<uint32_t> second = SecondDownAfter(texts[model][i]);
      const bool late =
          !motions[i].expected_late_second.empty() && second && *second >= kLateSecondMs;
      EXPECT_TRUE(std::regex_match(played[i], std::regex(late ? motions[i].expected_late_second
                                                              : motions[i].expected)))
          << motions[i].name << ": " << played[i] << " (second finger seen "
          << (second ? std::to_string(*second) + " ms" : std::string("never"))
          << " after the first)";
    }
  }
}

// A three-finger tap whose third finger lifts first, the other two then pinching out at
// once: the held-back multiclick is played before the pinch, and the pinch comes out
// with its start and its end.
TEST(GestureScenesTest, PinchRightAfterAThreeFingerTapKeepsItsStartAndEnd) {
  PlayOnBothFrames({{"three-finger tap, then a fast pinch out",
                     "0 down 0 449.5 280.8\n0 down 1 549.5 280.8\n0 down 2 499.5 200.8\n100 up 2\n"
                     "100 move 0 449.5 280.8\n100 move 1 549.5 280.8\n250 move 0 349.5 280.8\n"
                     "250 move 1 649.5 280.8\n300 up 0\n300 up 1\n",
                     300,
                     "touchstart (seconddown secondup )?twopointsend multidown multiup multiclick splitstart "
                     "splitapart\\+ splitend twopointsend touchend"}});
}

// Two fingers resting 71 mm apart on a diagonal and a third tapping where their
// shadows cross: a three-finger tap, on the raw-level frame as well (where the third
// finger's shadows are the two resting fingers' own).
TEST(GestureScenesTest, AThirdFingerTappingWhereTwoRestingFingersShadowsCrossIsAThreeFingerTap) {
  PlayOnBothFrames({{"third finger tapping at the crossing",
                     "0 down 0 400 300\n0 down 1 450 350\n300 down 2 400 350\n400 up 2\n"
                     "400 move 0 400 300\n400 move 1 450 350\n600 up 0\n600 up 1\n",
                     600,
                     "touchstart (seconddown secondup )?twopointsend multidown (multimove\\+ )?multiup "
                     "multiclick twopointsend touchend"}});
}

// Two fingers 120 mm apart on a diagonal, still for 200 ms, turning `degrees` about
// their midpoint in 800 ms (anticlockwise on the screen when positive), lifted 100 ms
// later.
std::string TurnAboutTheMidpoint(double degrees) {
  constexpr double kCentreX = 499.5, kCentreY = 280.8, kRadius = 60, kStart = 30;
  std::ostringstream keys;
  keys.setf(std::ios::fixed);
  keys.precision(1);
  const auto at = [&](uint32_t t, const char* what, int id, double angle) {
    const double a = (angle + 180.0 * id) * std::numbers::pi / 180;
    keys << t << " " << what << " " << id << " " << kCentreX + kRadius * std::cos(a) << " "
         << kCentreY - kRadius * std::sin(a) << "\n";
  };
  for (int id = 0; id < 2; ++id) at(0, "down", id, kStart);
  for (int id = 0; id < 2; ++id) at(200, "move", id, kStart);
  for (int step = 1; step <= 16; ++step) {
    for (int id = 0; id < 2; ++id) at(200 + 50 * step, "move", id, kStart + degrees * step / 16);
  }
  keys << "1100 up 0\n1100 up 1\n";
  return keys.str();
}

// Two fingers turning about their midpoint make the line between them turn while their
// distance stays: measured in millimetres on the 16:9 frame this is a rotation, never a
// split, a quarter turn as well as an eighth, either way round.
TEST(GestureScenesTest, TwoFingersTurningAboutTheirMidpointRotate) {
  const std::string second = "(seconddown secondup )?";
  PlayOnBothFrames({
      {"45 degrees anticlockwise", TurnAboutTheMidpoint(45), 1100,
       "touchstart " + second + "rotatestart rotateanticlockwise\\+ rotateend twopointsend touchend"},
      {"45 degrees clockwise", TurnAboutTheMidpoint(-45), 1100,
       "touchstart " + second + "rotatestart rotateclockwise\\+ rotateend twopointsend touchend"},
      {"90 degrees anticlockwise", TurnAboutTheMidpoint(90), 1100,
       "touchstart " + second + "rotatestart rotateanticlockwise\\+ rotateend twopointsend touchend"},
      {"90 degrees clockwise", TurnAboutTheMidpoint(-90), 1100,
       "touchstart " + second + "rotatestart rotateclockwise\\+ rotateend twopointsend touchend"},
  });
}

// A first finger resting (or moving left at 10 mm/s) for 500 ms, a second landing
// `distance` mm from it in the direction `degrees` (anticlockwise from the right), both
// still for 100 ms, then pinching out by 30 mm each along the line between them in
// 400 ms, lifted 100 ms later.
std::string PinchOutFromADiagonal(double distance, double degrees, bool moving) {
  constexpr double kX = 450, kY = 250;
  const double a = degrees * std::numbers::pi / 180;
  const double ux = std::cos(a), uy = -std::sin(a);
  const double halfway = moving ? kX - 5 : kX;  // at 500 ms
  const double first = moving ? kX - 6 : kX;    // at 600 ms
  const double x1 = kX + distance * ux, y1 = kY + distance * uy;
  std::ostringstream keys;
  keys.setf(std::ios::fixed);
  keys.precision(1);
  keys << "0 down 0 " << kX << " " << kY << "\n500 move 0 " << halfway << " " << kY << "\n500 down 1 " << x1 << " "
       << y1 << "\n600 move 0 " << first << " " << kY << "\n600 move 1 " << x1 << " " << y1 << "\n1000 move 0 "
       << first - 30 * ux << " " << kY - 30 * uy << "\n1000 move 1 " << x1 + 30 * ux << " " << y1 + 30 * uy
       << "\n1100 up 0\n1100 up 1\n";
  return keys.str();
}

// A second finger landing on a diagonal 25 to 80 mm from a first one is two touches from
// its first frame: the raw-level frame sees the shadows of both cross at two more places
// (the x of one and the y of the other), and those are no touches, so the pinch that
// follows is a pinch, never a three-finger tap.
TEST(GestureScenesTest, ASecondFingerOnADiagonalIsNoThreeFingerTap) {
  // The first finger's one-point run (down ... up) and the second's report are held back
  // and may cancel whole on a busy machine.
  const std::string pinch =
      "touchstart (down( move\\+)?( moveleft\\+)? up )?(seconddown secondup )?splitstart splitapart\\+ splitend "
      "twopointsend touchend";
  PlayOnBothFrames({
      {"25 mm up right of a resting finger", PinchOutFromADiagonal(25, 45, false), 1100, pinch},
      {"50 mm up left", PinchOutFromADiagonal(50, 135, false), 1100, pinch},
      {"65 mm down left", PinchOutFromADiagonal(65, -135, false), 1100, pinch},
      {"80 mm, 30 degrees up right", PinchOutFromADiagonal(80, 30, false), 1100, pinch},
      {"30 mm up right of a finger moving slowly", PinchOutFromADiagonal(30, 45, true), 1100, pinch},
      {"55 mm down right of a finger moving slowly", PinchOutFromADiagonal(55, -30, true), 1100, pinch},
  });
}

// Two fingers 40 mm apart scrolling at once: landing together, slowly (20 mm/s) down and
// right and fast (350 mm/s) down; landing a few frames apart, slowly (20 and 30 mm/s).
// Each is the near-parallel family alone.
TEST(GestureScenesTest, TwoFingerScrollsStayNearParallel) {
  const std::string scroll = "nearparalleldown nearparallelmove\\+";
  // Two downs a few frames apart may be played more than the near-down time apart by a
  // busy engine: the wait handler then reports the second finger first. Seen more than
  // the wait for a next touch apart, the first finger's one-point run comes before.
  const std::string second = "touchstart (seconddown secondup )?";
  const std::string late_second = "touchstart (down( move[a-z]*\\+)* up )?(seconddown secondup )?";
  const std::string end = " nearparallelup twopointsend touchend";
  PlayOnBothFrames({
      {"slowly down",
       "0 down 0 479.5 250.8\n0 down 1 519.5 250.8\n1500 move 0 479.5 280.8\n1500 move 1 519.5 280.8\n"
       "1600 up 0\n1600 up 1\n",
       1600, "touchstart " + scroll + "( nearparallelmovedown\\+)?" + end},
      {"slowly right",
       "0 down 0 459.5 260.8\n0 down 1 459.5 300.8\n1500 move 0 489.5 260.8\n1500 move 1 489.5 300.8\n"
       "1600 up 0\n1600 up 1\n",
       1600, "touchstart " + scroll + "( nearparallelmoveright\\+)?" + end},
      {"fast down",
       "0 down 0 479.5 200.8\n0 down 1 519.5 200.8\n400 move 0 479.5 340.8\n400 move 1 519.5 340.8\n"
       "500 up 0\n500 up 1\n",
       500, "touchstart " + scroll + " nearparallelmovedown\\+" + end},
      // The second finger lands a few frames after the first, which is on its way: the
      // first must not be let go of alone while the second is held where it landed.
      {"slowly down, the second finger 30 ms later",
       "0 down 0 479.5 250.8\n30 down 1 519.5 250.8\n30 move 0 479.5 251.4\n1500 move 0 479.5 280.8\n"
       "1500 move 1 519.5 280.8\n1600 up 0\n1600 up 1\n",
       1600, second + scroll + "( nearparallelmovedown\\+)?" + end,
       late_second + scroll + "( nearparallelmovedown\\+)?" + end},
      {"slowly right, the second finger 40 ms later",
       "0 down 0 459.5 260.8\n40 down 1 459.5 300.8\n40 move 0 460.7 260.8\n1000 move 0 489.5 260.8\n"
       "1000 move 1 489.5 300.8\n1100 up 0\n1100 up 1\n",
       1100, second + scroll + "( nearparallelmoveright\\+)?" + end,
       late_second + scroll + "( nearparallelmoveright\\+)?" + end},
  });
}

// Two fingers landing in one frame `apart` mm from each other on the diagonal up and to
// the right, still for 200 ms, then spreading by 30 mm each along it in 400 ms, lifted
// 100 ms later.
std::string SpreadFromALanding(double apart) {
  constexpr double kX = 450, kY = 300;
  const double u = std::sqrt(0.5);
  std::ostringstream keys;
  keys.setf(std::ios::fixed);
  keys.precision(1);
  const double x1 = kX + apart * u, y1 = kY - apart * u;
  keys << "0 down 0 " << kX << " " << kY << "\n0 down 1 " << x1 << " " << y1 << "\n200 move 0 " << kX << " " << kY
       << "\n200 move 1 " << x1 << " " << y1 << "\n600 move 0 " << kX - 30 * u << " " << kY + 30 * u
       << "\n600 move 1 " << x1 + 30 * u << " " << y1 - 30 * u << "\n700 up 0\n700 up 1\n";
  return keys.str();
}

// Fingers that land together, pass each other or lead one another keep one gesture:
// two fingers landing in one frame on a diagonal and spreading are a pinch (never a
// three- or four-finger gesture of the crossings of their shadows); two fingers on
// crossing paths at right angles (120 mm/s, the first passing the second's x about
// 70 mm from it) are one split from landing to lift; a fast two-finger scroll along
// the line between the fingers, whose second finger a frame holds where it landed for
// a few frames while the first is on its way, is the near-parallel family alone. Each
// under a real frame's noise, five seeds on the raw-level frame.
TEST(GestureScenesTest, FingersLandingTogetherOrCrossingKeepOneGesture) {
  const std::string pinch = "touchstart (seconddown secondup |nearparalleldown (nearparallelmove\\+ )?nearparallelup )?"
                            "splitstart splitapart\\+ splitend twopointsend touchend";
  PlayOnBothFrames({
      {"landing together 27 mm apart, spreading", SpreadFromALanding(27), 700, pinch},
      {"landing together 60 mm apart, spreading", SpreadFromALanding(60), 700, pinch},
      {"crossing paths at right angles",
       "0 down 0 380 300\n0 down 1 450 180\n200 move 0 380 300\n200 move 1 450 180\n"
       "1200 move 0 500 300\n1200 move 1 450 300\n1300 up 0\n1300 up 1\n",
       1300, "touchstart (seconddown secondup )?splitstart (split(apart|close)\\+ )+splitend twopointsend touchend"},
      {"fast scroll left along the line",
       "0 down 0 520 280.8\n0 down 1 560 280.8\n300 move 0 380 280.8\n300 move 1 420 280.8\n"
       "400 up 0\n400 up 1\n",
       400, "touchstart nearparalleldown nearparallelmove\\+( nearparallelmoveleft\\+)? nearparallelup twopointsend "
            "touchend"},
  }, true);
}

// The angle (degrees, anticlockwise positive) the rotation steps of printed output add
// up to.
double TurnedDegrees(const std::string& out) {
  const std::regex step(R"(\d+ gesture (rotateanticlockwise|rotateclockwise) ([0-9.e+-]+).*)");
  double turned = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, step)) continue;
    const double angle = std::stod(m[2]) * 180 / std::numbers::pi;
    turned += m[1] == "rotateanticlockwise" ? angle : -angle;
  }
  return turned;
}

// A thumb resting and a finger landing with it 60 mm up and to its right (20 or 85
// degrees from the right), the finger turning about the thumb by 65 degrees from the
// moment it lands (in 650 ms), either way round: the rotation waits for the thumb's
// hold (it may be held where it landed) and then reports the whole turn. Landing that
// close together the pair starts near-parallel, and may report the finger's first
// moves so. Under a real frame's noise, five seeds on the raw-level frame.
TEST(GestureScenesTest, ARotationAboutARestingThumbReportsTheWholeTurn) {
  for (const double degrees : {65.0, -65.0}) {
    SCOPED_TRACE(degrees);
    TempFolder folder;
    std::ostringstream scene;
    scene.setf(std::ios::fixed);
    scene.precision(1);
    const double from = degrees > 0 ? 20 : 85;
    const auto at = [&](double angle) {
      const double a = angle * std::numbers::pi / 180;
      return std::make_pair(450 + 60 * std::cos(a), 300 - 60 * std::sin(a));
    };
    scene << "warmup 800\n0 down 0 450 300\n0 down 1 " << at(from).first << " " << at(from).second << "\n";
    for (int step = 1; step <= 13; ++step) {
      const double a = (from + degrees * step / 13) * std::numbers::pi / 180;
      scene << 50 * step << " move 1 " << 450 + 60 * std::cos(a) << " " << 300 - 60 * std::sin(a) << "\n";
    }
    scene << "750 up 0\n750 up 1\n1750 end\n";
    const std::string path = folder / "turn.scene";
    WriteText(path, scene.str());
    const std::vector<Frame> frames = Frames(true);
    std::vector<std::unique_ptr<EngineRun>> runs;
    for (const Frame& f : frames) runs.push_back(std::make_unique<EngineRun>(path, f.hid, f.noise_seed));
    std::vector<std::string> printed;
    for (auto& run : runs) printed.push_back(run->FinishPrinted());
    for (size_t model = 0; model < frames.size(); ++model) {
      SCOPED_TRACE(frames[model].Name());
      const std::vector<std::string> sequences = Sequences(printed[model]);
      ASSERT_EQ(sequences.size(), 1u);
      const std::string way = degrees > 0 ? "rotateanticlockwise" : "rotateclockwise";
      EXPECT_TRUE(std::regex_match(sequences[0],
                                   std::regex("touchstart (seconddown secondup |nearparalleldown (nearparallel[a-z]+\\+ )*"
                                              "nearparallelup )?rotatestart " + way + "\\+ rotateend twopointsend touchend")))
          << sequences[0];
      EXPECT_NEAR(TurnedDegrees(printed[model]), degrees, 6);
    }
  }
}

}  // namespace
}  // namespace helper_gesture_scenes_test
