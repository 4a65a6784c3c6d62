// The page file's change lock, held while a change writes: a reader that must not see half a
// change waits for it.
#pragma once

#include "store/file_error.h"
#include "store/file_system.h"
#include "store/whole_io.h"

#include <QString>

namespace tallimor {

class ChangeLock {
public:
    ChangeLock(FileSystem &fs, int fd, const QString &pageName) : fs_(fs), fd_(fd)
    {
        if (int error = HostErrorOf(fs.LockRange(fd, RangeLock::Exclusive)))
            throw FileError(FileErrorNumber(error), pageName, error);
    }
    ~ChangeLock() { static_cast<void>(fs_.LockRange(fd_, RangeLock::Unlock)); }  // a closing file lets go too
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

private:
    FileSystem &fs_;
    int fd_;
};

}  // namespace tallimor
