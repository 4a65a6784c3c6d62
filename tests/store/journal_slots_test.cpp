// The journal's four slots: a record is read only in a slot of its own kind (a step of a large
// move in slots 2 and 3, every other record in 0 and 1), the newest whole one is current, and a
// large step's record is taken only as large as its slots have room for.
#include "store/journal_slots.h"
#include "store/file_system.h"
#include "store/journal_record.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tallimor {
namespace {

using testing::ScopedTempDir;

// A step of a move of `length` new bytes, block-aligned in a file of 64 MiB; digests made up.
JournalRecord StepRecord(bool large, std::int64_t length, std::uint64_t sequence,
                         const std::vector<char> &data)
{
    JournalRecord record;
    record.sequence = sequence;
    record.oldLength = record.newLength = std::int64_t{64} << 20;
    record.offset = record.moveStart = std::int64_t{1} << 20;
    record.length = length;
    record.data = data.data();
    record.large = large;
    record.digests.assign(static_cast<std::size_t>(2 * record.PieceCount()), 7);
    return record;
}

QByteArray Bytes(const std::vector<char> &bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TEST(SlotsTest, ARecordIsReadOnlyInASlotOfItsKindAndTheNewestIsCurrent)
{
    struct Placed {
        int slot;
        bool large;
        std::uint64_t sequence;
    };
    struct Case {
        const char *what;
        std::vector<Placed> placed;
        int current;
    };
    const Case cases[] = {
        {"a large step in slot 2", {{2, true, 5}}, 2},
        {"a large step in slot 3", {{3, true, 5}}, 3},
        {"a large step in slot 0", {{0, true, 5}}, -1},
        {"a large step in slot 1", {{1, true, 5}}, -1},
        {"a small step in slot 2", {{2, false, 5}}, -1},
        {"a small step in slot 3", {{3, false, 5}}, -1},
        {"the newest of four", {{0, false, 3}, {1, false, 4}, {2, true, 6}, {3, true, 5}}, 2},
        {"a small record newer than the large steps", {{0, false, 9}, {2, true, 7}, {3, true, 8}}, 0},
        {"a large step newer than an older change's record", {{1, false, 4}, {3, true, 8}}, 3},
    };
    const std::vector<char> data(1 << 20, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        QByteArray journal;
        for (const Placed &placed : c.placed) {
            const QByteArray record =
                Bytes(EncodeRecord(StepRecord(placed.large, 1 << 20, placed.sequence, data)));
            const auto start = static_cast<qsizetype>(SlotStart(placed.slot));
            if (journal.size() < start + record.size())
                journal.resize(start + record.size(), '\0');
            journal.replace(start, record.size(), record);
        }
        const QString path = dir.File(QStringLiteral("journal"));
        testing::WriteBytes(path, journal);
        FileSystem &fs = HostFileSystem();
        const int fd = fs.Open(QFile::encodeName(path), OpenOptions{}, 0);
        ASSERT_GE(fd, 0);
        std::optional<SlotRecord> current;
        EXPECT_EQ(ReadCurrentSlot(fs, fd, &current), 0);
        EXPECT_EQ(current ? current->slot : -1, c.current);
        if (current) {
            EXPECT_EQ(current->record.large, IsLargeSlot(c.current));
        }
        EXPECT_EQ(fs.Close(fd), 0);
    }
}

TEST(SlotsTest, ALargeStepIsTakenUpToItsSlotsRoomAndNoFurther)
{
    const std::vector<char> data(static_cast<std::size_t>(LargeStepBytes + PieceBytes), 'y');
    struct Case {
        const char *what;
        bool large;
        std::int64_t length;
        bool taken;
    };
    const Case cases[] = {
        {"a large step of the most bytes", true, LargeStepBytes, true},
        {"a large step of a block more", true, LargeStepBytes + PieceBytes, false},
        {"a small step of the most bytes", false, StepBytes, true},
        {"a small step of a block more", false, StepBytes + PieceBytes, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> bytes = EncodeRecord(StepRecord(c.large, c.length, 1, data));
        const std::optional<RecordHeader> header =
            DecodeHeader(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(header.has_value(), c.taken);
        if (header) {
            EXPECT_LE(header->headerBytes + header->bodyBytes, c.large ? LargeSlotBytes : SlotBytes);
            EXPECT_EQ(header->record.large, c.large);
        }
    }
    // The slots never overlap, and all four stay within 64 MiB.
    for (int slot = 0; slot + 1 < SlotCount; ++slot)
        EXPECT_EQ(SlotStart(slot) + SlotRoom(slot), SlotStart(slot + 1));
    EXPECT_LE(LargestJournalBytes, std::int64_t{64} << 20);
}

// The step a move goes in grows with it, an eighth of it, within its bounds.
TEST(SlotsTest, AMoveGoesInStepsOfAnEighthWithinTheirBounds)
{
    constexpr std::int64_t MiB = 1 << 20;
    struct Case {
        std::int64_t length;
        std::int64_t step;
    };
    const Case cases[] = {
        {109, StepBytes},
        {32 * MiB, StepBytes},
        {32 * MiB + 8 * PieceBytes, StepBytes + PieceBytes},
        {100 * MiB, 12800 * 1024},
        {192 * MiB, LargeStepBytes},
        {1024 * MiB, LargeStepBytes},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MoveStepBytes(c.length), c.step) << c.length;
        EXPECT_EQ(MoveStepBytes(c.length) % PieceBytes, 0) << c.length;
    }
}

}  // namespace
}  // namespace tallimor
