// A first instance of the tray program for the tests: runs RunHostInstance with its
// command line. The dialog writes "ready" to the record file named by
// $KAVREL_HOST_TEST_RECORD, each request as "<code> <value>", and ends on the quit
// request; when $KAVREL_HOST_TEST_RELEASE names a file, it then waits until that file
// exists before it returns (and so releases the instance lock), writing "end" last.
// Exit status: 0 after the dialog ran, else 100 + the outcome.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostInstance.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Record(const std::string& path, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string record = Env("KAVREL_HOST_TEST_RECORD");
  const std::string release = Env("KAVREL_HOST_TEST_RELEASE");
  platform::Event quit(platform::Event::Mode::kManualReset);
  host::HostInstanceOptions options;
  options.on_request = [&](int32_t code, int32_t value) {
    Record(record, std::to_string(code) + " " + std::to_string(value));
    if (code == host::kRequestQuit) quit.Set();
  };
  const std::vector<std::string> args(argv, argv + argc);
  const host::HostInstanceOutcome outcome = host::RunHostInstance(
      args,
      [&](const host::HostCommandLine&) {
        Record(record, "ready");
        quit.Wait();
        // Bounded, so that a broken test cannot leave this program behind.
        for (int i = 0; !release.empty() && !std::filesystem::exists(release) && i < 6000; ++i)
          platform::SleepMs(10);
        Record(record, "end");
      },
      options);
  return outcome == host::HostInstanceOutcome::kRanDialog ? 0 : 100 + static_cast<int>(outcome);
}
