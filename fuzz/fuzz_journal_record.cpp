// Any bytes as a slot of the journal: the header decoded, and where it is taken the body after it,
// never reading past either, never asking for more than a slot, and a record taken always one
// the writer could have made: its numbers fit its pieces, and written again it reads back the same.
//
// The first byte says which checksums to make right before decoding (bit 0 the header's, bit 1
// the body's), so that the checks behind them are reached too; the rest are the slot's bytes.
#include "store/journal_record.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace tallimor;

constexpr char Magic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '3'};
constexpr char LastMagic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '2'};
constexpr std::int64_t LastHeaderBytes = 128;

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool Starts(const std::vector<char> &bytes, const char (&magic)[8], std::int64_t headerBytes)
{
    return static_cast<std::int64_t>(bytes.size()) >= headerBytes && std::memcmp(bytes.data(), magic, 8) == 0;
}

void MakeHeaderChecksum(std::vector<char> &bytes)
{
    if (Starts(bytes, Magic, RecordHeaderBytes))
        qToLittleEndian<std::uint64_t>(Digest(bytes.data() + 16, RecordHeaderBytes - 16), bytes.data() + 8);
}

// The body's checksum made for the body the header asks for, where the bytes hold all of it.
void MakeBodyChecksum(std::vector<char> &bytes)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::optional<RecordHeader> header = DecodeHeader(bytes.data(), size);
    if (!header || header->headerBytes + header->bodyBytes > size)
        return;
    if (header->headerBytes == LastHeaderBytes) {
        // The last version's one checksum: header bytes 16 on, then the body, which follows them.
        qToLittleEndian<std::uint64_t>(Digest(bytes.data() + 16, LastHeaderBytes - 16 + header->bodyBytes),
                                       bytes.data() + 8);
    } else {
        qToLittleEndian<std::uint64_t>(Digest(bytes.data() + RecordHeaderBytes, header->bodyBytes),
                                       bytes.data() + 16);
        MakeHeaderChecksum(bytes);
    }
}

void CheckSame(const JournalRecord &a, const JournalRecord &b)
{
    Check(a.sequence == b.sequence && a.oldLength == b.oldLength && a.newLength == b.newLength &&
          a.offset == b.offset && a.length == b.length && a.restTo == b.restTo && a.restFrom == b.restFrom &&
          a.restLength == b.restLength && a.finalLength == b.finalLength && a.device == b.device &&
          a.inode == b.inode && a.birthSeconds == b.birthSeconds &&
          a.birthNanoseconds == b.birthNanoseconds && a.birthKnown == b.birthKnown &&
          a.moveStart == b.moveStart && a.movedDigest == b.movedDigest && a.digests == b.digests &&
          a.large == b.large && a.old == b.old);
    Check(a.length == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.length)) == 0);
}

// A record taken from a slot: its pieces are those its numbers give, and it reads back the same
// once written again.
void CheckRecord(const JournalRecord &record)
{
    const std::vector<Piece> pieces = record.Pieces();
    Check(static_cast<std::int64_t>(pieces.size()) == record.PieceCount());
    Check(static_cast<std::int64_t>(record.digests.size()) == 2 * record.PieceCount());
    for (const Piece &piece : pieces)
        Check(piece.start >= 0 && piece.start < piece.end && piece.end - piece.start <= PieceBytes);
    const Piece low = record.LowRegion();
    Check(low.start <= low.end &&
          low.end - low.start <= (record.large ? LargeStepBytes : StepBytes) + 2 * PieceBytes);
    const std::vector<char> after =
        record.After(std::vector<char>(static_cast<std::size_t>(low.end - low.start)));
    Check(after.size() == static_cast<std::size_t>(low.end - low.start));

    const std::vector<char> again = EncodeRecord(record);
    const auto size = static_cast<std::int64_t>(again.size());
    const std::optional<RecordHeader> header = DecodeHeader(again.data(), size);
    Check(header && header->headerBytes + header->bodyBytes == size);
    const std::optional<JournalRecord> read =
        DecodeBody(*header, again.data(), again.data() + RecordHeaderBytes);
    Check(read.has_value());
    CheckSame(*read, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // A buffer of exactly the slot's bytes, so that a read past them is caught.
    std::vector<char> bytes(data + 1, data + size);
    if (data[0] & 1)
        MakeHeaderChecksum(bytes);
    if (data[0] & 2)
        MakeBodyChecksum(bytes);

    const auto total = static_cast<std::int64_t>(bytes.size());
    const std::optional<RecordHeader> header = DecodeHeader(bytes.data(), total);
    if (!header)
        return 0;
    Check(header->headerBytes == RecordHeaderBytes ||
          (header->headerBytes == LastHeaderBytes && Starts(bytes, LastMagic, LastHeaderBytes)));
    Check(header->bodyBytes >= 0 &&
          header->headerBytes + header->bodyBytes <= (header->record.large ? LargeSlotBytes : SlotBytes));
    Check(header->record.old.size() <= static_cast<std::size_t>(RecordedOldBytes));
    Check(header->record.PieceCount() * DigestPairBytes + header->record.length +
              static_cast<std::int64_t>(header->record.old.size()) ==
          header->bodyBytes);
    if (header->headerBytes + header->bodyBytes > total)
        return 0;  // a slot cut short: the body is never read
    // The body in a buffer of exactly its size, as a slot's reader holds it.
    const std::vector<char> body(bytes.begin() + header->headerBytes,
                                 bytes.begin() + header->headerBytes + header->bodyBytes);
    const std::vector<char> head(bytes.begin(), bytes.begin() + header->headerBytes);
    const std::optional<JournalRecord> record = DecodeBody(*header, head.data(), body.data());
    if (record)
        CheckRecord(*record);
    return 0;
}
