#include "store/shorten.h"

#include "store/guarded_open.h"
#include "store/journal_place.h"
#include "store/page_change.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tallimor {

namespace {

QByteArray TempPath()
{
    return QFile::encodeName(TempFileName);
}

// Whether the name's last part is the temporary file's or a journal's, in any letter case, and
// its directory part leads to the current directory ("./", its full path, ...).
bool NamedLikeTempFile(FileSystem &fs, const QString &name)
{
    if (IsJournalName(name))
        return true;  // a journal, or one kept aside, wherever it lies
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

ShortenOutcome ShortenInPlace(FileLayer &files, Dialogs &dialogs, const ShortenRequest &request,
                              std::int16_t &fileNumber)
{
    if (fileNumber == 0)
        return ShortenOutcome::NothingOpen;
    const std::int64_t count = std::max<std::int32_t>(request.recordCount, 0);
    PageChange change;
    change.newLength = count * RecordLength;
    change.offset = change.newLength;
    change.pageBytes = RecordLength;  // a cut of an incomplete page alone needs no journal
    QString failed = QStringLiteral("%1 could not be shortened to its pages").arg(request.fileName);
    if (request.skipPage >= 1 && request.skipPage <= count + 1) {
        // The pages after the one left out move down by one place.
        change.offset = RecordOffset(request.skipPage);
        change.from = RecordOffset(request.skipPage + 1);
        change.length = change.newLength - change.offset;
        change.pageBytes = 0;
        failed =
            QStringLiteral("Page %1 of %2 could not be deleted").arg(request.skipPage).arg(request.fileName);
    }
    auto tell = [&](const FileError &error) {
        dialogs.MessageBox(FileErrorMessage(error, failed), FileErrorBox, FileErrorTitle);
    };
    // A file that is no longer at its name, or whose change is kept in its journal to be finished
    // when it is opened again, is the editor's no more.
    auto leave = [&] {
        try {
            files.Close(fileNumber);
        } catch (const FileError &) {
            // Closed all the same; what it holds is on disk or in its journal.
        }
        fileNumber = 0;
    };
    try {
        files.Change(fileNumber, change);
    } catch (const FileError &error) {
        tell(error);
        if (error.Kind() != FileErrorKind::Failed)
            leave();
        return error.Kind() == FileErrorKind::ChangeUnfinished ? ShortenOutcome::Unfinished
                                                               : ShortenOutcome::Failed;
    }
    return ShortenOutcome::Done;
}

}  // namespace tallimor
