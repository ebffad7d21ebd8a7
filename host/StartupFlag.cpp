#include "host/StartupFlag.h"

#include <cstdio>
#include <fstream>

#include "host/HostCommandLine.h"
#include "platform/Paths.h"

namespace host {

std::string StartupFlagPath() { return platform::JoinPath(platform::DataDir(), "startup.dat"); }

int ReadStartupFlag() {
  const std::string path = StartupFlagPath();
  if (!platform::FileExists(path)) return 0;  // missing, or a folder of that name
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  // A number needs no more than a few dozen bytes; the rest is never read.
  char buffer[64] = {};
  in.read(buffer, sizeof(buffer));
  const auto got = static_cast<size_t>(in.gcount());
  return ParseValueWord(std::string_view(buffer, got));
}

bool WriteStartupFlag(int flag) {
  std::FILE* f = std::fopen(StartupFlagPath().c_str(), "w");
  if (!f) return false;
  const bool written = std::fputs(flag != 0 ? "1" : "0", f) >= 0;
  const bool flushed = std::fflush(f) == 0;
  return std::fclose(f) == 0 && written && flushed;
}

}  // namespace host
