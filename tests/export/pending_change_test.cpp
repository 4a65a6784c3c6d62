// The export's view of a page file whose change was cut short: which journal it takes, whether a
// running Tallimor holds it, and the pages read as the change leaves them.
#include "store/pending_change.h"
#include "export/page_csv.h"
#include "store/journal_place.h"
#include "store/pending_change.h"
#include "tests/store/journal_fixtures.h"
#include "tests/support/run_as.h"

#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>

namespace tallimor {
namespace {

using namespace testing;

// What the export makes of the page file `name` and its journals: the file as it finds it and
// the file as the change leaves it, read whole.
struct Looked {
    PendingChange::Found found = PendingChange::Found::None;
    QByteArray read;
};

Looked LookAt(const QString &name)
{
    Looked looked;
    FileSystem &fs = HostFileSystem();
    OpenOptions reading;
    reading.access = OpenAccess::Read;
    const int fd = fs.Open(QFile::encodeName(name), reading, 0);
    EXPECT_GE(fd, 0);
    FileStatus status;
    EXPECT_EQ(fs.StatOpen(fd, &status), 0);
    PendingChange pending;
    EXPECT_EQ(pending.Look(fs, fd, PlacesOf(fs, QFile::encodeName(name), status, QByteArray())), 0);
    looked.found = pending.Result();
    looked.read.resize(pending.Length());
    EXPECT_EQ(pending.Read(fs, fd, looked.read.data(), looked.read.size(), 0), 0);
    static_cast<void>(fs.Close(fd));
    return looked;
}

TEST(PendingChangeTest, TheExportReadsTheFileAsItsOwnUnfinishedChangeLeavesIt)
{
    enum class Setting { Waiting, Running, AnotherFilesJournal, ChangedSince };
    struct Case {
        const char *what;
        Setting setting;
        PendingChange::Found found;
    };
    const Case cases[] = {
        {"its own change, cut short", Setting::Waiting, PendingChange::Found::Waiting},
        {"its own change, a running Tallimor holding the journal", Setting::Running,
         PendingChange::Found::Running},
        {"another page file's change, in the folder of a file with two names", Setting::AnotherFilesJournal,
         PendingChange::Found::None},
        {"its own change, the file changed since", Setting::ChangedSince, PendingChange::Found::DoesNotFit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        const QByteArray before = PageFileBytes(4);
        WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
        if (c.setting == Setting::AnotherFilesJournal) {
            Link(dir.File(QStringLiteral("A.DAT")), dir.File(QStringLiteral("A2.DAT")));
            WriteBytes(dir.File(QStringLiteral("B.DAT")), before);
            LeaveAnUnfinishedSave(QStringLiteral("B.DAT"), 2, 30);
        } else {
            LeaveAnUnfinishedSave(QStringLiteral("A.DAT"), 2, 30);
        }
        QByteArray holds = before;
        if (c.setting == Setting::ChangedSince) {
            holds.replace(RecordOffset(2) + 3, 1, "#");
            WriteInPlace(dir.File(QStringLiteral("A.DAT")), holds);
        }
        FileSystem &fs = HostFileSystem();
        int holder = -1;
        if (c.setting == Setting::Running) {
            holder = fs.Open(QFile::encodeName(JournalOf(QStringLiteral("A.DAT"))), OpenOptions{}, 0);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(fs.Lock(holder), 0);
        }
        const Looked looked = LookAt(QStringLiteral("A.DAT"));
        EXPECT_EQ(looked.found, c.found);
        const bool laid = c.found == PendingChange::Found::Waiting ||
                          c.found == PendingChange::Found::Running;
        EXPECT_EQ(looked.read, laid ? WithPage(before, 2, 30) : holds);
        if (holder >= 0)
            static_cast<void>(fs.Close(holder));
    }
}

// A deletion that moves its pages in two steps, stopped after the first: the export reads the
// pages the first step moved from where they are now, the rest from where they still lie, to the
// length the whole deletion leaves.
TEST(PendingChangeTest, TheExportReadsAMoveStoppedBetweenStepsAsTheWholeMoveLeavesIt)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(TwoStepPages);
    QByteArray after = before;
    after.remove(0, RecordLength);
    WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
    {
        FaultyFileSystem fs;
        FileLayer files(fs);
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
        fs.Add({Op::SyncData, EIO, 2, -1, {}, false});  // the second step's journal is never flushed
        EXPECT_EQ(KindOf([&] { files.Change(handle, DeletionOfTheFirstPage(before.size())); }),
                  FileErrorKind::ChangeUnfinished);
    }
    ASSERT_NE(ReadBytes(dir.File(QStringLiteral("A.DAT"))), after);
    const Looked looked = LookAt(QStringLiteral("A.DAT"));
    EXPECT_EQ(looked.found, PendingChange::Found::Waiting);
    EXPECT_EQ(looked.read.size(), after.size());
    EXPECT_TRUE(looked.read == after);
}

// A file renamed in its folder while a change was cut short: its journal, named after the name it
// had, is found by its record, and the export reads the pages as the change leaves them.
TEST(PendingChangeTest, AJournalIsFoundAfterItsFileIsRenamed)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(4);
    WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
    LeaveAnUnfinishedSave(QStringLiteral("A.DAT"), 2, 30);
    ASSERT_TRUE(QFile::rename(dir.File(QStringLiteral("A.DAT")), dir.File(QStringLiteral("RENAMED.DAT"))));
    const Looked looked = LookAt(QStringLiteral("RENAMED.DAT"));
    EXPECT_EQ(looked.found, PendingChange::Found::Waiting);
    EXPECT_EQ(looked.read, WithPage(before, 2, 30));
}

// The page file's owner, of no group its file names, may not read a journal a colleague's change
// left (one made where no access list could be given it): the export writes no page and says in
// one line whose journal it is and who may finish the change. Real users: needs root.
TEST(PendingChangeTest, TheExportRefusesAJournalTheUserMayNotRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a journal of another user's is tried with real users: that needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        GTEST_SKIP() << "setfacl is not installed";
    constexpr uid_t Owner = 41151, Colleague = 41152;
    constexpr gid_t Team = 42151, Others = 42152;
    ScopedTempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0777), 0);
    const QByteArray page = QFile::encodeName(dir.File(QStringLiteral("SHARED.DAT")));
    WriteBytes(dir.File(QStringLiteral("SHARED.DAT")), PageFileBytes(5));
    ASSERT_EQ(::chown(page.constData(), Owner, Team), 0);
    ASSERT_EQ(::chmod(page.constData(), 0660), 0);
    EXPECT_TRUE(testing::RunAs(Colleague, {Team},
                               [] { return LeaveADeletionCutShort(QStringLiteral("SHARED.DAT"), 5); }));
    const QString journal = dir.File(JournalOf(QStringLiteral("SHARED.DAT")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), journal}), 0);
    const QByteArray out = QFile::encodeName(dir.File(QStringLiteral("out.csv")));
    const QString finisher = UserNameOf(Colleague);
    EXPECT_TRUE(testing::RunAs(Owner, {Others}, [&] {
        const int fd = ::open(out.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        FaultyFileSystem fs;
        fs.AddMember(Colleague, Team);  // as the group file would list the colleague
        const ExportReport report = ExportPages(QStringLiteral("SHARED.DAT"), fd, QString(), fs);
        return fd >= 0 && ::close(fd) == 0 && !report.ok &&
               report.messages ==
                   QStringList{
                       QStringLiteral(
                           "SHARED.DAT cannot be read: its journal file .~~Jnl~~.SHARED.DAT may hold a "
                           "change cut short that you may not read. The journal's owner, %1, or anyone "
                           "who may read it and change SHARED.DAT, finishes the change by opening "
                           "SHARED.DAT in Tallimor.")
                           .arg(finisher)};
    }));
    EXPECT_EQ(ReadBytes(QFile::decodeName(out)), QByteArray());
}

}  // namespace
}  // namespace tallimor
