/*
 * Stands between the code under test and the host file system, passing each call on to
 * HostFileSystem unless Check finds a fault for it. Check counts calls by kind and walks the fault
 * list, and every wrapper returns the fault's error negated, as the host calls report failure.
 * Descriptor calls find their path through opened_, which Open fills and Close empties, so a fault
 * can aim at one file by part of its name. EffectiveUser and UserInGroup can be made to answer as
 * another user or with added group memberships.
 */
#include "tests/support/faulty_file_system.h"

namespace tallimor::testing {

// A kind never called answers 0; calls on a lock file are never counted here.
int FaultyFileSystem::Calls(Op op) const
{
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

QByteArray FaultyFileSystem::PathOf(int fd) const
{
    auto it = opened_.find(fd);
    // An unknown descriptor gives an empty path, which only a fault without pathContains can
    // match.
    return it == opened_.end() ? QByteArray() : it->second;
}

int FaultyFileSystem::Check(Op op, const QByteArray &path, bool *partial)
{
    // A lock file's calls are neither counted nor failed but by a fault that names its path: the
    // tests count and fail what reaches the page file and its journal.
    const bool lockFile = path.contains(".~~Lck~~.");
    if (!lockFile)
        ++calls_[op];
    // Faults are tried in the order they are held, and the first that matches decides the call;
    // later ones are not looked at.
    for (auto &fault : faults_) {
        // times 0 is a fault used up; a negative times is never lowered below, so such a fault
        // fires on every match.
        if (fault.op != op || fault.times == 0)
            continue;
        if (lockFile && fault.pathContains.isEmpty())
            continue;
        if (!fault.pathContains.isEmpty() && !path.contains(fault.pathContains))
            continue;
        // Each matching call while skip is above 0 uses one skip and passes, so skip 2 fails the
        // third matching call.
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        if (fault.times > 0)
            --fault.times;
        // partial is told only to callers that ask, the two writes.
        if (partial)
            *partial = fault.partial;
        // The action runs at the moment of failure, before the caller sees the error.
        if (fault.action)
            fault.action();
        return fault.error;
    }
    return 0;
}

int FaultyFileSystem::Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions)
{
    if (int e = Check(Op::Open, path))
        return -e;
    const int fd = HostFileSystem().Open(path, options, permissions);
    // Only a descriptor the host gave is recorded, so a failed open leaves opened_ as it was.
    if (fd >= 0)
        opened_[fd] = path;
    return fd;
}

int FaultyFileSystem::Close(int fd)
{
    // The fault is checked before the descriptor is forgotten, so a fault naming the path still
    // matches the close.
    int e = Check(Op::Close, PathOf(fd));
    opened_.erase(fd);
    int r = HostFileSystem().Close(fd);  // the descriptor is gone either way, as on the host
    // A faulted close reports the fault although the host closed the descriptor.
    return e ? -e : r;
}

std::int64_t FaultyFileSystem::ReadAt(int fd, char *data, std::int64_t length, std::int64_t offset)
{
    if (int e = Check(Op::ReadAt, PathOf(fd)))
        return -e;
    return HostFileSystem().ReadAt(fd, data, length, offset);
}

std::int64_t FaultyFileSystem::WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset)
{
    bool partial = false;
    if (int e = Check(Op::WriteAt, PathOf(fd), &partial)) {
        // Half written, or less: the failure is what the caller is told either way.
        if (partial && length > 1)
            static_cast<void>(HostFileSystem().WriteAt(fd, data, length / 2, offset));
        // With partial set, a 100 byte write puts its first 50 bytes at the offset and still
        // returns the error; a one byte write puts nothing.
        return -e;
    }
    return HostFileSystem().WriteAt(fd, data, length, offset);
}

int FaultyFileSystem::Truncate(int fd, std::int64_t length)
{
    if (int e = Check(Op::Truncate, PathOf(fd)))
        return -e;
    return HostFileSystem().Truncate(fd, length);
}

int FaultyFileSystem::Sync(int fd)
{
    if (int e = Check(Op::Sync, PathOf(fd)))
        return -e;
    return HostFileSystem().Sync(fd);
}

int FaultyFileSystem::SetPermissions(int fd, std::uint32_t permissions)
{
    if (int e = Check(Op::SetPermissions, PathOf(fd)))
        return -e;
    return HostFileSystem().SetPermissions(fd, permissions);
}

int FaultyFileSystem::StatOpen(int fd, FileStatus *status)
{
    if (int e = Check(Op::StatOpen, PathOf(fd)))
        return -e;
    return HostFileSystem().StatOpen(fd, status);
}

int FaultyFileSystem::SetOwner(int fd, std::uint32_t owner, std::uint32_t group)
{
    if (int e = Check(Op::SetOwner, PathOf(fd)))
        return -e;
    return HostFileSystem().SetOwner(fd, owner, group);
}

int FaultyFileSystem::SetAccess(int fd, std::uint32_t permissions, const AccessList &access)
{
    if (int e = Check(Op::SetAccess, PathOf(fd)))
        return -e;
    return HostFileSystem().SetAccess(fd, permissions, access);
}

std::uint32_t FaultyFileSystem::EffectiveUser()
{
    // A negative user_ means none was set, and the host's user is given.
    return user_ >= 0 ? static_cast<std::uint32_t>(user_) : HostFileSystem().EffectiveUser();
}

bool FaultyFileSystem::UserInGroup(std::uint32_t user, std::uint32_t group)
{
    // The listed memberships only add to the host's: a pair not listed falls through to the host's
    // answer.
    for (const auto &[member, of] : members_) {
        if (member == user && of == group)
            return true;
    }
    return HostFileSystem().UserInGroup(user, group);
}

int FaultyFileSystem::Lock(int fd)
{
    if (int e = Check(Op::Lock, PathOf(fd)))
        return -e;
    return HostFileSystem().Lock(fd);
}

int FaultyFileSystem::SyncData(int fd)
{
    if (int e = Check(Op::SyncData, PathOf(fd)))
        return -e;
    return HostFileSystem().SyncData(fd);
}

int FaultyFileSystem::LockRange(int fd, RangeLock kind)
{
    if (int e = Check(Op::LockRange, PathOf(fd)))
        return -e;
    return HostFileSystem().LockRange(fd, kind);
}

int FaultyFileSystem::Stat(const QByteArray &path, FileStatus *status)
{
    if (int e = Check(Op::Stat, path))
        return -e;
    return HostFileSystem().Stat(path, status);
}

int FaultyFileSystem::Lstat(const QByteArray &path, FileStatus *status)
{
    if (int e = Check(Op::Lstat, path))
        return -e;
    return HostFileSystem().Lstat(path, status);
}

int FaultyFileSystem::ReadLink(const QByteArray &path, QByteArray *target)
{
    if (int e = Check(Op::ReadLink, path))
        return -e;
    return HostFileSystem().ReadLink(path, target);
}

int FaultyFileSystem::Link(const QByteArray &from, const QByteArray &to)
{
    // Link is matched on the new name, so a fault or lock file test looks at the destination path.
    if (int e = Check(Op::Link, to))
        return -e;
    return HostFileSystem().Link(from, to);
}

int FaultyFileSystem::Rename(const QByteArray &from, const QByteArray &to)
{
    // As with Link, the destination path decides both counting and faults.
    if (int e = Check(Op::Rename, to))
        return -e;
    return HostFileSystem().Rename(from, to);
}

int FaultyFileSystem::Remove(const QByteArray &path)
{
    if (int e = Check(Op::Remove, path))
        return -e;
    return HostFileSystem().Remove(path);
}

int FaultyFileSystem::SyncDirectory(const QByteArray &path)
{
    if (int e = Check(Op::SyncDirectory, path))
        return -e;
    return HostFileSystem().SyncDirectory(path);
}

int FaultyFileSystem::ListDirectory(const QByteArray &path, std::vector<QByteArray> *names)
{
    if (int e = Check(Op::ListDirectory, path))
        return -e;
    return HostFileSystem().ListDirectory(path, names);
}

int FaultyFileSystem::SetCurrentDirectory(const QByteArray &path)
{
    if (int e = Check(Op::SetCurrentDirectory, path))
        return -e;
    return HostFileSystem().SetCurrentDirectory(path);
}

int FaultyFileSystem::MakeDirectory(const QByteArray &path, std::uint32_t permissions)
{
    if (int e = Check(Op::MakeDirectory, path))
        return -e;
    return HostFileSystem().MakeDirectory(path, permissions);
}

int FaultyFileSystem::Access(const QByteArray &path, int mode)
{
    if (int e = Check(Op::Access, path))
        return -e;
    return HostFileSystem().Access(path, mode);
}

std::int64_t FaultyFileSystem::Write(int fd, const char *data, std::int64_t length)
{
    bool partial = false;
    const int e = Check(Op::Write, PathOf(fd), &partial);
    // Unlike WriteAt, a partial fault whose error is 0 makes a short write that succeeds: 10 bytes
    // asked, 5 written, 5 returned.
    if (partial && length > 1) {
        const std::int64_t written = HostFileSystem().Write(fd, data, length / 2);
        if (e == 0)
            return written;
    }
    // A partial fault with an error has written half already and still fails the call.
    if (e)
        return -e;
    return HostFileSystem().Write(fd, data, length);
}

}  // namespace tallimor::testing
