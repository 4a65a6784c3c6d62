// Failures as the store reports them, and the host's errno as file error numbers.
#include "store/file_error.h"

#include <cerrno>
#include <string>

namespace tallimor {

// The what() text names the number and the file name, taken as UTF-8, so a FileError that is never
// caught still tells both.
FileError::FileError(std::int16_t number, QString fileName, int hostError, FileFault fault, QString detail)
    : std::runtime_error("file error " + std::to_string(number) + " on " + fileName.toStdString()),
      number_(number),
      fileName_(std::move(fileName)),
      hostError_(hostError),
      fault_(fault),
      detail_(std::move(detail))
{
}

// Takes a positive errno, so callers holding a negative host result pass its negation: ENOSPC
// gives 61, DiskFull.
std::int16_t FileErrorNumber(int hostError)
{
    switch (hostError) {
    case ENOENT:
    case ENOTDIR:
        return FileErrors::PathNotFound;
    case ENXIO:
    case ENODEV:
        return FileErrors::DeviceUnavailable;
    case ENOMEDIUM:
    case EMEDIUMTYPE:
        return FileErrors::DiskNotReady;
    case EIO:
        return FileErrors::DeviceIo;
    case ENOSPC:
    case EDQUOT:
        return FileErrors::DiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return FileErrors::BadFileName;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileErrors::PermissionDenied;
    case EMFILE:
    case ENFILE:
        return FileErrors::TooManyFiles;
    // A lock another process holds becomes 55. EAGAIN gets its own label only where it differs,
    // since a repeated case value would not compile.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
        return FileErrors::AlreadyOpen;
    // EISDIR and any errno not listed above, 0 included, give 75.
    case EISDIR:
    default:
        return FileErrors::PathFileAccess;
    }
}

}  // namespace tallimor
