// fuzz_replay: the fuzz targets of fuzz/ in the test build, without libFuzzer.
//
//   fuzz_replay <target> [--mutations N] [--seconds S] [--max-len L] <file or folder>...
//   fuzz_replay --list
//
// Runs the target on an empty input, on every file given (folders are read whole;
// a folder that does not exist holds no seeds), then on mutations of them (bits
// flipped, bytes set, runs of bytes inserted, erased, repeated or spliced in from
// another seed, inputs cut short) until N have run or S seconds have passed since the
// start, whichever comes first (neither given: none). The mutations come from a fixed
// generator, so they come in the same order every time; each input is written to the
// working folder as "fuzz-<target>-failing" before it runs, so the one that fails is
// there when a sanitizer ends the program. Inputs longer than L bytes are cut to L, as
// the fuzzer's -max_len does.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/ReplayTable.h"

namespace {

using Bytes = std::vector<uint8_t>;

const fuzz::ReplayTarget* FindTarget(std::string_view name) {
  for (const fuzz::ReplayTarget* t = fuzz::kReplayTargets; t->name != nullptr; ++t) {
    if (name == t->name) return t;
  }
  return nullptr;
}

bool ReadFile(const std::filesystem::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Seeds of a file or a folder (its regular files in name order, below it too).
bool AddSeeds(const std::filesystem::path& path, std::vector<Bytes>* seeds) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path, ec)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) {
    Bytes bytes;
    if (!ReadFile(file, &bytes)) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", file.c_str());
      return false;
    }
    seeds->push_back(std::move(bytes));
  }
  return true;
}

class Mutator {
 public:
  explicit Mutator(const std::vector<Bytes>& seeds) : seeds_(seeds) {}

  Bytes Next() {
    Bytes data = seeds_.empty() ? Bytes{} : seeds_[Pick(seeds_.size())];
    const size_t steps = 1 + Pick(4);
    for (size_t i = 0; i < steps; ++i) Step(&data);
    return data;
  }

 private:
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  uint8_t AnyByte() {
    // Bytes that readers treat specially come more often than others.
    static constexpr uint8_t kSpecial[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '<', '>', '"', '/', '\n', 0x20};
    if (Pick(2) == 0) return kSpecial[Pick(sizeof(kSpecial))];
    return static_cast<uint8_t>(Pick(256));
  }

  void Step(Bytes* data) {
    switch (Pick(7)) {
      case 0:  // flip a bit
        if (!data->empty()) (*data)[Pick(data->size())] ^= static_cast<uint8_t>(1u << Pick(8));
        break;
      case 1:  // set a byte
        if (!data->empty()) (*data)[Pick(data->size())] = AnyByte();
        break;
      case 2: {  // insert a few bytes
        const size_t at = Pick(data->size() + 1);
        const size_t n = 1 + Pick(8);
        for (size_t i = 0; i < n; ++i) data->insert(data->begin() + static_cast<std::ptrdiff_t>(at), AnyByte());
        break;
      }
      case 3: {  // erase a run
        if (data->empty()) break;
        const size_t at = Pick(data->size());
        const size_t n = 1 + Pick(std::min<size_t>(16, data->size() - at));
        data->erase(data->begin() + static_cast<std::ptrdiff_t>(at),
                    data->begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // repeat a run
        if (data->empty()) break;
        const size_t at = Pick(data->size());
        const size_t n = 1 + Pick(std::min<size_t>(32, data->size() - at));
        const Bytes run(data->begin() + static_cast<std::ptrdiff_t>(at),
                        data->begin() + static_cast<std::ptrdiff_t>(at + n));
        data->insert(data->begin() + static_cast<std::ptrdiff_t>(Pick(data->size() + 1)), run.begin(), run.end());
        break;
      }
      case 5:  // cut short
        if (!data->empty()) data->resize(Pick(data->size()));
        break;
      default: {  // splice in a piece of another seed
        if (seeds_.empty()) break;
        const Bytes& other = seeds_[Pick(seeds_.size())];
        if (other.empty()) break;
        const size_t from = Pick(other.size());
        const size_t n = 1 + Pick(other.size() - from);
        const size_t at = Pick(data->size() + 1);
        data->insert(data->begin() + static_cast<std::ptrdiff_t>(at),
                     other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
    }
  }

  const std::vector<Bytes>& seeds_;
  std::mt19937_64 random_{0x4B415652454Cull};
};

// Runs one input in a buffer of exactly its size, as libFuzzer does.
void RunOne(const fuzz::ReplayTarget& target, const Bytes& input, size_t max_len,
            const std::string& failing_path) {
  const size_t size = std::min(input.size(), max_len);
  {
    std::ofstream out(failing_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size > 0) std::memcpy(copy.get(), input.data(), size);
  target.run(copy.get(), size);
}

int Usage() {
  std::fprintf(stderr,
               "usage: fuzz_replay <target> [--mutations N] [--seconds S] [--max-len L] <file or folder>...\n"
               "       fuzz_replay --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const fuzz::ReplayTarget* t = fuzz::kReplayTargets; t->name != nullptr; ++t) std::puts(t->name);
    return 0;
  }
  if (argc < 2) return Usage();
  const fuzz::ReplayTarget* target = FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz_replay: no fuzz target named %s\n", argv[1]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  size_t mutations = 0;
  size_t seconds = 0;
  size_t max_len = 65536;
  std::vector<Bytes> seeds;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--mutations" || arg == "--seconds" || arg == "--max-len") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0') return Usage();
      size_t& setting = arg == "--mutations" ? mutations : arg == "--seconds" ? seconds : max_len;
      setting = static_cast<size_t>(value);
    } else if (arg.starts_with("--")) {
      return Usage();
    } else if (!AddSeeds(argv[i], &seeds)) {
      return 1;
    }
  }
  const std::string failing_path = std::string("fuzz-") + target->name + "-failing";
  RunOne(*target, Bytes{}, max_len, failing_path);
  for (const Bytes& seed : seeds) RunOne(*target, seed, max_len, failing_path);
  if (seconds > 0 && mutations == 0) mutations = SIZE_MAX;
  const auto deadline = start + std::chrono::seconds(seconds);
  Mutator mutator(seeds);
  size_t ran = 0;
  for (; ran < mutations; ++ran) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    RunOne(*target, mutator.Next(), max_len, failing_path);
  }
  std::filesystem::remove(failing_path);
  std::printf("fuzz_replay %s: %zu seeds, %zu mutations\n", target->name, seeds.size(), ran);
  return 0;
}
