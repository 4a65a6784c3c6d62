// Cutting a page file and deleting a page of it in place, the failures, and kills in the middle of it.
#include "store/shorten.h"

#include "store/guarded_open.h"
#include "store/journal.h"
#include "tests/store/store_test_util.h"
#include "tests/support/children.h"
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
#include <set>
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
using testing::FileOfPages;
using testing::ModeOf;
using testing::Op;
using testing::OpenPageFile;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

struct Shortened {
    ShortenOutcome outcome;
    std::int16_t fileNumber;
};

ino_t InodeOf(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

Shortened OpenAndShorten(FileLayer &files, Dialogs &dialogs, const QString &name, std::int32_t count,
                         std::int32_t skip = 0)
{
    std::int16_t fileNumber = OpenPageFile(files, name);
    const ShortenOutcome outcome = ShortenInPlace(files, dialogs, {name, count, skip}, fileNumber);
    return {outcome, fileNumber};
}

TEST(ShortenTest, NothingOpenDoesNothing)
{
    ScopedTempDir dir;
    FileLayer files;
    ScriptedDialogs dialogs;
    std::int16_t fileNumber = 0;
    EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 3, 0}, fileNumber), ShortenOutcome::NothingOpen);
    EXPECT_EQ(fileNumber, 0);
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(ShortenTest, KeepsTheCountedPagesAndLeavesNothingBehind)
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
        {"page 2 left out of a file with an incomplete tail", PageFileBytes(3) + "xyz", 2, 2,
         FileOfPages({1, 3})},
        {"only page left out", PageFileBytes(1), 0, 1, QByteArray()},
        {"no pages", PageFileBytes(2), 0, 0, QByteArray()},
        {"nothing to cut", PageFileBytes(3), 3, 0, PageFileBytes(3)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), row.before);
        const ino_t inode = InodeOf(dir.File("PAGES.DAT"));
        FileLayer files;
        ScriptedDialogs dialogs;
        const Shortened result = OpenAndShorten(files, dialogs, "PAGES.DAT", row.count, row.skip);
        EXPECT_EQ(result.outcome, ShortenOutcome::Done);
        EXPECT_TRUE(dialogs.boxes.empty());
        ASSERT_TRUE(files.IsOpen(result.fileNumber));
        EXPECT_EQ(files.OpenCount(), 1);
        EXPECT_EQ(CountRecords(files, result.fileNumber), row.count);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), row.after);
        EXPECT_EQ(InodeOf(dir.File("PAGES.DAT")), inode);  // the same file, changed in place
        files.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    }
}

// Cutting nothing writes nothing: no journal, no write, no flush.
TEST(ShortenTest, AFileWithNothingToCutIsNotWritten)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    FaultyFileSystem fs;
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    EXPECT_EQ(OpenAndShorten(files, dialogs, "PAGES.DAT", 5).outcome, ShortenOutcome::Done);
    EXPECT_EQ(fs.Calls(Op::WriteAt), 0);
    EXPECT_EQ(fs.Calls(Op::Truncate), 0);
    EXPECT_EQ(fs.Calls(Op::SyncData) + fs.Calls(Op::Sync), 0);
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

// Leaving a file another program moved away, with nothing to cut: nothing is said, as nothing
// needed doing.
TEST(ShortenTest, AMovedFileWithNothingToCutIsLeftWithoutAWord)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    FileLayer files;
    ScriptedDialogs dialogs;
    std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
    ASSERT_TRUE(QFile::rename(dir.File("PAGES.DAT"), dir.File("MOVED.DAT")));
    EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 5, 0}, handle), ShortenOutcome::Done);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ReadBytes(dir.File("MOVED.DAT")), PageFileBytes(5));
}

TEST(ShortenTest, FivePagesWithCountFourEndAt436Bytes)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    FileLayer files;
    ScriptedDialogs dialogs;
    OpenAndShorten(files, dialogs, "PAGES.DAT", 4);
    EXPECT_EQ(QFileInfo(dir.File("PAGES.DAT")).size(), 436);
}

TEST(ShortenTest, PageFileInAnotherDirectoryIsShortenedInPlace)
{
    ScopedTempDir dir;
    QDir(dir.Path()).mkpath("Other/Place");
    const QString page = dir.File("Other/Place/Pages.dat");
    WriteBytes(page, PageFileBytes(5));
    ASSERT_EQ(chmod(QFile::encodeName(page).constData(), 0640), 0);
    FileLayer files;
    ScriptedDialogs dialogs;
    const Shortened result = OpenAndShorten(files, dialogs, "OTHER/PLACE/PAGES.DAT", 4, 3);
    EXPECT_EQ(result.outcome, ShortenOutcome::Done);
    EXPECT_EQ(ReadBytes(page), FileOfPages({1, 2, 4, 5}));
    EXPECT_EQ(ModeOf(page) & 07777, 0640u);
    EXPECT_EQ(files.PathOf(result.fileNumber), QByteArray("Other/Place/Pages.dat"));
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), QStringList{"Other"});
    EXPECT_EQ(Entries(dir.File("Other/Place")), QStringList{"Pages.dat"});
}

// A page file named through a symbolic link: the link stays a link, and the file it leads to
// holds the pages afterwards.
TEST(ShortenTest, APageFileReachedThroughALinkIsShortenedWhereItLies)
{
    ScopedTempDir dir;
    QDir(dir.Path()).mkpath("Real");
    const QString target = dir.File("Real/Pages.dat");
    WriteBytes(target, PageFileBytes(5));
    ASSERT_TRUE(QFile::link("Real/Pages.dat", dir.File("LINK.DAT")));
    FileLayer files;
    ScriptedDialogs dialogs;

    const Shortened result = OpenAndShorten(files, dialogs, "LINK.DAT", 4, 2);

    EXPECT_EQ(result.outcome, ShortenOutcome::Done);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(QFileInfo(dir.File("LINK.DAT")).isSymLink());
    EXPECT_EQ(ReadBytes(target), FileOfPages({1, 3, 4, 5}));
    WriteRecord(files, result.fileNumber, 5, testing::NumberedPage(9));
    EXPECT_EQ(ReadBytes(target), FileOfPages({1, 3, 4, 5, 9}));
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"LINK.DAT", "Real"}));
    EXPECT_EQ(Entries(dir.File("Real")), QStringList{"Pages.dat"});
}

// Files a rewrite made in other days are no business of the program's now.
TEST(ShortenTest, ATemporaryFileLeftThereIsLeftAlone)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(3));
    WriteBytes(dir.File("~~Tmp~~.Tmp"), FileOfPages({7, 8, 9, 10, 11, 12}));
    WriteBytes(dir.File(".~~Tmp~~.New"), FileOfPages({7}));
    FileLayer files;
    ScriptedDialogs dialogs;
    EXPECT_EQ(OpenAndShorten(files, dialogs, "PAGES.DAT", 2, 1).outcome, ShortenOutcome::Done);
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3}));
    files.CloseAll();
    EXPECT_EQ(ReadBytes(dir.File("~~Tmp~~.Tmp")), FileOfPages({7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ReadBytes(dir.File(".~~Tmp~~.New")), FileOfPages({7}));
    EXPECT_EQ(Entries(dir.Path()), (QStringList{".~~Tmp~~.New", "PAGES.DAT", "~~Tmp~~.Tmp"}));
}

// Each step of a change that can fail, failing. Before the page file is touched nothing of it
// changes; once it is, what it had is put back. Either way it stays open, locked and whole.
TEST(ShortenFaultTest, AFailureAtAnyStepLeavesThePageFileWhole)
{
    struct Row {
        const char *what;
        FaultyFileSystem::Fault fault;
        const char *reason;  // %1: the journal's name and folder, as in "X in FOLDER"
        std::int32_t count = 4;
        std::int32_t skip = 1;
    };
    const QByteArray beside = QFile::encodeName(testing::JournalOf("PAGES.DAT"));
    const Row rows[] = {
        {"the journal cannot be made beside the file",
         {Op::Open, EIO, 0, 1, beside, false},
         "its journal file %1 could not be made (input/output error)"},
        // A folder that takes no new file sends the journal to the program's folder; here that
        // is the same folder, and it takes none either.
        {"the journal cannot be made in either place",
         {Op::Open, EACCES, 0, -1, beside, false},
         "its journal file %2 could not be made (permission denied)"},
        {"the journal cannot be written",
         {Op::WriteAt, ENOSPC, 0, 1, {}, true},
         "its journal file %1 could not be written (no space left on device)"},
        {"the journal cannot be flushed",
         {Op::SyncData, EIO, 0, 1, {}, false},
         "its journal file %1 could not be written (input/output error)"},
        {"the journal's folder cannot be flushed",
         {Op::SyncDirectory, EIO, 0, 1, {}, false},
         "its journal file %1 could not be written (input/output error)"},
        {"the change cannot be locked against readers",
         {Op::LockRange, ENOLCK, 0, 1, {}, false},
         "no locks available"},
        {"a page cannot be read", {Op::ReadAt, EIO, 0, 1, {}, false}, "input/output error"},
        // The journal's slot goes out in one write, then the page file's pieces.
        {"the page file cannot be written", {Op::WriteAt, EIO, 1, 1, {}, true}, "input/output error"},
        {"the page file cannot be cut", {Op::Truncate, EROFS, 0, 1, {}, false}, "read-only file system"},
        {"the page file cannot be flushed", {Op::SyncData, EIO, 1, 1, {}, false}, "input/output error"},
        {"the page file is shorter than counted",
         {Op::ReadAt, 0, 0, 0, {}, false},
         "This file has a nonstandard end-of-file marker, or an attempt was made to read beyond the "
         "end-of-file "
         "marker.",
         6,
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        FaultyFileSystem fs;
        FileLayer files(fs);
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        const QString journal = testing::JournalOf("PAGES.DAT");
        if (row.fault.error)
            fs.Add(row.fault);

        EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", row.count, row.skip}, fileNumber),
                  ShortenOutcome::Failed);

        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The program's folder is the current one, which is the page file's here.
        const FileStatus status = testing::StatusOf(dir.File("PAGES.DAT"));
        const QString fallback =
            QStringLiteral("%1.%2-%3").arg(journal).arg(status.device, 0, 16).arg(status.inode, 0, 16);
        QString reason = QString::fromUtf8(row.reason);
        reason.replace(QStringLiteral("%1"), journal + " in " + dir.Path());
        reason.replace(QStringLiteral("%2"), fallback + " in " + dir.Path());
        if (reason.endsWith(u'.'))
            EXPECT_EQ(dialogs.boxes[0].text, reason);
        else
            EXPECT_EQ(
                dialogs.boxes[0].text,
                QStringLiteral("Page %1 of PAGES.DAT could not be deleted: %2.").arg(row.skip).arg(reason));
        EXPECT_EQ(dialogs.boxes[0].title, FileErrorTitle);
        // The page file is open and usable, and still kept from other programs.
        ASSERT_NE(fileNumber, 0);
        ASSERT_TRUE(files.IsOpen(fileNumber));
        EXPECT_EQ(CountRecords(files, fileNumber), 5);
        PageRecord page;
        ReadRecord(files, fileNumber, 5, page);
        EXPECT_EQ(page, testing::NumberedPage(5));
        FileLayer other;
        EXPECT_EQ(testing::ErrorOf([&] { OpenPageFile(other, "PAGES.DAT"); }), FileErrors::AlreadyOpen);
        // And the next change goes through.
        fs.Clear();
        EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 4, 1}, fileNumber), ShortenOutcome::Done);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3, 4, 5}));
        files.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
        // Nothing is left to play into the file when it is opened again.
        FileLayer again;
        OpenPageFile(again, "PAGES.DAT");
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3, 4, 5}));
    }
}

// A change the page file took only in part, which cannot be taken back: a failure while its
// old bytes are put back, or in a later step of a move longer than one step. The change stays in
// the journal, the file is left, and the next open finishes the change.
TEST(ShortenFaultTest, AChangeCutShortIsFinishedWhenTheFileIsOpenedAgain)
{
    struct Row {
        const char *what;
        int pages;
        FaultyFileSystem::Fault fault;
    };
    // Only the last step of a move sets the file's length: the first cut fails there.
    const Row rows[] = {
        {"the cut fails, and so does putting the old bytes back", 5, {Op::Truncate, EIO, 0, 2, {}, false}},
        {"a move of more than one step fails in its last step",
         static_cast<int>(StepBytes / RecordLength) + 100,
         {Op::Truncate, EIO, 0, 1, {}, false}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        const QByteArray before = PageFileBytes(row.pages);
        WriteBytes(dir.File("PAGES.DAT"), before);
        FaultyFileSystem fs;
        FileLayer files(fs);
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        fs.Add(row.fault);

        EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", row.pages - 1, 1}, fileNumber),
                  ShortenOutcome::Unfinished);

        EXPECT_EQ(fileNumber, 0);
        EXPECT_EQ(files.OpenCount(), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  QStringLiteral("Page 1 of PAGES.DAT was only partly deleted (input/output error). Tallimor "
                                 "keeps the change in its journal file %1 in %2, the record it keeps of a "
                                 "change while it makes it, and finishes it the next time you open "
                                 "PAGES.DAT; until then PAGES.DAT is closed.")
                      .arg(testing::JournalOf("PAGES.DAT"), dir.Path()));
        EXPECT_NE(ReadBytes(dir.File("PAGES.DAT")), before.mid(RecordLength));
        EXPECT_EQ(Entries(dir.Path()), (QStringList{testing::JournalOf("PAGES.DAT"), "PAGES.DAT"}));

        fs.Clear();
        FileLayer again;
        ScriptedDialogs quiet;
        const std::int16_t reopened =
            OpenGuarded(again, quiet, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
        ASSERT_NE(reopened, 0);
        EXPECT_TRUE(quiet.boxes.empty());
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), before.mid(RecordLength));
        EXPECT_EQ(CountRecords(again, reopened), row.pages - 1);
        again.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    }
}

TEST(ShortenFaultTest, AJournalThatCannotBeRetiredLosesNothing)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    FaultyFileSystem fs;
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
    // The journal takes its record, and then nothing more: its retirement fails.
    fs.Add({Op::WriteAt, EIO, 1, -1, "~~Jnl~~", false});
    EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 4, 2}, fileNumber), ShortenOutcome::Done);
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({1, 3, 4, 5}));
    // Still whole: should a power cut keep it after the file is left, it is played again at the
    // next open, and gives the same pages.
    const QString journal = testing::JournalOf("PAGES.DAT");
    const QByteArray whole = ReadBytes(dir.File(journal));
    EXPECT_TRUE(whole.startsWith("TLMJRNL3"));
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    WriteBytes(dir.File(journal), whole);
    fs.Clear();
    FileLayer again;
    OpenPageFile(again, "PAGES.DAT");
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({1, 3, 4, 5}));
}

// Set-ups another program or a careless user could leave at the journal's name, or a page file
// another program moves or replaces. A file that a planted link leads to keeps its bytes and its
// mode; only the page file takes pages, and only while it has its name.
TEST(ShortenHostileTest, NothingButThePageFileIsWritten)
{
    const QByteArray otherPages = FileOfPages({11, 12, 13, 14, 15});
    const QString moved = QStringLiteral(
        "Page 1 of PAGES.DAT could not be deleted: another program has moved or replaced it, and it was left "
        "as that program made it; open it again to see what it holds now.");
    const QString movedWhile = QStringLiteral(
        "Page 1 of PAGES.DAT could not be deleted: another program moved or replaced it while it was being "
        "changed, so the change went into the file that no longer has that name; open it again to see what "
        "it "
        "holds now.");
    // Run in the directory with the page file open; the journal's name is given.
    using SetUp = std::function<void(FaultyFileSystem &, const QByteArray &)>;
    const SetUp linkToVictim = [](FaultyFileSystem &, const QByteArray &journal) {
        ASSERT_EQ(symlink("VICTIM", journal.constData()), 0);
    };
    const SetUp linkToNothing = [](FaultyFileSystem &, const QByteArray &journal) {
        ASSERT_EQ(symlink("GONE", journal.constData()), 0);
    };
    const SetUp pipe = [](FaultyFileSystem &, const QByteArray &journal) {
        ASSERT_EQ(mkfifo(journal.constData(), 0644), 0);
    };
    const SetUp hardLinkToVictim = [](FaultyFileSystem &, const QByteArray &journal) {
        ASSERT_EQ(link("VICTIM", journal.constData()), 0);
    };
    const SetUp folder = [](FaultyFileSystem &, const QByteArray &journal) {
        ASSERT_EQ(mkdir(journal.constData(), 0755), 0);
    };
    auto replacePageFile = [&] {
        WriteBytes("OTHER.DAT", otherPages);
        ASSERT_EQ(std::rename("OTHER.DAT", "PAGES.DAT"), 0);
    };
    const SetUp replacedBefore = [&](FaultyFileSystem &, const QByteArray &) { replacePageFile(); };
    const SetUp replacedWhile = [&](FaultyFileSystem &fs, const QByteArray &) {
        fs.Add({Op::Truncate, 0, 0, 1, {}, false, replacePageFile});
    };
    struct Row {
        const char *what;
        SetUp setUp;
        ShortenOutcome outcome;
        QString box;  // empty for none; "*" for one about the journal's name
        QByteArray pagesAfter;
        QStringList entriesAfter;  // once the page file is closed
    };
    const QStringList clean{"PAGES.DAT", "VICTIM"};
    const QStringList taken{"*", "PAGES.DAT", "VICTIM"};
    const QByteArray whole = PageFileBytes(5);
    const auto failed = ShortenOutcome::Failed;
    const Row rows[] = {
        // Whatever else has the journal's name is left as it is, and the change is refused.
        {"a link at the journal's name", linkToVictim, failed, "*", whole, taken},
        {"a link to a missing file at the journal's name", linkToNothing, failed, "*", whole, taken},
        {"a pipe at the journal's name", pipe, failed, "*", whole, taken},
        {"a second name of another file at the journal's name", hardLinkToVictim, failed, "*", whole, taken},
        {"a folder at the journal's name", folder, failed, "*", whole, taken},
        {"the page file renamed over by another program", replacedBefore, failed, moved, otherPages, clean},
        {"the page file renamed over while it is changed", replacedWhile, failed, movedWhile, otherPages,
         clean},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        WriteBytes(dir.File("VICTIM"), "precious");
        ASSERT_EQ(chmod(QFile::encodeName(dir.File("VICTIM")).constData(), 0640), 0);
        FaultyFileSystem fs;
        FileLayer files(fs);
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        std::int16_t fileNumber = OpenPageFile(files, "PAGES.DAT");
        const QByteArray journal = QFile::encodeName(testing::JournalOf("PAGES.DAT"));
        row.setUp(fs, journal);
        if (!row.box.isEmpty())
            dialogs.QueueAnswer(Answer::Ok);

        EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 4, 1}, fileNumber), row.outcome);

        EXPECT_EQ(ReadBytes(dir.File("VICTIM")), QByteArray("precious"));
        EXPECT_EQ(ModeOf(dir.File("VICTIM")) & 07777, 0640u);
        EXPECT_TRUE(S_ISREG(ModeOf(dir.File("PAGES.DAT"))));
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), row.pagesAfter);
        ASSERT_EQ(dialogs.boxes.size(), row.box.isEmpty() ? 0u : 1u);
        if (row.box == "*") {
            EXPECT_EQ(
                dialogs.boxes[0].text,
                QStringLiteral("Page 1 of PAGES.DAT could not be deleted: the name of its journal file, "
                               "%1 in %2, is taken by a file Tallimor did not make; move that file "
                               "away and try again.")
                    .arg(QFile::decodeName(journal), dir.Path()));
        } else if (!row.box.isEmpty()) {
            EXPECT_EQ(dialogs.boxes[0].text, row.box);
        }
        // A page file another program's file took the place of is no longer the editor's.
        if (row.pagesAfter == otherPages) {
            EXPECT_EQ(fileNumber, 0);
            EXPECT_EQ(files.OpenCount(), 0);
        } else {
            ASSERT_TRUE(files.IsOpen(fileNumber));
            EXPECT_EQ(files.Length(fileNumber), row.pagesAfter.size());
        }
        files.CloseAll();
        QStringList expected = row.entriesAfter;
        expected.replaceInStrings("*", QFile::decodeName(journal));
        expected.sort();
        EXPECT_EQ(Entries(dir.Path()), expected);
    }
}

// A page file on another file system than the program's folder (a memory file system): its
// journal lies beside it, or, where its folder takes no new file, in the program's folder, on
// the other file system. Either way the page file is changed in place, and the journal goes when
// the file is left.
TEST(ShortenTest, APageFileOnAnotherFileSystemIsChangedInPlace)
{
    struct Row {
        const char *what;
        bool folderTakesNoFile;
    };
    const Row rows[] = {
        {"the journal beside the page file", false},
        {"the journal in the program's folder", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tallimor-XXXXXX"));
        ScopedTempDir dir;
        struct stat here;
        struct stat there;
        if (!elsewhere.isValid() || stat(".", &here) != 0 ||
            stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
            GTEST_SKIP() << "no second file system to put the page file on";
        const QString page = elsewhere.filePath("PAGES.DAT");
        WriteBytes(page, PageFileBytes(5));
        ASSERT_EQ(chmod(QFile::encodeName(page).constData(), 0640), 0);
        const ino_t inode = InodeOf(page);
        FaultyFileSystem fs;
        if (row.folderTakesNoFile)  // neither a journal nor a lock file
            fs.Add({Op::Open, EACCES, 0, -1, QFile::encodeName(elsewhere.filePath(".~~")), false});
        FileLayer files(fs);
        ScriptedDialogs dialogs;

        const Shortened result = OpenAndShorten(files, dialogs, page, 4, 2);

        EXPECT_EQ(result.outcome, ShortenOutcome::Done);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(ReadBytes(page), FileOfPages({1, 3, 4, 5}));
        EXPECT_EQ(ModeOf(page) & 07777, 0640u);
        EXPECT_EQ(InodeOf(page), inode);
        // The journal, until the file is left.
        if (row.folderTakesNoFile) {
            EXPECT_EQ(Entries(elsewhere.path()), QStringList{"PAGES.DAT"});
            EXPECT_EQ(Entries(dir.Path()), QStringList{QStringLiteral("%1.%2-%3")
                                                           .arg(testing::JournalOf("PAGES.DAT"))
                                                           .arg(there.st_dev, 0, 16)
                                                           .arg(inode, 0, 16)});
        } else {
            EXPECT_EQ(Entries(elsewhere.path()),
                      (QStringList{testing::JournalOf("PAGES.DAT"), ".~~Lck~~.PAGES.DAT", "PAGES.DAT"}));
            EXPECT_TRUE(Entries(dir.Path()).isEmpty());
        }
        files.CloseAll();
        EXPECT_EQ(Entries(elsewhere.path()), QStringList{"PAGES.DAT"});
        EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    }
}

// A page file whose folder takes no new file has its journal made in the program's folder; when
// that folder was removed meanwhile, the box names it. A name typed without a folder part then
// names the folder that is gone too.
TEST(ShortenFaultTest, AJournalThatCannotBeMadeNamesItsFolder)
{
    ScopedTempDir dir;
    QTemporaryDir pages;
    const QString page = pages.filePath("PAGES.DAT");
    WriteBytes(page, PageFileBytes(3));
    ASSERT_TRUE(QDir().mkpath(dir.File("work")));
    ASSERT_EQ(chdir(QFile::encodeName(dir.File("work")).constData()), 0);
    FaultyFileSystem fs;
    fs.Add({Op::Open, EACCES, 0, -1, QFile::encodeName(pages.filePath(".~~")), false});
    FileLayer files(fs);
    files.SetFolderName(dir.File("work"));
    ScriptedDialogs dialogs;
    std::int16_t handle = OpenPageFile(files, page);
    const FileStatus status = testing::StatusOf(page);
    ASSERT_TRUE(QDir(dir.File("work")).removeRecursively());
    dialogs.QueueAnswer(Answer::Ok);
    EXPECT_EQ(ShortenInPlace(files, dialogs, {page, 2, 1}, handle), ShortenOutcome::Failed);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(
        dialogs.boxes[0].text,
        QStringLiteral("Page 1 of %1 could not be deleted: its journal file %2.%3-%4 in %5 could not be "
                       "made (no such file or directory).")
            .arg(page, testing::JournalOf("PAGES.DAT"))
            .arg(status.device, 0, 16)
            .arg(status.inode, 0, 16)
            .arg(dir.File("work")));
    EXPECT_EQ(ReadBytes(page), PageFileBytes(3));
    EXPECT_EQ(Entries(pages.path()), QStringList{"PAGES.DAT"});

    // A name without a folder part, typed now, names the folder that is gone.
    dialogs.QueueAnswer(Answer::Ok);
    EXPECT_EQ(OpenGuarded(files, dialogs, "NEW.DAT", ModeRandom, RecordLength, Confirm::On), 0);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(
        dialogs.boxes[1].text,
        QStringLiteral("NEW.DAT could not be opened: the folder %1, where it would be, no longer exists.")
            .arg(dir.File("work")));
}

// A name that leads to the temporary file or to a journal, through links or as another name of
// it, is refused like the temporary file's own name: a page file there would be destroyed.
TEST(ShortenTest, ANameLeadingToTheTemporaryFileIsRefused)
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
        {"a link by its full path, in capitals",
         nullptr,
         {{"TMPLINK", "/~~TMP~~.TMP"}},
         nullptr,
         "TMPLINK",
         true},
        {"a second name of it", Temp, {}, "HARDLINK", "HARDLINK", true},
        {"a journal's name", nullptr, {}, nullptr, "~~JNL~~.803-1A", true},
        {"a link to a journal", nullptr, {{"JLINK", "~~Jnl~~.803-1a"}}, nullptr, "JLINK", true},
        {"a journal beside a page file, in small letters", nullptr, {}, nullptr, ".~~jnl~~.PAGES.DAT", true},
        {"a journal in another folder", nullptr, {}, nullptr, "/tmp/.~~Jnl~~.PAGES.DAT", true},
        {"a link to a journal kept aside",
         nullptr,
         {{"KLINK", "~~Jnl~~.PAGES.DAT.kept-1"}},
         nullptr,
         "KLINK",
         true},
        {"a link to an ordinary page file", "PAGES.DAT", {{"LINK", "PAGES.DAT"}}, nullptr, "LINK", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        if (row.file)
            WriteBytes(row.file, PageFileBytes(1));
        for (const auto &[name, target] : row.links) {
            const QByteArray to = (target[0] == '/' ? QFile::encodeName(dir.Path()) : QByteArray()) + target;
            ASSERT_EQ(symlink(to.constData(), name), 0) << name;
        }
        if (row.secondName) {
            ASSERT_EQ(link(row.file, row.secondName), 0);
        }
        const QStringList before = Entries(dir.Path());
        FileLayer files;
        ScriptedDialogs dialogs;
        if (row.refused)
            dialogs.QueueAnswer(Answer::Ok);

        const std::int16_t handle =
            OpenGuarded(files, dialogs, row.typed, ModeRandom, RecordLength, Confirm::On);

        EXPECT_EQ(IsTempFileName(HostFileSystem(), row.typed), row.refused);
        EXPECT_EQ(handle != 0, !row.refused);
        ASSERT_EQ(dialogs.boxes.size(), row.refused ? 1u : 0u);
        if (row.refused) {
            EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("That filename is illegal."));
        }
        files.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), before);
    }
}

// Two copies of the program started from one folder change their own page files at the same
// moment, over and over. Each checks after every change that its file holds its own pages, all
// of them, and nothing else.
TEST(ShortenTest, TwoCopiesChangingAtOnceKeepToTheirOwnFiles)
{
    ScopedTempDir dir;
    constexpr int Pages = 8;
    constexpr int Rounds = 150;
    struct Copy {
        const char *file;
        int firstPage;
    };
    const Copy copies[] = {{"FIRST.DAT", 1}, {"SECOND.DAT", 10001}};
    auto pagesFrom = [](int first, int count) {
        QByteArray bytes;
        for (int n = first; n < first + count; ++n)
            bytes += EncodeRecord(testing::NumberedPage(n));
        return bytes;
    };
    for (const Copy &copy : copies)
        WriteBytes(dir.File(copy.file), pagesFrom(copy.firstPage, Pages));

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    testing::Children running;
    std::vector<pid_t> children;
    for (const Copy &copy : copies) {
        const pid_t child = running.Fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            char signal;
            if (read(go[0], &signal, 1) != 1)
                _exit(10);
            // Each round drops the first page and adds the next one at the end.
            FileLayer files;
            testing::SilentDialogs dialogs;
            std::int16_t fileNumber =
                OpenGuarded(files, dialogs, copy.file, ModeRandom, RecordLength, Confirm::Off);
            for (int round = 0; round < Rounds; ++round) {
                const ShortenRequest request{copy.file, Pages - 1, 1};
                if (ShortenInPlace(files, dialogs, request, fileNumber) != ShortenOutcome::Done)
                    _exit(11);
                if (ReadBytes(copy.file) != pagesFrom(copy.firstPage + round + 1, Pages - 1))
                    _exit(12);
                WriteRecord(files, fileNumber, Pages, testing::NumberedPage(copy.firstPage + round + Pages));
            }
            files.CloseAll();
            _exit(0);
        }
        children.push_back(child);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(running.Wait(children[i], &status), children[i]);
        ASSERT_TRUE(WIFEXITED(status));
        // 11: a change did not go through; 12: the page file held something else.
        EXPECT_EQ(WEXITSTATUS(status), 0) << copies[i].file;
        EXPECT_EQ(ReadBytes(dir.File(copies[i].file)), pagesFrom(copies[i].firstPage + Rounds, Pages))
            << copies[i].file;
    }
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"FIRST.DAT", "SECOND.DAT"}));
}

// Another program puts new versions of the page file in place by renaming them over it, again
// and again, while the program deletes pages. A version the program did not open is never
// written to, and the program tells the user when the file it holds is no longer at its name.
TEST(ShortenRaceTest, VersionsAnotherProgramRenamesInPlaceAreNeverOverwritten)
{
    ScopedTempDir dir;
    constexpr int Versions = 300;
    constexpr int Pages = 40;
    auto version = [](int v) {
        QByteArray bytes;
        for (int n = 1; n <= Pages; ++n)
            bytes += EncodeRecord(testing::NumberedPage(v * 100 + n));
        return bytes;
    };
    WriteBytes(dir.File("PAGES.DAT"), version(0));
    testing::Children running;
    const pid_t child = running.Fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each version is kept under a second name, for the test to look at afterwards.
        for (int v = 1; v <= Versions; ++v) {
            const QByteArray keep = "KEEP." + QByteArray::number(v);
            WriteBytes(QFile::decodeName(keep), version(v));
            if (link(keep.constData(), "NEXT") != 0 || std::rename("NEXT", "PAGES.DAT") != 0)
                _exit(20);
            usleep(2000);
        }
        _exit(0);
    }
    std::set<ino_t> opened;
    int deletions = 0;
    int told = 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running.Wait(child, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the other program did not finish";
        FileLayer files;
        ScriptedDialogs dialogs;
        std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
        opened.insert(files.StatusOf(handle).inode);
        for (std::int32_t count = CountRecords(files, handle); count > 1 && handle != 0; --count) {
            dialogs.QueueAnswer(Answer::Ok);
            const ShortenOutcome outcome =
                ShortenInPlace(files, dialogs, {"PAGES.DAT", count - 1, 1}, handle);
            if (outcome == ShortenOutcome::Done) {
                ++deletions;
                dialogs.DropUnused();
                continue;
            }
            ASSERT_EQ(outcome, ShortenOutcome::Failed);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_TRUE(dialogs.boxes[0].text.contains("another program") &&
                        dialogs.boxes[0].text.contains("moved or replaced it"))
                << dialogs.boxes[0].text.toStdString();
            EXPECT_EQ(handle, 0);
            ++told;
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // A version the program never opened keeps its bytes; one it opened holds its own last pages,
    // whole, after the deletions it took.
    int untouched = 0;
    for (int v = 1; v <= Versions; ++v) {
        const QString keep = dir.File(QStringLiteral("KEEP.%1").arg(v));
        const QByteArray bytes = ReadBytes(keep);
        if (opened.count(testing::StatusOf(keep).inode)) {
            EXPECT_TRUE(!bytes.isEmpty() && version(v).endsWith(bytes) && bytes.size() % RecordLength == 0)
                << "version " << v << " holds " << bytes.size() << " bytes that are not its own last pages";
            continue;
        }
        EXPECT_EQ(bytes, version(v)) << "version " << v;
        ++untouched;
    }
    std::printf(
        "[ race ] %d versions renamed in place, %d deletions, %d times told the file was replaced, %d "
        "versions never opened and left as they were\n",
        Versions, deletions, told, untouched);
    EXPECT_GT(deletions, 0);
    EXPECT_GT(told, 0);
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
[[noreturn]] void ShortenUntilKilled(int ready)
{
    FileLayer files;
    testing::SilentDialogs dialogs;
    if (write(ready, "r", 1) != 1)
        _exit(4);
    for (int round = 0;; ++round) {
        std::int16_t fileNumber =
            OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
        if (!fileNumber)
            _exit(2);
        const std::int32_t count = CountRecords(files, fileNumber);
        const ShortenRequest request{"PAGES.DAT", count - 1, round % 2 == 0 ? 1 : 0};
        if (ShortenInPlace(files, dialogs, request, fileNumber) != ShortenOutcome::Done)
            _exit(3);
        files.CloseAll();
    }
}

TEST(ShortenKillTest, PageFileIsWholeAfterEveryKill)
{
    ScopedTempDir dir;
    constexpr int PageCount = 8000;
    constexpr int Kills = 200;
    const QByteArray original = PageFileBytes(PageCount);
    WriteBytes(dir.File("PAGES.DAT"), original);

    // Kills land anywhere from the child's start to three changes later, a deletion of the first
    // page being timed here on this machine's disk (the mean of three, on a copy of the file).
    WriteBytes(dir.File("TIMING.DAT"), original);
    const auto timed = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        FileLayer files;
        ScriptedDialogs dialogs;
        ASSERT_EQ(OpenAndShorten(files, dialogs, "TIMING.DAT", PageCount - 1 - i, 1).outcome,
                  ShortenOutcome::Done);
    }
    const auto oneShortening =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed) / 3;
    QFile::remove(dir.File("TIMING.DAT"));
    // The kills' timing comes from a fixed seed; TALLIMOR_KILL_SEED tries another.
    const char *seedText = std::getenv("TALLIMOR_KILL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20260101u;
    SCOPED_TRACE(::testing::Message()
                 << "kill seed " << seed << " (TALLIMOR_KILL_SEED=" << seed << " repeats it)");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayMicroseconds(0, oneShortening.count() * 3);
    PageRun run{true, 1, PageCount};
    int torn = 0;
    int killedMidway = 0;
    int shorteningsDone = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 0; kill < Kills; ++kill) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        testing::Children running;
        const pid_t child = running.Fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ShortenUntilKilled(ready[1]);
        char signal;
        ASSERT_EQ(read(ready[0], &signal, 1), 1);
        close(ready[0]);
        close(ready[1]);
        usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(running.Wait(child, &status), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);

        // A kill in the middle of a change leaves it whole in the journal; the program's next open
        // finishes it, with nothing cleared by hand.
        bool changeInJournal = false;
        for (const QString &name : Entries(dir.Path()))
            changeInJournal |= name.startsWith(".~~Jnl~~.") &&
                               ReadBytes(dir.File(name)).startsWith("TLMJRNL3");
        {
            FileLayer files;
            ScriptedDialogs dialogs;
            ASSERT_NE(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
        }
        const PageRun now = ReadRun(ReadBytes(dir.File("PAGES.DAT")), original);
        // Whole, and reached from the run before by whole changes only.
        if (!now.whole || now.first < run.first || now.last > run.last) {
            ++torn;  // put the last whole state back and go on counting
            WriteBytes(dir.File("PAGES.DAT"),
                       original.mid(static_cast<qsizetype>(run.first - 1) * RecordLength,
                                    static_cast<qsizetype>(run.last - run.first + 1) * RecordLength));
            continue;
        }
        const int done = (now.first - run.first) + (run.last - now.last);
        shorteningsDone += done;
        killedMidway += changeInJournal;
        run = now;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "[ kill test ] %d kills, %d torn page files, %d changes completed, %d kills left a change in "
        "the journal for the next open to finish, %.1f s, one change %.1f ms, seed %u\n",
        Kills, torn, shorteningsDone, killedMidway, seconds, oneShortening.count() / 1000.0, seed);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(killedMidway, 0) << "no kill came in the middle of a change";
    EXPECT_GT(shorteningsDone, 0);

    // The next change after all that works and leaves nothing behind.
    FileLayer files;
    ScriptedDialogs dialogs;
    const Shortened result = OpenAndShorten(files, dialogs, "PAGES.DAT", run.last - run.first);
    EXPECT_EQ(result.outcome, ShortenOutcome::Done);
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

}  // namespace
}  // namespace tallimor
