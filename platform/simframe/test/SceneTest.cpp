/*
 * Checks the scene parser, the loader for built-in scenes and files, and the positions computed
 * between a touch's keys. A scene text becomes tracks, one for each touch from down to up, beside
 * lists of plug times and frame events; TouchesAt then turns a track and a time into the touches
 * that are down. The refusal tests hold two rules: an error begins with the line it was found on,
 * and a refused scene leaves the caller's object as it was.
 */
#include "platform/simframe/Scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace simframe {
namespace simframe_scene_test {
namespace {

TEST(SceneTest, ParsesEveryCommand) {
  const char* text =
      "# a comment line\n"
      "model hid\n"
      "rate 50   # trailing comment\n"
      "warmup 0\n"
      "\n"
      "0 down 3 10 20 15.5\n"
      "100 move 3 110 220\n"
      "150 unplug\n"
      "160 plug\n"
      "200 up 3\n"
      "250 down 4 999.0 561.6\n"
      "400 end\n";
  Scene s;
  std::string error;
  ASSERT_TRUE(ParseScene(text, &s, &error)) << error;
  EXPECT_EQ(s.model, Model::kHid);
  EXPECT_EQ(s.rate_fps, 50);
  EXPECT_EQ(s.warmup_frames, 0);
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].id, 3);
  EXPECT_DOUBLE_EQ(s.tracks[0].diameter_mm, 15.5);
  // The down and the move make one key each; the up adds none and only sets the track's end.
  // Unplugging at 150 does not cut the track short either.
  EXPECT_EQ(s.tracks[0].keys.size(), 2u);
  EXPECT_EQ(s.tracks[0].up_ms, 200u);
  // Touch 4 gives no diameter, so it takes the default.
  EXPECT_DOUBLE_EQ(s.tracks[1].diameter_mm, kDefaultDiameterMm);
  EXPECT_EQ(s.tracks[1].up_ms, 400u);  // still down at the end: lifted there
  EXPECT_EQ(s.unplug_ms, std::vector<uint32_t>{150});
  EXPECT_EQ(s.plug_ms, std::vector<uint32_t>{160});
  EXPECT_EQ(s.end_ms, 400u);
}

TEST(SceneTest, FirmwareLineSetsString4AndHighDensity) {
  Scene s;
  std::string error;
  ASSERT_TRUE(ParseScene("model hid\n1000 end\n", &s, &error)) << error;
  EXPECT_EQ(s.firmware, "22.20.07");
  EXPECT_FALSE(s.high_density);
  // No `model` line is given here, yet the line sets model B's string, with its letters kept in
  // the case they were written.
  ASSERT_TRUE(ParseScene("firmware 1a.05.0F hd\n1000 end\n", &s, &error)) << error;
  EXPECT_EQ(s.firmware, "1a.05.0F");
  EXPECT_TRUE(s.high_density);
}

TEST(SceneTest, ModelAFirmwareAndFrameEvents) {
  Scene s;
  std::string error;
  ASSERT_TRUE(ParseScene("1000 end\n", &s, &error)) << error;
  EXPECT_EQ(s.bulk_firmware_major, 22);
  EXPECT_EQ(s.bulk_firmware_minor, 20);
  EXPECT_EQ(s.bulk_firmware_build, 5);
  EXPECT_TRUE(s.events.empty());
  ASSERT_TRUE(ParseScene("firmware 11.05.1005\n10 power 2\n20 dark x 180 5\n20 dark y 0 1\n"
                         "30 ambient 240\n40 clear\n50 readfail 3\n60 end\n",
                         &s, &error))
      << error;
  // The four-digit build marks this as model A's form: it is read as decimal numbers, so "05"
  // becomes 5.
  EXPECT_EQ(s.bulk_firmware_major, 11);
  EXPECT_EQ(s.bulk_firmware_minor, 5);
  EXPECT_EQ(s.bulk_firmware_build, 1005);
  EXPECT_EQ(s.firmware, "22.20.07");  // model B's string is another line's
  using K = FrameEvent::Kind;
  ASSERT_EQ(s.events.size(), 6u);
  EXPECT_EQ(s.events[0].kind, K::kPower);
  EXPECT_EQ(s.events[0].value, 2u);
  EXPECT_EQ(s.events[1].kind, K::kDark);
  EXPECT_FALSE(s.events[1].y_side);
  // LEDs 180 to 184, right up to the last one on the X side. Starting at 181 with the same count
  // is among the refused cases below.
  EXPECT_EQ(s.events[1].first, 180);
  EXPECT_EQ(s.events[1].count, 5);
  EXPECT_TRUE(s.events[2].y_side);
  EXPECT_EQ(s.events[3].kind, K::kAmbient);
  EXPECT_EQ(s.events[3].value, 240u);
  EXPECT_EQ(s.events[4].kind, K::kClear);
  EXPECT_EQ(s.events[5].kind, K::kReadFail);
  EXPECT_EQ(s.events[5].count, 3);
  EXPECT_EQ(s.events[5].t_ms, 50u);
}

TEST(SceneTest, DefaultsAndImplicitEnd) {
  Scene s;
  std::string error;
  ASSERT_TRUE(ParseScene("10 down 0 1 1\n70 up 0\n", &s, &error)) << error;
  EXPECT_EQ(s.model, Model::kBulk);
  EXPECT_EQ(s.rate_fps, 100);
  EXPECT_EQ(s.warmup_frames, 300);
  // Without an `end` line the scene ends at its last command.
  EXPECT_EQ(s.end_ms, 70u);
}

TEST(SceneTest, RefusesMalformedScenesNamingTheLine) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  std::string twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one += "0 down " + std::to_string(i) + " 10 10\n";
  const Case cases[] = {
      {"model usb\n", "line 1: unknown model"},
      {"rate 0\n", "line 1: rate must be"},
      {"rate 1001\n", "line 1: rate must be"},
      {"rate fast\n", "line 1: rate takes"},
      {"warmup -1\n", "line 1: warmup must be"},
      {"# c\njump\n", "line 2: unknown command"},
      {"0 wiggle 1\n", "line 1: unknown command"},
      {"3600001 end\n", "line 1: time must be"},
      {"-5 end\n", "line 1: time must be"},
      {"100 end\n50 end\n", "line 2: time goes backwards"},
      {"100 end\n100 down 0 1 1\n", "line 2: command after end"},
      {"0 down 256 10 10\n", "line 1: id must be"},
      {"0 down 1 1000 10\n", "line 1: position outside"},
      {"0 down 1 10 561.7\n", "line 1: position outside"},
      {"0 down 1 -1 10\n", "line 1: position outside"},
      {"0 down 1 10 ten\n", "line 1: position must be"},
      {"0 down 1 10 10 0.5\n", "line 1: diameter must be"},
      {"0 down 1 10 10 101\n", "line 1: diameter must be"},
      {"0 down 1 10 10\n5 down 1 20 20\n", "line 2: touch 1 is already down"},
      {"0 move 1 10 10\n", "line 1: touch 1 is not down"},
      {"0 down 1 1 1\n1 up 1\n2 up 1\n", "line 3: touch 1 is not down"},
      {"0 down 1 10\n", "line 1: down takes"},
      {"0 up\n", "line 1: up takes"},
      {"0 end now\n", "line 1: end takes"},
      {"0 plug\n", "line 1: plug while plugged"},
      {"0 unplug\n1 unplug\n", "line 2: unplug while unplugged"},
      {twenty_one, "line 21: more than 20 touches"},
      {std::string(kSceneMaxBytes + 1, '#'), "line 0: scene larger"},
      {std::string(kSceneMaxLines + 1, '\n'), "line 10001: more than 10000 lines"},
      {"firmware\n", "line 1: firmware takes"},
      {"firmware 10.05.03 ld\n", "line 1: firmware takes"},
      {"firmware 10.05\n", "line 1: firmware must be"},
      {"firmware 1g.05.03\n", "line 1: firmware must be"},
      {"firmware 10:05:03\n", "line 1: firmware must be"},
      {"firmware 11.05.10x5\n", "line 1: firmware must be"},
      {"firmware 11.5.10055\n", "line 1: firmware must be"},
      {"0 power 65536\n", "line 1: power takes"},
      {"0 power\n", "line 1: power takes"},
      {"0 dark z 0 1\n", "line 1: dark takes"},
      {"0 dark x 181 5\n", "line 1: dark LEDs must lie within 0 to 184"},
      {"0 dark y 0 0\n", "line 1: dark LEDs must lie within 0 to 103"},
      {"0 dark y -1 2\n", "line 1: dark LEDs must lie"},
      {"0 ambient 256\n", "line 1: ambient takes"},
      {"0 clear all\n", "line 1: clear takes"},
      {"0 readfail 0\n", "line 1: readfail takes"},
      {"5 end\n6 readfail 1\n", "line 2: command after end"},
  };
  for (const Case& c : cases) {
    Scene s;
    // A value that none of the cases sets and that is not the default, so even a reset of the
    // output would show.
    s.rate_fps = 77;
    std::string error;
    EXPECT_FALSE(ParseScene(c.text, &s, &error)) << c.text.substr(0, 40);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves its wording after that free.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(s.rate_fps, 77);  // a refused scene leaves the output alone
  }
}

TEST(SceneTest, BuiltInScenesParse) {
  const auto names = BuiltInSceneNames();
  // The order is pinned as well as the names: a new built-in scene has to be added here at its
  // place.
  EXPECT_EQ(names, (std::vector<std::string>{"idle", "tap", "double-tap", "drag", "pinch",
                                             "rotate", "ten", "palm", "gestures"}));
  for (const auto& name : names) {
    Scene s;
    std::string error;
    EXPECT_TRUE(LoadScene(name, &s, &error)) << name << ": " << error;
  }
  Scene palm;
  // A null error pointer is allowed when the caller does not need the reason.
  ASSERT_TRUE(LoadScene("palm", &palm, nullptr));
  EXPECT_DOUBLE_EQ(palm.tracks.at(0).diameter_mm, 70.0);
  Scene ten;
  ASSERT_TRUE(LoadScene("ten", &ten, nullptr));
  std::vector<ActiveTouch> touches;
  // All ten touches must be down together at 100 ms.
  TouchesAt(ten, 100, &touches);
  EXPECT_EQ(touches.size(), 10u);
}

TEST(SceneTest, LoadsFilesAndNamesTheFileInErrors) {
  const std::string path = ::testing::TempDir() + "/simframe_scene.txt";
  {
    // The inner block closes the file, and so writes it out, before LoadScene opens it.
    std::ofstream out(path);
    out << "model hid\n0 down 0 1 1\nbogus\n";
  }
  Scene s;
  std::string error;
  EXPECT_FALSE(LoadScene(path, &s, &error));
  // The loader puts the path in front of the parser's own message, which keeps its line number.
  EXPECT_EQ(error, path + ": line 3: unknown command 'bogus'");
  {
    std::ofstream out(path);
    out << "model hid\n0 down 0 1 1\n";
  }
  EXPECT_TRUE(LoadScene(path, &s, &error)) << error;
  EXPECT_EQ(s.model, Model::kHid);
  // An empty file, one of comments only, and a folder play nothing: refused.
  for (const char* text : {"", "# a comment only\n\n"}) {
    {
      std::ofstream out(path);
      out << text;
    }
    EXPECT_FALSE(LoadScene(path, &s, &error)) << text;
    EXPECT_EQ(error, path + ": holds no command (an empty scene)");
  }
  EXPECT_FALSE(LoadScene(::testing::TempDir(), &s, &error));
  // Only part of the message is compared, so the path in front of it does not matter.
  EXPECT_NE(std::string::npos, error.find("a folder, not a scene file")) << error;
  std::remove(path.c_str());
  // The same path once more, now that the file is gone: a missing file is refused too.
  EXPECT_FALSE(LoadScene(path, &s, &error));
}

TEST(SceneTest, TouchesMoveLinearlyBetweenKeys) {
  Scene s;
  // The touch moves for 100 ms, then for 200 ms, and rests for the last 100 ms before it lifts.
  ASSERT_TRUE(ParseScene("100 down 5 100 100\n200 move 5 200 150\n400 move 5 200 350\n"
                         "500 up 5\n600 end\n",
                         &s, nullptr));
  struct Row {
    double t;
    bool down;
    double x, y;
  };
  // At 150 the touch is halfway along the first move: x = 150, y = 125. At 300 it is halfway along
  // the second, y = 250, and after the last key at 400 it stays put. The down time is included and
  // the up time is not: present at 100 and 499.9, gone at 500.
  const Row rows[] = {{99, false, 0, 0},      {100, true, 100, 100}, {150, true, 150, 125},
                      {200, true, 200, 150},  {300, true, 200, 250}, {450, true, 200, 350},
                      {499.9, true, 200, 350}, {500, false, 0, 0}};
  for (const Row& r : rows) {
    std::vector<ActiveTouch> t;
    TouchesAt(s, r.t, &t);
    // Must stop the test on a mismatch, because the first touch is read below.
    ASSERT_EQ(t.size(), r.down ? 1u : 0u) << r.t;
    if (!r.down) continue;
    EXPECT_EQ(t[0].id, 5);
    EXPECT_NEAR(t[0].x_mm, r.x, 1e-9) << r.t;
    EXPECT_NEAR(t[0].y_mm, r.y, 1e-9) << r.t;
  }
}

// Scrambled scene text never crashes the parser: it is taken or refused with a line.
TEST(SceneTest, RandomTextIsTakenOrRefusedWithALine) {
  // Valid words are mixed with numbers that are out of range or odd, such as 1e9 and nan, so that
  // some lines get past the command name and reach the argument checks.
  const char* words[] = {"down", "move", "up", "end", "plug", "unplug", "model", "hid", "rate",
                         "warmup", "0", "5", "255", "999.0", "561.6", "-1", "1e9", "nan",
                         "#", "\n", "\n", " ", "x"};
  // A fixed start makes each run produce the same texts, so a failure can be repeated. It must not
  // be zero, as shifts and exclusive-ors would then yield zero for ever.
  uint32_t state = 12345;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; ++i) {
      text += words[next() % std::size(words)];
      // About one word in three ends its line, which keeps many lines near the length of a real
      // command.
      text += next() % 3 ? " " : "\n";
    }
    Scene s;
    std::string error;
    // Text that happens to be valid is accepted without further checks; a refusal must name a
    // line.
    if (!ParseScene(text, &s, &error)) {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace simframe_scene_test
}  // namespace simframe
