// The bulk channel on libusb-1.0.
//
// Each channel has its own libusb context. Transfers are asynchronous and their
// events are handled in slices of kBulkReadSliceMs, so that CancelAll and Close act
// within a slice without losing the data of a transfer that completes meanwhile
// (a synchronous transfer with a time-out could return a part of a packet).
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <regex>
#include <vector>

#include "platform/BulkChannel.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Where Open looks for the frame: the bus, the chain of ports from the root hub down to the
// device, and the interface.
struct InterfaceAddress {
  int bus = 0;
  std::vector<uint8_t> ports;
  int interface_number = 0;
};

// The USB port is the last "<bus>-<port>[.<port>...]" in the path; the interface is
// the ":<config>.<interface>" that follows it, else the "mi_NN" (hex) of the path,
// else -1 (the first vendor-class interface).
bool ParseInterfaceAddress(const std::string& path, InterfaceAddress* out) {
  // Groups 1 and 2 are the bus and the port chain, groups 3 and 4 the optional configuration and
  // interface. "3-1.2:1.0" gives bus 3, ports {1, 2} and interface 0; "mi_01#1-2.4#bulk" gives bus
  // 1, ports {2, 4} and, through the second pattern, interface 1.
  static const std::regex pattern(R"((\d+)-(\d+(?:\.\d+)*)(?::(\d+)\.(\d+))?)");
  static const std::regex mi(R"([mM][iI]_([0-9a-fA-F]{2}))");
  std::smatch last;
  bool found = false;
  for (auto it = std::sregex_iterator(path.begin(), path.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    // Each match replaces the one before, so the rightmost wins. The match refers into `path`,
    // which must stay alive while `last` is used.
    last = *it;
    found = true;
  }
  if (!found) return false;
  // std::stoi throws on a number too large for int; such a path counts as one without an address.
  try {
    out->bus = std::stoi(last[1].str());
    out->ports.clear();
    const std::string ports = last[2].str();
    size_t begin = 0;
    for (;;) {
      const size_t dot = ports.find('.', begin);
      // For "2.4" the first round takes "2" and sets begin to 2; the second finds no dot, takes
      // the rest, "4", and ends the loop.
      const int port = std::stoi(ports.substr(begin, dot == std::string::npos ? dot : dot - begin));
      // USB allows seven ports in a chain at most, so an eighth is refused before it is stored.
      if (port < 0 || port > 255 || out->ports.size() >= 7) return false;
      out->ports.push_back(static_cast<uint8_t>(port));
      if (dot == std::string::npos) break;
      begin = dot + 1;
    }
    // FindEndpoints reads -1 as "take the first vendor-class interface"; the range check at the
    // end lets it through.
    out->interface_number = -1;
    std::smatch m;
    if (last[4].matched) {
      out->interface_number = std::stoi(last[4].str());
    } else if (std::regex_search(path, m, mi)) {
      out->interface_number = std::stoi(m[1].str(), nullptr, 16);
    }
  } catch (...) {
    return false;
  }
  return out->bus >= 0 && out->bus <= 255 && out->interface_number <= 255;
}

int MapTransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kBulkErrorNone;
    case LIBUSB_TRANSFER_CANCELLED: return kBulkErrorOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE: return kBulkErrorDeviceNotConnected;
    case LIBUSB_TRANSFER_TIMED_OUT: return kBulkErrorTimeout;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW: return kBulkErrorGenFailure;
  }
  // The switch has no default, so this line serves just values outside those listed.
  return kBulkErrorGenFailure;
}

// For calls that return a libusb error code, where MapTransferStatus is for finished transfers.
// Whatever has no number of its own, such as a stalled pipe, becomes the general failure.
int MapError(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_SUCCESS: return kBulkErrorNone;
    case LIBUSB_ERROR_NO_DEVICE: return kBulkErrorDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT: return kBulkErrorTimeout;
    case LIBUSB_ERROR_ACCESS: return kBulkErrorAccessDenied;
    case LIBUSB_ERROR_BUSY: return kBulkErrorSharingViolation;
    case LIBUSB_ERROR_NOT_FOUND: return kBulkErrorFileNotFound;
    default: return kBulkErrorGenFailure;
  }
}

// Operations register through Use, which counts them in pending_, and then work on handle_ without
// holding mutex_. A read that waits for a packet therefore does not block a write on another
// thread. In return, the handle and context may be freed only once pending_ is 0.
class LibusbBulkChannel final : public BulkChannel {
 public:
  LibusbBulkChannel() = default;
  ~LibusbBulkChannel() override { Close(); }

  // Everything is built in local variables and stored in the members at the end, so a failed open
  // leaves the channel closed. Each early return has to release what was acquired up to there, the
  // context last.
  int Open(const std::wstring& path) override {
    Close();
    InterfaceAddress address;
    if (!ParseInterfaceAddress(WideToUtf8(StripBulkDeviceSuffix(path)), &address)) {
      return kBulkErrorFileNotFound;
    }
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) return kBulkErrorFileNotFound;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* match = nullptr;
    // On failure the count is negative, so the loop is skipped and the open ends as "not found".
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device* device = list[i];
      if (libusb_get_bus_number(device) != address.bus) continue;
      uint8_t ports[8] = {};
      const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
      // The parsed chain has at least one port, so neither a negative error code nor the depth 0
      // of a root hub can match.
      if (depth != static_cast<int>(address.ports.size())) continue;
      if (!std::equal(address.ports.begin(), address.ports.end(), ports)) continue;
      // Freeing the list drops its references to the devices; this extra one keeps the match valid
      // until it has been opened.
      match = libusb_ref_device(device);
      break;
    }
    if (list) libusb_free_device_list(list, 1);
    if (!match) {
      libusb_exit(context);
      return kBulkErrorFileNotFound;
    }
    int in_endpoint = -1;
    int out_endpoint = -1;
    if (!FindEndpoints(match, &address.interface_number, &in_endpoint, &out_endpoint)) {
      libusb_unref_device(match);
      libusb_exit(context);
      return kBulkErrorFileNotFound;
    }
    libusb_device_handle* handle = nullptr;
    int result = libusb_open(match, &handle);
    // An open handle holds its own reference to the device, so this one can go whether or not the
    // open succeeded.
    libusb_unref_device(match);
    if (result == LIBUSB_SUCCESS) {
      // Lets libusb detach a kernel driver when the interface is claimed and attach it again on
      // release. The result is ignored, since not every platform supports this; the claim then
      // decides.
      libusb_set_auto_detach_kernel_driver(handle, 1);
      result = libusb_claim_interface(handle, address.interface_number);
      if (result != LIBUSB_SUCCESS) libusb_close(handle);
    }
    if (result != LIBUSB_SUCCESS) {
      libusb_exit(context);
      const int error = MapError(result);
      // A frame that vanishes between the listing and the claim is, for Open, a frame that was not
      // found; 1167 is kept for channels that had been open.
      return error == kBulkErrorDeviceNotConnected ? kBulkErrorFileNotFound : error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    context_ = context;
    handle_ = handle;
    interface_number_ = address.interface_number;
    in_endpoint_ = static_cast<uint8_t>(in_endpoint);
    out_endpoint_ = static_cast<uint8_t>(out_endpoint);
    gone_ = false;
    closing_ = false;
    return kBulkErrorNone;
  }

  void Close() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!handle_) return;
    // Set before the wait, because the wait releases mutex_: from here on Use refuses new
    // operations, and the count can only fall.
    closing_ = true;
    cancel_generation_.fetch_add(1);
    // The wait has to give up the mutex, as the destructor of Use needs it to lower pending_.
    idle_.wait(lock, [this] { return pending_ == 0; });
    // The order matters: the interface belongs to the handle and the handle to the context.
    libusb_release_interface(handle_, interface_number_);
    libusb_close(handle_);
    libusb_exit(context_);
    handle_ = nullptr;
    context_ = nullptr;
    closing_ = false;
  }

  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ != nullptr && !closing_;
  }

  int Read(std::span<uint8_t> buffer, size_t* transferred) override {
    return Transfer(true, buffer.data(), buffer.size(), 0, transferred);
  }

  int Write(std::span<const uint8_t> data, size_t* written) override {
    size_t done = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int result = Transfer(false, const_cast<uint8_t*>(data.data()), data.size(),
                                kBulkWriteTimeoutMs, &done);
    if (written) *written = done;
    // A transfer can complete with fewer bytes than asked. That counts as a failure, while
    // *written still tells how many were taken.
    if (result == kBulkErrorNone && done != data.size()) return kBulkErrorGenFailure;
    return result;
  }

  int ResetPipe() override {
    Use use(this);
    if (!use.ok) return use.error;
    int result = libusb_clear_halt(handle_, in_endpoint_);
    // The OUT pipe is cleared only after the IN pipe succeeded, so the first failure is the one
    // reported.
    if (result == LIBUSB_SUCCESS) result = libusb_clear_halt(handle_, out_endpoint_);
    return Fail(MapError(result));
  }

  int GetSerial(std::wstring* serial) override {
    Use use(this);
    if (!use.ok) return use.error;
    libusb_device_descriptor descriptor{};
    int result = libusb_get_device_descriptor(libusb_get_device(handle_), &descriptor);
    if (result != LIBUSB_SUCCESS) return Fail(MapError(result));
    // Index 0 is USB's way of saying that the device has no serial string: a success with an empty
    // text.
    if (descriptor.iSerialNumber == 0) {
      if (serial) serial->clear();
      return kBulkErrorNone;
    }
    unsigned char text[256] = {};
    result = libusb_get_string_descriptor_ascii(handle_, descriptor.iSerialNumber, text,
                                                sizeof text - 1);
    if (result < 0) return Fail(MapError(result));
    // The returned length bounds the copy, so no terminator is needed; each ASCII byte becomes one
    // wide character.
    if (serial) serial->assign(text, text + result);
    return kBulkErrorNone;
  }

  int GetDriverVariant(uint32_t* variant) override {
    if (!IsOpen()) return kBulkErrorInvalidHandle;
    if (variant) *variant = 0;
    return kBulkErrorNone;
  }

  // Each transfer remembers the number it started with. One begun at 4 sees 5 after this call and
  // cancels itself; one begun later starts from 5 and runs on. No lock or open device is needed.
  void CancelAll() override { cancel_generation_.fetch_add(1); }

 private:
  // Holds the device open for one operation.
  struct Use {
    explicit Use(LibusbBulkChannel* c) : channel(c) {
      std::lock_guard<std::mutex> lock(channel->mutex_);
      // Closed is tested before unplugged, so after Close the answer is 6 even if the frame had
      // gone.
      if (!channel->handle_ || channel->closing_) {
        error = kBulkErrorInvalidHandle;
      } else if (channel->gone_) {
        error = kBulkErrorDeviceNotConnected;
      } else {
        ++channel->pending_;
        ok = true;
      }
    }
    ~Use() {
      if (!ok) return;
      std::lock_guard<std::mutex> lock(channel->mutex_);
      // Wakes a Close that is waiting for the last operation to leave.
      if (--channel->pending_ == 0) channel->idle_.notify_all();
    }
    LibusbBulkChannel* channel;
    bool ok = false;
    int error = kBulkErrorNone;
  };

  // Passes the error through and remembers an unplugged frame, so that later operations are
  // refused in Use without reaching libusb. It locks mutex_ itself and must not be called with the
  // mutex held.
  int Fail(int error) {
    if (error == kBulkErrorDeviceNotConnected) {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
    }
    return error;
  }

  // The first bulk IN and OUT endpoints of the vendor-class interface (the given one,
  // or the first when -1); `interface_number` becomes the interface found.
  static bool FindEndpoints(libusb_device* device, int* interface_number, int* in, int* out) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) {
      // A device may have no active configuration; its first one is read instead.
      if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) return false;
    }
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
      const libusb_interface& intf = config->interface[i];
      for (int a = 0; a < intf.num_altsetting && !found; ++a) {
        const libusb_interface_descriptor& alt = intf.altsetting[a];
        if (alt.bInterfaceClass != 0xFF) continue;
        if (*interface_number >= 0 && alt.bInterfaceNumber != *interface_number) continue;
        *in = *out = -1;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          // The low two bits of the attributes give the transfer type. The top bit of the address
          // gives the direction: 0x81 is an IN endpoint, 0x02 an OUT endpoint.
          if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
            if (*in < 0) *in = ep.bEndpointAddress;
          } else if (*out < 0) {
            *out = ep.bEndpointAddress;
          }
        }
        // A setting with just one direction does not count; the search goes on and starts again
        // from -1 for both.
        found = *in >= 0 && *out >= 0;
        if (found) *interface_number = alt.bInterfaceNumber;
      }
    }
    libusb_free_config_descriptor(config);
    return found;
  }

  static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
  }

  // One asynchronous transfer, its events handled in read slices. timeout_ms 0 waits
  // without limit.
  int Transfer(bool in, uint8_t* data, size_t size, uint32_t timeout_ms, size_t* transferred) {
    // Cleared first, so every early return reports 0 bytes.
    if (transferred) *transferred = 0;
    Use use(this);
    if (!use.ok) return use.error;
    // libusb takes the length as an int.
    if (size > static_cast<size_t>(INT32_MAX)) return kBulkErrorGenFailure;
    // Read before the submit, so a CancelAll that comes between the submit and the loop is still
    // noticed.
    const uint32_t generation = cancel_generation_.load();
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) return kBulkErrorGenFailure;
    // libusb writes to this local and to the caller's buffer until the callback has run, so the
    // function must not return before that once the submit has succeeded.
    int completed = 0;
    libusb_fill_bulk_transfer(transfer, handle_, in ? in_endpoint_ : out_endpoint_, data,
                              static_cast<int>(size), &OnTransferDone, &completed,
                              timeout_ms);
    int result = libusb_submit_transfer(transfer);
    if (result != LIBUSB_SUCCESS) {
      libusb_free_transfer(transfer);
      return Fail(MapError(result));
    }
    bool cancelled = false;
    while (!completed) {  // the callback sets `completed` on this thread or another handler's
      timeval slice{0, static_cast<long>(kBulkReadSliceMs) * 1000};
      // Waits at most 100 ms, then the cancel number is looked at again. Passing `completed` lets
      // the call return early when another thread has handled this transfer's event.
      const int handled = libusb_handle_events_timeout_completed(context_, &slice, &completed);
      if (completed) break;
      // `cancelled` keeps the request from being repeated in each slice while the callback is
      // awaited.
      if (!cancelled && (cancel_generation_.load() != generation ||
                         handled == LIBUSB_ERROR_NO_DEVICE)) {
        cancelled = true;
        // A transfer that is already completing cannot be cancelled; its callback
        // still comes, so the loop always waits for it.
        libusb_cancel_transfer(transfer);
      }
    }
    const int error = MapTransferStatus(transfer->status);
    // A failed write still reports the bytes that went out; a failed read leaves the 0 set at the
    // start.
    if (transferred && (error == kBulkErrorNone || !in)) {
      *transferred = static_cast<size_t>(transfer->actual_length);
    }
    libusb_free_transfer(transfer);
    return Fail(error);
  }

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  // Operations between the constructor and destructor of their Use; guarded by mutex_.
  int pending_ = 0;
  bool closing_ = false;
  // Set by Fail once the frame is unplugged; a successful Open clears it.
  bool gone_ = false;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  int interface_number_ = 0;
  uint8_t in_endpoint_ = 0;
  uint8_t out_endpoint_ = 0;
  // Atomic, as transfers poll it without taking mutex_.
  std::atomic<uint32_t> cancel_generation_{0};
};

}  // namespace

std::unique_ptr<BulkChannel> CreateLibusbBulkChannel() {
  return std::make_unique<LibusbBulkChannel>();
}

std::unique_ptr<BulkChannel> OpenLibusbBulkChannel(const std::wstring& path, uint32_t* error) {
  auto channel = CreateLibusbBulkChannel();
  const int result = channel->Open(StripBulkDeviceSuffix(path));
  if (error) *error = static_cast<uint32_t>(result);
  // The channel is destroyed on this return, so the caller learns the reason from `*error` alone.
  if (result != kBulkErrorNone) return nullptr;
  return channel;
}

bool ParseBulkInterfaceAddressForTesting(const std::string& path, int* bus, std::string* ports,
                                         int* interface_number) {
  InterfaceAddress address;
  if (!ParseInterfaceAddress(path, &address)) return false;
  *bus = address.bus;
  // Joins the ports with dots again, {2, 4} giving "2.4". The outputs are left alone when the path
  // does not parse.
  ports->clear();
  for (size_t i = 0; i < address.ports.size(); ++i) {
    if (i) ports->push_back('.');
    *ports += std::to_string(address.ports[i]);
  }
  *interface_number = address.interface_number;
  return true;
}

}  // namespace platform
