// A long deletion, and the open that finishes one cut short, stopped at every write, cut and
// flush: whatever the stop leaves, the next open finds the pages before or after the deletion,
// finishes it without a word, and a long change tells how far it has come.
#include "store/journal.h"
#include "store/journal_place.h"
#include "tests/store/journal_fixtures.h"

#include <QFile>

#include <chrono>
#include <utility>
#include <vector>

namespace tallimor {
namespace {

using namespace testing;

// A disk that goes away at the `stopAt`th write, cut or flush (counted from 1; 0 for never):
// that one and every later one fails, as when the program is stopped there.
class StoppingFileSystem : public FaultyFileSystem {
public:
    explicit StoppingFileSystem(int stopAt) : stopAt_(stopAt) {}
    // Writes, cuts and flushes asked for so far, the failed ones too.
    int Seen() const { return seen_; }
    bool Stopped() const { return stopAt_ > 0 && seen_ >= stopAt_; }

    std::int64_t WriteAt(int fd, const char *data, std::int64_t length, std::int64_t offset) override
    {
        return Next() ? -EIO : FaultyFileSystem::WriteAt(fd, data, length, offset);
    }
    int Truncate(int fd, std::int64_t length) override
    {
        return Next() ? -EIO : FaultyFileSystem::Truncate(fd, length);
    }
    int SyncData(int fd) override { return Next() ? -EIO : FaultyFileSystem::SyncData(fd); }
    int Sync(int fd) override { return Next() ? -EIO : FaultyFileSystem::Sync(fd); }

private:
    bool Next()
    {
        ++seen_;
        return Stopped();
    }
    int stopAt_;
    int seen_ = 0;
};

// Deletes the first page as the editor does; false where the change failed or was left
// unfinished.
bool DeleteFirstPage(FileSystem &fs)
{
    try {
        FileLayer files(fs);
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        files.Change(handle, DeletionOfTheFirstPage(files.Length(handle)));
        files.Close(handle);
        return true;
    } catch (const FileError &) {
        return false;
    }
}

// Opens the page file as a user does; false where the open failed.
bool OpenAgain(FileSystem &fs)
{
    try {
        FileLayer files(fs);
        OpenPageFile(files, QStringLiteral("PAGES.DAT"));
        return true;
    } catch (const FileError &) {
        return false;
    }
}

// After a stop anywhere in a deletion, then anywhere in the open that finishes it, the open that
// follows finds the pages before or after it (after, once the deletion returned or an open
// finished it), tells nothing, and leaves no journal that the open after that would find.
TEST(StopTest, ALongDeletionStoppedAnywhereIsFinishedByAnOpenStoppedAnywhere)
{
    const QByteArray before = PageFileBytes(TwoStepPages);
    QByteArray after = before;
    after.remove(0, RecordLength);
    ScopedTempDir dir;
    auto checkFinalOpen = [&](bool mustBeAfter, const char *what, int stop, int stopOpen) {
        SCOPED_TRACE(QStringLiteral("%1, deletion stopped at %2, open at %3")
                         .arg(QLatin1String(what))
                         .arg(stop)
                         .arg(stopOpen)
                         .toStdString());
        for (int time = 0; time < 2; ++time) {
            ASSERT_TRUE(OpensWithoutAWord(QStringLiteral("PAGES.DAT")));
            const QByteArray found = ReadBytes(dir.File(QStringLiteral("PAGES.DAT")));
            if (mustBeAfter)
                ASSERT_TRUE(found == after) << found.size() << " bytes";
            else
                ASSERT_TRUE(found == before || found == after) << found.size() << " bytes";
        }
    };
    int deletionStops = 0;
    for (int stop = 1;; ++stop) {
        WriteBytes(dir.File(QStringLiteral("PAGES.DAT")), before);
        StoppingFileSystem deleting(stop);
        const bool deleted = DeleteFirstPage(deleting);
        const bool stopped = deleting.Stopped();
        if (!stopped) {
            ASSERT_TRUE(deleted);
            checkFinalOpen(true, "not stopped", stop, 0);
            break;
        }
        ++deletionStops;
        const Folder left = FilesHere();
        for (int stopOpen = 1;; ++stopOpen) {
            LayOut(left, QStringLiteral("PAGES.DAT"));
            StoppingFileSystem opening(stopOpen);
            static_cast<void>(OpenAgain(opening));
            const bool openStopped = opening.Stopped();
            checkFinalOpen(deleted, "stopped", stop, openStopped ? stopOpen : 0);
            if (HasFatalFailure() || !openStopped)
                break;
        }
        if (HasFatalFailure())
            return;
    }
    // Two steps, each journalled and flushed, then written and flushed.
    EXPECT_GE(deletionStops, 8);
}

// A deletion large enough to go in larger steps (an eighth of the move each, in slots 2 and 3),
// stopped at every write, cut and flush of it: the open after it (every third time itself stopped
// once somewhere first) and the open after that find the pages before or after the deletion and
// finish it without a word. At every stop the journal lies within its four slots, and both larger
// slots, never the smaller ones, are seen holding a step.
TEST(StopTest, ALargeStepDeletionStoppedAtEachStepIsFinished)
{
    const QByteArray before = ManyPages(static_cast<int>((std::int64_t{33} << 20) / RecordLength));
    QByteArray after = before;
    after.remove(0, RecordLength);
    const std::int64_t step = MoveStepBytes(after.size());
    ASSERT_GT(step, StepBytes) << "not a move of larger steps";
    const std::int64_t steps = (after.size() + step - 1) / step;
    ScopedTempDir dir;
    const QString page = QStringLiteral("PAGES.DAT");
    int deletionStops = 0;
    bool slotHeld[SlotCount] = {};
    for (int stop = 1;; ++stop) {
        SCOPED_TRACE(stop);
        WriteBytes(dir.File(page), before);
        StoppingFileSystem deleting(stop);
        const bool deleted = DeleteFirstPage(deleting);
        if (!deleting.Stopped()) {
            ASSERT_TRUE(deleted);
            ASSERT_TRUE(OpensWithoutAWord(page));
            ASSERT_TRUE(ReadBytes(dir.File(page)) == after);
            break;
        }
        ++deletionStops;
        QFile journal(dir.File(JournalOf(page)));
        if (journal.open(QIODevice::ReadOnly)) {
            ASSERT_LE(journal.size(), LargestJournalBytes);
            for (int slot = 0; slot < SlotCount; ++slot)
                slotHeld[slot] = slotHeld[slot] ||
                                 (journal.seek(SlotStart(slot)) && journal.read(7) == "TLMJRNL");
        }
        if (stop % 3 == 0) {
            // Stopped once, at a place that moves on with the deletion's stop.
            StoppingFileSystem opening(stop / 3 % 7 + 1);
            static_cast<void>(OpenAgain(opening));
        }
        for (int time = 0; time < 2; ++time) {
            ASSERT_TRUE(OpensWithoutAWord(page));
            const QByteArray found = ReadBytes(dir.File(page));
            if (deleted)
                ASSERT_TRUE(found == after) << found.size() << " bytes";
            else
                ASSERT_TRUE(found == before || found == after) << found.size() << " bytes";
        }
    }
    // Each step journalled and flushed, then written and flushed.
    EXPECT_GE(deletionStops, 4 * steps);
    EXPECT_TRUE(slotHeld[2] && slotHeld[3]) << "the steps did not take turns in the larger slots";
    EXPECT_FALSE(slotHeld[0] || slotHeld[1]) << "a larger step went into a smaller slot";
}

// A change left unfinished holds the file until the next open: no later change on the same open
// file is journalled or written, and each is refused as unfinished.
TEST(StopTest, NothingIsWrittenAfterAChangeIsLeftUnfinished)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(QStringLiteral("PAGES.DAT")), PageFileBytes(5));
    FaultyFileSystem fs;
    FileLayer files(fs);
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});  // the journal goes through; the page file does not
    EXPECT_EQ(KindOf([&] { WriteRecord(files, handle, 2, NumberedPage(80)); }),
              FileErrorKind::ChangeUnfinished);
    fs.Clear();
    const Folder left = FilesHere();
    EXPECT_EQ(KindOf([&] { WriteRecord(files, handle, 3, NumberedPage(81)); }),
              FileErrorKind::ChangeUnfinished);
    EXPECT_EQ(FilesHere(), left);
}

// A long change tells how far it has come, now and then and never past its end, once it has
// taken a while; a short one never does. The clock is the test's: every look moves it on a
// second.
TEST(StopTest, ALongMoveTellsHowFarItHasCome)
{
    for (const int pages : {TwoStepPages, 3 * TwoStepPages}) {
        SCOPED_TRACE(pages);
        ScopedTempDir dir;
        WriteBytes(dir.File(QStringLiteral("PAGES.DAT")), PageFileBytes(pages));
        FileSystem &fs = HostFileSystem();
        const int fd = fs.Open("PAGES.DAT", OpenOptions{}, 0);
        ASSERT_GE(fd, 0);
        FileStatus status;
        ASSERT_EQ(fs.StatOpen(fd, &status), 0);
        std::vector<std::pair<std::int64_t, std::int64_t>> told;
        {
            Journal journal(fs, status, PlacesOf(fs, "PAGES.DAT", status, "."), QStringLiteral("PAGES.DAT"),
                            QString());
            auto now = std::chrono::steady_clock::time_point{};
            journal.SetClock([&] { return now += std::chrono::seconds(1); });
            journal.Commit(fd, DeletionOfTheFirstPage(pages * RecordLength),
                           [&](std::int64_t done, std::int64_t total) {
                               told.push_back({done, total});
                           });
            journal.Close();
        }
        static_cast<void>(fs.Close(fd));
        const std::int64_t total = (pages - 1) * RecordLength;
        const std::int64_t steps = (total + StepBytes - 1) / StepBytes;
        // Told after every step but the last.
        ASSERT_EQ(static_cast<std::int64_t>(told.size()), steps - 1);
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].second, total);
            EXPECT_EQ(told[i].first, static_cast<std::int64_t>(i + 1) * StepBytes);
        }
    }
}

// The file layer passes the editor's progress on to a long change: a deletion whose first step
// takes over a second (the disk is slow to flush it) tells how far it has come.
TEST(StopTest, AChangeThroughTheFileLayerTellsItsProgress)
{
    ScopedTempDir dir;
    WriteBytes(dir.File(QStringLiteral("PAGES.DAT")), PageFileBytes(TwoStepPages));
    FaultyFileSystem fs;
    auto now = std::chrono::steady_clock::time_point{};
    fs.Add({Op::SyncData, 0, 0, 1, {}, false, [&] { now += std::chrono::milliseconds(1100); }});
    std::vector<std::pair<std::int64_t, std::int64_t>> told;
    FileLayer files(fs);
    files.SetProgressClock([&] { return now; });
    files.SetChangeProgress([&](std::int64_t done, std::int64_t total) { told.push_back({done, total}); });
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("PAGES.DAT"));
    files.Change(handle, DeletionOfTheFirstPage(files.Length(handle)));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(StepBytes, std::int64_t{TwoStepPages - 1} * RecordLength));
}

}  // namespace
}  // namespace tallimor
