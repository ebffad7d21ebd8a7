// The link to the optional input hook library ("RIDODERA.dll", i.e. libRIDODERA.so in
// the program folder). Made once, on first use. When the library loads, the engine
// calls its export InstallHook at start, and the link runs a writer thread that takes
// the hook queue's records (gestures/input/HookPipe.h), moves the pointer by each and writes
// its text to the hook pipe "RIDOdera-Hook" (the library's server; one of another user
// is refused). When the library is missing (or refused as untrusted) the link stays
// idle, keeps no library and has no writer, and the hook queue takes no records.
//
// The pipe is opened lazily and reopened once after the server went away; with no
// server, records are still consumed and the pointer still follows them. A server
// that stops reading stalls only the writer, which Reset cuts short. Nothing is ever
// read from the pipe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "gestures/input/HookPipe.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/Pipe.h"
#include "platform/Thread.h"

class DInputHookLink {
 public:
  // The process's link; the library is looked for in the program folder.
  static DInputHookLink& Instance();
  // Drops the process's link: stops and joins its writer, unloads its library (the
  // end of the program, and tests).
  static void Reset();

  explicit DInputHookLink(const std::string& library_path);
  ~DInputHookLink();
  DInputHookLink(const DInputHookLink&) = delete;
  DInputHookLink& operator=(const DInputHookLink&) = delete;

  static constexpr const char* kPipeName = "RIDOdera-Hook";

  bool IsLoaded() const { return library_ != nullptr; }
  bool WriterRunning() const { return writer_.IsRunning(); }
  // Calls the library's InstallHook (no arguments). False when no library is loaded
  // or it has no such export.
  bool InstallHook();

 private:
  void RunWriter();
  // Converts, moves the pointer and writes one record (the writer's step).
  void WriteRecord(const JY_KV_Service::InputRecord& record);
  std::shared_ptr<platform::PipeEnd> Pipe(bool reopen);
  void Stop();

  std::unique_ptr<platform::DynamicLibrary> library_;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Thread writer_;
  std::mutex pipe_mutex_;  // guards pipe_ (the writer uses it, Stop cancels it)
  std::shared_ptr<platform::PipeEnd> pipe_;
  JY_KV_Service::ButtonLatches latches_;  // the writer's alone
};
