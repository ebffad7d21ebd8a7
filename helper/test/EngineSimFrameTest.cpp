// The console server in-process on the simulated bulk-only frame, found through the
// process's bulk device registry as the program finds it: its answer to
// "GetHardwareProperty", and the frame unplugged in the middle of a drag and plugged
// back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "EngineOnSimFrame.h"
#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/ErrorLogImpl.h"
#include "helper/ConsoleServer.h"

namespace helper_engine_sim_frame_test {
namespace {

using enginetest::EngineOnSimFrame;
using enginetest::WaitFor;
using helpertest::Bytes;
using helpertest::Cat;
using helpertest::Le;
using helpertest::Name;
using helpertest::Wide;

std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The simulated bulk-only frame's descriptor, worked out from what the frame is:
// 185 x 104 LEDs at a 5.4 mm pitch (999.0 x 561.6 mm, whole millimetres), serial
// KSIMB00000001, build word 0x0005 then firmware word 0x2220, flag byte 0,
// mode 16 (not a level-1 firmware), no feature bytes, the product name of a type
// 0x22 frame.
Bytes SimBulkFrameDescriptor() {
  Bytes d = Cat({Le(112), {0xE7, 0x03, 0x31, 0x02}});
  const std::string serial = "KSIMB00000001";
  d.insert(d.end(), serial.begin(), serial.end());
  d.resize(24, 0);
  Bytes rest = Cat({{0x05, 0x00, 0x20, 0x22}, {0x00, 0x00}, {0x00, 0x10}, Bytes(16, 0)});
  d.insert(d.end(), rest.begin(), rest.end());
  const std::string product = "HC Series";
  d.insert(d.end(), product.begin(), product.end());
  d.resize(112, 0);
  return d;
}

TEST(EngineSimFrameTest, BulkOnlyFrameAnswersGetHardwareProperty) {
  EngineOnSimFrame engine("warmup 100\n0 down 0 200 200\n100000 up 0\n100000 end\n");
  ASSERT_TRUE(engine.Settled());
  ASSERT_EQ(0, engine.Server().InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  engine.Dispatch(Cat({Name("OpenUSB"), Wide(Ascii(engine.Path())), Wide("KSIMB00000001"), Le(3)}));
  ASSERT_EQ(std::vector<Bytes>{Cat({Name("OpenUSB"), Wide("KSIMB00000001"), Le(0), Le(3),
                                    Wide(Ascii(engine.Path()))})},
            engine.SentNamed("OpenUSB"));
  const Bytes expected = Cat({Name("GetHardwareProperty"), SimBulkFrameDescriptor()});
  ASSERT_EQ(132u, expected.size());
  // The open reports the frame once its description is in, and never before.
  ASSERT_TRUE(WaitFor([&] { return !engine.SentNamed("GetHardwareProperty").empty(); }));
  for (const Bytes& report : engine.SentNamed("GetHardwareProperty")) EXPECT_EQ(expected, report);

  const size_t before = engine.SentNamed("GetHardwareProperty").size();
  engine.Dispatch(Name("GetHardwareProperty"));
  const std::vector<Bytes> answers = engine.SentNamed("GetHardwareProperty");
  ASSERT_EQ(before + 1, answers.size());
  EXPECT_EQ(expected, answers.back());
}

// Once a touch has gone, the engine's workers sleep through the untouched frames that
// follow: a second of them (real time, so a thread that looked every so often would
// be seen; the stepped frame makes many more than 100 frames in it) wakes none of its
// point handlers, TUIO workers or service link threads, nor the frame's processing
// thread (the bulk data thread takes an untouched frame's light step itself).
TEST(EngineSimFrameTest, AnUntouchedFrameWakesNoWorker) {
  // The system folder an installed service makes, so that the link serves its reply pipe.
  helpertest::TempFolder system_folder;
  device_test::ScopedEnv system_env("KAVREL_SYSTEM_RUNTIME_DIR", system_folder.path());
  EngineOnSimFrame engine("warmup 600\n0 down 0 200 200\n200 move 0 260 200\n300 up 0\n3600000 end\n");
  ASSERT_TRUE(engine.Settled());
  ConsoleServer& server = engine.Server();
  ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  ASSERT_TRUE(server.OpenDevices());
  engine.Frame().Release();
  ASSERT_TRUE(WaitFor([&] {
    const auto points = engine.Kv().Points();
    return !points.empty() && points.back().kind == 2;
  }));
  // The touch woke the point handler and the processing thread: the seams count.
  EXPECT_GT(server.ThreadWakeCounts().point_handlers, 0u);
  EXPECT_GT(server.ThreadWakeCounts().frame_processing, 0u);
  // Let the frames that close the touch's frame pass, then count a second of frames.
  const uint64_t settled = engine.Frame().FramesMade() + 20;
  ASSERT_TRUE(WaitFor([&] { return engine.Frame().FramesMade() >= settled; }));
  const ConsoleServer::WakeCounts before = server.ThreadWakeCounts();
  const uint64_t first = engine.Frame().FramesMade();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(WaitFor([&] { return engine.Frame().FramesMade() >= first + 100; }));
  const ConsoleServer::WakeCounts after = server.ThreadWakeCounts();
  EXPECT_EQ(before.point_handlers, after.point_handlers);
  EXPECT_EQ(before.tuio, after.tuio);
  EXPECT_EQ(before.service_link, after.service_link);
  EXPECT_EQ(before.main, after.main);
  EXPECT_EQ(before.frame_processing, after.frame_processing);
}

// Ten touches moving in every frame: the point handler's worker wakes at most once per
// frame that the frame made (the frame's end wakes it for all of the frame's events).
TEST(EngineSimFrameTest, TenMovingTouchesWakeThePointHandlerAtMostOncePerFrame) {
  helpertest::TempFolder system_folder;
  device_test::ScopedEnv system_env("KAVREL_SYSTEM_RUNTIME_DIR", system_folder.path());
  std::string scene = "warmup 600\n";
  for (int k = 0; k < 10; ++k) scene += "0 down " + std::to_string(k) + " " + std::to_string(120 + 80 * k) + " 200\n";
  for (int k = 0; k < 10; ++k) scene += "600 move " + std::to_string(k) + " " + std::to_string(150 + 80 * k) + " 320\n";
  for (int k = 0; k < 10; ++k) scene += "600 up " + std::to_string(k) + "\n";
  scene += "3600000 end\n";
  EngineOnSimFrame engine(scene);
  ASSERT_TRUE(engine.Settled());
  ConsoleServer& server = engine.Server();
  ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
  ASSERT_TRUE(server.OpenDevices());
  const uint64_t frames_before = engine.Frame().FramesMade();
  const uint64_t wakes_before = server.ThreadWakeCounts().point_handlers;
  engine.Frame().Release();
  ASSERT_TRUE(WaitFor([&] {
    const auto points = engine.Kv().Points();
    return std::count_if(points.begin(), points.end(), [](const auto& p) { return p.kind == 2; }) >= 10;
  }));
  const uint64_t wakes = server.ThreadWakeCounts().point_handlers - wakes_before;
  const uint64_t frames = engine.Frame().FramesMade() - frames_before;
  const auto points = engine.Kv().Points();
  const auto moves = std::count_if(points.begin(), points.end(), [](const auto& p) { return p.kind == 1; });
  EXPECT_GE(moves, 10 * 20);  // the touches moved through many frames
  EXPECT_GT(wakes, 0u);
  EXPECT_LE(wakes, frames);
}

// A drag that loses its frame: the frame goes under the finger, comes back, and a
// second touch follows once the new screen's light scaling has settled.
constexpr char kReplugScene[] =
    "warmup 600\n"
    "0 down 0 200 200\n1500 move 0 300 200\n1500 unplug\n1600 up 0\n1700 plug\n"
    "8000 down 1 500 300\n8300 move 1 560 300\n8300 up 1\n8500 end\n";

TEST(EngineSimFrameTest, BulkOnlyFrameUnpluggedMidDragIsOpenedAgainWhenItReturns) {
  helpertest::TempFolder log_folder;
  ErrorLogImpl::Instance().StartLog(log_folder.path(), "replug.log");
  std::string log;
  // A failed step ends the test at once: the engine's log then shows what it saw.
  struct ShowLogOnFailure {
    const helpertest::TempFolder& folder;
    ~ShowLogOnFailure() {
      if (!::testing::Test::HasFailure() || !ErrorLogImpl::Instance().IsOpen()) return;
      ErrorLogImpl::Instance().StopLog();
      std::fprintf(stderr, "engine log:\n%s\n", helpertest::ReadText(folder / "log/replug.log").c_str());
    }
  } show_log{log_folder};
  {
    EngineOnSimFrame engine(kReplugScene);
    ASSERT_TRUE(engine.Settled());
    ConsoleServer& server = engine.Server();
    ASSERT_EQ(0, server.InitFromCfg("/nonexistent/service.jyx", "/nonexistent/kvsvrset.xml"));
    ASSERT_TRUE(server.OpenDevices());
    engine.Frame().Release();
    ASSERT_TRUE(server.HasSingleScreen());

    // The frame goes: the open screen is closed and the tray program told.
    ASSERT_TRUE(WaitFor([&] {
      server.RunPendingDeviceEvents();
      return !server.HasSingleScreen();
    }));
    // (A removal the registry sees in its own pass and the one the screen asks it to
    // look at may both be told.)
    const std::vector<Bytes> plug_out = engine.SentNamed("DevicePlugInOut");
    ASSERT_FALSE(plug_out.empty());
    for (const Bytes& message : plug_out) {
      EXPECT_EQ(Cat({Name("DevicePlugInOut"), Wide(Ascii(engine.Path())), Le(1)}), message);
    }
    // The finger is let go when the frame goes (the points reach the gesture layer
    // through the point worker).
    ASSERT_TRUE(WaitFor([&] {
      const auto points = engine.Kv().Points();
      return !points.empty() && points.back().kind == 2;
    }));
    const std::vector<JY_KV_Service::PointItem> first = engine.Kv().Points();
    EXPECT_EQ(0, first.front().kind);
    EXPECT_EQ(1, std::count_if(first.begin(), first.end(), [](const auto& p) { return p.kind == 2; }));

    // Time runs on while the frame is away; when it is back it is opened again. Until
    // the engine has it open, the frame makes no frames of the scene: in stepped time
    // the registry's look at the returned frame would otherwise play the scene on.
    engine.Frame().Hold();
    for (int frames = 0; frames < 1000 && !engine.Frame().IsPlugged(); ++frames) {
      engine.Frame().AdvanceFrames(1);
    }
    ASSERT_TRUE(engine.Frame().IsPlugged());
    ASSERT_TRUE(WaitFor([&] {
      server.RunPendingDeviceEvents();
      return server.HasSingleScreen();
    }));
    engine.Frame().Release();

    // The touch after the return reaches the gesture layer, down to up.
    ASSERT_TRUE(WaitFor([&] {
      const auto points = engine.Kv().Points();
      return points.size() > first.size() && points.back().kind == 2;
    }));
    const auto points = engine.Kv().Points();
    EXPECT_EQ(0, points[first.size()].kind);
  }
  ErrorLogImpl::Instance().StopLog();
  log = helpertest::ReadText(log_folder / "log/replug.log");
  EXPECT_EQ(std::string::npos, log.find("open first screen fail")) << log;
  EXPECT_EQ(std::string::npos, log.find("no device is opened")) << log;
}

}  // namespace
}  // namespace helper_engine_sim_frame_test
