// deps: airext_core
// Extracting a report-data package to files, as a replay of a ".jyrd" does: four
// deflated entries of recorded-log text (64 MiB in all; 2 MiB under the sanitizers)
// read from the package's image in memory and written under a new folder, reported
// as bytes written per second. Target: at least 100 MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "airext/LogReplayer.h"
#include "foundation/ZipArchiveWriter.h"

namespace bench_report_extraction {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kEntryBytes = size_t{512} << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kEntryBytes = size_t{512} << 10;
#else
constexpr size_t kEntryBytes = size_t{16} << 20;
#endif
#else
constexpr size_t kEntryBytes = size_t{16} << 20;
#endif
constexpr int kEntries = 4;

// Frame blocks as the recorder writes them, with levels that vary as real ones do.
std::string LogLikeText(size_t bytes, uint32_t seed) {
  std::string text;
  text.reserve(bytes + 256);
  char line[256];
  for (int led = 0; text.size() < bytes; led = (led + 1) % 200) {
    int n = std::snprintf(line, sizeof line, "LEDX %3d\t%d", led, 40 + static_cast<int>(seed % 7));
    for (int axis = 0; axis < 9; ++axis) {
      seed = seed * 1103515245u + 12345u;
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\t%u", 180 + ((seed >> 16) % 60));
    }
    line[n++] = '\n';
    text.append(line, static_cast<size_t>(n));
  }
  text.resize(bytes);
  return text;
}

void BM_ExtractReportPackage(benchmark::State& state) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kavrel-bench-extract-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir, ec);
  const std::string package = (dir / "bench.jyrd").string();
  {
    auto archive = ZipArchiveWriter::Create(package, "");
    if (!archive) {
      state.SkipWithError("cannot write the package");
      return;
    }
    for (int i = 0; i < kEntries; ++i) {
      const std::string text = LogLikeText(kEntryBytes, static_cast<uint32_t>(i + 1));
      archive->writer->AddFile("part" + std::to_string(i) + ".log", text.data(), text.size());
    }
    CloseZipArchive(std::move(archive));
  }
  std::vector<uint8_t> image;
  if (!JY_ANE::OpenReportDataArchive(package, &image)) {
    state.SkipWithError("cannot read the package");
    return;
  }
  uint64_t written = 0;
  for (auto _ : state) {
    JY_ANE::ExtractTally tally;
    JY_ANE::ExtractReportDataArchive(package, image, JY_ANE::kMaxExtractedBytes, &tally);
    written += tally.bytes;
    if (tally.entries != kEntries) state.SkipWithError("an entry was not extracted");
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_directory()) std::filesystem::remove_all(entry.path(), ec);
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(written));
  state.counters["package_KiB"] = static_cast<double>(image.size()) / 1024.0;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ExtractReportPackage)->Unit(benchmark::kMillisecond);

}  // namespace bench_report_extraction

BENCHMARK_MAIN();
