// The slots of a journal file: reading their records, and which of them is current.
#pragma once

#include "store/file_system.h"
#include "store/journal_record.h"

#include <optional>
#include <vector>

namespace tallimor {

// A whole record read from a slot, with the bytes its new bytes point into.
struct SlotRecord {
    int slot = 0;
    JournalRecord record;
    std::vector<char> body;
};

// The slot that is current, given the sequence number of each slot's whole record (none where it
// holds none): the newest. And the slot the next record goes to: the other one of its pair (0 and
// 1, or 2 and 3), so that a record torn while it is written leaves the current one whole. The one
// place that decides it.
struct SlotPick {
    int current = -1;  // -1: none holds a whole record
    int next = 0;
};
SlotPick PickSlot(const std::vector<std::optional<std::uint64_t>> &sequences);
inline SlotPick PickSlot(const std::optional<std::uint64_t> &slot0, const std::optional<std::uint64_t> &slot1)
{
    return PickSlot(std::vector<std::optional<std::uint64_t>>{slot0, slot1});
}
// The slot a record goes to after the record in `current` (-1: none): a change's first record,
// or the first in a journal made anew, to slot 0 (a step of a large move: slot 2); each later
// step of a move to the other slot of the pair.
int NextSlot(bool firstOfChange, int current, bool large = false);
// The slot a staged append's record stands in, beside the slot 0 a move's first step goes to.
inline constexpr int StagedSlot = 1;

// Reads the journal open as `fd`: the current slot's record, if any. The host's reason when the
// journal could not be read; a slot that is torn, retired, or not a record at all holds none. No
// size is taken from a record before its header's checksum holds, and none reaches past the
// journal's own length.
[[nodiscard]] int ReadCurrentSlot(FileSystem &fs, int fd, std::optional<SlotRecord> *current);

}  // namespace tallimor
