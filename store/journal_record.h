// The journal's record of one change, and its bytes on disk: a pure value, no file system.
//
// A slot of the journal file holds one record: a header, a digest pair for every piece the change
// touches, the new bytes, and, for a small change, what the blocks around them held before.
//    0  8  "TLMJRNL3" while it holds a change (a step of a large move: "TLMJRNL4"); zeros once
//          retired
//    8  8  XXH3-64 of header bytes 16 to its end: checked before any number in it is used
//   16  8  XXH3-64 of the body (digest table, new bytes, old bytes)
//   24  8  a number that grows from one record written to the next
//   32  8  the page file's length before the change   40  8  after it
//   48  8  where the new bytes go                     56  8  how many there are
//   64  8  the rest of a move: where to               72  8  from where
//   80  8  how many bytes                             88  8  the file's length after the rest
//   96  8  the page file's device                    104  8  its inode
//  112  8  its birth, seconds                        120  4  nanoseconds
//  124  4  how many pieces                           128  8  old bytes held (0, or the blocks')
//  136  8  where the move this record is a step of began
//  144  8  XXH3-64 of the bytes from there to where this record's new bytes go, as the earlier
//          steps of the move left them
//  152  4  1 where the file system records a birth time
//  156  4  1 for a staged append, 2 for a cut whose cut-off bytes are not checked (below), 0
//          otherwise
// Each piece: 8 bytes, XXH3-64 of what it held before; 8 bytes, of what it holds after.
// Numbers are little-endian. The journal file has four slots: 0 and 1 for records of at most
// StepBytes of new bytes ("TLMJRNL3"), 2 and 3, after them, for the steps of a large move, of at
// most LargeStepBytes ("TLMJRNL4", otherwise the same); a record is read only in a slot of its
// own kind, and the slots never overlap. Records of the last version ("TLMJRNL2": a header of 128 bytes, one
// checksum over everything, no step-to-step digest) are read too, so that a change the earlier
// program left is still finished.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tallimor {

// The largest step of a change in slots 0 and 1, and the smallest step of a move: a move of more
// bytes goes in steps of an eighth of it, at least this and at most LargeStepBytes (MoveStepBytes).
inline constexpr std::int64_t StepBytes = 4 << 20;
// The largest step of a move, in slots 2 and 3: what bounds the journal and the memory of a move.
inline constexpr std::int64_t LargeStepBytes = 24 << 20;
// The pieces a change is checked by: a disk writes a 512-byte block whole.
inline constexpr std::int64_t PieceBytes = 512;
inline constexpr std::int64_t RecordHeaderBytes = 160;
inline constexpr std::int64_t DigestPairBytes = 16;
// A change whose blocks hold at most this many bytes keeps what they held in its record.
inline constexpr std::int64_t RecordedOldBytes = 64 << 10;
// The room a record of a step of `step` bytes may take: header, table and new bytes.
constexpr std::int64_t SlotBytesFor(std::int64_t step)
{
    return RecordHeaderBytes + (step / PieceBytes + 4) * DigestPairBytes + step;
}
// Where slot 1 begins in the journal file, and the room of slots 0 and 1; a record never reaches
// past its slot.
inline constexpr std::int64_t SlotBytes = SlotBytesFor(StepBytes);
// The room of slots 2 and 3.
inline constexpr std::int64_t LargeSlotBytes = SlotBytesFor(LargeStepBytes);
inline constexpr int SlotCount = 4;
// Slots 2 and 3 hold the steps of a large move.
constexpr bool IsLargeSlot(int slot)
{
    return slot >= 2;
}
constexpr std::int64_t SlotStart(int slot)
{
    return slot < 2 ? slot * SlotBytes : 2 * SlotBytes + (slot - 2) * LargeSlotBytes;
}
constexpr std::int64_t SlotRoom(int slot)
{
    return IsLargeSlot(slot) ? LargeSlotBytes : SlotBytes;
}
// The most a journal file ever holds.
inline constexpr std::int64_t LargestJournalBytes = SlotStart(SlotCount - 1) + LargeSlotBytes;
static_assert(LargestJournalBytes <= std::int64_t{64} << 20);

// The step a move of `length` bytes goes in: an eighth of it, at least StepBytes and at most
// LargeStepBytes, in whole blocks.
constexpr std::int64_t MoveStepBytes(std::int64_t length)
{
    const std::int64_t eighth = (length / 8 + PieceBytes - 1) / PieceBytes * PieceBytes;
    return eighth < StepBytes ? StepBytes : (eighth > LargeStepBytes ? LargeStepBytes : eighth);
}

// A range of the page file, [start, end).
struct Piece {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

std::uint64_t Digest(const char *data, std::int64_t length);

struct JournalRecord {
    std::uint64_t sequence = 0;
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t restTo = 0;
    std::int64_t restFrom = 0;
    std::int64_t restLength = 0;
    std::int64_t finalLength = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;
    bool birthKnown = false;
    std::int64_t moveStart = 0;     // == offset for a change that is no later step of a move
    std::uint64_t movedDigest = 0;  // of [moveStart, offset) as the earlier steps left it
    bool checksMove = true;         // false for a record of the last version, which has none
    bool large = false;             // a step of a large move, for slots 2 and 3
    // A staged append: pages are being written past the file's end, at `offset`, and are not yet
    // part of it. Until the record is retired (made) or superseded by the first step of a move
    // (which takes the pages to the file's start), an open cuts the file back to `newLength`,
    // putting back what [offset, newLength) held, the `length` bytes of `data`: a tail shorter
    // than a page, which the pages were written over. Whatever a crash left past `offset` is not
    // looked at; the bytes before it are, by `movedDigest` over [moveStart, offset). It has no
    // pieces.
    bool staged = false;
    // A cut whose cut-off bytes are not checked, only the blocks the new bytes go to: what lies
    // past the new length goes, whatever it holds, so that a cut of any size fits one record. The
    // file may be found at any length between the two.
    bool cutUnchecked = false;
    std::vector<std::uint64_t> digests;  // old, new, for each piece
    const char *data = nullptr;          // the new bytes
    std::vector<char> old;               // what the blocks around the new bytes held, when kept

    bool HasRest() const { return restLength > 0; }
    // The length the file has once the whole change, the rest too, is made.
    std::int64_t EndLength() const { return HasRest() ? finalLength : newLength; }
    // The blocks around the new bytes (or the one a cut begins in), up to where the cut begins.
    Piece LowRegion() const;
    // The pieces the change touches: the blocks of LowRegion, then the cut-off bytes block by
    // block.
    std::vector<Piece> Pieces() const;
    std::int64_t PieceCount() const;
    // What the blocks of LowRegion hold after the change, from what they held before.
    std::vector<char> After(const std::vector<char> &before) const;
    // The bytes after the header: digest table, new bytes, old bytes.
    std::int64_t BodyBytes() const;
};

// The header and body of a record, checksums made, ready to write.
std::vector<char> EncodeRecord(const JournalRecord &record);
// The header and the digest table alone, checksums made: the new bytes and the old follow them
// in the slot, written from wherever they are held.
std::vector<char> EncodeRecordHead(const JournalRecord &record);

// What a slot's header says, when it holds a change: its checksum holds, every number is one a
// change can have and the body fits in a slot. Nothing is read from the body yet; `record.data`
// stays null.
struct RecordHeader {
    JournalRecord record;
    std::int64_t headerBytes = RecordHeaderBytes;
    std::int64_t bodyBytes = 0;
    std::uint64_t bodyChecksum = 0;  // the last version's covers the header too
};
std::optional<RecordHeader> DecodeHeader(const char *bytes, std::int64_t size);
// The record whole: the body's checksum holds and its table is read. `bytes` holds
// header.bodyBytes bytes; the record's new bytes point into it.
std::optional<JournalRecord> DecodeBody(const RecordHeader &header, const char *headerBytes,
                                        const char *bytes);

}  // namespace tallimor
