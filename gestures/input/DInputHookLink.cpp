/*
 * Carries queued mouse records to the pointer and to the hook pipe on a thread of its own. The
 * constructor marks the queue as having a writer and starts RunWriter, which drains the queue
 * through WriteRecord and sleeps on the stop and data events. Stop ends this in a fixed order, and
 * pipe_mutex_ covers the pipe pointer that both sides use.
 */
#include "gestures/input/DInputHookLink.h"

#include <algorithm>
#include <cstdint>

#include "foundation/SpinLockedSingleton.h"
#include "platform/Cursor.h"
#include "platform/Paths.h"

namespace {
JY_KV_Service::SpinLockedSingleton<DInputHookLink>& HookLinkHolder() {
  static JY_KV_Service::SpinLockedSingleton<DInputHookLink> holder;
  return holder;
}
}  // namespace

DInputHookLink& DInputHookLink::Instance() {
  return *HookLinkHolder().Get([] {
    return std::make_unique<DInputHookLink>(
        platform::JoinPath(platform::ProgramDir(), platform::LibraryFileName("RIDODERA.dll")));
  });
}

void DInputHookLink::Reset() { HookLinkHolder().ResetForTesting(); }

DInputHookLink::DInputHookLink(const std::string& library_path) {
  if (platform::FileExists(library_path)) library_ = platform::DynamicLibrary::Open(library_path);
  if (!library_) return;
  // Set before the thread starts, so the queue accepts records from the writer's first moment;
  // taken back when the thread is refused.
  JY_KV_Service::HookQueue::Instance().SetWriterPresent(true);
  if (!writer_.Start([this] { RunWriter(); }, "hook writer")) {
    JY_KV_Service::HookQueue::Instance().SetWriterPresent(false);
  }
}

DInputHookLink::~DInputHookLink() { Stop(); }

void DInputHookLink::Stop() {
  // Set before the lock is taken: a Pipe call that gets the lock afterwards sees it and returns
  // null, so no new pipe appears behind the Cancel.
  stop_.Set();
  {
    std::lock_guard lock(pipe_mutex_);
    if (pipe_) pipe_->Cancel();  // a write stalled on a server that does not read
  }
  // The writer must be gone before the queue is cleared and the pipe closed, since it uses both.
  writer_.Join();
  if (library_) {
    JY_KV_Service::HookQueue::Instance().SetWriterPresent(false);
    JY_KV_Service::HookQueue::Instance().Clear();
  }
  std::lock_guard lock(pipe_mutex_);
  if (pipe_) pipe_->Close();
  pipe_.reset();
}

bool DInputHookLink::InstallHook() {
  if (!library_) return false;
  auto install = library_->Function<void (*)()>("InstallHook");
  if (install == nullptr) return false;
  install();
  return true;
}

std::shared_ptr<platform::PipeEnd> DInputHookLink::Pipe(bool reopen) {
  std::lock_guard lock(pipe_mutex_);
  if (stop_.IsSet()) return nullptr;
  if (reopen && pipe_) {
    pipe_->Close();
    pipe_.reset();
  }
  if (!pipe_) pipe_ = platform::OpenPipe(kPipeName, platform::PipeDirection::kInbound);
  return pipe_;
}

void DInputHookLink::RunWriter() {
  JY_KV_Service::HookQueue& queue = JY_KV_Service::HookQueue::Instance();
  for (;;) {
    if (stop_.IsSet()) return;
    JY_KV_Service::InputRecord record;
    // The queue is drained before waiting, because the data event is set only when a record enters
    // an empty queue.
    if (!queue.Take(record)) {
      // Index 1 is the data event; stop or a failed wait ends the thread.
      if (platform::WaitAny({&stop_, &queue.DataEvent()}, platform::kInfinite) != 1) return;
      continue;
    }
    WriteRecord(record);
  }
}

void DInputHookLink::WriteRecord(const JY_KV_Service::InputRecord& record) {
  platform::Cursor& cursor = platform::CurrentCursor();
  int32_t cx = 0, cy = 0;
  cursor.GetPos(cx, cy);
  int32_t dx = 0, dy = 0;
  JY_KV_Service::HookMovement(record, cx, cy, dx, dy);
  char text[JY_KV_Service::kMaxHookText + 1];
  const size_t length = JY_KV_Service::FormatHookText(record, dx, dy, latches_, text);
  // The pointer moves from where it is now.
  if (cursor.GetPos(cx, cy)) {
    // Added in 64 bits and clamped, as the sum of two int32 values can overflow.
    cursor.SetPos(static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(cx) + dx, INT32_MIN, INT32_MAX)),
                  static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(cy) + dy, INT32_MIN, INT32_MAX)));
  }
  std::shared_ptr<platform::PipeEnd> pipe = Pipe(false);
  if (!pipe) return;  // no server: the record is consumed
  const platform::PipeResult result = pipe->Write(text, length, true);
  if (result.ok() && result.bytes == length) return;
  if (result.status != platform::PipeStatus::kBroken) return;  // any other error drops the record
  // The server went away: reopen once and write the same text once more.
  if (std::shared_ptr<platform::PipeEnd> again = Pipe(true)) again->Write(text, length, true);
}
