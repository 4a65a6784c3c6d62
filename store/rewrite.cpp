#include "store/rewrite.h"

#include "store/guarded_open.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tallimor {

namespace {

// Pages move in blocks of this many bytes, not one record at a time.
constexpr std::int64_t CopyBlockBytes = 1 << 20;
// Names tried for the new page file before giving up.
constexpr int NewFileAttempts = 100;
// How long a rewrite waits for another running copy of the program, started from the same
// folder, to finish with the temporary file they share.
constexpr std::chrono::milliseconds TempFileWait{2000};
// Files of the rewrite are the program's own until they become the page file.
constexpr std::uint32_t OwnerOnly = 0600;

QByteArray TempPath()
{
    return QFile::encodeName(TempFileName);
}

void CopyBytes(FileLayer &files, std::int16_t from, std::int64_t fromOffset, std::int16_t to,
               std::int64_t toOffset, std::int64_t length, std::vector<char> &buffer)
{
    while (length > 0) {
        const std::int64_t block = std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size()));
        files.ReadAt(from, buffer.data(), block, fromOffset);
        files.WriteAt(to, buffer.data(), block, toOffset);
        fromOffset += block;
        toOffset += block;
        length -= block;
    }
}

// A name of the rewrite no longer leads to the file it means: another program has changed
// or replaced it.
struct ChangedByAnother {
    QString fileName;
    bool pageFile;
};

class Rewrite {
public:
    Rewrite(FileLayer &files, Dialogs &dialogs, const RewriteRequest &request, std::int16_t &fileNumber)
        : files_(files), fs_(files.System()), dialogs_(dialogs), request_(request), fileNumber_(fileNumber)
    {
    }

    RewriteOutcome Run()
    {
        try {
            if (!OpenTemp())
                return Recover();
            FillTemp();
            LocatePageFile();
            files_.CloseAllBut({fileNumber_, temp_});
            Replace();
        } catch (const ChangedByAnother &changed) {
            ReportChanged(changed);
            pageLost_ = changed.pageFile;
            return Recover();
        } catch (const NameInTheWay &error) {
            ReportInTheWay(error);
            return Recover();
        } catch (const FileError &error) {
            ReportFileError(dialogs_, error);
            return Recover();
        }
        FinishReplacement();
        return Reopen();
    }

private:
    // Makes "~~Tmp~~.Tmp" in the current directory afresh. A failure is explained, with Retry
    // where the file-error box offers it.
    bool OpenTemp()
    {
        for (;;) {
            try {
                const std::int16_t handle = files_.FreeHandle();
                tempStatus_ = files_.CreateFresh(handle, TempPath(), OwnerOnly, TempFileWait);
                temp_ = handle;
                return true;
            } catch (const NameInTheWay &) {
                throw;
            } catch (const FileError &error) {
                const std::int16_t action = AskFileErrorAction(dialogs_, error.Number());
                if (action == ActionRetry)
                    continue;
                if (FileErrorText(error.Number()).isEmpty())
                    dialogs_.MessageBox(
                        FileErrorMessage(error, QStringLiteral("The temporary file %1 could not be made")
                                                    .arg(TempFileName)),
                        FileErrorBox, FileErrorTitle);
                return false;
            }
        }
    }

    void FillTemp()
    {
        const std::int64_t count = std::max<std::int32_t>(request_.recordCount, 0);
        const std::int64_t skip = request_.skipPage >= 1 && request_.skipPage <= count + 1 ? request_.skipPage : 0;
        keptBytes_ = count * RecordLength;
        if (skip == 0) {
            CopyBytes(files_, fileNumber_, 0, temp_, 0, keptBytes_, buffer_);
            return;
        }
        const std::int64_t before = (skip - 1) * RecordLength;
        CopyBytes(files_, fileNumber_, 0, temp_, 0, before, buffer_);
        CopyBytes(files_, fileNumber_, before + RecordLength, temp_, before, keptBytes_ - before, buffer_);
    }

    // Where the page file itself lies. A name that reaches it through symbolic links is
    // followed, so that the links stay and the file they lead to takes the new pages, as a
    // copy over it would; the name as opened serves when it cannot be followed to that file.
    void LocatePageFile()
    {
        page_ = files_.StatusOf(fileNumber_);
        namedPath_ = files_.PathOf(fileNumber_);
        QByteArray real;
        FileStatus found;
        if (fs_.RealPath(namedPath_, &real) == 0 && fs_.Stat(real, &found) == 0 && SameFile(found, page_))
            pagePath_ = real;
        else
            pagePath_ = namedPath_;
    }

    // Puts the new pages in place in one step. On the page file's own file system the filled
    // temporary file itself is renamed over the page file; elsewhere it is copied into a new
    // file beside the page file first. Failures there are the page file's.
    void Replace()
    {
        try {
            if (tempStatus_.device == page_.device) {
                files_.SetPermissions(temp_, page_.permissions);
                files_.Sync(temp_);
                if (PutInPlace(TempPath(), tempStatus_, AcrossFileSystems::GiveWay)) {
                    replacement_ = temp_;
                    replacementStatus_ = tempStatus_;
                    temp_ = 0;
                    return;
                }
            }
            WriteNewFile();
            PutInPlace(newPath_, newStatus_, AcrossFileSystems::Fail);
            replacement_ = new_;
            replacementStatus_ = newStatus_;
            new_ = 0;
        } catch (const NameInTheWay &) {
            throw;
        } catch (const FileError &error) {
            throw FileError(error.Number(), request_.fileName, error.HostError(), error.Reason());
        }
    }

    // The new contents in a new file beside the page file, flushed to the disk, with the page
    // file's permission bits.
    void WriteNewFile()
    {
        const qsizetype slash = pagePath_.lastIndexOf('/');
        const QByteArray directory = slash < 0 ? QByteArray() : pagePath_.left(slash + 1);
        for (int attempt = 0;; ++attempt) {
            const QByteArray number = attempt == 0 ? QByteArray() : QByteArray::number(attempt);
            const QByteArray path = directory + ".~~Tmp~~" + number + ".New";
            const std::int16_t handle = files_.FreeHandle();
            try {
                // Another running copy rewriting a page file in the same folder holds the name
                // while it needs it: the next name is taken rather than waited for.
                newStatus_ = files_.CreateFresh(handle, path, OwnerOnly, std::chrono::milliseconds(0));
            } catch (const NameInTheWay &) {
                throw;
            } catch (const FileError &error) {
                if (error.Number() != FileErrors::AlreadyOpen || attempt + 1 == NewFileAttempts)
                    throw;
                continue;
            }
            new_ = handle;
            newPath_ = path;
            break;
        }
        CopyBytes(files_, temp_, 0, new_, 0, keptBytes_, buffer_);
        files_.SetPermissions(new_, page_.permissions);
        files_.Sync(new_);
    }

    // What a rename that would have to cross file systems does.
    enum class AcrossFileSystems {
        GiveWay,  // returns false, so that the pages are copied instead
        Fail,     // fails like any other rename
    };

    // Renames the file of `status`, filled by this rewrite, from `path` over the page file, once
    // both names are seen still to lead to the files meant. False when the rename cannot cross
    // file systems and gives way there.
    bool PutInPlace(const QByteArray &path, const FileStatus &status, AcrossFileSystems across)
    {
        for (const QByteArray &name : {namedPath_, pagePath_}) {
            FileStatus now;
            const int r = fs_.Stat(name, &now);
            if (r == -ENOENT || (r == 0 && !SameFile(now, page_)))
                throw ChangedByAnother{request_.fileName, true};
            if (r < 0)
                throw FileError(FileErrorNumber(-r), request_.fileName, -r);
        }
        FileStatus now;
        int r = fs_.Lstat(path, &now);
        if (r == -ENOENT || (r == 0 && !SameFile(now, status)))
            throw ChangedByAnother{QFile::decodeName(path), false};
        if (r == 0)
            r = fs_.Rename(path, pagePath_);
        if (r == -EXDEV && across == AcrossFileSystems::GiveWay)
            return false;
        if (r < 0)
            throw FileError(FileErrorNumber(-r), request_.fileName, -r);
        return true;
    }

    // The new pages are in place: what is left is told when it fails, and the rewrite goes on.
    // The old page file and the new one stay locked until the page file is open again, so
    // that no other program slips in.
    void FinishReplacement()
    {
        files_.Hold(fileNumber_);
        files_.Hold(replacement_);
        replacement_ = 0;
        if (int r = fs_.SyncDirectory(DirectoryOf(pagePath_)); r < 0)
            ReportFileError(dialogs_, FileError(FileErrorNumber(-r), request_.fileName, -r));
        if (temp_) {  // copied, not renamed
            try {
                files_.RemoveIfSame(TempPath(), tempStatus_);
            } catch (const FileError &error) {
                ReportFileError(dialogs_, error);
            }
            CloseQuietly(temp_);
        }
    }

    RewriteOutcome Reopen()
    {
        // A failed open has told the user why.
        fileNumber_ = OpenGuarded(files_, dialogs_, request_.fileName, ModeRandom, RecordLength, Confirm::Off);
        if (fileNumber_) {
            // The name may have been given to another program's file since the rename.
            try {
                if (!SameFile(files_.StatusOf(fileNumber_), replacementStatus_)) {
                    ReportChanged({request_.fileName, true});
                    CloseQuietly(fileNumber_);
                }
            } catch (const FileError &error) {
                ReportFileError(dialogs_, error);
                CloseQuietly(fileNumber_);
            }
        }
        files_.ReleaseHeld();
        return fileNumber_ ? RewriteOutcome::Rewritten : RewriteOutcome::ReopenFailed;
    }

    // Nothing has replaced the page file: what this rewrite made goes, its names only while they
    // still lead to its files, which it holds locked. The page file stays open, unless its name
    // now leads to another program's file.
    RewriteOutcome Recover()
    {
        RemoveMade(new_, newPath_, newStatus_);
        RemoveMade(temp_, TempPath(), tempStatus_);
        if (pageLost_)
            CloseQuietly(fileNumber_);
        files_.ReleaseHeld();
        return RewriteOutcome::Failed;
    }

    void RemoveMade(std::int16_t &handle, const QByteArray &path, const FileStatus &status)
    {
        if (!handle)
            return;
        try {
            files_.RemoveIfSame(path, status);
        } catch (const FileError &) {
            // Left where it is; the next rewrite clears it away.
        }
        CloseQuietly(handle);
    }

    void ReportChanged(const ChangedByAnother &changed)
    {
        const QString what =
            QStringLiteral("Another program changed or replaced the file %1.").arg(changed.fileName);
        const QString then =
            changed.pageFile
                ? QStringLiteral("It was left as that program made it; open it again to see what it holds "
                                 "now.")
                : LeftAsItWas();
        dialogs_.MessageBox(what + QLatin1Char(' ') + then, FileErrorBox, FileErrorTitle);
    }

    void ReportInTheWay(const NameInTheWay &error)
    {
        const QString what = QStringLiteral("The name %1, which the program needs for a file of its own, is "
                                            "taken by something that is not a plain file and could not be "
                                            "removed: %2.")
                                 .arg(error.FileName(), FileErrorReason(error));
        dialogs_.MessageBox(what + QLatin1Char(' ') + LeftAsItWas(), FileErrorBox, FileErrorTitle);
    }

    QString LeftAsItWas() const { return QStringLiteral("%1 was left as it was.").arg(request_.fileName); }

    void CloseQuietly(std::int16_t &handle)
    {
        if (handle && files_.IsOpen(handle)) {
            try {
                files_.Close(handle);
            } catch (const FileError &) {
                // Closed all the same.
            }
        }
        handle = 0;
    }

    FileLayer &files_;
    FileSystem &fs_;
    Dialogs &dialogs_;
    const RewriteRequest &request_;
    std::int16_t &fileNumber_;

    std::int16_t temp_ = 0;
    std::int16_t new_ = 0;
    std::int16_t replacement_ = 0;  // the temporary or the new file, once renamed over the page file
    FileStatus tempStatus_;
    FileStatus newStatus_;
    FileStatus replacementStatus_;
    FileStatus page_;
    bool pageLost_ = false;
    QByteArray namedPath_;  // the page file's name as opened
    QByteArray pagePath_;   // the page file itself, links followed
    QByteArray newPath_;
    std::int64_t keptBytes_ = 0;
    std::vector<char> buffer_ = std::vector<char>(CopyBlockBytes);
};

// Where a path leads once the symbolic links it ends in are followed, whether or not a file is
// there yet; empty when that cannot be told.
QByteArray FollowLinks(FileSystem &fs, QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        QByteArray target;
        const int r = fs.ReadLink(path, &target);
        if (r == -EINVAL || r == -ENOENT)
            return path;
        if (r < 0 || target.isEmpty())
            return {};
        path = target.startsWith('/') ? target : DirectoryOf(path) + '/' + target;
    }
    return {};
}

// Whether the name's last part is the temporary file's, in any letter case, and its directory
// part leads to the current directory ("./", its full path, ...).
bool NamedLikeTempFile(FileSystem &fs, const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    if (name.mid(slash + 1).compare(TempFileName, Qt::CaseInsensitive) != 0)
        return false;
    if (slash < 0)
        return true;
    const QString directory = slash == 0 ? QStringLiteral("/") : name.left(slash);
    FileStatus named;
    FileStatus current;
    return fs.Stat(ResolveName(fs, directory), &named) == 0 && fs.Stat(".", &current) == 0 &&
           SameFile(named, current);
}

}  // namespace

bool IsTempFileName(FileSystem &fs, const QString &name)
{
    if (NamedLikeTempFile(fs, name))
        return true;
    // A link that leads there, whether the temporary file is there now or not.
    const QByteArray path = FollowLinks(fs, ResolveName(fs, name));
    if (path.isEmpty())
        return false;
    if (NamedLikeTempFile(fs, QFile::decodeName(path)))
        return true;
    // Another name of the temporary file itself, such as a hard link.
    FileStatus named;
    FileStatus temp;
    return fs.Stat(path, &named) == 0 && fs.Lstat(TempPath(), &temp) == 0 && temp.isRegular &&
           SameFile(named, temp);
}

RewriteOutcome RewriteThroughTemp(FileLayer &files, Dialogs &dialogs, const RewriteRequest &request,
                                  std::int16_t &fileNumber)
{
    if (fileNumber == 0)
        return RewriteOutcome::NothingOpen;
    return Rewrite(files, dialogs, request, fileNumber).Run();
}

}  // namespace tallimor
