// What the store's sources share for calls to the host: a failure raised by its number, a
// descriptor given up, and how often an open goes round. Included by the store's sources alone.
#pragma once

#include "store/file_error.h"
#include "store/file_system.h"

#include <QString>

namespace tallimor {

// Times an open goes round when the file keeps changing under it: replaced between its open and
// its lock, or there and not there between an open and a create.
inline constexpr int OpenAttempts = 100;

[[noreturn]] inline void Fail(int hostError, const QString &name)
{
    throw FileError(FileErrorNumber(hostError), name, hostError);
}

// For a descriptor given up on a failure that is being told already, or on the way out: what
// went through it has been written, so a failing close loses nothing more.
inline void CloseGivenUp(FileSystem &fs, int fd)
{
    static_cast<void>(fs.Close(fd));
}

}  // namespace tallimor
