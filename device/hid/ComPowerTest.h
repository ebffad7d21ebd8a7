// The bench power test: switches a frame's power off and on through a serial power
// switch (USB serial adapter 1A86:7523) when the board signal check finds it bad.
//
// It runs only when the HKLM "software\ondrel" DWORD "com_power_test" is 1: the switch
// protocol power-cycles whatever answers on an adapter with these very common ids.
// Requests run on the object's own worker, one at a time (a request during a run is
// dropped), so the frame's processing thread is never blocked by the pauses. Output
// goes to standard output with the test's texts and to the error log.
//
// Switch command: 99 03 a1 a2 f 23 99 0D 0A, f = 'L' (on) or 'D' (off), address FF FF
// for every switch, else a1 and a2 from serial characters 9-10 and 11-12 as two
// decimal digits each.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"

namespace device {

class ComPowerTest {
 public:
  using Lines = std::function<void(const std::string&)>;
  using PortLister = std::function<std::vector<std::string>()>;
  using Pause = std::function<void(uint32_t ms)>;

  // The process-wide object, created on first use. Stop it before exit.
  static ComPowerTest& Instance();

  ComPowerTest();
  ~ComPowerTest();
  ComPowerTest(const ComPowerTest&) = delete;
  ComPowerTest& operator=(const ComPowerTest&) = delete;

  // Whether the bench setting allows the test (default off).
  static bool Enabled();
  // The switch command; nullopt when the serial's characters 9 to 12 are not digits.
  static std::array<uint8_t, 9> Command(uint8_t a1, uint8_t a2, uint8_t function);
  static std::optional<std::array<uint8_t, 2>> AddressOf(const std::string& serial);

  // Queues a run for `serial` on the worker when enabled and idle; false when the
  // request was dropped (setting off, a run in progress, stopped).
  bool Request(const std::string& serial);
  // The test itself, on the calling thread.
  void Run(const std::string& serial);
  // Configures the open port at `baud`, 8N1, and purges it; true on success.
  bool OpenPort(int baud);
  // Stops and joins the worker (a run in progress finishes first) and closes the port.
  void Stop();

  // For tests: where output goes, how ports are found, how pauses pass.
  void SetOutput(Lines out) { out_ = std::move(out); }
  void SetPortLister(PortLister lister) { lister_ = std::move(lister); }
  void SetPause(Pause pause) { pause_ = std::move(pause); }
  // Closes the port and forgets the failed flag (tests only).
  void ResetForTesting();

 private:
  void Print(const std::string& text);
  bool WriteCommand(const std::array<uint8_t, 9>& command, const char* failure);
  void Worker();

  Lines out_;
  PortLister lister_;
  Pause pause_;
  platform::SerialPort port_;
  bool port_failed_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> pending_;
  bool running_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace device
