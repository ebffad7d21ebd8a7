// Black-box tests of libKavrelPanelMath.so: loaded from the program folder like the
// device layer's binding loads it, driven only through its nine exports.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "device/points/PanelMathApi.h"
#include "panelmath/test/LevelFrameGenerator.h"
#include "platform/DynamicLibrary.h"
#include "platform/test/LibraryExports.h"

namespace panelmath_abi_test {
extern "C" int PanelMathInitRecordSizeFromC(void);
extern "C" int PanelMathSerialOffsetFromC(void);
}  // namespace panelmath_abi_test

namespace panelmath_abi_test {
namespace {

using panelmath::test::Disc;
using panelmath::test::LevelFrameGenerator;
using panelmath::test::PanelLayout;

// Compared as an exact set with what the library defines, so a new export has to be added here as
// well as to Api.
const char* const kExports[] = {"InitADPDDevice", "ADPDCalculate", "AD4KCalculate",
                                "ADTACalculate",  "ADGetStatus",   "ADGoto9Axis",
                                "ADReturn9Axis",  "SetCallBackFun", "Return4KQuery"};

// The pointer types come from the header's declarations, so a changed signature shows up at
// compile time in the calls below. The pointers are good only while lib is alive, which is why
// both are kept together.
struct Api {
  std::unique_ptr<platform::DynamicLibrary> lib;
  decltype(&InitADPDDevice) init = nullptr;
  decltype(&ADPDCalculate) calculate = nullptr;
  decltype(&AD4KCalculate) calculate4k = nullptr;
  decltype(&ADTACalculate) calculateTa = nullptr;
  decltype(&ADGetStatus) getStatus = nullptr;
  decltype(&ADGoto9Axis) goto9 = nullptr;
  decltype(&ADReturn9Axis) return9 = nullptr;
  decltype(&SetCallBackFun) setCallback = nullptr;
  decltype(&Return4KQuery) query = nullptr;

  // Fails when the library cannot be opened or when any one name is missing. The lookups are not
  // given the error string, so it describes only a failed open.
  bool Load(std::string* error) {
    lib = platform::DynamicLibrary::Open(KAVREL_PANELMATH_SO, error);
    if (!lib) return false;
    init = lib->Function<decltype(init)>("InitADPDDevice");
    calculate = lib->Function<decltype(calculate)>("ADPDCalculate");
    calculate4k = lib->Function<decltype(calculate4k)>("AD4KCalculate");
    calculateTa = lib->Function<decltype(calculateTa)>("ADTACalculate");
    getStatus = lib->Function<decltype(getStatus)>("ADGetStatus");
    goto9 = lib->Function<decltype(goto9)>("ADGoto9Axis");
    return9 = lib->Function<decltype(return9)>("ADReturn9Axis");
    setCallback = lib->Function<decltype(setCallback)>("SetCallBackFun");
    query = lib->Function<decltype(query)>("Return4KQuery");
    return init && calculate && calculate4k && calculateTa && getStatus && goto9 && return9 && setCallback &&
           query;
  }
};

TEST(PanelMathAbiTest, LibraryLivesInTheProgramFolderAndExportsExactlyTheNineNames) {
  const std::string path = KAVREL_PANELMATH_SO;
  EXPECT_EQ(path, std::string(KAVREL_BIN_DIR) + "/" + platform::LibraryFileName("KavrelPanelMath.dll"));

  Api api;
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;

  // A fatal failure inside a helper only leaves the helper; this macro makes it end the test too.
  ASSERT_NO_FATAL_FAILURE(
      platformtest::ExpectDefinesExactly(path, std::set<std::string>(std::begin(kExports), std::end(kExports))));
}

TEST(PanelMathAbiTest, HeaderCompilesAsCWithTheSameLayout) {
  // Both numbers come from functions with C linkage. 0x96 is 150, which leaves 14 bytes from the
  // start of the serial to the end of the 164-byte record.
  EXPECT_EQ(PanelMathInitRecordSizeFromC(), 164);
  EXPECT_EQ(PanelMathSerialOffsetFromC(), 0x96);
}

// Needs more than 32 bits, so a result cut to int anywhere on the way would be noticed.
int64_t Answer() { return 0x123456789LL; }

TEST(PanelMathAbiTest, StubsFlagsAndCallback) {
  Api api;
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;

  // Storing null first clears the callback, so the query below has a known start.
  EXPECT_EQ(api.setCallback(nullptr), 0);
  EXPECT_EQ(api.query(), 0);  // no callback stored
  // The expected return value is the callback's address cut to int, which for null is 0.
  EXPECT_EQ(api.setCallback(&Answer), static_cast<int>(reinterpret_cast<intptr_t>(&Answer)));
  EXPECT_EQ(api.query(), 0x123456789LL);

  EXPECT_EQ(api.goto9(), 1);
  EXPECT_EQ(api.return9(), 1);

  // The third kind of frame computes nothing and touches nothing.
  uint8_t packet[64] = {0x66, 0x55, 0x44, 0x33};
  std::array<uint8_t, PANELMATH_OUT_BYTES> out;
  // Fill values that differ from zero, so that even a write of zeros would be seen.
  out.fill(0xEE);
  int status = 7;
  std::array<int, 128> record;
  record.fill(-5);
  EXPECT_EQ(api.calculateTa(packet, sizeof packet, out.data(), &status, record.data(), 1), 0);
  EXPECT_EQ(api.calculateTa(nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(status, 7);
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  for (int v : record) ASSERT_EQ(v, -5);
}

// Frames through the learning period up to the first frames after it; what
// ADGetStatus and the status word say on the way.
struct StatusCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  bool windowed;
  const char* serial;
  // 0 in the case that goes on to ask for windows, 1 in the cases that do not.
  int status_at_148;
  bool asks_for_windows;
};

class PanelMathStatusSequenceTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PanelMathStatusSequenceTest, LearningThenReadyOrWindowRequest) {
  const StatusCase& c = GetParam();
  Api api;
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;

  PanelLayout layout;
  layout.nx = 40;
  layout.ny = 24;
  layout.windowed = c.windowed;
  layout.serial = c.serial;
  LevelFrameGenerator gen(layout);
  const PanelMathInitRecord record = gen.InitRecord();
  ASSERT_EQ(api.init(&record, 0), 1);
  // -1 holds from initialisation to the first frame; the frames of the warm-up then give 0.
  EXPECT_EQ(api.getStatus(), -1);

  std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
  std::array<int, 128> words{};
  int status = -1;
  // All frames share out, status and words, so a value checked after one call may stem from an
  // earlier one unless it is reset in between.
  auto feed = [&](const std::vector<uint8_t>& frame) {
    return api.calculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data());
  };
  const auto warm_up = gen.WarmUp();
  for (size_t f = 0; f < warm_up.size(); ++f) {
    ASSERT_EQ(feed(warm_up[f]), 0);
    ASSERT_EQ(api.getStatus(), 0) << "frame " << f + 1;
  }
  EXPECT_EQ(status, -1);

  EXPECT_EQ(feed(gen.Next()), 0);  // frame 148
  EXPECT_EQ(api.getStatus(), c.status_at_148);

  // Frame 149 with a large shadow: more than ten blocked readings ask for nothing.
  EXPECT_EQ(feed(gen.Next({Disc{900, 600, 300}})), 0);
  EXPECT_EQ(status, -1);

  EXPECT_EQ(feed(gen.Next()), 0);  // frame 150, nothing touched
  if (!c.asks_for_windows) {
    EXPECT_EQ(status, -1);
    return;
  }
  ASSERT_EQ(status, 3);
  // Words 6 and 12 equal the layout's nx and ny, 40 and 24, so a change of the layout has to be
  // made here too.
  const std::array<int, 13> request = {1, 1, 1, 5, 1, 0, 40, 1, 1, 5, 1, 0, 24};
  for (size_t i = 0; i < request.size(); ++i) EXPECT_EQ(words[i], request[i]) << "word " << i;
  EXPECT_EQ(words[13], 0);

  // The host keeps status 3; the next such frame and all later ones answer -1.
  EXPECT_EQ(feed(gen.Next()), 0);
  EXPECT_EQ(status, -1);
  // status already holds -1 from the call before; setting it to 0 proves that the next call writes
  // it.
  status = 0;
  EXPECT_EQ(feed(gen.Next()), 0);
  EXPECT_EQ(status, -1);
  // A new device initialisation starts over.
  ASSERT_EQ(api.init(&record, 0), 1);
  EXPECT_EQ(api.getStatus(), -1);
}

// The second case differs from the third only in its serial, which shows that the windowed flag
// alone does not lead to a window request.
INSTANTIATE_TEST_SUITE_P(
    Panels, PanelMathStatusSequenceTest,
    ::testing::Values(StatusCase{"NotWindowed", false, "SIM0000000000", 1, false},
                      StatusCase{"ModelFamilyFromSerial", true, "VN5A0000000000", 1, false},
                      StatusCase{"Windowed", true, "SIM0000000000", 0, true}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(PanelMathAbiTest, RefusedPanelAndShortPacketComputeNothing) {
  Api api;
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;
  PanelLayout layout;
  LevelFrameGenerator gen(layout);
  const auto frame = gen.Next();
  std::array<uint8_t, PANELMATH_OUT_BYTES> out{};
  std::array<int, 128> words{};
  int status = 5;

  PanelMathInitRecord record = gen.InitRecord();
  ASSERT_EQ(api.init(&record, 0), 1);
  // One byte short of a full frame. The call returns 0 and still writes status, which goes from 5
  // to -1.
  EXPECT_EQ(api.calculate(frame.data(), static_cast<int>(frame.size()) - 1, out.data(), &status, words.data()), 0);
  EXPECT_EQ(status, -1);

  record.channelsY = 4;  // neither 0 nor the X channel count
  testing::internal::CaptureStderr();
  // Initialisation returns 1 even for a refused panel, so the test looks for the refusal in the
  // captured stderr and in the results of the calls that follow.
  EXPECT_EQ(api.init(&record, 0), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  // Set away from -1 again, so the check below cannot pass on the value left by the short packet.
  status = 5;
  EXPECT_EQ(api.calculate(frame.data(), static_cast<int>(frame.size()), out.data(), &status, words.data()), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(api.getStatus(), -1);
}

}  // namespace
}  // namespace panelmath_abi_test
