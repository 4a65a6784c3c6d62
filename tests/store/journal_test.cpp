// The journal: what a change keeps of the page file (owner, mode, links, attributes), what an
// open finishes after a crash, and every disk a power cut in the middle of a change can leave.
#include "store/journal.h"

#include "store/guarded_open.h"
#include "store/messages.h"
#include "store/shorten.h"
#include "tests/store/journal_fixtures.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/power_cut.h"
#include "tests/support/run_as.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::Disks;
using testing::Entries;
using testing::ErrorOf;
using testing::FaultyFileSystem;
using testing::FileOfPages;
using testing::FileOnDisk;
using testing::LayOut;
using testing::ModeOf;
using testing::Op;
using testing::OpenPageFile;
using testing::PageFileBytes;
using testing::Play;
using testing::ReadBytes;
using testing::RecordingFileSystem;
using testing::RunAs;
using testing::ScopedTempDir;
using testing::ScriptedDialogs;
using testing::WriteBytes;

struct stat StatOf(const QString &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

QByteArray AttributeOf(const QString &path, const char *name)
{
    QByteArray value(256, '\0');
    const ssize_t n = getxattr(QFile::encodeName(path).constData(), name, value.data(), value.size());
    return n < 0 ? QByteArray() : value.left(n);
}

// An access list in the kernel's form: the owner may read and write, user 65534 and the group
// may read, others nothing.
QByteArray AccessList()
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, 0xFFFFFFFF},
                             {0x02, 4, 65534},
                             {0x04, 4, 0xFFFFFFFF},
                             {0x10, 4, 0xFFFFFFFF},
                             {0x20, 0, 0xFFFFFFFF}};
    QByteArray bytes(reinterpret_cast<const char *>(&version), sizeof version);
    bytes += QByteArray(reinterpret_cast<const char *>(entries), sizeof entries);
    return bytes;
}

// The changes a page file can go through, each on a file of five pages (or five and a part).
struct Change {
    const char *what;
    QByteArray before;
    std::function<void(FileLayer &, Dialogs &, std::int16_t &)> make;
    QByteArray after;
};

std::vector<Change> Changes()
{
    const QByteArray five = PageFileBytes(5);
    QByteArray saved = five;
    saved.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(9)));
    auto shorten = [](std::int32_t count, std::int32_t skip) {
        return [=](FileLayer &files, Dialogs &dialogs, std::int16_t &handle) {
            ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", count, skip}, handle),
                      ShortenOutcome::Done);
        };
    };
    return {
        {"save page 2", five,
         [](FileLayer &files, Dialogs &, std::int16_t &handle) {
             WriteRecord(files, handle, 2, testing::NumberedPage(9));
         },
         saved},
        {"add a page", five,
         [](FileLayer &files, Dialogs &, std::int16_t &handle) {
             WriteRecord(files, handle, 6, testing::NumberedPage(6));
         },
         PageFileBytes(6)},
        {"delete the first page", five, shorten(4, 1), FileOfPages({2, 3, 4, 5})},
        {"delete the last page", five, shorten(4, 5), PageFileBytes(4)},
        {"leave a file with an incomplete page", five + "part", shorten(5, 0), five},
    };
}

// Whatever a change does, the page file stays the same file: its inode, owner, group, mode,
// access list, attributes, second name and the link that leads to it, in a folder the program
// never writes to.
TEST(IdentityTest, EveryChangeKeepsTheFileAndAllThatBelongsToIt)
{
    const bool root = ::geteuid() == 0;
    enum class Setting {
        OtherOwner,
        SpecialBits,
        AccessListAndAttribute,
        SecondName,
        LinkToIt,
        LockedFolder
    };
    struct Row {
        const char *what;
        Setting setting;
    };
    const Row rows[] = {
        {"owned by another user and group", Setting::OtherOwner},
        {"setuid and setgid", Setting::SpecialBits},
        {"an access list and a user attribute", Setting::AccessListAndAttribute},
        {"a second hard link", Setting::SecondName},
        {"reached through a symbolic link", Setting::LinkToIt},
        {"in a folder the program cannot write", Setting::LockedFolder},
    };
    for (const Row &row : rows) {
        for (const Change &change : Changes()) {
            SCOPED_TRACE(::testing::Message() << row.what << ", " << change.what);
            if (row.setting == Setting::OtherOwner && !root) {
                std::printf("[ note ] a page file of another user's is not tried: that needs root\n");
                continue;
            }
            ScopedTempDir dir;  // the program's folder, where the journal goes
            QTemporaryDir pages;
            ASSERT_TRUE(pages.isValid());
            const QString page = pages.filePath("PAGES.DAT");
            WriteBytes(page, change.before);
            const QByteArray pagePath = QFile::encodeName(page);
            QString opened = page;
            FaultyFileSystem fs;
            switch (row.setting) {
            case Setting::OtherOwner:
                ASSERT_EQ(chown(pagePath.constData(), 65534, 65534), 0);
                ASSERT_EQ(chmod(pagePath.constData(), 0600), 0);
                break;
            case Setting::SpecialBits:
                ASSERT_EQ(chmod(pagePath.constData(), 06640), 0);
                break;
            case Setting::AccessListAndAttribute: {
                const QByteArray list = AccessList();
                ASSERT_EQ(setxattr(pagePath.constData(), "system.posix_acl_access", list.constData(),
                                   static_cast<std::size_t>(list.size()), 0),
                          0)
                    << std::strerror(errno);
                ASSERT_EQ(setxattr(pagePath.constData(), "user.tallimor", "kept", 4, 0), 0)
                    << std::strerror(errno);
                break;
            }
            case Setting::SecondName:
                ASSERT_EQ(
                    link(pagePath.constData(), QFile::encodeName(pages.filePath("SECOND.DAT")).constData()),
                    0);
                break;
            case Setting::LinkToIt:
                ASSERT_TRUE(QFile::link(page, dir.File("LINK.DAT")));
                opened = QStringLiteral("LINK.DAT");
                break;
            case Setting::LockedFolder:
                // Every change of the folder fails, as it would for a user who may not write it:
                // the journal goes to the program's folder instead.
                for (Op op : {Op::Rename, Op::Remove, Op::SyncDirectory})
                    fs.Add({op, EACCES, 0, -1, QFile::encodeName(pages.path()), false});
                fs.Add({Op::Open, EACCES, 0, -1, QFile::encodeName(pages.filePath(".~~")), false});
                ASSERT_EQ(chmod(QFile::encodeName(pages.path()).constData(), 0555), 0);
                break;
            }
            const struct stat before = StatOf(page);
            const QByteArray attributes = AttributeOf(page, "user.tallimor");
            const QByteArray accessList = AttributeOf(page, "system.posix_acl_access");
            const QStringList names = Entries(pages.path());

            {
                FileLayer files(fs);
                ScriptedDialogs dialogs;
                std::int16_t handle = OpenPageFile(files, opened);
                change.make(files, dialogs, handle);
                EXPECT_TRUE(dialogs.boxes.empty());
                EXPECT_EQ(ReadBytes(page), change.after);  // on disk before the file is left
            }

            const struct stat after = StatOf(page);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_dev, before.st_dev);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            // Writing to a setuid file takes the bit away unless the writer may keep it (root).
            EXPECT_EQ(after.st_mode & (root ? 07777 : 0777), before.st_mode & (root ? 07777 : 0777));
            EXPECT_EQ(AttributeOf(page, "user.tallimor"), attributes);
            EXPECT_EQ(AttributeOf(page, "system.posix_acl_access"), accessList);
            EXPECT_EQ(Entries(pages.path()), names);
            if (row.setting == Setting::SecondName) {
                EXPECT_EQ(ReadBytes(pages.filePath("SECOND.DAT")), change.after);
            }
            if (row.setting == Setting::LinkToIt) {
                EXPECT_TRUE(QFileInfo(dir.File("LINK.DAT")).isSymLink());
            }
            EXPECT_EQ(Entries(dir.Path()),
                      row.setting == Setting::LinkToIt ? QStringList{"LINK.DAT"} : QStringList{});
            chmod(QFile::encodeName(pages.path()).constData(), 0755);
        }
    }
}

// Deletes page 1 of the page file `name` in the current folder so that its journal is written
// whole and nothing more: the file keeps its pages, and its journal holds the deletion. Gives
// the journal's name.
QString LeaveAWholeJournal(const QString &name)
{
    FaultyFileSystem fs;
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    std::int16_t handle = OpenPageFile(files, name);
    const QString journal = testing::JournalOf(name);
    const std::int32_t count = CountRecords(files, handle);
    fs.Add({Op::WriteAt, EIO, 1, -1, {}, false});  // the journal, pages and header, goes through
    EXPECT_EQ(ShortenInPlace(files, dialogs, {name, count - 1, 1}, handle), ShortenOutcome::Unfinished);
    return journal;
}

// Deletes page 1 of the page file `name` of `pages` pages (over a step's worth) in the current
// folder, a move of two steps, so that it is cut short once its second step's pages are written:
// the file is not cut to its new length, and both of its journal's slots hold a whole record.
void LeaveASecondStepUncut(const QString &name, std::int32_t pages)
{
    FaultyFileSystem fs;
    fs.Add({Op::Truncate, EIO, 0, 1, {}, false});
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    std::int16_t handle = OpenPageFile(files, name);
    ASSERT_EQ(ShortenInPlace(files, dialogs, {name, pages - 1, 1}, handle), ShortenOutcome::Unfinished);
}

// A change cut short with its journal whole: what the journal holds the next time the file is
// opened, and what the open makes of it. Only the bytes it was made for take it; a journal that
// does not fit is kept aside and told of, and so is one someone who may not change the file could
// have written; a link at its name is never read. One with a second name (a copy of its folder
// made by links) and one in the folder whose record names the file are the file's own.
TEST(RecoveryTest, AnOpenFinishesAWholeJournalAndNothingElse)
{
    const QByteArray before = PageFileBytes(5);
    const QByteArray after = FileOfPages({2, 3, 4, 5});
    QByteArray restored = before;  // a backup of other days: page 3 as it was then
    restored.replace(2 * RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(33)));
    enum class Journal {
        AsLeft,
        PlayedBefore,
        WriteStoppedInABlock,
        HeaderFieldChanged,
        HalfPlayed,
        ByteFlipped,
        Retired,
        CutShort,
        OfAnotherFile,
        BackupRestored,
        InTheProgramsFolder,
        InTheProgramsFolderOfAnotherFile,
        OfAnotherUser,
        WritableByOthers,
        SecondLink,
        LinkAtItsName,
    };
    enum class Outcome { Played, Dropped, KeptAside, PlantedAside, NeverRead };
    struct Row {
        const char *what;
        Journal journal;
        QByteArray pages;  // after the open
        Outcome outcome;
    };
    // The pages moved, and the cut landed as zeros before the new length did.
    const QByteArray zeroedTail = after + QByteArray(RecordLength, '\0');
    const Row rows[] = {
        {"whole: the change is finished", Journal::AsLeft, after, Outcome::Played},
        {"whole, the change already finished: played again, the same", Journal::PlayedBefore, after,
         Outcome::Played},
        {"whole, the cut seen as zeros", Journal::HalfPlayed, after, Outcome::Played},
        {"whole, a write stopped part way through a block", Journal::WriteStoppedInABlock, after,
         Outcome::Played},
        {"a byte not as written: never played", Journal::ByteFlipped, before, Outcome::Dropped},
        {"its old length not as written: never played", Journal::HeaderFieldChanged, before,
         Outcome::Dropped},
        {"retired", Journal::Retired, before, Outcome::Dropped},
        {"cut short", Journal::CutShort, before, Outcome::Dropped},
        {"made for another file of the same length", Journal::OfAnotherFile, FileOfPages({7, 8, 9, 10, 11}),
         Outcome::KeptAside},
        {"a backup put back since", Journal::BackupRestored, restored, Outcome::KeptAside},
        {"in the program's folder, under the file's own numbers", Journal::InTheProgramsFolder, after,
         Outcome::Played},
        {"in the file's folder, under another file's numbers, its record naming this file: found there",
         Journal::InTheProgramsFolderOfAnotherFile, after, Outcome::Played},
        {"another user's", Journal::OfAnotherUser, before, Outcome::PlantedAside},
        {"writable by others", Journal::WritableByOthers, before, Outcome::PlantedAside},
        {"with a second name", Journal::SecondLink, after, Outcome::Played},
        {"a link to a whole journal", Journal::LinkAtItsName, before, Outcome::NeverRead},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), before);
        const QString journal = LeaveAWholeJournal("PAGES.DAT");
        ASSERT_EQ(ReadBytes(dir.File("PAGES.DAT")), before);
        QByteArray bytes = ReadBytes(dir.File(journal));
        ASSERT_TRUE(bytes.startsWith("TLMJRNL3"));
        QString at = journal;  // where the journal is put for the open
        auto rewritePages = [&](const QByteArray &pages) {
            // In place: the same file, as the journal knows it.
            QFile file(dir.File("PAGES.DAT"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(0));
            ASSERT_EQ(file.write(pages), pages.size());
        };
        switch (row.journal) {
        case Journal::AsLeft:
        case Journal::OfAnotherUser:
        case Journal::WritableByOthers:
        case Journal::SecondLink:
        case Journal::LinkAtItsName:
            break;
        case Journal::PlayedBefore:
            rewritePages(after + before.right(RecordLength));  // moved, not yet cut
            break;
        case Journal::HalfPlayed:
            rewritePages(zeroedTail);
            break;
        case Journal::WriteStoppedInABlock: {
            QByteArray stopped = before;
            stopped.replace(0, 200, after.left(200));
            rewritePages(stopped);
            break;
        }
        case Journal::ByteFlipped:
            bytes[200] = static_cast<char>(bytes[200] ^ 1);
            break;
        case Journal::HeaderFieldChanged:
            // Its old length 546 for 545: the same blocks, so only the checksum tells.
            bytes[32] = static_cast<char>(bytes[32] + 1);
            break;
        case Journal::Retired:
            std::fill(bytes.begin(), bytes.begin() + 8, '\0');
            break;
        case Journal::CutShort:
            bytes.chop(200);
            break;
        case Journal::OfAnotherFile:
            rewritePages(FileOfPages({7, 8, 9, 10, 11}));
            break;
        case Journal::BackupRestored:
            rewritePages(restored);
            break;
        case Journal::InTheProgramsFolder: {
            ASSERT_TRUE(QFile::remove(dir.File(journal)));
            const struct stat page = StatOf(dir.File("PAGES.DAT"));
            at = QStringLiteral(".~~Jnl~~.PAGES.DAT.%1-%2")
                     .arg(static_cast<qulonglong>(page.st_dev), 0, 16)
                     .arg(static_cast<qulonglong>(page.st_ino), 0, 16);
            break;
        }
        case Journal::InTheProgramsFolderOfAnotherFile:
            ASSERT_TRUE(QFile::remove(dir.File(journal)));
            at = QStringLiteral(".~~Jnl~~.PAGES.DAT.77-1234");
            break;
        }
        WriteBytes(dir.File(at), bytes);
        const QByteArray atPath = QFile::encodeName(dir.File(at));
        if (row.journal == Journal::OfAnotherUser) {
            if (::geteuid() != 0) {
                std::printf("[ note ] a journal of another user's is not tried: that needs root\n");
                continue;
            }
            ASSERT_EQ(chown(atPath.constData(), 65534, 65534), 0);
        }
        if (row.journal == Journal::WritableByOthers) {
            ASSERT_EQ(chmod(atPath.constData(), 0666), 0);
        }
        if (row.journal == Journal::SecondLink) {
            ASSERT_EQ(link(atPath.constData(), QFile::encodeName(dir.File("SECOND")).constData()), 0);
        }
        if (row.journal == Journal::LinkAtItsName) {
            ASSERT_TRUE(QFile::rename(dir.File(at), dir.File("ELSEWHERE")));
            ASSERT_TRUE(QFile::link(dir.File("ELSEWHERE"), dir.File(at)));
        }
        const QStringList entriesBefore = Entries(dir.Path());

        FileLayer files;
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        if (row.outcome == Outcome::KeptAside || row.outcome == Outcome::PlantedAside)
            dialogs.QueueAnswer(Answer::Ok);
        const std::int16_t handle =
            OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::On);

        ASSERT_NE(handle, 0);
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), row.pages);
        EXPECT_EQ(CountRecords(files, handle), static_cast<std::int32_t>(row.pages.size() / RecordLength));
        files.CloseAll();
        switch (row.outcome) {
        case Outcome::Played:
        case Outcome::Dropped:
            EXPECT_TRUE(dialogs.boxes.empty());  // nothing is said
            EXPECT_FALSE(testing::FileExists(dir.File(at)));
            break;
        case Outcome::KeptAside: {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(
                dialogs.boxes[0].text,
                QStringLiteral("PAGES.DAT has a journal file, the record Tallimor keeps of a change while "
                               "it makes it, that holds a change made for other bytes than PAGES.DAT "
                               "holds now (the file was changed or replaced since). Tallimor did not "
                               "make that change and kept it aside as ~~Jnl~~.PAGES.DAT.kept-1 in %1; "
                               "PAGES.DAT is opened as it is.")
                    .arg(dir.Path()));
            EXPECT_FALSE(testing::FileExists(dir.File(at)));
            EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-1")), bytes);
            break;
        }
        case Outcome::PlantedAside:
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(
                dialogs.boxes[0].text,
                QStringLiteral("PAGES.DAT has a file at the name of its journal file, .~~Jnl~~.PAGES.DAT "
                               "in %1, that someone who may not change PAGES.DAT could have written or "
                               "may read. Tallimor did not play it and kept it aside as "
                               "~~Jnl~~.PAGES.DAT.kept-1 in %1; PAGES.DAT is opened as it is.")
                    .arg(dir.Path()));
            EXPECT_FALSE(testing::FileExists(dir.File(at)));
            EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.PAGES.DAT.kept-1")), bytes);
            break;
        case Outcome::NeverRead:
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(Entries(dir.Path()), entriesBefore);
            EXPECT_EQ(ReadBytes(dir.File(at)), bytes);
            break;
        }
    }
}

// A file at the journal's name that someone who may not write the page file could have written,
// which the user may not move aside (another's, in a sticky folder), is never used: the open says
// nothing of it, and a change is refused, naming the file and what the user can do, with the page
// file and that file left as they were. Real users: needs root.
TEST(RecoveryTest, AChangeNeedingANameAnUntrustedFileHoldsIsRefusedWithARemedy)
{
    if (::geteuid() != 0) {
        std::printf("[ note ] another's file in a sticky folder is not tried: that needs root\n");
        return;
    }
    constexpr uid_t User = 41021, Planter = 41022;
    ScopedTempDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 01777), 0);
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    ASSERT_EQ(chown(QFile::encodeName(dir.File("PAGES.DAT")).constData(), User, User), 0);
    const QString journal = dir.File(testing::JournalOf("PAGES.DAT"));
    WriteBytes(journal, "planted");
    ASSERT_EQ(chown(QFile::encodeName(journal).constData(), Planter, Planter), 0);
    ASSERT_EQ(chmod(QFile::encodeName(journal).constData(), 0666), 0);
    const QString remedy = QStringLiteral(
                               "Page 2 of PAGES.DAT could not be saved: the name of its journal file, "
                               ".~~Jnl~~.PAGES.DAT in %1, is taken by a file Tallimor may not use, since "
                               "someone who may not change PAGES.DAT could have written it or may read it; "
                               "move that file away (or ask its owner, or the folder's owner, to), then "
                               "open PAGES.DAT again.")
                               .arg(dir.Path());
    EXPECT_TRUE(RunAs(User, {User}, [&] {
        FileLayer files;
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        const std::int16_t handle =
            OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
        if (handle == 0 || !dialogs.boxes.empty())
            return false;
        try {
            WriteRecord(files, handle, 2, testing::NumberedPage(9));
        } catch (const FileError &error) {
            return FileErrorMessage(error, "Page 2 of PAGES.DAT could not be saved") == remedy;
        }
        return false;  // the change was made
    }));
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), PageFileBytes(5));
    EXPECT_EQ(ReadBytes(journal), QByteArray("planted"));
}

// A journal beside a page file of another user's (changed by root) is that user's, with the page
// file's read and write bits and nothing more, so that the user can finish a change root's run
// left: opened as that user, whom the program trusts as the page file's owner.
TEST(RecoveryTest, AJournalBelongsToWhoeverMayChangeThePageFile)
{
    if (::geteuid() != 0) {
        std::printf("[ note ] a page file of another user's is not tried: that needs root\n");
        return;
    }
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    const QByteArray page = QFile::encodeName(dir.File("PAGES.DAT"));
    ASSERT_EQ(chown(page.constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(page.constData(), 06660), 0);
    const QString journal = LeaveAWholeJournal("PAGES.DAT");
    const struct stat st = StatOf(dir.File(journal));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // The page file's owner opens it: the journal is trusted and played.
    FaultyFileSystem fs;
    fs.SetEffectiveUser(65534);
    FileLayer files(fs);
    OpenPageFile(files, "PAGES.DAT");
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3, 4, 5}));
}

// A journal that cannot be read is an open that failed, told in the open's file-error box, as a
// page file that cannot be read is; the journal stays, and the next open plays it.
TEST(RecoveryTest, AJournalThatCannotBeReadFailsTheOpenAndStays)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(5);
    WriteBytes(dir.File("PAGES.DAT"), before);
    const QString journal = LeaveAWholeJournal("PAGES.DAT");
    const QByteArray bytes = ReadBytes(dir.File(journal));
    {
        FaultyFileSystem fs;
        fs.Add({Op::ReadAt, EIO, 0, 1, {}, false});  // the journal is read first
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        EXPECT_EQ(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("File Error"));
        EXPECT_EQ(files.OpenCount(), 0);
    }
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), before);
    EXPECT_EQ(ReadBytes(dir.File(journal)), bytes);
    FileLayer files;
    OpenPageFile(files, "PAGES.DAT");
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), FileOfPages({2, 3, 4, 5}));
}

// A journal another program removed while the file is open protects nothing: the next change
// makes a new one, which the next open finishes a change from.
TEST(RecoveryTest, AJournalRemovedWhileTheFileIsOpenIsMadeAgain)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    QByteArray expected = PageFileBytes(5);
    expected.replace(RecordOffset(3), RecordLength, EncodeRecord(testing::NumberedPage(33)));
    {
        FaultyFileSystem fs;
        FileLayer files(fs);
        std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
        WriteRecord(files, handle, 2, testing::NumberedPage(2));  // the journal is made
        ASSERT_TRUE(testing::FileExists(dir.File(testing::JournalOf("PAGES.DAT"))));
        ASSERT_TRUE(QFile::remove(dir.File(testing::JournalOf("PAGES.DAT"))));  // a cleaner of ~~ files
        // The journal goes through, then the page file takes half a write and nothing more.
        fs.Add({Op::WriteAt, EIO, 1, -1, {}, true});
        EXPECT_EQ(testing::KindOf([&] { WriteRecord(files, handle, 3, testing::NumberedPage(33)); }),
                  FileErrorKind::ChangeUnfinished);
        EXPECT_TRUE(ReadBytes(dir.File(testing::JournalOf("PAGES.DAT"))).startsWith("TLMJRNL3"));
    }
    FileLayer files;
    OpenPageFile(files, "PAGES.DAT");
    EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), expected);
}

// A change cut short after part of it reached the file: its journal, played once or twice,
// gives the same pages.
TEST(RecoveryTest, PlayingAJournalTwiceGivesTheSameFile)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(20);
    WriteBytes(dir.File("PAGES.DAT"), before);
    QByteArray journalBytes;
    QString journal;
    {
        FaultyFileSystem fs;
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
        journal = testing::JournalOf("PAGES.DAT");
        // The journal (pages and header in one write) goes through, then half the moved pages
        // reach the file and nothing more can be written.
        fs.Add({Op::WriteAt, EIO, 1, -1, {}, true});
        EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 19, 3}, handle), ShortenOutcome::Unfinished);
        journalBytes = ReadBytes(dir.File(journal));
    }
    QByteArray after = before;
    after.remove(2 * RecordLength, RecordLength);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        WriteBytes(dir.File(journal), journalBytes);
        FileLayer files;
        OpenPageFile(files, "PAGES.DAT");
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), after);
    }
}

// A journal kept aside is renamed, and its folder is flushed after the rename: a power cut
// cannot bring it back under the name an open looks at, to be kept aside and told of again.
TEST(RecoveryTest, AJournalKeptAsideIsKeptAsideOnDisk)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(5));
    const QString journal = dir.File(LeaveAWholeJournal("PAGES.DAT"));
    WriteBytes(dir.File("PAGES.DAT"), FileOfPages({7, 8, 9, 10, 11}));  // in place: other bytes
    const QString kept = dir.File("~~Jnl~~.PAGES.DAT.kept-1");
    FaultyFileSystem fs;
    bool flushedRenamed = false;
    fs.Add({Op::SyncDirectory, 0, 0, -1, {}, false, [&] {
                flushedRenamed = flushedRenamed ||
                                 (testing::FileExists(kept) && !testing::FileExists(journal));
            }});
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    dialogs.QueueAnswer(Answer::Ok);
    ASSERT_NE(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(testing::FileExists(kept));
    EXPECT_TRUE(flushedRenamed) << "the folder was not flushed once the journal was renamed";
}

TEST(RecoveryTest, AJournalOfAFileThatIsNotOpenedStaysWhereItIs)
{
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), PageFileBytes(3));
    WriteBytes(dir.File("~~Jnl~~.ffff-1"), QByteArray("TLMJRNL3") + QByteArray(200, 'x'));
    FileLayer files;
    ScriptedDialogs dialogs;
    std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
    EXPECT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", 2, 1}, handle), ShortenOutcome::Done);
    files.CloseAll();
    EXPECT_EQ(Entries(dir.Path()), (QStringList{"PAGES.DAT", "~~Jnl~~.ffff-1"}));
    EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.ffff-1")), QByteArray("TLMJRNL3") + QByteArray(200, 'x'));
}

// A deletion in a file of many steps' worth of pages after the deleted one: a sparse file of
// 20 MiB with pages here and there. The pages move down in order from the right places, the
// journal stays small, the file stays sparse, and a deletion stopped between two steps is
// finished by the next open.
TEST(LargeDeletionTest, PagesMoveInStepsAndAStopBetweenStepsIsFinished)
{
    constexpr std::int64_t Pages = (20 << 20) / RecordLength;
    const std::vector<std::int64_t> written = {1, 2, 3, 5000, 38000, 38481, 77000, 150000, Pages - 1, Pages};
    auto pageAt = [](std::int64_t n) {
        return EncodeRecord(testing::NumberedPage(static_cast<int>(n % 30000) + 1));
    };
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped after its first step" : "whole");
        ScopedTempDir dir;
        {
            QFile file(dir.File("PAGES.DAT"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(Pages * RecordLength));
            for (std::int64_t n : written) {
                ASSERT_TRUE(file.seek(RecordOffset(static_cast<std::int32_t>(n))));
                ASSERT_EQ(file.write(pageAt(n)), RecordLength);
            }
        }
        QByteArray expected = ReadBytes(dir.File("PAGES.DAT"));
        expected.remove(RecordOffset(2), RecordLength);
        FaultyFileSystem fs;
        std::int64_t largestJournal = 0;
        fs.Add({Op::LockRange, 0, 0, -1, {}, false, [&] {
                    largestJournal = std::max<std::int64_t>(
                        largestJournal, QFileInfo(dir.File(testing::JournalOf("PAGES.DAT"))).size());
                }});
        if (stopped)  // the journal of the first step is flushed, the second step's is not
            fs.Add({Op::SyncData, EIO, 1, -1, "~~Jnl~~", false});
        {
            FileLayer files(fs);
            ScriptedDialogs dialogs;
            std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
            if (stopped)
                dialogs.QueueAnswer(Answer::Ok);
            const ShortenOutcome outcome = ShortenInPlace(
                files, dialogs, {"PAGES.DAT", static_cast<std::int32_t>(Pages - 1), 2}, handle);
            EXPECT_EQ(outcome, stopped ? ShortenOutcome::Unfinished : ShortenOutcome::Done);
        }
        EXPECT_LE(largestJournal, 2 * SlotBytes);
        if (stopped) {
            EXPECT_NE(ReadBytes(dir.File("PAGES.DAT")), expected);
            {
                // The open that finishes the move fails too, at the flush of its first step's
                // journal: the step journalled before must still be there for the next open.
                FaultyFileSystem failing;
                failing.Add({Op::SyncData, EIO, 0, 1, "~~Jnl~~", false});
                FileLayer files(failing);
                ScriptedDialogs dialogs;
                dialogs.QueueAnswer(Answer::Ok);
                EXPECT_EQ(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off),
                          0);
                EXPECT_EQ(dialogs.boxes.size(), 1u);
            }
            FileLayer files;
            ScriptedDialogs dialogs;
            OpenPageFile(files, "PAGES.DAT");
            EXPECT_TRUE(dialogs.boxes.empty());
        }
        EXPECT_EQ(ReadBytes(dir.File("PAGES.DAT")), expected);
        struct stat st = StatOf(dir.File("PAGES.DAT"));
        EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the sparse file was filled in";
    }
}

// A deletion of page 1 of 40,000 pages moves them in two steps; the second step is cut short
// after its journal is whole and its pages are written. The change belongs to that file and no
// other: a copy of the file put back over it (the pages of another day) never gets the second
// step, and opening the file by a second name in its folder finishes the deletion.
TEST(LargeDeletionTest, AMoveCutShortIsFinishedOnlyInItsOwnFile)
{
    constexpr int Pages = 40000;
    // Pages alike but for three, so that the first step leaves the blocks at its end as they were.
    QByteArray before;
    const QByteArray alike = EncodeRecord(testing::NumberedPage(7));
    for (int n = 1; n <= Pages; ++n)
        before += n == 1       ? EncodeRecord(testing::NumberedPage(1))
                  : n == 38481 ? EncodeRecord(testing::NumberedPage(2))
                  : n == Pages ? EncodeRecord(testing::NumberedPage(3))
                               : alike;
    QByteArray after = before;
    after.remove(0, RecordLength);
    enum class Then { CopyPutBack, OpenedBySecondName };
    for (const Then then : {Then::CopyPutBack, Then::OpenedBySecondName}) {
        SCOPED_TRACE(then == Then::CopyPutBack ? "a copy put back" : "opened by a second name");
        ScopedTempDir dir;
        WriteBytes(dir.File("A.DAT"), before);
        if (then == Then::OpenedBySecondName) {
            ASSERT_EQ(link(QFile::encodeName(dir.File("A.DAT")).constData(),
                           QFile::encodeName(dir.File("B.DAT")).constData()),
                      0);
        }
        ASSERT_NO_FATAL_FAILURE(LeaveASecondStepUncut("A.DAT", Pages));
        const QByteArray torn = ReadBytes(dir.File("A.DAT"));
        ASSERT_NE(torn, before);
        ASSERT_EQ(torn, after + before.right(RecordLength));
        FileLayer files;
        files.SetFolderName(dir.Path());
        ScriptedDialogs dialogs;
        if (then == Then::CopyPutBack) {
            WriteBytes(dir.File("A.DAT"), before);  // in place: the same file, other bytes
            dialogs.QueueAnswer(Answer::Ok);
            ASSERT_NE(OpenGuarded(files, dialogs, "A.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
            EXPECT_EQ(ReadBytes(dir.File("A.DAT")), before);
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_TRUE(dialogs.boxes[0].text.contains("kept it aside as ~~Jnl~~.A.DAT.kept-1"))
                << dialogs.boxes[0].text.toStdString();
            EXPECT_TRUE(testing::FileExists(dir.File("~~Jnl~~.A.DAT.kept-1")));
        } else {
            ASSERT_NE(OpenGuarded(files, dialogs, "B.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(ReadBytes(dir.File("B.DAT")), after);
            files.CloseAll();
            // Finished with, the journal made through the other name holds nothing to play.
            FileLayer again;
            ScriptedDialogs quiet;
            ASSERT_NE(OpenGuarded(again, quiet, "A.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
            EXPECT_TRUE(quiet.boxes.empty());
            EXPECT_EQ(ReadBytes(dir.File("A.DAT")), after);
        }
    }
}

// A page file a group shares (its owner and a colleague, mode 0660) in a folder everyone may
// write, sticky or setgid. The colleague's deletion is cut short; the journal is the page file's
// group's, readable by nobody else, and the owner opens the file with the deletion finished. A
// journal a maker cannot give the page file's group grants that group by a named entry of its
// access list, and its owning group nothing. Real users and groups: needs root.
TEST(SharedFileTest, WhoeverMayWriteThePageFileFinishesAChangeAnotherCutShort)
{
    if (::geteuid() != 0) {
        std::printf("[ note ] a page file shared by a group is not tried: that needs root\n");
        return;
    }
    constexpr uid_t Owner = 41001, Colleague = 41002, Stranger = 41003;
    constexpr gid_t Team = 42001, Folder = 42002, Others = 42003;
    struct Row {
        const char *what;
        mode_t folderMode;
        mode_t pageMode;
        std::vector<gid_t> colleagueGroups;
        gid_t journalGroup;
        mode_t journalMode;
    };
    const Row rows[] = {
        {"a sticky folder", 01777, 0660, {Team}, Team, 0660},
        {"a setgid folder of another group", 02777, 0660, {Team, Folder}, Team, 0660},
        {"a setgid folder, the maker not of the page file's group",
         02777,
         0666,
         {Others, Folder},
         Folder,
         0666},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        const QByteArray folder = QFile::encodeName(dir.Path());
        ASSERT_EQ(chown(folder.constData(), 0, Folder), 0);
        ASSERT_EQ(chmod(folder.constData(), row.folderMode), 0);
        const QByteArray page = QFile::encodeName(dir.File("SHARED.DAT"));
        WriteBytes(dir.File("SHARED.DAT"), PageFileBytes(5));
        ASSERT_EQ(chown(page.constData(), Owner, Team), 0);
        ASSERT_EQ(chmod(page.constData(), row.pageMode), 0);

        // The colleague deletes page 1; the cut, and the cut of its undoing, fail.
        EXPECT_TRUE(RunAs(Colleague, row.colleagueGroups,
                          [] { return testing::LeaveADeletionCutShort("SHARED.DAT", 5); }));
        const QString journal = dir.File(testing::JournalOf("SHARED.DAT"));
        const struct stat made = StatOf(journal);
        EXPECT_EQ(made.st_uid, Colleague);
        EXPECT_EQ(made.st_gid, row.journalGroup);
        EXPECT_EQ(made.st_mode & 07777, row.journalMode);
        // Nobody who may not read the page file reads its pages from the journal.
        if (row.pageMode == 0660) {
            EXPECT_TRUE(RunAs(Stranger, {Folder}, [&] {
                return open(QFile::encodeName(journal).constData(), O_RDONLY) < 0 && errno == EACCES;
            }));
        }

        // The owner, of the page file's group, opens it: the deletion is finished.
        EXPECT_TRUE(RunAs(Owner, {Team}, [&] {
            FaultyFileSystem fs;
            fs.AddMember(Colleague, Team);  // as the group file would list the colleague
            FileLayer files(fs);
            ScriptedDialogs dialogs;
            const std::int16_t handle =
                OpenGuarded(files, dialogs, "SHARED.DAT", ModeRandom, RecordLength, Confirm::Off);
            return handle != 0 && dialogs.boxes.empty() && CountRecords(files, handle) == 4;
        }));
        EXPECT_EQ(ReadBytes(dir.File("SHARED.DAT")), FileOfPages({2, 3, 4, 5}));
    }
}

// In a sticky folder the owner may not rename a colleague's journal. One that no longer fits the
// page file (another program rewrote it since) is kept aside as a copy, the journal itself is
// retired in place, and the owner goes on changing the file. Real users: needs root.
TEST(SharedFileTest, AColleaguesJournalThatDoesNotFitNeverLocksTheOwnerOut)
{
    if (::geteuid() != 0) {
        std::printf("[ note ] a page file shared by a group is not tried: that needs root\n");
        return;
    }
    constexpr uid_t Owner = 41001, Colleague = 41002;
    constexpr gid_t Team = 42001;
    ScopedTempDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 01777), 0);
    const QByteArray page = QFile::encodeName(dir.File("SHARED.DAT"));
    WriteBytes(dir.File("SHARED.DAT"), PageFileBytes(5));
    ASSERT_EQ(chown(page.constData(), Owner, Team), 0);
    ASSERT_EQ(chmod(page.constData(), 0660), 0);
    EXPECT_TRUE(RunAs(Colleague, {Team}, [] { return testing::LeaveADeletionCutShort("SHARED.DAT", 5); }));
    const QString journal = dir.File(testing::JournalOf("SHARED.DAT"));
    const QByteArray held = ReadBytes(journal);
    ASSERT_TRUE(held.startsWith("TLMJRNL3"));
    // Another program writes other pages in place since.
    const QByteArray other = FileOfPages({7, 8, 9, 10, 11});
    {
        QFile file(dir.File("SHARED.DAT"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(0));
        ASSERT_EQ(file.write(other), other.size());
    }
    EXPECT_TRUE(RunAs(Owner, {Team}, [&] {
        FaultyFileSystem fs;
        fs.AddMember(Colleague, Team);
        FileLayer files(fs);
        ScriptedDialogs dialogs;
        dialogs.QueueAnswer(Answer::Ok);
        const std::int16_t handle =
            OpenGuarded(files, dialogs, "SHARED.DAT", ModeRandom, RecordLength, Confirm::Off);
        if (handle == 0 || dialogs.boxes.size() != 1 ||
            !dialogs.boxes[0].text.contains("kept it aside as ~~Jnl~~.SHARED.DAT.kept-1"))
            return false;
        WriteRecord(files, handle, 2, testing::NumberedPage(22));  // changes go on
        return true;
    }));
    QByteArray saved = other;
    saved.replace(RecordLength, RecordLength, EncodeRecord(testing::NumberedPage(22)));
    EXPECT_EQ(ReadBytes(dir.File("SHARED.DAT")), saved);
    EXPECT_EQ(ReadBytes(dir.File("~~Jnl~~.SHARED.DAT.kept-1")), held);
}

// Sessions of changes; after every event of each, every disk a power cut could leave there is
// opened with the program, which must find exactly the pages before the change that was under
// way or exactly those after it, and only those after it once the change has returned. The
// sessions take in an open that finishes a change cut short, and a change that failed and was
// put back.
TEST(PowerCutTest, EveryDiskAPowerCutCanLeaveOpensAsBeforeOrAfter)
{
    // 80 pages span 17 blocks of 512 bytes; pages lie across their boundaries. Between them, the
    // sessions change files that are new, shorter than a block, and longer than many.
    constexpr int Pages = 80;
    using Step = std::function<void(FileLayer &, Dialogs &, std::int16_t &, FaultyFileSystem &)>;
    auto shorten = [](std::int32_t count, std::int32_t skip) -> Step {
        return [=](FileLayer &files, Dialogs &dialogs, std::int16_t &handle, FaultyFileSystem &) {
            ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", count, skip}, handle),
                      ShortenOutcome::Done);
        };
    };
    auto save = [](std::int32_t n, int number) -> Step {
        return [=](FileLayer &files, Dialogs &, std::int16_t &handle, FaultyFileSystem &) {
            WriteRecord(files, handle, n, testing::NumberedPage(number));
        };
    };
    // A deletion whose cut fails: the moved pages are put back, and the file is as before.
    auto failedDeletion = [](std::int32_t count, std::int32_t skip) -> Step {
        return [=](FileLayer &files, Dialogs &dialogs, std::int16_t &handle, FaultyFileSystem &fs) {
            fs.Add({Op::Truncate, EIO, 0, 1, {}, false});
            dynamic_cast<ScriptedDialogs &>(dialogs).QueueAnswer(Answer::Ok);
            ASSERT_EQ(ShortenInPlace(files, dialogs, {"PAGES.DAT", count, skip}, handle),
                      ShortenOutcome::Failed);
            ASSERT_NE(handle, 0);
        };
    };
    struct Session {
        const char *what;
        QByteArray before;
        std::vector<Step> steps;
        bool recover = false;  // the file comes with a whole journal of deleting page 1
    };
    const Session sessions[] = {
        {"save across a block, add, delete the first and the last page",
         PageFileBytes(Pages),
         {save(38, 900), save(Pages + 1, 901), shorten(Pages, 1), shorten(Pages - 1, Pages)}},
        {"add a page, then delete it",
         PageFileBytes(Pages),
         {save(Pages + 1, 903), shorten(Pages, Pages + 1)}},
        {"leave a file with an incomplete page", PageFileBytes(Pages) + "part", {shorten(Pages, 0)}},
        {"save, then leave the file with an incomplete page",
         PageFileBytes(Pages) + "part",
         {save(3, 905), shorten(Pages, 0)}},
        {"the first page of a new file", QByteArray(), {save(1, 1)}},
        {"a deletion that fails and is put back, then a save",
         PageFileBytes(Pages),
         {failedDeletion(Pages - 1, 3), save(2, 904)}},
        {"an open that finishes a deletion cut short", PageFileBytes(Pages), {}, true},
        // 300 pages span 64 blocks, all of which a deletion near the start moves.
        {"delete the second of 300 pages, then save the first",
         PageFileBytes(300),
         {shorten(299, 2), save(1, 902)}},
    };
    std::mt19937 random(20261214);
    long disksChecked = 0;
    for (const Session &session : sessions) {
        SCOPED_TRACE(session.what);
        ScopedTempDir dir;
        WriteBytes(dir.File("PAGES.DAT"), session.before);
        const QString pageFile = QFileInfo(dir.File("PAGES.DAT")).canonicalFilePath();
        std::map<QString, FileOnDisk> start;
        start[pageFile] = testing::FlushedFile(session.before);
        std::vector<QByteArray> states{session.before};
        // What a step that failed and was put back was to make: a power cut while it ran may
        // leave that too.
        std::vector<QByteArray> meant{session.before};
        if (session.recover) {
            const QString journal = LeaveAWholeJournal("PAGES.DAT");
            const QByteArray bytes = ReadBytes(dir.File(journal));
            const QString journalFile = QFileInfo(dir.File(journal)).canonicalFilePath();
            start[journalFile] = testing::FlushedFile(bytes);
        }
        RecordingFileSystem recorder;
        {
            FileLayer files(recorder);
            ScriptedDialogs dialogs;
            if (session.recover)
                recorder.marks.push_back(recorder.events.size());
            std::int16_t handle = OpenPageFile(files, "PAGES.DAT");
            if (session.recover) {
                states.push_back(ReadBytes(pageFile));
                meant.push_back(states.back());
            }
            for (const Step &step : session.steps) {
                recorder.marks.push_back(recorder.events.size());
                const QByteArray before = ReadBytes(pageFile);
                const int failures = recorder.Calls(Op::Truncate);
                step(files, dialogs, handle, recorder);
                states.push_back(ReadBytes(pageFile));
                QByteArray deleted = before;
                deleted.remove(2 * RecordLength, RecordLength);  // the failing deletion's, of page 3
                meant.push_back(states.back() == before && recorder.Calls(Op::Truncate) > failures
                                    ? deleted
                                    : states.back());
            }
            recorder.marks.push_back(recorder.events.size());
        }  // left: the journal is retired and removed
        ASSERT_FALSE(HasFailure());
        if (session.recover) {
            QByteArray after = session.before;
            after.remove(0, RecordLength);
            ASSERT_EQ(states[1], after);
        }

        for (std::size_t cut = 0; cut <= recorder.events.size(); ++cut) {
            // The change under way at this cut may be found made or not; one that has returned,
            // only made.
            std::size_t change = 0;
            while (change + 1 < recorder.marks.size() && recorder.marks[change + 1] < cut)
                ++change;
            const bool returned = change + 1 < recorder.marks.size() && recorder.marks[change + 1] == cut &&
                                  cut > recorder.marks.front();
            const QByteArray &newer = states[std::min(change + 1, states.size() - 1)];
            const QByteArray &older = cut <= recorder.marks.front() ? states.front()
                                                                    : (returned ? newer : states[change]);
            std::map<QString, FileOnDisk> files = start;
            Play(files, recorder.events, cut);
            const auto disks = Disks(files, random);
            if (std::getenv("TALLIMOR_POWER_CUT_TRACE"))
                std::printf("cut %zu of %zu: %zu disks\n", cut, recorder.events.size(), disks.size());
            for (const auto &disk : disks) {
                LayOut(disk, pageFile);
                {
                    FileLayer program;
                    ScriptedDialogs dialogs;
                    const std::int16_t handle =
                        OpenGuarded(program, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off);
                    ASSERT_NE(handle, 0) << "cut after event " << cut;
                    ASSERT_TRUE(dialogs.boxes.empty()) << "cut after event " << cut;
                }
                // What the program shows of a file: its whole pages. A cut of an incomplete page
                // may leave zeros where it was before its new length is on disk.
                auto pages = [](const QByteArray &bytes) {
                    return bytes.left(bytes.size() / RecordLength * RecordLength);
                };
                const QByteArray found = pages(ReadBytes(pageFile));
                const bool meantHere = !returned && cut > recorder.marks.front() &&
                                       found == pages(meant[std::min(change + 1, meant.size() - 1)]);
                ASSERT_TRUE(found == pages(older) || found == pages(newer) || meantHere)
                    << "cut after event " << cut << " of " << recorder.events.size() << ": " << found.size()
                    << " bytes, not the " << older.size()
                    << (returned ? " the change returned with" : " before") << " nor the " << newer.size()
                    << " after";
                ++disksChecked;
            }
        }
    }
    std::printf("[ power cuts ] %ld disks checked, each opened as before or after its change\n",
                disksChecked);
    EXPECT_GT(disksChecked, 1000);
}

// An open that finishes a deletion of two steps, cut short once its second step's pages were
// written (both slots hold a whole record), plays the second step and retires both slots.
// However a power cut falls in that open, and in the removal of the journal when the file is
// left, the next open finds the new pages and says nothing: never a journal of the first step
// that no longer fits the file, to be kept aside as made for other bytes.
TEST(PowerCutTest, AnOpenThatFinishesATwoStepMoveLeavesNothingToKeepAside)
{
    // Deleting the first page moves a step's worth of bytes, then a page and a bit.
    constexpr int Pages = static_cast<int>(StepBytes / RecordLength) + 3;
    const QByteArray before = PageFileBytes(Pages);
    QByteArray after = before;
    after.remove(0, RecordLength);
    ScopedTempDir dir;
    WriteBytes(dir.File("PAGES.DAT"), before);
    ASSERT_NO_FATAL_FAILURE(LeaveASecondStepUncut("PAGES.DAT", Pages));
    const QString pageFile = QFileInfo(dir.File("PAGES.DAT")).canonicalFilePath();
    const QString journalFile = QFileInfo(dir.File(testing::JournalOf("PAGES.DAT"))).canonicalFilePath();
    const QByteArray torn = ReadBytes(pageFile);
    ASSERT_TRUE(torn == after + before.right(RecordLength));
    const QByteArray journal = ReadBytes(journalFile);
    ASSERT_TRUE(journal.startsWith("TLMJRNL3"));
    ASSERT_TRUE(journal.mid(SlotBytes).startsWith("TLMJRNL3")) << "the second slot holds no record";

    RecordingFileSystem recorder;
    {
        FileLayer files(recorder);
        ScriptedDialogs dialogs;
        ASSERT_NE(OpenGuarded(files, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off), 0);
        ASSERT_TRUE(dialogs.boxes.empty());
    }
    ASSERT_TRUE(ReadBytes(pageFile) == after);
    const std::map<QString, FileOnDisk> start{{pageFile, testing::FlushedFile(torn)},
                                              {journalFile, testing::FlushedFile(journal)}};
    std::mt19937 random(20261215);
    long disksChecked = 0;
    for (std::size_t cut = 0; cut <= recorder.events.size(); ++cut) {
        std::map<QString, FileOnDisk> files = start;
        Play(files, recorder.events, cut);
        for (const auto &disk : Disks(files, random)) {
            LayOut(disk, pageFile);
            {
                FileLayer program;
                ScriptedDialogs dialogs;
                ASSERT_NE(OpenGuarded(program, dialogs, "PAGES.DAT", ModeRandom, RecordLength, Confirm::Off),
                          0)
                    << "cut after event " << cut;
                ASSERT_TRUE(dialogs.boxes.empty())
                    << "cut after event " << cut << " of " << recorder.events.size() << ": "
                    << dialogs.boxes.front().text.toStdString();
            }
            const QByteArray found = ReadBytes(pageFile);
            ASSERT_TRUE(found == after) << "cut after event " << cut << ": " << found.size()
                                        << " bytes, not the " << after.size() << " of the new pages";
            ++disksChecked;
        }
    }
    std::printf(
        "[ power cuts ] %ld disks checked over %zu events of the open, each opened quietly as after\n",
        disksChecked, recorder.events.size());
    EXPECT_GT(disksChecked, static_cast<long>(recorder.events.size()));
}

}  // namespace
}  // namespace tallimor
