#include "store/rewrite.h"

#include "store/guarded_open.h"

#include <algorithm>
#include <vector>

namespace tallimor {

namespace {

// Pages move in blocks of this many bytes, not one record at a time.
constexpr std::int64_t CopyBlockBytes = 1 << 20;
// Names tried for the new page file before giving up.
constexpr int NewFileAttempts = 100;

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

class Rewrite {
public:
    Rewrite(FileLayer &files, Dialogs &dialogs, const RewriteRequest &request, std::int16_t &fileNumber)
        : files_(files), fs_(files.fileSystem()), dialogs_(dialogs), request_(request), fileNumber_(fileNumber)
    {
    }

    RewriteOutcome Run()
    {
        try {
            if (!OpenTemp())
                return Recover();
            FillTemp();
            WriteNewFile();
            CloseEverything();
            Replace();
        } catch (const FileError &error) {
            ReportFileError(dialogs_, error);
            return Recover();
        }
        return Reopen();
    }

private:
    // Opens "~~Tmp~~.Tmp" in the current directory, emptied: a temporary file left by an
    // interrupted rewrite must not add pages of its own.
    bool OpenTemp()
    {
        const GuardedOpenResult temp =
            OpenGuardedWithResult(files_, dialogs_, TempFileName, ModeRandom, RecordLength, false);
        if (!temp.handle) {
            if (!temp.errorBoxShown)
                ReportFileError(dialogs_, FileError(temp.lastError, TempFileName));
            // An open that failed after it had made the file leaves it behind. One that another
            // running program holds is that program's own.
            if (temp.lastError != FileErrors::AlreadyOpen)
                RemoveTemp();
            return false;
        }
        temp_ = temp.handle;
        tempOpened_ = true;
        files_.Truncate(temp_, 0);
        return true;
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

    // The new contents go to a new file beside the page file, flushed to the disk, with the
    // page file's permission bits. Failures there are the page file's.
    void WriteNewFile()
    {
        try {
            const FileStatus page = files_.StatusOf(fileNumber_);
            pagePath_ = PagePath(page);
            CreateNewFile();
            CopyBytes(files_, temp_, 0, new_, 0, keptBytes_, buffer_);
            files_.SetPermissions(new_, page.permissions);
            files_.Sync(new_);
        } catch (const FileError &error) {
            throw FileError(error.number(), request_.fileName, error.hostError());
        }
    }

    // Where the page file itself lies. A name that reaches it through symbolic links is
    // followed, so that the links stay and the file they lead to takes the new pages, as a
    // copy over it would; the name as opened serves when it cannot be followed to that file.
    QByteArray PagePath(const FileStatus &page)
    {
        const QByteArray named = files_.PathOf(fileNumber_);
        QByteArray real;
        FileStatus found;
        if (fs_.RealPath(named, &real) == 0 && fs_.Stat(real, &found) == 0 && SameFile(found, page))
            return real;
        return named;
    }

    // The new file's name is fixed, so that one left by a rewrite that was killed is taken
    // over and emptied. One that another running program is writing is locked: the next
    // name is tried.
    void CreateNewFile()
    {
        const qsizetype slash = pagePath_.lastIndexOf('/');
        const QByteArray directory = slash < 0 ? QByteArray() : pagePath_.left(slash + 1);
        for (int attempt = 0;; ++attempt) {
            const QByteArray number = attempt == 0 ? QByteArray() : QByteArray::number(attempt);
            const QByteArray path = directory + ".~~Tmp~~" + number + ".New";
            const std::int16_t handle = files_.FreeHandle();
            try {
                files_.OpenExact(handle, path);
            } catch (const FileError &error) {
                if (error.number() != FileErrors::AlreadyOpen) {
                    // An open that failed after it had made the file leaves it behind; one that
                    // cannot be removed is taken over by the next rewrite.
                    static_cast<void>(fs_.Remove(path));
                    throw;
                }
                if (attempt + 1 == NewFileAttempts)
                    throw;
                continue;
            }
            new_ = handle;
            newPath_ = path;
            files_.Truncate(new_, 0);
            return;
        }
    }

    // Every file the program has open is closed. The page file and the new file stay locked,
    // and so does the temporary file until it is deleted, so that no other program slips in
    // before the page file is open again.
    void CloseEverything()
    {
        files_.Hold(fileNumber_);
        pageHeld_ = true;
        files_.Hold(new_);
        new_ = 0;
        files_.Hold(temp_);
        temp_ = 0;
        files_.CloseAll();
    }

    void Replace()
    {
        if (int r = fs_.Rename(newPath_, pagePath_); r < 0)
            throw FileError(FileErrorNumber(-r), request_.fileName, -r);
        newPath_.clear();
        // The rename is done; a directory that cannot be flushed is told, and the rewrite goes on.
        if (int r = fs_.SyncDirectory(DirectoryOf(pagePath_)); r < 0)
            ReportFileError(dialogs_, FileError(FileErrorNumber(-r), request_.fileName, -r));
    }

    RewriteOutcome Reopen()
    {
        const GuardedOpenResult reopened =
            OpenGuardedWithResult(files_, dialogs_, request_.fileName, ModeRandom, RecordLength, false);
        fileNumber_ = reopened.handle;
        if (!fileNumber_ && !reopened.errorBoxShown)
            ReportFileError(dialogs_, FileError(reopened.lastError, request_.fileName));
        try {
            files_.Remove(TempFileName);
        } catch (const FileError &error) {
            ReportFileError(dialogs_, error);
        }
        files_.ReleaseHeld();
        return fileNumber_ ? RewriteOutcome::Rewritten : RewriteOutcome::ReopenFailed;
    }

    // Nothing has replaced the page file: clear away what this rewrite made and have the
    // page file open again.
    RewriteOutcome Recover()
    {
        for (std::int16_t *handle : {&temp_, &new_}) {
            if (*handle && files_.IsOpen(*handle)) {
                try {
                    files_.Close(*handle);
                } catch (const FileError &) {
                    // Closed all the same; what it held is thrown away below.
                }
            }
            *handle = 0;
        }
        if (!newPath_.isEmpty())
            static_cast<void>(fs_.Remove(newPath_));  // left behind, it is taken over next time
        if (tempOpened_)
            RemoveTemp();
        if (pageHeld_) {
            fileNumber_ = OpenGuarded(files_, dialogs_, request_.fileName, ModeRandom, RecordLength, false);
        }
        files_.ReleaseHeld();
        return RewriteOutcome::Failed;
    }

    void RemoveTemp()
    {
        try {
            files_.Remove(TempFileName);
        } catch (const FileError &) {
            // Missing, or left where it cannot be removed; the next rewrite empties it.
        }
    }

    FileLayer &files_;
    FileSystem &fs_;
    Dialogs &dialogs_;
    const RewriteRequest &request_;
    std::int16_t &fileNumber_;

    std::int16_t temp_ = 0;
    std::int16_t new_ = 0;
    bool tempOpened_ = false;
    bool pageHeld_ = false;
    QByteArray pagePath_;
    QByteArray newPath_;
    std::int64_t keptBytes_ = 0;
    std::vector<char> buffer_ = std::vector<char>(CopyBlockBytes);
};

}  // namespace

bool IsTempFileName(FileSystem &fs, const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    if (name.mid(slash + 1).compare(TempFileName, Qt::CaseInsensitive) != 0)
        return false;
    if (slash < 0)
        return true;
    // A directory part that leads back to the current directory ("./", its full path, ...).
    const QString directory = slash == 0 ? QStringLiteral("/") : name.left(slash);
    FileStatus named;
    FileStatus current;
    return fs.Stat(ResolveName(fs, directory), &named) == 0 && fs.Stat(".", &current) == 0 &&
           SameFile(named, current);
}

bool IsTempFileName(const QString &name)
{
    return IsTempFileName(HostFileSystem(), name);
}

RewriteOutcome RewriteThroughTemp(FileLayer &files, Dialogs &dialogs, const RewriteRequest &request,
                                  std::int16_t &fileNumber)
{
    if (fileNumber == 0)
        return RewriteOutcome::NothingOpen;
    return Rewrite(files, dialogs, request, fileNumber).Run();
}

}  // namespace tallimor
