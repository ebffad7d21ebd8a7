// AirExtHost: loads a VAZ native extension into the runtime stand-in and drives it
// with the line protocol of airext/vaz/HostProtocol.h, for demonstrations and tests.
//
//   AirExtHost [--lib FILE]
//
// FILE is the extension (default: libKavrelAirExt.so beside this program); it is
// loaded by absolute path from a folder only its owner can change. The host runs the
// extension's initializer and one context initializer, then reads commands until the
// end of input, which runs the context finalizer and the extension's finalizer; the
// extension stays loaded until the process ends.
// Exit status: 0; 1 when a wait timed out, a name was unknown or a line was malformed
// (the run goes on); 2 for a wrong command line; 3 when the extension cannot be
// loaded or lacks its entry.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "airext/vaz/HostProtocol.h"
#include "airext/vaz/VazRuntime.h"
#include "foundation/ProgramUsage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kUsage = "Usage: AirExtHost [--lib FILE]";

// The extension, kept loaded until the process ends.
platform::DynamicLibrary* g_kept_library = nullptr;

struct Loaded {
  std::unique_ptr<platform::DynamicLibrary> library;
  VazFinalizer finalizer = nullptr;
  VazContextFinalizer context_finalizer = nullptr;
  void* extension_data = nullptr;
  FREContext context = nullptr;
  std::map<std::string, VazFunction> functions;
};

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Load(const std::string& path, Loaded* loaded) {
  std::string error;
  loaded->library = platform::DynamicLibrary::Open(path, &error);
  if (!loaded->library) {
    std::fprintf(stderr, "AirExtHost: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 3;
  }
  auto initializer = loaded->library->Function<VazInitializer>("taneInitializer");
  loaded->finalizer = loaded->library->Function<VazFinalizer>("taneFinalizer");
  if (initializer == nullptr || loaded->finalizer == nullptr) {
    std::fprintf(stderr, "AirExtHost: %s lacks its initializer or finalizer\n", path.c_str());
    return 3;
  }
  VazContextInitializer context_initializer = nullptr;
  initializer(&loaded->extension_data, &context_initializer, &loaded->context_finalizer);
  if (context_initializer == nullptr) {
    std::fprintf(stderr, "AirExtHost: %s handed out no context initializer\n", path.c_str());
    return 3;
  }
  loaded->context = vaz::NewContext();
  uint32_t count = 0;
  const VazNamedFunction* table = nullptr;
  context_initializer(loaded->extension_data, reinterpret_cast<const uint8_t*>(""), loaded->context,
                      &count, &table);
  for (uint32_t i = 0; table != nullptr && i < count; ++i) {
    if (table[i].name == nullptr || table[i].function == nullptr) continue;
    loaded->functions.emplace(reinterpret_cast<const char*>(table[i].name), table[i].function);
  }
  return 0;
}

// One "wait" line. False on a time-out.
bool Wait(const std::string& code, uint32_t timeout_ms) {
  vaz::StatusEvent event;
  while (vaz::WaitEvent(&event, timeout_ms)) {
    Say("event\t" + vaz::EscapeText(event.code) + "\t" + vaz::EscapeText(event.level));
    if (event.code == code) return true;
  }
  Say("timeout");
  return false;
}

// One line; false when it failed (the run goes on).
bool Run(const Loaded& loaded, const std::string& line) {
  const std::vector<std::string_view> fields = vaz::SplitFields(line);
  const std::string name(fields[0]);
  if (name == "wait") {
    std::string code;
    uint32_t ms = 0;
    if (fields.size() != 3 || !vaz::UnescapeText(fields[1], &code)) {
      Say("error\twait needs CODE and MS");
      return false;
    }
    if (!vaz::ParseWaitMs(fields[2], &ms)) {
      Say("error\twait time " + vaz::EscapeText(fields[2]) + " is not a count of 0 to " +
          std::to_string(vaz::kMaxWaitMs) + " ms");
      return false;
    }
    return Wait(code, ms);
  }
  const auto it = loaded.functions.find(name);
  if (it == loaded.functions.end()) {
    Say("error\tunknown function " + vaz::EscapeText(name));
    return false;
  }
  std::vector<FREObject> args;
  for (size_t i = 1; i < fields.size(); ++i) {
    FREObject object = nullptr;
    std::string error;
    if (!vaz::MakeArgument(fields[i], &object, &error)) {
      Say("error\t" + vaz::EscapeText(error));
      vaz::ClearObjects();
      return false;
    }
    args.push_back(object);
  }
  FREObject result = it->second(loaded.context, nullptr, static_cast<uint32_t>(args.size()),
                                args.empty() ? nullptr : args.data());
  Say(name + "\t" + vaz::FormatResult(result));
  vaz::ClearObjects();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "AirExtHost", "[--lib FILE]",
      "The test host of the VAZ runtime stand-in: loads a native extension (default\n"
      "libKavrelAirExt.so beside this program) and drives it with commands read from\n"
      "standard input, one per line, until the input ends.\n"
      "  --lib FILE   the extension to load\n"
      "  --help, -h   this text\n"
      "  --version    the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  std::string lib = platform::JoinPath(platform::ProgramDir(), "libKavrelAirExt.so");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lib" && i + 1 < argc) {
      lib = argv[++i];
    } else {
      std::fprintf(stderr, "AirExtHost: unexpected argument %s\n%s\n", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(lib, ec);
  if (!ec) lib = absolute.lexically_normal().string();

  Loaded loaded;
  if (const int status = Load(lib, &loaded); status != 0) return status;
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!Run(loaded, line)) status = 1;
  }
  if (loaded.context_finalizer != nullptr) loaded.context_finalizer(loaded.context);
  loaded.finalizer(loaded.extension_data);
  vaz::ClearObjects();
  // The extension stays loaded for the life of the process, as in the runtime: its
  // owner of process-wide state runs at exit (and its process-wide singletons are
  // still referenced then).
  g_kept_library = loaded.library.release();
  return status;
}
