// A page file as a change cut short leaves it, for the export.
#include "store/pending_change.h"

#include "store/journal_fit.h"
#include "store/journal_slots.h"
#include "store/whole_io.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tallimor {

int PendingChange::Look(FileSystem &fs, int pageFd, const JournalPlaces &places)
{
    found_ = Found::None;
    slot_.reset();
    passedOver_.clear();
    FileStatus page;
    if (int error = HostErrorOf(fs.StatOpen(pageFd, &page)))
        return error;
    length_ = page.size;
    fileLength_ = page.size;  // the same while the export holds its lock
    for (const JournalCandidate &candidate : Candidates(fs, places)) {
        const JournalOpen open = OpenJournal(fs, candidate.path, OpenAccess::Read, page);
        if (open.found == JournalOpen::Found::None)
            continue;
        if (open.found == JournalOpen::Found::Untrusted ||
            (open.found == JournalOpen::Found::Failed && open.error == EACCES)) {
            // Beside the file: one Tallimor made that the user may not read may hold a change the
            // file is torn by; anything else there is never played, and is told of.
            FileStatus entry;
            if (!candidate.beside || fs.Lstat(candidate.path, &entry) != 0 || entry.kind != FileKind::Regular)
                continue;
            entry.links = 1;
            if (open.found == JournalOpen::Found::Failed && Trusted(fs, entry, page)) {
                found_ = Found::Unreadable;
                name_ = QFile::decodeName(candidate.path);
                maker_ = entry.owner;
                return 0;
            }
            passedOver_ = QFile::decodeName(candidate.path);
            continue;
        }
        if (open.found == JournalOpen::Found::Failed)
            return open.error;
        auto slot = std::make_shared<std::optional<SlotRecord>>();
        int error = ReadCurrentSlot(fs, open.fd, slot.get());
        const bool own = candidate.beside || (*slot && MadeFor((*slot)->record, page));
        Fit fit = Fit::Made;
        if (!error && *slot && own)
            fit = FitOf(fs, pageFd, (*slot)->record, &error);
        // A running Tallimor holds the journal of the file it is changing.
        const bool running = !error && fs.Lock(open.fd) == -EWOULDBLOCK;
        static_cast<void>(fs.Close(open.fd));  // only read
        if (error)
            return error;
        if (!*slot || !own || (fit == Fit::Made && !(*slot)->record.HasRest()))
            continue;
        name_ = QFile::decodeName(candidate.path);
        if (fit == Fit::DoesNotFit) {
            found_ = Found::DoesNotFit;
            continue;
        }
        found_ = running ? Found::Running : Found::Waiting;
        length_ = (*slot)->record.EndLength();
        slot_ = std::shared_ptr<const SlotRecord>(slot, &**slot);
        return 0;
    }
    return 0;
}

int PendingChange::Read(FileSystem &fs, int pageFd, char *data, std::int64_t length,
                        std::int64_t offset) const
{
    length = std::clamp<std::int64_t>(std::min(length, length_ - offset), 0, length);
    if (int error = ReadPadded(fs, pageFd, data, length, offset, fileLength_))
        return error;
    if (!slot_)
        return 0;
    const JournalRecord &record = slot_->record;
    const std::int64_t end = offset + length;
    // The new bytes over the old.
    const std::int64_t from = std::max(offset, record.offset);
    const std::int64_t to = std::min(end, record.offset + record.length);
    if (from < to)
        std::memcpy(data + (from - offset), record.data + (from - record.offset),
                    static_cast<std::size_t>(to - from));
    // The rest of a move: bytes from further on in the file.
    const std::int64_t restFrom = std::max(offset, record.restTo);
    const std::int64_t restTo = std::min(end, record.restTo + record.restLength);
    if (record.HasRest() && restFrom < restTo) {
        if (int error = ReadPadded(fs, pageFd, data + (restFrom - offset), restTo - restFrom,
                                   restFrom - record.restTo + record.restFrom, fileLength_))
            return error;
    }
    // Cut off: nothing past the length the change leaves.
    return 0;
}

}  // namespace tallimor
