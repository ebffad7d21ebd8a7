// jyxtool: turns a plain configuration file into the suite's scrambled ".jyx" form
// and back. The build uses it to produce service.jyx and parsercfg.jyx from the
// plain XML kept in config/.
//
//   jyxtool encode <in> <out>   scramble <in> with the first scheme
//   jyxtool decode <in> <out>   unscramble <in> (a plain file is copied unchanged)
//
// Exit status: 0 done, 1 bad usage, 2 a file could not be read or written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ScrambleSchemes.h"
#include "foundation/ScrambledFileReader.h"

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& plain) {
  const ScrambleScheme& scheme = kScrambleSchemes[0];
  const std::string_view key = scheme.key;
  std::vector<uint8_t> out;
  out.reserve(scheme.header.size() + plain.size());
  for (size_t i = 0; i < scheme.header.size(); ++i) {
    out.push_back(static_cast<uint8_t>(scheme.header[i] ^ key[i]));
  }
  for (size_t i = 0; i < plain.size(); ++i) {
    out.push_back(static_cast<uint8_t>(plain[i] ^ static_cast<uint8_t>(key[i % key.size()])));
  }
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& file) {
  size_t length = 0;
  ScrambledFileDecode(file.data(), file.size(), nullptr, &length);
  std::vector<uint8_t> out(length);
  ScrambledFileDecode(file.data(), file.size(), reinterpret_cast<char*>(out.data()), &length);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
    std::fprintf(stderr, "usage: jyxtool encode|decode <in> <out>\n");
    return 1;
  }
  std::vector<uint8_t> input;
  if (!ReadFile(argv[2], &input)) {
    std::fprintf(stderr, "jyxtool: cannot read %s\n", argv[2]);
    return 2;
  }
  const bool encode = std::strcmp(argv[1], "encode") == 0;
  if (encode && FindScrambleScheme(input.data(), input.size()) >= 0) {
    std::fprintf(stderr, "jyxtool: %s is already scrambled\n", argv[2]);
    return 2;
  }
  if (!WriteFile(argv[3], encode ? Encode(input) : Decode(input))) {
    std::fprintf(stderr, "jyxtool: cannot write %s\n", argv[3]);
    return 2;
  }
  return 0;
}
