// When the journal's writer writes and when it must not: which cuts are journalled, a change
// refused while another waits in the journal, and a disk that takes nothing.
#include "store/journal.h"

#include "store/guarded_open.h"
#include "store/page_record.h"
#include "store/shorten.h"
#include "tests/store/journal_fixtures.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

namespace tallimor {
namespace {

using testing::FaultyFileSystem;
using testing::JournalOf;
using testing::Op;
using testing::OpenPageFile;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

// A cut that leaves the same whole pages whatever a power cut keeps of it (an incomplete page at
// the end) needs no journal; a cut of a whole page does, or a power cut could leave the page
// there or not, and the file's zeros in its place.
TEST(JournalCutTest, ACutOfAWholePageIsJournalledAndOfLessThanAPageIsNot)
{
    struct Row {
        const char *what;
        QByteArray before;
        std::int32_t keep;
        bool journalled;
    };
    const Row rows[] = {
        {"an incomplete page", PageFileBytes(5) + "part", 5, false},
        {"exactly the last page", PageFileBytes(5), 4, true},
        {"the last page and an incomplete one", PageFileBytes(5) + "part", 4, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), row.before);
        FaultyFileSystem fs;
        int journalWrites = 0;
        fs.Add({Op::WriteAt, 0, 0, -1, "~~Jnl~~", false, [&] { ++journalWrites; }});
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
        ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", row.keep, 0}, handle), ShortenOutcome::Done);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(row.keep));
        EXPECT_EQ(journalWrites > 0, row.journalled) << journalWrites << " writes to the journal";
    }
}

// A change the page file took in part waits in the journal for the next open. Until then any
// other change of that file is refused, before anything is written: the change waiting is still
// the one the next open finishes.
TEST(JournalPendingTest, AChangeWhileOneIsPendingIsRefusedAndWritesNothing)
{
    const QByteArray before = PageFileBytes(5) + "part";
    const QByteArray saved = EncodeRecord(testing::NumberedPage(22));
    const QByteArray other = EncodeRecord(testing::NumberedPage(33));
    auto save = [](std::int32_t n, const QByteArray &page) {
        PageChange change;
        change.offset = RecordOffset(n);
        change.length = RecordLength;
        change.data = page.constData();
        return change;
    };
    auto deleteFirst = [] {
        PageChange change;
        change.from = RecordLength;
        change.newLength = 4 * RecordLength;
        change.length = change.newLength;
        return change;
    };
    auto cutTo = [](std::int32_t pages) {
        PageChange change;
        change.offset = pages * RecordLength;
        change.newLength = change.offset;
        change.pageBytes = RecordLength;
        return change;
    };
    struct Row {
        const char *what;
        PageChange change;
    };
    const Row rows[] = {
        {"a save of another page", save(4, other)}, {"a save of the same page", save(2, other)},
        {"a page added", save(6, other)},           {"a deletion", deleteFirst()},
        {"a cut of the incomplete page", cutTo(5)}, {"a cut of a whole page", cutTo(4)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        const QString page = dir.File("PAGES.DAT");
        const QString journal = dir.File(JournalOf("PAGES.DAT"));
        WriteBytes(page, before);
        {
            FaultyFileSystem fs;
            FileLayer files(fs);
            const std::int16_t handle = OpenPageFile(files, page);
            // The journal takes the save of page 2; the page file takes nothing, not even its
            // putting back.
            fs.Add({Op::WriteAt, EIO, 0, -1, "/PAGES.DAT", false});
            EXPECT_EQ(testing::KindOf([&] { files.Change(handle, save(2, saved)); }),
                      FileErrorKind::ChangeUnfinished);
            fs.Clear();
            const QByteArray journalBytes = ReadBytes(journal);
            ASSERT_TRUE(journalBytes.startsWith("TLMJRNL3"));
            std::set<Op> written;
            for (const Op op : {Op::WriteAt, Op::Truncate, Op::Sync, Op::SyncData, Op::Rename, Op::Remove})
                fs.Add({op, 0, 0, -1, {}, false, [&written, op] { written.insert(op); }});

            EXPECT_NE(testing::ErrorOf([&] { files.Change(handle, row.change); }), 0);

            EXPECT_TRUE(written.empty()) << written.size() << " kinds of call that write were made";
            EXPECT_EQ(ReadBytes(page), before);
            EXPECT_EQ(ReadBytes(journal), journalBytes);
        }
        FileLayer files;
        OpenPageFile(files, "PAGES.DAT");
        QByteArray finished = before;
        finished.replace(RecordOffset(2), RecordLength, saved);
        EXPECT_EQ(ReadBytes(page), finished);
    }
}

// A disk with no room that says nothing of it: every write to one file takes no byte and gives
// back 0. Never tried for ever: the 1001st write fails the test and gives up.
class TakingNothing : public FaultyFileSystem {
public:
    explicit TakingNothing(QByteArray pathContains) : which_(std::move(pathContains)) {}

    int Open(const QByteArray &path, const OpenOptions &options, std::uint32_t permissions) override
    {
        const int fd = FaultyFileSystem::Open(path, options, permissions);
        if (fd >= 0 && path.contains(which_))
            full_.insert(fd);
        return fd;
    }
    int Close(int fd) override
    {
        full_.erase(fd);
        return FaultyFileSystem::Close(fd);
    }
    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override
    {
        if (!full_.count(fd))
            return FaultyFileSystem::WriteAt(fd, data, length, offset);
        if (++writes > 1000) {
            ADD_FAILURE() << "a write that takes nothing was tried again and again";
            return -EIO;
        }
        return 0;
    }

    int writes = 0;

private:
    QByteArray which_;
    std::set<int> full_;
};

// A write that takes nothing is a full disk, told as one: a journal that takes nothing leaves the
// page file as it was; a page file that takes nothing leaves the change to its journal.
TEST(JournalFullDiskTest, AWriteThatTakesNothingIsADiskFullAndEnds)
{
    struct Row {
        const char *what;
        QByteArray file;
        bool unfinished;
    };
    const Row rows[] = {
        {"the journal", "~~Jnl~~", false},
        {"the page file", "/PAGES.DAT", true},
    };
    const QByteArray saved = EncodeRecord(testing::NumberedPage(22));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        TakingNothing fs(row.file);
        FileLayer files(fs);
        const std::int16_t handle = OpenPageFile(files, dir.File("PAGES.DAT"));
        PageChange change;
        change.offset = RecordOffset(2);
        change.length = RecordLength;
        change.data = saved.constData();
        bool unfinished = false;
        int hostError = 0;
        std::int16_t number = 0;
        try {
            files.Change(handle, change);
        } catch (const FileError &error) {
            unfinished = error.Kind() == FileErrorKind::ChangeUnfinished;
            hostError = error.HostError();
            number = error.Number();
        }
        EXPECT_GT(fs.writes, 0) << "the write that takes nothing was never tried";
        EXPECT_EQ(hostError, ENOSPC);
        EXPECT_EQ(number, FileErrors::DiskFull);
        EXPECT_EQ(unfinished, row.unfinished);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
    }
}

// A journal another program takes away between two steps of a deletion is made anew, and the
// next step's record goes into a slot an open reads: the deletion ends whole, and the journal
// never grows past its two slots.
TEST(JournalRemadeTest, AJournalTakenAwayBetweenStepsIsMadeAnewAndItsStepsRead)
{
    constexpr int Pages = 40000;
    ScopedTempDir dir;
    const QByteArray before = testing::ManyPages(Pages);
    WriteBytes(dir.File("PAGES.DAT"), before);
    QByteArray after = before;
    after.remove(0, RecordLength);
    FaultyFileSystem fs;
    std::int64_t largest = 0;
    int locks = 0;
    fs.Add({Op::LockRange, 0, 0, -1, {}, false, [&] {
                const QString journal = dir.File(JournalOf("PAGES.DAT"));
                largest = std::max<std::int64_t>(largest, QFile(journal).size());
                if (++locks == 3)
                    QFile::remove(journal);  // between the first step and the second
            }});
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
    ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", Pages - 1, 1}, handle), ShortenOutcome::Done);
    files.CloseAll();
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), after);
    EXPECT_LE(largest, 2 * SlotBytes);
}

// A cut of an incomplete page whose earlier change's journal cannot be retired is refused with
// its reason, and leaves nothing waiting: the next save goes through.
TEST(JournalRemadeTest, ACutRefusedForAJournalThatCannotBeRetiredLeavesNothingWaiting)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5) + "part");
    FaultyFileSystem fs;
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
    WriteRecord(files, handle, 2, testing::NumberedPage(22));
    fs.Add({Op::WriteAt, EIO, 0, 1, "~~Jnl~~", false});
    try {
        files.Change(handle, [] {
            PageChange cut;
            cut.offset = 5 * RecordLength;
            cut.newLength = 5 * RecordLength;
            cut.pageBytes = RecordLength;
            return cut;
        }());
        ADD_FAILURE() << "the cut was made";
    } catch (const FileError &error) {
        EXPECT_EQ(error.Kind(), FileErrorKind::Failed);
        EXPECT_EQ(error.HostError(), EIO);
        EXPECT_EQ(error.Fault(), FileFault::JournalNotWritten);
    }
    WriteRecord(files, handle, 3, testing::NumberedPage(33));
    files.CloseAll();
    QByteArray expected = PageFileBytes(5) + "part";
    expected.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(22)));
    expected.replace(2 * RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(33)));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), expected);
}

// After a deletion of three steps whose journal could not be emptied, both slots still hold
// its steps. The next save's record retires the older slot in the same flush that makes it whole:
// when that flush fails and the run ends there, the next open finds no step of the old move to
// keep aside, and opens the file quietly as the deletion left it.
TEST(JournalRemadeTest, AnOlderSlotNeverOutlivesTheNextChangesRecord)
{
    constexpr int Pages = 90000;  // three steps: the second, with the rest of the move, in slot 1
    ScopedTempDir dir;
    const QByteArray before = testing::ManyPages(Pages);
    WriteBytes(dir.File("PAGES.DAT"), before);
    QByteArray after = before;
    after.remove(0, RecordLength);
    const QString journal = dir.File(JournalOf("PAGES.DAT"));
    QByteArray left;
    {
        FaultyFileSystem fs;
        fs.Add({Op::Truncate, EIO, 0, -1, "~~Jnl~~", false});  // the journal is never emptied
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
        ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", Pages - 1, 1}, handle), ShortenOutcome::Done);
        ASSERT_GT(QFile(journal).size(), SlotBytes);          // both slots hold steps of the move
        fs.Add({Op::SyncData, EIO, 0, 1, "~~Jnl~~", false});  // the save's record is never flushed
        EXPECT_NE(testing::ErrorOf([&] { WriteRecord(files, handle, 2, testing::NumberedPage(9)); }), 0);
        left = ReadBytes(journal);  // what the journal holds when the run ends here
    }
    WriteBytes(journal, left);
    FileLayer files;
    ScriptedDialogs dialogs;
    ASSERT_NE(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    files.CloseAll();
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), after);
}

}  // namespace
}  // namespace tallimor
