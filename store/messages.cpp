// Every sentence the user reads about a page file's failures and its journal.
#include "store/messages.h"

#include <QDateTime>
#include <QtGlobal>

namespace tallimor {

namespace {

// The host's reason, to be read on after a colon: "Permission denied" becomes "permission
// denied"; a word in capitals stays.
QString HostReason(int hostError)
{
    // qt_error_string gives the host's own message for the error number. The size check makes sure
    // a second character exists before it is tested.
    QString text = qt_error_string(hostError);
    // The first letter is lowered only when a lowercase letter follows it. So "Permission denied"
    // becomes "permission denied", while a word whose second letter is also a capital keeps both.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower())
        text[0] = text[0].toLower();
    return text;
}

// Turns a fault the store found into a clause that is read after a colon. It is called from
// FileErrorReason only when the fault is not None. For None, and for any value no case names, it
// returns an empty string.
QString FaultReason(const FileError &error)
{
    switch (error.Fault()) {
    case FileFault::None:
        break;
    case FileFault::LinkToNothing:
        return QStringLiteral("it is a link that leads to no file");
    // The four kinds that are not plain files share their wording with NotAPageFileReason, so the
    // open and the export describe them alike. NotPlainFile maps to FileKind::Other, which gives
    // that function's general sentence.
    case FileFault::IsFolder:
        return NotAPageFileReason(FileKind::Directory);
    case FileFault::IsPipe:
        return NotAPageFileReason(FileKind::Pipe);
    case FileFault::IsDevice:
        return NotAPageFileReason(FileKind::Device);
    case FileFault::IsSocket:
        return NotAPageFileReason(FileKind::Socket);
    case FileFault::NotPlainFile:
        return NotAPageFileReason(FileKind::Other);
    // Detail carries the folder's name here. When it is empty, the sentence reads "the folder the
    // program works in, where it would be, no longer exists".
    case FileFault::CurrentFolderGone:
        return QStringLiteral("the folder %1, where it would be, no longer exists")
            .arg(error.Detail().isEmpty() ? QStringLiteral("the program works in") : error.Detail());
    case FileFault::NameNotText:
        return QStringLiteral("its name is not text in this system's character encoding");
    case FileFault::TooManyPages:
        return QStringLiteral("it holds more pages than the 2,147,483,647 a page file can have");
    case FileFault::NotOpenForChange:
        return QStringLiteral("it is not open for changing in place");
    case FileFault::MovedAway:
        return QStringLiteral(
            "another program has moved or replaced it, and it was left as that program "
            "made it; open it again to see what it holds now");
    case FileFault::MovedWhileChanged:
        return QStringLiteral(
            "another program moved or replaced it while it was being changed, so the "
            "change went into the file that no longer has that name; open it again to "
            "see what it holds now");
    case FileFault::ChangedOrReplaced:
        return QStringLiteral("another program has changed or replaced it");
    // Both journal faults share one sentence, and only the verb differs. For example,
    // JournalNotMade with EACCES reads "its journal file J in D could not be made (permission
    // denied)".
    case FileFault::JournalNotMade:
    case FileFault::JournalNotWritten:
        return QStringLiteral("its journal file %1 in %2 could not be %3 (%4)")
            .arg(error.JournalName(), error.JournalFolder(),
                 error.Fault() == FileFault::JournalNotMade ? QStringLiteral("made")
                                                            : QStringLiteral("written"),
                 HostReason(error.HostError()));
    case FileFault::JournalNameTaken:
        return QStringLiteral(
                   "the name of its journal file, %1 in %2, is taken by a file Tallimor did not "
                   "make; move that file away and try again")
            .arg(error.JournalName(), error.JournalFolder());
    // FileName fills %3 twice: once for who may not change it, and once for what to open again.
    case FileFault::JournalNameRefused:
        return QStringLiteral(
                   "the name of its journal file, %1 in %2, is taken by a file Tallimor may not use, since "
                   "someone who may not change %3 could have written it or may read it; move that file "
                   "away (or ask its owner, or the folder's owner, to), then open %3 again")
            .arg(error.JournalName(), error.JournalFolder(), error.FileName());
    // Detail names the journal's owner here. FileName fills %4 in both places.
    case FileFault::JournalUnreadable:
        return QStringLiteral(
                   "its journal file %1 in %2 may hold a change cut short that you may not read; the "
                   "journal's "
                   "owner, %3, or anyone who may read it and change %4, finishes the change by opening %4")
            .arg(error.JournalName(), error.JournalFolder(), error.Detail(), error.FileName());
    // Detail fills in how the FAT disk is mounted, so the user sees which mount to replace.
    case FileFault::WritesGoAstray:
        return QStringLiteral(
                   "it lies on a FAT disk mounted through %1, which puts a write made after a read at the "
                   "wrong place in the file, so Tallimor does not change page files there; it can still "
                   "be exported. Mount the disk with the system's own vfat instead, or copy the file to "
                   "another disk")
            .arg(error.Detail());
    }
    // Reached for FileFault::None, whose case only breaks out of the switch.
    return QString();
}

}  // namespace

// Returns the box's fixed texts, keyed by error number. Both name errors share one text. The empty
// string for numbers outside the table is what lets FileErrorMessage fall back to its own
// sentence.
QString FileErrorText(std::int16_t errorNumber)
{
    switch (errorNumber) {
    case FileErrors::BadFileName:
    case FileErrors::BadFileNameOrNumber:
        return QStringLiteral("That filename is illegal.");
    case FileErrors::BadFileMode:
        return QStringLiteral("Can't open your file for that type of access.");
    case FileErrors::AlreadyOpen:
        return QStringLiteral("That file is already open.");
    case FileErrors::DeviceIo:
        // This text is shown for every 57, whatever the device reported. FileErrorMessage skips it
        // for that reason.
        return QStringLiteral("The disk is full.");
    case FileErrors::PastEndOfFile:
        return QStringLiteral("This file has a nonstandard end-of-file marker, ") +
               QStringLiteral("or an attempt was made to read beyond ") +
               QStringLiteral("the end-of-file marker.");
    case FileErrors::DeviceUnavailable:
        return QStringLiteral("That device appears to be unavailable.");
    case FileErrors::DiskNotReady:
        return QStringLiteral("The disk is not ready.");
    case FileErrors::PathNotFound:
        return QStringLiteral("That path doesn't exist.");
    default:
        return QString();
    }
}

// Picks one reason, in a fixed order: a store fault first, then the host's error, then the
// number's meaning. So an error carrying both a fault and EIO is told by its fault. An unlisted
// number 62 with neither reads "file error 62".
QString FileErrorReason(const FileError &error)
{
    if (error.Fault() != FileFault::None)
        return FaultReason(error);
    if (error.HostError() != 0)
        return HostReason(error.HostError());
    switch (error.Number()) {
    case FileErrors::FileNotFound:
        return QStringLiteral("there is no such file");
    case FileErrors::BadRecordNumber:
        return QStringLiteral("there is no page of that number");
    case FileErrors::TooManyFiles:
        return QStringLiteral("too many files are open");
    default:
        return QStringLiteral("file error %1").arg(error.Number());
    }
}

QString FileErrorMessage(const FileError &error, const QString &failed)
{
    // A change left unfinished always gets its own sentence, even where the box has a text for the
    // number.
    if (error.Kind() == FileErrorKind::ChangeUnfinished) {
        // "Page 2 of T.DAT could not be deleted" becomes "Page 2 of T.DAT was only partly deleted".
        QString partly = failed;
        const QString couldNot = QStringLiteral(" could not be ");
        // Only the first " could not be " is replaced. When `failed` lacks that phrase, the whole
        // start gives way to "NAME was only partly changed".
        if (const qsizetype at = partly.indexOf(couldNot); at >= 0)
            partly.replace(at, couldNot.size(), QStringLiteral(" was only partly "));
        else
            partly = QStringLiteral("%1 was only partly changed").arg(error.FileName());
        // The reason is added in parentheses only when the host or the store gave one. A bare
        // error number would add nothing the sentence does not already say.
        const QString reason = error.HostError() || error.Fault() != FileFault::None
                                   ? QStringLiteral(" (%1)").arg(FileErrorReason(error))
                                   : QString();
        // FileName fills %5 twice: once for the file to open again, and once for the file that
        // stays closed.
        return QStringLiteral(
                   "%1%2. Tallimor keeps the change in its journal file %3 in %4, the record it "
                   "keeps of a change while it makes it, and finishes it the next time you open "
                   "%5; until then %5 is closed.")
            .arg(partly, reason, error.JournalName(), error.JournalFolder(), error.FileName());
    }
    // The box's text for 57 is "The disk is full." whatever the device said, and a failure of
    // the host carried as 52 is no illegal name: those are told by their reasons.
    // A failure the store found itself names what it is about, which the box's text does not.
    const bool textMisleads = error.Number() == FileErrors::DeviceIo ||
                              (error.Number() == FileErrors::BadFileName && error.HostError() != 0) ||
                              error.Fault() != FileFault::None;
    // When the box's text would mislead, it is emptied, so the message falls through to `failed`
    // plus the reason.
    const QString text = textMisleads ? QString() : FileErrorText(error.Number());
    if (!text.isEmpty())
        return text;
    // For example, "Page 3 of STOCKS.DAT could not be read" with EIO becomes "Page 3 of STOCKS.DAT
    // could not be read: input/output error." because HostReason lowers the host's capital.
    return failed + QStringLiteral(": ") + FileErrorReason(error) + QLatin1Char('.');
}

// Returns an empty string when the error carries no holder, so the caller shows only "That file is
// already open."
QString HolderLine(const FileError &error)
{
    const LockHolder *holder = error.Holder();
    if (!holder)
        return QString();
    // When neither the user nor the machine is known, the line says only that another copy has the
    // file open, without guessing where.
    if (holder->user.isEmpty() && holder->host.isEmpty())
        return QStringLiteral("Another copy of Tallimor has it open, on this computer or another.");
    // `since` holds seconds since the epoch. fromSecsSinceEpoch shows it in local time, for
    // example "3 Mar 2024, 14:05".
    return QStringLiteral("Tallimor has it open for %1 on %2 (process %3) since %4.")
        .arg(holder->user, holder->host, QString::number(holder->pid),
             QDateTime::fromSecsSinceEpoch(holder->since).toString(QStringLiteral("d MMM yyyy, HH:mm")));
}

// Regular and Other both take the general sentence at the end. A regular file reaches this
// function only as a kind that is not one of the four named ones.
QString NotAPageFileReason(FileKind kind)
{
    switch (kind) {
    case FileKind::Directory:
        return QStringLiteral("it is a folder, not a page file");
    case FileKind::Pipe:
        return QStringLiteral("it is a pipe, not a page file");
    case FileKind::Device:
        return QStringLiteral("it is a device, not a page file");
    case FileKind::Socket:
        return QStringLiteral("it is a socket, not a page file");
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return QStringLiteral("it is not a plain file, so it cannot be a page file");
}

// Each kind of what the open did with a journal gets its own sentence. Nothing gives an empty
// string, so the caller shows no box.
QString RecoveryNotice(const Recovery &recovery, const QString &pageName)
{
    switch (recovery.kind) {
    case Recovery::Kind::Nothing:
        return QString();
    // keptAs is the new name the journal was moved to. journalFolder is where both the old and the
    // new name lie.
    case Recovery::Kind::KeptAside:
        return QStringLiteral(
                   "%1 has a journal file, the record Tallimor keeps of a change while it makes it, that "
                   "holds a change made for other bytes than %1 holds now (the file was changed or "
                   "replaced since). Tallimor did not make that change and kept it aside as %2 in %3; %1 "
                   "is opened as it is.")
            .arg(pageName, recovery.keptAs, recovery.journalFolder);
    // recovery.error is a host error number. It goes through HostReason, so it reads lowercase
    // inside the parentheses.
    case Recovery::Kind::CouldNotKeepAside:
        return QStringLiteral(
                   "%1 has a journal file, %2 in %3, that holds a change made for other bytes than %1 "
                   "holds now (the file was changed or replaced since), so Tallimor did not make it. It "
                   "could not be put aside (%4), so %1 cannot be changed until the journal file is moved "
                   "away.")
            .arg(pageName, recovery.journalName, recovery.journalFolder, HostReason(recovery.error));
    // The same folder, %3, serves both the journal's name and the name it was kept aside under.
    case Recovery::Kind::PlantedKeptAside:
        return QStringLiteral(
                   "%1 has a file at the name of its journal file, %2 in %3, that someone who may not change "
                   "%1 could have written or may read. Tallimor did not play it and kept it aside as %4 in "
                   "%3; %1 is opened as it is.")
            .arg(pageName, recovery.journalName, recovery.journalFolder, recovery.keptAs);
    // `maker` names the journal's owner. This is the only person named as able to finish the
    // change, besides anyone who may read it and change the file.
    case Recovery::Kind::Unreadable:
        return QStringLiteral(
                   "%1 has a journal file, %2 in %3, the record Tallimor keeps of a change while it makes "
                   "it, "
                   "that you may not read, so a change cut short may not be finished: its pages may be "
                   "shown part changed, and %1 cannot be changed. The journal's owner, %4, or anyone who "
                   "may read it and change %1, finishes the change by opening %1.")
            .arg(pageName, recovery.journalName, recovery.journalFolder, recovery.maker);
    }
    // Reached only for a kind value that no case names, since every case above returns.
    return QString();
}

// The export's counterpart of the Unreadable notice. It shows one line per page file and names the
// journal by the `journal` text it is given.
QString UnreadableJournalLine(const QString &pageName, const QString &journal, const QString &maker)
{
    return QStringLiteral(
               "%1 cannot be read: its journal file %2 may hold a change cut short that you may not "
               "read. The journal's owner, %3, or anyone who may read it and change %1, finishes the "
               "change by opening %1 in Tallimor.")
        .arg(pageName, journal, maker);
}

// Used by the export, which still writes the page file's pages as they stand instead of playing
// the untrusted journal.
QString UntrustedJournalNote(const QString &pageName, const QString &journal)
{
    return QStringLiteral(
               "%1 has a file %2 at the name of its journal file that someone who may not change %1 "
               "could have written or may read; Tallimor does not play it, and its pages are written "
               "as they are.")
        .arg(pageName, journal);
}

}  // namespace tallimor
