// The journal's record on disk: what is written reads back field for field, a damaged record is
// refused (a damaged size before any body is read), the last version's records still read, and
// which of the two slots is current.
#include "store/journal_record.h"
#include "store/journal_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <xxhash.h>

namespace tallimor {
namespace {

// A change as the writer makes one, with its new bytes and, where kept, the old bytes of its
// blocks; digests made up, one pair for each piece.
struct RecordCase {
    std::string name;
    JournalRecord record;
    bool keepOld = false;
    int pieces = 0;  // the blocks it touches, split where the new bytes end and a cut begins
};

std::vector<char> Pattern(std::int64_t length, int seed)
{
    std::vector<char> bytes(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}

// The record of a case made whole: its digest table, and its old bytes where it keeps them.
// `data` holds its new bytes.
JournalRecord Completed(const RecordCase &c, const std::vector<char> &data)
{
    JournalRecord r = c.record;
    r.data = data.data();
    for (std::int64_t i = 0; i < 2 * r.PieceCount(); ++i)
        r.digests.push_back(0x1111111111111111ull * static_cast<std::uint64_t>(i % 15 + 1) +
                            static_cast<std::uint64_t>(i));
    if (c.keepOld) {
        const Piece low = r.LowRegion();
        r.old = Pattern(low.end - low.start, 3);
    }
    return r;
}

std::vector<RecordCase> Cases()
{
    std::vector<RecordCase> cases(4);
    {
        // A save of the second of five pages, its block's old bytes kept.
        RecordCase &c = cases[0];
        c.name = "SaveOfOnePage";
        c.pieces = 1;
        c.keepOld = true;
        JournalRecord &r = c.record;
        r.sequence = 41;
        r.oldLength = r.newLength = 5 * 109;
        r.offset = r.moveStart = r.length = 109;
        r.device = 0x803;
        r.inode = 0x123456789ull;
        r.birthSeconds = 1700000000;
        r.birthNanoseconds = 987654321;
        r.birthKnown = true;
    }
    {
        // A page added at the end, across a block boundary.
        RecordCase &c = cases[1];
        c.name = "Lengthening";
        c.pieces = 1;
        JournalRecord &r = c.record;
        r.sequence = 42;
        r.oldLength = r.offset = r.moveStart = 5 * 109;
        r.newLength = 6 * 109;
        r.length = 109;
        r.inode = 77;
    }
    {
        // The last pages cut off: the block the cut begins in, then the cut-off blocks.
        RecordCase &c = cases[2];
        c.name = "Cut";
        c.pieces = 3;
        JournalRecord &r = c.record;
        r.sequence = 43;
        r.oldLength = 2000;
        r.newLength = 1090;
        r.birthSeconds = -5;
        r.birthKnown = true;
    }
    {
        // The second step of a deletion's move: a rest still to move, and a digest of what the
        // first step wrote.
        RecordCase &c = cases[3];
        c.name = "StepOfAMove";
        c.pieces = 5;
        JournalRecord &r = c.record;
        r.sequence = 0xFFFFFFFF00000001ull;
        r.oldLength = r.newLength = 20000;
        r.offset = 1090;
        r.length = 2000;
        r.restTo = 3090;
        r.restFrom = 3199;
        r.restLength = 16801;
        r.finalLength = 19891;
        r.moveStart = 218;
        r.movedDigest = 0xFEDCBA9876543210ull;
        r.device = 0xFFFFFFFFFFFFFFFFull;
        r.inode = 0x8000000000000000ull;
    }
    return cases;
}

void ExpectSameRecord(const JournalRecord &read, const JournalRecord &written)
{
    EXPECT_EQ(read.sequence, written.sequence);
    EXPECT_EQ(read.oldLength, written.oldLength);
    EXPECT_EQ(read.newLength, written.newLength);
    EXPECT_EQ(read.offset, written.offset);
    EXPECT_EQ(read.length, written.length);
    EXPECT_EQ(read.restTo, written.restTo);
    EXPECT_EQ(read.restFrom, written.restFrom);
    EXPECT_EQ(read.restLength, written.restLength);
    EXPECT_EQ(read.finalLength, written.finalLength);
    EXPECT_EQ(read.device, written.device);
    EXPECT_EQ(read.inode, written.inode);
    EXPECT_EQ(read.birthSeconds, written.birthSeconds);
    EXPECT_EQ(read.birthNanoseconds, written.birthNanoseconds);
    EXPECT_EQ(read.birthKnown, written.birthKnown);
    EXPECT_EQ(read.moveStart, written.moveStart);
    EXPECT_EQ(read.movedDigest, written.movedDigest);
    EXPECT_EQ(read.checksMove, written.checksMove);
    EXPECT_EQ(read.digests, written.digests);
    EXPECT_EQ(read.old, written.old);
    ASSERT_NE(read.data, nullptr);
    EXPECT_EQ(std::vector<char>(read.data, read.data + read.length),
              std::vector<char>(written.data, written.data + written.length));
}

// The record in `bytes` read as a slot's reader reads it: the header, then, where it is taken and
// the bytes hold its body, the body from a buffer of exactly its size.
std::optional<JournalRecord> Read(const std::vector<char> &bytes, std::vector<char> *body)
{
    const std::optional<RecordHeader> header =
        DecodeHeader(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!header)
        return std::nullopt;
    EXPECT_LE(header->headerBytes + header->bodyBytes, SlotBytes);
    if (header->headerBytes + header->bodyBytes > static_cast<std::int64_t>(bytes.size()))
        return std::nullopt;
    body->assign(bytes.begin() + header->headerBytes,
                 bytes.begin() + header->headerBytes + header->bodyBytes);
    return DecodeBody(*header, bytes.data(), body->data());
}

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, WhatIsWrittenReadsBackFieldForField)
{
    const std::vector<char> data = Pattern(GetParam().record.length, 1);
    const JournalRecord written = Completed(GetParam(), data);
    const std::vector<char> bytes = EncodeRecord(written);
    const std::optional<RecordHeader> header =
        DecodeHeader(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerBytes, RecordHeaderBytes);
    EXPECT_EQ(header->bodyBytes, GetParam().pieces * DigestPairBytes + written.length +
                                     static_cast<std::int64_t>(written.old.size()));
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), RecordHeaderBytes + header->bodyBytes);
    std::vector<char> body;
    const std::optional<JournalRecord> read = Read(bytes, &body);
    ASSERT_TRUE(read);
    ExpectSameRecord(*read, written);
}

// One flipped bit anywhere in the header is refused; one in any number of it (a length, a size,
// a count) before the body is read, so that no size a damaged header names is ever allocated or
// read. The magic's last bit turns the record into one of the last version, whose numbers lie
// elsewhere: its body's checksum refuses it.
TEST_P(RecordTest, EveryFlippedBitOfTheHeaderIsRefused)
{
    const std::vector<char> data = Pattern(GetParam().record.length, 1);
    const std::vector<char> bytes = EncodeRecord(Completed(GetParam(), data));
    for (int at = 0; at < RecordHeaderBytes; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<char> flipped = bytes;
            flipped[static_cast<std::size_t>(at)] ^= static_cast<char>(1 << bit);
            const auto size = static_cast<std::int64_t>(flipped.size());
            if (at >= 8) {
                EXPECT_FALSE(DecodeHeader(flipped.data(), size)) << "byte " << at << " bit " << bit;
            }
            std::vector<char> body;
            EXPECT_FALSE(Read(flipped, &body)) << "byte " << at << " bit " << bit;
        }
    }
}

TEST_P(RecordTest, AFlippedByteOfTheBodyIsRefused)
{
    const std::vector<char> data = Pattern(GetParam().record.length, 1);
    const std::vector<char> bytes = EncodeRecord(Completed(GetParam(), data));
    for (std::size_t at = RecordHeaderBytes; at < bytes.size(); ++at) {
        std::vector<char> flipped = bytes;
        flipped[at] = static_cast<char>(~flipped[at]);
        const std::optional<RecordHeader> header =
            DecodeHeader(flipped.data(), static_cast<std::int64_t>(flipped.size()));
        ASSERT_TRUE(header) << "byte " << at;
        EXPECT_FALSE(DecodeBody(*header, flipped.data(), flipped.data() + RecordHeaderBytes))
            << "byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return info.param.name; });

// A field of a header set to another value: its place, the value, and its width.
struct Field {
    int at;
    std::int64_t value;
    int width = 8;
};

// The record's bytes with its header's fields set so, and its header checksum made to hold, as a
// faulty program would write them, or as a record of the last version, which has no header
// checksum, may hold them.
std::vector<char> WithFields(std::vector<char> bytes, const std::vector<Field> &fields)
{
    for (const Field &field : fields) {
        for (int i = 0; i < field.width; ++i)
            bytes[static_cast<std::size_t>(field.at + i)] =
                static_cast<char>(static_cast<std::uint64_t>(field.value) >> (8 * i));
    }
    const std::uint64_t sum = Digest(bytes.data() + 16, RecordHeaderBytes - 16);
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<char>(sum >> (8 * i));
    return bytes;
}

// Numbers no change of the writer's has are refused before any body is read, each by the bound
// that alone stands in its way; numbers a change may have are taken. The record is a save of the
// second of five pages (545 bytes) with its block's old bytes kept.
TEST(RecordBoundsTest, OnlyNumbersAChangeCanHaveAreTaken)
{
    constexpr int OldLength = 32, NewLength = 40, Offset = 48, Length = 56, RestTo = 64, RestFrom = 72,
                  RestLength = 80, FinalLength = 88, Pieces = 124, OldBytes = 128, MoveStart = 136,
                  Staged = 156;
    constexpr std::int64_t MB = 1 << 20;
    const std::vector<Field> rest = {{RestTo, 300}, {RestFrom, 400}, {RestLength, 145}, {FinalLength, 436}};
    auto withRest = [&](std::vector<Field> more) {
        more.insert(more.begin(), rest.begin(), rest.end());
        return more;
    };
    struct Case {
        const char *what;
        std::vector<Field> fields;
    };
    const Case taken[] = {
        {"the save as written", {}},
        {"a rest of a move", rest},
        {"a file of 3 GB", {{OldLength, 3 * 1024 * MB}, {NewLength, 3 * 1024 * MB}}},
        {"a whole step of new bytes, no old bytes kept",
         {{OldLength, 16 * MB}, {NewLength, 16 * MB}, {Length, StepBytes}, {Pieces, 8193, 4}, {OldBytes, 0}}},
    };
    const Case refused[] = {
        {"new bytes of more than a step",
         {{OldLength, 16 * MB},
          {NewLength, 16 * MB},
          {Length, StepBytes + 1},
          {Pieces, 8193, 4},
          {OldBytes, 0}}},
        {"new bytes of 2 GB", {{Length, 2048 * MB}}},
        {"new bytes of a negative count", {{Length, -1}}},
        {"new bytes past the new length", {{Offset, 500}, {MoveStart, 500}, {Pieces, 2, 4}, {OldBytes, 545}}},
        {"a file longer than any", {{OldLength, std::int64_t{1} << 62}, {NewLength, std::int64_t{1} << 62}}},
        {"a negative new length", {{NewLength, -109}}},
        {"a new length the change does not reach", {{NewLength, 7 * 109}}},
        {"a piece more than the change touches", {{Pieces, 2, 4}}},
        {"no pieces", {{Pieces, 0, 4}}},
        {"a cut of more pieces than a slot holds",
         {{OldLength, 200 * MB}, {NewLength, 1090}, {Pieces, 409599, 4}}},
        {"a step of new bytes and a cut of more pieces than the slot has room for besides",
         {{OldLength, 16 * MB + 5120},
          {NewLength, 16 * MB},
          {Length, StepBytes},
          {Pieces, 8203, 4},
          {OldBytes, 0}}},
        {"old bytes of 2 GB", {{OldBytes, 2048 * MB}}},
        {"old bytes of a negative count", {{OldBytes, -512}}},
        {"old bytes other than its blocks'", {{OldBytes, 511}}},
        {"old bytes of a large change",
         {{OldLength, 2 * MB}, {NewLength, 2 * MB}, {Length, MB}, {Pieces, 2049, 4}, {OldBytes, 1049088}}},
        {"a move begun after the change", {{MoveStart, 110}}},
        {"a move begun before the file", {{MoveStart, -1}}},
        {"a rest from before where it goes", withRest({{RestTo, 400}, {RestFrom, 300}})},
        {"a rest to before the file", withRest({{RestTo, -1}})},
        {"a rest from past the file's end", withRest({{RestLength, 146}})},
        {"a rest of a negative length", withRest({{RestLength, -1}})},
        {"a length after the rest longer than the file", withRest({{FinalLength, 546}})},
        {"a negative length after the rest", withRest({{FinalLength, -1}})},
        {"a rest of a change that lengthens the file",
         withRest({{NewLength, 654}, {Offset, 545}, {MoveStart, 545}, {OldBytes, 0}})},
        {"a staged append whose place and length add up past any number",
         {{Staged, 1, 4},
          {Offset, (std::int64_t{1} << 62) + (std::int64_t{1} << 61)},
          {MoveStart, 0},
          {Length, std::int64_t{1} << 62}}},
    };
    JournalRecord r;
    r.oldLength = r.newLength = 5 * 109;
    r.offset = r.moveStart = 109;
    r.length = 109;
    const std::vector<char> data = Pattern(r.length, 1);
    const std::vector<char> bytes = EncodeRecord(Completed({"", r, true}, data));
    for (const Case &c : taken) {
        const std::vector<char> changed = WithFields(bytes, c.fields);
        EXPECT_TRUE(DecodeHeader(changed.data(), static_cast<std::int64_t>(changed.size()))) << c.what;
    }
    for (const Case &c : refused) {
        const std::vector<char> changed = WithFields(bytes, c.fields);
        EXPECT_FALSE(DecodeHeader(changed.data(), static_cast<std::int64_t>(changed.size()))) << c.what;
    }
}

// The header of a record of the last version, field by field: where it lies, its width, what
// the earlier program wrote there, and what of the record it is read as.
struct LastField {
    const char *name;
    std::size_t at;
    int width;
    std::uint64_t value;
    std::uint64_t (*read)(const JournalRecord &);
};
template <typename Number>
std::uint64_t Bits(Number n)
{
    return static_cast<std::uint64_t>(n);
}
const LastField LastFields[] = {
    {"sequence", 16, 8, 0x0102030405060708ull, [](const JournalRecord &r) { return r.sequence; }},
    {"length before", 24, 8, 5 * 109, [](const JournalRecord &r) { return Bits(r.oldLength); }},
    {"length after", 32, 8, 5 * 109, [](const JournalRecord &r) { return Bits(r.newLength); }},
    {"where the new bytes go", 40, 8, 109, [](const JournalRecord &r) { return Bits(r.offset); }},
    {"how many", 48, 8, 109, [](const JournalRecord &r) { return Bits(r.length); }},
    {"rest to", 56, 8, 300, [](const JournalRecord &r) { return Bits(r.restTo); }},
    {"rest from", 64, 8, 400, [](const JournalRecord &r) { return Bits(r.restFrom); }},
    {"rest's bytes", 72, 8, 145, [](const JournalRecord &r) { return Bits(r.restLength); }},
    {"length after the rest", 80, 8, 436, [](const JournalRecord &r) { return Bits(r.finalLength); }},
    {"device", 88, 8, 0x0803, [](const JournalRecord &r) { return r.device; }},
    {"inode", 96, 8, 0x0A0B0C0D0E0F1011ull, [](const JournalRecord &r) { return r.inode; }},
    {"birth, seconds", 104, 8, 1600000000, [](const JournalRecord &r) { return Bits(r.birthSeconds); }},
    {"birth, nanoseconds", 112, 4, 500, [](const JournalRecord &r) { return Bits(r.birthNanoseconds); }},
    {"pieces", 116, 4, 1, [](const JournalRecord &r) { return Bits(r.digests.size() / 2); }},
    {"old bytes held", 120, 8, 512, [](const JournalRecord &r) { return Bits(r.old.size()); }},
};
const std::vector<std::uint64_t> LastDigests = {0xAAAA0000AAAA0000ull, 0x5555111155551111ull};

// A record of the last version, byte by byte: "TLMJRNL2", the header of 128 bytes above, the body
// (digest pair, 109 new bytes, the 512 old bytes of their block), and one checksum (XXH3-64, as
// that program made it) over header bytes 16 to 128 and the body.
std::vector<char> LastVersionRecord()
{
    std::vector<char> bytes(128, '\0');
    auto put = [&](std::size_t at, int width, std::uint64_t value) {
        for (int i = 0; i < width; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    std::memcpy(bytes.data(), "TLMJRNL2", 8);
    for (const LastField &field : LastFields)
        put(field.at, field.width, field.value);
    for (const std::uint64_t digest : LastDigests) {
        bytes.resize(bytes.size() + 8);
        put(bytes.size() - 8, 8, digest);
    }
    for (const std::vector<char> &part : {Pattern(109, 1), Pattern(512, 3)})
        bytes.insert(bytes.end(), part.begin(), part.end());
    put(8, 8, XXH3_64bits(bytes.data() + 16, bytes.size() - 16));
    return bytes;
}

TEST(LastVersionTest, ARecordTheEarlierProgramLeftIsRead)
{
    const std::vector<char> bytes = LastVersionRecord();
    const std::optional<RecordHeader> header =
        DecodeHeader(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerBytes, 128);
    EXPECT_EQ(header->bodyBytes, 16 + 109 + 512);
    std::vector<char> body;
    const std::optional<JournalRecord> read = Read(bytes, &body);
    ASSERT_TRUE(read);
    for (const LastField &field : LastFields)
        EXPECT_EQ(field.read(*read), field.value) << field.name;
    EXPECT_FALSE(read->birthKnown);
    // No step-to-step digest: a move is checked from where this step's bytes go.
    EXPECT_EQ(read->moveStart, 109);
    EXPECT_FALSE(read->checksMove);
    EXPECT_EQ(read->digests, LastDigests);
    ASSERT_NE(read->data, nullptr);
    EXPECT_EQ(std::vector<char>(read->data, read->data + read->length), Pattern(109, 1));
    EXPECT_EQ(read->old, Pattern(512, 3));
}

// Its one checksum covers the header too: a flipped bit anywhere in it is refused, and one in a
// size is never taken for more than a slot holds.
TEST(LastVersionTest, AFlippedBitOfARecordTheEarlierProgramLeftIsRefused)
{
    const std::vector<char> bytes = LastVersionRecord();
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<char> flipped = bytes;
            flipped[at] ^= static_cast<char>(1 << bit);
            std::vector<char> body;
            EXPECT_FALSE(Read(flipped, &body)) << "byte " << at << " bit " << bit;
        }
    }
}

TEST(PickSlotTest, TheNewerWholeRecordIsCurrentAndTheNextGoesToTheOtherSlot)
{
    struct Case {
        const char *what;
        std::optional<std::uint64_t> slot0, slot1;
        int current, next;
    };
    const Case cases[] = {
        {"neither whole", std::nullopt, std::nullopt, -1, 0},
        {"slot 0 alone whole", 7, std::nullopt, 0, 1},
        {"slot 1 alone whole", std::nullopt, 7, 1, 0},
        {"both whole, slot 1 newer", 7, 8, 1, 0},
        {"both whole, slot 0 newer", 8, 7, 0, 1},
        {"both whole, slot 0 newer by far", 0xFFFFFFFFFFFFFFFFull, 0, 0, 1},
    };
    for (const Case &c : cases) {
        const SlotPick pick = PickSlot(c.slot0, c.slot1);
        EXPECT_EQ(pick.current, c.current) << c.what;
        EXPECT_EQ(pick.next, c.next) << c.what;
    }
}

}  // namespace
}  // namespace tallimor
