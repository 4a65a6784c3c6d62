// Cutting the open page file to its counted pages, or dropping one page of it, in place.
#include "store/shorten.h"

#include "store/guarded_open.h"
#include "store/page_change.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tallimor {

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
