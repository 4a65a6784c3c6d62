// The journal's opener: finishing a change that a run cut short, in the file it was made for.
#include "store/journal.h"

#include "store/change_lock.h"
#include "store/journal_fit.h"
#include "store/journal_slots.h"
#include "store/name_lookup.h"
#include "store/whole_io.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tallimor {

namespace {

// Copies the journal at `path` to the new name `kept` (made as a journal is, so that the same
// people may read it), flushed with its folder, then retires the journal itself in place: for a
// folder whose sticky bit keeps the user from renaming another's file. The host's reason, or 0.
int CopyAside(FileSystem &fs, const QByteArray &path, const QByteArray &kept, const FileStatus &page)
{
    const JournalOpen from = OpenJournal(fs, path, OpenAccess::ReadWrite, page);
    if (from.found != JournalOpen::Found::Opened)
        return from.found == JournalOpen::Found::Failed ? from.error : EPERM;
    int to = -1;
    FileStatus made;
    int error = MakeJournal(fs, kept, page, &to, &made);
    std::vector<char> bytes(static_cast<std::size_t>(1) << 20);
    for (std::int64_t at = 0; error == 0 && at < from.status.size;) {
        std::int64_t got = 0;
        const std::int64_t n =
            std::min<std::int64_t>(from.status.size - at, static_cast<std::int64_t>(bytes.size()));
        error = ReadFully(fs, from.fd, bytes.data(), n, at, &got);
        if (error == 0 && got < n)
            error = EIO;  // shorter than it was
        if (error == 0)
            error = WriteFully(fs, to, bytes.data(), n, at);
        at += n;
    }
    if (error == 0)
        error = HostErrorOf(fs.SyncData(to));
    if (error == 0)
        error = HostErrorOf(fs.SyncDirectory(DirectoryOf(kept)));
    // Kept: the journal itself holds nothing to play from now on.
    constexpr char Zeros[8] = {};
    for (int slot = 0; error == 0 && slot < SlotCount; ++slot) {
        if (from.status.size > SlotStart(slot))
            error = WriteFully(fs, from.fd, Zeros, sizeof Zeros, SlotStart(slot));
    }
    if (error == 0)
        error = HostErrorOf(fs.SyncData(from.fd));
    if (to >= 0)
        static_cast<void>(fs.Close(to));   // flushed, or the copy is of no account
    static_cast<void>(fs.Close(from.fd));  // flushed, or left as it was
    return error;
}

}  // namespace

void Journal::KeepAside(const QByteArray &path, Recovery *recovery, bool planted)
{
    // Made for other bytes: the file was changed or replaced since; or planted: made by someone
    // who may not change the file. Never played, never deleted: kept aside where the user is told
    // to find it, and that name flushed into its folder.
    QByteArray kept;
    int error = EEXIST;
    for (int n = 1; n < 1000 && error == EEXIST; ++n) {
        kept = KeptAsideName(path, n);
        FileStatus there;
        error = fs_.Lstat(kept, &there) == 0 ? EEXIST : HostErrorOf(fs_.Rename(path, kept));
    }
    if (error == 0)
        error = HostErrorOf(fs_.SyncDirectory(DirectoryOf(path)));
    else if ((error == EPERM || error == EACCES) && !planted)
        error = CopyAside(fs_, path, kept, page_);  // another's journal, in a sticky folder
    const Recovery::Kind keptAside = planted ? Recovery::Kind::PlantedKeptAside : Recovery::Kind::KeptAside;
    FileStatus still;
    if (error != 0 && fs_.Lstat(path, &still) == 0) {
        blockedBy_ = path;
        if (planted)
            return;  // changes are refused, with the remedy, when one is asked for
        recovery->kind = Recovery::Kind::CouldNotKeepAside;
        recovery->error = error;
    } else {
        // Renamed (where the folder could not be flushed, kept aside all the same).
        recovery->kind = keptAside;
        recovery->keptAs = QFile::decodeName(BaseName(kept));
    }
    recovery->journalName = QFile::decodeName(BaseName(path));
    recovery->journalFolder = DisplayFolderOf(path, folderName_);
}

void Journal::PassOver(const QByteArray &path, Recovery *recovery)
{
    FileStatus entry;
    if (fs_.Lstat(path, &entry) != 0 || entry.kind != FileKind::Regular) {
        blockedBy_ = path;  // a link, a folder, a pipe: never touched
        return;
    }
    entry.links = 1;  // a second name alone makes no journal another's
    if (!Trusted(fs_, entry, page_)) {
        KeepAside(path, recovery, true);
        return;
    }
    // Tallimor's, and the user may not read it: whoever may, finishes it.
    blockedBy_ = path;
    recovery->kind = Recovery::Kind::Unreadable;
    recovery->journalName = QFile::decodeName(BaseName(path));
    recovery->journalFolder = DisplayFolderOf(path, folderName_);
    recovery->maker = UserNameOf(entry.owner);
    blockedMaker_ = recovery->maker;
}

Recovery Journal::Recover(int pageFd)
{
    CheckPhase();
    Recovery recovery;
    FileStatus page;
    if (int error = HostErrorOf(fs_.StatOpen(pageFd, &page)))
        throw FileError(FileErrorNumber(error), pageName_, error);
    page_ = page;
    // The others first: a journal there is finished with and let go, so that the one beside the
    // file, if any, is the one held afterwards.
    std::vector<JournalCandidate> candidates = Candidates(fs_, places_);
    std::reverse(candidates.begin(), candidates.end());
    for (JournalCandidate candidate : candidates) {
        const QByteArray path = candidate.path;
        JournalOpen open = OpenJournal(fs_, path, OpenAccess::ReadWrite, page);
        bool readOnly = false;
        if (open.found == JournalOpen::Found::Failed && open.error == EACCES) {
            open = OpenJournal(fs_, path, OpenAccess::Read, page);
            readOnly = true;
        }
        if (open.found == JournalOpen::Found::None)
            continue;
        if (open.found == JournalOpen::Found::Untrusted ||
            (open.found == JournalOpen::Found::Failed && open.error == EACCES)) {
            // Never read: made by someone who may not write the page file, or readable by others;
            // or one the user may not read.
            if (candidate.beside)
                PassOver(path, &recovery);
            continue;
        }
        if (open.found == JournalOpen::Found::Failed)
            throw FileError(FileErrorNumber(open.error), pageName_, open.error);
        // One given a second name (a copy of its folder made by links) is finished where its
        // record names this very file, and then let go: changes go to a new one.
        if (open.status.links > 1)
            candidate.beside = false;
        const int fd = open.fd;
        if (!candidate.beside) {
            // Looked at before it is locked: another file's journal, which a running copy may
            // hold, is let be at once.
            std::optional<SlotRecord> peek;
            if (ReadCurrentSlot(fs_, fd, &peek) != 0 || !peek || !MadeFor(peek->record, page)) {
                static_cast<void>(fs_.Close(fd));  // only read
                continue;
            }
        }
        // Another running copy's: it is changing the file it belongs to, which is not this one.
        // An export looks at the lock for a moment: that is waited out.
        int locked = HostErrorOf(fs_.Lock(fd));
        for (int tries = 0; locked == EWOULDBLOCK && tries < 20; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            locked = HostErrorOf(fs_.Lock(fd));
        }
        if (int error = locked) {
            static_cast<void>(fs_.Close(fd));  // only looked at
            if (error == EWOULDBLOCK) {
                if (candidate.beside)
                    blockedBy_ = path;
                continue;
            }
            throw FileError(FileErrorNumber(error), pageName_, error);
        }
        std::optional<SlotRecord> slot;
        int error = ReadCurrentSlot(fs_, fd, &slot);
        // One that is not beside the file is its own only by its record's numbers.
        if (!error && !candidate.beside && (!slot || !MadeFor(slot->record, page))) {
            static_cast<void>(fs_.Close(fd));  // another file's, or nothing to finish
            continue;
        }
        Fit fit = Fit::Made;
        if (!error && slot)
            fit = FitOf(fs_, pageFd, slot->record, &error);
        if (error) {
            static_cast<void>(fs_.Close(fd));  // only read
            throw FileError(FileErrorNumber(error), pageName_, error);
        }
        if (slot && fit == Fit::DoesNotFit) {
            static_cast<void>(fs_.Close(fd));  // only read
            KeepAside(path, &recovery, false);
            continue;
        }
        Adopt(fd, path, open.status, slot ? slot->slot : -1);
        if (slot) {
            const JournalRecord &record = slot->record;
            phase_ = Phase::Pending;  // kept, whatever happens next, until it is retired
            if (readOnly && !(fit == Fit::Made && !record.HasRest())) {
                blockedBy_ = path;
                throw FileError(FileErrors::PermissionDenied, pageName_, EACCES);
            }
            sequence_ = std::max(sequence_, record.sequence);
            // A failure here is the open's: it is told in the open's box, and the journal stays
            // for the next try.
            try {
                if (fit == Fit::ToPlay) {
                    InPlace write;
                    write.bytes = record.data;
                    write.at = record.offset;
                    write.length = record.length;
                    write.setLength = record.newLength;
                    {
                        const ChangeLock lock(fs_, pageFd, pageName_);
                        error = WriteInPlace(fs_, pageFd, write);
                    }
                    if (error)
                        throw FileError(FileErrorNumber(error), pageName_, error);
                }
                if (record.HasRest()) {
                    PageChange rest;
                    rest.offset = record.restTo;
                    rest.from = record.restFrom;
                    rest.length = record.restLength;
                    rest.newLength = record.finalLength;
                    // Never over the slot that holds the rest: should the next step's journal be
                    // torn, this one still finishes the move.
                    MoveInSteps(pageFd, rest, {}, true, record.moveStart);
                }
            } catch (FileError &error) {
                // Left in the journal, as it was: the open fails, the next one finishes it.
                error.OfKind(FileErrorKind::Failed);
                throw;
            }
            if (!readOnly) {
                phase_ = Phase::Held;
                static_cast<void>(
                    Retire(true));  // where it fails, the journal stays Pending, for the next open
            }
        }
        if (readOnly || !candidate.beside) {
            // Finished with: one elsewhere goes once it is the user's own and retired; changes go
            // beside the file.
            if (!readOnly && phase_ == Phase::Held && open.status.owner == fs_.EffectiveUser()) {
                FileStatus named;
                if (fs_.Lstat(path, &named) == 0 && SameFile(named, open.status))
                    static_cast<void>(fs_.Remove(path));  // retired: harmless if it stays
            }
            static_cast<void>(fs_.Close(fd_));  // retired
            fd_ = -1;
            phase_ = Phase::NoJournal;
            path_ = places_.beside;
        }
    }
    if (!blockedBy_.isEmpty() && fd_ < 0)
        phase_ = Phase::Blocked;
    CheckPhase();
    return recovery;
}

}  // namespace tallimor
