// The lock file beside an open page file (`.~~Lck~~.NAME`): the sign every copy of the program
// sees, through any mount on any machine, that another copy has the file open.
//
// The lock the program takes on its open descriptor reaches only the copies that reach the file
// through the same kernel and mount: two network mounts of one shared folder (sshfs, SMB through
// FUSE), on two machines or on one, do not see each other's. The lock file does: it is made
// beside the page file, never over anything there and never through a link, and names the user,
// the machine, the process and when it was taken. The copy that holds it rewrites it every
// RefreshSeconds while the file is open (the layer above calls Refresh), and removes it when it
// leaves the file.
//
// A lock file found is taken over only when plainly stale: made on this machine (its machine id)
// by a process that no longer runs (no such process, or one started at another time: the number
// was given again), or in an earlier boot of this machine; or, from another machine, neither
// rewritten (by the time it holds) nor changed (by the time its file system gives it) for
// StaleSeconds. The machines' clocks are taken to agree to well within a minute. A lock file
// whose contents cannot be read is judged by that second rule. Taking over moves the stale file
// aside under a name of this process's own, which only one copy can do, and then makes a fresh
// one as a first opener does.
#pragma once

#include "store/file_error.h"
#include "store/file_system.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tallimor {

// How often the holder rewrites its lock file, and how long one from another machine lasts
// unrewritten before it is taken over (in seconds).
inline constexpr std::int64_t RefreshSeconds = 30;
inline constexpr std::int64_t StaleSeconds = 120;

// The lock file's path for the page file at `pagePath` (links followed to the file itself).
QByteArray LockFilePath(FileSystem &fs, const QByteArray &pagePath);
// Whether the last part of a name is a lock file's, in any letter case.
bool IsLockFileName(const QString &name);

class LockFile {
public:
    // `pagePath` as opened; `permissions` are the page file's, of which the lock file takes the
    // read bits (it holds no page, only who has the file open).
    LockFile(FileSystem &fs, const QByteArray &pagePath, std::uint32_t permissions);
    ~LockFile();  // released
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Takes the lock file, or a stale one over. 0 when taken, and also when the folder takes no
    // new file (read-only, or not this user's to write): then only the descriptor's lock holds.
    // EWOULDBLOCK when another copy holds it, with *holder told.
    [[nodiscard]] int Take(LockHolder *holder);
    // Rewrites the lock file with the time now, when RefreshSeconds / 2 have passed since it was
    // last written (`force`: at once). Failures are left: the next refresh tries again.
    void Refresh(bool force = false);
    // Removes the lock file while it is still this one. The folder is not flushed: a lock file a
    // power cut brings back names a process of an earlier boot, which is stale.
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    // Makes the lock file with this process's contents: 0, EEXIST where one is there, or why not.
    int Make();
    // Removes the stale leftovers of makers that ended half way, beside the lock file.
    void ClearLeftovers();

    FileSystem &fs_;
    QByteArray path_;
    std::uint32_t mode_;
    int fd_ = -1;
    FileStatus status_;
    std::int64_t since_ = 0;
    std::int64_t written_ = 0;
};

// Whether a copy of the program (another, or this one) holds a live lock file of the page file
// at `pagePath`, with *holder told: for a program that writes a page file by other ways than an
// open through FileLayer, which must leave such a file alone (error 55).
[[nodiscard]] bool HeldElsewhere(FileSystem &fs, const QByteArray &pagePath, LockHolder *holder);

}  // namespace tallimor
