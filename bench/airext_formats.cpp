// deps: airext_core
// The extension's formats: reply 1 with its 19 property values (16 boards a side, a
// series name) built and written (target: under 10 us); ParseRecord per frame block
// of a 200 x 150 LED log with 9 axes a side; and inflating a log entry of a
// password-protected archive from memory (reported as bytes per second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "airext/AneReply.h"
#include "airext/StringLogFileReader.h"
#include "device/protocol/RawDataLogText.h"
#include "foundation/ZipArchiveReader.h"
#include "foundation/ZipArchiveWriter.h"

namespace {

// The log header and the frame blocks must agree on these sizes. LogText writes the axis count
// into its header as a literal 9, so a change of kAxes needs that text changed too.
constexpr int kLx = 200, kLy = 150, kAxes = 9;

void BM_ReplyOfDeviceProperty(benchmark::State& state) {
  JY_ANE::DeviceProperties p;
  p.X = kLx;
  p.Y = kLy;
  p.XAxis = p.YAxis = kAxes;
  p.XOff = p.YOff = 2;
  p.XB.assign(16, 12);
  p.YB.assign(16, 9);
  p.LevelScale = 256;
  p.Firmware = 0x2401;
  p.Build = 0x12;
  p.Flag = 6;
  p.ResolutionMode = 17;
  for (auto _ : state) {
    // Built inside the timed loop, so the figure covers turning the properties into values as well
    // as writing the XML; only filling p stays outside.
    std::vector<JY_ANE::ExternalValue> values = {JY_ANE::AneIntValue(0), JY_ANE::AneStringValue("ksim00000001"),
                                                 JY_ANE::AneArrayValue(JY_ANE::DevicePropertiesToValues(p))};
    std::string text = JY_ANE::AneReplyXml(1, values);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReplyOfDeviceProperty);

std::string LogText(int frames) {
  std::string t = "V4X:" + std::to_string(kLx) + ",Y:" + std::to_string(kLy) + ",XAxis:9,YAxis:9\n" +
                  "XBCnt:1,YBCnt:1," + std::to_string(kLx) + "," + std::to_string(kLy) +
                  ",XOff:2,YOff:2,Hardware:768,Firmware:1298,Build:20,Flag:6\n";
  const RawDataGeometry g{kLx, kLy, kAxes, kAxes};
  std::vector<int> leds(g.LedCount());
  std::vector<int> levels(g.LevelCount());
  for (int k = 0; k < frames; ++k) {
    // Adding the frame number makes successive blocks differ while the values stay within 0..255
    // here and 0..4095 below: LED 40 in frame 3 gives (280 + 3) % 256 = 27.
    for (size_t i = 0; i < leds.size(); ++i) leds[i] = static_cast<int>((i * 7 + k) % 256);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>((i * 13 + k) % 4096);
    t += RawDataLogText::FormatFrameText(g, leds, levels);
  }
  return t;
}

void BM_ParseRecordPerBlock(benchmark::State& state) {
  const std::string text = LogText(20);
  JY_ANE::StringLogFileReader reader;
  JY_ANE::LogFrame frame;
  if (reader.Open(text, nullptr, nullptr) != 0) {
    state.SkipWithError("log does not open");
    return;
  }
  for (auto _ : state) {
    // Once the 20 blocks are used up the call returns false; the log is then reopened off the
    // clock and its first block parsed, so the iteration still has a block to measure.
    if (!reader.ParseRecord(&frame)) {
      state.PauseTiming();
      reader.Open(text, nullptr, nullptr);
      state.ResumeTiming();
      reader.ParseRecord(&frame);
    }
    benchmark::DoNotOptimize(frame.Levels.data());
  }
}
BENCHMARK(BM_ParseRecordPerBlock);

void BM_InflateLogEntry(benchmark::State& state) {
  const std::string text = LogText(40);
  // Must be a writable array: mkstemp replaces the six X's in place.
  char path[] = "/tmp/kavrel-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  // Only the unique name is needed from here on; the writer and the reader both work through the
  // path.
  close(fd);
  auto w = ZipArchiveWriter::Create(path, "Bench123");
  w->writer->AddFile("bench.log", text.data(), text.size());
  // The archive has to be closed before OpenZip reads it back from the same path.
  CloseZipArchive(std::move(w));
  std::vector<char> out(text.size());
  auto archive = OpenZip(path, 0, kZipFileName, "Bench123");
  for (auto _ : state) {
    const uint32_t r = UnzipItem(archive.get(), 0, out.data(), out.size(), kZipMemory);
    if (r != kZipOk) state.SkipWithError("entry does not read");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the uncompressed text, so the rate is log bytes produced, not archive bytes read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  CloseZip(std::move(archive));
  std::remove(path);
}
BENCHMARK(BM_InflateLogEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
