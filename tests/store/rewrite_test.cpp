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

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::Entries;
using testing::FaultyFileSystem;
using testing::FileOfPages;
using testing::Op;
using testing::OpenPageFile;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

struct Rewritten {
    RewriteOutcome outcome;
    std::int16_t fileNumber;
};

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
    const Rewritten result = OpenAndRewrite(files, dialogs, "OTHER/PLACE/PAGES.DAT", 4, 3);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(page), FileOfPages({1, 2, 4, 5}));
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(page).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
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
    files.Open(1, "NOTES", ModeInput, 0);
    const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", 3);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(result.fileNumber, 1);  // the lowest free number once everything was closed
    EXPECT_EQ(files.OpenCount(), 1);
    EXPECT_EQ(files.NameOf(1), QStringLiteral("PAGES.DAT"));
    FileLayer other;
    EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), FileErrors::AlreadyOpen);
}

TEST(RewriteTest, ReopenFailureLeavesTheRewrittenFileClosed)
{
    struct Row {
        int hostError;
        int answer;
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
        fs.Add({Op::Open, row.hostError, 0, 1, "PAGES.DAT", false});
        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", 4, 0}, fileNumber), RewriteOutcome::ReopenFailed);
        EXPECT_EQ(fileNumber, 0);
        EXPECT_EQ(files.OpenCount(), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(row.text));
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(4));
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
        FileLayer other;  // nothing is left locked
        EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), 0);
    }
}

TEST(RewriteFaultTest, AFailureAtAnyStepLeavesThePageFileWhole)
{
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        std::int32_t count;
        const char *text;
        bool otherFileOpen;
    };
    const Row rows[] = {
        {"temporary file cannot be created", {Op::Open, EACCES, 0, 1, "~~Tmp~~.Tmp", false}, 4,
         "~~Tmp~~.Tmp could not be opened: permission denied.", false},
        {"temporary file's device is away", {Op::Open, ENXIO, 0, 1, "~~Tmp~~.Tmp", false}, 4,
         "That device appears to be unavailable.", false},
        {"temporary file made but not opened", {Op::StatOpen, EIO, 0, 1, {}, false}, 4, "The disk is full.", false},
        {"temporary file cannot be emptied", {Op::Truncate, EIO, 0, 1, {}, false}, 4,
         "The file ~~Tmp~~.Tmp could not be read or written: input/output error.", false},
        {"page cannot be read", {Op::ReadAt, EIO, 0, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: input/output error.", false},
        {"page file shorter than counted", {Op::ReadAt, 0, 0, 0, {}, false}, 6,
         "This file has a nonstandard end-of-file marker, or an attempt was made to read beyond the end-of-file "
         "marker.", false},
        {"temporary file cannot be written", {Op::WriteAt, ENOSPC, 0, 1, {}, true}, 4,
         "The file ~~Tmp~~.Tmp could not be read or written: no space left on device.", false},
        {"page file cannot be looked at", {Op::StatOpen, EIO, 1, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: input/output error.", false},
        {"new file cannot be created", {Op::Open, EACCES, 0, 1, ".New", false}, 4,
         "The file PAGES.DAT could not be read or written: permission denied.", false},
        {"new file made but not opened", {Op::StatOpen, EIO, 2, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: input/output error.", false},
        {"new file made but not locked", {Op::Lock, ENOLCK, 1, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: no locks available.", false},
        {"new file cannot be written", {Op::WriteAt, ENOSPC, 1, 1, {}, true}, 4,
         "The file PAGES.DAT could not be read or written: no space left on device.", false},
        {"new file's permissions cannot be set", {Op::SetPermissions, EPERM, 0, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: operation not permitted.", false},
        {"new file cannot be flushed", {Op::Sync, EIO, 0, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: input/output error.", false},
        {"another file cannot be closed", {Op::Close, EIO, 0, 1, {}, false}, 4,
         "The file NOTES could not be read or written: input/output error.", true},
        {"new file cannot be renamed", {Op::Rename, EXDEV, 0, 1, {}, false}, 4,
         "The file PAGES.DAT could not be read or written: invalid cross-device link.", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        WriteBytes(dir.File("NOTES"), "x");
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Cancel);
        if (row.otherFileOpen)
            files.Open(files.FreeHandle(), "NOTES", ModeInput, 0);
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        if (row.fault.error)
            fs.Add(row.fault);

        EXPECT_EQ(RewriteThroughTemp(files, dialogs, {"PAGES.DAT", row.count, 0}, fileNumber),
                  RewriteOutcome::Failed);

        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(row.text));
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        EXPECT_EQ(Entries(dir.Path()), (QStringList{"NOTES", "PAGES.DAT"}));
        // The page file is open again and usable, and still kept from other programs.
        ASSERT_NE(fileNumber, 0);
        ASSERT_TRUE(files.IsOpen(fileNumber));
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
    };
    const Row rows[] = {
        {"directory cannot be flushed", {Op::SyncDirectory, EIO, 0, 1, {}, false}, {"PAGES.DAT"}},
        {"temporary file cannot be deleted", {Op::Remove, EACCES, 0, 1, "~~Tmp~~.Tmp", false}, {"PAGES.DAT", "~~Tmp~~.Tmp"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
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

TEST(RewriteTest, TemporaryFileHeldByAnotherProgramIsNotTouched)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    WriteBytes(dir.File("~~Tmp~~.Tmp"), FileOfPages({9}));
    FileLayer elsewhere;
    OpenPageFile(elsewhere, TempFileName);
    FileLayer files;
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", 4);
    EXPECT_EQ(result.outcome, RewriteOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That file is already open."));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
    EXPECT_EQ(ReadBytes(dir.File("~~Tmp~~.Tmp")), FileOfPages({9}));
    EXPECT_TRUE(files.IsOpen(result.fileNumber));
}

// Which pages a page file holds: a run first..last of the numbered pages, or nothing when the
// file is anything else (torn).
struct PageRun {
    bool whole = false;
    int first = 0;
    int last = 0;
};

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
    if (write(ready, "r", 1) != 1)
        _exit(4);
    for (int round = 0;; ++round) {
        std::int16_t fileNumber = OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, false);
        if (!fileNumber)
            _exit(2);
        const std::int32_t count = CountRecords(files, fileNumber);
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
    for (int i = 0; i < 3; ++i) {
        FileLayer files;
        ScriptedDialogs dialogs;
        ASSERT_EQ(OpenAndRewrite(files, dialogs, "PAGES.DAT", PageCount).outcome, RewriteOutcome::Rewritten);
    }
    const auto oneRewrite =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed) / 3;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayMicroseconds(0, oneRewrite.count() * 3);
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
        ASSERT_EQ(read(ready[0], &signal, 1), 1);
        close(ready[0]);
        close(ready[1]);
        usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

        const PageRun now = ReadRun(ReadBytes(dir.File("PAGES.DAT")), original);
        // Whole, and reached from the run before by whole rewrites only.
        if (!now.whole || now.first < run.first || now.last > run.last) {
            ++torn;  // put the last whole state back and go on counting
            WriteBytes(dir.File("PAGES.DAT"),
                       original.mid(static_cast<qsizetype>(run.first - 1) * RecordLength,
                                    static_cast<qsizetype>(run.last - run.first + 1) * RecordLength));
            continue;
        }
        const int done = (now.first - run.first) + (run.last - now.last);
        rewritesDone += done;
        if (QFileInfo::exists(dir.File("~~Tmp~~.Tmp")))
            ++killedMidway;
        run = now;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int newFilesLeft = 0;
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
    const Rewritten result = OpenAndRewrite(files, dialogs, "PAGES.DAT", run.last - run.first);
    EXPECT_EQ(result.outcome, RewriteOutcome::Rewritten);
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

}  // namespace
}  // namespace tallimor
