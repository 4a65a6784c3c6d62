// The journal's writer: each change journalled, then made in place.
#include "store/journal.h"

#include "store/change_lock.h"
#include "store/journal_fit.h"
#include "store/journal_slots.h"
#include "store/name_lookup.h"
#include "store/whole_io.h"

#include <QFile>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tallimor {

namespace {

// Bytes a cut holds on to, to put back should the change fail; a larger cut is finished from
// its journal instead.
constexpr std::int64_t HeldCutBytes = StepBytes;
// A long change is first told of after this, then this often.
constexpr std::chrono::milliseconds ProgressAfter{1000};
constexpr std::chrono::milliseconds ProgressEvery{100};
constexpr char Zeros[8] = {};
// The bytes before a staged append's pages that its record vouches for.
constexpr std::int64_t StagedCheckBytes = 64 << 10;

}  // namespace

Journal::Journal(FileSystem &fs, const FileStatus &page, JournalPlaces places, QString pageName,
                 QString folderName)
    : fs_(fs),
      page_(page),
      places_(std::move(places)),
      pageName_(std::move(pageName)),
      folderName_(std::move(folderName)),
      path_(places_.beside),
      sequence_(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())),
      clock_([] { return std::chrono::steady_clock::now(); })
{
}

Journal::~Journal()
{
    if (fd_ >= 0)
        static_cast<void>(fs_.Close(fd_));  // on the way out: what it held is on disk
}

QString Journal::DisplayName() const
{
    return QFile::decodeName(BaseName(path_));
}

QString Journal::DisplayFolder() const
{
    return DisplayFolderOf(path_, folderName_);
}

void Journal::CheckPhase() const
{
#ifndef NDEBUG
    switch (phase_) {
    case Phase::NoJournal:
    case Phase::Blocked:
        assert(fd_ < 0);
        break;
    case Phase::Held:
    case Phase::Pending:
        assert(fd_ >= 0);
        break;
    }
    assert(phase_ != Phase::Blocked || !blockedBy_.isEmpty());
    assert(currentSlot_ >= -1 && currentSlot_ < SlotCount);
#endif
}

void Journal::Fail(int hostError, FileFault fault) const
{
    throw FileError(FileErrorNumber(hostError), pageName_, hostError, fault)
        .OfJournal(DisplayName(), DisplayFolder());
}

void Journal::Unfinished(const FileError &cause) const
{
    FileError unfinished = cause;
    throw unfinished.OfKind(FileErrorKind::ChangeUnfinished).OfJournal(DisplayName(), DisplayFolder());
}

JournalRecord Journal::NewRecord(std::int64_t oldLength) const
{
    JournalRecord record;
    record.device = page_.device;
    record.inode = page_.inode;
    record.birthSeconds = page_.birthSeconds;
    record.birthNanoseconds = page_.birthNanoseconds;
    record.birthKnown = page_.birthKnown;
    record.oldLength = oldLength;
    return record;
}

void Journal::Adopt(int fd, const QByteArray &path, const FileStatus &status, int currentSlot)
{
    fd_ = fd;
    path_ = path;
    status_ = status;
    phase_ = Phase::Held;
    std::fill(std::begin(slotMayBeWhole_), std::end(slotMayBeWhole_), true);
    currentSlot_ = currentSlot;
}

void Journal::EnsureJournal()
{
    if (phase_ == Phase::Blocked)
        throw FileError(
            FileErrors::PathFileAccess, pageName_, 0,
            blockedMaker_.isEmpty() ? FileFault::JournalNameRefused : FileFault::JournalUnreadable,
            blockedMaker_)
            .OfJournal(QFile::decodeName(BaseName(blockedBy_)), DisplayFolderOf(blockedBy_, folderName_));
    if (fd_ >= 0) {
        // Still there under its name, and still with a name: a journal another program took away
        // would protect nothing.
        FileStatus named;
        FileStatus held;
        if (fs_.Lstat(path_, &named) == 0 && fs_.StatOpen(fd_, &held) == 0 && SameFile(named, held)) {
            if (held.links == 1)
                return;
            // Given a second name (a copy of its folder made by links): that name keeps it as it
            // is, retired, and a new journal takes this one.
            if (phase_ == Phase::Held)
                static_cast<void>(fs_.Remove(path_));  // where it stays, the name is refused below
        }
        static_cast<void>(fs_.Close(fd_));  // lost its name: what it held is retired
        fd_ = -1;
        madeHere_ = false;
        phase_ = Phase::NoJournal;
    }
    // Beside the page file, unless its folder takes no new file.
    FileStatus made;
    QByteArray path = places_.beside;
    int fd = -1;
    int error = MakeJournal(fs_, path, page_, &fd, &made);
    if ((error == EACCES || error == EPERM || error == EROFS) && !places_.fallback.isEmpty()) {
        // Refused beside the file, by its folder or by a medium that does not keep what a journal
        // must be (a share that gives new files bits of its own), and nothing left there: the
        // program's folder. Where that fails too, a journal refused for what it was made as is
        // told with its own reason, not the program's folder's.
        FileStatus there;
        if (fs_.Lstat(path, &there) != 0) {
            FileStatus madeThere;
            int fdThere = -1;
            const int errorThere = MakeJournal(fs_, places_.fallback, page_, &fdThere, &madeThere);
            if (errorThere == 0 || made.inode == 0) {
                path = places_.fallback;
                error = errorThere;
                fd = fdThere;
                made = madeThere;
            }
        }
    }
    path_ = path;
    if (error == EEXIST) {
        // A journal of this file that a run left with nothing in it is taken as it is.
        const JournalOpen there = OpenJournal(fs_, path, OpenAccess::ReadWrite, page_);
        std::optional<SlotRecord> current;
        if (there.found == JournalOpen::Found::Opened && there.status.links == 1 && fs_.Lock(there.fd) == 0 &&
            ReadCurrentSlot(fs_, there.fd, &current) == 0 && !current) {
            Adopt(there.fd, path, there.status, -1);
            CheckPhase();
            return;
        }
        if (there.fd >= 0)
            static_cast<void>(fs_.Close(there.fd));  // only looked at
        throw FileError(FileErrors::PathFileAccess, pageName_, 0, FileFault::JournalNameTaken)
            .OfJournal(DisplayName(), DisplayFolder());
    }
    if (error)
        Fail(error, FileFault::JournalNotMade);
    fd_ = fd;
    status_ = made;
    nameFlushed_ = false;
    madeHere_ = true;
    phase_ = Phase::Held;
    std::fill(std::begin(slotMayBeWhole_), std::end(slotMayBeWhole_), false);
    currentSlot_ = -1;
    CheckPhase();
}

void Journal::WriteRecord(const JournalRecord &record, int slot, bool bytesWritten)
{
    // A small change goes out in one write; a step of a move writes its pages from where they are
    // held, after its header and table (unless they are there already).
    const bool whole = record.length <= RecordedOldBytes;
    const std::vector<char> bytes = whole ? EncodeRecord(record) : EncodeRecordHead(record);
    const std::int64_t start = SlotStart(slot);
    int error = WriteFully(fs_, fd_, bytes.data(), static_cast<std::int64_t>(bytes.size()), start);
    if (error == 0 && !whole) {
        const std::int64_t at = start + static_cast<std::int64_t>(bytes.size());
        if (!bytesWritten)
            error = WriteFully(fs_, fd_, record.data, record.length, at);
        if (error == 0 && !record.old.empty())
            error = WriteFully(fs_, fd_, record.old.data(), static_cast<std::int64_t>(record.old.size()),
                               at + record.length);
    }
    slotMayBeWhole_[slot] = true;
    currentSlot_ = slot;
    // The journal, and a new journal's name in its folder, are on disk before the page file is
    // touched; its flush also retires for good the slots of earlier changes.
    if (error == 0)
        error = HostErrorOf(fs_.SyncData(fd_));
    if (error == 0 && !nameFlushed_) {
        error = HostErrorOf(fs_.SyncDirectory(DirectoryOf(path_)));
        nameFlushed_ = error == 0;
    }
    if (error) {
        // The page file is untouched by this step: what went into the journal must never be played.
        if (WriteFully(fs_, fd_, Zeros, sizeof Zeros, start) == 0 && fs_.SyncData(fd_) == 0)
            slotMayBeWhole_[slot] = false;
        Fail(error, FileFault::JournalNotWritten);
    }
}

bool Journal::CommitStep(int pageFd, JournalRecord &record, bool first, bool last, const char *held)
{
    // What the pieces hold now, and will hold: the old bytes of the blocks around the new bytes,
    // read before anything is written (or held by the caller), so that a failed read touches
    // nothing.
    if (cutsUnchecked_ && record.newLength < record.oldLength && !record.staged)
        record.cutUnchecked = true;
    const std::vector<Piece> pieces = record.Pieces();
    const bool cutting = record.newLength < record.oldLength;
    const Piece low = record.LowRegion();
    const std::int64_t lowBytes = low.end - low.start;
    auto readFailed = [&](int error) {
        throw FileError(error ? FileErrorNumber(error) : FileErrors::PastEndOfFile, pageName_, error);
    };
    std::vector<char> own(1);  // never empty: its bytes are looked at by address
    if (!held) {
        own.resize(static_cast<std::size_t>(std::max<std::int64_t>(lowBytes, 1)));
        if (int error = ReadPadded(fs_, pageFd, own.data(), lowBytes, low.start, record.oldLength))
            readFailed(error);
        held = own.data();
    }
    const char *const before = held;
    // The new bytes' old ones.
    const char *const replaced = before + (record.offset - low.start);
    // A step of a move that changes nothing (zeros moved over zeros, in a sparse file) is left
    // out: the last step's journal, with the rest of the move, still stands for it.
    if (!last && record.newLength == record.oldLength && record.length > 0 &&
        std::memcmp(record.data, replaced, static_cast<std::size_t>(record.length)) == 0)
        return false;
    if (lowBytes <= RecordedOldBytes)
        record.old.assign(before, before + lowBytes);
    if (record.PieceCount() * DigestPairBytes + record.length + static_cast<std::int64_t>(record.old.size()) >
        (record.large ? LargeSlotBytes : SlotBytes) - RecordHeaderBytes)
        readFailed(EFBIG);  // a cut longer than a slot can vouch for; nothing is touched
    // The bytes a cut takes off, held where there are few enough to put back.
    const std::int64_t cutBytes = cutting ? record.oldLength - record.newLength : 0;
    std::vector<char> cutOff;
    const bool cutHeld = cutBytes <= HeldCutBytes;
    if (cutHeld && cutBytes > 0) {
        cutOff.resize(static_cast<std::size_t>(cutBytes));
        if (int error = ReadPadded(fs_, pageFd, cutOff.data(), cutBytes, record.newLength, record.oldLength))
            readFailed(error);
    }
    // A later step of a large move puts its new bytes into its slot first, and has the disk take
    // them while the digests are made; the header and table, written last, make the record whole.
    const bool bytesFirst = !first && record.large && record.length > RecordedOldBytes;
    if (bytesFirst) {
        EnsureJournal();
        const std::int64_t at = SlotStart(NextSlot(false, currentSlot_, true)) + RecordHeaderBytes +
                                record.PieceCount() * DigestPairBytes;
        if (int error = WriteFully(fs_, fd_, record.data, record.length, at))
            Fail(error, FileFault::JournalNotWritten);
        fs_.StartWriteback(fd_, at, record.length);
    }
    record.digests.clear();
    record.digests.reserve(pieces.size() * 2);
    const std::vector<char> zeros(PieceBytes, '\0');
    std::vector<char> block(PieceBytes);
    const bool growing = record.newLength >= record.oldLength;
    for (const Piece &piece : pieces) {
        const std::int64_t n = piece.end - piece.start;
        if (piece.start < low.end) {
            const char *old = before + (piece.start - low.start);
            record.digests.push_back(Digest(old, n));
            // What the piece holds after: the new bytes where they go, zeros past a new length.
            const std::int64_t from = std::max(piece.start, record.offset);
            const std::int64_t to = std::min(piece.end, record.offset + record.length);
            if (from == piece.start && to == piece.end) {
                record.digests.push_back(Digest(record.data + (from - record.offset), n));
                continue;
            }
            std::memcpy(block.data(), old, static_cast<std::size_t>(n));
            if (from < to)
                std::memcpy(block.data() + (from - piece.start), record.data + (from - record.offset),
                            static_cast<std::size_t>(to - from));
            if (growing && record.newLength < piece.end)
                std::fill(block.begin() + std::max<std::int64_t>(record.newLength - piece.start, 0),
                          block.begin() + n, '\0');
            record.digests.push_back(Digest(block.data(), n));
            continue;
        }
        const char *old = nullptr;
        if (cutHeld) {
            old = cutOff.data() + (piece.start - record.newLength);
        } else {
            if (int error = ReadPadded(fs_, pageFd, block.data(), n, piece.start, record.oldLength))
                readFailed(error);
            old = block.data();
        }
        record.digests.push_back(Digest(old, n));
        record.digests.push_back(Digest(zeros.data(), n));
    }

    EnsureJournal();
    record.sequence = ++sequence_;
    // A change's first record goes to slot 0 (a large move's to slot 2); each later step of a move
    // to the slot of its pair the last step did not use.
    const int slot = NextSlot(first, currentSlot_, record.large);
    // An older change's slots, which a lost retirement may have left whole, must not outlive this
    // one: retired in the same flush that makes this one whole. A staged append's record stands
    // until this change's pages are in place.
    if (first)
        ZeroOtherSlots(slot, staged_ ? StagedSlot : slot);
    WriteRecord(record, slot, bytesFirst);
    phase_ = Phase::Pending;
    // A staged append's record is superseded by this one, whole now: what is left to do is this
    // change's, never a cut back.
    const bool wasStaged = std::exchange(staged_, false);

    InPlace write;
    write.bytes = record.data;
    write.before = replaced;
    write.at = record.offset;
    write.length = record.length;
    write.setLength = record.newLength != record.oldLength ? record.newLength : -1;
    const int error = WriteInPlace(fs_, pageFd, write);
    if (error == 0) {
        if (wasStaged)
            RetireSupersededStage(slot);
        if (last)
            phase_ = Phase::Held;
        return true;
    }
    const FileError cause(FileErrorNumber(error), pageName_, error);
    if (first && cutHeld) {
        // Put back what the file held, and its length, and the change is as if never begun.
        InPlace undo;
        undo.bytes = before;
        undo.at = low.start;
        undo.length = std::min(low.end, std::max(record.oldLength, low.start)) - low.start;
        undo.setLength = record.oldLength;
        int undone = WriteInPlace(fs_, pageFd, undo);
        if (undone == 0 && !cutOff.empty()) {
            InPlace back;
            back.bytes = cutOff.data();
            back.at = record.newLength;
            back.length = cutBytes;
            undone = WriteInPlace(fs_, pageFd, back);
        }
        if (undone == 0) {
            phase_ = Phase::Held;
            // A staged append's record, in the other slot, stands again: it is not retired.
            if (wasStaged)
                slotMayBeWhole_[StagedSlot] = false;
            const int retired = Retire(true);
            if (wasStaged) {
                slotMayBeWhole_[StagedSlot] = true;
                staged_ = retired == 0;
            }
            if (retired == 0)
                throw cause;  // as if never begun; otherwise it may still be played, at the next open
        }
    }
    Unfinished(cause);
}

void Journal::MoveInSteps(int pageFd, PageChange change, const ChangeProgress &progress, bool resumed,
                          std::int64_t moveStart)
{
    FileStatus page;
    if (int error = HostErrorOf(fs_.StatOpen(pageFd, &page)))
        throw FileError(FileErrorNumber(error), pageName_, error);
    // Pages counted that the file no longer has (another program cut it since) are not made up.
    if (!resumed && (change.from + change.length > page.size || change.newLength > page.size))
        throw FileError(FileErrors::PastEndOfFile, pageName_);
    const auto started = clock_();
    auto told = started;
    const std::int64_t total = change.length;
    std::vector<char> moved;
    RunningDigest written;  // of what the steps of the move have written so far
    // A resumed move's earlier steps are all in the file now.
    if (resumed && moveStart < change.offset) {
        if (int error = written.AddRange(fs_, pageFd, moveStart, change.offset, page.size)) {
            phase_ = Phase::Pending;
            Unfinished(FileError(FileErrorNumber(error), pageName_, error));
        }
    }
    bool first = !resumed;  // no step has changed the file yet
    // A large move goes in larger steps, in slots 2 and 3; a resumed one in the pair of slots it
    // began in, so that no step is written over the slot that holds the rest.
    const bool large = resumed ? IsLargeSlot(currentSlot_) : MoveStepBytes(change.length) > StepBytes;
    const std::int64_t step = resumed ? (large ? LargeStepBytes : StepBytes) : MoveStepBytes(change.length);
    for (;;) {
        const std::int64_t n = std::min(change.length, step);
        const bool last = n == change.length;
        JournalRecord record = NewRecord(page.size);
        record.large = large;
        record.newLength = last ? change.newLength : page.size;
        record.offset = change.offset;
        record.length = n;
        record.moveStart = moveStart;
        record.movedDigest = written.Value();
        if (!last) {
            record.restTo = change.offset + n;
            record.restFrom = change.from + n;
            record.restLength = change.length - n;
            record.finalLength = change.newLength;
        }
        {
            const ChangeLock lock(fs_, pageFd, pageName_);
            // The blocks the step writes and the pages it moves lie together: read at once.
            const Piece low = record.LowRegion();
            const std::int64_t spanEnd = std::max(low.end, change.from + n);
            moved.resize(static_cast<std::size_t>(std::max<std::int64_t>(spanEnd - low.start, 1)));
            if (int error =
                    ReadPadded(fs_, pageFd, moved.data(), spanEnd - low.start, low.start, page.size)) {
                const FileError cause(error ? FileErrorNumber(error) : FileErrors::PastEndOfFile, pageName_,
                                      error);
                if (first)
                    throw cause;
                phase_ = Phase::Pending;
                Unfinished(cause);
            }
            record.data = moved.data() + (change.from - low.start);
            try {
                if (CommitStep(pageFd, record, first, last, moved.data()))
                    first = false;
            } catch (const FileError &error) {
                if (first || error.Kind() == FileErrorKind::ChangeUnfinished)
                    throw;
                // Steps before this one are in the file, and the last one's journal holds the
                // rest of the move: the next open finishes it.
                phase_ = Phase::Pending;
                Unfinished(error);
            }
            written.Add(record.data, n);
        }
        if (last)
            break;
        change.offset += n;
        change.from += n;
        change.length -= n;
        const auto now = clock_();
        if (progress && now - started >= ProgressAfter && now - told >= ProgressEvery) {
            told = now;
            progress(total - change.length, total);
        }
    }
    // Both slots of its pair held parts of this move: retired for good, and the journal made small
    // again.
    if (total > step || resumed) {
        int error = HostErrorOf(fs_.Truncate(fd_, 0));
        if (error == 0)
            error = HostErrorOf(fs_.SyncData(fd_));
        if (error == 0)
            std::fill(std::begin(slotMayBeWhole_), std::end(slotMayBeWhole_), false);
    } else {
        static_cast<void>(Retire(false));  // a retirement lost leaves a record the file holds as made
    }
    phase_ = Phase::Held;
}

FileStatus Journal::StatusForChange(int pageFd) const
{
    CheckPhase();
    if (phase_ == Phase::Pending)
        Unfinished(FileError(FileErrors::PathFileAccess, pageName_, 0));
    FileStatus page;
    if (int error = HostErrorOf(fs_.StatOpen(pageFd, &page)))
        throw FileError(FileErrorNumber(error), pageName_, error);
    return page;
}

void Journal::Commit(int pageFd, const PageChange &asked, const ChangeProgress &progress)
{
    const FileStatus page = StatusForChange(pageFd);
    PageChange change = asked;
    if (change.newLength < 0)
        change.newLength = std::max(page.size, change.offset + change.length);
    if (change.length == 0 && change.newLength == page.size)
        return;  // nothing changes
    if (change.length == 0 && change.pageBytes > 0 && change.newLength < page.size &&
        change.newLength % change.pageBytes == 0 && page.size - change.newLength < change.pageBytes) {
        CutUnreadTail(pageFd, change.newLength);
        return;
    }
    if (!change.data) {
        MoveInSteps(pageFd, change, progress, false, change.offset);
        staged_ = false;  // a staged append's pages, where there were any, are moved into place
        CheckPhase();
        return;
    }
    JournalRecord record = NewRecord(page.size);
    record.newLength = change.newLength;
    record.offset = change.offset;
    record.moveStart = change.offset;
    record.length = change.length;
    record.data = change.data;
    const ChangeLock lock(fs_, pageFd, pageName_);
    static_cast<void>(CommitStep(pageFd, record, true, true));  // a last step is always made
    static_cast<void>(Retire(false));  // a retirement lost leaves a record the file holds as made
    CheckPhase();
}

void Journal::CutUnreadTail(int pageFd, std::int64_t newLength)
{
    // The file cut or not, or its tail zeros before the new length is on disk: the same pages
    // every time. A journal of an earlier change, though, must not outlive the cut, or it would
    // no longer fit the file it was made for.
    if (fd_ >= 0 && std::find(std::begin(slotMayBeWhole_), std::end(slotMayBeWhole_), true) !=
                        std::end(slotMayBeWhole_)) {
        if (const int error = Retire(true)) {
            // The earlier change is in the file whole: nothing waits to be finished, and the cut
            // is not made.
            phase_ = Phase::Held;
            Fail(error, FileFault::JournalNotWritten);
        }
    }
    int error = 0;
    {
        const ChangeLock lock(fs_, pageFd, pageName_);
        error = HostErrorOf(fs_.Truncate(pageFd, newLength));
        if (error == 0)
            error = HostErrorOf(fs_.SyncData(pageFd));
    }
    if (error)
        throw FileError(FileErrorNumber(error), pageName_, error);
}

int Journal::Retire(bool durably)
{
    CheckPhase();
    if (fd_ < 0)
        return 0;
    // Only the magic goes, so the journal's blocks stay allocated for the next change. A
    // retirement lost is harmless while the page file stays as the change left it: the journal
    // then fits it as made, and the next change's flush retires it for good. Where the change
    // was taken back, or played at an open, it must last. The current slot goes last: a crash
    // between the two leaves the newest record, which fits the file as made.
    FileStatus held;
    if (fs_.StatOpen(fd_, &held) != 0)
        held.size = LargestJournalBytes;  // cannot be told: all are zeroed
    // The current slot last, the others in turn before it.
    int order[SlotCount];
    int at = 0;
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (slot != currentSlot_)
            order[at++] = slot;
    }
    if (currentSlot_ >= 0)
        order[at++] = currentSlot_;
    int error = 0;
    for (const int slot : order) {
        if (error || !slotMayBeWhole_[slot] || held.size <= SlotStart(slot))
            continue;
        error = WriteFully(fs_, fd_, Zeros, sizeof Zeros, SlotStart(slot));
        if (error == 0 && durably)
            error = HostErrorOf(fs_.SyncData(fd_));
        if (error == 0 && durably)
            slotMayBeWhole_[slot] = false;
    }
    if (error && durably)
        phase_ = Phase::Pending;  // may still be played: the file is left to the next open
    CheckPhase();
    return error;
}

void Journal::Close()
{
    if (fd_ < 0)
        return;
    if (phase_ != Phase::Pending && !staged_) {
        // Removed by its name only while the name still leads to it, and the removal flushed
        // into the folder: a journal that a power cut brought back would be played into a copy of
        // the file put back in its place, and would be kept aside and told of when the name is
        // next given to a new file. One that stays (not the user's own, or the removal not
        // flushed) is retired for good instead.
        bool gone = (madeHere_ || status_.owner == fs_.EffectiveUser()) &&
                    RemoveMade(fs_, path_, status_, &fd_);
        if (gone)
            gone = fs_.SyncDirectory(DirectoryOf(path_)) == 0;
        if (!gone && fd_ >= 0)
            static_cast<void>(Retire(true));  // where it fails, what it holds fits the file as made
    }
    if (fd_ >= 0)
        static_cast<void>(fs_.Close(fd_));  // what it held is on disk, or is kept there for the next open
    fd_ = -1;
    madeHere_ = false;
    phase_ = Phase::NoJournal;
}

void Journal::ZeroOtherSlots(int keep, int alsoKeep)
{
    std::int64_t journalSize = -1;  // looked at once, where a larger slot needs it
    for (int other = 0; other < SlotCount; ++other) {
        if (other == keep || other == alsoKeep || !slotMayBeWhole_[other])
            continue;
        if (IsLargeSlot(other) && journalSize < 0) {
            FileStatus held;
            journalSize = fs_.StatOpen(fd_, &held) == 0 ? held.size : LargestJournalBytes;
        }
        // A larger slot past the journal's end holds nothing, and is not made.
        if (!IsLargeSlot(other) || SlotStart(other) < journalSize) {
            if (int error = WriteFully(fs_, fd_, Zeros, sizeof Zeros, SlotStart(other)))
                Fail(error, FileFault::JournalNotWritten);
        }
        slotMayBeWhole_[other] = false;
    }
}

void Journal::RetireSupersededStage(int slot)
{
    // Before this change's record may be retired: were its retirement kept and the staged one's
    // lost, the staged record would come back and cut the moved pages off.
    if (WriteFully(fs_, fd_, Zeros, sizeof Zeros, SlotStart(StagedSlot)) == 0 && fs_.SyncData(fd_) == 0)
        slotMayBeWhole_[StagedSlot] = false;
    else
        slotMayBeWhole_[slot] = false;  // this record is then never retired here: it stays, made
}

void Journal::BeginStaged(int pageFd, std::int64_t at)
{
    const FileStatus page = StatusForChange(pageFd);
    assert(at <= page.size && page.size - at < PieceBytes);
    JournalRecord record = NewRecord(page.size);
    record.staged = true;
    record.newLength = page.size;
    record.offset = at;
    record.length = page.size - at;
    std::vector<char> tail(static_cast<std::size_t>(record.length));
    int error = ReadPadded(fs_, pageFd, tail.data(), record.length, at, page.size);
    record.data = tail.data();
    record.moveStart = std::max<std::int64_t>(0, at - StagedCheckBytes);
    RunningDigest before;
    if (error == 0)
        error = before.AddRange(fs_, pageFd, record.moveStart, at, page.size);
    if (error)
        throw FileError(FileErrorNumber(error), pageName_, error);
    record.movedDigest = before.Value();
    const ChangeLock lock(fs_, pageFd, pageName_);
    EnsureJournal();
    record.sequence = ++sequence_;
    // An older change's slots go in the same flush that makes this one whole; a move's first step
    // later goes to another, and this record stands until that step's is whole.
    ZeroOtherSlots(StagedSlot, StagedSlot);
    WriteRecord(record, StagedSlot);
    staged_ = true;
    stagedAt_ = at;
    stagedLength_ = page.size;
    stagedTail_ = std::move(tail);
    CheckPhase();
}

void Journal::EndStaged(int pageFd)
{
    assert(staged_);
    // The pages are on disk before the record that would take them off goes.
    int error = HostErrorOf(fs_.SyncData(pageFd));
    if (error == 0) {
        const ChangeLock lock(fs_, pageFd, pageName_);
        error = Retire(true);
        if (error == 0) {
            staged_ = false;
            CheckPhase();
            return;
        }
        phase_ = Phase::Held;  // the record may still stand: the pages are taken off, as an open would
    }
    const FileError cause(FileErrorNumber(error), pageName_, error);
    AbandonStaged(pageFd);
    throw cause;
}

void Journal::AbandonStaged(int pageFd)
{
    if (!staged_)
        return;
    InPlace back;
    back.bytes = stagedTail_.data();
    back.at = stagedAt_;
    back.length = static_cast<std::int64_t>(stagedTail_.size());
    back.setLength = stagedLength_;
    int error = 0;
    {
        const ChangeLock lock(fs_, pageFd, pageName_);
        error = WriteInPlace(fs_, pageFd, back);
    }
    if (error == 0)
        error = Retire(true);
    if (error) {
        phase_ = Phase::Pending;  // the record still cuts the file back, at the next open
        Unfinished(FileError(FileErrorNumber(error), pageName_, error));
    }
    staged_ = false;
    CheckPhase();
}

}  // namespace tallimor
