// The slots of a journal file.
#include "store/journal_slots.h"

#include "store/whole_io.h"

#include <array>

namespace tallimor {

namespace {

// Reads slot `slot` of a journal of `journalSize` bytes into `read`; true when it holds a whole
// record. `error` is the host's reason where it could not be read.
bool ReadSlot(FileSystem &fs, int fd, int slot, std::int64_t journalSize, SlotRecord *read, int *error)
{
    read->slot = slot;
    const std::int64_t start = SlotStart(slot);
    std::array<char, RecordHeaderBytes> head{};
    // A journal that ends before this slot's start gives no bytes to read, so the slot holds no
    // record; a journal that ends inside the header reads only what is there.
    const std::int64_t available = std::min<std::int64_t>(journalSize - start, RecordHeaderBytes);
    if (available <= 0)
        return false;
    std::int64_t got = 0;
    // A short read with no host error means the journal was cut short: the slot is empty, and
    // `error` stays 0.
    if ((*error = ReadFully(fs, fd, head.data(), available, start, &got)) || got < available)
        return false;
    const std::optional<RecordHeader> header = DecodeHeader(head.data(), available);
    // The body must end within the journal's own length.
    if (!header || start + header->headerBytes + header->bodyBytes > journalSize ||
        header->record.large != IsLargeSlot(slot))
        return false;  // cut short, not a record, or one of another slot's kind
    read->body.resize(static_cast<std::size_t>(header->bodyBytes));
    if ((*error =
             ReadFully(fs, fd, read->body.data(), header->bodyBytes, start + header->headerBytes, &got)) ||
        got < header->bodyBytes)
        return false;
    std::optional<JournalRecord> record = DecodeBody(*header, head.data(), read->body.data());
    if (!record)
        return false;
    read->record = std::move(*record);
    return true;
}

}  // namespace

SlotPick PickSlot(const std::vector<std::optional<std::uint64_t>> &sequences)
{
    SlotPick pick;
    for (int slot = 0; slot < static_cast<int>(sequences.size()); ++slot) {
        const auto &sequence = sequences[static_cast<std::size_t>(slot)];
        // `>=` lets a later slot win a tie: sequences {5, 5} give current 1.
        if (sequence && (pick.current < 0 || *sequence >= *sequences[static_cast<std::size_t>(pick.current)]))
            pick.current = slot;
    }
    // Current 1 gives next 0; no current (-1) gives next 0.
    pick.next = NextSlot(false, pick.current);
    return pick;
}

int NextSlot(bool firstOfChange, int current, bool large)
{
    if (firstOfChange || current < 0)
        return large ? 2 : 0;
    // XOR with 1 swaps within a pair: 0↔1, 2↔3.
    return current ^ 1;
}

int ReadCurrentSlot(FileSystem &fs, int fd, std::optional<SlotRecord> *current)
{
    current->reset();
    FileStatus status;
    if (int error = HostErrorOf(fs.StatOpen(fd, &status)))
        return error;
    SlotRecord reads[SlotCount];
    std::vector<std::optional<std::uint64_t>> sequences(SlotCount);
    for (int slot = 0; slot < SlotCount; ++slot) {
        int error = 0;
        if (ReadSlot(fs, fd, slot, status.size, &reads[slot], &error))
            sequences[static_cast<std::size_t>(slot)] = reads[slot].record.sequence;
        // Any slot's read error fails the whole read, even where another slot already held a whole
        // record.
        if (error)
            return error;
    }
    const SlotPick pick = PickSlot(sequences);
    // With no whole record in any slot, `current` stays reset and 0 is returned.
    if (pick.current >= 0)
        *current = std::move(reads[pick.current]);
    return 0;
}

}  // namespace tallimor
