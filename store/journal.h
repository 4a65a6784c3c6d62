// The journal of one open page file: the writer that changes the file in place under it, and
// the opener that finishes a change a run cut short.
//
// What the journal promises, and what it takes for granted of the disk:
//  1. The page file is never replaced: it is written in place through the descriptor the program
//     holds open and locked, so it keeps its owner, group, mode, access lists, attributes, hard
//     links and the links that lead to it.
//  2. Every change is written whole to the journal and flushed before the page file is touched,
//     and a new journal's name is flushed into its folder first; so a page file the change tore
//     always has a whole journal, and the journal of an earlier change is retired for good by the
//     flush of the next one. The one exception is a cut of less than a page at the end (leaving
//     whole pages): cut, not cut, or zeros where it cut, every state holds the same pages, so it
//     writes no journal; an earlier change's journal is retired for good before it.
//  3. The journal lies beside the page file, named after it (`.~~Jnl~~.NAME`), so that any copy
//     of the program, run by anyone who may change the file, from any folder, finds it. Only
//     where that folder takes no new file does it lie in the program's folder instead, named
//     after the file and its device and inode (`.~~Jnl~~.NAME.DEV-INODE`); such a journal belongs
//     to that one file: it is offered to a file only when the device, the inode and (where the
//     file system records one) the birth time in its record are the file's. An opener of a file
//     with more than one name also looks at the journals beside its other names in its folder,
//     on the same terms.
//  4. A record holds, for every piece of the page file the change touches (512-byte blocks, split
//     where the written bytes end and the cut begins), a digest of what the piece held before and
//     of what it holds after, besides the new bytes, the lengths before and after, and checksums
//     of its header and of all of it. A disk writes a 512-byte sector whole: after a power cut
//     each piece holds its old or its new bytes, and the file has its old or its new length; a
//     cut may also leave zeros where it was to cut, before the new length is there.
//  5. A whole record is played only into a file that holds, in every piece, its old or its new
//     bytes, at one of its two lengths, and, for a later step of a move, the bytes the earlier
//     steps wrote: the bytes it was made for. A small change (a page) also keeps the old bytes of
//     its blocks, so that a piece a failing write stopped part way through is known byte by byte,
//     and a change that lengthens the file accepts a length between the two. A journal that does
//     not fit is never played nor deleted: it is kept aside under a name that says so, and the
//     user is told.
//  6. A journal is trusted only when nobody who may not write the page file could have written
//     or can read it: a plain file with one name and no setuid, setgid or sticky bit, owned by
//     someone who may write the page file, with group and other bits that grant nothing the page
//     file's do not (group bits only with the page file's own group). Anything else at a
//     journal's name is never read, played or deleted, and a change that would need that name is
//     refused.
//  7. A deletion moves its pages in steps of an eighth of the move, at least StepBytes and at
//     most LargeStepBytes (MoveStepBytes), each a change of its own that also records the rest of
//     the move and a digest of what the earlier steps wrote; the steps of a move take turns in a
//     pair of slots (0 and 1 for steps of StepBytes, 2 and 3 for larger ones), each step writing
//     the one the last step did not, so that a step whose record a crash tore leaves the last
//     step's, from which an open finishes the deletion. The newest whole record of the four slots
//     is the journal's, and a change's first record retires the others in the flush that makes it
//     whole. A journal stays within its four slots (LargestJournalBytes) whatever the file's size.
//  8. When a change returns, it is on disk: the page file is flushed. A change that fails part way
//     puts back what the file held, flushes it and retires its journal for good; where it cannot,
//     the change stays in the journal, a FileError of the kind ChangeUnfinished comes out, and the
//     next open finishes it.
//
// The writer's phases, and what moves it from one to the next:
//   NoJournal  --Adopt (Recover found one) / MakeJournal (EnsureJournal)-->  Held
//   Held       --WriteRecord (CommitStep)-->                                 Pending
//   Pending    --the change made (CommitStep) / put back and Retire-->       Held
//   Pending    stays while a change is unfinished: nothing more is written until the next open
//   NoJournal  --Recover found the name taken by what may not be used-->     Blocked
//   Held       --Close / the journal lost its name (EnsureJournal)-->        NoJournal
#pragma once

#include "store/change_progress.h"
#include "store/file_error.h"
#include "store/file_system.h"
#include "store/journal_place.h"
#include "store/journal_record.h"
#include "store/page_change.h"
#include "store/recovery.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tallimor {

struct SlotRecord;

class Journal {
public:
    // `pageName` is the page file's name as the user gave it; `folderName` the program's folder
    // as the user knows it, to name a journal there in messages.
    Journal(FileSystem &fs, const FileStatus &page, JournalPlaces places, QString pageName,
            QString folderName);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Finishes a change that a run which ended in the middle of it left in a journal of the page
    // file (open as pageFd and locked), where it fits the file's bytes: played, flushed, and
    // retired. One that does not fit is kept aside and told of.
    Recovery Recover(int pageFd);

    // Makes one change, all of it or none of it, and has it on disk when it returns (see the
    // list above). A failure before the page file was touched leaves it as it was; one while it
    // is written puts back what it held (the FileError comes out); where that cannot be done,
    // a FileError of the kind ChangeUnfinished. `progress` is told how far a long change has come.
    void Commit(int pageFd, const PageChange &change, const ChangeProgress &progress = {});

    // A change too large for one record, whose new pages are first written past the file's end
    // (`at`, where its whole pages end): BeginStaged journals that the file is to be cut back to
    // its length now, its tail shorter than a page put back, so that whatever a crash leaves past
    // `at` is taken off at the next open; the caller then writes its pages from `at` on, straight
    // into the file. EndStaged makes them part of the file (flushed, then the journal retired for
    // good); a Commit of a move instead takes them to the file's start, its first step's record
    // superseding this one; AbandonStaged cuts them off again. Where the file cannot be put back,
    // a FileError of the kind ChangeUnfinished: the next open does it.
    void BeginStaged(int pageFd, std::int64_t at);
    void EndStaged(int pageFd);
    void AbandonStaged(int pageFd);
    bool Staged() const { return staged_; }
    // While set, a change's cut is recorded without the cut-off bytes' digests (see
    // JournalRecord::cutUnchecked): for an import's move, whose cut may be of any size.
    void SetCutsUnchecked(bool unchecked) { cutsUnchecked_ = unchecked; }
    std::int64_t StagedAt() const { return stagedAt_; }

    // Removes the journal and flushes its folder, unless it holds a change still to finish or is
    // not the user's own; one that stays is retired for good.
    void Close();

    // The journal's name, and its folder as the user knows it.
    QString DisplayName() const;
    QString DisplayFolder() const;

    // A seam for tests: the clock progress is timed by.
    void SetClock(ProgressClock clock) { clock_ = std::move(clock); }

private:
    // The writer's phases: the table at the top of this file.
    enum class Phase { NoJournal, Held, Pending, Blocked };

    JournalRecord NewRecord(std::int64_t oldLength) const;
    void Adopt(int fd, const QByteArray &path, const FileStatus &status, int currentSlot);
    void EnsureJournal();
    // One step of a change, journalled and made; false for a step of a move that changes nothing.
    // The record goes to a slot of its kind (record.large).
    // `held`, where given, is what the blocks around the new bytes hold now (LowRegion).
    bool CommitStep(int pageFd, JournalRecord &record, bool first, bool last, const char *held = nullptr);
    // `bytesWritten`: the new bytes are in the slot already, after where the header and table go.
    void WriteRecord(const JournalRecord &record, int slot, bool bytesWritten = false);
    // Zeros the slots' magic, the current one last, so that a crash between the two writes
    // leaves the newest record, which fits the file as made. `durably`: flushed, each in turn.
    [[nodiscard]] int Retire(bool durably);
    void CutUnreadTail(int pageFd, std::int64_t newLength);
    // A move of the page file's own bytes towards its start, in steps, beginning at `moveStart`.
    void MoveInSteps(int pageFd, PageChange change, const ChangeProgress &progress, bool resumed,
                     std::int64_t moveStart);
    // `planted`: made by someone who may not change the page file, rather than for other bytes.
    void KeepAside(const QByteArray &path, Recovery *recovery, bool planted);
    // What an open does with a file at a journal's name that it may not read or trust: kept
    // aside where planted, told of where the user may not read it, else (a link, a folder)
    // left, and changes refused.
    void PassOver(const QByteArray &path, Recovery *recovery);
    void CheckPhase() const;
    // Zeroes the magic of every slot that may be whole but `keep` and `alsoKeep`.
    void ZeroOtherSlots(int keep, int alsoKeep);
    // Retires, for good, a staged append's record that the record just made in `slot` superseded.
    void RetireSupersededStage(int slot);
    // The page file's status, where a change may begin: none is left unfinished.
    FileStatus StatusForChange(int pageFd) const;
    [[noreturn]] void Fail(int hostError, FileFault fault) const;
    [[noreturn]] void Unfinished(const FileError &cause) const;

    FileSystem &fs_;
    FileStatus page_;
    JournalPlaces places_;
    QString pageName_;
    QString folderName_;
    QByteArray path_;  // the journal held, or the one a change would make
    int fd_ = -1;
    FileStatus status_;
    Phase phase_ = Phase::NoJournal;
    bool nameFlushed_ = true;  // false while a journal this run made is not yet in its folder on disk
    bool madeHere_ = false;    // made by this run: removed when the file is left
    // What each slot may hold: a record not yet retired for good.
    bool slotMayBeWhole_[SlotCount] = {};
    int currentSlot_ = -1;  // the slot the last record went to
    std::uint64_t sequence_ = 0;
    QByteArray blockedBy_;  // what has the journal's name, where the program may not use it
    QString blockedMaker_;  // the owner of a journal there the user may not read; empty for others
    // A staged append's record stands in slot 1: what a cut back puts back, and where.
    bool staged_ = false;
    bool cutsUnchecked_ = false;
    std::int64_t stagedAt_ = 0;
    std::int64_t stagedLength_ = 0;
    std::vector<char> stagedTail_;
    ProgressClock clock_;
};

}  // namespace tallimor
