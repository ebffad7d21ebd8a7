// The system error numbers the device layer stores and returns.
//
// The touch code compares its failures with the Windows error numbers (a sharing
// failure, a time-out, a device that has gone), so every device back end reports
// those numbers, taken from this one table, whatever the Linux call said.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;        // no such device or path
inline constexpr uint32_t kErrorAccessDenied = 5;        // no permission on the node
inline constexpr uint32_t kErrorInvalidHandle = 6;       // the object is not open
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorGenFailure = 31;         // any other failure of the device
inline constexpr uint32_t kErrorSharingViolation = 32;   // held by another handle
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorWaitTimeout = 258;       // a wait ran out of time
inline constexpr uint32_t kErrorOperationAborted = 995;  // a read was cancelled
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the device has gone

// The table entry for an errno value: ENOENT 2; EACCES and EPERM 5; EBADF 6;
// ENOMEM 8; EWOULDBLOCK/EAGAIN and EBUSY 32 (a lock or the device is held);
// ENOTSUP and ENOSYS 50; EINVAL 87; ETIMEDOUT 258; ECANCELED 995; ENODEV, ENXIO,
// EIO, ESHUTDOWN and EPIPE 1167; 0 gives 0; anything else 31.
uint32_t Win32ErrorFromErrno(int errno_value);

// A short English name of one of the numbers above ("sharing violation", ...),
// "error N" for any other. For log lines only.
const char* Win32ErrorName(uint32_t error);

}  // namespace platform
