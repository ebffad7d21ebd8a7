// The tray program's link to the touch engine as the main dialog uses it: start and
// stop KavrelHelper with its pipe pair, send commands, receive its messages, and
// look at its process. ConsoleHelperLink is the real one over CConsole; tests use
// FakeHelperLink, which records what is sent and delivers what the test gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/CConsole.h"

namespace host {

class IHelperLink {
 public:
  // Called with each message from the engine, on the link's reader thread.
  using Receiver = std::function<void(const uint8_t* bytes, size_t length)>;

  virtual ~IHelperLink() = default;
  // Set before Start.
  virtual void SetReceiver(Receiver receiver) = 0;
  // Starts the engine (`command`: the program's absolute path and its arguments)
  // with its pipes. False when it cannot be started.
  virtual bool Start(const std::vector<std::string>& command) = 0;
  // Queues one message; dropped while stopped.
  virtual void Send(const void* bytes, size_t length) = 0;
  // Ends the engine (when it still runs) and the pipes.
  virtual void Stop() = 0;
  // The engine's process: its id (-1 without one), whether it runs, and waiting for
  // its end (true once ended; a time-out is false).
  virtual int ProcessId() const = 0;
  virtual bool IsProcessAlive() = 0;
  virtual bool WaitProcessEnd(uint32_t timeout_ms) = 0;
  virtual std::optional<int> ExitCode() = 0;
};

class ConsoleHelperLink : public IHelperLink, private CConsole {
 public:
  explicit ConsoleHelperLink(bool client_mode = false) : CConsole(client_mode) {}
  ~ConsoleHelperLink() override { CConsole::Stop(); }

  void SetReceiver(Receiver receiver) override;
  bool Start(const std::vector<std::string>& command) override;
  void Send(const void* bytes, size_t length) override { CConsole::Send(bytes, length); }
  void Stop() override { CConsole::Stop(); }
  int ProcessId() const override;
  bool IsProcessAlive() override;
  bool WaitProcessEnd(uint32_t timeout_ms) override;
  std::optional<int> ExitCode() override;

 private:
  void OnPipeData(const uint8_t* bytes, size_t length) override;

  std::mutex receiver_mutex_;
  Receiver receiver_;
  std::optional<int> last_exit_code_;
};

class FakeHelperLink : public IHelperLink {
 public:
  using Bytes = std::vector<uint8_t>;

  void SetReceiver(Receiver receiver) override;
  bool Start(const std::vector<std::string>& command) override;
  void Send(const void* bytes, size_t length) override;
  void Stop() override;
  int ProcessId() const override;
  bool IsProcessAlive() override;
  bool WaitProcessEnd(uint32_t timeout_ms) override;
  std::optional<int> ExitCode() override;

  // Test side.
  void SetStartResult(bool ok);
  // The engine's process ends (as if killed).
  void EndProcess();
  // Delivers a message from the engine as the reader thread would.
  void Deliver(const Bytes& message);
  // Every message sent, and the command names of them, in order.
  std::vector<Bytes> Sent() const;
  std::vector<std::string> SentNames() const;
  // The messages named `name`.
  std::vector<Bytes> SentNamed(const std::string& name) const;
  void ClearSent();
  std::vector<std::vector<std::string>> Starts() const;
  int StopCount() const;

 private:
  mutable std::mutex mutex_;
  Receiver receiver_;
  bool start_ok_ = true;
  bool running_ = false;
  bool process_ = false;
  bool alive_ = false;
  int next_pid_ = 4000;
  int pid_ = -1;
  std::vector<Bytes> sent_;
  std::vector<std::vector<std::string>> starts_;
  int stops_ = 0;
};

}  // namespace host
