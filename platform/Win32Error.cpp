/*
 * Turns errno values into the Windows numbers of the header's table, and those numbers into short
 * words for log lines. Both functions are plain switches without state. Several errno values share
 * one number, so the translation cannot be reversed.
 */
#include "platform/Win32Error.h"

#include <cerrno>

namespace platform {

uint32_t Win32ErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    // EAGAIN and EWOULDBLOCK are equal on Linux, and a switch with two equal case labels does not
    // compile, so the second label is there only where the values differ. ENOTSUP and EOPNOTSUPP
    // below are handled the same way.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EBUSY: return kErrorSharingViolation;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS: return kErrorNotSupported;
    case EINVAL: return kErrorInvalidParameter;
    case ETIMEDOUT: return kErrorWaitTimeout;
    case ECANCELED: return kErrorOperationAborted;
    case ENODEV:
    case ENXIO:
    case EIO:
    case ESHUTDOWN:
    case EPIPE: return kErrorDeviceNotConnected;
    // Negative values land here too, so pass errno itself and not a negated return code: -ENOENT
    // gives 31, not 2.
    default: return kErrorGenFailure;
  }
}

const char* Win32ErrorName(uint32_t error) {
  switch (error) {
    case kErrorSuccess: return "success";
    case kErrorFileNotFound: return "not found";
    case kErrorAccessDenied: return "access denied";
    case kErrorInvalidHandle: return "not open";
    case kErrorNotEnoughMemory: return "out of memory";
    case kErrorGenFailure: return "device failure";
    case kErrorSharingViolation: return "sharing violation";
    case kErrorNotSupported: return "not supported";
    case kErrorInvalidParameter: return "invalid parameter";
    case kErrorInsufficientBuffer: return "buffer too small";
    case kErrorWaitTimeout: return "time-out";
    case kErrorOperationAborted: return "cancelled";
    case kErrorIoPending: return "pending";
    case kErrorDeviceNotConnected: return "device gone";
    default: return "error";
  }
}

}  // namespace platform
