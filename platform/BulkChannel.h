// The frame's vendor bulk interface: one device packet in, one command out.
//
// A BulkChannel stands in for the handle of the frame maker's bulk driver: it is
// opened on a bulk interface path, then read packet by packet by one thread
// (the bulk data thread) while any thread may write, reset the pipe, ask for the
// serial or cancel what is pending. One object serves one open at a time; Open on
// an open channel closes the old device first.
//
// Error contract. Every operation returns 0 on success or one of the error
// numbers below (the Win32 numbers the rest of the suite already knows; callers
// pass them on unchanged, for example to OnBulkReadResult):
//   kBulkErrorFileNotFound     2     Open: no frame answers to the path, or the path
//                                    names no bulk interface
//   kBulkErrorAccessDenied     5     Open: the interface exists but we lack the
//                                    right to it (libusb ACCESS)
//   kBulkErrorInvalidHandle    6     any call on a channel that is not open
//   kBulkErrorGenFailure       31    anything else the device or the system refused
//                                    (a stalled pipe, a short write, a libusb fault)
//   kBulkErrorSharingViolation 32    Open: the interface is claimed by another
//                                    program (libusb BUSY)
//   kBulkErrorOperationAborted 995   Read/Write ended by CancelAll (or by Close from
//                                    another thread)
//   kBulkErrorTimeout          1460  Write: not taken by the frame within 2000 ms
//   kBulkErrorDeviceNotConnected 1167  the frame was unplugged; every later call
//                                    but Close gives the same until it is reopened
// kBulkErrorLinkDead (30) is never returned by a channel: it is what the data
// thread reports after its link check cancelled a hung read.
// kBulkErrorIoPending (997) is never returned either; it is named because callers
// treat it as "not a failure" when it reaches them from elsewhere.
//
// Time. A read has no overall time-out; it waits in slices of kReadSliceMs so
// that CancelAll and Close take effect within one slice. A read that ends by
// CancelAll returns kBulkErrorOperationAborted; reads started after the CancelAll
// call are not affected. Writes give up after kWriteTimeoutMs.
//
// Paths. A bulk interface path as the device enumeration produces it
// ("usb#vid_VVVV&pid_PPPP[&mi_NN]#<usb port>#bulk"); a trailing "\Ondrel" (the bulk
// driver's device-name suffix) is accepted and ignored. The libusb back end takes
// the USB port from the last "<bus>-<port>[.<port>...]" in the path and the
// interface from a following ":<config>.<interface>" (a sysfs interface name), else
// from "mi_NN" (hex), else the first interface of the vendor class (0xFF); the
// interface must be of that class and its first bulk IN and OUT endpoints are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

inline constexpr int kBulkErrorNone = 0;
inline constexpr int kBulkErrorFileNotFound = 2;
inline constexpr int kBulkErrorAccessDenied = 5;
inline constexpr int kBulkErrorInvalidHandle = 6;
inline constexpr int kBulkErrorLinkDead = 30;
inline constexpr int kBulkErrorGenFailure = 31;
inline constexpr int kBulkErrorSharingViolation = 32;
inline constexpr int kBulkErrorOperationAborted = 995;
inline constexpr int kBulkErrorIoPending = 997;
inline constexpr int kBulkErrorDeviceNotConnected = 1167;
inline constexpr int kBulkErrorTimeout = 1460;

// The device I/O control codes the bulk driver answers, for logs and fakes.
inline constexpr uint32_t kBulkIoctlResetPipe = 0x220008;
inline constexpr uint32_t kBulkIoctlSerial = 0x22000C;
inline constexpr uint32_t kBulkIoctlDriverVariant = 0x220010;

inline constexpr uint32_t kBulkReadSliceMs = 100;
inline constexpr uint32_t kBulkWriteTimeoutMs = 2000;

// The bulk driver's device-name suffix that callers append to a path.
inline constexpr const wchar_t* kBulkDeviceSuffix = L"\\Ondrel";

class BulkChannel {
 public:
  virtual ~BulkChannel() = default;

  // Opens the bulk interface named by `path` for exclusive use. 0, or 2, 5, 31, 32.
  // An already open device is closed first.
  virtual int Open(const std::wstring& path) = 0;
  // Releases the interface. Pending reads and writes on other threads end with
  // kBulkErrorOperationAborted before Close returns. Nothing when closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Reads one device packet (one transfer of at most buffer.size() bytes; the frame
  // ends a packet with a short or zero-length transfer) into `buffer`. Blocks until
  // a packet arrives, CancelAll is called, the channel is closed or the frame goes.
  // On 0, *transferred holds the packet's length (0 for a zero-length packet); on
  // an error it is 0. Errors: 6, 31, 995, 1167. Only one thread reads at a time.
  virtual int Read(std::span<uint8_t> buffer, size_t* transferred) = 0;

  // Writes `data` as one transfer. 0 when all bytes were taken; errors 6, 31, 995,
  // 1167, 1460. *written (may be null) receives the bytes taken.
  virtual int Write(std::span<const uint8_t> data, size_t* written) = 0;

  // Clears a halt on the IN and OUT pipes (control code 0x220008). 0, 6, 31, 1167.
  virtual int ResetPipe() = 0;

  // The serial text of the interface's device (control code 0x22000C): the USB
  // serial-number string. 0, 6, 31, 1167; *serial is left alone on error.
  virtual int GetSerial(std::wstring* serial) = 0;

  // The bulk driver's variant number (control code 0x220010); 0 for every back end
  // of this suite. 0, 6.
  virtual int GetDriverVariant(uint32_t* variant) = 0;

  // Ends the Read and Write calls pending at this moment (they return 995 within
  // one read slice). Safe from any thread, also while closed. Stands in for
  // cancelling all I/O on the handle.
  virtual void CancelAll() = 0;
};

// Strips a trailing kBulkDeviceSuffix from `path` (either case), if present.
std::wstring StripBulkDeviceSuffix(const std::wstring& path);

// The libusb-1.0 back end (the default of the process's device back-end set).
// Never null; opening fails with 2 when no frame or no USB access is there.
std::unique_ptr<BulkChannel> CreateLibusbBulkChannel();

// A libusb channel opened on `path`: the channel, or null with the Open error in
// `*error` (when given). Has the shape of the back-end set's bulk factory.
std::unique_ptr<BulkChannel> OpenLibusbBulkChannel(const std::wstring& path, uint32_t* error);

}  // namespace platform
