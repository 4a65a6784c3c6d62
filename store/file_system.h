// The host's file system, behind an interface so that tests can make any call fail.
// Every call returns 0 (or a count) on success and -errno on failure; no result may go unread.
#pragma once

#include "store/file_error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tallimor {

// What a name leads to.
enum class FileKind { Regular, Directory, Pipe, Device, Socket, Other };

// What a POSIX access list grants besides the mode's owner and other bits. Permissions are those
// of the mode's one class: read 4, write 2, execute 1.
struct AccessEntry {
    bool group = false;  // a named group's entry, else a named user's
    std::uint32_t id = 0;
    std::uint32_t permissions = 0;
    bool operator==(const AccessEntry &) const = default;
};
struct AccessList {
    // Named entries and a mask: the mode's group bits are then the mask, and the owning group has
    // an entry of its own. False for a file whose access is its mode's alone, or whose file system
    // keeps no access lists.
    bool extended = false;
    std::uint32_t owningGroup = 0;  // the owning group's entry, where extended
    std::vector<AccessEntry> named;
    bool operator==(const AccessList &) const = default;
};

struct FileStatus {
    FileKind kind = FileKind::Other;
    bool isDirectory = false;
    bool isRegular = false;
    std::uint32_t permissions = 0;  // the mode's permission bits
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint32_t owner = 0;  // user id
    std::uint32_t group = 0;  // group id
    std::uint64_t links = 0;  // names the file has
    // When the file was made, where the file system keeps it; both 0 where it does not.
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;
    bool birthKnown = false;
    // Of a plain file; none for anything else.
    AccessList access;
    std::int64_t modifiedSeconds = 0;  // when its contents last changed, by the clock of its host
};

// Whether two statuses are of one and the same file.
inline bool SameFile(const FileStatus &a, const FileStatus &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// What LockRange asks for: a lock (waiting until it is granted), a try at one that does not
// wait (-EAGAIN while another open file holds a lock in the way), or letting go.
enum class RangeLock { Shared, Exclusive, Unlock, TryShared };

// What an open asks for.
enum class OpenAccess { Read, Write, ReadWrite };
struct OpenOptions {
    OpenAccess access = OpenAccess::ReadWrite;
    bool create = false;     // create a missing file
    bool exclusive = false;  // fail when the file exists (with create)
    bool truncate = false;   // empty an existing file
    bool append = false;     // every write goes to the end
    bool noFollow = false;   // refuse a symbolic link as the last part of the path (ELOOP)
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Paths are bytes as the host takes them (QFile::encodeName of the typed name).
    [[nodiscard]] virtual int Open(const QByteArray &path, const OpenOptions &options,
                                   std::uint32_t permissions) = 0;
    [[nodiscard]] virtual int Close(int fd) = 0;
    [[nodiscard]] virtual std::int64_t ReadAt(int fd, char *data, std::int64_t length,
                                              std::int64_t offset) = 0;
    [[nodiscard]] virtual std::int64_t WriteAt(int fd, const char *data, std::int64_t length,
                                               std::int64_t offset) = 0;
    [[nodiscard]] virtual int Truncate(int fd, std::int64_t length) = 0;
    [[nodiscard]] virtual int Sync(int fd) = 0;
    // Flushes the contents and what reading them needs (the length), not the times.
    [[nodiscard]] virtual int SyncData(int fd) = 0;
    // Has the disk begin to take the bytes written to [offset, offset + length), without waiting
    // for them: a hint, which promises nothing until the next SyncData. A port may ignore it.
    virtual void StartWriteback(int fd, std::int64_t offset, std::int64_t length)
    {
        static_cast<void>(fd);
        static_cast<void>(offset);
        static_cast<void>(length);
    }
    [[nodiscard]] virtual int SetPermissions(int fd, std::uint32_t permissions) = 0;
    // Gives the file to another owner and group (which only the superuser may do).
    [[nodiscard]] virtual int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
    // Sets the mode's permission bits and the access list in one (the mode's group bits are the
    // mask where the list is extended; a list that is not clears any the file had). -EOPNOTSUPP
    // where the file system keeps no access lists.
    [[nodiscard]] virtual int SetAccess(int fd, std::uint32_t permissions, const AccessList &access) = 0;
    [[nodiscard]] virtual int StatOpen(int fd, FileStatus *status) = 0;
    // An exclusive advisory lock, not waiting: -EWOULDBLOCK when another open file holds it.
    [[nodiscard]] virtual int Lock(int fd) = 0;
    // A lock of one byte far beyond any page, owned by the open file and independent of Lock:
    // a change of the page file holds it exclusively while it writes, and a reader that must
    // not see half a change holds it shared while it reads. Waits until it is granted.
    [[nodiscard]] virtual int LockRange(int fd, RangeLock kind) = 0;

    [[nodiscard]] virtual int Stat(const QByteArray &path, FileStatus *status) = 0;
    // The entry itself: a symbolic link is not followed (neither isRegular nor isDirectory).
    [[nodiscard]] virtual int Lstat(const QByteArray &path, FileStatus *status) = 0;
    // What a symbolic link holds; -EINVAL when the entry is not a link.
    [[nodiscard]] virtual int ReadLink(const QByteArray &path, QByteArray *target) = 0;
    [[nodiscard]] virtual int Rename(const QByteArray &from, const QByteArray &to) = 0;
    [[nodiscard]] virtual int Remove(const QByteArray &path) = 0;
    // Gives the file at `from` the second name `to`, never over anything there (-EEXIST); a
    // file system without second names refuses (-EPERM, -EOPNOTSUPP, ...).
    [[nodiscard]] virtual int Link(const QByteArray &from, const QByteArray &to) = 0;
    [[nodiscard]] virtual int SyncDirectory(const QByteArray &path) = 0;
    [[nodiscard]] virtual int ListDirectory(const QByteArray &path, std::vector<QByteArray> *names) = 0;
    [[nodiscard]] virtual int SetCurrentDirectory(const QByteArray &path) = 0;

    // The start folder and the export.
    // Makes a folder; -EEXIST when something has the name already.
    [[nodiscard]] virtual int MakeDirectory(const QByteArray &path, std::uint32_t permissions) = 0;
    // Whether the user may use the name as asked (R_OK, W_OK, X_OK of <unistd.h>, or F_OK).
    [[nodiscard]] virtual int Access(const QByteArray &path, int mode) = 0;
    // Writes at the descriptor's own position (a pipe, a terminal, a file): the count written,
    // which may be less than asked.
    [[nodiscard]] virtual std::int64_t Write(int fd, const char *data, std::int64_t length) = 0;
    // The user the program runs as (for the files it may trust): 0 for the superuser.
    [[nodiscard]] virtual std::uint32_t EffectiveUser() = 0;
    // Whether `user` belongs to `group`, as its own group or as a member (for who may write a
    // file that a group shares).
    [[nodiscard]] virtual bool UserInGroup(std::uint32_t user, std::uint32_t group) = 0;
};

// What a name that leads to something other than a plain file leads to, as a failure's fault.
FileFault NotAPageFileFault(FileKind kind);

// A user as people know it: the name the user database gives, else "user 1001".
QString UserNameOf(std::uint32_t user);

// The real one, over POSIX calls.
FileSystem &HostFileSystem();

}  // namespace tallimor
