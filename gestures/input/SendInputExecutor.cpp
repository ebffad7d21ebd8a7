/*
 * Plays input records one after another on a worker thread and looks after the pointer and the
 * touch keyboard around them. Submit queues a record and signals; RunWorker wakes, PlayQueued
 * takes the records off one at a time, and Play sends each on or carries it out as a command. A
 * second thread, in CursorWatcher, waits for the foreground to change after a hide. Shutdown ends
 * these parts in a fixed order, and only once.
 */
#include "gestures/input/SendInputExecutor.h"

#include <algorithm>
#include <cerrno>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "foundation/SpinLockedSingleton.h"
#include "foundation/SystemServices.h"
#include "gestures/input/MousePosEngine.h"
#include "platform/Alert.h"
#include "platform/Displays.h"
#include "platform/SystemPointer.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {
namespace {

SpinLockedSingleton<SendInputExecutor>& ExecutorHolder() {
  static SpinLockedSingleton<SendInputExecutor> holder;
  return holder;
}

std::atomic<bool> g_instance_made{false};

void LogPlatformFault(const std::string& text) { ErrorLogImpl::Instance().Write("%s", text.c_str()); }

}  // namespace

// Shows the pointer again when another program comes to the foreground some time
// after a gesture hid it. Its lock guards hidden, the process id and the time of
// hiding; the owner's settings lock may be taken under it.
class SendInputExecutor::CursorWatcher {
 public:
  CursorWatcher(SendInputExecutor& owner, bool start_thread) : owner_(owner) {
    if (start_thread) threaded_ = thread_.Start([this] { Run(); }, "cursor watcher");
  }
  ~CursorWatcher() { Stop(); }

  void Stop() {
    if (!threaded_) return;
    stop_.Set();
    thread_.Join();
    threaded_ = false;
  }

  // Each hide noted here restarts the waiting period and takes the process of `window` as the one
  // under which the pointer stays hidden. The wake makes Run choose its timeout anew.
  void Note(bool hide, platform::WindowHandle window) {
    {
      std::lock_guard lock(mutex_);
      hidden_ = hide;
      if (hide) {
        process_id_ = platform::CurrentWindowQuery().WindowProcessId(window);
        hide_time_ = owner_.clock_.NowMs();
      } else {
        process_id_ = 0;
      }
    }
    wake_.Set();
  }

  void Check(uint32_t now) {
    bool restore = false;
    {
      std::lock_guard lock(mutex_);
      // With a hide at 1000, a check at 3000 still returns and one at 3001 goes on.
      if (!hidden_ || platform::ElapsedMs(now, hide_time_) <= kWatchPeriodMs) return;
      platform::WindowQuery& windows = platform::CurrentWindowQuery();
      const platform::WindowHandle foreground = windows.ForegroundWindow();
      const uint32_t pid = foreground != 0 ? windows.WindowProcessId(foreground) : 0;
      if (pid == process_id_) return;
      std::lock_guard settings(owner_.settings_mutex_);
      if (!owner_.restore_only_on_apps_) {
        restore = true;
      } else if (restored_.count(pid)) {
        ErrorLogImpl::Instance().Write("restore on pid: %d\n", static_cast<int>(pid));
        restore = true;
      } else {
        std::string name;
        // The lookup runs with the watcher's lock and the settings lock held, so it must not call
        // back into ApplySettings or HideCursor.
        const auto& lookup = owner_.options_.exe_name;
        const bool read = lookup ? lookup(pid, name) : GetProcessExeName(static_cast<int>(pid), name);
        name = ToLowerA(name);
        // Only entries written in lower case can match, since the name was lowered above.
        if (read && !name.empty() && owner_.restore_apps_.count(name)) {
          // Ids that have matched skip the name lookup next time. The set is emptied when a new id
          // finds 1000 stored, so it cannot grow without end.
          if (restored_.size() > kMaxRestoredIds) restored_.clear();
          restored_.insert(pid);
          ErrorLogImpl::Instance().Write("restore on exe: %s, %d\n", name.c_str(), static_cast<int>(pid));
          restore = true;
        }
      }
    }
    if (!restore) return;
    {
      std::lock_guard lock(mutex_);
      hidden_ = false;
      process_id_ = 0;
    }
    ErrorLogImpl::Instance().Write("to hide: %d\n", 0);
    platform::CurrentSystemPointer().ReloadCursors();
  }

  bool Hidden() {
    std::lock_guard lock(mutex_);
    return hidden_;
  }

 private:
  // Waits without limit while the pointer is shown. A wake from Note only loops back to pick the
  // timeout again; a check follows a time-out alone, and a stop or a failed wait ends the thread.
  void Run() {
    for (;;) {
      const uint32_t timeout = Hidden() ? kWatchPeriodMs : platform::kInfinite;
      const int woken = platform::WaitAny({&stop_, &wake_}, timeout);
      if (woken == 0 || woken == platform::kWaitFailed) return;
      if (woken == platform::kWaitTimeout) Check(owner_.clock_.NowMs());
    }
  }

  SendInputExecutor& owner_;
  std::mutex mutex_;
  bool hidden_ = false;
  uint32_t process_id_ = 0;
  uint32_t hide_time_ = 0;
  std::set<uint32_t> restored_;
  platform::Event stop_;
  platform::Event wake_;
  platform::Thread thread_;
  bool threaded_ = false;
};

SendInputExecutor* SendInputExecutor::Instance() {
  return ExecutorHolder().Get([] {
    g_instance_made.store(true);
    return std::make_unique<SendInputExecutor>();
  });
}

void SendInputExecutor::ShutdownInstance() {
  if (g_instance_made.load()) Instance()->Shutdown();
}

void SendInputExecutor::ResetInstanceForTesting() {
  ExecutorHolder().ResetForTesting();
  g_instance_made.store(false);
}

// Members are set up in the order of their declaration: the clock is taken from the options
// already moved in, and the repeater gets the finished clock reference. Declaring `clock_` after
// `repeater_` would break this.
SendInputExecutor::SendInputExecutor(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::CurrentClock()),
      repeater_(clock_) {
  platform::SetInputLogHook(&LogPlatformFault);
  if (options_.start_threads) {
    repeater_.Start();  // before the worker, which wakes it
    if (worker_.Start([this] { RunWorker(); }, "input worker")) {
      worker_.SetPriority(platform::ThreadPriority::kTimeCritical);
    }
  }
}

SendInputExecutor::SendInputExecutor() : SendInputExecutor(Options{}) {}

SendInputExecutor::~SendInputExecutor() { Shutdown(); }

// The first call does the work; later ones, such as the destructor's, return at once. The worker
// is joined before the repeater stops because Play calls into the repeater, and `stopped_` is set
// before the keyboard is closed so that no alert holds up the stop.
void SendInputExecutor::Shutdown() {
  if (stopped_.exchange(true)) return;
  enabled_.store(false);
  platform::CurrentSystemPointer().ReloadCursors();
  stop_.Set();
  worker_.Join();
  HideCursor(false, 0);
  {
    std::lock_guard lock(watcher_create_mutex_);
    // Joins the watcher thread with the creation lock held. This works because the thread's own
    // checks do not take that lock.
    watcher_.reset();
  }
  CloseTouchKeyboard();
  repeater_.Stop();
  std::lock_guard lock(queue_mutex_);
  queue_.clear();
}

void SendInputExecutor::Submit(const InputRecord& record) {
  if (!enabled_.load()) return;
  bool was_empty = false;
  {
    std::lock_guard lock(queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back(record);
  }
  // One signal per filling is enough: the worker empties the queue before it waits again, so a
  // record added to a non-empty queue is played in the same run. Emptiness is read under the lock
  // that adds the record; otherwise a wake could be missed.
  if (was_empty) data_.Set();
}

size_t SendInputExecutor::QueuedCount() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

void SendInputExecutor::ApplySettings(const InputExecutorSettings& settings) {
  repeater_.SetPeriod(settings.key_send_interval);
  input_interval_.store(settings.input_interval);
  std::lock_guard lock(settings_mutex_);
  restore_use_ = settings.restore_use;
  restore_only_on_apps_ = settings.restore_only_on_apps;
  restore_apps_ = settings.restore_apps;
}

void SendInputExecutor::SetAbsoluteExtraFlags(uint32_t flags) {
  MousePosEngineFactoryImpl::Instance().Absolute().SetExtraFlags(flags);
}

void SendInputExecutor::RunWorker() {
  for (;;) {
    const int woken = platform::WaitAny({&stop_, &data_}, platform::kInfinite);
    if (woken != 1) return;
    PlayQueued();
  }
}

void SendInputExecutor::PlayQueued() {
  for (;;) {
    // Looked at between records, so a stop leaves the rest of the queue unplayed. Without threads
    // the caller drives this loop, and the queue is played out even after a stop.
    if (stop_.IsSet() && options_.start_threads) return;
    InputRecord record;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      record = queue_.front();
      queue_.pop_front();
    }
    // Played with the queue lock released, so that Submit does not wait behind a long delay.
    Play(record);
  }
}

void SendInputExecutor::Play(const InputRecord& record) {
  switch (record.type) {
    case platform::kInputMouse: {
      InputRecord played = record;
      played.mi.time = 0;
      platform::CurrentInputSender().Send(played);
      return;
    }
    case platform::kInputKeyboard:
      repeater_.OnKeyRecord(record);
      platform::CurrentInputSender().Send(record);
      return;
    case platform::kInputHardware:
      if (record.hi.command == platform::kHardwareDelay) {
        Sleep(record.hi.value);
      } else if (record.hi.command == platform::kHardwareMouseAcc) {
        if (record.hi.value == 0) StopMouseAcceleration();
        if (record.hi.value == 1) RestoreMouseAcceleration();
      }
      return;
    default:
      return;  // not a record this executor plays
  }
}

// With {6, 10, 1} and speed 14, the first stop remembers both and sets {0, 0, 0} and 10; a
// repeated stop reads those back and leaves the memory alone. If the acceleration cannot be read,
// the speed is not touched either.
void SendInputExecutor::StopMouseAcceleration() {
  platform::SystemPointer& pointer = platform::CurrentSystemPointer();
  std::array<int, 3> triple{};
  if (!pointer.GetAcceleration(triple)) return;
  std::lock_guard lock(mouse_mutex_);
  if (triple != std::array<int, 3>{0, 0, 0}) {
    remembered_.triple = triple;
    pointer.SetAcceleration({0, 0, 0}, true);
  }
  // Like the triple, the speed is remembered only when it is not the one set here: a
  // second "stop" before the "restore" must not forget the user's speed.
  int speed = 0;
  if (pointer.GetSpeed(speed) && speed != 10) {
    remembered_.speed = speed;
    pointer.SetSpeed(10, false);
  }
}

// Needs an earlier stop: until then the memory holds its defaults, {0, 0, 0} and 10. A triple
// already in place is not written again.
void SendInputExecutor::RestoreMouseAcceleration() {
  platform::SystemPointer& pointer = platform::CurrentSystemPointer();
  std::lock_guard lock(mouse_mutex_);
  if (remembered_.speed != 10) pointer.SetSpeed(remembered_.speed, false);
  std::array<int, 3> triple{};
  if (pointer.GetAcceleration(triple) && triple != remembered_.triple) {
    pointer.SetAcceleration(remembered_.triple, true);
  }
}

SendInputExecutor::MouseSettings SendInputExecutor::RememberedMouseSettings() {
  std::lock_guard lock(mouse_mutex_);
  return remembered_;
}

void SendInputExecutor::Sleep(uint32_t ms) {
  if (options_.sleep) {
    options_.sleep(ms);
  } else {
    stop_.Wait(ms);
  }
}

void SendInputExecutor::HideCursor(bool hide, platform::WindowHandle window) {
  ErrorLogImpl::Instance().Write("to hide: %d\n", hide ? 1 : 0);
  if (hide) {
    platform::CurrentSystemPointer().HideCursors();
  } else {
    platform::CurrentSystemPointer().ReloadCursors();
  }
  bool use = false;
  {
    std::lock_guard lock(settings_mutex_);
    use = restore_use_;
  }
  CursorWatcher* watcher = nullptr;
  {
    std::lock_guard lock(watcher_create_mutex_);
    // Once stopped, a hide makes no watcher, and one made by a show gets no thread, so no watcher
    // thread starts after Shutdown.
    if (!watcher_ && !(stopped_.load() && hide)) {
      watcher_ = std::make_unique<CursorWatcher>(*this, use && options_.start_threads && !stopped_.load());
    }
    watcher = watcher_.get();
    if (watcher && use) watcher->Note(hide, window);
  }
}

void SendInputExecutor::CheckCursorWatcher() {
  std::lock_guard lock(watcher_create_mutex_);
  if (watcher_) watcher_->Check(clock_.NowMs());
}

// The caller holds the keyboard lock. A status that cannot be read counts as not running, so a
// following show starts a new process.
bool SendInputExecutor::KeyboardRunningLocked() {
  if (!keyboard_) return false;
  const std::optional<bool> active = keyboard_->StillActive();
  if (!active) {
    // Saved first, since the log calls may change errno.
    const int error = errno;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("get exit code fail:%d\n", error);
    return false;
  }
  return *active;
}

bool SendInputExecutor::IsTouchKeyboardRunning() {
  std::lock_guard lock(keyboard_mutex_);
  return KeyboardRunningLocked();
}

namespace {

platform::WindowHandle KeyboardWindow() {
  platform::WindowQuery& windows = platform::CurrentWindowQuery();
  platform::WindowHandle window = windows.FindTopLevelWindow(SendInputExecutor::kKeyboardWindowClass);
  if (window == 0) window = windows.FindTopLevelWindow(SendInputExecutor::kKeyboardAutoHideClass);
  return window;
}

}  // namespace

void SendInputExecutor::ShowKeyboardLocked() {
  if (KeyboardRunningLocked()) {
    const platform::WindowHandle window = KeyboardWindow();
    if (window == 0) return;
    int32_t width = 0, height = 0;
    platform::CurrentWindowQuery().WindowSize(window, width, height);
    const std::optional<platform::DisplayInfo> primary = platform::PrimaryDisplay();
    const int32_t screen_w = primary ? primary->width : 0, screen_h = primary ? primary->height : 0;
    // Puts the window in the bottom right corner: an 800 x 300 keyboard on a 1920 x 1080 display
    // goes to (1120, 780).
    platform::CurrentTouchKeyboard().ShowWindowAt(window, screen_w - width, screen_h - height);
    return;
  }
  int error = 0;
  keyboard_ = platform::CurrentTouchKeyboard().Start(error);
  if (!keyboard_) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    if (error == ENOENT) {
      ErrorLogImpl::Instance().Write(" get program files fail:%d\n", error);
    } else {
      ErrorLogImpl::Instance().Write(" start touch keyboard fail:%d\n", error);
    }
  }
}

void SendInputExecutor::ShowTouchKeyboard() {
  std::lock_guard lock(keyboard_mutex_);
  ShowKeyboardLocked();
}

// Hiding leaves the process running, so the next toggle can show the same window instead of
// starting a keyboard anew.
void SendInputExecutor::ToggleTouchKeyboard() {
  std::lock_guard lock(keyboard_mutex_);
  if (KeyboardRunningLocked()) {
    const platform::WindowHandle window = KeyboardWindow();
    if (window != 0 && platform::CurrentWindowQuery().IsWindowVisible(window)) {
      platform::CurrentTouchKeyboard().HideWindow(window);
      return;
    }
  }
  ShowKeyboardLocked();
}

// False only when there was no keyboard to close. True does not prove that it ended: after ten
// failed attempts and a declined retry the handle is dropped all the same. The lock is held
// throughout, so other keyboard calls wait.
bool SendInputExecutor::CloseTouchKeyboard() {
  std::lock_guard lock(keyboard_mutex_);
  if (!keyboard_) return false;
  for (;;) {
    bool ended = false;
    for (int attempt = 0; attempt < 10 && !ended; ++attempt) {
      const std::optional<bool> active = keyboard_->StillActive();
      // An ended process or an unreadable status counts as closed; Terminate is tried only while
      // the process is active.
      if (!active.value_or(false) || keyboard_->Terminate()) {
        ended = true;
        break;
      }
      Sleep(100);
    }
    // At shutdown nobody is asked: the attempts are given up.
    if (ended || stopped_.load()) break;
    const platform::AlertResult answer = platform::ShowAlert(
        "Error", "Fail to close keyboard,press \"Retry\" to try again\n", platform::AlertButtons::kRetryCancel,
        platform::AlertIcon::kError);
    if (answer != platform::AlertResult::kRetry) break;
  }
  keyboard_.reset();
  return true;
}

}  // namespace JY_KV_Service
