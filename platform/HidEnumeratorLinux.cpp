// HID on Linux: hidapi (hidraw) lists the interfaces, one entry per top-level
// collection; an open interface is the hidraw node's own descriptor, with an
// eventfd that ends a pending read at once, and flock for the sharing rules.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/DeviceBackends.h"
#include "platform/HidReportDescriptor.h"
#include "platform/LinuxDevices.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

using namespace linux_devices;

// Owns both descriptors and closes them in its destructor. One thread may block in Read while
// another calls CancelRead, and the two meet only through the eventfd, so no lock is needed
// between them.
class HidrawDevice : public HidDevice {
 public:
  HidrawDevice(int fd, int cancel_fd, int collection, HidNodeInfo info)
      : fd_(fd), cancel_fd_(cancel_fd), collection_(collection), info_(std::move(info)) {}
  ~HidrawDevice() override {
    close(cancel_fd_);
    close(fd_);  // releases the flock too
  }

  // Returns the byte count of one report, 0 with kErrorDeviceNotConnected when the device has
  // gone, or -1 when the read was cancelled or poll failed. Callers have to tell 0 from -1 to know
  // whether reopening makes sense.
  int Read(uint8_t* buffer, size_t size, uint32_t* error) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (error) *error = Win32ErrorFromErrno(errno);
        return -1;
      }
      // Tested before the device, so a cancel wins even when a report is already waiting. Nothing
      // in this class reads the eventfd back, so it stays readable after one CancelRead and later
      // reads on this object end with kErrorOperationAborted too.
      if (fds[1].revents) {
        if (error) *error = kErrorOperationAborted;
        return -1;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        if (error) *error = kErrorDeviceNotConnected;
        return 0;
      }
      const ssize_t n = read(fd_, buffer, size);
      if (n > 0) return static_cast<int>(n);
      // The descriptor is opened with O_NONBLOCK, so a wakeup with nothing left to read gives
      // EAGAIN. Going back to poll waits again instead of reporting a lost device.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (error) *error = kErrorDeviceNotConnected;
      return 0;  // end of stream or an I/O error: the device has gone
    }
  }

  void CancelRead() override {
    // An eventfd write must be an 8-byte integer, which is added to the counter. Any value above
    // zero makes the descriptor readable and wakes the poll in Read.
    const uint64_t one = 1;
    ssize_t ignored = write(cancel_fd_, &one, sizeof(one));
    (void)ignored;
  }

  uint32_t Write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
    pollfd fd = {fd_, POLLOUT, 0};
    // poll takes a signed int, so a timeout above 0x7FFFFFFF becomes -1, which waits without
    // limit: 0xFFFFFFFF waits for ever, while 5000 is passed on as it is.
    const int r = poll(&fd, 1, timeout_ms > 0x7FFFFFFF ? -1 : static_cast<int>(timeout_ms));
    if (r == 0) return kErrorWaitTimeout;
    if (r < 0) return Win32ErrorFromErrno(errno);
    if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return kErrorDeviceNotConnected;
    const ssize_t n = write(fd_, data, size);
    if (n < 0) return errno == EAGAIN ? kErrorWaitTimeout : Win32ErrorFromErrno(errno);
    return 0;
  }

  uint32_t SetFeature(const uint8_t* data, size_t size) override {
    if (size == 0 || size > 0xFFFF) return kErrorInvalidParameter;
    // The ioctl takes a writable buffer.
    std::vector<uint8_t> report(data, data + size);
    // A signal can interrupt the ioctl, in which case the same report is sent again. ENODEV and
    // EPIPE are both reported as a disconnected device, and other errors go through the general
    // errno mapping.
    for (;;) {
      if (ioctl(fd_, HIDIOCSFEATURE(static_cast<int>(size)), report.data()) >= 0) return 0;
      if (errno == EINTR) continue;
      return errno == ENODEV || errno == EPIPE ? kErrorDeviceNotConnected : Win32ErrorFromErrno(errno);
    }
  }

  bool GetAttributes(HidAttributes* attributes) override {
    hidraw_devinfo raw{};
    if (ioctl(fd_, HIDIOCGRAWINFO, &raw) < 0) return false;
    // The kernel struct holds these ids as signed 16-bit values. The cast brings back the unsigned
    // id, so 0xC000, which reads as -16384, comes out as 49152.
    attributes->vendor_id = static_cast<uint16_t>(raw.vendor);
    attributes->product_id = static_cast<uint16_t>(raw.product);
    // hidraw_devinfo has no release number, so this one comes from the node description taken when
    // the device was opened.
    attributes->version_number = info_.release_number;
    return true;
  }

  // Reads the report descriptor from the node on each call and picks the entry that belongs to
  // this object's collection. It fails, leaving `caps` untouched, when the descriptor cannot be
  // read or parsed or has too few collections.
  bool GetCaps(HidCaps* caps) override {
    int size = 0;
    if (ioctl(fd_, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
      return false;
    }
    hidraw_report_descriptor descriptor{};
    // The kernel reads this field to learn how many bytes to copy, so it must be set before
    // HIDIOCGRDESC.
    descriptor.size = static_cast<uint32_t>(size);
    if (ioctl(fd_, HIDIOCGRDESC, &descriptor) < 0) return false;
    std::vector<HidCaps> collections;
    if (!ParseTopLevelCollections(descriptor.value, descriptor.size, &collections)) return false;
    // Collection numbers start at 1 and 0 means that none was named: 2 selects collections[1],
    // while 0 and 1 both select collections[0].
    const size_t index = collection_ > 0 ? static_cast<size_t>(collection_ - 1) : 0;
    if (index >= collections.size()) return false;
    *caps = collections[index];
    return true;
  }

  bool GetIndexedString(uint32_t index, std::wstring* text) override {
    // A USB string index is a single byte, so larger values are refused here rather than cut down
    // by the cast below.
    if (info_.usb_device_syspath.empty() || index > 255) return false;
    UdevPtr u = NewUdev();
    return ReadUsbString(u.get(), info_.usb_device_syspath, static_cast<uint8_t>(index), text);
  }

 private:
  int fd_;
  int cancel_fd_;
  int collection_;
  HidNodeInfo info_;
};

class LinuxHidEnumerator : public HidEnumerator {
 public:
  std::vector<HidInterfaceInfo> Enumerate() override {
    std::lock_guard lock(mutex_);  // hidapi's enumeration is not thread-safe
    std::vector<HidInterfaceInfo> out;
    UdevPtr u = NewUdev();
    if (!u) return out;
    hid_device_info* list = hid_enumerate(0, 0);
    // hidapi gives one entry per top-level collection; several entries of one node
    // become "&col01", "&col02", ...
    std::map<std::string, int> per_node;
    // The totals must be complete before any path is built, because the first entry of a node
    // already needs to know whether others follow. Two entries for one node get 1 and 2; a lone
    // entry gets 0.
    for (hid_device_info* d = list; d; d = d->next) {
      if (d->path) ++per_node[d->path];
    }
    std::map<std::string, int> seen;
    for (hid_device_info* d = list; d; d = d->next) {
      if (!d->path) continue;
      const std::string dev = d->path;
      const int index = ++seen[dev];
      // Keeps only the node name, so "/dev/hidraw3" becomes "hidraw3". A path without a slash is
      // used whole.
      const size_t slash = dev.rfind('/');
      HidNodeInfo node;
      if (!DescribeHidraw(u.get(), dev.substr(slash == std::string::npos ? 0 : slash + 1), &node)) {
        continue;
      }
      HidInterfaceInfo info;
      info.path = WithCollection(node.path, per_node[dev] > 1 ? index : 0);
      info.description = d->product_string ? std::wstring(d->product_string) : L"";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.release_number = d->release_number;
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    // Sorting by path makes the result independent of the order in which hidapi lists the devices.
    std::sort(out.begin(), out.end(),
              [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) { return a.path < b.path; });
    return out;
  }

  std::unique_ptr<HidDevice> Open(const std::wstring& path, HidAccess access, HidShare share,
                                  uint32_t* error) override {
    auto fail = [&](uint32_t e) -> std::unique_ptr<HidDevice> {
      if (error) *error = e;
      return nullptr;
    };
    ParsedPath parsed;
    if (!ParsePath(path, &parsed) || parsed.cls != DeviceInterfaceClass::kHid) {
      return fail(kErrorFileNotFound);
    }
    // The node must still be the device the path names (node numbers are reused).
    UdevPtr u = NewUdev();
    HidNodeInfo info;
    // Describes the node afresh and rebuilds its path with the same collection number. Both sides
    // are lowercased, so a difference in letter case alone does not reject the path.
    if (!DescribeHidraw(u.get(), parsed.node, &info) ||
        LowerW(WithCollection(info.path, parsed.collection)) != LowerW(path)) {
      return fail(kErrorFileNotFound);
    }
    const std::string dev = "/dev/" + parsed.node;
    // Access other than kRead opens the node for both reading and writing. O_NONBLOCK leaves the
    // waiting to poll, where Read can be cancelled and Write can time out.
    const int flags = (access == HidAccess::kRead ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(dev.c_str(), flags);
    if (fd < 0) return fail(Win32ErrorFromErrno(errno));
    if (const uint32_t locked = LockForSharing(fd, share); locked != 0) {
      close(fd);
      return fail(locked);
    }
    const int cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_fd < 0) {
      // close may overwrite errno, so the eventfd error is saved first.
      const int e = errno;
      close(fd);
      return fail(Win32ErrorFromErrno(e));
    }
    if (error) *error = 0;
    return std::make_unique<HidrawDevice>(fd, cancel_fd, parsed.collection, std::move(info));
  }

 private:
  // Held by Enumerate for its whole run. Open makes no direct hidapi call and does not take it.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<HidEnumerator> MakeLinuxHidEnumerator() {
  return std::make_shared<LinuxHidEnumerator>();
}

}  // namespace platform
