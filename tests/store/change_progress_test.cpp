// How far a long deletion has come: told now and then while its steps run, each time further on
// and never past the whole, by the journal's own clock, and passed on by the file layer.
#include "store/journal.h"

#include "store/journal_place.h"
#include "store/page_record.h"
#include "store/shorten.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::Op;
using testing::ReadBytes;
using testing::ScopedTempDir;

using Told = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A sparse page file of `pages` pages, of which only the first three and the last hold anything:
// most steps of a deletion near its start read zeros and move zeros.
void WriteSparsePages(const QString &path, std::int64_t pages)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(pages * RecordLength));
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, pages}) {
        ASSERT_TRUE(file.seek((n - 1) * RecordLength));
        ASSERT_EQ(file.write(EncodeRecord(testing::NumberedPage(static_cast<int>(n % 30000)))), RecordLength);
    }
}

// Every report is of the whole move, further on than the one before, and within it.
void ExpectOrderly(const Told &told, std::int64_t total)
{
    std::int64_t last = 0;
    for (const auto &[done, all] : told) {
        EXPECT_EQ(all, total);
        EXPECT_GT(done, last) << "told " << done << " after " << last;
        EXPECT_LE(done, total);
        last = done;
    }
}

// The journal of a page file, over a descriptor opened and locked as the file layer does, with a
// clock that moves on by a set time at every reading: a deletion of page 2 of a sparse file of
// ten steps is told of once it has run for a second by that clock, and a quick one never.
TEST(ChangeProgressTest, ALongDeletionIsToldOfInOrderAndAQuickOneNot)
{
    using std::chrono::milliseconds;
    struct Row {
        const char *what;
        std::int64_t mebibytes;
        milliseconds perReading;
        bool told;
    };
    const Row rows[] = {
        {"40 MiB, the clock 200 ms on at each reading", 40, milliseconds(200), true},
        {"40 MiB, the clock 100 ms on at each reading: over within a second", 40, milliseconds(100), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        const std::int64_t pages = (row.mebibytes << 20) / RecordLength;
        WriteSparsePages(dir.File("PAGES.DAT"), pages);
        QByteArray expected = ReadBytes(dir.File("PAGES.DAT"));
        expected.remove(RecordOffset(2), RecordLength);

        FaultyFileSystem fs;
        const QByteArray path = QFile::encodeName(dir.File("PAGES.DAT"));
        const int fd = fs.Open(path, OpenOptions{}, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fs.Lock(fd), 0);
        FileStatus status;
        ASSERT_EQ(fs.StatOpen(fd, &status), 0);
        PageChange change;
        change.offset = RecordOffset(2);
        change.from = RecordOffset(3);
        change.newLength = status.size - RecordLength;
        change.length = change.newLength - change.offset;
        Told told;
        {
            Journal journal(fs, status, PlacesOf(fs, path, status, "."), "PAGES.DAT", dir.Path());
            auto now = std::chrono::steady_clock::time_point{};
            journal.SetClock([&] { return now += row.perReading; });
            journal.Commit(fd, change,
                           [&](std::int64_t done, std::int64_t total) { told.emplace_back(done, total); });
            journal.Close();
        }
        EXPECT_EQ(fs.Close(fd), 0);
        EXPECT_EQ(!told.empty(), row.told) << told.size() << " reports";
        ExpectOrderly(told, change.length);
        EXPECT_TRUE(ReadBytes(dir.File("PAGES.DAT")) == expected) << "the deletion was not made";
    }
}

// What the file layer is given to tell progress by reaches the journal: a deletion whose first
// step a slow disk holds up for more than a second is told of as its later steps run.
TEST(ChangeProgressTest, TheFileLayerPassesItsProgressOn)
{
    ScopedTempDir dir;
    const std::int64_t pages = (std::int64_t{20} << 20) / RecordLength;
    WriteSparsePages(dir.File("PAGES.DAT"), pages);
    FaultyFileSystem fs;
    FileLayer files(fs);
    auto now = std::chrono::steady_clock::time_point{};
    files.SetProgressClock([&] { return now; });
    Told told;
    files.SetChangeProgress([&](std::int64_t done, std::int64_t total) { told.emplace_back(done, total); });
    std::int16_t handle = testing::OpenPageFile(files, "PAGES.DAT");
    // The first step's change lock is granted only after a while, as a slow disk would.
    fs.Add({Op::LockRange, 0, 0, 1, {}, false, [&] { now += std::chrono::milliseconds(1100); }});
    testing::ScriptedDialogs dialogs;
    ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", static_cast<std::int32_t>(pages - 1), 2}, handle),
              ShortenOutcome::Done);
    EXPECT_FALSE(told.empty());
    ExpectOrderly(told, (pages - 2) * RecordLength);
}

}  // namespace
}  // namespace tallimor
