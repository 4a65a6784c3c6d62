// Page files on media that keep no owners or modes of their own (FAT and exFAT sticks, through
// FUSE or the kernel): every change, a change cut short and finished by the next open, and a
// journal a run left empty. Run in a folder on such a medium by tests/store/fat_media.sh, which
// points TMPDIR there; anywhere else it checks the same on the local disk.
#include "store/guarded_open.h"
#include "store/journal.h"
#include "store/shorten.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::Entries;
using testing::FaultyFileSystem;
using testing::FileOfPages;
using testing::Op;
using testing::PageFileBytes;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

using Step = std::function<void(FileLayer &, Dialogs &, std::int16_t &)>;

Step Save(std::int32_t page, int number)
{
    return [=](FileLayer &files, Dialogs &, std::int16_t &handle) {
        WriteRecord(files, handle, page, testing::NumberedPage(number));
    };
}

Step Shorten(std::int32_t count, std::int32_t skip)
{
    return [=](FileLayer &files, Dialogs &dialogs, std::int16_t &handle) {
        ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", count, skip}, handle), ShortenOutcome::Done);
    };
}

// What the first box said, for a failure message; empty when none was shown.
std::string FirstBox(const ScriptedDialogs &dialogs)
{
    return dialogs.boxes.empty() ? std::string() : dialogs.boxes.front().text.toStdString();
}

// The page file opened as the program opens a file of its own accord, with no box.
std::int16_t OpenQuietly(FileLayer &files, ScriptedDialogs &dialogs)
{
    return OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
}

// Sessions of a page file of five pages, each a run of the program: open, its changes, leave.
// Every session's first change makes the journal, where the medium refuses its owner and mode;
// nothing is told of it, and leaving takes the journal away.
TEST(MediaTest, EverySessionChangesThePageFileAndLeavesNothingElse)
{
    QByteArray saved = PageFileBytes(5);
    saved.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(9)));
    struct Session {
        const char *what;
        QByteArray before;
        std::vector<Step> steps;
        QByteArray after;
    };
    const QByteArray five = PageFileBytes(5);
    const std::vector<Session> sessions = {
        {"save page 2", five, {Save(2, 9)}, saved},
        {"add a page", five, {Save(6, 6)}, PageFileBytes(6)},
        {"delete page 1", five, {Shorten(4, 1)}, FileOfPages({2, 3, 4, 5})},
        {"delete the last page", five, {Shorten(4, 5)}, PageFileBytes(4)},
        {"leave a file with an incomplete page", five + "part", {Shorten(5, 0)}, five},
        {"save, add, delete page 1 in one session",
         five,
         {Save(2, 9), Save(6, 6), Shorten(5, 1)},
         FileOfPages({9, 3, 4, 5, 6})},
    };
    for (const Session &session : sessions) {
        SCOPED_TRACE(session.what);
        ScopedTempDir dir;
        // Twice over: a session must not leave anything that trips the next one's first change.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run == 1 ? "first session" : "second session");
            WriteBytes(dir.File("PAGES.DAT"), session.before);
            {
                FileLayer files;
                ScriptedDialogs dialogs;
                std::int16_t handle = OpenQuietly(files, dialogs);
                ASSERT_NE(handle, 0);
                for (const Step &step : session.steps) {
                    step(files, dialogs, handle);
                    ASSERT_FALSE(::testing::Test::HasFatalFailure());
                }
                EXPECT_TRUE(dialogs.boxes.empty()) << "told: " << FirstBox(dialogs);
            }
            EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), session.after);
            EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
        }
    }
}

// A deletion of page 1 cut short once its journal is whole, at each write to the page file that
// can fail: the next open finishes it with no box, and leaving takes the journal away.
TEST(MediaTest, ADeletionCutShortIsFinishedByTheNextOpen)
{
    struct Cut {
        const char *what;
        FaultyFileSystem::Fault fault;
    };
    const std::vector<Cut> cuts = {
        {"the first write to the page file fails", {Op::WriteAt, EIO, 1, -1, {}, false}},
        {"the page file is cut off half-written", {Op::WriteAt, EIO, 1, -1, {}, true}},
        {"the page file cannot be shortened", {Op::Truncate, EIO, 0, -1, {}, false}},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        {
            FaultyFileSystem fs;
            FileLayer files(fs);
            ScriptedDialogs dialogs;
            dialogs.QueueAnswer(Answer::Ok);  // the box that tells of the change left unfinished
            std::int16_t handle = OpenQuietly(files, dialogs);
            ASSERT_NE(handle, 0);
            fs.Add(cut.fault);
            EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 4, 1}, handle),
                      ShortenOutcome::Unfinished);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
        }
        EXPECT_TRUE(QFile::exists(dir.File(testing::JournalOf("PAGES.DAT"))));
        {
            FileLayer files;
            ScriptedDialogs dialogs;
            EXPECT_NE(OpenQuietly(files, dialogs), 0);
            EXPECT_TRUE(dialogs.boxes.empty()) << "told: " << FirstBox(dialogs);
        }
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3, 4, 5}));
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    }
}

// An empty journal that a run left beside the page file (made, then the run stopped) is the
// program's own on a medium that keeps no owners: the next change takes it and says nothing.
TEST(MediaTest, AnEmptyJournalARunLeftIsTakenByTheNextChange)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    const QByteArray journal = QFile::encodeName(dir.File(testing::JournalOf("PAGES.DAT")));
    const int fd = ::open(journal.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        FileLayer files;
        ScriptedDialogs dialogs;
        std::int16_t handle = OpenQuietly(files, dialogs);
        ASSERT_NE(handle, 0);
        Save(2, 9)(files, dialogs, handle);
        EXPECT_TRUE(dialogs.boxes.empty()) << "told: " << FirstBox(dialogs);
    }
    QByteArray saved = PageFileBytes(5);
    saved.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(9)));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), saved);
    EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
}

// The owner and mode a journal is given, refused the ways media that keep none refuse them
// (FUSE's "not implemented", the kernel's FAT "not permitted", a share's "not supported"): the
// change is made all the same and nothing is told. Any other failure fails the change before the
// page file is touched, and the journal made for it is taken away again.
TEST(MediaTest, AJournalWhoseOwnerOrModeIsRefusedStillKeepsTheChange)
{
    struct Refusal {
        Op op;
        int error;
        bool kept;  // whether the change goes through
    };
    const std::vector<Refusal> refusals = {
        {Op::SetPermissions, ENOSYS, true},     {Op::SetPermissions, EPERM, true},
        {Op::SetPermissions, EOPNOTSUPP, true}, {Op::SetPermissions, EIO, false},
        {Op::SetOwner, ENOSYS, true},           {Op::SetOwner, EPERM, true},
        {Op::SetOwner, EOPNOTSUPP, true},       {Op::SetOwner, EIO, false},
    };
    QByteArray saved = PageFileBytes(5);
    saved.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(9)));
    bool told = false;
    for (const Refusal &refusal : refusals) {
        const bool owner = refusal.op == Op::SetOwner;
        SCOPED_TRACE(std::string(owner ? "owner" : "mode") + " refused with " + std::strerror(refusal.error));
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
        // The journal is given an owner only where the page file's is another user's.
        if (owner && (::geteuid() != 0 || ::chown("PAGES.DAT", 65534, 65534) != 0 ||
                      testing::StatusOf(dir.File("PAGES.DAT")).owner != 65534)) {
            if (!told)
                std::printf(
                    "[ note ] a refused owner is not tried: the page file cannot be given to "
                    "another user here\n");
            told = true;
            continue;
        }
        FaultyFileSystem fs;
        fs.Add({refusal.op, refusal.error, 0, -1, {}, false});
        {
            FileLayer files(fs);
            ScriptedDialogs dialogs;
            std::int16_t handle = OpenQuietly(files, dialogs);
            ASSERT_NE(handle, 0);
            if (refusal.kept) {
                Save(2, 9)(files, dialogs, handle);
                Shorten(4, 1)(files, dialogs, handle);
            } else {
                EXPECT_THROW(Save(2, 9)(files, dialogs, handle), FileError);
            }
            EXPECT_TRUE(dialogs.boxes.empty()) << "told: " << FirstBox(dialogs);
        }
        EXPECT_GT(fs.Calls(refusal.op), 0);
        QByteArray after = saved;
        after.remove(0, RecordLength);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), refusal.kept ? after : PageFileBytes(5));
        EXPECT_EQ(Entries(dir.Path()), QStringList{"PAGES.DAT"});
    }
}

}  // namespace
}  // namespace tallimor
