// A serial port (a tty character device) opened for raw byte exchange.
//
// Open accepts only an absolute path that resolves under /dev to a character device
// which is a terminal; anything else (a regular file, a socket, a Windows "COM3") is
// refused with a reason. The port is held exclusively by an advisory lock (flock), so
// two programs of the suite never share it, while tools such as stty can still look
// at it. Reads and writes wait by poll on the port together with an interrupt
// (eventfd): Interrupt wakes every pending and later wait until ClearInterrupt, which
// is how the owner's threads are told to stop.
//
// Thread use: one reader and one writer may work on an open port at the same time;
// Open, Configure and Close are called by the owner while neither runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class SerialParity { kNone, kOdd, kEven };

struct SerialSettings {
  int baud = 115200;  // one of the standard rates (9600 ... 4000000)
  int data_bits = 8;  // 5 to 8
  SerialParity parity = SerialParity::kNone;
  int stop_bits = 1;  // 1 or 2
};

// Results of Read and Write besides a byte count.
inline constexpr int kSerialTimeout = 0;
inline constexpr int kSerialError = -1;
inline constexpr int kSerialInterrupted = -2;

// Modem status bits of ModemStatus.
inline constexpr int kModemCts = 0x10;
inline constexpr int kModemDsr = 0x20;
inline constexpr int kModemRing = 0x40;
inline constexpr int kModemRlsd = 0x80;

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes the port
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // True when `path` may be opened as a serial port (see above); otherwise false with
  // the reason in *why (when given). Does not open it.
  static bool IsSerialDevicePath(const std::string& path, std::string* why = nullptr);

  // Opens an existing serial device for reading and writing (closing a port held
  // before). False, with the reason in *why and nothing held, when the path is not a
  // serial device, cannot be opened or is locked by another process.
  bool Open(const std::string& path, std::string* why = nullptr);
  // Raw mode (no line editing, echo, translation or flow control) with `settings`.
  // False when the port is closed or refuses the settings.
  bool Configure(const SerialSettings& settings, std::string* why = nullptr);
  // Drops everything not yet read or sent. False when closed or refused.
  bool Purge();
  // The modem lines as kModem* bits; -1 when closed or the device has none (a
  // pseudo-terminal has none, which is not an error for the callers).
  int ModemStatus() const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Waits up to `timeout_ms` for bytes and reads at most `size` of them. Returns the
  // count read (> 0), kSerialTimeout, kSerialInterrupted or kSerialError (closed
  // port or a failed read; the port stays open).
  int Read(uint8_t* buffer, size_t size, uint32_t timeout_ms);
  // Writes all `size` bytes, waiting up to `timeout_ms` for room each time the output
  // is full. Returns `size`, kSerialTimeout, kSerialInterrupted or kSerialError.
  int Write(const uint8_t* bytes, size_t size, uint32_t timeout_ms);

  // Wakes current and later Read and Write calls with kSerialInterrupted.
  void Interrupt();
  // Ends the interrupted state.
  void ClearInterrupt();

 private:
  // Polls the port for `events` and the interrupt. 1 ready, 0 time-out, -2 interrupted,
  // -1 error.
  int WaitFor(short events, uint32_t timeout_ms) const;

  int fd_ = -1;
  int interrupt_fd_ = -1;
  std::string path_;
};

}  // namespace platform
