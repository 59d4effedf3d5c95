#include "platform/posix/errno_codes.h"

#include <cerrno>

#include "platform/error_codes.h"

namespace grayconv {

// The one errno table. The manual page shows it, held to it by the errno_table test, which
// prints what this function and the report make of every errno value (tests/docs/).
int ErrorCodeFromErrno(int errno_value) {
  namespace code = error_code;
  switch (errno_value) {
    case 0:
      return code::kNone;
    case ENOENT:
      return code::kFileNotFound;
    case ENOTDIR:
      return code::kPathNotFound;
    case ENAMETOOLONG:
      return code::kFilenameTooLong;
    case ELOOP:
      return code::kCannotResolveFilename;
    case EMFILE:
    case ENFILE:
      return code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return code::kAccessDenied;
    case EBADF:
      return code::kInvalidHandle;
    case ENOMEM:
      return code::kNotEnoughMemory;
    case EROFS:
      return code::kWriteProtected;
    case EWOULDBLOCK:
    case ETXTBSY:
      return code::kSharingViolation;
    case ENOLCK:
      return code::kLockViolation;
    case EOPNOTSUPP:
      return code::kNotSupported;
    case EEXIST:
      return code::kFileExists;
    case EINVAL:
      return code::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return code::kDiskFull;
    case EPIPE:
      return code::kBrokenPipe;
    case EIO:
      return code::kDeviceIoError;
    default:
      return code::kGeneralFailure;
  }
}

}  // namespace grayconv
