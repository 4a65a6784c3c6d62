// Start-up: the folder of the page files, created when missing and made current, or a box that
// says why not and the end; a page file named on the command line, opened as given.
#include "tests/editor/editor_fixture.h"

#include "editor/start_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <optional>

#include <unistd.h>

namespace tallimor::testing {
namespace {

using StartingUp = EditorTest;

void MakePath(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

TEST_F(StartingUp, AMissingFolderIsCreatedAndNamesWithoutAFolderLandThere)
{
    const QString folder = dir.File("home/Documents/Tallimor");
    dialogs.QueueInput(QStringLiteral("stocks.dat"));
    dialogs.QueueAnswer(Answer::Ok);  // "Create File?"

    EXPECT_TRUE(editor.StartUp(folder));

    EXPECT_TRUE(view.shown);
    EXPECT_EQ(ReadBytes(folder + QStringLiteral("/STOCKS.DAT")), EncodeRecord(EmptyPage()));
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
    files.CloseAll();
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("STOCKS.DAT")});
}

TEST_F(StartingUp, AFolderThatCannotBeUsedIsNamedInABoxAndTheProgramEnds)
{
    WriteBytes(dir.File("taken"), QByteArray("not a folder"));
    MakePath(dir.File("entered"));
    struct Case {
        QString folder;
        QString text;
        std::optional<FaultyFileSystem::Fault> fault;
    };
    const Case cases[] = {
        {dir.File("taken"),
         QStringLiteral("could not be created: something that is not a folder has that name."),
         {}},
        {dir.File("taken/Tallimor"), QStringLiteral("could not be created: Not a directory."), {}},
        {dir.File("entered"), QStringLiteral("could not be made the current folder: Permission denied."),
         FaultyFileSystem::Fault{Op::SetCurrentDirectory, EACCES}},
        {dir.File("denied/Tallimor"), QStringLiteral("could not be created: Permission denied."),
         FaultyFileSystem::Fault{Op::MakeDirectory, EACCES}},
        // The folder above is made, the last one not.
        {dir.File("above/Tallimor"), QStringLiteral("could not be created: Disk quota exceeded."),
         FaultyFileSystem::Fault{Op::MakeDirectory, EDQUOT, 2}},
        // Something has the name: what it is cannot be found out.
        {dir.File("entered"), QStringLiteral("could not be created: Input/output error."),
         FaultyFileSystem::Fault{Op::Stat, EIO}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        FaultyFileSystem host;
        if (c.fault)
            host.Add(*c.fault);
        FileLayer layer(host);
        FakeView window;
        ScriptedDialogs asked;
        asked.QueueAnswer(Answer::Ok);
        Editor fresh(window, asked, layer);

        EXPECT_FALSE(fresh.StartUp(c.folder));

        EXPECT_TRUE(fresh.Ended());
        EXPECT_TRUE(window.closed);
        EXPECT_FALSE(window.shown);
        EXPECT_TRUE(asked.prompts.empty()) << "no page file is asked for";
        ASSERT_EQ(asked.boxes.size(), 1u);
        EXPECT_EQ(asked.boxes[0].text, QStringLiteral("The folder %1 %2").arg(c.folder, c.text));
        EXPECT_EQ(asked.boxes[0].style, Buttons::Ok | Icon::Exclamation);
        EXPECT_EQ(asked.boxes[0].title, QStringLiteral("File Error"));
    }
    EXPECT_EQ(ReadBytes(dir.File("taken")), QByteArray("not a folder"));
    EXPECT_TRUE(Entries(dir.File("entered")).isEmpty());
    EXPECT_FALSE(FileExists(dir.File("denied")));
    EXPECT_TRUE(Entries(dir.File("above")).isEmpty());
}

TEST_F(StartingUp, ANamedFileOpensAtOnceExactlyAsGiven)
{
    const QString other = dir.File("elsewhere");
    MakePath(other);
    WriteBytes(other + QStringLiteral("/pages.dat"), PageFileBytes(2));
    const QString existing = other + QStringLiteral("/pages.dat");

    EXPECT_TRUE(editor.StartUp(dir.Path(), existing));

    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(editor.State().FileName, existing);
    EXPECT_EQ(view.caption, existing + QStringLiteral(": Stock  1 of  2"));
    EXPECT_EQ(Box(Box::Profit), QStringLiteral("P1"));
    files.CloseAll();
}

TEST_F(StartingUp, AMissingNamedFileIsCreatedUnderItsOwnLetters)
{
    const QString name = dir.File("elsewhere/new.dat");
    MakePath(dir.File("elsewhere"));
    dialogs.QueueAnswer(Answer::Ok);  // "Create File?"

    EXPECT_TRUE(editor.StartUp(dir.Path(), name));

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("The file %1 does not exist. Do you want to create it?").arg(name));
    // Beside it, its journal and its lock file, named after it, until it is left.
    EXPECT_EQ(
        Entries(dir.File("elsewhere")),
        (QStringList{JournalName("new.dat"), QStringLiteral(".~~Lck~~.new.dat"), QStringLiteral("new.dat")}));
    EXPECT_EQ(ReadBytes(name), EncodeRecord(EmptyPage()));
    EXPECT_TRUE(dialogs.prompts.empty());
    files.CloseAll();
    EXPECT_EQ(Entries(dir.File("elsewhere")), QStringList{QStringLiteral("new.dat")});
}

// A shell or a file manager's "Open With" gives names as the system has them: blanks and the
// characters the prompt refuses are legal there, and such a file opens.
TEST_F(StartingUp, ANamedFileIsTakenAsTheSystemGivesIt)
{
    MakePath(dir.File("My Stocks"));
    const QString names[] = {dir.File("My Stocks/a.dat"), dir.File("My Stocks/x;<=>?[y]*.dat")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        WriteBytes(name, PageFileBytes(2));
        FakeView window;
        ScriptedDialogs asked;
        FileLayer layer(fs);
        Editor fresh(window, asked, layer);

        EXPECT_TRUE(fresh.StartUp(dir.Path(), name));

        EXPECT_TRUE(asked.boxes.empty());
        EXPECT_TRUE(asked.prompts.empty());
        EXPECT_EQ(window.caption, name + QStringLiteral(": Stock  1 of  2"));
        layer.CloseAll();
    }
}

TEST_F(StartingUp, ANamedFileThatIsNotOpenedLeadsToTheUsualPrompt)
{
    struct Case {
        QString name;
        Answer answer;  // to the box the named file brings
        QString box;
    };
    const Case cases[] = {
        {dir.File("~~Tmp~~.Tmp"), Answer::Ok, QStringLiteral("That filename is illegal.")},
        {dir.File("x") + QFile::decodeName("\xff.dat"), Answer::Ok,
         QStringLiteral("%1 could not be opened: its name is not text in this system's character encoding.")
             .arg(dir.File("x") + QFile::decodeName("\xff.dat"))},
        {dir.File("new.dat"), Answer::Cancel,
         QStringLiteral("The file %1 does not exist. Do you want to create it?").arg(dir.File("new.dat"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        FakeView window;
        ScriptedDialogs asked;
        FileLayer layer(fs);
        Editor fresh(window, asked, layer);
        asked.QueueAnswer(c.answer);
        asked.QueueInput(QStringLiteral("typed.dat"));
        asked.QueueAnswer(Answer::Ok);  // "Create File?" for the typed name

        EXPECT_TRUE(fresh.StartUp(dir.Path(), c.name));

        ASSERT_EQ(asked.boxes.size(), 2u);
        EXPECT_EQ(asked.boxes[0].text, c.box);
        ASSERT_EQ(asked.prompts.size(), 1u);
        EXPECT_EQ(asked.prompts[0].prompt, PromptOpen);
        EXPECT_EQ(window.caption, QStringLiteral("TYPED.DAT: Stock  1 of  1"));
        layer.CloseAll();
        EXPECT_EQ(Entries(dir.Path()), QStringList{QStringLiteral("TYPED.DAT")});
        ASSERT_TRUE(QFile::remove(dir.File("TYPED.DAT")));
    }
}

TEST(PageFolder, TheProgramsOwnFolderUnlessItIsTheBinFolderOfAnInstall)
{
    ScopedTempDir dir;
    const QString documents = dir.File("Documents");
    const QString portable = dir.File("portable");
    const QString bin = dir.File("usr/bin");
    ASSERT_TRUE(QDir().mkpath(portable));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(dir.File("usr/share/applications")));
    WriteBytes(dir.File("usr/share/applications/") + DesktopEntryName, QByteArray("[Desktop Entry]\n"));
    // Not the entry itself: a folder of its name beside another program.
    ASSERT_TRUE(QDir().mkpath(dir.File("other/bin")));
    ASSERT_TRUE(QDir().mkpath(dir.File("other/share/applications/") + DesktopEntryName));

    EXPECT_EQ(PageFolder(portable, documents), portable);
    EXPECT_EQ(PageFolder(bin, documents), documents + QStringLiteral("/Tallimor"));
    EXPECT_EQ(PageFolder(dir.File("other/bin"), documents), dir.File("other/bin"));
}

// Run as root, every folder is writable: the test is then run once more as an unprivileged
// user (tests/support/run_unprivileged.sh), and skipped here.
TEST(PageFolder, AFolderTheUserCannotWriteIsNotUsed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is writable to root; editor_tests_unprivileged runs this";
    ScopedTempDir dir;
    const QString locked = dir.File("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_EQ(PageFolder(locked, dir.File("Documents")), dir.File("Documents/Tallimor"));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A check that fails counts as a no: the folder is not writable, the desktop entry is not there.
TEST(PageFolder, ACheckThatFailsCountsAsANo)
{
    ScopedTempDir dir;
    const QString documents = dir.File("Documents");
    const QString bin = dir.File("usr/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(dir.File("usr/share/applications")));
    WriteBytes(dir.File("usr/share/applications/") + DesktopEntryName, QByteArray("[Desktop Entry]\n"));
    struct Case {
        const char *what;
        FaultyFileSystem::Fault fault;
        QString folder;
    };
    const Case cases[] = {
        {"the folder's access cannot be checked",
         {Op::Access, EACCES},
         documents + QStringLiteral("/Tallimor")},
        {"the folder is on a read-only disk", {Op::Access, EROFS}, documents + QStringLiteral("/Tallimor")},
        // The desktop entry cannot be looked at: not an install, so the program's own folder.
        {"the desktop entry cannot be looked at", {Op::Stat, EIO}, bin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaultyFileSystem fs;
        fs.Add(c.fault);
        EXPECT_EQ(PageFolder(bin, documents, fs), c.folder);
        EXPECT_EQ(fs.Calls(c.fault.op), 1);
    }
}

}  // namespace
}  // namespace tallimor::testing
