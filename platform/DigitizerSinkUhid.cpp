// The virtual digitizer on Linux: two uhid devices per digitizer, so the kernel's HID
// multitouch driver turns contact reports into touch input and the pen reports into
// pen input. A reader thread answers the kernel's report requests at once.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/DigitizerSink.h"
#include "platform/InputSender.h"
#include "platform/Thread.h"
#include "platform/UhidDigitizer.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

// Presents a digitizer to the kernel as a touch device and a pen device, each on its own /dev/uhid
// descriptor. OpenUhidDigitizerSink opens both, creates the devices and hands the descriptors to a
// UhidDigitizerSink, which owns them from then on. WriteReport picks a descriptor by the report's
// kind, while the reader thread polls both for kernel requests and answers through WriteReply.
// write_mutex_ keeps reports and replies from being written at the same time, and Close ends the
// reader before it closes the descriptors.
static_assert(sizeof(uhid_event) == kUhidEventSize);
constexpr uint32_t U(uint32_t v) { return v; }
// The event encoders use their own copies of the kernel's numbers, so the build stops if one of
// these differs from linux/uhid.h.
static_assert(U(UHID_CREATE2) == U(kUhidCreate2) && U(UHID_INPUT2) == U(kUhidInput2) &&
              U(UHID_DESTROY) == U(kUhidDestroy));
static_assert(U(UHID_GET_REPORT) == U(kUhidGetReport) && U(UHID_SET_REPORT) == U(kUhidSetReport) &&
              U(UHID_GET_REPORT_REPLY) == U(kUhidGetReportReply) &&
              U(UHID_SET_REPORT_REPLY) == U(kUhidSetReportReply));

constexpr char kUhidPath[] = "/dev/uhid";

// One flag serves every reason: after the first message, a later failure with another cause is not
// logged.
void LogOnce(const std::string& text) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) LogInputFault(text);
}

// Each event goes out in one write call. Only an interrupted call is repeated; a short write
// counts as a failure and is not continued.
bool WriteUhidEvent(int fd, const std::vector<uint8_t>& event) {
  for (;;) {
    const ssize_t n = write(fd, event.data(), event.size());
    if (n == static_cast<ssize_t>(event.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

class UhidDigitizerSink : public DigitizerSink {
 public:
  UhidDigitizerSink(int touch_fd, int pen_fd, int wake_fd)
      : touch_fd_(touch_fd), pen_fd_(pen_fd), wake_fd_(wake_fd) {}
  ~UhidDigitizerSink() override { Close(); }

  bool StartReader() {
    return reader_.Start([this] { ReaderLoop(); }, "uhid digitizer");
  }

  uint32_t WriteReport(const DigitizerReport& report) override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return kErrorInvalidHandle;
    int fd = -1;
    // Byte 1 holds the report's kind; a kind other than these two leaves fd at -1 and counts as
    // success.
    if (report[1] == kReportKindContacts) fd = touch_fd_;
    if (report[1] == kReportKindPen) fd = pen_fd_;
    if (fd < 0) return 0;  // the open report: nothing for the kernel
    return WriteUhidEvent(fd, EncodeUhidInput2(report.data(), report.size())) ? 0 : Win32ErrorFromErrno(errno);
  }

  void Close() override {
    {
      std::lock_guard lock(write_mutex_);
      if (closed_) return;
      // closed_ is set first and the lock released before the join: the reader may be waiting for
      // write_mutex_ in WriteReply, and joining it under the lock would never end.
      closed_ = true;
    }
    const uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
    reader_.Join();
    std::lock_guard lock(write_mutex_);
    for (int fd : {touch_fd_, pen_fd_}) {
      WriteUhidEvent(fd, EncodeUhidDestroy());
      close(fd);
    }
    close(wake_fd_);
  }

 private:
  struct Reply {
    UhidDigitizerSink* self;
    int fd;
  };
  // Runs on the reader thread, called back from HandleUhidRead. It needs no check of closed_,
  // since Close joins that thread before it closes the descriptors.
  static void WriteReply(const std::vector<uint8_t>& event, void* context) {
    auto* reply = static_cast<Reply*>(context);
    std::lock_guard lock(reply->self->write_mutex_);
    WriteUhidEvent(reply->fd, event);
  }

  void ReaderLoop() {
    std::vector<uint8_t> buffer(kUhidEventSize);
    for (;;) {
      pollfd fds[3] = {{touch_fd_, POLLIN, 0}, {pen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int r = poll(fds, 3, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) continue;
        // The reply lives only for this pass of the loop, so its address must not be kept after
        // the call.
        Reply reply{this, fds[i].fd};
        HandleUhidRead(buffer.data(), static_cast<size_t>(n), i == 0, &UhidDigitizerSink::WriteReply, &reply);
      }
    }
  }

  int touch_fd_;
  int pen_fd_;
  int wake_fd_;
  std::mutex write_mutex_;  // the two device descriptors' writes and closed_
  bool closed_ = false;
  Thread reader_;
};

int OpenUhid(uint32_t* error) {
  const int fd = open(kUhidPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno);
    LogOnce(std::string("virtual digitizer not available: ") + kUhidPath + ": " + std::strerror(errno) + "\n");
  }
  return fd;
}

}  // namespace

std::unique_ptr<DigitizerSink> OpenUhidDigitizerSink(int index, uint32_t* error) {
  uint32_t ignored = 0;
  // OpenUhid and the code below store through error unchecked, so a null pointer is replaced by a
  // local.
  if (error == nullptr) error = &ignored;
  if (index < 0 || index >= kVirtualDigitizerCount) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  if (!SystemInputAllowed()) {
    *error = kErrorAccessDenied;
    LogOnce("virtual digitizer not available: system input is off (KAVREL_SYSTEM_INPUT=off)\n");
    return nullptr;
  }
  const int touch = OpenUhid(error);
  if (touch < 0) return nullptr;
  const int pen = OpenUhid(error);
  const int wake = pen < 0 ? -1 : eventfd(0, EFD_CLOEXEC);
  if (pen < 0 || wake < 0) {
    // When the pen failed to open, OpenUhid has already set the error; only an eventfd failure
    // still needs its own.
    if (wake < 0 && pen >= 0) *error = Win32ErrorFromErrno(errno);
    if (pen >= 0) close(pen);
    close(touch);
    return nullptr;
  }
  const std::string name = "Kavrel Virtual Digitizer " + std::to_string(index);
  const bool created =
      WriteUhidEvent(touch, EncodeUhidCreate2({name, kVirtualDigitizerVendorId, kVirtualDigitizerProductId,
                                         TouchScreenReportDescriptor()})) &&
      WriteUhidEvent(pen, EncodeUhidCreate2({name + " Pen", kVirtualDigitizerVendorId, kVirtualDigitizerProductId,
                                       PenReportDescriptor()}));
  // Closing a uhid descriptor also removes its device, so a touch device made before the pen's
  // creation failed does not remain.
  if (!created) {
    *error = Win32ErrorFromErrno(errno);
    LogOnce(std::string("virtual digitizer not created: ") + std::strerror(errno) + "\n");
    close(wake);
    close(pen);
    close(touch);
    return nullptr;
  }
  auto sink = std::make_unique<UhidDigitizerSink>(touch, pen, wake);
  if (!sink->StartReader()) {
    *error = kErrorNotEnoughMemory;
    return nullptr;  // the sink's destructor destroys both devices
  }
  return sink;
}

}  // namespace platform
