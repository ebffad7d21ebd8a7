// A process opened by its id, held through a pidfd.
//
// Once opened, the handle stays bound to that one process: when the process ends and
// its id is given to another, the handle still reports the first one ended, never the
// new one running. A process that has ended but was not yet reaped by its parent (a
// zombie) counts as ended.
//
// Open fails (nullptr) for an id that names no process, or one this user may not
// open; callers treat that as an ended process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual int Id() const = 0;
  // True until the process has ended.
  virtual bool IsRunning() = 0;
  // Waits up to `timeout_ms` (kInfinite: no limit) for the process to end; true when
  // it has ended, false on time-out.
  virtual bool Wait(uint32_t timeout_ms) = 0;
  // Sends `signal` to the process (not to a later holder of its id). False with errno's
  // text in `error` when it cannot be sent.
  virtual bool Signal(int signal, std::string* error = nullptr) = 0;
};

// Opens process `pid` through a pidfd. nullptr (the reason in `error`) when there is
// no such process or it cannot be opened.
std::unique_ptr<ProcessHandle> OpenProcessHandle(int pid, std::string* error = nullptr);

// How a component opens processes; the default is OpenProcessHandle.
using ProcessOpener = std::function<std::unique_ptr<ProcessHandle>(int pid)>;
ProcessOpener DefaultProcessOpener();

// For tests: a table of made-up processes. Opener() opens only listed, running ids;
// End marks one ended for every handle opened on it (and for later opens, which fail).
class FakeProcesses {
 public:
  void Add(int pid);
  void End(int pid);
  bool IsListed(int pid) const;
  ProcessOpener Opener();
  // How many times Opener() was asked for `pid`.
  int OpenCount(int pid) const;

 private:
  struct Entry {
    bool running = true;
    int opens = 0;
  };
  class Handle;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<int, Entry>> table_ = std::make_shared<std::map<int, Entry>>();
};

}  // namespace platform
