// Where a page file's journal goes and whose it may be: names that fit a folder however long the
// page file's is, who may write the page file and whose journal is trusted, and the making of a
// new journal on file systems that keep owners and modes and on those that do not.
#include "store/journal_place.h"

#include "store/whole_io.h"
#include "tests/store/store_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/print_text.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallimor {
namespace {

using testing::Entries;
using testing::FaultyFileSystem;
using testing::FileExists;
using testing::ModeOf;
using testing::Op;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::StatusOf;
using testing::WriteBytes;

// Whether a file can be made at the path (a name too long for its folder cannot).
bool CanMake(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Every name a journal of a page file may have, and that of a journal kept aside, fits in a
// folder: a name part of at most 255 bytes, never the page file's name cut short to another
// file's. Names of 241 to 246 bytes leave room for the journal's prefix but not for a kept-aside
// journal's suffix.
TEST(JournalNameTest, EveryNameFitsInAFolderWhateverThePageFileIsCalled)
{
    ScopedTempDir dir;
    const QByteArray programFolder = QFile::encodeName(dir.File("program"));
    ASSERT_EQ(::mkdir(programFolder.constData(), 0700), 0);
    FaultyFileSystem fs;
    for (const int length : {1, 240, 241, 246, 250, 255}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " bytes");
        // Two page files whose names differ only in their last byte.
        std::vector<QByteArray> names;
        for (const char last : {'a', 'b'}) {
            const QByteArray page =
                QFile::encodeName(dir.File(QString(length - 1, u'p') + QLatin1Char(last)));
            WriteBytes(QFile::decodeName(page), "page");
            const JournalPlaces places = PlacesOf(fs, page, StatusOf(QFile::decodeName(page)), programFolder);
            std::vector<QByteArray> made = {places.beside, places.fallback};
            for (const QByteArray &journal : {places.beside, places.fallback}) {
                for (const int n : {1, 99, 2147483647})
                    made.push_back(KeptAsideName(journal, n));
            }
            for (const QByteArray &name : made) {
                EXPECT_LE(BaseName(name).size(), 255) << name.constData();
                EXPECT_TRUE(IsJournalName(QFile::decodeName(name))) << name.constData();
                EXPECT_TRUE(CanMake(name)) << name.constData();
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end())
            << "two files' journals share a name";
    }
}

// The page file: user 40001's, group 40100. User 40002 is in its group, 40003 is not, and 40200
// is another group (a setgid folder's, say).
constexpr std::uint32_t Owner = 40001, Member = 40002, Stranger = 40003;
constexpr std::uint32_t PageGroup = 40100, OtherGroup = 40200;

FileStatus PageStatus(std::uint32_t mode)
{
    FileStatus page;
    page.kind = FileKind::Regular;
    page.isRegular = true;
    page.owner = Owner;
    page.group = PageGroup;
    page.permissions = mode;
    page.links = 1;
    return page;
}

TEST(JournalTrustTest, WhoMayWriteThePageFile)
{
    struct Case {
        const char *who;
        std::uint32_t user;
        std::uint32_t pageMode;
        bool mayWrite;
    };
    const Case cases[] = {
        {"its owner, though it is read-only", Owner, 0400, true},
        {"root", 0, 0600, true},
        {"a member of its group, where the group may write", Member, 0660, true},
        {"a member of its group, where the group may only read", Member, 0640, false},
        {"anyone else, where its group may write", Stranger, 0660, false},
        {"anyone else, where everyone may write", Stranger, 0666, true},
        {"anyone else, where everyone may read", Stranger, 0644, false},
    };
    FaultyFileSystem fs;
    fs.AddMember(Member, PageGroup);
    for (const Case &c : cases)
        EXPECT_EQ(MayWrite(fs, c.user, PageStatus(c.pageMode)), c.mayWrite) << c.who;
}

TEST(JournalTrustTest, AJournalIsTrustedOnlyWhereNobodyElseCouldHaveWrittenOrCanReadIt)
{
    struct Case {
        const char *what;
        std::uint32_t owner;
        std::uint32_t group;
        std::uint32_t mode;
        std::uint32_t pageMode;
        bool trusted;
        FileKind kind = FileKind::Regular;
        std::uint64_t links = 1;
    };
    const Case cases[] = {
        {"the page file's owner's", Owner, PageGroup, 0600, 0600, true},
        {"root's", 0, 0, 0600, 0600, true},
        {"a member's, the page file group-writable", Member, PageGroup, 0600, 0660, true},
        {"a member's, the page file not group-writable", Member, PageGroup, 0600, 0640, false},
        {"someone else's", Stranger, Stranger, 0600, 0660, false},
        {"group bits of the page file's group, as the page file's", Owner, PageGroup, 0660, 0660, true},
        {"group reading as it does the page file", Owner, PageGroup, 0640, 0640, true},
        {"group bits wider than the page file's", Owner, PageGroup, 0660, 0640, false},
        {"group bits of another group", Owner, OtherGroup, 0640, 0660, false},
        {"another group with no group bits", Owner, OtherGroup, 0600, 0660, true},
        {"others reading as they do the page file", Owner, PageGroup, 0644, 0644, true},
        {"others reading what they may not of the page file", Owner, PageGroup, 0604, 0600, false},
        {"others writing where they may only read the page file", Owner, PageGroup, 0606, 0604, false},
        {"others running it", Owner, PageGroup, 0601, 0600, false},
        {"setuid", Owner, PageGroup, 04600, 0600, false},
        {"setgid", Owner, PageGroup, 02600, 0600, false},
        {"sticky", Owner, PageGroup, 01600, 0600, false},
        {"with a second name", Owner, PageGroup, 0600, 0600, false, FileKind::Regular, 2},
        {"a folder", Owner, PageGroup, 0600, 0600, false, FileKind::Directory},
        {"a pipe", Owner, PageGroup, 0600, 0600, false, FileKind::Pipe},
        {"a device", Owner, PageGroup, 0600, 0600, false, FileKind::Device},
        {"a symbolic link", Owner, PageGroup, 0600, 0600, false, FileKind::Other},
    };
    FaultyFileSystem fs;
    fs.AddMember(Member, PageGroup);
    for (const Case &c : cases) {
        FileStatus journal;
        journal.kind = c.kind;
        journal.isRegular = c.kind == FileKind::Regular;
        journal.isDirectory = c.kind == FileKind::Directory;
        journal.owner = c.owner;
        journal.group = c.group;
        journal.permissions = c.mode;
        journal.links = c.links;
        EXPECT_EQ(Trusted(fs, journal, PageStatus(c.pageMode)), c.trusted) << c.what;
    }
}

// A page file of user 65534's, group 65534's, and its journal's path, in a fresh folder.
class MakeJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "journals for a page file of another user's are made by root";
        page_ = QFile::encodeName(dir_.File("PAGES.DAT"));
        WriteBytes(dir_.File("PAGES.DAT"), QByteArray(545, 'p'));
        journal_ = QFile::encodeName(dir_.File(".~~Jnl~~.PAGES.DAT"));
    }
    FileStatus Page(std::uint32_t owner, std::uint32_t group, std::uint32_t mode)
    {
        EXPECT_EQ(::chown(page_.constData(), owner, group), 0);
        EXPECT_EQ(::chmod(page_.constData(), mode), 0);
        return StatusOf(QFile::decodeName(page_));
    }

    ScopedTempDir dir_;
    QByteArray page_;
    QByteArray journal_;
};

// Made by root, the journal is the page file's owner's, with its group and its read and write
// bits, and nothing more.
TEST_F(MakeJournalTest, MadeByRootItIsThePageFileOwnersWithItsReadAndWriteBits)
{
    struct Case {
        std::uint32_t owner, group, mode;
        std::uint32_t journalMode;
    };
    const Case cases[] = {
        {65534, 65534, 0660, 0660}, {65534, 65534, 0644, 0644},  {65534, 0, 0600, 0600},
        {0, 65534, 0640, 0640},     {65534, 65534, 06755, 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        FaultyFileSystem fs;
        const FileStatus page = Page(c.owner, c.group, c.mode);
        int fd = -1;
        FileStatus made;
        ASSERT_EQ(MakeJournal(fs, journal_, page, &fd, &made), 0);
        ASSERT_GE(fd, 0);
        struct stat st = {};
        ASSERT_EQ(::lstat(journal_.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.journalMode);
        EXPECT_EQ(made.owner, c.owner);
        EXPECT_EQ(made.permissions, c.journalMode);
        EXPECT_TRUE(Trusted(fs, made, page));
        EXPECT_EQ(::close(fd), 0);
        EXPECT_EQ(::unlink(journal_.constData()), 0);
    }
}

// Where the file system keeps no owners or modes (a FAT stick, some shares), giving the journal
// its owner or mode fails with one of the reasons such a file system gives; the journal is made
// all the same, as it stands, where that meets the trust rule.
TEST_F(MakeJournalTest, WhereOwnersOrModesAreNotKeptTheJournalIsMadeAsItStands)
{
    struct Case {
        const char *what;
        std::vector<FaultyFileSystem::Fault> faults;
        std::uint32_t owner;  // of the journal made
    };
    const Case cases[] = {
        {"no owner given: EPERM", {{Op::SetOwner, EPERM}}, 0},
        {"no owner given: ENOSYS", {{Op::SetOwner, ENOSYS}}, 0},
        {"no owner given: EOPNOTSUPP", {{Op::SetOwner, EOPNOTSUPP}}, 0},
        {"no mode given: ENOSYS", {{Op::SetPermissions, ENOSYS}}, 65534},
        {"no mode given: EPERM", {{Op::SetPermissions, EPERM}}, 65534},
        {"no mode given: EOPNOTSUPP", {{Op::SetPermissions, EOPNOTSUPP}}, 65534},
        {"neither", {{Op::SetOwner, EPERM}, {Op::SetPermissions, EPERM}}, 0},
    };
    for (const Case &c : cases) {
        FaultyFileSystem fs;
        for (const FaultyFileSystem::Fault &fault : c.faults)
            fs.Add(fault);
        const FileStatus page = Page(65534, 65534, 0660);
        int fd = -1;
        FileStatus made;
        EXPECT_EQ(MakeJournal(fs, journal_, page, &fd, &made), 0) << c.what;
        EXPECT_GE(fd, 0) << c.what;
        const FileStatus there = StatusOf(QFile::decodeName(journal_));
        EXPECT_TRUE(SameFile(there, made)) << c.what;
        EXPECT_EQ(there.owner, c.owner) << c.what;
        EXPECT_TRUE(Trusted(fs, there, page)) << c.what;
        if (fd >= 0) {
            EXPECT_EQ(::close(fd), 0);
        }
        ::unlink(journal_.constData());
    }
}

// A journal that cannot be set up, or that ends up wider open than the trust rule allows, is
// taken away again: nothing is left at its name, and the reason comes out.
TEST_F(MakeJournalTest, AJournalThatCannotBeSetUpLeavesNothingAtItsName)
{
    const QByteArray journal = journal_;
    struct Case {
        const char *what;
        FaultyFileSystem::Fault fault;
        int error;
    };
    const Case cases[] = {
        {"its mode cannot be set", {Op::SetPermissions, EIO}, EIO},
        {"its owner cannot be set", {Op::SetOwner, EIO}, EIO},
        {"it cannot be locked", {Op::Lock, EIO}, EIO},
        {"it cannot be looked at once set up", {Op::StatOpen, EIO, 1}, EIO},
        {"the file system keeps a mode of its own, wider than the page file's",
         {Op::SetPermissions,
          EPERM,
          0,
          1,
          {},
          false,
          [journal] { static_cast<void>(::chmod(journal.constData(), 0666)); }},
         EPERM},
    };
    for (const Case &c : cases) {
        FaultyFileSystem fs;
        fs.Add(c.fault);
        const FileStatus page = Page(65534, 65534, 0660);
        int fd = -1;
        FileStatus made;
        EXPECT_EQ(MakeJournal(fs, journal_, page, &fd, &made), c.error) << c.what;
        EXPECT_EQ(fd, -1) << c.what;
        EXPECT_FALSE(FileExists(QFile::decodeName(journal_))) << c.what;
        EXPECT_EQ(Entries(dir_.Path()), QStringList{"PAGES.DAT"}) << c.what;
        ::unlink(journal_.constData());
    }
}

// Whatever is at the journal's name already is neither opened nor changed, nor followed where it
// is a link: a journal is made only where nothing is.
TEST_F(MakeJournalTest, WhatIsAtTheNameAlreadyStaysAsItIs)
{
    const QByteArray elsewhere = QFile::encodeName(dir_.File("elsewhere"));
    struct Case {
        const char *what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a file", [&] { WriteBytes(QFile::decodeName(journal_), "someone's"); }},
        {"a link to a file",
         [&] {
             WriteBytes(QFile::decodeName(elsewhere), "someone's");
             ASSERT_EQ(::symlink(elsewhere.constData(), journal_.constData()), 0);
         }},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink(elsewhere.constData(), journal_.constData()), 0); }},
    };
    for (const Case &c : cases) {
        c.make();
        const QStringList before = Entries(dir_.Path());
        const unsigned mode = ModeOf(QFile::decodeName(journal_));
        FaultyFileSystem fs;
        int fd = -1;
        FileStatus made;
        EXPECT_EQ(MakeJournal(fs, journal_, Page(65534, 65534, 0660), &fd, &made), EEXIST) << c.what;
        EXPECT_EQ(fd, -1) << c.what;
        EXPECT_EQ(Entries(dir_.Path()), before) << c.what;
        EXPECT_EQ(ModeOf(QFile::decodeName(journal_)), mode) << c.what;
        if (FileExists(QFile::decodeName(journal_))) {
            EXPECT_EQ(ReadBytes(QFile::decodeName(journal_)), "someone's") << c.what;
        }
        ::unlink(journal_.constData());
        ::unlink(elsewhere.constData());
    }
}

}  // namespace
}  // namespace tallimor
