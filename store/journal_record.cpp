// The journal's record of one change, encoded and decoded.
#include "store/journal_record.h"

#include "store/whole_io.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace tallimor {

namespace {

// The first eight bytes decide how DecodeHeader reads a header: Magic and LargeMagic share one
// layout of RecordHeaderBytes with a checksum of its own, while LastMagic has the shorter
// LastHeaderBytes layout whose only checksum also covers the body.
constexpr char Magic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '3'};
constexpr char LargeMagic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '4'};
constexpr char LastMagic[8] = {'T', 'L', 'M', 'J', 'R', 'N', 'L', '2'};
constexpr std::int64_t LastHeaderBytes = 128;
// Bounds no real change reaches, so that no sum of them overflows.
constexpr std::int64_t Huge = std::int64_t{1} << 60;

// Reads a number stored at a raw address; DecodeHeader calls these only after checking that `size`
// covers the whole header they read from.
std::uint64_t U64(const char *at)
{
    return qFromLittleEndian<std::uint64_t>(at);
}

std::int64_t I64(const char *at)
{
    return qFromLittleEndian<std::int64_t>(at);
}

std::uint32_t U32(const char *at)
{
    return qFromLittleEndian<std::uint32_t>(at);
}

// The blocks covering [start, end), counted as Pieces splits them.
std::int64_t BlocksOver(std::int64_t start, std::int64_t end)
{
    // Gives the piece count without building the pieces, so PieceCount and DecodeHeader can size
    // or check the digest table; an empty or backward range counts zero.
    return end > start ? (BlockCeil(end) - BlockFloor(start)) / PieceBytes : 0;
}

// Whether the numbers are those of a change the writer makes.
bool Sane(const JournalRecord &r)
{
    // A change never makes the file longer than both its old length and the end of its new bytes.
    // With oldLength 1000, offset 900 and length 300, newLength may be at most 1200; a zero-length
    // change puts no bound between offset and newLength.
    const bool lengths = r.oldLength >= 0 && r.oldLength < Huge && r.newLength >= 0 && r.newLength < Huge &&
                         r.offset >= 0 && r.offset < Huge && r.length >= 0 &&
                         r.length <= (r.large ? LargeStepBytes : StepBytes) &&
                         (r.length == 0 || r.offset + r.length <= r.newLength) &&
                         r.newLength <= std::max(r.oldLength, r.offset + r.length);
    // A rest moves restLength bytes from restFrom to the earlier restTo, inside the length the
    // first part leaves, and only where that first part keeps the file's length; finalLength may
    // only shrink it.
    const bool rest = r.restLength == 0 ||
                      (r.restLength > 0 && r.restLength < Huge && r.restTo >= 0 && r.restFrom > r.restTo &&
                       r.restFrom < Huge && r.restFrom + r.restLength <= r.newLength && r.finalLength >= 0 &&
                       r.finalLength <= r.newLength && r.newLength == r.oldLength);
    // Keeps [moveStart, offset) a valid range for movedDigest; DecodeHeader sets moveStart to
    // offset for the last version before this check, so that range is empty there.
    const bool move = r.moveStart >= 0 && r.moveStart <= r.offset;
    // A staged append puts back at most a tail shorter than a page, and is no move. Its sum is
    // taken only of lengths already known to be sane.
    const bool staged = !r.staged ||
                        (lengths && r.oldLength == r.newLength && r.offset + r.length == r.newLength &&
                         r.length < PieceBytes && r.restLength == 0);
    // An unchecked cut must really shorten the file, or it would have no cut-off bytes to skip.
    const bool cut = !r.cutUnchecked || r.newLength < r.oldLength;
    return lengths && rest && move && staged && cut;
}

}  // namespace

std::uint64_t Digest(const char *data, std::int64_t length)
{
    // `length` must not be negative, since it is cast to an unsigned size.
    return XXH3_64bits(data, static_cast<std::size_t>(length));
}

Piece JournalRecord::LowRegion() const
{
    if (staged)
        return {};
    // When the file shrinks, the region stops at newLength, so the cut-off bytes are left to
    // Pieces' second split and are not counted twice.
    const bool cutting = newLength < oldLength;
    if (length > 0)
        return {BlockFloor(offset),
                std::min(BlockCeil(offset + length), cutting ? newLength : std::max(oldLength, newLength))};
    // A cut with no new bytes checks only the block it begins in, up to the new length.
    if (cutting)
        return {BlockFloor(newLength), newLength};
    return {};
}

std::vector<Piece> JournalRecord::Pieces() const
{
    std::vector<Piece> pieces;
    // Reserving by PieceCount relies on it counting exactly what the splits below push.
    pieces.reserve(static_cast<std::size_t>(PieceCount()));
    auto split = [&](std::int64_t start, std::int64_t end) {
        for (std::int64_t at = start; at < end;) {
            // Each piece ends at the next block boundary or at `end`, whichever comes first, so
            // only the first and last pieces may be partial.
            const std::int64_t to = std::min(BlockFloor(at) + PieceBytes, end);
            pieces.push_back({at, to});
            at = to;
        }
    };
    const Piece low = LowRegion();
    split(low.start, low.end);
    // The cut-off bytes are checked only for an ordinary cut; a staged append or an unchecked cut
    // leaves them out.
    if (newLength < oldLength && !staged && !cutUnchecked)
        split(newLength, oldLength);
    return pieces;
}

std::int64_t JournalRecord::PieceCount() const
{
    const Piece low = LowRegion();
    // Must keep the same condition as Pieces, because DecodeHeader rejects any header whose stored
    // count differs from this.
    return BlocksOver(low.start, low.end) +
           (newLength < oldLength && !staged && !cutUnchecked ? BlocksOver(newLength, oldLength) : 0);
}

std::vector<char> JournalRecord::After(const std::vector<char> &before) const
{
    const Piece low = LowRegion();
    // `before` must hold exactly the bytes of LowRegion; the new bytes are copied at their place
    // relative to its start.
    std::vector<char> after = before;
    if (length > 0)
        std::memcpy(after.data() + (offset - low.start), data, static_cast<std::size_t>(length));
    if (newLength >= oldLength && newLength < low.end)
        std::fill(after.begin() + (newLength - low.start), after.end(), '\0');
    return after;
}

std::int64_t JournalRecord::BodyBytes() const
{
    // Two digests of 8 bytes per piece, then the new bytes, then the old: the same sum
    // DecodeHeader recomputes as pieceCount * DigestPairBytes + length + old bytes.
    return static_cast<std::int64_t>(digests.size()) * 8 + length + static_cast<std::int64_t>(old.size());
}

std::vector<char> EncodeRecordHead(const JournalRecord &r)
{
    const std::int64_t tableBytes = static_cast<std::int64_t>(r.digests.size()) * 8;
    std::vector<char> bytes(static_cast<std::size_t>(RecordHeaderBytes + tableBytes), '\0');
    char *out = bytes.data();
    char *table = out + RecordHeaderBytes;
    for (std::size_t i = 0; i < r.digests.size(); ++i)
        qToLittleEndian<std::uint64_t>(r.digests[i], table + 8 * i);
    // The body's checksum, over the table, the new bytes and the old, wherever they are held.
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, table, static_cast<std::size_t>(tableBytes));
    if (r.length > 0)
        XXH3_64bits_update(state, r.data, static_cast<std::size_t>(r.length));
    XXH3_64bits_update(state, r.old.data(), r.old.size());
    qToLittleEndian<std::uint64_t>(XXH3_64bits_digest(state), out + 16);
    XXH3_freeState(state);
    std::memcpy(out, r.large ? LargeMagic : Magic, sizeof Magic);
    qToLittleEndian<std::uint64_t>(r.sequence, out + 24);
    qToLittleEndian<std::int64_t>(r.oldLength, out + 32);
    qToLittleEndian<std::int64_t>(r.newLength, out + 40);
    qToLittleEndian<std::int64_t>(r.offset, out + 48);
    qToLittleEndian<std::int64_t>(r.length, out + 56);
    qToLittleEndian<std::int64_t>(r.restTo, out + 64);
    qToLittleEndian<std::int64_t>(r.restFrom, out + 72);
    qToLittleEndian<std::int64_t>(r.restLength, out + 80);
    qToLittleEndian<std::int64_t>(r.finalLength, out + 88);
    qToLittleEndian<std::uint64_t>(r.device, out + 96);
    qToLittleEndian<std::uint64_t>(r.inode, out + 104);
    qToLittleEndian<std::int64_t>(r.birthSeconds, out + 112);
    qToLittleEndian<std::uint32_t>(r.birthNanoseconds, out + 120);
    // Two digests are stored per piece, so half the table is the piece count.
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(r.digests.size() / 2), out + 124);
    qToLittleEndian<std::int64_t>(static_cast<std::int64_t>(r.old.size()), out + 128);
    qToLittleEndian<std::int64_t>(r.moveStart, out + 136);
    qToLittleEndian<std::uint64_t>(r.movedDigest, out + 144);
    qToLittleEndian<std::uint32_t>(r.birthKnown ? 1 : 0, out + 152);
    // A record marked both staged and unchecked is written as staged only.
    qToLittleEndian<std::uint32_t>(r.staged ? 1 : (r.cutUnchecked ? 2 : 0), out + 156);
    // Written last because it covers bytes 16 to the header's end, body checksum included; any
    // field set after this would make DecodeHeader reject the record.
    qToLittleEndian<std::uint64_t>(Digest(out + 16, RecordHeaderBytes - 16), out + 8);
    return bytes;
}

std::vector<char> EncodeRecord(const JournalRecord &r)
{
    std::vector<char> bytes = EncodeRecordHead(r);
    if (r.length > 0)
        bytes.insert(bytes.end(), r.data, r.data + r.length);
    bytes.insert(bytes.end(), r.old.begin(), r.old.end());
    return bytes;
}

std::optional<RecordHeader> DecodeHeader(const char *in, std::int64_t size)
{
    RecordHeader header;
    JournalRecord &r = header.record;
    std::int64_t pieceCount = 0;
    const bool large = size >= RecordHeaderBytes && std::memcmp(in, LargeMagic, sizeof LargeMagic) == 0;
    if (large || (size >= RecordHeaderBytes && std::memcmp(in, Magic, sizeof Magic) == 0)) {
        r.large = large;
        // Checked before any field is trusted, so a torn or retired header is dropped here.
        if (U64(in + 8) != Digest(in + 16, RecordHeaderBytes - 16))
            return std::nullopt;
        header.bodyChecksum = U64(in + 16);
        r.sequence = U64(in + 24);
        r.oldLength = I64(in + 32);
        r.newLength = I64(in + 40);
        r.offset = I64(in + 48);
        r.length = I64(in + 56);
        r.restTo = I64(in + 64);
        r.restFrom = I64(in + 72);
        r.restLength = I64(in + 80);
        r.finalLength = I64(in + 88);
        r.device = U64(in + 96);
        r.inode = U64(in + 104);
        r.birthSeconds = I64(in + 112);
        r.birthNanoseconds = U32(in + 120);
        pieceCount = U32(in + 124);
        r.old.resize(0);
        // Holds the count of old bytes until the full body size is computed further down.
        header.bodyBytes = I64(in + 128);  // the old bytes, for now
        r.moveStart = I64(in + 136);
        r.movedDigest = U64(in + 144);
        r.birthKnown = U32(in + 152) == 1;
        const std::uint32_t kind = U32(in + 156);
        // Any kind word other than 0, 1 or 2 is refused rather than read as a plain change.
        if (kind > 2)
            return std::nullopt;
        r.staged = kind == 1;
        r.cutUnchecked = kind == 2;
    } else if (size >= LastHeaderBytes && std::memcmp(in, LastMagic, sizeof LastMagic) == 0) {
        header.headerBytes = LastHeaderBytes;
        header.bodyChecksum = U64(in + 8);
        r.sequence = U64(in + 16);
        r.oldLength = I64(in + 24);
        r.newLength = I64(in + 32);
        r.offset = I64(in + 40);
        r.length = I64(in + 48);
        r.restTo = I64(in + 56);
        r.restFrom = I64(in + 64);
        r.restLength = I64(in + 72);
        r.finalLength = I64(in + 80);
        r.device = U64(in + 88);
        r.inode = U64(in + 96);
        r.birthSeconds = I64(in + 104);
        r.birthNanoseconds = U32(in + 112);
        pieceCount = U32(in + 116);
        header.bodyBytes = I64(in + 120);
        r.moveStart = r.offset;
        r.checksMove = false;
    } else {
        return std::nullopt;
    }
    const std::int64_t oldBytes = header.bodyBytes;
    // Old bytes are either absent or exactly the bytes of LowRegion, at most RecordedOldBytes.
    if (!Sane(r) || oldBytes < 0 || oldBytes > RecordedOldBytes)
        return std::nullopt;
    const Piece low = r.LowRegion();
    if (oldBytes != 0 && oldBytes != low.end - low.start)
        return std::nullopt;
    const std::int64_t room = r.large ? LargeSlotBytes : SlotBytes;
    const std::int64_t mostPieces = (room - RecordHeaderBytes) / DigestPairBytes;
    if (pieceCount > mostPieces || pieceCount != r.PieceCount())
        return std::nullopt;
    // The body size is derived from bounded numbers rather than read from disk, so the sum cannot
    // overflow, and it must fit the room of the slot kind.
    header.bodyBytes = pieceCount * DigestPairBytes + r.length + oldBytes;
    if (header.headerBytes + header.bodyBytes > room)
        return std::nullopt;
    // Only sized here so DecodeBody knows how many old bytes to take; their contents are filled
    // there.
    r.old.resize(static_cast<std::size_t>(oldBytes));
    return header;
}

std::optional<JournalRecord> DecodeBody(const RecordHeader &header, const char *headerBytes,
                                        const char *bytes)
{
    std::uint64_t sum = 0;
    if (header.headerBytes == RecordHeaderBytes) {
        // Current records checksum the body alone, while the last version's checksum runs from
        // header byte 16 through the whole body.
        sum = Digest(bytes, header.bodyBytes);
    } else {
        XXH3_state_t *state = XXH3_createState();
        XXH3_64bits_reset(state);
        XXH3_64bits_update(state, headerBytes + 16, static_cast<std::size_t>(header.headerBytes - 16));
        XXH3_64bits_update(state, bytes, static_cast<std::size_t>(header.bodyBytes));
        sum = XXH3_64bits_digest(state);
        XXH3_freeState(state);
    }
    if (sum != header.bodyChecksum)
        return std::nullopt;
    JournalRecord r = header.record;
    // The table is whatever remains of the body once the new and old bytes are taken away.
    const std::int64_t tableBytes = header.bodyBytes - r.length - static_cast<std::int64_t>(r.old.size());
    r.digests.resize(static_cast<std::size_t>(tableBytes / 8));
    for (std::size_t i = 0; i < r.digests.size(); ++i)
        r.digests[i] = U64(bytes + 8 * i);
    // The record points into the caller's buffer, so it must not outlive `bytes`.
    r.data = bytes + tableBytes;
    if (!r.old.empty())
        std::memcpy(r.old.data(), bytes + tableBytes + r.length, r.old.size());
    return r;
}

}  // namespace tallimor
