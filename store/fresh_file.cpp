#include "store/fresh_file.h"

#include "store/host_calls.h"

#include <QFile>

#include <cerrno>
#include <thread>

namespace tallimor {

namespace {

// How often a file that another running program holds is looked at while waiting for it.
constexpr std::chrono::milliseconds LockPoll{20};

// Locks a file just made at `path` and makes sure the name still leads to it: in the instant
// before the lock, another running program may have taken it for a leftover and removed it.
// False, with the file closed, when it must be made again.
bool KeepCreated(FileSystem &fs, int fd, const QByteArray &path, const QString &name, FileStatus *created);
// Clears the name `path` for a file to be made there; returns as soon as the name is free or
// has changed hands, for the caller to try again.
void ClearLeftover(FileSystem &fs, const QByteArray &path, const QString &name,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace

int CreateFreshFile(FileSystem &fs, const QByteArray &path, std::uint32_t permissions,
                    std::chrono::milliseconds wait, FileStatus *created)
{
    const QString name = QFile::decodeName(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    OpenOptions fresh;
    fresh.create = true;
    fresh.exclusive = true;
    fresh.noFollow = true;
    for (int attempt = 1; attempt <= OpenAttempts; ++attempt) {
        const int fd = fs.Open(path, fresh, permissions);
        if (fd >= 0) {
            if (KeepCreated(fs, fd, path, name, created))
                return fd;
            continue;
        }
        if (fd != -EEXIST)
            Fail(-fd, name);
        ClearLeftover(fs, path, name, deadline);
    }
    throw FileError(FileErrors::AlreadyOpen, name);
}

namespace {

bool KeepCreated(FileSystem &fs, int fd, const QByteArray &path, const QString &name, FileStatus *created)
{
    int r = fs.StatOpen(fd, created);
    if (r == 0)
        r = fs.Lock(fd);
    if (r == -EWOULDBLOCK) {  // another program is looking at it as a leftover
        CloseGivenUp(fs, fd);
        return false;
    }
    if (r == 0) {
        FileStatus named;
        r = fs.Lstat(path, &named);
        if (r == 0 && SameFile(named, *created))
            return true;
        if (r == 0 || r == -ENOENT) {
            CloseGivenUp(fs, fd);
            return false;
        }
    }
    CloseGivenUp(fs, fd);
    // What was made is cleared the one way that never takes another program's file away.
    try {
        ClearLeftover(fs, path, name, std::chrono::steady_clock::now());
    } catch (const FileError &) {
        // Left for the next run to clear.
    }
    Fail(-r, name);
}

void ClearLeftover(FileSystem &fs, const QByteArray &path, const QString &name,
                   std::chrono::steady_clock::time_point deadline)
{
    FileStatus entry;
    int r = fs.Lstat(path, &entry);
    if (r == -ENOENT)
        return;
    if (r < 0)
        Fail(-r, name);
    if (!entry.isRegular) {
        // A link, a folder, a pipe, a device: the entry itself goes, never what it leads to.
        r = fs.Remove(path);
        if (r < 0 && r != -ENOENT)
            throw NameInTheWay(FileErrorNumber(-r), name, -r);
        return;
    }

    // A plain file: left by a run that ended early, or being used by another running program,
    // which holds its lock. Only a lock of our own tells which.
    OpenOptions probe;
    probe.access = OpenAccess::Read;
    probe.noFollow = true;
    const int fd = fs.Open(path, probe, 0);
    if (fd == -ENOENT || fd == -ELOOP)
        return;  // gone, or a link now: looked at again
    if (fd < 0)
        Fail(-fd, name);
    FileStatus opened;
    r = fs.StatOpen(fd, &opened);
    bool waiting = r == 0 && SameFile(opened, entry);
    while (waiting) {
        const int locked = fs.Lock(fd);
        if (locked < 0 && locked != -EWOULDBLOCK) {
            r = locked;
            break;
        }
        FileStatus named;
        r = fs.Lstat(path, &named);
        if (r == -ENOENT || (r == 0 && !SameFile(named, opened))) {
            r = 0;  // gone or replaced meanwhile
            break;
        }
        if (r < 0)
            break;
        if (locked == 0) {
            // Nobody holds it, and nobody can take it while we hold the lock.
            r = fs.Remove(path);
            if (r == -ENOENT)
                r = 0;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            CloseGivenUp(fs, fd);
            throw FileError(FileErrors::AlreadyOpen, name, EWOULDBLOCK);
        }
        std::this_thread::sleep_for(LockPoll);
    }
    CloseGivenUp(fs, fd);
    if (r < 0)
        Fail(-r, name);
}

}  // namespace

}  // namespace tallimor
