// What the user is told of a page file's journal found at an open.
#include "store/journal_messages.h"

#include "store/guarded_open.h"

namespace tallimor {

// Turns what Recover found into the message the user sees, filled in with the page file's name as
// the user gave it; an empty string means there is nothing to tell.
QString RecoveryNotice(const Recovery &recovery, const QString &pageName)
{
    switch (recovery.kind) {
    case Recovery::Kind::Nothing:
        return QString();
    // The journal no longer lies at its own name: keptAs, in journalFolder, says where it was
    // moved, so the user can find it.
    case Recovery::Kind::KeptAside:
        return QStringLiteral(
                   "%1 has a journal file, the record Tallimor keeps of a change while it makes it, that "
                   "holds a change made for other bytes than %1 holds now (the file was changed or "
                   "replaced since). Tallimor did not make that change and kept it aside as %2 in %3; %1 "
                   "is opened as it is.")
            .arg(pageName, recovery.keptAs, recovery.journalFolder);
    case Recovery::Kind::CouldNotKeepAside:
        // %4 is the host's reason the move aside failed, taken from recovery.error and worded as a
        // FileError about the page file would be.
        return QStringLiteral(
                   "%1 has a journal file, %2 in %3, that holds a change made for other bytes than %1 "
                   "holds now (the file was changed or replaced since), so Tallimor did not make it. It "
                   "could not be put aside (%4), so %1 cannot be changed until the journal file is moved "
                   "away.")
            .arg(pageName, recovery.journalName, recovery.journalFolder,
                 FileErrorReason(FileError(FileErrorNumber(recovery.error), pageName, recovery.error)));
    }
    // Reached only for a kind the switch does not name; returning here keeps control from running
    // off the end of a function that must return a value.
    return QString();
}

}  // namespace tallimor
