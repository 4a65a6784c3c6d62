// Who may read, write and finish a page file's journal by the file's access list as well as its
// mode: the host's access check, the trust rule, and journals made, planted and finished by real
// users under real access lists.
#include "store/access_rules.h"
#include "store/journal_place.h"
#include "tests/store/journal_fixtures.h"
#include "tests/support/run_as.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace tallimor {
namespace {

using namespace testing;

// The page file's owner, a colleague, and others; the page file's group and another.
constexpr std::uint32_t Owner = 40001, Bob = 40002, Carol = 40003, Member = 40004, Stranger = 40005;
constexpr std::uint32_t PageGroup = 40100, OtherGroup = 40200;

// A status as the host gives it: `mode`'s group bits are the mask where `named` is not empty.
FileStatus StatusWith(std::uint32_t owner, std::uint32_t group, std::uint32_t mode,
                      std::uint32_t owningGroup = 0, std::vector<AccessEntry> named = {})
{
    FileStatus status;
    status.kind = FileKind::Regular;
    status.isRegular = true;
    status.owner = owner;
    status.group = group;
    status.permissions = mode;
    status.links = 1;
    if (!named.empty()) {
        status.access.extended = true;
        status.access.owningGroup = owningGroup;
        status.access.named = std::move(named);
    }
    return status;
}

AccessEntry User(std::uint32_t id, std::uint32_t permissions)
{
    return {false, id, permissions};
}

AccessEntry Group(std::uint32_t id, std::uint32_t permissions)
{
    return {true, id, permissions};
}

// The page file: its owner's, its group shut out (g::---), Bob reading only, Carol writing, and
// OtherGroup writing; mask rw-.
FileStatus SharedPage(std::uint32_t mask = 6)
{
    return StatusWith(Owner, PageGroup, 0600 | (mask << 3), 0,
                      {User(Bob, 4), User(Carol, 6), Group(OtherGroup, 6)});
}

TEST(AccessRulesTest, WhoMayReadAndWriteByTheAccessList)
{
    struct Case {
        const char *who;
        std::uint32_t user;
        std::vector<std::uint32_t> groups;
        std::uint32_t mask;
        bool reads, writes;
    };
    const Case cases[] = {
        {"the owner", Owner, {}, 6, true, true},
        {"root", 0, {}, 6, true, true},
        {"a user named to read", Bob, {}, 6, true, false},
        {"a user named to write", Carol, {}, 6, true, true},
        {"a user named to write, the mask read-only", Carol, {}, 4, true, false},
        {"a user named to read, in a group that may write: the user's entry holds",
         Bob,
         {OtherGroup},
         6,
         true,
         false},
        {"a member of the owning group it shuts out", Member, {PageGroup}, 6, false, false},
        {"a member of a named group that may write", Member, {OtherGroup}, 6, true, true},
        {"a member of both: any group's entry will do", Member, {PageGroup, OtherGroup}, 6, true, true},
        {"anyone else", Stranger, {}, 6, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        FaultyFileSystem fs;
        for (const std::uint32_t group : c.groups)
            fs.AddMember(c.user, group);
        const FileStatus page = SharedPage(c.mask);
        EXPECT_EQ(Grants(fs, c.user, page, ReadAccess), c.reads);
        EXPECT_EQ(Grants(fs, c.user, page, WriteAccess), c.writes);
        EXPECT_EQ(MayWrite(fs, c.user, page), c.writes || c.user == Owner);
    }
}

TEST(AccessRulesTest, AJournalIsTrustedOnlyWhereItsAccessListGrantsNoMoreThanThePageFiles)
{
    struct Case {
        const char *what;
        FileStatus journal;
        bool trusted;
    };
    const Case cases[] = {
        {"the page file's list, its owner's",
         StatusWith(Owner, PageGroup, 0660, 0, SharedPage().access.named), true},
        {"the page file's list, made by a user it names to write",
         StatusWith(Carol, PageGroup, 0660, 0, SharedPage().access.named), true},
        {"made by a user it names to read", StatusWith(Bob, PageGroup, 0600), false},
        {"made by a member of the owning group it shuts out", StatusWith(Member, PageGroup, 0600), false},
        {"no list, the owning group reading what it may not", StatusWith(Owner, PageGroup, 0640), false},
        {"no list and no group bits", StatusWith(Owner, PageGroup, 0600), true},
        {"Bob left out, a group he is in reading",
         StatusWith(Owner, PageGroup, 0660, 0, {Group(OtherGroup, 6)}), false},
        {"a user the page file does not name", StatusWith(Owner, PageGroup, 0660, 0, {User(Stranger, 4)}),
         false},
        {"Bob given write", StatusWith(Owner, PageGroup, 0660, 0, {User(Bob, 6), Group(OtherGroup, 6)}),
         false},
        {"narrower by its mask", StatusWith(Owner, PageGroup, 0600, 0, {User(Bob, 4), Group(OtherGroup, 6)}),
         true},
        {"another owning group granted nothing, the page file's group named",
         StatusWith(Carol, OtherGroup + 1, 0660, 0,
                    {User(Bob, 4), User(Owner, 6), Group(PageGroup, 0), Group(OtherGroup, 6)}),
         true},
        {"another owning group granted reading", StatusWith(Carol, OtherGroup + 1, 0640), false},
        {"others reading", StatusWith(Owner, PageGroup, 0604), false},
    };
    FaultyFileSystem fs;
    for (const Case &c : cases)
        EXPECT_EQ(Trusted(fs, c.journal, SharedPage()), c.trusted) << c.what;
}

// Real users, groups and access lists: the page file SHARED.DAT of Alice's, group Team, in a folder
// everyone may write (sticky where asked).
constexpr uid_t Alice = 41101, Bobby = 41102, Carla = 41103, Dave = 41104;
constexpr gid_t Team = 42101, Outsiders = 42102;

class SharedByAccessListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a page file shared by access lists is tried with real users: that needs root";
        if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
            GTEST_SKIP() << "setfacl is not installed";
        folder_ = QFile::encodeName(dir_.Path());
        ASSERT_EQ(::chmod(folder_.constData(), 0777), 0);
        WriteBytes(dir_.File(QStringLiteral("SHARED.DAT")), PageFileBytes(5));
        page_ = QFile::encodeName(dir_.File(QStringLiteral("SHARED.DAT")));
        ASSERT_EQ(::chown(page_.constData(), Alice, Team), 0);
        ASSERT_EQ(::chmod(page_.constData(), 0640), 0);
        // Whether the folder's file system keeps access lists.
        if (QProcess::execute(QStringLiteral("setfacl"),
                              {QStringLiteral("-m"), QStringLiteral("u:%1:r").arg(Dave),
                               dir_.File(QStringLiteral("SHARED.DAT"))}) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), QString::fromUtf8(page_)}),
            0);
    }
    // Sets entries of the page file's access list, as `setfacl -m` takes them.
    void Allow(const QString &entries)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"),
                                    {QStringLiteral("-m"), entries, QString::fromUtf8(page_)}),
                  0);
    }
    QString Journal() const { return dir_.File(JournalOf(QStringLiteral("SHARED.DAT"))); }

    ScopedTempDir dir_;
    QByteArray folder_;
    QByteArray page_;
};

// SHARED.DAT in `folder` opened as the user does, the group file listing Bobby in Team, one box
// answered.
struct OpenedAsTheUserDoes {
    explicit OpenedAsTheUserDoes(const QString &folder) : files(fs)
    {
        fs.AddMember(Bobby, Team);
        files.SetFolderName(folder);
        dialogs.QueueAnswer(Answer::Ok);
        handle =
            OpenGuarded(files, dialogs, QStringLiteral("SHARED.DAT"), ModeRandom, RecordLength, Confirm::Off);
    }
    FaultyFileSystem fs;
    FileLayer files;
    ScriptedDialogs dialogs;
    std::int16_t handle = 0;
};

// Whether `user` may open `path` for `flags`.
bool MayOpen(uid_t user, std::vector<gid_t> groups, const QString &path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    return RunAs(user, std::move(groups), [&] {
        const int fd = ::open(name.constData(), flags);
        return fd >= 0 && ::close(fd) == 0;
    });
}

// Opens SHARED.DAT as the user does, the group file listing `members` of Team: opened without a
// word, and holding `pages`.
bool OpensQuietlyHolding(const std::vector<uid_t> &members, const QByteArray &pages)
{
    FaultyFileSystem fs;
    for (const uid_t member : members)
        fs.AddMember(member, Team);
    FileLayer files(fs);
    ScriptedDialogs dialogs;
    const std::int16_t handle =
        OpenGuarded(files, dialogs, QStringLiteral("SHARED.DAT"), ModeRandom, RecordLength, Confirm::Off);
    if (handle == 0 || !dialogs.boxes.empty()) {
        for (const auto &box : dialogs.boxes)
            std::fprintf(stderr, "box: %s\n", box.text.toLocal8Bit().constData());
        return false;
    }
    files.CloseAll();
    return ReadBytes(QStringLiteral("SHARED.DAT")) == pages;
}

// The journal is given the page file's access list, read and write alike: the owning group an
// access list shuts out (g::---) cannot read it, whoever the list lets write can read and finish
// it, and nothing in it can be run.
TEST_F(SharedByAccessListTest, AJournalGrantsExactlyWhatItsPageFileGrants)
{
    Allow(QStringLiteral("g::---,u:%1:rwx,g:%2:r-x").arg(Bobby).arg(Outsiders));
    EXPECT_TRUE(RunAs(Alice, {Team}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    const FileStatus journal = StatusOf(Journal());
    ASSERT_TRUE(journal.isRegular);
    EXPECT_EQ(journal.owner, Alice);
    EXPECT_EQ(journal.permissions, 0660u);
    EXPECT_TRUE(journal.access.extended);
    EXPECT_EQ(journal.access.owningGroup, 0u);
    EXPECT_EQ(journal.access.named, (std::vector<AccessEntry>{{false, Bobby, 6}, {true, Outsiders, 4}}));
    EXPECT_TRUE(Trusted(HostFileSystem(), journal, StatusOf(QString::fromUtf8(page_))));

    EXPECT_FALSE(MayOpen(Dave, {Team}, Journal(), O_RDONLY)) << "the group the page file shuts out";
    EXPECT_TRUE(MayOpen(Dave, {Outsiders}, Journal(), O_RDONLY));
    EXPECT_FALSE(MayOpen(Dave, {Outsiders}, Journal(), O_WRONLY));
    EXPECT_TRUE(RunAs(Bobby, {Outsiders}, [] { return OpensQuietlyHolding({}, FileOfPages({2, 3, 4, 5})); }));
}

// A folder whose default access list would give every new file an entry of its own (Dave's): the
// journal gets the page file's list instead, and Dave, who may not read the page file, cannot read
// the journal.
// An access list of a mask and the owning group's entry alone (g::---, m::rw-): the journal's
// owning group gets nothing either, and its changes are saved.
TEST_F(SharedByAccessListTest, AListThatOnlyShutsTheGroupOutIsTheJournalsToo)
{
    Allow(QStringLiteral("g::---,m::rw-"));
    ASSERT_TRUE(StatusOf(QString::fromUtf8(page_)).access.extended);
    EXPECT_TRUE(RunAs(Alice, {Team}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    EXPECT_FALSE(MayOpen(Dave, {Team}, Journal(), O_RDONLY));
    EXPECT_TRUE(RunAs(Alice, {Team}, [] { return OpensQuietlyHolding({}, FileOfPages({2, 3, 4, 5})); }));
}

TEST_F(SharedByAccessListTest, AFoldersDefaultAccessListIsNotTheJournals)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"),
                                {QStringLiteral("-d"), QStringLiteral("-m"),
                                 QStringLiteral("u:%1:rw-").arg(Dave), QString::fromUtf8(folder_)}),
              0);
    EXPECT_TRUE(RunAs(Alice, {Team}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    const FileStatus journal = StatusOf(Journal());
    EXPECT_EQ(journal.permissions, 0640u);
    EXPECT_FALSE(journal.access.extended);
    EXPECT_FALSE(MayOpen(Dave, {Outsiders}, Journal(), O_RDONLY));
}

// A user whom only the access list lets write (Carla, of no group the file names) saves and
// deletes, in a sticky folder, and the owner, of another group, finishes a deletion of hers cut
// short.
TEST_F(SharedByAccessListTest, AUserWhomOnlyTheAccessListLetsWriteSavesAndTheOwnerFinishes)
{
    ASSERT_EQ(::chmod(folder_.constData(), 01777), 0);
    Allow(QStringLiteral("u:%1:rw-").arg(Carla));
    EXPECT_TRUE(RunAs(Carla, {Outsiders}, [] {
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("SHARED.DAT"));
        WriteRecord(files, handle, 2, NumberedPage(52));
        return ReadBytes(QStringLiteral("SHARED.DAT")) == WithPage(PageFileBytes(5), 2, 52);
    }));
    EXPECT_TRUE(
        RunAs(Carla, {Outsiders}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    EXPECT_EQ(StatusOf(Journal()).owner, Carla);
    EXPECT_TRUE(RunAs(Alice, {Outsiders}, [] {
        return OpensQuietlyHolding({}, WithPage(FileOfPages({2, 3, 4, 5}), 1, 52));
    }));
}

// A colleague of the page file's group makes a journal; the owner, of no group the file names,
// may read it, finishes the change, and so does the export.
TEST_F(SharedByAccessListTest, TheOwnerOutsideTheFilesGroupFinishesAColleaguesChange)
{
    ASSERT_EQ(::chmod(page_.constData(), 0660), 0);
    EXPECT_TRUE(RunAs(Bobby, {Team}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    EXPECT_TRUE(MayOpen(Alice, {Outsiders}, Journal(), O_RDWR));
    EXPECT_FALSE(MayOpen(Dave, {Outsiders}, Journal(), O_RDONLY));
    EXPECT_TRUE(RunAs(Alice, {Outsiders}, [] {
        return OpensQuietlyHolding({Bobby}, FileOfPages({2, 3, 4, 5}));
    }));
}

// A colleague whom the access list lets only read (u:bob:r--), though of a group the list lets
// write, puts a journal that fits the file beside it, readable by that group as the page file is:
// the owner's open never plays it, keeps it aside and says so, and the file changes as usual.
TEST_F(SharedByAccessListTest, AJournalPlantedByAReadOnlyColleagueIsNeverPlayed)
{
    Allow(QStringLiteral("u:%1:r--,g::rw-").arg(Bobby));
    const QByteArray before = ReadBytes(QStringLiteral("SHARED.DAT"));
    const QByteArray forged = LeaveAnUnfinishedSave(QStringLiteral("SHARED.DAT"), 2, 66);
    ASSERT_TRUE(QFile::remove(Journal()));
    ASSERT_EQ(ReadBytes(QStringLiteral("SHARED.DAT")), before);
    const QByteArray journal = QFile::encodeName(Journal());
    EXPECT_TRUE(RunAs(Bobby, {Team}, [&] {
        const int fd = ::open(journal.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        // Readable by the group, as a journal of a file the group may write would be.
        return fd >= 0 && ::write(fd, forged.constData(), forged.size()) == forged.size() &&
               ::fchmod(fd, 0640) == 0 && ::close(fd) == 0;
    }));
    const QString folder = dir_.Path();
    EXPECT_TRUE(RunAs(Alice, {Team}, [&] {
        OpenedAsTheUserDoes opened(folder);
        auto &[fs, files, dialogs, handle] = opened;
        if (handle == 0 || dialogs.boxes.size() != 1 || ReadBytes(QStringLiteral("SHARED.DAT")) != before)
            return false;
        EXPECT_EQ(
            dialogs.boxes[0].text,
            QStringLiteral("SHARED.DAT has a file at the name of its journal file, .~~Jnl~~.SHARED.DAT in "
                           "%1, that someone who may not change SHARED.DAT could have written or may "
                           "read. Tallimor did not play it and kept it aside as ~~Jnl~~.SHARED.DAT.kept-1 "
                           "in %1; SHARED.DAT is opened as it is.")
                .arg(folder));
        WriteRecord(files, handle, 3, NumberedPage(33));  // changes go on
        return true;
    }));
    EXPECT_EQ(ReadBytes(QStringLiteral("SHARED.DAT")), WithPage(before, 3, 33));
    EXPECT_EQ(ReadBytes(QStringLiteral("~~Jnl~~.SHARED.DAT.kept-1")), forged);
}

// A journal Tallimor made that the user may not read (made where no access list could be given
// it, or by a Tallimor that gave none): the open says who may finish the change, changes are
// refused, and nothing calls the journal a file Tallimor did not make. (The export refuses too:
// tests/export/pending_change_test.cpp.)
TEST_F(SharedByAccessListTest, AJournalTheUserMayNotReadIsNeverPassedOverInSilence)
{
    ASSERT_EQ(::chmod(page_.constData(), 0660), 0);
    EXPECT_TRUE(RunAs(Bobby, {Team}, [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), Journal()}), 0);
    ASSERT_FALSE(MayOpen(Alice, {Outsiders}, Journal(), O_RDONLY));
    const QByteArray torn = ReadBytes(QStringLiteral("SHARED.DAT"));
    const QString folder = dir_.Path();
    const QString finisher = UserNameOf(Bobby);
    EXPECT_TRUE(RunAs(Alice, {Outsiders}, [&] {
        OpenedAsTheUserDoes opened(folder);
        auto &[fs, files, dialogs, handle] = opened;
        EXPECT_NE(handle, 0);
        EXPECT_EQ(dialogs.boxes.size(), 1u);
        if (!dialogs.boxes.empty()) {
            EXPECT_EQ(
                dialogs.boxes[0].text,
                QStringLiteral("SHARED.DAT has a journal file, .~~Jnl~~.SHARED.DAT in %1, the record "
                               "Tallimor keeps of a change while it makes it, that you may not read, so a "
                               "change cut short may not be finished: its pages may be shown part changed, "
                               "and SHARED.DAT cannot be changed. The journal's owner, %2, or anyone who "
                               "may read it and change SHARED.DAT, finishes the change by opening "
                               "SHARED.DAT.")
                    .arg(folder, finisher));
        }
        try {
            WriteRecord(files, handle, 2, NumberedPage(9));
            ADD_FAILURE() << "a change was made over a change cut short";
        } catch (const FileError &error) {
            EXPECT_EQ(FileErrorMessage(error, QStringLiteral("Page 2 of SHARED.DAT could not be saved")),
                      QStringLiteral(
                          "Page 2 of SHARED.DAT could not be saved: its journal file .~~Jnl~~.SHARED.DAT "
                          "in %1 may hold a change cut short that you may not read; the journal's "
                          "owner, %2, or anyone who may read it and change SHARED.DAT, finishes the "
                          "change by opening SHARED.DAT.")
                          .arg(folder, finisher));
        }
        return !::testing::Test::HasFailure();
    }));
    EXPECT_EQ(ReadBytes(QStringLiteral("SHARED.DAT")), torn);
    EXPECT_TRUE(RunAs(Bobby, {Team}, [] { return OpensQuietlyHolding({}, FileOfPages({2, 3, 4, 5})); }));
}

}  // namespace
}  // namespace tallimor
