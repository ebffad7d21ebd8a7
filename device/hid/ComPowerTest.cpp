/*
 * Power-cycles a frame through a serial switch, with one worker thread doing the slow part.
 * Request leaves a serial in pending_, Worker takes it and calls Run with the mutex released, and
 * Run turns it into a switch address, finds a port and sends the off and on commands. The port and
 * port_failed_ outlive a run, so the next run starts from what the last one learned. The mutex
 * does not guard them, so Stop joins the worker before it closes the port.
 */
#include "device/hid/ComPowerTest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

namespace device {
namespace {

constexpr uint16_t kSwitchVendor = 0x1A86;
constexpr uint16_t kSwitchProduct = 0x7523;
constexpr uint32_t kWriteWaitMs = 3000;
constexpr const char* kRule = "\n------------\n";

}  // namespace

ComPowerTest& ComPowerTest::Instance() {
  static ComPowerTest instance;
  return instance;
}

ComPowerTest::ComPowerTest()
    : out_([](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        ErrorLogImpl::Instance().Write("%s", text.c_str());
      }),
      lister_([] {
        std::vector<std::string> ports;
        ListComPortsByVidPid(&ports, kSwitchVendor, kSwitchProduct);
        return ports;
      }),
      pause_([](uint32_t ms) { platform::SleepMs(ms); }) {}

ComPowerTest::~ComPowerTest() { Stop(); }

bool ComPowerTest::Enabled() {
  platform::RegistryKey key;
  uint32_t value = 0;
  return platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, "software\\ondrel",
                                     &key) == platform::RegistryResult::kOk &&
         key.ReadDword("com_power_test", &value) == platform::RegistryResult::kOk && value == 1;
}

std::array<uint8_t, 9> ComPowerTest::Command(uint8_t a1, uint8_t a2, uint8_t function) {
  return {0x99, 0x03, a1, a2, function, 0x23, 0x99, 0x0D, 0x0A};
}

std::optional<std::array<uint8_t, 2>> ComPowerTest::AddressOf(const std::string& serial) {
  if (serial.size() < 12) return std::nullopt;
  for (int i = 8; i < 12; ++i) {
    if (serial[i] < '0' || serial[i] > '9') return std::nullopt;
  }
  const auto pair = [&](int i) {
    // Each decimal digit fills four bits, so "37" becomes 3 * 16 + 7 = 0x37. The largest result is
    // 0x99, so the remainder changes nothing.
    return static_cast<uint8_t>(((serial[i] - 0x30) * 16 + (serial[i + 1] - 0x30)) % 256);
  };
  return std::array<uint8_t, 2>{pair(8), pair(10)};
}

void ComPowerTest::Print(const std::string& text) {
  if (out_) out_(text);
}

bool ComPowerTest::OpenPort(int baud) {
  // A pseudo-terminal or a tty has no pending line errors to clear.
  Print("clearcomm :0\n");
  Print("setupcomm\n");
  Print("getcomstate\n");
  platform::SerialSettings settings;
  settings.baud = baud;
  Print("setcomstate\n");
  std::string why;
  if (!port_.Configure(settings, &why)) {
    Print(" *** FALSE:" + std::to_string(errno) + "\n");
    ErrorLogImpl::Instance().Write("[ERROR]:COM power test: %s\n", why.c_str());
    return false;
  }
  Print("purgecom\n");
  // Drop what the switch sent us, but never the output: discarding it would cut off a
  // command still on its way to the switch at 9600 baud.
  uint8_t discard[64];
  // The cap ends the loop after 64 reads, at most 4096 bytes, even if the device keeps sending.
  int guard = 0;
  while (port_.Read(discard, sizeof discard, 0) > 0 && ++guard < 64) {
  }
  return true;
}

bool ComPowerTest::WriteCommand(const std::array<uint8_t, 9>& command, const char* failure) {
  const int r = port_.Write(command.data(), command.size(), kWriteWaitMs);
  if (r == static_cast<int>(command.size())) return true;
  Print(failure);
  if (r != platform::kSerialTimeout) {  // a time-out stands for a pending write
    Print("GetLastError: " + std::to_string(port_.IsOpen() ? errno : 6));
    // Makes Run search for a port again. After a time-out the flag stays as it was and an open
    // port is kept.
    port_failed_ = true;
  }
  Print("\n");
  return false;
}

void ComPowerTest::Run(const std::string& serial) {
  std::string sn = serial.substr(0, 14);
  Print("SN:" + sn + "\n");
  const auto address = AddressOf(sn);
  if (!address) {
    ErrorLogImpl::Instance().Write("[ERROR]:COM power test: serial %s has no switch address\n",
                                   sn.c_str());
    return;
  }
  if (!port_failed_) {
    Print(kRule);
    if (port_.IsOpen()) OpenPort(9600);
    if (WriteCommand(Command(0xFF, 0xFF, 0x4C), "Test Error:  ")) Print("Test success.\n");
    Print(kRule);
    pause_(1500);
  }
  if (!port_.IsOpen() || port_failed_) {
    // Closing first means that a port found open after the loop was opened by this search.
    port_.Close();
    for (const std::string& name : lister_()) {
      Print("COM: " + name + "\n");
      if (port_.Open(name)) port_failed_ = false;
    }
  }
  if (!port_.IsOpen()) return;
  // Sends the command twice, setting up the port afresh each time; only the second write is
  // reported and can set port_failed_.
  const auto cycle = [&](uint8_t function, const char* failure, const char* success) {
    Print(kRule);
    const auto command = Command((*address)[0], (*address)[1], function);
    OpenPort(9600);
    port_.Write(command.data(), command.size(), kWriteWaitMs);
    OpenPort(9600);
    if (WriteCommand(command, failure)) Print(success);
  };
  cycle(0x44, "Close Error:  ", "Shut off the power.\n");
  Print(kRule);
  pause_(1000);
  cycle(0x4C, "Open Error:  ", "Open the power.\n");
  // running_ stays set through this pause when the worker runs the test, so Request refuses new
  // work for these 5 seconds too.
  pause_(5000);
  Print(kRule);
}

bool ComPowerTest::Request(const std::string& serial) {
  if (!Enabled()) return false;
  std::lock_guard lock(mutex_);
  if (stop_ || running_ || pending_) return false;
  // A thread started here blocks on the mutex until Request returns, so it finds pending_ already
  // set.
  if (!worker_.joinable()) worker_ = std::thread([this] { Worker(); });
  pending_ = serial;
  wake_.notify_all();
  return true;
}

void ComPowerTest::Worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || pending_.has_value(); });
    if (stop_) return;
    const std::string serial = *pending_;
    pending_.reset();
    // Set before the mutex is released; otherwise Request could find both pending_ and running_
    // clear and queue a second run.
    running_ = true;
    lock.unlock();
    Run(serial);
    lock.lock();
    running_ = false;
    wake_.notify_all();
  }
}

void ComPowerTest::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  // Joined outside the lock, because Worker takes the mutex again after Run and could otherwise
  // never finish. A second Stop finds nothing to join.
  if (worker_.joinable()) worker_.join();
  port_.Close();
}

void ComPowerTest::ResetForTesting() {
  Stop();
  std::lock_guard lock(mutex_);
  stop_ = false;
  pending_.reset();
  worker_ = std::thread();
  port_failed_ = false;
}

}  // namespace device
