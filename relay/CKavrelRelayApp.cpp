/*
 * Decides from the instance lock whether this process runs the dialog or hands its command line to
 * the relay already running. The arguments are packed into a ForwardBuffer before the lock is
 * tried, so an oversized command line ends the run without touching lock or pipe. A busy lock
 * leads to the pipe and, with quit, to a wait for the lock; otherwise the dialog runs while the
 * lock object is kept.
 */
#include "relay/CKavrelRelayApp.h"

#include <memory>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "platform/Event.h"
#include "platform/InstanceLock.h"
#include "platform/Pipe.h"
#include "relay/RelayCommandLine.h"

namespace relay {

namespace {

// 52 tries have 51 waits between them, about 5.1 s at the default step of 100 ms.
constexpr uint32_t kOpenAttempts = 52;

void Report(const RelayAppSetup& setup, const std::string& line) {
  ErrorLogImpl::Instance().Write("[ERROR]:%s\n", line.c_str());
  if (setup.error_sink) setup.error_sink(line);
}

}  // namespace

CKavrelRelayApp::CKavrelRelayApp(RelayAppSetup setup) : setup_(std::move(setup)) {
  if (setup_.pipe_name.empty()) setup_.pipe_name = kRelayPipeName;
}

int CKavrelRelayApp::InitInstance(const std::vector<std::string>& args) {
  const ForwardBuffer forward = BuildForwardBuffer(args);
  if (forward.refused) {
    Report(setup_, "the command line does not fit in one relay command message (1024 bytes): refused");
    return 2;
  }

  // The lock: the first file that can be tried decides.
  std::unique_ptr<platform::InstanceLock> lock;
  platform::InstanceLockStatus status = platform::InstanceLockStatus::kError;
  std::string reasons;
  for (const std::string& path : RelayLockPaths()) {
    auto candidate = std::make_unique<platform::InstanceLock>(kRelayLockName, path, 0660);
    std::string error;
    status = candidate->TryAcquire(&error);
    // Acquired and busy both settle the matter; an error moves on to the next path, with its
    // reason kept for the report.
    if (status != platform::InstanceLockStatus::kError) {
      // Held in the outer variable so that it lives until InitInstance returns, beyond the end of
      // the dialog.
      lock = std::move(candidate);
      break;
    }
    reasons += (reasons.empty() ? "" : "; ") + error;
  }
  if (status == platform::InstanceLockStatus::kError) {
    Report(setup_, "the relay's instance lock cannot be tried (" + (reasons.empty() ? std::string("no runtime folder") : reasons) +
                       "); running without it");
  }

  platform::Event sleeper;  // never set: waits are plain sleeps
  if (status == platform::InstanceLockStatus::kBusy) {
    std::shared_ptr<platform::PipeEnd> pipe;
    if (!forward.silent) {
      for (uint32_t attempt = 0; attempt < kOpenAttempts && !pipe; ++attempt) {
        pipe = platform::OpenPipe(setup_.pipe_name, platform::PipeDirection::kInbound);
        if (!pipe && attempt + 1 < kOpenAttempts) sleeper.Wait(setup_.step_ms);
      }
    }
    if (pipe) {
      const auto bytes = forward.View();
      pipe->Write(bytes.data(), bytes.size(), true);  // write failures are ignored
    }
    if (forward.quit) {
      for (uint32_t step = 0; step < setup_.quit_wait_steps; ++step) {
        // lock is set here, since a busy candidate was moved into it above. Getting it means that
        // the other instance has let go; after 50 steps of 100 ms the wait is given up and the
        // result is still 0.
        if (lock->TryAcquire() == platform::InstanceLockStatus::kAcquired) break;  // the relay ended
        sleeper.Wait(setup_.step_ms);
      }
    }
    if (pipe) pipe->Close();
    return 0;
  }

  // The only instance.
  if (forward.quit) return 0;
  if (setup_.run_dialog) setup_.run_dialog(forward.silent);
  return 0;
}

}  // namespace relay
