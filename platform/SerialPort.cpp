/*
 * Opens a terminal device, sets it to raw mode and moves bytes with time limits. Open must succeed
 * before Configure, Read or Write can do anything. Read waits first and then reads once; Write
 * writes first and waits only when the output takes no more. Both wait in WaitFor, which polls the
 * port beside an eventfd. That eventfd belongs to the object, not to the open port, so an
 * interrupt stays set across Close and Open until ClearInterrupt drains it.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// Reads errno, so it must run before any other call that may change it; Open therefore builds its
// text before it closes the descriptor.
std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A speed_t constant need not equal the rate it names, so rates go through this table. A rate not
// listed, such as 14400, gives false and leaves *out unchanged.
bool BaudConstant(int baud, speed_t* out) {
  static const struct {
    int baud;
    speed_t constant;
  } kRates[] = {{9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& rate : kRates) {
    if (rate.baud == baud) {
      *out = rate.constant;
      return true;
    }
  }
  return false;
}

}  // namespace

// Non-blocking, so that ClearInterrupt returns at once when no interrupt is set.
SerialPort::SerialPort() { interrupt_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialPort::~SerialPort() {
  Close();
  if (interrupt_fd_ >= 0) close(interrupt_fd_);
}

bool SerialPort::IsSerialDevicePath(const std::string& path, std::string* why) {
  if (path.empty() || path[0] != '/') {
    SetWhy(why, "not an absolute device path (a serial port is named like /dev/ttyUSB0)");
    return false;
  }
  char resolved[PATH_MAX];
  // The test below uses the resolved path: a link elsewhere that leads to /dev/ttyUSB0 passes, and
  // a link under /dev that leads out of it does not.
  if (realpath(path.c_str(), resolved) == nullptr) {
    SetWhy(why, ErrorText("cannot resolve the path"));
    return false;
  }
  if (std::strncmp(resolved, "/dev/", 5) != 0) {
    SetWhy(why, "the path does not lead to a device under /dev (a serial port is named like /dev/ttyUSB0)");
    return false;
  }
  struct stat info {};
  if (stat(resolved, &info) != 0 || !S_ISCHR(info.st_mode)) {
    SetWhy(why, "not a character device (a serial port is named like /dev/ttyUSB0)");
    return false;
  }
  return true;
}

// The old port is closed before the new path is checked, so even a refused path leaves the object
// closed.
bool SerialPort::Open(const std::string& path, std::string* why) {
  Close();
  if (!IsSerialDevicePath(path, why)) return false;
  // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps open from
  // waiting for a carrier and leaves all waiting to poll. O_CLOEXEC keeps a program started by
  // exec from inheriting the descriptor, and the lock with it.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetWhy(why, ErrorText("cannot open the port"));
    return false;
  }
  if (!isatty(fd)) {
    SetWhy(why, "the device is not a terminal (a serial port is named like /dev/ttyUSB0)");
    close(fd);
    return false;
  }
  // The lock belongs to this open of the device, so a second SerialPort in the same process is
  // refused as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    SetWhy(why, ErrorText("the port is in use"));
    close(fd);
    return false;
  }
  // The members are set only after the last check, so a failure above needs to close just the
  // local descriptor.
  fd_ = fd;
  path_ = path;
  return true;
}

bool SerialPort::Configure(const SerialSettings& settings, std::string* why) {
  if (fd_ < 0) {
    SetWhy(why, "the port is not open");
    return false;
  }
  speed_t speed = 0;
  if (!BaudConstant(settings.baud, &speed) || settings.data_bits < 5 || settings.data_bits > 8 ||
      (settings.stop_bits != 1 && settings.stop_bits != 2)) {
    SetWhy(why, "unsupported port settings");
    return false;
  }
  termios tio {};
  if (tcgetattr(fd_, &tio) != 0) {
    SetWhy(why, ErrorText("cannot read the port settings"));
    return false;
  }
  cfmakeraw(&tio);
  // cfmakeraw clears IXON but not IXOFF or IXANY.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3; 8 data bits give index 3, CS8. CLOCAL
  // makes the driver ignore the modem control lines, and CREAD turns the receiver on.
  tio.c_cflag |= kSizes[settings.data_bits - 5] | CREAD | CLOCAL;
  if (settings.parity != SerialParity::kNone) tio.c_cflag |= PARENB;
  if (settings.parity == SerialParity::kOdd) tio.c_cflag |= PARODD;
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  // With both at zero, read itself never waits; the time limit comes from WaitFor.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
      tcsetattr(fd_, TCSANOW, &tio) != 0) {
    SetWhy(why, ErrorText("the port refused the settings"));
    return false;
  }
  return true;
}

bool SerialPort::Purge() { return fd_ >= 0 && tcflush(fd_, TCIOFLUSH) == 0; }

// -1 means the lines could not be read, while 0 means that none is raised. CTS and DSR together
// give 0x30.
int SerialPort::ModemStatus() const {
  int lines = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCMGET, &lines) != 0) return -1;
  int status = 0;
  if (lines & TIOCM_CTS) status |= kModemCts;
  if (lines & TIOCM_DSR) status |= kModemDsr;
  if (lines & TIOCM_RNG) status |= kModemRing;
  if (lines & TIOCM_CAR) status |= kModemRlsd;
  return status;
}

void SerialPort::Close() {
  if (fd_ >= 0) {
    close(fd_);  // also releases the lock
    fd_ = -1;
  }
  path_.clear();
}

int SerialPort::WaitFor(short events, uint32_t timeout_ms) const {
  pollfd fds[2] = {{interrupt_fd_, POLLIN, 0}, {fd_, events, 0}};
  // poll takes an int, so a limit above INT_MAX, such as 0xFFFFFFFF, becomes -1, which waits
  // without end.
  const int timeout = timeout_ms > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(timeout_ms);
  for (;;) {
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    // Tested before the port, so an interrupt wins even when bytes are ready. The eventfd is not
    // read here, so later waits see it too.
    if (fds[0].revents & POLLIN) return -2;
    if (ready == 0) return 0;
    // A hang-up or error counts as ready, so the caller's own read or write meets the failure.
    if (fds[1].revents & (events | POLLHUP | POLLERR)) return 1;
    return -1;
  }
}

int SerialPort::Read(uint8_t* buffer, size_t size, uint32_t timeout_ms) {
  // A size of 0 is refused because read would return 0, the value of kSerialTimeout.
  if (fd_ < 0 || size == 0) return kSerialError;
  const int wait = WaitFor(POLLIN, timeout_ms);
  if (wait == 0) return kSerialTimeout;
  if (wait == -2) return kSerialInterrupted;
  if (wait < 0) return kSerialError;
  const ssize_t got = read(fd_, buffer, size);
  if (got > 0) return static_cast<int>(got);
  // The bytes poll announced may be gone, or a signal may have cut in; this gives kSerialTimeout
  // before the limit has passed.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return kSerialTimeout;
  // Also reached when read returns 0 although poll reported the port ready, as after a hang-up.
  return kSerialError;
}

int SerialPort::Write(const uint8_t* bytes, size_t size, uint32_t timeout_ms) {
  if (fd_ < 0) return kSerialError;
  pollfd interrupt{interrupt_fd_, POLLIN, 0};
  // The loop writes before it waits, so without this look a write that fits at once would ignore a
  // set interrupt.
  if (poll(&interrupt, 1, 0) > 0 && (interrupt.revents & POLLIN)) return kSerialInterrupted;
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd_, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return kSerialError;
    // The limit starts anew at each wait. If 60 of 100 bytes were taken before a time-out, the
    // result is kSerialTimeout and the 60 are not reported.
    const int wait = WaitFor(POLLOUT, timeout_ms);
    if (wait == 0) return kSerialTimeout;
    if (wait == -2) return kSerialInterrupted;
    if (wait < 0) return kSerialError;
  }
  return static_cast<int>(size);
}

void SerialPort::Interrupt() {
  const uint64_t one = 1;
  if (interrupt_fd_ >= 0) (void)!write(interrupt_fd_, &one, sizeof(one));
}

void SerialPort::ClearInterrupt() {
  uint64_t value = 0;
  // One read sets the counter back to 0, however many Interrupt calls added to it.
  if (interrupt_fd_ >= 0) (void)!read(interrupt_fd_, &value, sizeof(value));
}

}  // namespace platform
