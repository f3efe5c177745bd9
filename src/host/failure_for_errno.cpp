#include "host/failure_for_errno.h"

#include <cerrno>

#include "host/failure.h"

namespace services {

int16_t failureNumberForErrno(int error, FileUse use) {
  const bool reading = use == FileUse::Reading;
  switch (error) {
    case ENOENT: return reading ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EMFILE:
    case ENFILE: return reading ? kFileNotFound : kTooManyFiles;
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    case EIO:
    case EREMOTEIO:
    case ENOMEDIUM:
    case EMEDIUMTYPE: return kDeviceIOError;
    // Every other failure of the host (a name too long, a loop of links).
    default: return reading ? kFileNotFound : kTooManyFiles;
  }
}

}  // namespace services
