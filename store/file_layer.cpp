// Files opened under handle numbers over a FileSystem, and the one way a page file is changed.
#include "store/file_layer.h"

#include "store/host_calls.h"
#include "store/journal.h"
#include "store/lock_file.h"
#include "store/media.h"
#include "store/page_record.h"
#include "store/whole_io.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tallimor {

namespace {

// Access asked for by each open mode. Every mode but ModeInput creates a missing file.
OpenOptions OptionsFor(std::int16_t mode)
{
    OpenOptions options;
    switch (mode) {
    case ModeOutput:
        options.access = OpenAccess::Write;
        options.create = true;
        options.truncate = true;
        break;
    case ModeInput:
        options.access = OpenAccess::Read;
        break;
    case ModeAppend:
        options.access = OpenAccess::Write;
        options.create = true;
        options.append = true;
        break;
    default:
        options.access = OpenAccess::ReadWrite;
        options.create = true;
        break;
    }
    return options;
}

constexpr std::uint32_t NewFilePermissions = 0666;  // less the user's umask

// A name that leads to something a page file cannot be.
[[noreturn]] void NotAPageFile(const QString &name, FileKind kind)
{
    throw FileError(FileErrors::PathFileAccess, name, 0, NotAPageFileFault(kind));
}

[[noreturn]] void LinkToNothing(const QString &name)
{
    throw FileError(FileErrors::PathFileAccess, name, 0, FileFault::LinkToNothing);
}

// Opens path as the options say, but creates a missing file only where the directory has no
// entry of that name: a link that leads nowhere would otherwise have the file made at its far
// end, wherever that is.
int OpenWithoutCreatingThroughLinks(FileSystem &fs, const QString &name, const QByteArray &path,
                                    const OpenOptions &options, std::uint32_t permissions, bool *created)
{
    *created = false;
    if (!options.create || options.exclusive) {
        const int fd = fs.Open(path, options, permissions);
        *created = fd >= 0 && options.create;
        return fd;
    }
    OpenOptions existing = options;
    existing.create = false;
    OpenOptions fresh = options;
    fresh.exclusive = true;
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        const int fd = fs.Open(path, existing, permissions);
        if (fd != -ENOENT)
            return fd;
        const int made = fs.Open(path, fresh, permissions);
        *created = made >= 0;
        if (made != -EEXIST)
            return made;
        // There is an entry, yet it leads to nothing (or another program made the file just now).
    }
    LinkToNothing(name);
}

// A name that was not found: the file is missing (53) when its directory exists, otherwise it
// is the path that is missing (76).
std::int16_t MissingNumber(FileSystem &fs, const QByteArray &path)
{
    FileStatus status;
    if (fs.Stat(DirectoryOf(path), &status) == 0 && status.isDirectory)
        return FileErrors::FileNotFound;
    return FileErrors::PathNotFound;
}

// Whether the directory of path lists its last component: a name that is there although the
// path leads to nothing. A directory that cannot be listed tells nothing.
bool IsListedInItsDirectory(FileSystem &fs, const QByteArray &path)
{
    std::vector<QByteArray> names;
    if (fs.ListDirectory(DirectoryOf(path), &names) != 0)
        return false;
    const QByteArray last = path.mid(path.lastIndexOf('/') + 1);
    return std::find(names.begin(), names.end(), last) != names.end();
}

}  // namespace

struct FileLayer::OpenFile {
    int fd = -1;
    QString name;
    QByteArray path;
    std::unique_ptr<LockFile> lockFile;  // for a file opened locked, where its folder takes one
    std::unique_ptr<Journal> journal;    // for a file opened locked
    Recovery recovery;                   // what its open did with a journal, for the user
};

FileLayer::FileLayer(FileSystem &fs) : fs_(fs) {}

FileLayer::~FileLayer()
{
    for (auto &[handle, file] : open_)
        static_cast<void>(CloseFile(*file));  // on the way out: what went through it is written
}

FileLayer::OpenFile &FileLayer::Get(std::int16_t handle) const
{
    auto it = open_.find(handle);
    if (it == open_.end())
        throw FileError(FileErrors::BadFileName, QStringLiteral("#%1").arg(handle));
    return *it->second;
}

void FileLayer::CheckFreeHandle(std::int16_t handle) const
{
    if (handle < 1 || handle > MaxHandle)
        throw FileError(FileErrors::BadFileName, QStringLiteral("#%1").arg(handle));
    if (open_.count(handle))
        throw FileError(FileErrors::AlreadyOpen, NameOf(handle));
}

std::int16_t FileLayer::FreeHandle() const
{
    for (std::int16_t handle = 1; handle <= MaxHandle; ++handle) {
        if (!open_.count(handle))
            return handle;
    }
    throw FileError(FileErrors::TooManyFiles, QString());
}

bool FileLayer::IsOpen(std::int16_t handle) const
{
    return open_.count(handle) != 0;
}

int FileLayer::OpenCount() const
{
    return static_cast<int>(open_.size());
}

bool FileLayer::CurrentFolderGone(const QByteArray &path)
{
    // A folder removed while it is the current one is still there for the program, with no name.
    FileStatus here;
    return !path.startsWith('/') && fs_.Stat(".", &here) == 0 && here.links == 0;
}

void FileLayer::FailMissing(const QString &name, const QByteArray &path)
{
    if (CurrentFolderGone(path)) {
        throw FileError(FileErrors::PathNotFound, name, ENOENT, FileFault::CurrentFolderGone, folderName_);
    }
    throw FileError(MissingNumber(fs_, path), name, ENOENT);
}

bool FileLayer::Exists(const QString &name)
{
    const QByteArray path = ResolveName(fs_, name);
    FileStatus status;
    const int r = fs_.Stat(path, &status);
    if (r == 0) {
        if (status.kind != FileKind::Regular)
            NotAPageFile(name, status.kind);
        return true;
    }
    if (r != -ENOENT)
        Fail(-r, name);
    if (MissingNumber(fs_, path) != FileErrors::FileNotFound || CurrentFolderGone(path))
        FailMissing(name, path);
    if (IsListedInItsDirectory(fs_, path))
        LinkToNothing(name);
    return false;
}

int FileLayer::OpenLocked(const QString &name, const QByteArray &path, const OpenOptions &options,
                          std::uint32_t permissions, bool lock, bool *created)
{
    for (int attempt = 1;; ++attempt) {
        const int fd = OpenWithoutCreatingThroughLinks(fs_, name, path, options, permissions, created);
        if (fd < 0) {
            if (fd == -ENOENT)
                FailMissing(name, path);
            Fail(-fd, name);
        }
        // Before any read or write: only a plain file is a page file.
        FileStatus opened;
        int r = fs_.StatOpen(fd, &opened);
        if (r < 0 || opened.kind != FileKind::Regular) {
            CloseGivenUp(fs_, fd);
            if (r < 0)
                Fail(-r, name);
            NotAPageFile(name, opened.kind);
        }
        if (!lock)
            return fd;
        if ((r = fs_.Lock(fd)) < 0) {
            CloseGivenUp(fs_, fd);
            if (FileErrorNumber(-r) == FileErrors::AlreadyOpen) {
                LockHolder holder;
                FileError refused(FileErrors::AlreadyOpen, name, -r);
                if (HeldElsewhere(fs_, path, &holder))
                    refused.HeldBy(holder);
                throw refused;
            }
            Fail(-r, name);
        }
        // Another program may have replaced the file between our open and our lock; a lock on
        // the replaced file guards nothing.
        FileStatus named;
        r = fs_.Stat(path, &named);
        if (r == 0 && SameFile(named, opened))
            return fd;
        CloseGivenUp(fs_, fd);
        if (r < 0 && r != -ENOENT)
            Fail(-r, name);
        if (attempt == OpenAttempts)
            throw FileError(FileErrors::AlreadyOpen, name);
    }
}

void FileLayer::Open(std::int16_t handle, const QString &name, std::int16_t mode,
                     std::int16_t /*recordLength*/)
{
    CheckFreeHandle(handle);
    if (mode < ModeOutput || mode > ModeBinary)
        throw FileError(FileErrors::BadFileMode, name);
    const QByteArray path = ResolveName(fs_, name);
    // Told before the open, which on a device or a pipe may itself do something. A name that
    // cannot be looked at is left to the open, which tells why.
    FileStatus found;
    if (fs_.Stat(path, &found) == 0 && found.kind != FileKind::Regular)
        NotAPageFile(name, found.kind);
    const bool lock = mode == ModeRandom || mode == ModeBinary;
    bool created = false;
    const int fd = OpenLocked(name, path, OptionsFor(mode), NewFilePermissions, lock, &created);
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->name = name;
    file->path = path;
    try {
        if (lock) {
            // Before the journal is looked at: another machine's copy may be changing the file.
            FileStatus status;
            if (int r = fs_.StatOpen(fd, &status); r < 0)
                Fail(-r, name);
            // Read as it is, but never changed where writes would land elsewhere in the file.
            if (const QByteArray type = MountTypeOf(status.device); WritesGoAstray(type))
                throw FileError(FileErrors::PathFileAccess, name, 0, FileFault::WritesGoAstray,
                                QString::fromUtf8(type.mid(type.indexOf('.') + 1)));
            file->lockFile = std::make_unique<LockFile>(fs_, path, status.permissions);
            LockHolder holder;
            if (const int r = file->lockFile->Take(&holder); r == EWOULDBLOCK)
                throw FileError(FileErrors::AlreadyOpen, name, r).HeldBy(holder);
            else if (r != 0)
                Fail(r, name);
            if (!file->lockFile->Held())
                file->lockFile.reset();
        }
        if (created) {
            // A new file is on disk, under its name, before anything is written to it.
            int r = fs_.Sync(fd);
            if (r == 0)
                r = fs_.SyncDirectory(DirectoryOf(path));
            if (r < 0)
                Fail(-r, name);
        }
        if (lock) {
            FileStatus status;
            if (int r = fs_.StatOpen(fd, &status); r < 0)
                Fail(-r, name);
            file->journal =
                std::make_unique<Journal>(fs_, status, PlacesOf(fs_, path, status, "."), name, folderName_);
            if (clock_)
                file->journal->SetClock(clock_);
            file->recovery = file->journal->Recover(fd);
        }
    } catch (const FileError &) {
        static_cast<void>(CloseFile(*file));  // not opened after all: nothing was written to it
        throw;
    }
    open_[handle] = std::move(file);
}

int FileLayer::CloseFile(OpenFile &file)
{
    if (file.journal)
        file.journal->Close();
    file.journal.reset();
    const int closed = fs_.Close(file.fd);
    file.lockFile.reset();  // let go last, once the journal is gone
    return closed;
}

void FileLayer::RefreshLocks(bool force)
{
    for (auto &[handle, file] : open_) {
        if (file->lockFile)
            file->lockFile->Refresh(force);
    }
}

void FileLayer::CheckNotOpenElsewhere(const QString &name)
{
    LockHolder holder;
    if (HeldElsewhere(fs_, ResolveName(fs_, name), &holder))
        throw FileError(FileErrors::AlreadyOpen, name, EWOULDBLOCK).HeldBy(holder);
}

void FileLayer::Close(std::int16_t handle)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        throw FileError(FileErrors::BadFileName, QStringLiteral("#%1").arg(handle));
    const std::unique_ptr<OpenFile> file = std::move(it->second);
    open_.erase(it);
    if (int r = CloseFile(*file); r < 0)
        Fail(-r, file->name);
}

void FileLayer::CloseAll()
{
    CloseAllBut({});
}

void FileLayer::CloseAllBut(std::initializer_list<std::int16_t> kept)
{
    int firstError = 0;
    QString firstName;
    for (auto it = open_.begin(); it != open_.end();) {
        if (std::find(kept.begin(), kept.end(), it->first) != kept.end()) {
            ++it;
            continue;
        }
        const int r = CloseFile(*it->second);
        if (r < 0 && firstError == 0) {
            firstError = -r;
            firstName = it->second->name;
        }
        it = open_.erase(it);
    }
    if (firstError)
        Fail(firstError, firstName);
}

FileStatus FileLayer::StatusOf(std::int16_t handle)
{
    OpenFile &file = Get(handle);
    FileStatus status;
    if (int r = fs_.StatOpen(file.fd, &status); r < 0)
        Fail(-r, file.name);
    return status;
}

std::int64_t FileLayer::Length(std::int16_t handle)
{
    return StatusOf(handle).size;
}

void FileLayer::ReadAt(std::int16_t handle, char *data, std::int64_t length, std::int64_t offset)
{
    OpenFile &file = Get(handle);
    std::int64_t got = 0;
    if (int error = ReadFully(fs_, file.fd, data, length, offset, &got))
        Fail(error, file.name);
    if (got < length)
        throw FileError(FileErrors::PastEndOfFile, file.name);
}

bool FileLayer::StillNamed(std::int16_t handle)
{
    OpenFile &file = Get(handle);
    const FileStatus held = StatusOf(handle);
    FileStatus named;
    const int r = fs_.Stat(file.path, &named);
    if (r < 0 && r != -ENOENT)
        Fail(-r, file.name);
    return r == 0 && SameFile(named, held);
}

Recovery FileLayer::TakeRecovery(std::int16_t handle)
{
    return std::exchange(Get(handle).recovery, Recovery());
}

void FileLayer::Change(std::int16_t handle, const PageChange &change)
{
    OpenFile &file = Get(handle);
    if (!file.journal)
        throw FileError(FileErrors::BadFileMode, file.name, 0, FileFault::NotOpenForChange);
    // A change that changes nothing is no change, wherever the file's name leads now.
    const std::int64_t length = Length(handle);
    if (change.length == 0 && (change.newLength < 0 || change.newLength == length))
        return;
    if (!StillNamed(handle))
        throw FileError(FileErrors::PathFileAccess, file.name, 0, FileFault::MovedAway)
            .OfKind(FileErrorKind::NoLongerNamed);
    RefreshLocks();
    file.journal->Commit(file.fd, change, [this](std::int64_t done, std::int64_t total) {
        RefreshLocks();  // a change that takes minutes keeps the file's lock file fresh
        if (progress_)
            progress_(done, total);
    });
    // The change is made: only a name seen to lead elsewhere is told, not a look that failed.
    bool lost = false;
    try {
        lost = !StillNamed(handle);
    } catch (const FileError &) {
        // Not known to lead elsewhere.
    }
    if (lost)
        throw FileError(FileErrors::PathFileAccess, file.name, 0, FileFault::MovedWhileChanged)
            .OfKind(FileErrorKind::NoLongerNamed);
}

std::int64_t FileLayer::BeginStaged(std::int16_t handle)
{
    OpenFile &file = Get(handle);
    if (!file.journal)
        throw FileError(FileErrors::BadFileMode, file.name, 0, FileFault::NotOpenForChange);
    if (!StillNamed(handle))
        throw FileError(FileErrors::PathFileAccess, file.name, 0, FileFault::MovedAway)
            .OfKind(FileErrorKind::NoLongerNamed);
    const std::int64_t at = Length(handle) / RecordLength * RecordLength;
    file.journal->BeginStaged(file.fd, at);
    return at;
}

void FileLayer::WriteStaged(std::int16_t handle, const char *data, std::int64_t length, std::int64_t offset)
{
    OpenFile &file = Get(handle);
    if (!file.journal || !file.journal->Staged())
        throw FileError(FileErrors::BadFileMode, file.name, 0, FileFault::NotOpenForChange);
    if (int error = WriteFully(fs_, file.fd, data, length, offset))
        throw FileError(FileErrorNumber(error), file.name, error);
}

void FileLayer::EndStaged(std::int16_t handle, bool replace, std::int64_t stagedBytes)
{
    OpenFile &file = Get(handle);
    if (!file.journal || !file.journal->Staged())
        throw FileError(FileErrors::BadFileMode, file.name, 0, FileFault::NotOpenForChange);
    const std::int64_t at = file.journal->StagedAt();
    if (!replace || at == 0) {
        // In place already: only the record that would take them off goes.
        file.journal->EndStaged(file.fd);
        if (replace && Length(handle) != stagedBytes) {
            // No pages, over a tail shorter than a page: the tail goes too.
            PageChange cut;
            cut.newLength = stagedBytes;
            cut.pageBytes = RecordLength;
            Change(handle, cut);
        }
        return;
    }
    // The move's steps read the staged pages from the file, so they are on disk first.
    if (int error = HostErrorOf(fs_.SyncData(file.fd)))
        throw FileError(FileErrorNumber(error), file.name, error);
    PageChange move;
    move.offset = 0;
    move.from = at;
    move.length = stagedBytes;
    move.newLength = stagedBytes;
    if (stagedBytes == 0) {
        // Nothing to move: the old pages are cut off, past where nothing was written.
        file.journal->EndStaged(file.fd);
        move.from = 0;
        move.pageBytes = RecordLength;
    }
    // The old pages cut off past the new ones may be of any size.
    file.journal->SetCutsUnchecked(true);
    try {
        Change(handle, move);
    } catch (const FileError &) {
        file.journal->SetCutsUnchecked(false);
        throw;
    }
    file.journal->SetCutsUnchecked(false);
}

void FileLayer::AbandonStaged(std::int16_t handle)
{
    OpenFile &file = Get(handle);
    if (file.journal)
        file.journal->AbandonStaged(file.fd);
}

QString FileLayer::NameOf(std::int16_t handle) const
{
    return Get(handle).name;
}

QByteArray FileLayer::PathOf(std::int16_t handle) const
{
    return Get(handle).path;
}

void FileLayer::Remove(const QString &name)
{
    const QByteArray path = ResolveName(fs_, name);
    const int r = fs_.Remove(path);
    if (r == -ENOENT)
        FailMissing(name, path);
    if (r < 0)
        Fail(-r, name);
}

void FileLayer::RemoveOpen(std::int16_t handle)
{
    const QString name = NameOf(handle);
    const QByteArray path = PathOf(handle);
    try {
        if (!StillNamed(handle))
            throw FileError(FileErrors::PathFileAccess, name, 0, FileFault::ChangedOrReplaced);
        // Its journal goes first, for good: one a power cut left beside a file no longer there
        // would be told of when the name is next given to a new file.
        if (OpenFile &file = Get(handle); file.journal) {
            file.journal->Close();
            file.journal.reset();
        }
        // Removed while still open and locked, so that no other program takes the name between
        // the check and the removal through this program's lock.
        if (const int removed = fs_.Remove(path); removed < 0)
            Fail(-removed, name);
        // Gone for good: a power cut must not bring the file back.
        if (const int flushed = fs_.SyncDirectory(DirectoryOf(path)); flushed < 0)
            Fail(-flushed, name);
    } catch (const FileError &) {
        try {
            Close(handle);
        } catch (const FileError &) {
            // The failure to remove is the one to tell; the file is closed all the same.
        }
        throw;
    }
    Close(handle);
}

}  // namespace tallimor
