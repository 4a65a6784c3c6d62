// The lock file beside an open page file.
#include "store/lock_file.h"

#include "store/host_calls.h"
#include "store/journal_fit.h"
#include "store/journal_place.h"
#include "store/name_lookup.h"
#include "store/whole_io.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <map>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tallimor {

namespace {

const QByteArray LockPrefix = ".~~Lck~~.";
const QByteArray FirstLine = "Tallimor lock file: the page file beside it is open.";
constexpr qsizetype LongestName = 255;
constexpr std::int64_t LargestLockFile = 4096;

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

QByteArray FirstLineOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readLine(512).trimmed();
}

// This machine, across boots (/etc/machine-id), and this boot of it; empty where not told.
const QByteArray &MachineId()
{
    static const QByteArray id = [] {
        QByteArray found = FirstLineOf(QStringLiteral("/etc/machine-id"));
        return found.isEmpty() ? FirstLineOf(QStringLiteral("/var/lib/dbus/machine-id")) : found;
    }();
    return id;
}

const QByteArray &BootId()
{
    static const QByteArray id = FirstLineOf(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return id;
}

// When the process of that number started, in clock ticks since the boot; 0 where not told.
std::int64_t StartOf(std::int64_t pid)
{
    const QByteArray stat = FirstLineOf(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name in parentheses may hold anything; the fields after it are plain. The start is the
    // 22nd field, the 20th after the name.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

// Whether a process of that number runs on this machine now.
bool Running(std::int64_t pid)
{
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

QByteArray UserName()
{
    const uid_t uid = ::geteuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(suggested > 0 ? suggested : 16384));
    struct passwd entry = {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QByteArray(found->pw_name);
    return QByteArray::number(uid);
}

QByteArray HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

// A lock file's contents: one field to a line, `key=value`, after the first line.
struct Contents {
    bool readable = false;  // the first line is there
    std::map<QByteArray, QByteArray> fields;

    QByteArray Field(const char *key) const
    {
        const auto it = fields.find(key);
        return it == fields.end() ? QByteArray() : it->second;
    }
    std::int64_t Number(const char *key) const { return Field(key).toLongLong(); }
};

Contents Parse(const QByteArray &bytes)
{
    Contents contents;
    const QList<QByteArray> lines = bytes.split('\n');
    contents.readable = !lines.isEmpty() && lines.front() == FirstLine;
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            contents.fields[line.left(equals)] = line.mid(equals + 1);
    }
    return contents;
}

// A field's value kept to one line.
QByteArray OneLine(QByteArray value)
{
    return value.replace('\n', ' ').replace('\r', ' ');
}

QByteArray ContentsOf(std::int64_t since, std::int64_t refreshed)
{
    // Made afresh each time: a process that forks has another number, and another start.
    const auto pid = static_cast<qint64>(::getpid());
    return FirstLine + "\nuser=" + OneLine(UserName()) + "\nhost=" + OneLine(HostName()) +
           "\nmachine=" + OneLine(MachineId()) + "\nboot=" + OneLine(BootId()) +
           "\npid=" + QByteArray::number(pid) +
           "\nstart=" + QByteArray::number(static_cast<qint64>(StartOf(pid))) +
           "\nsince=" + QByteArray::number(static_cast<qint64>(since)) +
           "\nrefreshed=" + QByteArray::number(static_cast<qint64>(refreshed)) + '\n';
}

LockHolder HolderOf(const Contents &contents)
{
    LockHolder holder;
    if (!contents.readable)
        return holder;
    holder.user = QString::fromUtf8(contents.Field("user"));
    holder.host = QString::fromUtf8(contents.Field("host"));
    holder.pid = contents.Number("pid");
    holder.since = contents.Number("since");
    return holder;
}

// Whether a lock file of these contents and status is plainly stale now (see the header).
bool Stale(const Contents &contents, const FileStatus &status, std::int64_t now)
{
    const QByteArray machine = contents.Field("machine");
    if (contents.readable && !machine.isEmpty() && machine == MachineId()) {
        if (contents.Field("boot") != BootId())
            return true;  // made before this machine last started
        const std::int64_t pid = contents.Number("pid");
        if (!Running(pid))
            return true;
        const std::int64_t start = contents.Number("start");
        const std::int64_t running = StartOf(pid);
        return start != 0 && running != 0 && start != running;  // that number given again
    }
    const std::int64_t refreshed = contents.readable ? contents.Number("refreshed") : 0;
    return now - std::max(refreshed, status.modifiedSeconds) > StaleSeconds;
}

// What is at the lock file's name now.
struct Found {
    enum class What { None, Live, Stale } what = What::None;
    FileStatus status;
    QByteArray bytes;
    LockHolder holder;
};

Found Look(FileSystem &fs, const QByteArray &path)
{
    Found found;
    OpenOptions options;
    options.access = OpenAccess::Read;
    options.noFollow = true;
    const int fd = fs.Open(path, options, 0);
    if (fd == -ENOENT)
        return found;
    if (fd < 0) {
        // Not to be read (another's, or a link at the name): its status alone tells.
        if (fs.Lstat(path, &found.status) == -ENOENT)
            return found;
        found.what = Stale(Contents(), found.status, Now()) ? Found::What::Stale : Found::What::Live;
        return found;
    }
    std::int64_t got = 0;
    QByteArray bytes(LargestLockFile, Qt::Uninitialized);
    const int r = HostErrorOf(fs.StatOpen(fd, &found.status));
    const int read = r == 0 ? ReadFully(fs, fd, bytes.data(), bytes.size(), 0, &got) : r;
    CloseGivenUp(fs, fd);
    bytes.truncate(read == 0 ? got : 0);
    const Contents contents = Parse(bytes);
    found.bytes = bytes;
    found.holder = HolderOf(contents);
    found.what = Stale(contents, found.status, Now()) ? Found::What::Stale : Found::What::Live;
    return found;
}

// Whether the folder takes no new file from this user: then no lock file is made.
bool NoNewFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

QByteArray LockFilePath(FileSystem &fs, const QByteArray &pagePath)
{
    QByteArray itself = FollowLinks(fs, pagePath);
    if (itself.isEmpty())
        itself = pagePath;
    QByteArray base = itself.mid(itself.lastIndexOf('/') + 1);
    if (base.size() > LongestName - LockPrefix.size()) {
        RunningDigest digest;
        digest.Add(base.constData(), base.size());
        base = QByteArray::number(static_cast<qulonglong>(digest.Value()), 16);
    }
    if (!itself.contains('/'))
        return LockPrefix + base;
    const QByteArray folder = DirectoryOf(itself);
    return folder.endsWith('/') ? folder + LockPrefix + base : folder + '/' + LockPrefix + base;
}

bool IsLockFileName(const QString &name)
{
    return name.mid(name.lastIndexOf(u'/') + 1)
        .startsWith(QString::fromLatin1(LockPrefix), Qt::CaseInsensitive);
}

LockFile::LockFile(FileSystem &fs, const QByteArray &pagePath, std::uint32_t permissions)
    : fs_(fs),
      path_(LockFilePath(fs, pagePath)),
      mode_(0600 | (permissions & 0044))
{
}

LockFile::~LockFile()
{
    Release();
}

int LockFile::Make()
{
    OpenOptions fresh;
    fresh.create = true;
    fresh.exclusive = true;
    fresh.noFollow = true;
    since_ = Now();
    const QByteArray bytes = ContentsOf(since_, since_);
    auto writeOut = [&](int fd) {
        const int error = HostErrorOf(fs_.StatOpen(fd, &status_));
        return error ? error : WriteFully(fs_, fd, bytes.constData(), bytes.size(), 0);
    };
    // Written whole under a name of this process's own, then given the lock file's name, which
    // only one copy can do: a lock file is never seen empty, even where its maker ends at once.
    const QByteArray own = path_ + '.' + QByteArray::number(static_cast<qint64>(::getpid()));
    int fd = fs_.Open(own, fresh, mode_);
    if (fd == -EEXIST && fs_.Remove(own) == 0)  // left by an earlier process of this number
        fd = fs_.Open(own, fresh, mode_);
    if (fd >= 0) {
        // Closed before its own name goes: a share removes no file while it is open.
        int error = writeOut(fd);
        CloseGivenUp(fs_, fd);
        if (error == 0)
            error = HostErrorOf(fs_.Link(own, path_));
        static_cast<void>(fs_.Remove(own));
        if (error == EEXIST)
            return EEXIST;
        if (error == 0) {
            // Held open to be rewritten, while the name still leads to the file written.
            OpenOptions existing;
            existing.noFollow = true;
            FileStatus opened;
            fd = fs_.Open(path_, existing, 0);
            if (fd >= 0 && fs_.StatOpen(fd, &opened) == 0 && SameFile(opened, status_)) {
                fd_ = fd;
                written_ = since_;
                return 0;
            }
            if (fd >= 0)
                CloseGivenUp(fs_, fd);
            return EEXIST;  // another copy's since: looked at again
        }
    } else if (NoNewFile(-fd)) {
        return -fd;
    }
    // A file system without second names (FAT, a share): made at the name, and written there.
    fd = fs_.Open(path_, fresh, mode_);
    if (fd < 0)
        return -fd;
    if (const int error = writeOut(fd)) {
        // Made, yet not to be written: taken away again, and the descriptor's lock alone holds.
        int held = fd;
        static_cast<void>(RemoveMade(fs_, path_, status_, &held));
        if (held >= 0)
            CloseGivenUp(fs_, held);
        return error;
    }
    fd_ = fd;
    written_ = since_;
    return 0;
}

void LockFile::ClearLeftovers()
{
    // `.~~Lck~~.NAME.<pid>` and `.~~Lck~~.NAME.stale-<pid>`: a lock file's contents under a name
    // of its maker's own, left where the maker ended between two steps.
    const QByteArray folder = DirectoryOf(path_);
    const QByteArray prefix = path_.mid(path_.lastIndexOf('/') + 1) + '.';
    std::vector<QByteArray> names;
    if (fs_.ListDirectory(folder, &names) != 0)
        return;
    for (const QByteArray &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QByteArray path = path_.contains('/') ? folder + '/' + name : name;
        // Stale, or not yet (or never) written: a maker still under way whose name goes falls back
        // to making the lock file at its name.
        const Found found = Look(fs_, path);
        if (found.what == Found::What::Stale ||
            (found.holder.user.isEmpty() && found.holder.host.isEmpty())) {
            FileStatus named;
            if (fs_.Lstat(path, &named) == 0 && SameFile(named, found.status))
                static_cast<void>(fs_.Remove(path));
        }
    }
}

int LockFile::Take(LockHolder *holder)
{
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        const int made = Make();
        if (made == 0) {
            ClearLeftovers();
            return 0;
        }
        if (made != EEXIST)
            return 0;  // no new file here (read-only, not this user's folder, a link at the name...)
        const Found found = Look(fs_, path_);
        if (found.what == Found::What::None)
            continue;  // gone since: try again
        if (found.what == Found::What::Live) {
            *holder = found.holder;
            return EWOULDBLOCK;
        }
        // Stale: moved aside under a name of this process's own, which only one copy can do with
        // that very file; a fresh one another copy made since is put back.
        const QByteArray aside = path_ + ".stale-" + QByteArray::number(static_cast<qint64>(::getpid()));
        const int moved = HostErrorOf(fs_.Rename(path_, aside));
        if (moved == ENOENT)
            continue;
        if (moved != 0)
            return NoNewFile(moved) ? 0 : moved;
        FileStatus taken;
        const bool same = fs_.Lstat(aside, &taken) == 0 && SameFile(taken, found.status);
        if (!same) {
            FileStatus there;
            if (fs_.Lstat(path_, &there) == -ENOENT)
                static_cast<void>(fs_.Rename(aside, path_));
            else
                static_cast<void>(fs_.Remove(aside));
            continue;
        }
        static_cast<void>(fs_.Remove(aside));
    }
    *holder = LockHolder();
    return EWOULDBLOCK;  // changing all the time: some copy holds it
}

void LockFile::Refresh(bool force)
{
    if (fd_ < 0)
        return;
    const std::int64_t now = Now();
    if (!force && now - written_ < RefreshSeconds / 2 && now >= written_)
        return;
    const QByteArray bytes = ContentsOf(since_, now);
    if (WriteFully(fs_, fd_, bytes.constData(), bytes.size(), 0) == 0) {
        static_cast<void>(fs_.Truncate(fd_, bytes.size()));
        written_ = now;
    }
}

void LockFile::Release()
{
    if (fd_ < 0)
        return;
    static_cast<void>(
        RemoveMade(fs_, path_, status_, &fd_));  // one left behind is stale once this process ends
    if (fd_ >= 0)
        CloseGivenUp(fs_, fd_);
    fd_ = -1;
}

bool HeldElsewhere(FileSystem &fs, const QByteArray &pagePath, LockHolder *holder)
{
    const Found found = Look(fs, LockFilePath(fs, pagePath));
    *holder = found.holder;
    return found.what == Found::What::Live;
}

}  // namespace tallimor
