// Whether a journal's record was made for the bytes a page file holds now.
#include "store/journal_fit.h"

#include "store/whole_io.h"

#include <algorithm>

#include <xxhash.h>

namespace tallimor {

RunningDigest::RunningDigest() : state_(XXH3_createState())
{
    XXH3_64bits_reset(state_);
}

RunningDigest::~RunningDigest()
{
    XXH3_freeState(state_);
}

void RunningDigest::Add(const char *data, std::int64_t length)
{
    XXH3_64bits_update(state_, data, static_cast<std::size_t>(length));
}

int RunningDigest::AddRange(FileSystem &fs, int fd, std::int64_t start, std::int64_t end,
                            std::int64_t fileLength)
{
    std::vector<char> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(end - start, 1, StepBytes)));
    for (std::int64_t at = start; at < end;) {
        const std::int64_t n = std::min<std::int64_t>(end - at, static_cast<std::int64_t>(bytes.size()));
        if (int error = ReadPadded(fs, fd, bytes.data(), n, at, fileLength))
            return error;
        Add(bytes.data(), n);
        at += n;
    }
    return 0;
}

std::uint64_t RunningDigest::Value() const
{
    return XXH3_64bits_digest(state_);
}

namespace {

// A staged append fits a file that holds, before where the pages go, the bytes it was made for,
// whatever lies past there; it is made where the file has its old length and its old tail.
Fit StagedFit(FileSystem &fs, int pageFd, const JournalRecord &record, std::int64_t size, int *error)
{
    if (size < record.offset)
        return Fit::DoesNotFit;
    RunningDigest before;
    if ((*error = before.AddRange(fs, pageFd, record.moveStart, record.offset, size)))
        return Fit::DoesNotFit;
    if (before.Value() != record.movedDigest)
        return Fit::DoesNotFit;
    if (size != record.newLength)
        return Fit::ToPlay;
    std::vector<char> tail(static_cast<std::size_t>(std::max<std::int64_t>(record.length, 1)));
    if ((*error = ReadPadded(fs, pageFd, tail.data(), record.length, record.offset, size)))
        return Fit::DoesNotFit;
    return std::equal(tail.begin(), tail.begin() + record.length, record.data) ? Fit::Made : Fit::ToPlay;
}

}  // namespace

Fit FitOf(FileSystem &fs, int pageFd, const JournalRecord &record, int *error)
{
    *error = 0;
    FileStatus page;
    if ((*error = HostErrorOf(fs.StatOpen(pageFd, &page))))
        return Fit::DoesNotFit;
    if (record.staged)
        return StagedFit(fs, pageFd, record, page.size, error);
    // One of its two lengths; a change that lengthens the file may also have been stopped part
    // way through its write, the file lengthened as far as the write came.
    const bool between =
        (record.newLength > record.oldLength && page.size > record.oldLength &&
         page.size < record.newLength) ||
        (record.cutUnchecked && page.size > record.newLength && page.size < record.oldLength);
    if (page.size != record.oldLength && page.size != record.newLength && !between)
        return Fit::DoesNotFit;
    bool allNew = page.size == record.newLength;
    const std::vector<Piece> pieces = record.Pieces();
    const Piece low = record.LowRegion();
    std::vector<char> after;  // of the blocks around the new bytes, where the record kept them
    if (!record.old.empty())
        after = record.After(record.old);
    std::vector<char> bytes;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::int64_t n = pieces[i].end - pieces[i].start;
        bytes.resize(static_cast<std::size_t>(n));
        if ((*error = ReadPadded(fs, pageFd, bytes.data(), n, pieces[i].start, page.size)))
            return Fit::DoesNotFit;
        const std::uint64_t held = Digest(bytes.data(), n);
        if (held == record.digests[2 * i + 1])
            continue;
        allNew = false;
        if (held == record.digests[2 * i])
            continue;
        // A write that stopped part way through the block leaves bytes of both: each byte is
        // then its old one or its new one.
        if (after.empty() || pieces[i].start >= low.end)
            return Fit::DoesNotFit;
        const std::int64_t at = pieces[i].start - low.start;
        for (std::int64_t j = 0; j < n; ++j) {
            if (bytes[j] != record.old[at + j] && bytes[j] != after[at + j])
                return Fit::DoesNotFit;
        }
    }
    // A later step of a move holds only where the earlier steps did their part: a copy put back,
    // or any file that lacks what they wrote, never gets the rest.
    if (record.checksMove && record.moveStart < record.offset) {
        RunningDigest moved;
        if ((*error = moved.AddRange(fs, pageFd, record.moveStart, record.offset, page.size)))
            return Fit::DoesNotFit;
        if (moved.Value() != record.movedDigest)
            return Fit::DoesNotFit;
    }
    return allNew ? Fit::Made : Fit::ToPlay;
}

}  // namespace tallimor
