// Cutting a page file through the temporary file, its failures, and kills in the middle of it.
#include "store/rewrite.h"

#include "store/guarded_open.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::Entries;
using testing::FaultyFileSystem;
using testing::ModeOf;
using testing::FileOfPages;
using testing::Op;
using testing::OpenPageFile;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

// RewriteThroughTemp can close the page file and open it again, so the result carries the file
// number it leaves behind, which may be 0, along with the outcome.
struct Rewritten {
    RewriteOutcome outcome;
    std::int16_t fileNumber;
};

// Opens the page file, then passes its number by reference so the rewrite can replace it. A skip
// of 0 drops no page and simply keeps the first count pages.
Rewritten OpenAndRewrite(FileLayer &files, Dialogs &dialogs, const QString &name, std::int32_t count, std::int32_t skip = 0)
{
    std::int16_t fileNumber = OpenPageFile(files, name);
    const RewriteOutcome outcome = RewriteThroughTemp(files, dialogs, {name, count, skip}, fileNumber);
    return {outcome, fileNumber};
}

TEST(RewriteTest, NothingOpenDoesNothing)
{
    ScopedTempDir dir;
    FileLayer files;
    ScriptedDialogs dialogs;
    std::int16_t fileNumber = 0;
    // A file number of 0 means nothing is open. The rewrite then makes no file, shows no box, and
    // leaves the number at 0.
    EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", 3, 0}, fileNumber), RewriteOutcome::NothingOpen);
    EXPECT_EQ(fileNumber, 0);
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(RewriteTest, KeepsTheCountedPagesAndLeavesNothingBehind)
{
    struct Row {
        const char *what;
        QByteArray before;
        std::int32_t count;
        std::int32_t skip;
        QByteArray after;
    };
    // The count is how many pages remain. The skip is the 1-based page left out, or 0 to keep
    // pages 1..count. A count of 0 leaves an empty file.
    const Row rows[] = {
        {"five pages cut to four", PageFileBytes(5), 4, 0, PageFileBytes(4)},
        {"incomplete tail dropped", PageFileBytes(3) + QByteArray(50, 'x'), 3, 0, PageFileBytes(3)},
        {"page 2 left out", PageFileBytes(5), 4, 2, FileOfPages({1, 3, 4, 5})},
        {"page 1 left out", PageFileBytes(5), 4, 1, FileOfPages({2, 3, 4, 5})},
        {"last page left out", PageFileBytes(5), 4, 5, FileOfPages({1, 2, 3, 4})},
        {"only page left out", PageFileBytes(1), 0, 1, QByteArray()},
        {"no pages", PageFileBytes(2), 0, 0, QByteArray()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), row.before);
        FileLayer files;
        ScriptedDialogs dialogs;
        const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", row.count, row.skip);
        EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
        EXPECT_TRUE(dialogs.boxes.empty());
        ASSERT_TRUE(files.IsOpen(result.fileNumber));
        // Afterwards the rewritten page file is the only file open.
        EXPECT_EQ(files.OpenCount(), 1);
        EXPECT_EQ(CountRecords(files, result.fileNumber), row.count);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), row.after);
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    }
}

TEST(RewriteTest, FivePagesWithCountFourEndAt436Bytes)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    FileLayer files;
    ScriptedDialogs dialogs;
    OpenAndRewrite(files, dialogs, "PAGES.DAT", 4);
    // 4 × 109 = 436 bytes, so the fifth page is gone with no padding left.
    EXPECT_EQ(QFileInfo(dir.File("PAGES.DAT")).size(), 436);
}

TEST(RewriteTest, PageFileInAnotherDirectoryIsRewrittenInPlace)
{
    ScopedTempDir dir;
    QDir(dir.Path()).mkpath("Other/Place");
    const QString page = dir.File("Other/Place/Pages.dat");
    WriteBytes(page, PageFileBytes(5));
    ASSERT_EQ(chmod(QFile::encodeName(page).constData(), 0640), 0);
    FileLayer files;
    ScriptedDialogs dialogs;
    // The name is typed in capitals but found as Other/Place/Pages.dat. PathOf then reports the
    // spelling actually on disk. The 0640 mode set above must survive the rewrite.
    const Rewritten result = OpenAndRewrite(files, dialogs, "OTHER/PLACE/PAGES.DAT", 4, 3);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(page), FileOfPages({1, 2, 4, 5}));
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(page).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Neither the top directory nor Other/Place keeps a temporary file, so nothing is left beside
    // the page file or in the working directory.
    EXPECT_EQ(Entries(dir.Path()), QStringList{"Other"});
    EXPECT_EQ(Entries(dir.File("Other/Place")), QStringList{"Pages.dat"});
    EXPECT_EQ(files.PathOf(result.fileNumber), QByteArray("Other/Place/Pages.dat"));
}

// A page file named through a symbolic link: the link stays a link, and the file it leads to
// holds the pages afterwards, as it would after a copy over it.
TEST(RewriteTest, APageFileReachedThroughALinkIsRewrittenWhereItLies)
{
    ScopedTempDir dir;
    QDir(dir.Path()).mkpath("Real");
    const QString target = dir.File("Real/Pages.dat");
    WriteBytes(target, PageFileBytes(5));
    // A relative link target, so it is resolved from the directory that holds LINK.DAT.
    ASSERT_TRUE(QFile::link("Real/Pages.dat", dir.File("LINK.DAT")));
    FileLayer files;
    ScriptedDialogs dialogs;

    const Rewritten result = OpenAndRewrite(files, dialogs, "LINK.DAT", 4, 2);

    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(QFileInfo(dir.File("LINK.DAT")).isSymLink());
    EXPECT_EQ(ReadBytes(target), FileOfPages({1, 3, 4, 5}));
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"LINK.DAT", "Real"}));
    EXPECT_EQ(Entries(dir.File("Real")), QStringList{"Pages.dat"});
    // The file open afterwards is the one the link leads to.
    WriteRecord(files, result.fileNumber, 5, testing::NumberedPage(9));
    EXPECT_EQ(ReadBytes(target), FileOfPages({1, 3, 4, 5, 9}));
}

TEST(RewriteTest, LeftoverTemporaryFileIsEmptiedFirst)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(3));
    // The six pages left in a stale temporary file must not reach the result, which holds only the
    // first two pages of PAGES.DAT.
    WriteBytes(dir.File("~~Tmp~~.Tmp"), FileOfPages({7, 8, 9, 10, 11, 12}));
    FileLayer files;
    ScriptedDialogs dialogs;
    EXPECT_EQ(OpenAndRewrite(files, dialogs, "PAGES.DAT", 2).outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(2));
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

TEST(RewriteTest, EveryOpenFileIsClosedAndThePageFileIsLockedAgain)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(4));
    WriteBytes(dir.File("NOTES"), "x");
    FileLayer files;
    ScriptedDialogs dialogs;
    // NOTES takes number 1 first, so the page file opened next gets some other number.
    files.Open(1, "NOTES", ModeInput, 0);
    const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", 3);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(result.fileNumber, 1);  // the lowest free number once everything was closed
    EXPECT_EQ(files.OpenCount(), 1);
    EXPECT_EQ(files.NameOf(1), QStringLiteral("PAGES.DAT"));
    FileLayer other;
    // A second FileLayer is refused the page file, which shows the reopened file is locked again.
    EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), FileErrors::AlreadyOpen);
}

TEST(RewriteTest, ReopenFailureLeavesTheRewrittenFileClosed)
{
    struct Row {
        int hostError;
        Answer answer;
        const char *text;
    };
    const Row rows[] = {
        {ENOSPC, Answer::Ok, "PAGES.DAT could not be opened: no space left on device."},
        {ENXIO, Answer::Cancel, "That device appears to be unavailable."},
    };
    for (const Row &row : rows) {
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(row.answer);
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        // This fault fails the open of PAGES.DAT, so the rewrite itself goes through and only
        // opening the file again afterwards fails.
        fs.Add({Op::Open, row.hostError, 0, 1, "PAGES.DAT", false});
        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", 4, 0}, fileNumber), RewriteOutcome::ReopenFailed);
        // After a failed reopen the number is set to 0 and no file stays open, yet the file on
        // disk already holds the four kept pages.
        EXPECT_EQ(fileNumber, 0);
        EXPECT_EQ(files.OpenCount(), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(row.text));
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(4));
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
        // The other FileLayer opens with error 0, so no lock is kept from the failed reopen.
        FileLayer other;  // nothing is left locked
        EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), 0);
    }
}

// The rename of the temporary file over the page file cannot cross file systems, so the pages
// are copied into a new file beside the page file instead.
const FaultyFileSystem::Fault CrossDevice{Op::Rename, EXDEV, 0, 1, {}, false};

TEST(RewriteFaultTest, AFailureAtAnyStepLeavesThePageFileWhole)
{
    enum class Setting { Plain, OtherFileOpen, CrossDevice };
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        QString text;
        Setting setting = Setting::Plain;
        std::int32_t count = 4;
    };
    // The open's file-error box for 57, shown where the temporary file is made.
    const QString Text57 = QStringLiteral("The disk is full.");
    // Builds the box text for a read or write failure on PAGES.DAT, taking the host's reason for
    // the error.
    auto pageFileFailed = [](const char *reason) {
        return QStringLiteral("The file PAGES.DAT could not be read or written: %1.")
            .arg(QLatin1String(reason));
    };
    const QString PageIo = pageFileFailed("input/output error");
    const QString PageDenied = pageFileFailed("permission denied");
    // Rows marked Across first fail the rename of the temporary file with EXDEV, so their fault
    // lands on a step of the copy into .~~Tmp~~.New.
    const Setting Across = Setting::CrossDevice;
    const Row rows[] = {
        {"temporary file cannot be created", {Op::Open, EACCES, 0, 1, "~~Tmp~~.Tmp", false},
         "The temporary file ~~Tmp~~.Tmp could not be made: permission denied."},
        {"temporary file's device is away", {Op::Open, ENXIO, 0, 1, "~~Tmp~~.Tmp", false},
         "That device appears to be unavailable."},
        {"temporary file made but not opened", {Op::StatOpen, EIO, 0, 1, {}, false}, Text57},
        {"temporary file made but not locked", {Op::Lock, ENOLCK, 0, 1, {}, false},
         "The temporary file ~~Tmp~~.Tmp could not be made: no locks available."},
        {"temporary file made but its name not checked", {Op::Lstat, EIO, 0, 1, "~~Tmp~~.Tmp", false},
         Text57},
        {"page cannot be read", {Op::ReadAt, EIO, 0, 1, {}, false}, PageIo},
        {"page file shorter than counted", {Op::ReadAt, 0, 0, 0, {}, false},
         "This file has a nonstandard end-of-file marker, or an attempt was made to read beyond the end-of-file "
         "marker.",
         Setting::Plain, 6},
        {"temporary file cannot be written", {Op::WriteAt, ENOSPC, 0, 1, {}, true},
         "The file ~~Tmp~~.Tmp could not be read or written: no space left on device."},
        {"page file cannot be looked at", {Op::StatOpen, EIO, 1, 1, {}, false}, PageIo},
        {"another file cannot be closed", {Op::Close, EIO, 0, 1, {}, false},
         "The file NOTES could not be read or written: input/output error.", Setting::OtherFileOpen},
        {"temporary file's permissions cannot be set", {Op::SetPermissions, EPERM, 0, 1, {}, false},
         pageFileFailed("operation not permitted")},
        {"temporary file cannot be flushed", {Op::Sync, EIO, 0, 1, {}, false}, PageIo},
        {"page file's name cannot be checked", {Op::Stat, EIO, 1, 1, "PAGES.DAT", false}, PageIo},
        {"temporary file's name cannot be checked", {Op::Lstat, EIO, 1, 1, "~~Tmp~~.Tmp", false}, PageIo},
        {"temporary file cannot be renamed", {Op::Rename, EACCES, 0, 1, {}, false}, PageDenied},
        {"new file cannot be created", {Op::Open, EACCES, 0, 1, ".New", false}, PageDenied, Across},
        {"new file made but not opened", {Op::StatOpen, EIO, 2, 1, {}, false}, PageIo, Across},
        {"new file made but not locked", {Op::Lock, ENOLCK, 1, 1, {}, false},
         pageFileFailed("no locks available"), Across},
        {"new file cannot be written", {Op::WriteAt, ENOSPC, 1, 1, {}, true},
         pageFileFailed("no space left on device"), Across},
        {"new file's permissions cannot be set", {Op::SetPermissions, EPERM, 1, 1, {}, false},
         pageFileFailed("operation not permitted"), Across},
        {"new file cannot be flushed", {Op::Sync, EIO, 1, 1, {}, false}, PageIo, Across},
        {"new file cannot be renamed", {Op::Rename, EXDEV, 0, 1, {}, false},
         pageFileFailed("invalid cross-device link"), Across},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        WriteBytes(dir.File("NOTES"), "x");
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        // One Cancel answers the single box each row expects.
        dialogs.QueueAnswer(Answer::Cancel);
        if (row.setting == Setting::OtherFileOpen)
            files.Open(files.FreeHandle(), "NOTES", ModeInput, 0);
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        if (row.setting == Setting::CrossDevice)
            fs.Add(CrossDevice);
        // The row "page file shorter than counted" has error 0 and so adds no fault. Its failure
        // comes from a count of 6 on a five-page file, which reads past the end.
        if (row.fault.error)
            fs.Add(row.fault);

        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", row.count, 0}, fileNumber),
                  RewriteOutcome::Failed);

        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, row.text);
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        // Whatever step failed, any temporary or new file made on the way is gone, and NOTES and
        // the page file are untouched.
        EXPECT_EQ(Entries(dir.Path()), (QStringList{"NOTES", "PAGES.DAT"}));
        // The page file is open again and usable, and still kept from other programs.
        ASSERT_NE(fileNumber, 0);
        ASSERT_TRUE(files.IsOpen(fileNumber));
        // Counting and reading page 5 show that the reopened file is the original, with all five
        // pages.
        EXPECT_EQ(CountRecords(files, fileNumber), 5);
        PageRecord page;
        ReadRecord(files, fileNumber, 5, page);
        EXPECT_EQ(page, testing::NumberedPage(5));
        FileLayer other;
        EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), FileErrors::AlreadyOpen);
    }
}

TEST(RewriteFaultTest, FailuresAfterTheReplacementAreToldButKeepTheResult)
{
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        QStringList left;
        bool crossDevice;
    };
    const Row rows[] = {
        {"directory cannot be flushed", {Op::SyncDirectory, EIO, 0, 1, {}, false}, {"PAGES.DAT"}, false},
        {"directory cannot be flushed after a copy", {Op::SyncDirectory, EIO, 0, 1, {}, false}, {"PAGES.DAT"},
         true},
        {"temporary file cannot be deleted", {Op::Remove, EACCES, 0, 1, "~~Tmp~~.Tmp", false},
         {"PAGES.DAT", "~~Tmp~~.Tmp"}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        if (row.crossDevice)
            fs.Add(CrossDevice);
        fs.Add(row.fault);
        dialogs.QueueAnswer(Answer::Ok);
        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", 4, 0}, fileNumber), RewriteOutcome::Rewritten);
        EXPECT_TRUE(files.IsOpen(fileNumber));
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(4));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        EXPECT_EQ(Entries(dir.Path()), row.left);
    }
}

// Another running copy of the program, started from the same folder, is filling the temporary
// file they share. This one waits a moment for it and never takes its file away.
TEST(RewriteTest, ATemporaryFileAnotherCopyHoldsIsWaitedForAndNeverTaken)
{
    // The other copy may keep the temporary file open, rename it over its own page file after a
    // while, or close it and leave it behind.
    enum class Meanwhile { HoldsOn, RenamesItAway, LeavesIt };
    struct Row {
        const char *what;
        Meanwhile meanwhile;
        RewriteOutcome outcome;
    };
    const Row rows[] = {
        {"held throughout", Meanwhile::HoldsOn, RewriteOutcome::Failed},
        {"renamed over its own page file after a while", Meanwhile::RenamesItAway, RewriteOutcome::Rewritten},
        {"closed after a while, left behind", Meanwhile::LeavesIt, RewriteOutcome::Rewritten},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        WriteBytes(dir.File("~~Tmp~~.Tmp"), FileOfPages({9}));
        FileLayer elsewhere;
        // Opening the file through another FileLayer locks it, as a second running copy would hold
        // it.
        OpenPageFile(elsewhere, TempFileName);
        std::thread other;
        // The thread is needed only where the other copy lets go. The 300 ms pause lets the
        // rewrite start waiting first.
        if (row.meanwhile != Meanwhile::HoldsOn) {
            other = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (row.meanwhile == Meanwhile::RenamesItAway)
                    EXPECT_EQ(std::rename("~~Tmp~~.Tmp", "OTHER.DAT"), 0);
                else
                    elsewhere.CloseAll();
            });
        }
        FileLayer files;
        ScriptedDialogs dialogs;
        // Only the failing row shows a box, the "already open" one.
        if (row.outcome == RewriteOutcome::Failed)
            dialogs.QueueAnswer(Answer::Ok);

        const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", 4);
        // Joined before any check, so the other copy's rename or close is finished and its EXPECT
        // has run.
        if (other.joinable())
            other.join();

        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_TRUE(files.IsOpen(result.fileNumber));
        switch (row.meanwhile) {
        case Meanwhile::HoldsOn:
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That file is already open."));
            EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
            // A file another copy holds is never emptied or removed, even when this rewrite gives
            // up.
            EXPECT_EQ(ReadBytes(dir.File("~~Tmp~~.Tmp")), FileOfPages({9}));
            break;
        case Meanwhile::RenamesItAway:
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(4));
            EXPECT_EQ(Entries(dir.Path()), (QStringList{"OTHER.DAT", "PAGES.DAT"}));
            EXPECT_EQ(ReadBytes(dir.File("OTHER.DAT")), FileOfPages({9}));
            break;
        case Meanwhile::LeavesIt:
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(4));
            EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
            break;
        }
    }
}

// Set-ups another program or a careless user could leave, each followed by a rewrite. A file
// that a planted link leads to keeps its bytes and its mode; only the page file takes pages.
TEST(RewriteHostileTest, NothingButThePageFileIsWritten)
{
    const QByteArray otherPages = FileOfPages({11, 12, 13, 14, 15});
    const QString inTheWay = QStringLiteral(
        "The name %1, which the program needs for a file of its own, is taken by something that is not a "
        "plain file and could not be removed: is a directory. PAGES.DAT was left as it was.");
    const QString replaced = QStringLiteral(
        "Another program changed or replaced the file PAGES.DAT. It was left as that program made it; open "
        "it again to see what it holds now.");
    using SetUp = std::function<void(FaultyFileSystem &)>;  // run in the directory, the page file open
    auto linkAt = [](const char *name, const char *target) -> SetUp {
        return [=](FaultyFileSystem &) { ASSERT_EQ(symlink(target, name), 0) << name; };
    };
    auto pipeAt = [](const char *name) -> SetUp {
        return [=](FaultyFileSystem &) { ASSERT_EQ(mkfifo(name, 0644), 0) << name; };
    };
    auto folderAt = [](const char *name) -> SetUp {
        return [=](FaultyFileSystem &) { ASSERT_EQ(mkdir(name, 0755), 0) << name; };
    };
    auto replacePageFile = [&] {
        WriteBytes("OTHER.DAT", otherPages);
        ASSERT_EQ(std::rename("OTHER.DAT", "PAGES.DAT"), 0);
    };
    // The page file's directory entry is swapped for a different file before the rewrite starts.
    const SetUp replacedBefore = [&](FaultyFileSystem &) { replacePageFile(); };
    // Once the new pages are renamed into place, before the page file is opened again.
    const SetUp replacedAfter = [&](FaultyFileSystem &fs) {
        // This fault carries error 0 and an action, so the call goes on and the swap happens at
        // the directory flush that follows the rename.
        fs.Add({Op::SyncDirectory, 0, 0, 1, {}, false, replacePageFile});
    };
    // After the pages are copied, before the temporary file is put in place.
    const SetUp tempMovedAway = [](FaultyFileSystem &fs) {
        // The action renames the temporary file away at the permission step, after the pages are
        // copied and before the file is put in place.
        fs.Add({Op::SetPermissions, 0, 0, 1, {}, false, [] { std::rename("~~Tmp~~.Tmp", "MOVED"); }});
    };
    struct Row {
        const char *what;
        SetUp setUp;
        bool crossDevice;
        RewriteOutcome outcome;
        QString box;  // empty for none
        QByteArray pagesAfter;
        QStringList entriesAfter;
    };
    const char *const Temp = "~~Tmp~~.Tmp";
    const char *const New = ".~~Tmp~~.New";
    const QStringList clean{"PAGES.DAT", "VICTIM"};
    const QByteArray cut = PageFileBytes(4);
    const QByteArray whole = PageFileBytes(5);
    const auto done = RewriteOutcome::Rewritten;
    const auto failed = RewriteOutcome::Failed;
    const Row rows[] = {
        {"a link at the temporary name", linkAt(Temp, "VICTIM"), false, done, {}, cut, clean},
        {"a link to a missing file at the temporary name", linkAt(Temp, "GONE"), false, done, {}, cut, clean},
        {"a link at the new file's name", linkAt(New, "VICTIM"), true, done, {}, cut, clean},
        {"a pipe at the temporary name", pipeAt(Temp), false, done, {}, cut, clean},
        {"a pipe at the new file's name", pipeAt(New), true, done, {}, cut, clean},
        {"a folder at the temporary name", folderAt(Temp), false, failed, inTheWay.arg(Temp), whole,
         {"PAGES.DAT", "VICTIM", Temp}},
        {"a folder at the new file's name", folderAt(New), true, failed, {}, whole,
         {New, "PAGES.DAT", "VICTIM"}},
        {"the page file renamed over by another program", replacedBefore, false, failed, replaced, otherPages,
         clean},
        {"the page file renamed over before a copy is put in place", replacedBefore, true, failed, replaced,
         otherPages, clean},
        {"the page file renamed over right after the new pages were put in place", replacedAfter, false,
         RewriteOutcome::ReopenFailed, replaced, otherPages, clean},
        {"the temporary file renamed away before it is put in place", tempMovedAway, false, failed,
         "Another program changed or replaced the file ~~Tmp~~.Tmp. PAGES.DAT was left as it was.", whole,
         {"MOVED", "PAGES.DAT", "VICTIM"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        WriteBytes(dir.File("VICTIM"), "precious");
        ASSERT_EQ(chmod(QFile::encodeName(dir.File("VICTIM")).constData(), 0640), 0);
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        row.setUp(fs);
        if (row.crossDevice)
            fs.Add(CrossDevice);
        // A box is expected where the row names one and also for every Failed outcome. The folder
        // at the new file's name is the one row with no exact text, and it is checked by a phrase
        // below.
        const bool boxExpected = !row.box.isEmpty() || row.outcome == RewriteOutcome::Failed;
        if (boxExpected)
            dialogs.QueueAnswer(Answer::Ok);

        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", 4, 0}, fileNumber), row.outcome);

        // The file that the planted links lead to must keep its bytes and its 0640 mode in every
        // row.
        EXPECT_EQ(ReadBytes(dir.File("VICTIM")), QByteArray("precious"));
        EXPECT_EQ(ModeOf(dir.File("VICTIM")) & 07777, 0640u);
        // The page file stays a regular file, never replaced by a planted link, pipe or folder.
        EXPECT_TRUE(S_ISREG(ModeOf(dir.File("PAGES.DAT"))));
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), row.pagesAfter);
        EXPECT_EQ(Entries(dir.Path()), row.entriesAfter);
        ASSERT_EQ(dialogs.boxes.size(), boxExpected ? 1u : 0u);
        if (boxExpected) {
            EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
            if (!row.box.isEmpty()) {
                EXPECT_EQ(dialogs.boxes[0].text, row.box);
            } else {
                EXPECT_TRUE(dialogs.boxes[0].text.contains(".~~Tmp~~.New, which the program needs"))
                    << dialogs.boxes[0].text.toStdString();
            }
        }
        // The file open afterwards is the page file as the program left it; a page file that
        // another program's file took the place of is not open at all.
        if (row.pagesAfter == otherPages) {
            EXPECT_EQ(fileNumber, 0);
            EXPECT_EQ(files.OpenCount(), 0);
        } else {
            ASSERT_TRUE(files.IsOpen(fileNumber));
            // The open file's length matches the bytes on disk, so the open handle and the file on
            // disk are the same file.
            EXPECT_EQ(files.Length(fileNumber), row.pagesAfter.size());
            EXPECT_EQ(files.OpenCount(), 1);
        }
    }
}

// Page file and temporary file on different file systems (a memory file system for the page
// file): the pages are copied into a new file beside the page file, which takes its place.
TEST(RewriteTest, APageFileOnAnotherFileSystemIsCopiedIntoPlace)
{
    // The page file goes in /dev/shm, a memory file system, while the working directory is on
    // another device.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tallimor-XXXXXX"));
    ScopedTempDir dir;
    struct stat here;
    struct stat there;
    // Equal st_dev values mean both directories share one file system, so the cross-device case
    // cannot be tried here.
    if (!elsewhere.isValid() || stat(".", &here) != 0 ||
        stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put the page file on";
    const QString page = elsewhere.filePath("PAGES.DAT");
    WriteBytes(page, PageFileBytes(5));
    ASSERT_EQ(chmod(QFile::encodeName(page).constData(), 0640), 0);
    FaultyFileSystem fs;
    FileLayer files(fs);
    ScriptedDialogs dialogs;

    const Rewritten result = OpenAndRewrite(files, dialogs, page, 4, 2);

    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The one rename is the new file's, made beside the page file on its own file system. No
    // rename of a temporary file is tried across devices.
    EXPECT_EQ(fs.Calls(Op::Rename), 1);  // the new file, not a rename tried across
    EXPECT_EQ(ReadBytes(page), FileOfPages({1, 3, 4, 5}));
    EXPECT_EQ(ModeOf(page) & 07777, 0640u);
    EXPECT_EQ(Entries(elsewhere.path()), QStringList{"PAGES.DAT"});
    // Nothing is left in the working directory either.
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
}

// A name that leads to the temporary file, through links or as another name of it, is refused
// like the temporary file's own name: the next rewrite of any page file would destroy it.
TEST(RewriteTest, ANameLeadingToTheTemporaryFileIsRefused)
{
    struct Row {
        const char *what;
        const char *file;  // a file written first, or none
        // Symbolic links made in order, name and target; a target from "/" on lies in the directory.
        std::vector<std::pair<const char *, const char *>> links;
        const char *secondName;  // a hard link to `file`, or none
        const char *typed;
        bool refused;
    };
    const char *const Temp = "~~Tmp~~.Tmp";
    const Row rows[] = {
        {"a link to it, none there now", nullptr, {{"TMPLINK", Temp}}, nullptr, "TMPLINK", true},
        {"a link to it, one left there", Temp, {{"TMPLINK", Temp}}, nullptr, "TMPLINK", true},
        {"a link named in small letters", nullptr, {{"tmplink", Temp}}, nullptr, "TMPLINK", true},
        {"a link to a link to it", nullptr, {{"B", Temp}, {"A", "B"}}, nullptr, "A", true},
        {"a link by its full path, in capitals", nullptr, {{"TMPLINK", "/~~TMP~~.TMP"}}, nullptr, "TMPLINK",
         true},
        {"a second name of it", Temp, {}, "HARDLINK", "HARDLINK", true},
        {"a link to an ordinary page file", "PAGES.DAT", {{"LINK", "PAGES.DAT"}}, nullptr, "LINK", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        if (row.file)
            WriteBytes(row.file, PageFileBytes(1));
        for (const auto &[name, target] : row.links) {
            // A target starting with "/" gets the test directory put in front, so "/~~TMP~~.TMP"
            // becomes the temporary file's full path in capitals.
            const QByteArray to = (target[0] == '/' ? QFile::encodeName(dir.Path()) : QByteArray()) + target;
            ASSERT_EQ(symlink(to.constData(), name), 0) << name;
        }
        if (row.secondName) {
            // Makes a hard link, a second name for the same file, rather than another symbolic
            // link.
            ASSERT_EQ(link(row.file, row.secondName), 0);
        }
        const QStringList before = Entries(dir.Path());
        FileLayer files;
        ScriptedDialogs dialogs;
        if (row.refused)
            dialogs.QueueAnswer(Answer::Ok);

        const std::int16_t handle = OpenGuarded(files, dialogs, row.typed, ModeRandom, RecordLength, Confirm::On);

        // IsTempFileName gives the same verdict as the open, name for name.
        EXPECT_EQ(IsTempFileName(HostFileSystem(), row.typed), row.refused);
        EXPECT_EQ(handle != 0, !row.refused);
        ASSERT_EQ(dialogs.boxes.size(), row.refused ? 1u : 0u);
        if (row.refused) {
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That filename is illegal."));
        }
        // Neither a refused open nor a granted one creates or removes any entry.
        EXPECT_EQ(Entries(dir.Path()), before);
    }
}

// Two copies of the program started from one folder rewrite their own page files at the same
// moment, over and over. Each checks after every rewrite that its file holds its own pages, all
// of them, and nothing else.
TEST(RewriteTest, TwoCopiesRewritingAtOnceKeepToTheirOwnFiles)
{
    ScopedTempDir dir;
    constexpr int Pages = 8;
    constexpr int Rounds = 150;
    struct Copy {
        const char *file;
        int firstPage;
    };
    // The second copy's page numbers start at 10001, so neither file can pass its check with the
    // other's pages.
    const Copy copies[] = {{"FIRST.DAT", 1}, {"SECOND.DAT", 10001}};
    auto pagesFrom = [](int first, int count) {
        QByteArray bytes;
        for (int n = first; n < first + count; ++n)
            bytes += EncodeRecord(testing::NumberedPage(n));
        return bytes;
    };
    for (const Copy &copy : copies)
        WriteBytes(dir.File(copy.file), pagesFrom(copy.firstPage, Pages));

    // A pipe holds both children back until the parent writes one byte for each, so their rewrites
    // start together.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (const Copy &copy : copies) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            char signal;
            if (read(go[0], &signal, 1) != 1)
                _exit(10);
            // Each round drops the first page and adds the next one at the end.
            FileLayer files;
            testing::SilentDialogs dialogs;
            std::int16_t fileNumber = OpenGuarded(files, dialogs, copy.file, ModeRandom, RecordLength, Confirm::Off);
            for (int round = 0; round < Rounds; ++round) {
                // Keeps 7 of the 8 pages, leaving out page 1. The record written afterwards brings
                // the file back to 8 pages for the next round.
                const RewriteRequest request{copy.file, Pages - 1, 1};
                if (RewriteThroughTemp(files, dialogs, request, fileNumber) != RewriteOutcome::Rewritten)
                    _exit(11);
                // After round r the file must hold 7 pages numbered from firstPage + r + 1. For
                // the first copy's first round, that is pages 2..8.
                if (ReadBytes(copy.file) != pagesFrom(copy.firstPage + round + 1, Pages - 1))
                    _exit(12);
                // Appends the next number, so after 150 rounds the file holds 8 pages starting at
                // firstPage + 150.
                WriteRecord(files, fileNumber, Pages, testing::NumberedPage(copy.firstPage + round + Pages));
            }
            _exit(0);
        }
        children.push_back(child);
    }
    close(go[0]);
    // Two bytes, one for each child's single read.
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        ASSERT_TRUE(WIFEXITED(status));
        // 11: a rewrite did not go through; 12: the page file held something else.
        EXPECT_EQ(WEXITSTATUS(status), 0) << copies[i].file;
        // For FIRST.DAT this is pages 151..158, the result of dropping one page and adding one in
        // every round.
        EXPECT_EQ(ReadBytes(dir.File(copies[i].file)), pagesFrom(copies[i].firstPage + Rounds, Pages))
            << copies[i].file;
    }
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"FIRST.DAT", "SECOND.DAT"}));
}

// Which pages a page file holds: a run first..last of the numbered pages, or nothing when the
// file is anything else (torn).
struct PageRun {
    bool whole = false;
    int first = 0;
    int last = 0;
};

// Returns whole only when the file is non-empty, made of full records, and identical to a slice of
// the original. The first record's Number picks where that slice begins: 327 bytes starting with
// page 2 must equal the original's bytes 109..435, which gives the run 2..4.
PageRun ReadRun(const QByteArray &bytes, const QByteArray &original)
{
    PageRun run;
    if (bytes.isEmpty() || bytes.size() % RecordLength != 0)
        return run;
    const int first = DecodeRecord(bytes.constData()).Number;
    const int count = static_cast<int>(bytes.size() / RecordLength);
    if (first < 1 || (first - 1 + count) * RecordLength > original.size() ||
        bytes != original.mid(static_cast<qsizetype>(first - 1) * RecordLength, bytes.size()))
        return run;
    return {true, first, first + count - 1};
}

// Deletes page 1, then cuts the last page, and so on, until killed.
// Tells the parent through `ready` once it is about to start, so that kills are timed from there.
[[noreturn]] void RewriteUntilKilled(int ready)
{
    FileLayer files;
    testing::SilentDialogs dialogs;
    // Tells the parent it is ready before the first open, so the kill delay is counted from here.
    if (write(ready, "r", 1) != 1)
        _exit(4);
    for (int round = 0;; ++round) {
        // Each round opens the page file afresh and closes everything at its end, as separate runs
        // of the program would.
        std::int16_t fileNumber = OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
        if (!fileNumber)
            _exit(2);
        const std::int32_t count = CountRecords(files, fileNumber);
        // Even rounds leave out page 1, and odd rounds drop the last page. Either way the file
        // loses one page, from the front or the back.
        const RewriteRequest request{"PAGES.DAT", count - 1, round % 2 == 0 ? 1 : 0};
        if (RewriteThroughTemp(files, dialogs, request, fileNumber) != RewriteOutcome::Rewritten)
            _exit(3);
        files.CloseAll();
    }
}

TEST(RewriteKillTest, PageFileIsWholeAfterEveryKill)
{
    ScopedTempDir dir;
    constexpr int PageCount = 8000;
    constexpr int Kills = 200;
    const QByteArray original = PageFileBytes(PageCount);
    WriteBytes(dir.File("PAGES.DAT"), original);

    // Kills land anywhere from the child's start to three rewrites later, a rewrite being timed
    // here on this machine's disk (the mean of three).
    const auto timed = std::chrono::steady_clock::now();
    // Rewrites keeping all pages, to time one rewrite of the full file without changing it.
    for (int i = 0; i < 3; ++i) {
        FileLayer files;
        ScriptedDialogs dialogs;
        ASSERT_EQ(OpenAndRewrite(files, dialogs, "PAGES.DAT", PageCount).outcome, RewriteOutcome::Rewritten);
    }
    const auto oneRewrite =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed) / 3;
    // The kills' timing comes from a fixed seed; TALLIMOR_KILL_SEED tries another.
    const char *seedText = std::getenv("TALLIMOR_KILL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20260101u;
    SCOPED_TRACE(::testing::Message() << "kill seed " << seed << " (TALLIMOR_KILL_SEED=" << seed
                                      << " repeats it)");
    std::mt19937 random(seed);
    // A kill can land anywhere from zero to three rewrites' time after the child reports ready.
    std::uniform_int_distribution<long> delayMicroseconds(0, oneRewrite.count() * 3);
    // The last state known to be whole, pages first..last of the original.
    PageRun run{true, 1, PageCount};
    int torn = 0;
    int killedMidway = 0;
    int rewritesDone = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 0; kill < Kills; ++kill) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            RewriteUntilKilled(ready[1]);
        char signal;
        // Blocks until the child has started, so its start-up cost is kept out of the delay.
        ASSERT_EQ(read(ready[0], &signal, 1), 1);
        close(ready[0]);
        close(ready[1]);
        usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child only stops on its own when an open or a rewrite fails, and its exit code tells
        // which one.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

        const PageRun now = ReadRun(ReadBytes(dir.File("PAGES.DAT")), original);
        // Whole, and reached from the run before by whole rewrites only.
        if (!now.whole || now.first < run.first || now.last > run.last) {
            ++torn;  // put the last whole state back and go on counting
            // Puts back the last whole run, so later kills are still judged against a valid file.
            WriteBytes(dir.File("PAGES.DAT"),
                       original.mid(static_cast<qsizetype>(run.first - 1) * RecordLength,
                                    static_cast<qsizetype>(run.last - run.first + 1) * RecordLength));
            continue;
        }
        // Each completed rewrite removes one page from one end. Going from 1..8000 to 3..7999, for
        // example, means 2 + 1 = 3 rewrites.
        const int done = (now.first - run.first) + (run.last - now.last);
        rewritesDone += done;
        // A temporary file left on disk means the kill came in the middle of a rewrite.
        if (QFileInfo::exists(dir.File("~~Tmp~~.Tmp")))
            ++killedMidway;
        run = now;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int newFilesLeft = 0;
    // Counts the entries left by kills whose names end in ".New".
    for (const QString &name : Entries(dir.Path()))
        newFilesLeft += name.endsWith(".New");
    std::printf("[ kill test ] %d kills, %d torn page files, %d rewrites completed, %d kills left a temporary "
                "file, %d new files left by kills, %.1f s, one rewrite %.1f ms, seed %u\n",
                Kills, torn, rewritesDone, killedMidway, newFilesLeft, seconds, oneRewrite.count() / 1000.0, seed);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(killedMidway, 0) << "no kill came in the middle of a rewrite";
    EXPECT_GT(rewritesDone, 0);
    EXPECT_LE(newFilesLeft, 1);  // a new file left by one kill is taken over by the next rewrite

    // The next rewrite after all that works and clears the temporary file away.
    FileLayer files;
    ScriptedDialogs dialogs;
    // Keeps one page fewer than the run holds, so this rewrite really changes the file, and the
    // temporary and new files left by kills must be gone afterwards.
    const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", run.last - run.first);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

}  // namespace
}  // namespace tallimor
