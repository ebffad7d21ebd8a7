/*
 * Starts and ends the on-screen keyboard program, through a real implementation or a fake that
 * only records calls. CurrentTouchKeyboard hands out the installed override or else the
 * process-wide Linux object, and Start returns a KeyboardProcess through which the caller asks
 * about the program and ends it. The fake and the processes it started share one State behind a
 * mutex, so settings made on the fake also steer processes already handed out.
 */
#include "platform/TouchKeyboard.h"

#include <cerrno>
#include <atomic>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace platform {
namespace {

// Null means no override. The pointer owns nothing, so a keyboard must outlive its override.
std::atomic<TouchKeyboard*> g_keyboard_override{nullptr};

constexpr const char* kKeyboardProgram = "/usr/bin/onboard";

class StartedKeyboard : public KeyboardProcess {
 public:
  explicit StartedKeyboard(std::unique_ptr<Process> process) : process_(std::move(process)) {}
  std::optional<bool> StillActive() override { return process_->IsRunning(); }
  bool Terminate() override { return process_->Terminate(); }

 private:
  std::unique_ptr<Process> process_;
};

class LinuxTouchKeyboard : public TouchKeyboard {
 public:
  std::unique_ptr<KeyboardProcess> Start(int& error) override {
    if (!FileExists(kKeyboardProgram)) {
      error = ENOENT;
      return nullptr;
    }
    std::unique_ptr<Process> process = Process::Start({kKeyboardProgram});
    if (!process) {
      // EIO stands in when errno is 0, so a failed start never reports 0, the value for success.
      error = errno != 0 ? errno : EIO;
      return nullptr;
    }
    error = 0;
    return std::make_unique<StartedKeyboard>(std::move(process));
  }
  bool ShowWindowAt(WindowHandle, int32_t, int32_t) override { return false; }
  bool HideWindow(WindowHandle) override { return false; }
};

}  // namespace

TouchKeyboard& CurrentTouchKeyboard() {
  if (TouchKeyboard* k = g_keyboard_override.load()) return *k;
  // Built on the first call that finds no override.
  static LinuxTouchKeyboard keyboard;
  return keyboard;
}

ScopedTouchKeyboardOverride::ScopedTouchKeyboardOverride(TouchKeyboard& keyboard)
    : previous_(g_keyboard_override.exchange(&keyboard)) {}
// Puts back what the constructor replaced, so nested overrides must end in reverse order of
// creation.
ScopedTouchKeyboardOverride::~ScopedTouchKeyboardOverride() { g_keyboard_override.store(previous_); }

// Held by shared_ptr from both sides, so a process stays usable after its fake is gone. `running`
// is one flag for all processes of a fake: ending one ends them all.
struct FakeTouchKeyboard::State {
  std::mutex mutex;
  std::vector<std::string> calls;
  int start_error = 0;
  int terminate_failures = 0;
  bool running = false;
  bool fail_exit_query = false;
};

FakeTouchKeyboard::FakeTouchKeyboard() : state_(std::make_shared<State>()) {}
FakeTouchKeyboard::~FakeTouchKeyboard() = default;

class FakeTouchKeyboard::Process : public KeyboardProcess {
 public:
  explicit Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::optional<bool> StillActive() override {
    std::lock_guard lock(state_->mutex);
    // The failed query wins over `running`, which keeps its value.
    if (state_->fail_exit_query) return std::nullopt;
    return state_->running;
  }
  bool Terminate() override {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("terminate");
    // With 2 set, two attempts return false and the third ends the process; all three are
    // recorded.
    if (state_->terminate_failures > 0) {
      --state_->terminate_failures;
      return false;
    }
    state_->running = false;
    return true;
  }

 private:
  std::shared_ptr<State> state_;
};

std::unique_ptr<KeyboardProcess> FakeTouchKeyboard::Start(int& error) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("start");
  error = state_->start_error;
  // A refused start is still recorded, and `running` stays as it was.
  if (error != 0) return nullptr;
  state_->running = true;
  return std::make_unique<Process>(state_);
}

bool FakeTouchKeyboard::ShowWindowAt(WindowHandle window, int32_t x, int32_t y) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("show " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(window));
  return true;
}

bool FakeTouchKeyboard::HideWindow(WindowHandle window) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("hide " + std::to_string(window));
  return true;
}

void FakeTouchKeyboard::FailStart(int error) {
  std::lock_guard lock(state_->mutex);
  state_->start_error = error;
}

void FakeTouchKeyboard::SetTerminateFailures(int n) {
  std::lock_guard lock(state_->mutex);
  state_->terminate_failures = n;
}

void FakeTouchKeyboard::EndProcess() {
  std::lock_guard lock(state_->mutex);
  state_->running = false;
}

void FakeTouchKeyboard::FailExitQuery(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->fail_exit_query = fail;
}

std::vector<std::string> FakeTouchKeyboard::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace platform
