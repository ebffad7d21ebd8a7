// The guard's test fixture: a temporary program folder with copies of a small test
// program under the brands' names (unique to the run, so no real program of the
// developer is touched), a registry and a system runtime folder of its own, a fake
// digitizer service on real pipes, a scripted service control, and one event log that
// the programs, the fake service and the control all append to, in order.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/ProcessQuery.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "procguard/JYProcGuardImpl.h"

namespace guardtest {

using JYProcGuard::Brand;

// Appends whole lines to one file; every writer uses O_APPEND, so lines never mix.
class EventLog {
 public:
  explicit EventLog(std::string path) : path_(std::move(path)) { std::ofstream(path_).flush(); }
  void Append(const std::string& line) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void Clear() const { std::ofstream(path_, std::ios::trunc).flush(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The control the guard sees: the scripted fake, with every call logged.
class RecordingControl : public platform::ServiceControl {
 public:
  RecordingControl(std::shared_ptr<platform::FakeServiceControl> fake, const EventLog* log)
      : fake_(std::move(fake)), log_(log) {}
  bool QueryStatus(const std::string& unit, platform::ServiceStatus* out, int* error) override {
    log_->Append("query " + unit);
    return fake_->QueryStatus(unit, out, error);
  }
  bool Start(const std::string& unit, int* error) override {
    log_->Append("start " + unit);
    return fake_->Start(unit, error);
  }
  bool Stop(const std::string& unit, int* error) override {
    log_->Append("stop " + unit);
    return fake_->Stop(unit, error);
  }
  bool ActiveDependents(const std::string& unit, std::vector<std::string>* out, int* error) override {
    return fake_->ActiveDependents(unit, out, error);
  }
  bool Reload(int* error) override { return fake_->Reload(error); }

 private:
  std::shared_ptr<platform::FakeServiceControl> fake_;
  const EventLog* log_;
};

// The digitizer service's side of the claim: reads the messages on its pipe, logs
// "service <command> <payload>" and answers on the reply pipe.
class FakeService {
 public:
  FakeService(const std::string& service_pipe, const std::string& reply_pipe, const EventLog* log)
      : reply_name_(reply_pipe), log_(log) {
    server_ = platform::CreatePipeServer(service_pipe, platform::PipeDirection::kInbound, nullptr,
                                         platform::PipeScope::kSystem);
    if (server_) thread_ = std::thread([this] { Run(); });
  }
  ~FakeService() {
    if (server_) server_->Cancel();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return server_ != nullptr; }

 private:
  void Run() {
    for (;;) {
      if (!server_->IsConnected()) {
        const platform::PipeResult connected = server_->Connect(platform::kInfinite);
        if (connected.status == platform::PipeStatus::kCancelled) return;
        if (!connected.ok()) continue;
      }
      char buffer[4096];
      const platform::PipeResult read = server_->Read(buffer, sizeof(buffer), platform::kInfinite);
      if (read.status == platform::PipeStatus::kCancelled) return;
      if (read.status == platform::PipeStatus::kBroken) {
        server_->Disconnect();
        continue;
      }
      if (!read.ok()) continue;
      const std::string message(buffer, read.bytes);
      const size_t nul = message.find('\0');
      const std::string command = message.substr(0, nul);
      std::string payload = nul == std::string::npos ? std::string() : message.substr(nul + 1);
      const bool payload_ends_with_nul = !payload.empty() && payload.back() == '\0';
      if (payload_ends_with_nul) payload.pop_back();
      log_->Append("service " + command + " " + payload + (payload_ends_with_nul ? "" : " (no NUL)"));
      const std::string reply = "reply" + command;
      if (!reply_) {
        reply_ = platform::OpenPipe(reply_name_, platform::PipeDirection::kInbound, nullptr,
                                    platform::PipeScope::kSystem);
      }
      if (reply_) reply_->Write(reply.c_str(), reply.size() + 1, true);
    }
  }

  std::string reply_name_;
  const EventLog* log_;
  std::shared_ptr<platform::PipeServer> server_;
  std::shared_ptr<platform::PipeEnd> reply_;
  std::thread thread_;
};

class Rig {
 public:
  Rig() {
    std::string tmpl = "/tmp/procguard-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
    bin_ = root_ + "/bin/";
    other_ = root_ + "/other/";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(other_);
    ::mkdir((root_ + "/run").c_str(), 0700);
    ::setenv("KAVREL_SYSTEM_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    platform::SetRegistryFolderForTesting(root_ + "/registry/");
    log_ = std::make_unique<EventLog>(root_ + "/events.log");
    ::setenv("KAVREL_GUARD_TEST_LOG", log_->path().c_str(), 1);
    ready_path_ = root_ + "/ready";
    ::mkfifo(ready_path_.c_str(), 0600);
    ready_fd_ = ::open(ready_path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ::setenv("KAVREL_GUARD_TEST_READY", ready_path_.c_str(), 1);
    control_ = std::make_shared<platform::FakeServiceControl>();
  }

  ~Rig() {
    JYProcGuard::JYProcGuardImpl::ResetForTesting();
    service_.reset();
    for (const int pid : adopted_) ::kill(pid, SIGKILL);
    for (const int pid : adopted_) ::waitpid(pid, nullptr, 0);
    for (auto& process : processes_) process->Terminate();
    if (ready_fd_ >= 0) ::close(ready_fd_);
    ::unsetenv("KAVREL_GUARD_TEST_READY");
    ::unsetenv("KAVREL_GUARD_TEST_LOG");
    ::unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
    platform::SetRegistryFolderForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // A name unique to this run for the program called `name`.
  static std::string Unique(const std::string& name) { return name + "-pg" + std::to_string(::getpid()); }

  // The suite's table with names unique to the run; the other folder may be started from.
  JYProcGuard::JYProcGuardSettings Settings() {
    JYProcGuard::JYProcGuardSettings settings;
    for (auto& brand : settings.brands) {
      for (auto& name : brand.main_programs) name = Unique(name);
      brand.companion_program = Unique(brand.companion_program);
      for (auto& [name, status] : brand.ended_programs) name = Unique(name);
      brand.service_pipe = Unique(brand.service_pipe);
      brand.reply_pipe = Unique(brand.reply_pipe);
    }
    settings.program_folder = bin_;
    settings.open_service_control = [this](int* error) -> std::unique_ptr<platform::ServiceControl> {
      if (no_control_) {
        *error = ECONNREFUSED;
        return nullptr;
      }
      return std::make_unique<RecordingControl>(control_, log_.get());
    };
    settings.is_suite_service = [](const std::string&) { return true; };
    settings.service_waits.clock = &clock_;
    settings.service_waits.sleep = [this](uint32_t ms) { clock_.Advance(ms); };
    settings.reply_wait_ms = 20000;  // the fake service answers; the wait ends at its reply
    return settings;
  }

  // Makes the guard use `settings` (the default: Settings()).
  JYProcGuard::JYProcGuardImpl& Guard() {
    JYProcGuard::JYProcGuardImpl::ResetForTesting(Settings());
    return JYProcGuard::JYProcGuardImpl::Instance();
  }
  JYProcGuard::JYProcGuardImpl& Guard(JYProcGuard::JYProcGuardSettings settings) {
    JYProcGuard::JYProcGuardImpl::ResetForTesting(std::move(settings));
    return JYProcGuard::JYProcGuardImpl::Instance();
  }

  // Copies the test program as `folder`/Unique(name); returns its path.
  std::string Copy(const std::string& name, const std::string& folder) {
    const std::string path = folder + Unique(name);
    std::filesystem::copy_file(KAVREL_GUARD_TEST_PROGRAM, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Starts the program at `path` and waits until it is ready; its process id, or -1.
  int Run(const std::string& path, std::vector<std::string> args = {}) {
    args.insert(args.begin(), path);
    auto process = platform::Process::Start(args);
    if (!process) return -1;
    const int pid = process->Id();
    processes_.push_back(std::move(process));
    while (true) {
      const int ready = WaitReady(pid);
      if (ready == pid) return pid;
      if (ready < 0) return -1;
    }
  }

  // The id the next ready program reports (a program the guard started is adopted:
  // ended and collected by the rig). -1 after 20 s without one.
  // With `watch` given, -1 as soon as that program has ended.
  int WaitReady(int watch = -1) {
    for (int waited = 0;; waited += 100) {
      const size_t end = ready_text_.find('\n');
      if (end != std::string::npos) {
        const int pid = std::atoi(ready_text_.substr(0, end).c_str());
        ready_text_.erase(0, end + 1);
        return pid;
      }
      if (waited >= 20000 || (watch > 0 && Ended(watch))) return -1;
      pollfd fd{ready_fd_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(ready_fd_, buffer, sizeof(buffer));
      if (n > 0) ready_text_.append(buffer, static_cast<size_t>(n));
    }
  }
  int WaitStartedByGuard() {
    const int pid = WaitReady();
    if (pid > 0) adopted_.push_back(pid);
    return pid;
  }

  // True when the program started by Run with this id has ended.
  bool Ended(int pid) {
    for (auto& process : processes_) {
      if (process->Id() == pid) return !process->IsRunning();
    }
    return !platform::ProcessExePath(pid).has_value();
  }

  void StartService(Brand brand = Brand::kJY) {
    const auto settings = Settings();
    const auto& row = settings.brands[static_cast<size_t>(brand)];
    service_ = std::make_unique<FakeService>(row.service_pipe, row.reply_pipe, log_.get());
  }

  static std::string ReadValue(const std::string& value) {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser, JYProcGuard::kRestoreKey, &key) !=
        platform::RegistryResult::kOk) {
      return "(no key)";
    }
    std::string text;
    if (key.ReadString(value, &text) != platform::RegistryResult::kOk) return "(none)";
    return text;
  }
  static void WriteValue(const std::string& value, const std::string& text) {
    platform::RegistryKey key;
    platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, JYProcGuard::kRestoreKey, &key);
    key.WriteString(value, text);
  }

  const std::string& bin() const { return bin_; }
  const std::string& other() const { return other_; }
  const EventLog& log() const { return *log_; }
  platform::FakeServiceControl& control() { return *control_; }
  void SetNoControl(bool none) { no_control_ = none; }

 private:
  std::string root_;
  std::string bin_;
  std::string other_;
  std::string ready_path_;
  int ready_fd_ = -1;
  std::string ready_text_;
  std::unique_ptr<EventLog> log_;
  std::shared_ptr<platform::FakeServiceControl> control_;
  platform::FakeClock clock_;
  bool no_control_ = false;
  std::unique_ptr<FakeService> service_;
  std::vector<std::unique_ptr<platform::Process>> processes_;
  std::vector<int> adopted_;
};

}  // namespace guardtest
