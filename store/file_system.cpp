// The host's file system over POSIX calls.
#include "store/file_system.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tallimor {

namespace {

// Turns a POSIX return value into this file's convention: a negative result becomes -errno and
// anything else passes unchanged, so a descriptor or 0 comes back as is and a failed open with
// ENOENT comes back as -ENOENT. It must be called right after the failing call, before anything
// else can overwrite errno.
int Result(int r)
{
    return r < 0 ? -errno : r;
}

// Symbolic links have no case here, so an entry read without following links reports Other. Block
// and character devices share one kind.
FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISFIFO(mode))
        return FileKind::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

// Where the page-file lock of a change lies: far beyond the end of any page file.
constexpr off_t ChangeLockOffset = off_t{1} << 62;

// statx of a descriptor (empty path), or of a path, followed or not, into a FileStatus. statx
// tells when the file was made, which a journal uses to know its page file.
int StatAt(int dirfd, const char *path, int flags, FileStatus *status)
{
    // AT_NO_AUTOMOUNT keeps a look at an automount point from mounting it.
    struct statx st;
    if (::statx(dirfd, path, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &st) < 0)
        return -errno;
    const mode_t mode = st.stx_mode;
    status->kind = KindOf(mode);
    status->isDirectory = S_ISDIR(mode);
    status->isRegular = S_ISREG(mode);
    // Keeps the set-user-id, set-group-id and sticky bits with the nine rwx bits, so a mode of
    // 0100644 gives 0644 and drops the type bits.
    status->permissions = mode & 07777;
    status->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    status->inode = st.stx_ino;
    status->size = static_cast<std::int64_t>(st.stx_size);
    status->owner = st.stx_uid;
    status->group = st.stx_gid;
    status->links = st.stx_nlink;
    // Birth time is only asked for; the file system may not supply it, and only stx_mask tells
    // whether it did.
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    status->birthSeconds = born ? st.stx_btime.tv_sec : 0;
    status->birthNanoseconds = born ? st.stx_btime.tv_nsec : 0;
    status->birthKnown = born;
    // Cleared here so that a reused FileStatus never keeps the list of an earlier file; only the
    // callers read a list, and only for plain files.
    status->access = AccessList();
    status->modifiedSeconds = st.stx_mtime.tv_sec;
    return 0;
}

// The user database's entry of `user`, held in `buffer`; null where it has none.
const struct passwd *UserEntry(std::uint32_t user, struct passwd *entry, std::vector<char> *buffer)
{
    // sysconf returns -1 when the host sets no limit, so 16384 bytes is used instead. The returned
    // pointer points into `entry` and `buffer`, which must outlive its use.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer->resize(static_cast<std::size_t>(suggested > 0 ? suggested : 16384));
    struct passwd *found = nullptr;
    // A nonzero result is a failed lookup (for instance a buffer too small); a zero result with
    // `found` null means the user has no entry. Both give null.
    if (::getpwuid_r(user, entry, buffer->data(), buffer->size(), &found) != 0)
        return nullptr;
    return found;
}

// Whether a failure to read or set an access list says only that the file system keeps none.
bool NoAccessLists(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == ENODATA;
}

// The access list of an open file, or of a named one (never of a link): what it grants beyond the
// mode's owner and other bits.
int AccessListOf(int fd, const char *path, AccessList *list)
{
    *list = AccessList();
    // A path reads the list through its name, following a link; otherwise the open descriptor is
    // read.
    acl_t acl = path ? ::acl_get_file(path, ACL_TYPE_ACCESS) : ::acl_get_fd(fd);
    if (!acl)
        return NoAccessLists(errno) ? 0 : -errno;
    int error = 0;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; error == 0 && ::acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t set;
        if (::acl_get_tag_type(entry, &tag) < 0 || ::acl_get_permset(entry, &set) < 0) {
            error = -errno;
            break;
        }
        // Each entry's rights are packed as read 4, write 2, execute 1, the same scale as one
        // class of the mode.
        const std::uint32_t permissions = (::acl_get_perm(set, ACL_READ) == 1 ? 4u : 0u) |
                                          (::acl_get_perm(set, ACL_WRITE) == 1 ? 2u : 0u) |
                                          (::acl_get_perm(set, ACL_EXECUTE) == 1 ? 1u : 0u);
        // Entries for the owning user and for others are skipped: the mode already carries them.
        if (tag == ACL_GROUP_OBJ) {
            list->owningGroup = permissions;
        } else if (tag == ACL_MASK) {
            // Only a mask makes a list extended; a list of the three base entries alone adds
            // nothing to the mode.
            list->extended = true;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            // The qualifier is a copy that must be freed, done right after the id is read from it.
            void *qualifier = ::acl_get_qualifier(entry);
            if (!qualifier) {
                error = -errno;
                break;
            }
            const std::uint32_t id = tag == ACL_USER ? *static_cast<uid_t *>(qualifier)
                                                     : *static_cast<gid_t *>(qualifier);
            ::acl_free(qualifier);
            list->named.push_back({tag == ACL_GROUP, id, permissions});
        }
    }
    ::acl_free(acl);
    // Also drops an owningGroup read from a base-only list, so a plain mode always compares equal
    // to an empty AccessList.
    if (!list->extended)
        *list = AccessList();  // the mode says it all
    return error;
}

// Adds an entry of `tag` (for `id`, where named) granting `permissions` (rwx as 4, 2, 1).
bool AddEntry(acl_t *acl, acl_tag_t tag, std::uint32_t id, std::uint32_t permissions)
{
    // acl_create_entry may reallocate the list, which is why the list arrives by pointer.
    acl_entry_t entry;
    acl_permset_t set;
    if (::acl_create_entry(acl, &entry) < 0 || ::acl_set_tag_type(entry, tag) < 0 ||
        ::acl_get_permset(entry, &set) < 0 || ::acl_clear_perms(set) < 0)
        return false;
    if (tag == ACL_USER || tag == ACL_GROUP) {
        // The id is copied into locals of the exact type the tag's qualifier holds before its
        // address is passed.
        const uid_t user = id;
        const gid_t group = id;
        if (::acl_set_qualifier(entry, tag == ACL_USER ? static_cast<const void *>(&user)
                                                       : static_cast<const void *>(&group)) < 0)
            return false;
    }
    // A right is only added where its bit is set, so permissions 5 grants read and execute. The
    // set takes effect only once acl_set_permset writes it back to the entry.
    return ((permissions & 4) == 0 || ::acl_add_perm(set, ACL_READ) == 0) &&
           ((permissions & 2) == 0 || ::acl_add_perm(set, ACL_WRITE) == 0) &&
           ((permissions & 1) == 0 || ::acl_add_perm(set, ACL_EXECUTE) == 0) &&
           ::acl_set_permset(entry, set) == 0;
}

class PosixFileSystem : public FileSystem {
public:
    int Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions) override
    {
        // Never waiting in the open: a pipe without a writer (or reader) would hold the program
        // there. On plain files the flag changes nothing.
        int flags = O_CLOEXEC | O_NONBLOCK;
        // Exactly one access mode is chosen; the other options add flags on top of it.
        switch (options.access) {
        case OpenAccess::Read:
            flags |= O_RDONLY;
            break;
        case OpenAccess::Write:
            flags |= O_WRONLY;
            break;
        case OpenAccess::ReadWrite:
            flags |= O_RDWR;
            break;
        }
        if (options.create)
            flags |= O_CREAT;
        if (options.exclusive)
            flags |= O_EXCL;
        if (options.truncate)
            flags |= O_TRUNC;
        if (options.append)
            flags |= O_APPEND;
        if (options.noFollow)
            flags |= O_NOFOLLOW;
        int fd;
        // An open cut short by a signal is retried rather than reported as a failure.
        do
            fd = ::open(path.constData(), flags, static_cast<mode_t>(permissions));
        while (fd < 0 && errno == EINTR);
        return Result(fd);
    }

    // close is never retried: once the descriptor is released its number may already belong to
    // another open file, and a second close would close that one.
    int Close(int fd) override
    {
        // On this host the descriptor is released even when close reports EINTR.
        if (::close(fd) < 0 && errno != EINTR)
            return -errno;
        return 0;
    }

    std::int64_t ReadAt(int fd, char *data, std::int64_t length, std::int64_t offset) override
    {
        // Neither pread nor pwrite moves the descriptor's own position. The count may be less than
        // `length`, and a read at or past the end returns 0; callers must loop.
        ssize_t n = ::pread(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
        return n < 0 ? -errno : n;
    }

    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override
    {
        ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
        return n < 0 ? -errno : n;
    }

    int Truncate(int fd, std::int64_t length) override
    {
        return Result(::ftruncate(fd, static_cast<off_t>(length)));
    }

    int Sync(int fd) override { return Result(::fsync(fd)); }

    int SyncData(int fd) override { return Result(::fdatasync(fd)); }

    void StartWriteback(int fd, std::int64_t offset, std::int64_t length) override
    {
        // Only a hint: where the host will not take it, the next flush writes the bytes all the same.
        static_cast<void>(::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                                            SYNC_FILE_RANGE_WRITE));
    }

    int SetPermissions(int fd, std::uint32_t permissions) override
    {
        return Result(::fchmod(fd, static_cast<mode_t>(permissions)));
    }

    int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) override
    {
        return Result(::fchown(fd, owner, group));
    }

    int StatOpen(int fd, FileStatus *status) override
    {
        // AT_EMPTY_PATH with an empty path makes statx describe the descriptor itself. Anything
        // but a plain file gets no list read and keeps the empty one StatAt set.
        const int r = StatAt(fd, "", AT_EMPTY_PATH, status);
        return r < 0 || status->kind != FileKind::Regular ? r : AccessListOf(fd, nullptr, &status->access);
    }

    int SetAccess(int fd, std::uint32_t permissions, const AccessList &access) override
    {
        if (!access.extended) {
            // A list of the mode's three entries clears any other the file had.
            acl_t acl = ::acl_from_mode(static_cast<mode_t>(permissions & 0777));
            if (!acl)
                return -errno;
            const int r = ::acl_set_fd(fd, acl) < 0 ? -errno : 0;
            ::acl_free(acl);
            // A file system without lists still gets the mode, so this case succeeds.
            if (r == -ENOTSUP || r == -EOPNOTSUPP)
                return Result(::fchmod(fd, static_cast<mode_t>(permissions)));  // a mode is all it keeps
            return r != 0 ? r : Result(::fchmod(fd, static_cast<mode_t>(permissions)));
        }
        // Room for the four fixed entries plus one per named entry.
        acl_t acl = ::acl_init(static_cast<int>(access.named.size()) + 4);
        if (!acl)
            return -errno;
        // The mask comes from the mode's group bits and the owning group's own rights from the
        // list. For 0640 the owner gets 6, the mask 4 and others 0, so a named user granted 6
        // effectively keeps only read.
        bool made = AddEntry(&acl, ACL_USER_OBJ, 0, (permissions >> 6) & 7) &&
                    AddEntry(&acl, ACL_GROUP_OBJ, 0, access.owningGroup) &&
                    AddEntry(&acl, ACL_MASK, 0, (permissions >> 3) & 7) &&
                    AddEntry(&acl, ACL_OTHER, 0, permissions & 7);
        for (const AccessEntry &entry : access.named) {
            // After the first entry that fails, no more are added, and errno still holds that
            // failure for the result.
            if (made)
                made = AddEntry(&acl, entry.group ? ACL_GROUP : ACL_USER, entry.id, entry.permissions);
        }
        int r = made ? 0 : -errno;
        // acl_valid rejects, among others, two entries for the same named user or group; this
        // reports such a list as -EINVAL.
        if (r == 0 && ::acl_valid(acl) < 0)
            r = -EINVAL;
        if (r == 0 && ::acl_set_fd(fd, acl) < 0)
            r = -errno;
        ::acl_free(acl);
        // The set-user-id, set-group-id and sticky bits are the mode's alone.
        if (r == 0 && (permissions & 07000) != 0)
            r = Result(::fchmod(fd, static_cast<mode_t>(permissions)));
        return r;
    }

    int Lock(int fd) override
    {
        // LOCK_NB turns a held lock into -EWOULDBLOCK at once, while a signal only leads to
        // another try.
        int r;
        do
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        while (r < 0 && errno == EINTR);
        return Result(r);
    }

    int LockRange(int fd, RangeLock kind) override
    {
        struct flock range = {};
        // Unlock takes the same path with F_UNLCK, which never waits.
        range.l_type = kind == RangeLock::Shared || kind == RangeLock::TryShared ? F_RDLCK
                       : kind == RangeLock::Exclusive                            ? F_WRLCK
                                                                                 : F_UNLCK;
        range.l_whence = SEEK_SET;
        // One byte at ChangeLockOffset; open-file-description locks belong to the open file, not
        // the process, so two opens within one process still exclude each other.
        range.l_start = ChangeLockOffset;
        range.l_len = 1;
        int r;
        do
            r = ::fcntl(fd, kind == RangeLock::TryShared ? F_OFD_SETLK : F_OFD_SETLKW, &range);
        while (r < 0 && errno == EINTR);
        return Result(r);
    }

    int Stat(const QByteArray &path, FileStatus *status) override
    {
        // Follows links, so the kind and the list are those of the link's target, which
        // acl_get_file also follows.
        const int r = StatAt(AT_FDCWD, path.constData(), 0, status);
        return r < 0 || status->kind != FileKind::Regular
                   ? r
                   : AccessListOf(-1, path.constData(), &status->access);
    }

    int Lstat(const QByteArray &path, FileStatus *status) override
    {
        // A plain file, not a link: its list is read through its name.
        const int r = StatAt(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, status);
        // A link reports Other here, so the list is read by name only when the entry itself is a
        // plain file.
        return r < 0 || status->kind != FileKind::Regular
                   ? r
                   : AccessListOf(-1, path.constData(), &status->access);
    }

    int ReadLink(const QByteArray &path, QByteArray *target) override
    {
        // readlink does not end the target with a zero byte and returns at most the buffer's size.
        QByteArray buffer(256, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::readlink(path.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
            if (n < 0)
                return -errno;
            // A result that fills the buffer may be cut short: a 300-byte target fills 256, the
            // buffer grows to 512, and the second read returns 300 and is kept.
            if (n < buffer.size()) {
                buffer.truncate(n);
                *target = buffer;
                return 0;
            }
            buffer.resize(buffer.size() * 2);  // cut short: try again with more room
        }
    }

    int Rename(const QByteArray &from, const QByteArray &to) override
    {
        return Result(::rename(from.constData(), to.constData()));
    }

    int Remove(const QByteArray &path) override { return Result(::unlink(path.constData())); }

    int Link(const QByteArray &from, const QByteArray &to) override
    {
        return Result(::link(from.constData(), to.constData()));
    }

    int SyncDirectory(const QByteArray &path) override
    {
        // Flushing the directory makes creations, renames and removals inside it last across a
        // crash.
        int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -errno;
        int r = ::fsync(fd);
        // errno is saved before close, which may change it.
        int error = errno;
        ::close(fd);
        // File systems that cannot flush a directory say so with EINVAL; there is nothing
        // more to flush there.
        if (r < 0 && error != EINVAL)
            return -error;
        return 0;
    }

    int ListDirectory(const QByteArray &path, std::vector<QByteArray> *names) override
    {
        DIR *dir = ::opendir(path.constData());
        if (!dir)
            return -errno;
        names->clear();
        // readdir returns null both at the end and on failure; errno, cleared before each call, is
        // all that tells them apart.
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names->push_back(name);
            errno = 0;
        }
        // At the end errno is still 0, so the result is 0. The list is only cleared once the
        // directory opened, so a failed open leaves `names` as it was.
        int error = errno;
        ::closedir(dir);
        return -error;
    }

    int SetCurrentDirectory(const QByteArray &path) override { return Result(::chdir(path.constData())); }

    int MakeDirectory(const QByteArray &path, std::uint32_t permissions) override
    {
        return Result(::mkdir(path.constData(), static_cast<mode_t>(permissions)));
    }

    int Access(const QByteArray &path, int mode) override { return Result(::access(path.constData(), mode)); }

    std::int64_t Write(int fd, const char *data, std::int64_t length) override
    {
        // Retried after a signal, but a partial count is returned as is for the caller to resume.
        ssize_t n;
        do
            n = ::write(fd, data, static_cast<size_t>(length));
        while (n < 0 && errno == EINTR);
        return n < 0 ? -errno : n;
    }

    std::uint32_t EffectiveUser() override { return ::geteuid(); }

    bool UserInGroup(std::uint32_t user, std::uint32_t group) override
    {
        // This process's own groups for its user; for another, the user's own group and those
        // the group file lists the user in.
        if (user == ::geteuid()) {
            // getgroups with 0 gives the count; one slot more is allocated. The effective group is
            // checked apart since it need not be in the supplementary list.
            std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
            const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
            return ::getegid() == group || (count > 0 && std::find(groups.begin(), groups.begin() + count,
                                                                   group) != groups.begin() + count);
        }
        std::vector<char> buffer;
        struct passwd entry = {};
        const struct passwd *found = UserEntry(user, &entry, &buffer);
        if (!found)
            return false;
        if (found->pw_gid == group)
            return true;
        // getgrouplist fails when the array is too small and sets `count` to the number needed. A
        // user in 100 groups fails at 64, grows to 201, and then fits with count 100.
        std::vector<gid_t> groups(64);
        int count = static_cast<int>(groups.size());
        while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count) * 2 + 1);
            count = static_cast<int>(groups.size());
        }
        return std::find(groups.begin(), groups.begin() + count, static_cast<gid_t>(group)) !=
               groups.begin() + count;
    }
};

}  // namespace

FileFault NotAPageFileFault(FileKind kind)
{
    // Kinds without a fault of their own, Regular and Other among them, fall through to
    // NotPlainFile.
    switch (kind) {
    case FileKind::Directory:
        return FileFault::IsFolder;
    case FileKind::Pipe:
        return FileFault::IsPipe;
    case FileKind::Device:
        return FileFault::IsDevice;
    case FileKind::Socket:
        return FileFault::IsSocket;
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return FileFault::NotPlainFile;
}

QString UserNameOf(std::uint32_t user)
{
    std::vector<char> buffer;
    struct passwd entry = {};
    // A missing entry or an empty name gives the number instead, so uid 1001 becomes "user 1001".
    if (const struct passwd *found = UserEntry(user, &entry, &buffer); found && found->pw_name[0])
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user %1").arg(user);
}

FileSystem &HostFileSystem()
{
    // One instance for the whole program, built on the first call; initialization of a
    // function-local static is thread-safe in C++11 and later.
    static PosixFileSystem host;
    return host;
}

}  // namespace tallimor
