// Files at a journal's name that are not the journal the program holds: one put there while the
// page file is open (an empty journal is taken as it is, one that holds a change is never taken
// over nor written), one swapped for a link after it was looked at, and another page file's
// journal among those an open of a file with two names looks at.
#include "store/file_error.h"
#include "store/messages.h"
#include "tests/store/journal_fixtures.h"

#include <QProcess>

#include <cstdint>

namespace tallimor {
namespace {

using namespace testing;

// The fault a change throws, None where it goes through.
template <typename Call>
FileFault FaultOf(Call &&call)
{
    try {
        call();
    } catch (const FileError &error) {
        return error.Fault();
    }
    return FileFault::None;
}

// The journal a save of page 2 of another page file leaves, whole, when that file cannot be
// written.
QByteArray AnotherFilesJournal(const ScopedTempDir &dir)
{
    WriteBytes(dir.File(QStringLiteral("OTHER.DAT")), PageFileBytes(3));
    return LeaveAnUnfinishedSave(QStringLiteral("OTHER.DAT"), 2, 50);
}

TEST(JournalNameTakenTest, AJournalThatAppearsWhileTheFileIsOpenIsTakenOnlyWhenEmpty)
{
    struct Case {
        const char *what;
        bool holdsAChange;
    };
    for (const Case c : {Case{"an empty journal", false}, Case{"a journal holding a change", true}}) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        const QByteArray put = c.holdsAChange ? AnotherFilesJournal(dir) : QByteArray();
        const QByteArray before = PageFileBytes(4);
        WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
        // Put there after the open looked, as another program might.
        const QString journal = dir.File(JournalOf(QStringLiteral("A.DAT")));
        PutJournal(journal, put);
        const FileFault fault = FaultOf([&] { WriteRecord(files, handle, 3, NumberedPage(60)); });
        if (c.holdsAChange) {
            EXPECT_EQ(fault, FileFault::JournalNameTaken);
            EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), before);
            EXPECT_EQ(ReadBytes(journal), put);
        } else {
            EXPECT_EQ(fault, FileFault::None);
            EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), WithPage(before, 3, 60));
        }
    }
}

// The journal a change holds open, given a second name (a copy of the folder made by links) or
// moved away and replaced by another program between two saves: one with two names is never
// written again (whoever may read the other name could read what it holds) and a new one takes
// its name, and one that lost its name is let go for the file that has it now.
TEST(JournalNameTakenTest, AHeldJournalGivenASecondNameOrMovedAwayIsNeverWrittenAgain)
{
    enum class Then { SecondName, MovedAway };
    for (const Then then : {Then::SecondName, Then::MovedAway}) {
        SCOPED_TRACE(then == Then::SecondName ? "a second name" : "moved away");
        ScopedTempDir dir;
        const QByteArray before = PageFileBytes(4);
        WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
        WriteRecord(files, handle, 2, NumberedPage(70));
        const QString journal = dir.File(JournalOf(QStringLiteral("A.DAT")));
        const QString elsewhere = dir.File(QStringLiteral("ELSEWHERE"));
        if (then == Then::SecondName) {
            Link(journal, elsewhere);
        } else {
            ASSERT_TRUE(QFile::rename(journal, elsewhere));
            PutJournal(journal, QByteArray());
        }
        const QByteArray left = ReadBytes(elsewhere);
        const FileFault fault = FaultOf([&] { WriteRecord(files, handle, 3, NumberedPage(71)); });
        EXPECT_EQ(ReadBytes(elsewhere), left);
        EXPECT_EQ(fault, FileFault::None);
        EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), WithPage(WithPage(before, 2, 70), 3, 71));
        EXPECT_EQ(StatusOf(elsewhere).links, 1u);
    }
}

// A plain file at the journal's name when the open looks, a link to a whole journal of the page
// file when it opens it: nothing is read through the link, and the file stays as it is.
TEST(JournalNameTakenTest, AJournalSwappedForALinkIsNeverOpenedThroughIt)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(4);
    WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
    const QString journal = dir.File(JournalOf(QStringLiteral("A.DAT")));
    LeaveAnUnfinishedSave(QStringLiteral("A.DAT"), 2, 75);
    const QString elsewhere = dir.File(QStringLiteral("ELSEWHERE"));
    ASSERT_TRUE(QFile::rename(journal, elsewhere));
    PutJournal(journal, QByteArray());
    FaultyFileSystem fs;
    bool swapped = false;
    fs.Add({Op::Open, 0, 0, 1, QFile::encodeName(JournalOf(QStringLiteral("A.DAT"))), false,
            [&] { swapped = QFile::remove(journal) && QFile::link(elsewhere, journal); }});
    {
        FileLayer files(fs);
        EXPECT_EQ(ErrorOf([&] { OpenPageFile(files, QStringLiteral("A.DAT")); }), 0);
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), before);
}

// A page file with two names in a folder where another page file's change was cut short: the open
// of the first looks at every journal in the folder, and leaves the other's where it is, for the
// other's open to finish.
TEST(JournalNameTakenTest, AnotherPageFilesJournalIsLeftForItsOwnOpen)
{
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(4);
    WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
    Link(dir.File(QStringLiteral("A.DAT")), dir.File(QStringLiteral("A2.DAT")));
    const QByteArray journal = AnotherFilesJournal(dir);
    {
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
        EXPECT_TRUE((files.TakeRecovery(handle).kind == Recovery::Kind::Nothing));
    }
    EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), before);
    EXPECT_EQ(ReadBytes(dir.File(JournalOf(QStringLiteral("OTHER.DAT")))), journal);
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("OTHER.DAT"));
    EXPECT_TRUE((files.TakeRecovery(handle).kind == Recovery::Kind::Nothing));
    EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("OTHER.DAT"))), WithPage(PageFileBytes(3), 2, 50));
}

// A journal beside a second name of the page file, whose change fits the file's bytes, is played
// only where its record names this very file: its inode, and its birth where the file system
// records one. The record is the file's own but for the numbers each case puts in its header.
TEST(JournalNameTakenTest, AJournalBesideASecondNameIsPlayedOnlyWhereItNamesThisFile)
{
    struct Case {
        const char *what;
        int at;  // where the header holds the number changed; 0 for none
        bool played;
    };
    for (const Case c : {Case{"made for this file", 0, true}, Case{"another inode", 104, false},
                         Case{"another birth, to the second", 112, false}}) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        const QByteArray before = PageFileBytes(4);
        WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
        Link(dir.File(QStringLiteral("A.DAT")), dir.File(QStringLiteral("A2.DAT")));
        if (c.at == 112 && !StatusOf(dir.File(QStringLiteral("A.DAT"))).birthKnown)
            continue;  // a file system that records no birth tells files apart by inode alone
        QByteArray journal = LeaveAnUnfinishedSave(QStringLiteral("A.DAT"), 2, 77);
        ASSERT_GE(journal.size(), RecordHeaderBytes);
        if (c.at != 0) {
            journal[c.at] = static_cast<char>(journal[c.at] ^ 1);
            const std::uint64_t sum = Digest(journal.constData() + 16, RecordHeaderBytes - 16);
            for (int i = 0; i < 8; ++i)
                journal[8 + i] = static_cast<char>(sum >> (8 * i));
        }
        ASSERT_TRUE(QFile::remove(dir.File(JournalOf(QStringLiteral("A.DAT")))));
        PutJournal(dir.File(JournalOf(QStringLiteral("A2.DAT"))), journal);
        {
            FileLayer files;
            const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
            EXPECT_TRUE((files.TakeRecovery(handle).kind == Recovery::Kind::Nothing));
        }
        EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))), c.played ? WithPage(before, 2, 77) : before);
    }
}

// A page file renamed in its folder (mv) while a change was cut short: the open of the new name
// finds the journal made under the old one by its record, finishes the change without a word, and
// lets the journal go.
TEST(JournalFollowsItsFileTest, AChangeCutShortIsFinishedUnderTheFilesNewName)
{
    enum class Change { Save, Deletion };
    for (const Change change : {Change::Save, Change::Deletion}) {
        SCOPED_TRACE(change == Change::Save ? "a save" : "a deletion");
        ScopedTempDir dir;
        const QByteArray before = PageFileBytes(5);
        WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
        if (change == Change::Save)
            LeaveAnUnfinishedSave(QStringLiteral("A.DAT"), 2, 80);
        else
            ASSERT_TRUE(LeaveADeletionCutShort(QStringLiteral("A.DAT"), 5));
        ASSERT_TRUE(FileExists(dir.File(JournalOf(QStringLiteral("A.DAT")))));
        ASSERT_TRUE(QFile::rename(dir.File(QStringLiteral("A.DAT")), dir.File(QStringLiteral("NEW.DAT"))));
        EXPECT_TRUE(OpensWithoutAWord(QStringLiteral("NEW.DAT")));
        EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("NEW.DAT"))),
                  change == Change::Save ? WithPage(before, 2, 80) : FileOfPages({2, 3, 4, 5}));
        EXPECT_EQ(Entries(dir.Path()), QStringList{QStringLiteral("NEW.DAT")});
    }
}

// A copy of the page file's folder made by links (cp -al) while the file is open: the journal the
// run holds gains a second name. The next save makes a new journal and the copy keeps the old one
// as it was; the run and every later run open and save as usual.
TEST(JournalFollowsItsFileTest, ACopyByLinksWhileTheFileIsOpenLocksNobodyOut)
{
    ScopedTempDir copies;
    ScopedTempDir dir;
    const QByteArray before = PageFileBytes(4);
    WriteBytes(dir.File(QStringLiteral("A.DAT")), before);
    const QString copy = copies.File(QStringLiteral("copy"));
    const QString journal = dir.File(JournalOf(QStringLiteral("A.DAT")));
    {
        FileLayer files;
        const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
        WriteRecord(files, handle, 2, NumberedPage(70));
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), dir.Path(), copy}), 0);
        ASSERT_EQ(StatusOf(journal).links, 2u);
        const QByteArray copied = ReadBytes(copy + QStringLiteral("/") + JournalOf(QStringLiteral("A.DAT")));
        WriteRecord(files, handle, 3, NumberedPage(71));
        EXPECT_EQ(StatusOf(journal).links, 1u);
        EXPECT_EQ(ReadBytes(copy + QStringLiteral("/") + JournalOf(QStringLiteral("A.DAT"))), copied);
    }
    EXPECT_TRUE(OpensWithoutAWord(QStringLiteral("A.DAT")));
    FileLayer files;
    const std::int16_t handle = OpenPageFile(files, QStringLiteral("A.DAT"));
    WriteRecord(files, handle, 4, NumberedPage(72));
    EXPECT_EQ(ReadBytes(dir.File(QStringLiteral("A.DAT"))),
              WithPage(WithPage(WithPage(before, 2, 70), 3, 71), 4, 72));
}

}  // namespace
}  // namespace tallimor
